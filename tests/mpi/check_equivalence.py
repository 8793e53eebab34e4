#!/usr/bin/env python3
"""Runs Tarvik and TarvikMPI on every file and list of the sample folders and
checks that TarvikMPI, at the given numbers of processes, prints the same
bytes (the elapsed figure aside), ends with the same status and saves the same
file as Tarvik.

usage: check_equivalence.py TARVIK TARVIKMPI LAUNCHER PROCESSES DATA_DIR...
LAUNCHER is the MPI launcher's command line up to its process count flag, as
one string ("mpirun --oversubscribe -np"); PROCESSES a comma-separated list.
Exits 0 when all agree, 1 on any difference, 77 (skipped) when no sample
folder is there.
"""
import os
import shlex
import subprocess
import sys
import tempfile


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


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    tarvik, tarvik_mpi, launcher = sys.argv[1], sys.argv[2], shlex.split(sys.argv[3])
    processes = [int(p) for p in sys.argv[4].split(",")]
    folders = [os.path.abspath(d) for d in sys.argv[5:] if os.path.isdir(d)]
    if not folders:
        print("no sample data: skipped")
        return 77

    failures, checked = [], 0
    with tempfile.TemporaryDirectory(prefix="tarvik-mpi-") as top:
        # Links in folders of the same names, so that ../las/ names in lists
        # still lead to the LAS samples, and saved files can be written.
        for folder in {os.path.dirname(d) for d in folders}:
            for name in {"las", "laz"} | {os.path.basename(d) for d in folders}:
                source = os.path.join(folder, name)
                if os.path.isdir(source) and not os.path.isdir(os.path.join(top, name)):
                    os.mkdir(os.path.join(top, name))
                    for entry in os.listdir(source):
                        os.symlink(os.path.join(source, entry), os.path.join(top, name, entry))
        for folder in folders:
            work = os.path.join(top, os.path.basename(folder))
            names = sorted(n for n in os.listdir(folder)
                           if n.endswith((".las", ".laz")) or n.startswith("list-"))
            for name in names:
                status, out = run([tarvik, name, "-d", "-s"], work)
                want = saved(work, name)
                for p in processes:
                    got_status, got_out = run(launcher + [str(p), tarvik_mpi, name, "-d", "-s"], work)
                    got = saved(work, name)
                    checked += 1
                    if (got_status, got_out, got) != (status, out, want):
                        failures.append("%s at %d processes: status %d (want %d), output %s, "
                                        "saved file %s" % (
                                            name, p, got_status, status,
                                            "same" if got_out == out else "differs",
                                            "same" if got == want else "differs"))
    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (checked - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
