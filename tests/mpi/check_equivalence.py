#!/usr/bin/env python3
"""Runs Tarvik and TarvikMPI on the files and lists of the sample folders and
checks that TarvikMPI prints the same bytes (the elapsed figure aside), ends
with the same status and saves the same file as Tarvik, with `-d -s`.

usage: check_equivalence.py [--alone N,..] [--together N,..]
                            TARVIK TARVIKMPI LAUNCHER DATA_DIR...

LAUNCHER is the MPI launcher's command line up to its process count flag, as
one string ("mpirun --oversubscribe -np"). Every job costs the launcher's
start-up, a few tenths of a second, so the counts go where they show
something:
  --alone     every file and list of the folders on its own (default 3: an
              uneven count, more processes than a small file has chunks,
              uneven runs of chunks or records of a large one);
  --together  all the files of one LAS type that Tarvik summarises, in one
              list, so that every sample is shared out at each count, shares
              running across files, in one job a count (default 1,2,3,4,7);
a file whose run fails after the banner, where it matters which process meets
the fault, runs on its own at every count named. An empty value runs none.
Exits 0 when all agree, 1 on any difference, 77 (skipped) when no sample
folder is there.
"""
import argparse
import os
import re
import shlex
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

BANNER = b"\nKorvane LiDAR Utilities"


def run(command, cwd):
    p = subprocess.run(command, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       stdin=subprocess.DEVNULL)
    out = p.stdout
    at = out.rfind(b"\nElapsed time ")
    if at >= 0:
        out = out[:at]
    return p.returncode, out


def saved(cwd, name):
    path = os.path.join(cwd, name[:-4] + "_stats.asc")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    os.remove(path)
    return data


def counts(text):
    return [int(p) for p in text.split(",") if p.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--alone", type=counts, default=[3])
    parser.add_argument("--together", type=counts, default=[1, 2, 3, 4, 7])
    parser.add_argument("tarvik")
    parser.add_argument("tarvik_mpi")
    parser.add_argument("launcher", type=shlex.split)
    parser.add_argument("data", nargs="+")
    a = parser.parse_args()
    folders = [os.path.abspath(d) for d in a.data if os.path.isdir(d)]
    if not folders:
        print("no sample data: skipped")
        return 77

    failures, checked = [], 0
    with tempfile.TemporaryDirectory(prefix="tarvik-mpi-") as top:
        # Links in folders of the same names, so that ../las/ and ../las14/
        # names in lists still lead to the LAS samples, and saved files can be
        # written.
        for folder in {os.path.dirname(d) for d in folders}:
            for name in {"las", "laz", "las14"} | {os.path.basename(d) for d in folders}:
                source = os.path.join(folder, name)
                if os.path.isdir(source) and not os.path.isdir(os.path.join(top, name)):
                    os.mkdir(os.path.join(top, name))
                    for entry in os.listdir(source):
                        os.symlink(os.path.join(source, entry), os.path.join(top, name, entry))

        def check(work, name, processes):
            """Tarvik's run of `name` and the failures of TarvikMPI's at `processes`."""
            status, out = run([a.tarvik, name, "-d", "-s"], work)
            want = saved(work, name)
            found = []
            for p in processes:
                got_status, got_out = run(a.launcher + [str(p), a.tarvik_mpi, name, "-d", "-s"],
                                          work)
                got = saved(work, name)
                if (got_status, got_out, got) != (status, out, want):
                    found.append("%s at %d processes: status %d (want %d), output %s, "
                                 "saved file %s" % (
                                     os.path.join(os.path.basename(work), name), p, got_status,
                                     status,
                                     "same" if got_out == out else "differs",
                                     "same" if got == want else "differs"))
            return status, out, found

        def alone(work, name):
            status, out, found = check(work, name, a.alone)
            runs = len(a.alone)
            if status != 0 and BANNER in out:
                more = [p for p in every if p not in a.alone]
                found += check(work, name, more)[2]
                runs += len(more)
            las_type = re.search(rb"\(Type (\d+)\)\n", out)
            together = status == 0 and not name.startswith("list-") and las_type
            return runs, found, las_type.group(1).decode() if together else None

        def together(work, las_type, members):
            name = "together-type%s.txt" % las_type
            with open(os.path.join(work, name), "w") as f:
                f.write("\n".join(members) + "\n")
            found = check(work, name, a.together)[2]
            os.remove(os.path.join(work, name))
            return len(a.together), found

        every = sorted(set(a.alone + a.together))
        # The launcher's start-up is mostly waiting: two names run at once,
        # but never two that save the same file (x.las and x.laz).
        with ThreadPoolExecutor(max_workers=2) as pool:
            jobs = []
            for folder in folders:
                work = os.path.join(top, os.path.basename(folder))
                stems = {}
                for n in sorted(os.listdir(folder)):
                    if n.endswith((".las", ".laz")) or n.startswith("list-"):
                        stems.setdefault(n[:-4], []).append(n)
                results = pool.map(lambda names: [(n, alone(work, n)) for n in names],
                                   stems.values())
                by_type = {}
                for name, (runs, found, las_type) in sorted(r for rs in results for r in rs):
                    checked += runs
                    failures += found
                    if las_type:
                        by_type.setdefault(las_type, []).append(name)
                if a.together:
                    # The list of most bytes first, not left to run alone at the end.
                    lists = sorted(by_type.items(), reverse=True, key=lambda item: sum(
                        os.path.getsize(os.path.join(folder, n)) for n in item[1]))
                    jobs += [pool.submit(together, work, t, m) for t, m in lists]
            for job in jobs:
                runs, found = job.result()
                checked += runs
                failures += found
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (checked - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
