#!/usr/bin/env python3
"""Runs Tarvik over the public sample LAS or LAZ files and checks every figure it
saves against figures.json, the tallies independent readers computed for them.
For a LAZ file with an uncompressed twin, the whole report must be the twin's.

usage: check_figures.py TARVIK DATA_DIR
DATA_DIR is the folder of the LAS samples (las/) or of the LAZ samples (laz/),
whose lists also name files of the LAS folder beside it. Exits 0 when every
file and list agrees, 1 on any difference, 77 (skipped) when the data
directory is not there.
"""
import json
import math
import os
import subprocess
import sys
import tempfile

GPS_FORMATS = (1, 3)


def run(tarvik, args, cwd):
    p = subprocess.run([tarvik] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def mask(out, name):
    """A report with the input's name and the elapsed figure taken out."""
    out = out.replace(name, "NAME")
    at = out.rfind("\nElapsed time ")
    return out[:at] if at >= 0 else out


def counts(table):
    return {int(k): v for k, v in (table or {}).items()}


def expected_stats(fig, point_format, bounds):
    """The saved file the figures call for, written out line by line."""
    out = ["TotalPoints %18.0f" % fig["points_read"]]
    for key, field in (("XMin", "minX"), ("XMax", "maxX"), ("YMin", "minY"),
                       ("YMax", "maxY"), ("ZMin", "minZ"), ("ZMax", "maxZ")):
        out.append("%s %28.2f" % (key, bounds[field]))
    if point_format in GPS_FORMATS:
        gps = fig.get("gps_time") or {}
        # No GPS time that is a number: the tally keeps its starting values.
        lo = gps.get("min") if gps.get("min") is not None else 1e11
        hi = gps.get("max") if gps.get("max") is not None else -1e11
        out.append("GPSTimeMin %26.6f" % lo)
        out.append("GPSTimeMax %26.6f" % hi)
    else:
        out += ["GPSTimeMin", "GPSTimeMax"]
    rn = counts(fig["return_number"])
    for n, word in enumerate(("1st", "2nd", "3rd", "4th"), start=1):
        out.append("%sReturns %19.0f" % (word, rn.get(n, 0)))
    out += ["%dthReturns %19.0f" % (n, rn[n]) for n in range(5, 10) if rn.get(n, 0) > 0]
    nr = counts(fig["number_of_returns"])
    out += ["NumberReturns%d %15.0f" % (n, nr.get(n, 0)) for n in range(1, 10)
            if n <= 4 or nr.get(n, 0) > 0]
    cl = counts(fig["classification"])
    out += ["Class%03d %21.0f" % (c, cl[c]) for c in sorted(cl) if cl[c] > 0]
    it = counts(fig["intensity"])
    out += ["Intensity%05d %15.0f" % (v, it[v]) for v in sorted(it) if it[v] > 0]
    sa = counts(fig["scan_angle_rank_unsigned"])
    out += ["ScanAngleRank%04d %12.0f" % (i - 256, sa[i]) for i in range(128, 256) if sa.get(i, 0) > 0]
    out += ["ScanAngleRank%03d %13.0f" % (i, sa[i]) for i in range(0, 128) if sa.get(i, 0) > 0]
    ud = counts(fig["user_data"])
    out += ["UserData%03d %18.0f" % (u, ud[u]) for u in sorted(ud) if ud[u] > 0]
    ps = counts(fig["point_source_id"])
    out += ["PointSourceID%05d %11.0f" % (p, ps[p]) for p in sorted(ps) if ps[p] > 0]
    return "\n".join(out) + "\n"


BASE_SIZES = (20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67)
LAST_FORMAT = {0: 1, 1: 1, 2: 3, 3: 5, 4: 10}


def read_since_las14(fig):
    """The LAS type of an uncompressed file that LAS 1.0-1.2 readers refuse and
    the tool now reads (LAS 1.3 and 1.4, records with extra bytes), else None."""
    minor, fmt = fig["version_minor"], fig["point_format"]
    if not fig["file"].endswith(".las"):
        return None
    if fig["version_major"] != 1 or minor not in LAST_FORMAT or fmt > LAST_FORMAT[minor]:
        return None
    if minor <= 2 and fig["record_length"] <= BASE_SIZES[fmt]:
        return None
    if fig["record_length"] < BASE_SIZES[fmt]:
        return None
    firsts = {0: 1, 1: 3, 2: 5, 3: 9, 4: 15}
    return firsts[minor] + fmt


def refusal_message(fig):
    if "message" in fig and fig["message"] is not None:
        return fig["message"]
    name = fig["file"]
    if fig["version_major"] != 1:
        return "\nCannot handle las files of version %d.x\n" % fig["version_major"]
    if fig["version_minor"] > 2:
        return "\nCannot handle las files of version 1.%d\n" % fig["version_minor"]
    if fig["point_format"] > 3:
        return "\nPointDataFormatID in %s is %d. Only 0, 1, 2, or 3 is accepted\n" % (
            name, fig["point_format"])
    if fig["las_type"] == 0:
        return ""
    return "\nData format of %s (%d) is incompatible with Length of Data Record (%d)\n" % (
        name, fig["point_format"], fig["record_length"])


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    tarvik, data = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    figures_path = os.path.join(data, "figures.json")
    if not os.path.exists(figures_path):
        print("no sample data at %s: skipped" % data)
        return 77
    with open(figures_path) as f:
        figures = json.load(f)

    failures = []
    checked = 0
    with tempfile.TemporaryDirectory(prefix="tarvik-real-") as top:
        # The data directories are read-only; the saved files are written
        # beside links to them, in folders of the same names, so that a
        # list's ../las/ names still lead to the LAS samples.
        parent = os.path.dirname(data)
        for folder in ("las", "laz", os.path.basename(data)):
            source = os.path.join(parent, folder)
            if not os.path.isdir(source) or os.path.isdir(os.path.join(top, folder)):
                continue
            os.mkdir(os.path.join(top, folder))
            for entry in os.listdir(source):
                os.symlink(os.path.join(source, entry), os.path.join(top, folder, entry))
        work = os.path.join(top, os.path.basename(data))

        for fig in figures["files"]:
            name = fig["file"]
            status, out, err = run(tarvik, [name, "-d", "-s"], work)
            checked += 1
            saved = os.path.join(work, name[:-4] + "_stats.asc")
            read_type = read_since_las14(fig)
            if read_type is not None:
                # Summarised now; this folder's figures.json has no tallies of
                # them (the LAS 1.3 and 1.4 files are checked in las14/).
                version = "\rLAS version 1.%d, Format %d (Type %d)\n" % (
                    fig["version_minor"], fig["point_format"], read_type)
                if status != 0 or version not in out or not os.path.exists(saved):
                    failures.append("%s: expected a summary with %r, got status %d and %r"
                                    % (name, version, status, out[-300:]))
                continue
            if fig.get("refused") or fig["las_type"] < 1:
                container = fig.get("refusal") in ("laszip-vlr", "chunk-table-pointer",
                                                   "chunk-table", "truncated")
                if container:
                    # The LASzip container's faults are named in one message.
                    good = out.startswith("\nLAZ file %s is refused: " % name) and out.endswith("\n")
                else:
                    good = out == refusal_message(fig)
                if status != 255 or not good or os.path.exists(saved):
                    failures.append("%s: expected refusal %r, got status %d and %r"
                                    % (name, "" if container else refusal_message(fig), status, out))
                continue
            if fig.get("truncated"):
                if status != 255 or "fewer than its header promises" not in out:
                    failures.append("%s: a file that ends early must be refused, got %d %r"
                                    % (name, status, out[:200]))
                continue
            if status != 0 or err:
                failures.append("%s: status %d, stderr %r" % (name, status, err))
                continue
            version = "\rLAS version 1.%d, Format %d (Type %d)\n" % (
                fig["version_minor"], fig["point_format"], fig["las_type"])
            if version not in out:
                failures.append("%s: no version line %r" % (name, version))
            with open(saved) as f:
                got = f.read()
            want = expected_stats(fig, fig["point_format"], fig["header_bounds"])
            if got != want:
                failures.append("%s: saved figures differ\n--- want\n%s--- got\n%s" % (name, want, got))
            twin = fig.get("twin")
            if twin:
                # The report of the uncompressed file, but for the names and the time.
                twin_status, twin_out, _ = run(tarvik, [twin, "-d"], work)
                if twin_status != 0 or mask(out, name) != mask(twin_out, twin):
                    failures.append("%s: the report differs from that of its twin %s" % (name, twin))

        for fig in figures["lists"]:
            name = fig["list"]
            status, out, err = run(tarvik, [name, "-d", "-s"], work)
            checked += 1
            if fig.get("refused"):
                if status != 255 or (fig.get("message") and out != fig["message"]):
                    failures.append("%s: expected refusal %r, got %d %r"
                                    % (name, fig.get("message"), status, out))
                continue
            fmt = {1: 0, 2: 1, 3: 0, 4: 1, 5: 0, 6: 1, 7: 2, 8: 3}[fig["las_type"]]
            if status != 0:
                failures.append("%s: status %d %r" % (name, status, out[-300:]))
                continue
            heading = "\nSummary of %d files listed in %s\n\n" % (len(fig["files"]), name)
            if heading not in out:
                failures.append("%s: no heading %r" % (name, heading))
            with open(os.path.join(work, name[:-4] + "_stats.asc")) as f:
                got = f.read()
            want = expected_stats(fig, fmt, fig["header_bounds_union"])
            if got != want:
                failures.append("%s: saved figures differ\n--- want\n%s--- got\n%s" % (name, want, got))

        # The LAS folder's list that must be refused: two LAS types.
        if not any(fig["list"] == "list-refused-mixed-types.txt" for fig in figures["lists"]):
            status, out, _ = run(tarvik, ["list-refused-mixed-types.txt"], work)
            checked += 1
            want = ("\nType of file pdal-simple.las differs from that of previous files in "
                    "list-refused-mixed-types.txt\n")
            if status != 255 or out != want:
                failures.append("list-refused-mixed-types.txt: got %d %r" % (status, out))

    for f in failures:
        print("FAIL", f)
    print("%d passed, %d failed" % (checked - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
