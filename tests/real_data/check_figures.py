#!/usr/bin/env python3
"""Runs Tarvik over the public sample LAS or LAZ files and checks every figure it
prints and saves against figures.json, the tallies independent readers computed
for them. For a LAZ file with an uncompressed twin, the whole report must be the
twin's.

usage: check_figures.py TARVIK DATA_DIR
DATA_DIR is the folder of the LAS samples (las/), of the LAS 1.3/1.4 samples
(las14/), of the LAZ samples (laz/) or of the LAZ 1.3/1.4 samples (laz14/),
whose lists also name files of the LAS folders beside them. Exits 0 when every file and list agrees, 1 on any
difference, 77 (skipped) when the data directory is not there.

The LAS 1.3/1.4 figures name no LAS type and mark each file `kind` valid or
refused; their scan angles of formats 6-10 are in steps of 0.006 degree, which
the tool counts under the nearest whole degree, halves away from zero.

A LAZ file too large for figures.json is checked against NAME.figures.json,
the figures of its uncompressed twin. The LAZ 1.3/1.4 files and the lists that
name them are run three ways, which
must give the same bytes: on every core, on one core, and with every layer of
their layered chunks decoded (TARVIK_DECODE_ALL_LAYERS=1) where the tool
decodes only those its figures need; the last with -d -s and without options.
"""
import glob
import json
import math
import os
import subprocess
import sys
import tempfile

GPS_FORMATS = (1, 3, 4, 5, 6, 7, 8, 9, 10)
# Formats 6-10: 4-bit return numbers, the classification byte apart from its
# flags, the scan angle in 16 bits.
EXTENDED_FORMATS = (6, 7, 8, 9, 10)
# The types of LAS 1.0-1.2, by (minor version, format); 1.3 and 1.4 follow them.
OLD_TYPES = {(0, 0): 1, (0, 1): 2, (1, 0): 3, (1, 1): 4, (2, 0): 5, (2, 1): 6, (2, 2): 7, (2, 3): 8}
FLAGS = (("synthetic", "Synthetic", "Synthetic %20.0f"), ("key_point", "Key-point", "KeyPoint %21.0f"),
         ("withheld", "Withheld", "Withheld %21.0f"), ("overlap", "Overlap", "Overlap %22.0f"))
ORDINALS = ("1st", "2nd", "3rd", "4th")
BANNER = "\nKorvane LiDAR Utilities"


def run(tarvik, args, cwd, prefix=(), environment=None):
    env = dict(os.environ, **environment) if environment else None
    p = subprocess.run(list(prefix) + [tarvik] + args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE)
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


# The other ways of running a LAZ 1.3/1.4 input: (what, options, prefix, environment).
VARIANTS = (("on one core", ["-d", "-s"], ["taskset", "-c", "0"], None),
            ("with every layer decoded", ["-d", "-s"], [], {"TARVIK_DECODE_ALL_LAYERS": "1"}),
            ("with every layer decoded, no options", [], [], {"TARVIK_DECODE_ALL_LAYERS": "1"}))


def mask(out, name):
    """A report with the input's name and the elapsed figure taken out."""
    out = out.replace(name, "NAME")
    at = out.rfind("\nElapsed time ")
    return out[:at] if at >= 0 else out


def counts(table):
    return {int(k): v for k, v in (table or {}).items()}


def version_of(fig):
    """(major, minor) of a file's or a list's figures."""
    if "version_minor" in fig:
        return fig.get("version_major", 1), fig["version_minor"]
    major, minor = fig["version"].split(".")
    return int(major), int(minor)


def las_type(minor, point_format):
    """The type of a version and format that Tarvik reads: 1-8 for LAS 1.0-1.2,
    9-14 for LAS 1.3 formats 0-5, 15-25 for LAS 1.4 formats 0-10."""
    if minor == 3:
        return 9 + point_format
    if minor == 4:
        return 15 + point_format
    return OLD_TYPES[(minor, point_format)]


def angles(fig, point_format):
    """(degree, count) in increasing order. Formats 0-5 store the rank, counted
    at its byte's unsigned value; 6-10 steps of 0.006 degree, folded into the
    nearest whole degree, halves away from zero."""
    if point_format not in EXTENDED_FORMATS:
        sa = counts(fig.get("scan_angle_rank_unsigned", fig.get("scan_angle")))
        return [(i - 256 if i >= 128 else i, sa[i]) for i in list(range(128, 256)) + list(range(128))
                if sa.get(i, 0) > 0]
    degrees = {}
    for raw, n in counts(fig["scan_angle"]).items():
        degree = (abs(raw) * 6 + 500) // 1000 * (1 if raw >= 0 else -1)
        degrees[degree] = degrees.get(degree, 0) + n
    return [(d, degrees[d]) for d in sorted(degrees) if degrees[d] > 0]


def gps_range(fig):
    gps = fig.get("gps_time") or {}
    # No GPS time that is a number: the tally keeps its starting values.
    lo = gps.get("min") if gps.get("min") is not None else 1e11
    hi = gps.get("max") if gps.get("max") is not None else -1e11
    return lo, hi


def expected_stats(fig, point_format, bounds):
    """The saved file the figures call for, written out line by line."""
    out = ["TotalPoints %18.0f" % fig["points_read"]]
    for key, field in (("XMin", "minX"), ("XMax", "maxX"), ("YMin", "minY"),
                       ("YMax", "maxY"), ("ZMin", "minZ"), ("ZMax", "maxZ")):
        out.append("%s %28.2f" % (key, bounds[field]))
    if point_format in GPS_FORMATS:
        lo, hi = gps_range(fig)
        out.append("GPSTimeMin %26.6f" % lo)
        out.append("GPSTimeMax %26.6f" % hi)
    else:
        out += ["GPSTimeMin", "GPSTimeMax"]
    rn = counts(fig["return_number"])
    for n, word in enumerate(ORDINALS, start=1):
        out.append("%sReturns %19.0f" % (word, rn.get(n, 0)))
    out += ["%dthReturns %19.0f" % (n, rn[n]) for n in range(5, 16) if rn.get(n, 0) > 0]
    nr = counts(fig["number_of_returns"])
    out += ["NumberReturns%d %15.0f" % (n, nr.get(n, 0)) for n in range(1, 16)
            if n <= 4 or nr.get(n, 0) > 0]
    cl = counts(fig["classification"])
    out += ["Class%03d %21.0f" % (c, cl[c]) for c in sorted(cl) if cl[c] > 0]
    if point_format in EXTENDED_FORMATS:
        flags = fig["flags"]
        out += [line % flags[key] for key, _, line in FLAGS if flags[key] > 0]
    it = counts(fig["intensity"])
    out += ["Intensity%05d %15.0f" % (v, it[v]) for v in sorted(it) if it[v] > 0]
    for degree, n in angles(fig, point_format):
        out.append(("ScanAngleRank%04d %12.0f" if degree < 0 else "ScanAngleRank%03d %13.0f")
                   % (degree, n))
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
    if not fig["file"].endswith((".las", ".laz")):
        return None
    if fig["version_major"] != 1 or minor not in LAST_FORMAT or fmt > LAST_FORMAT[minor]:
        return None
    if minor <= 2 and fig["record_length"] <= BASE_SIZES[fmt]:
        return None
    if fig["record_length"] < BASE_SIZES[fmt]:
        return None
    firsts = {0: 1, 1: 3, 2: 5, 3: 9, 4: 15}
    return firsts[minor] + fmt


def expected_report(fig, minor, point_format, bounds):
    """The console summary of -d the figures call for, from the version line
    to the elapsed time."""
    out = ["\rLAS version 1.%d, Format %d (Type %d)" % (minor, point_format,
                                                       las_type(minor, point_format)),
           "-" * 47, "",
           "Total points :   %10.0f" % fig["points_read"], ""]
    for axis in "XYZ":
        out.append("%s range :        %13.2f to %13.2f" % (axis, bounds["min" + axis],
                                                          bounds["max" + axis]))
    out.append("")
    if point_format in GPS_FORMATS:
        out += ["GPS Time range : %13.6f to %13.6f" % gps_range(fig), ""]
    else:
        out += ["GPS Time range : ", ""]
    rn = counts(fig["return_number"])
    for n, word in enumerate(ORDINALS, start=1):
        out.append("%s Returns           %12.0f" % (word, rn.get(n, 0)))
    out += ["%dth Returns           %12.0f" % (n, rn[n]) for n in range(5, 16) if rn.get(n, 0) > 0]
    out.append("")
    nr = counts(fig["number_of_returns"])
    out += ["Number of Returns = %d %12.0f" % (n, nr.get(n, 0)) for n in range(1, 16)
            if n <= 4 or nr.get(n, 0) > 0]
    out.append("")
    cl = counts(fig["classification"])
    out += ["Return Class %3d      %12.0f" % (c, cl[c]) for c in sorted(cl) if cl[c] > 0]
    if point_format in EXTENDED_FORMATS:
        flags = fig["flags"]
        out += ["%-22s%12.0f" % (word, flags[key]) for key, word, _ in FLAGS if flags[key] > 0]
    out.append("")
    it = counts(fig["intensity"])
    out += ["Intensity %5d       %12.0f" % (v, it[v]) for v in sorted(it) if it[v] > 0]
    out.append("")
    out += ["Scan Angle Rank %3d %12.0f" % (d, n) for d, n in angles(fig, point_format)]
    out.append("")
    ud = counts(fig["user_data"])
    out += ["User Data %3d       %12.0f" % (u, ud[u]) for u in sorted(ud) if ud[u] > 0]
    out.append("")
    ps = counts(fig["point_source_id"])
    out += ["Point Source ID %5d %10.0f" % (p, ps[p]) for p in sorted(ps) if ps[p] > 0]
    return "\n".join(out) + "\n"


def report_of(out):
    """The summary from its version line up to the elapsed time."""
    at = out.find("\rLAS version ")
    end = out.rfind("\nElapsed time ")
    return out[at:end] if at >= 0 and end >= at else None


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


# The refusals of a LAZ file's container, named in one message.
CONTAINER_REFUSALS = ("laszip-vlr", "chunk-table-pointer", "chunk-table", "truncated")


def las14_refusal(fig, status, out, saved):
    """What is wrong with the run of a refused LAS 1.3/1.4 file, or None. Each is
    refused before the banner, status 255, no saved file, with today's message
    where it still applies (versions above 1.4, records shorter than the
    format's), a LAZ file's container faults with the LAZ refusal, else with a
    message naming the file."""
    name = fig["file"]
    if fig["refusal"] == "version":
        major, minor = version_of(fig)
        want = ("\nCannot handle las files of version %d.x\n" % major if major != 1 else
                "\nCannot handle las files of version 1.%d\n" % minor)
    elif fig["refusal"] == "record-length":
        want = "\nData format of %s (%d) is incompatible with Length of Data Record (%d)\n" % (
            name, fig["point_format"], fig["record_length"])
    else:
        want = None
    if status != 255 or os.path.exists(saved) or BANNER in out:
        return "expected a refusal before the banner with status 255, got %d %r" % (status, out)
    if want is not None:
        # The version message of old names the version, not the file.
        return None if out == want else "expected %r, got %r" % (want, out)
    if name.endswith(".laz") and fig["refusal"] in CONTAINER_REFUSALS:
        laz = "\nLAZ file %s is refused: " % name
        return None if out.startswith(laz) and out.endswith("\n") else "expected %r..., got %r" % (
            laz, out)
    if name not in out or not out.startswith("\n") or not out.endswith("\n"):
        return "the message does not name the file: %r" % out
    return None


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
    # A LAZ sample too large for figures.json (the benchmark's) has figures of
    # its own, of its uncompressed twin, which is not kept.
    for extra in sorted(glob.glob(os.path.join(data, "*.figures.json"))):
        with open(extra) as f:
            for fig in json.load(f)["files"]:
                name = fig["file"][:-4] + ".laz"
                if not os.path.exists(os.path.join(data, fig["file"])) and \
                        os.path.exists(os.path.join(data, name)):
                    figures["files"].append(dict(fig, file=name, compressed=True))
    # The LAS 1.3/1.4 figures of files that the LAS or LAZ folder also holds.
    by_hash = {}
    newer = {"las": "las14", "laz": "laz14"}.get(os.path.basename(data))
    newer_figures = os.path.join(os.path.dirname(data), newer or "", "figures.json")
    if newer and os.path.exists(newer_figures):
        with open(newer_figures) as f:
            by_hash = {fig["sha256"]: fig for fig in json.load(f)["files"]
                       if fig["kind"] == "valid"}

    failures = []
    checked = 0
    with tempfile.TemporaryDirectory(prefix="tarvik-real-") as top:
        # The data directories are read-only; the saved files are written
        # beside links to them, in folders of the same names, so that a
        # list's ../las/ names still lead to the LAS samples.
        parent = os.path.dirname(data)
        for folder in ("las", "laz", "las14", os.path.basename(data)):
            source = os.path.join(parent, folder)
            if not os.path.isdir(source) or os.path.isdir(os.path.join(top, folder)):
                continue
            os.mkdir(os.path.join(top, folder))
            for entry in os.listdir(source):
                os.symlink(os.path.join(source, entry), os.path.join(top, folder, entry))
        work = os.path.join(top, os.path.basename(data))

        def check_summary(name, fig, minor, fmt, bounds, out):
            """The report and the saved file of a run against the figures."""
            want_report = expected_report(fig, minor, fmt, bounds)
            if report_of(out) != want_report:
                failures.append("%s: the report differs\n--- want\n%s--- got\n%s"
                                % (name, want_report, report_of(out)))
            with open(os.path.join(work, name[:-4] + "_stats.asc")) as f:
                got = f.read()
            want = expected_stats(fig, fmt, bounds)
            if got != want:
                failures.append("%s: saved figures differ\n--- want\n%s--- got\n%s" % (name, want, got))
            return got

        def saved_by(name):
            """The saved file of a run, which is then removed."""
            path = os.path.join(work, name[:-4] + "_stats.asc")
            if not os.path.exists(path):
                return None
            with open(path) as f:
                data = f.read()
            os.remove(path)
            return data

        def check_twin(name, out, saved, twin):
            """The report and saved file of the uncompressed twin, but for the
            names and the time."""
            twin_status, twin_out, _ = run(tarvik, [twin, "-d", "-s"], work)
            if twin_status != 0 or mask(out, name) != mask(twin_out, twin):
                failures.append("%s: the report differs from that of its twin %s" % (name, twin))
            if saved_by(twin) != saved:
                failures.append("%s: the saved file differs from that of its twin %s" % (name, twin))

        def check_variants(name, out, saved):
            """The other ways of running a LAZ 1.3/1.4 input give the same bytes."""
            plain = None
            for what, options, prefix, environment in VARIANTS:
                if not options and plain is None:
                    plain = run(tarvik, [name], work)[:2]
                want = (0, mask(out, name), saved) if options else (plain[0], mask(plain[1], name),
                                                                     None)
                status, got, _ = run(tarvik, [name] + options, work, prefix, environment)
                if (status, mask(got, name), saved_by(name) if options else None) != want:
                    failures.append("%s: the run %s differs" % (name, what))

        types = {}
        laz14 = set()  # the LAZ 1.3/1.4 files summarised
        for fig in figures["files"]:
            name = fig["file"]
            status, out, err = run(tarvik, [name, "-d", "-s"], work)
            checked += 1
            saved = os.path.join(work, name[:-4] + "_stats.asc")
            # The LAS 1.3/1.4 figures name no type; they mark refusals by kind.
            if "las_type" not in fig and fig["kind"] == "refused":
                fault = las14_refusal(fig, status, out, saved)
                if fault:
                    failures.append("%s: %s" % (name, fault))
                continue
            read_type = read_since_las14(fig) if "las_type" in fig else None
            if read_type is not None:
                # Refused by LAS 1.0-1.2 only, summarised now: with the figures
                # of its copy among the LAS 1.3/1.4 samples where there is one
                # (this folder's figures.json has no tallies of them).
                version = "\rLAS version 1.%d, Format %d (Type %d)\n" % (
                    fig["version_minor"], fig["point_format"], read_type)
                if status != 0 or err or version not in out or not os.path.exists(saved):
                    failures.append("%s: expected a summary with %r, got status %d and %r"
                                    % (name, version, status, out[-300:]))
                    continue
                twin = by_hash.get(fig["sha256"])
                if twin:
                    check_summary(name, twin, version_of(twin)[1], twin["point_format"],
                                  twin["header_bounds"], out)
                elif isinstance(fig.get("twin"), str):
                    check_twin(name, out, saved_by(name), fig["twin"])
                else:
                    total = "Total points :   %10.0f\n" % fig["header_point_count"]
                    if total not in out:
                        failures.append("%s: expected %r" % (name, total))
                continue
            if "las_type" in fig and (fig.get("refused") or fig["las_type"] < 1):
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
            minor = version_of(fig)[1]
            types[name] = las_type(minor, fig["point_format"])
            version = "\rLAS version 1.%d, Format %d (Type %d)\n" % (
                minor, fig["point_format"], types[name])
            if version not in out:
                failures.append("%s: no version line %r" % (name, version))
            saved = check_summary(name, fig, minor, fig["point_format"], fig["header_bounds"], out)
            twin = fig.get("twin")
            # LAZ 1.3/1.4 figures describe their twin, which may not be kept.
            if isinstance(twin, dict):
                twin = twin["file"] if twin["kept"] else None
            if twin:
                check_twin(name, out, saved, twin)
            if fig.get("compressed"):
                laz14.add(name)
                check_variants(name, out, saved)

        for fig in figures["lists"]:
            name = fig["list"]
            status, out, err = run(tarvik, [name, "-d", "-s"], work)
            checked += 1
            if fig.get("refused"):
                want = fig.get("message")
                members = [types.get(f) for f in fig["files"]]
                if not want and None not in members:
                    # Today's message: the first file of another type than the first's.
                    other = next(f for f, t in zip(fig["files"], members) if t != members[0])
                    want = "\nType of file %s differs from that of previous files in %s\n" % (
                        other, name)
                if status != 255 or (want and out != want):
                    failures.append("%s: expected refusal %r, got %d %r" % (name, want, status, out))
                continue
            if "las_type" in fig:
                minor, fmt = next(pair for pair, t in OLD_TYPES.items() if t == fig["las_type"])
            else:
                minor, fmt = version_of(fig)[1], fig["point_format"]
            if status != 0:
                failures.append("%s: status %d %r" % (name, status, out[-300:]))
                continue
            heading = "\nSummary of %d files listed in %s\n\n" % (len(fig["files"]), name)
            if heading not in out:
                failures.append("%s: no heading %r" % (name, heading))
            saved = check_summary(name, fig, minor, fmt, fig["header_bounds_union"], out)
            if laz14.intersection(fig["files"]):
                check_variants(name, out, saved)

        # The LAS folder's list that must be refused: two LAS types.
        if os.path.exists(os.path.join(work, "list-refused-mixed-types.txt")) and \
                not any(fig["list"] == "list-refused-mixed-types.txt" for fig in figures["lists"]):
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
