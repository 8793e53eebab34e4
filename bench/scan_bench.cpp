// The scan benchmark: how close Tarvik comes to the speed at which the machine
// reads a LAS file from the page cache, how fast it reads LAZ, and what
// TarvikMPI's processes add.
//
//   scan_bench [--points N] [--runs R] [--dir DIR] [--formats 0123] [--formats14 678]
//              [--list-files F] [--list-points P] [--laz FILE] [--laz14 FILE] [--no-mpi]
//              [--keep]
//
// Every case is timed R times (default 7), its commands interleaved, from a
// warm page cache; the table shows medians, each ratio being a median over
// the first row's of its case.
//  - LAS, for each point format: a synthetic file of N points (make_sample: a
//    few classes, 1-4 returns, intensities over a few hundred values, scan
//    angles within +-20, five point source IDs, increasing GPS times), against
//    a plain read of the whole file into a 1 MiB buffer: Tarvik FILE and -d.
//  - Wide values: the same with make_sample --profile wide (intensities over
//    the whole 16-bit range, 300 point source IDs, runs of GPS time 0.0).
//  - LAS 1.4, for each of formats 6, 7 and 8: the same, from make_sample
//    --minor 4 (up to seven returns, flags, scan angles in 0.006-degree
//    steps), checked after the table against the targets: Tarvik FILE at most
//    the plain read, -d within 1.3 times it, peak memory below 32 MiB.
//  - A list of F files of P points (format 1) with -d, against a plain read.
//  - LAZ: FILE (default the 10-million-point sample big-10M-f1.laz) with -d on
//    one core (taskset) and on all, against Tarvik -d on its LAS twin, which
//    make_sample regenerates; the two reports are checked to be the same.
//  - LAZ 1.4: FILE (default the 10-million-point sample big-10M-f6.laz,
//    layered chunks) with and without -d, on one core and on all, against
//    Tarvik -d on its LAS twin; the reports with and without -d are checked
//    to be the twin's. mkbig14.py writes the twin of the sample into DIR once
//    (about a minute) and it is kept there; without python3, or for another
//    file, the rows are timed without a twin. Checked after the table: peak
//    memory below 64 MiB, all cores at least 1.8 times one core.
//  - MPI, where TarvikMPI is built: at 1, 2 and 4 processes on the list and
//    on the LAZ file, against Tarvik on the same input, over shared memory;
//    the start-up alone (TarvikMPI -h); and the LAZ file at 1 and 2
//    processes with Open MPI's default transports.
// Peak resident memory is the largest of a command's runs (for the MPI rows,
// that of the launcher, so not shown).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Timing {
    double seconds;
    long peakKiB;
};

// The targets of a LAS 1.4 file of formats 6 to 10, over the plain read.
constexpr double kMostWithoutDetail = 1.0, kMostWithDetail = 1.3;
constexpr long kMostPeakKiB = 32 * 1024;
// Those of a LAZ 1.4 file: all cores over one, and memory whatever its size.
constexpr double kLeastCoresGain = 1.8;
constexpr long kMostLazPeakKiB = 64 * 1024;

// A command line, or nothing for the plain read of `files`.
struct Command {
    std::string label;
    std::vector<std::string> argv; // empty: the plain read
    bool showMemory = true;
};

Timing plainRead(const std::vector<std::string> &files)
{
    static std::vector<char> buffer(size_t{1} << 20);
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto &f : files) {
        const int fd = open(f.c_str(), O_RDONLY);
        if (fd < 0) {
            std::perror(f.c_str());
            std::exit(1);
        }
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0};
}

struct Outcome {
    Timing timing;
    int status; // as wait(2) gives it
};

// Runs a command with its output sent to `out` (or discarded); the time
// includes starting it.
Outcome launch(const std::vector<std::string> &args, const std::string &cwd, const char *out)
{
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0)
            _exit(120);
        const int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        std::vector<char *> argv;
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(121);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {{s, usage.ru_maxrss}, status};
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// As launch, for a command that must succeed.
Timing runCommand(const std::vector<std::string> &args, const std::string &cwd,
                  const char *out = "/dev/null")
{
    const Outcome o = launch(args, cwd, out);
    if (!succeeded(o.status)) {
        std::fprintf(stderr, "scan_bench: %s failed (status %d)\n", args[0].c_str(), o.status);
        std::exit(1);
    }
    return o.timing;
}

void runOrDie(const std::vector<std::string> &args) { runCommand(args, "."); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void header()
{
    std::printf("| %-46s | %11s | %9s | %8s | %5s | %8s |\n", "run", "points", "median s", "Mpts/s",
                "ratio", "peak RSS");
    std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(13, '-').c_str(),
                std::string(11, '-').c_str(), std::string(10, '-').c_str(),
                std::string(7, '-').c_str(), std::string(10, '-').c_str());
}

// Times the commands of one case, interleaved; the first is the baseline.
// Returns each command's median and the largest peak of its runs.
std::vector<Timing> measure(const std::string &label, const std::vector<std::string> &files,
                            const std::vector<Command> &commands, unsigned long long points,
                            int runs, const std::string &dir)
{
    std::vector<std::vector<double>> seconds(commands.size());
    std::vector<long> peak(commands.size(), 0);
    plainRead(files); // warm the page cache
    for (int r = 0; r < runs; ++r) {
        for (size_t c = 0; c < commands.size(); ++c) {
            const Timing t =
                commands[c].argv.empty() ? plainRead(files) : runCommand(commands[c].argv, dir);
            seconds[c].push_back(t.seconds);
            peak[c] = std::max(peak[c], t.peakKiB);
        }
    }
    const double base = median(seconds[0]);
    std::vector<Timing> medians;
    for (size_t c = 0; c < commands.size(); ++c) {
        const double s = median(seconds[c]);
        const std::string memory = commands[c].argv.empty() || !commands[c].showMemory
                                       ? "-"
                                       : std::to_string(peak[c] / 1024) + " MiB";
        std::printf("| %-46s | %11llu | %9.4f | %8.2f | %5.2f | %8s |\n",
                    (label + ": " + commands[c].label).c_str(), points, s,
                    static_cast<double>(points) / s / 1e6, s / base, memory.c_str());
        medians.push_back({s, peak[c]});
    }
    std::fflush(stdout);
    return medians;
}

// "met" or "NOT met", for the lines under the table.
const char *verdict(bool met) { return met ? "met" : "NOT met"; }

std::vector<std::string> tarvik(std::vector<std::string> args)
{
    args.insert(args.begin(), TARVIK_EXE);
    return args;
}

#ifdef TARVIK_MPI_EXE
// On one machine the processes talk through shared memory: Open MPI's
// defaults first probe for network transports (UCX), which costs this machine
// 0.2 s of every start-up and carries nothing here.
enum Transport { kSharedMemory, kDefaults };

std::vector<std::string> tarvikMPI(int processes, std::vector<std::string> args,
                                   Transport transport = kSharedMemory)
{
    std::vector<std::string> argv = {"mpirun", "--allow-run-as-root", "--oversubscribe"};
    if (transport == kSharedMemory)
        argv.insert(argv.end(), {"--mca", "pml", "ob1", "--mca", "btl", "self,vader"});
    argv.insert(argv.end(), {"-np", std::to_string(processes), TARVIK_MPI_EXE});
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}
#endif

// The report without its name and elapsed figure.
std::string reportOf(const std::string &path, const std::string &name)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    for (size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, name.size(), "NAME");
    return text.substr(0, text.rfind("\nElapsed time "));
}

// Whether Tarvik reports `file` as it reports its LAS twin, given `options`.
bool sameReport(const std::string &file, const std::string &twin,
                const std::vector<std::string> &options, const std::string &dir)
{
    std::vector<std::string> onTwin = {twin}, onFile = {file};
    onTwin.insert(onTwin.end(), options.begin(), options.end());
    onFile.insert(onFile.end(), options.begin(), options.end());
    runCommand(tarvik(onTwin), dir, (dir + "/twin.out").c_str());
    runCommand(tarvik(onFile), dir, (dir + "/laz.out").c_str());
    return reportOf(dir + "/twin.out", twin) == reportOf(dir + "/laz.out", file);
}

std::vector<std::string> oneCore(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {"taskset", "-c", "0"});
    return argv;
}

// The point count of a LAS or LAZ file's header: from LAS 1.4 on, the 64-bit one.
unsigned long long pointsOf(const std::string &path)
{
    unsigned char h[255] = {};
    const int fd = open(path.c_str(), O_RDONLY);
    const bool got = fd >= 0 && pread(fd, h, sizeof h, 0) == sizeof h;
    if (fd >= 0)
        close(fd);
    if (!got)
        return 0;
    uint32_t legacy;
    uint64_t count;
    std::memcpy(&legacy, h + 107, sizeof legacy);
    std::memcpy(&count, h + 247, sizeof count);
    return h[25] >= 4 ? count : legacy;
}

// The LAS twin of the LAZ 1.4 sample, which the generator beside it writes
// (about a minute) into `dir` once; empty, with the reason in `why`, where
// there is none.
std::string laz14Twin(const std::string &laz, const std::string &dir, std::string &why)
{
    const std::string sample = "big-10M-f6", folder = laz.substr(0, laz.rfind('/') + 1);
    if (laz.substr(folder.size()) != sample + ".laz") {
        why = "no twin check: the twin is only made for " + sample + ".laz";
        return "";
    }
    const std::string twin = dir + "/" + sample + ".las", generator = folder + "mkbig14.py";
    if (access(twin.c_str(), R_OK) == 0)
        return twin;
    if (access(generator.c_str(), R_OK) != 0 ||
        std::system("command -v python3 > /dev/null 2>&1") != 0) {
        why = "no twin check: python3 or " + generator + " is missing";
        return "";
    }
    // Under another name until whole, so that a run cut short leaves no
    // partial twin to be taken for the real one.
    const std::string partial = twin + ".partial";
    runOrDie({"python3", generator, "10000000", partial});
    std::rename(partial.c_str(), twin.c_str());
    return twin;
}

// The LAZ 1.4 rows, where Tarvik reads the file, with or without its twin;
// returns the lines to print under the table.
std::vector<std::string> benchLaz14(const std::string &laz, int runs, const std::string &dir)
{
    const Outcome probe = launch(tarvik({laz}), dir, "/dev/null");
    if (!succeeded(probe.status))
        return {"Tarvik refuses " + laz + " (exit status " +
                std::to_string(WIFEXITED(probe.status) ? WEXITSTATUS(probe.status) : -1) +
                "): no LAZ 1.4 rows"};
    std::vector<std::string> lines;
    std::string why;
    const std::string twin = laz14Twin(laz, dir, why);
    std::vector<Command> rows;
    if (twin.empty()) {
        lines.push_back(why);
    } else {
        if (!sameReport(laz, twin, {}, dir) || !sameReport(laz, twin, {"-d"}, dir)) {
            std::fprintf(stderr, "scan_bench: the LAZ 1.4 file's report is not its twin's\n");
            std::exit(1);
        }
        rows.push_back({"Tarvik LAS twin -d", tarvik({twin, "-d"})});
    }
    const size_t first = rows.size();
    rows.push_back({"Tarvik FILE, 1 core", oneCore(tarvik({laz}))});
    rows.push_back({"Tarvik FILE -d, 1 core", oneCore(tarvik({laz, "-d"}))});
    rows.push_back({"Tarvik FILE, all cores", tarvik({laz})});
    rows.push_back({"Tarvik FILE -d, all cores", tarvik({laz, "-d"})});
    const std::vector<Timing> t = measure("LAZ 1.4", {laz}, rows, pointsOf(laz), runs, dir);
    const Timing *one = &t[first], *all = &t[first + 2];
    long peak = 0;
    for (size_t k = first; k < t.size(); ++k)
        peak = std::max(peak, t[k].peakKiB);
    const double gain = one[0].seconds / all[0].seconds,
                 gainDetail = one[1].seconds / all[1].seconds;
    char line[200];
    std::snprintf(line, sizeof line,
                  "FILE: all cores %.2f times one core (%s), -d %.2f (%s), peak %ld MiB (%s)", gain,
                  verdict(gain >= kLeastCoresGain), gainDetail,
                  verdict(gainDetail >= kLeastCoresGain), peak / 1024,
                  verdict(peak < kMostLazPeakKiB));
    lines.push_back(line);
    return lines;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long long points = 10000000;
    int runs = 7, listFiles = 100;
    unsigned long long listPoints = 100000;
    std::string dir = "/tmp/tarvik-bench", formats = "0123", formats14 = "678", laz = LAZ_SAMPLE,
                laz14 = LAZ14_SAMPLE;
    bool keep = false, mpi = true;
    for (int a = 1; a < argc; ++a) {
        const std::string opt = argv[a];
        const char *value = a + 1 < argc ? argv[a + 1] : "";
        if (opt == "--keep") {
            keep = true;
            continue;
        }
        if (opt == "--no-mpi") {
            mpi = false;
            continue;
        }
        if (opt == "--points")
            points = std::strtoull(value, nullptr, 10);
        else if (opt == "--runs")
            runs = std::atoi(value);
        else if (opt == "--dir")
            dir = value;
        else if (opt == "--formats")
            formats = value;
        else if (opt == "--formats14")
            formats14 = value;
        else if (opt == "--list-files")
            listFiles = std::atoi(value);
        else if (opt == "--list-points")
            listPoints = std::strtoull(value, nullptr, 10);
        else if (opt == "--laz")
            laz = value;
        else if (opt == "--laz14")
            laz14 = value;
        else {
            std::fprintf(stderr,
                         "usage: scan_bench [--points N] [--runs R] [--dir DIR] "
                         "[--formats 0123] [--formats14 678] [--list-files F] "
                         "[--list-points P] [--laz FILE] [--laz14 FILE] [--no-mpi] [--keep]\n");
            return 2;
        }
        ++a;
    }
#ifndef TARVIK_MPI_EXE
    if (mpi)
        std::printf("(TarvikMPI was not built: no MPI rows)\n");
#endif
    mkdir(dir.c_str(), 0755);
    std::printf("Tarvik scan benchmark: %d runs each, medians, page cache warm, %ld cores\n\n",
                runs, sysconf(_SC_NPROCESSORS_ONLN));
    header();
    // One file per format asked for, then the wide-value case: intensities over
    // 0-65535, 300 flight lines, runs of GPS time 0.0; then the LAS 1.4 files,
    // whose rows are held to the targets.
    struct Case {
        std::string label, name;
        std::vector<std::string> make;
        bool targets = false;
    };
    std::vector<Case> cases;
    for (char f : formats)
        cases.push_back({std::string("format ") + f,
                         std::string("bench_f") + f + ".las",
                         {"--format", std::string(1, f)}});
    cases.push_back({"wide values", "bench_wide.las", {"--format", "1", "--profile", "wide"}});
    for (char f : formats14)
        cases.push_back({std::string("LAS 1.4 format ") + f,
                         std::string("bench_14f") + f + ".las",
                         {"--minor", "4", "--format", std::string(1, f)},
                         true});
    std::vector<std::string> verdicts;
    for (const Case &c : cases) {
        const std::string path = dir + "/" + c.name;
        std::vector<std::string> make = {MAKE_SAMPLE_EXE, path, "--points", std::to_string(points)};
        make.insert(make.end(), c.make.begin(), c.make.end());
        runOrDie(make);
        const std::vector<Timing> t = measure(c.label, {path},
                                              {{"plain read", {}},
                                               {"Tarvik FILE", tarvik({c.name})},
                                               {"Tarvik FILE -d", tarvik({c.name, "-d"})}},
                                              points, runs, dir);
        if (c.targets) {
            const double plain = t[0].seconds;
            const long peak = std::max(t[1].peakKiB, t[2].peakKiB);
            char line[200];
            std::snprintf(line, sizeof line,
                          "%s: FILE %.2f of the plain read (%s), -d %.2f (%s), peak %ld MiB (%s)",
                          c.label.c_str(), t[1].seconds / plain,
                          verdict(t[1].seconds <= kMostWithoutDetail * plain), t[2].seconds / plain,
                          verdict(t[2].seconds <= kMostWithDetail * plain), peak / 1024,
                          verdict(peak < kMostPeakKiB));
            verdicts.push_back(line);
        }
        if (!keep)
            unlink(path.c_str());
    }
    std::vector<std::string> tiles;
    if (listFiles > 0) {
        std::string list;
        for (int k = 0; k < listFiles; ++k) {
            const std::string name = "tile" + std::to_string(k) + ".las";
            runOrDie({MAKE_SAMPLE_EXE, dir + "/" + name, "--points", std::to_string(listPoints),
                      "--format", "1", "--seed", std::to_string(k + 1)});
            tiles.push_back(dir + "/" + name);
            list += name + "\n";
        }
        FILE *f = std::fopen((dir + "/tiles.txt").c_str(), "w");
        std::fputs(list.c_str(), f);
        std::fclose(f);
        const auto total = listPoints * static_cast<unsigned long long>(listFiles);
        std::vector<Command> rows = {{"plain read", {}},
                                     {"Tarvik LIST -d", tarvik({"tiles.txt", "-d"})}};
#ifdef TARVIK_MPI_EXE
        // A process of TarvikMPI is bound to one core: beside it, Tarvik on
        // one core, and the start-up alone.
        if (mpi) {
            rows.push_back({"Tarvik LIST -d, 1 core", oneCore(tarvik({"tiles.txt", "-d"}))});
            rows.push_back({"TarvikMPI -h, 1 proc. (start-up)", tarvikMPI(1, {"-h"}), false});
            for (int p : {1, 2, 4})
                rows.push_back({"TarvikMPI LIST -d, " + std::to_string(p) + " proc.",
                                tarvikMPI(p, {"tiles.txt", "-d"}), false});
        }
#endif
        measure(std::to_string(listFiles) + " files", tiles, rows, total, runs, dir);
    }
    if (access(laz.c_str(), R_OK) == 0) {
        // The LAS twin of the sample, as its README says it was made.
        const std::string twin = dir + "/big-10M-f1.las";
        runOrDie({MAKE_SAMPLE_EXE, twin, "--points", "10000000", "--format", "1", "--seed", "7"});
        if (!sameReport(laz, twin, {"-d"}, dir)) {
            std::fprintf(stderr, "scan_bench: the LAZ file's report is not its twin's\n");
            return 1;
        }
        std::vector<Command> rows = {{"Tarvik LAS twin -d", tarvik({twin, "-d"})},
                                     {"Tarvik FILE -d, 1 core", oneCore(tarvik({laz, "-d"}))},
                                     {"Tarvik FILE -d, all cores", tarvik({laz, "-d"})}};
#ifdef TARVIK_MPI_EXE
        // Each process bound to a core of its own, as mpirun binds 1 or 2.
        if (mpi) {
            for (int p : {1, 2, 4})
                rows.push_back({"TarvikMPI -d, " + std::to_string(p) + " proc.",
                                tarvikMPI(p, {laz, "-d"}), false});
            for (int p : {1, 2})
                rows.push_back({"TarvikMPI -d, " + std::to_string(p) + " proc., MCA defaults",
                                tarvikMPI(p, {laz, "-d"}, kDefaults), false});
        }
#endif
        measure("LAZ 10M", {laz}, rows, 10000000, runs, dir);
        if (!keep)
            unlink(twin.c_str());
    }
    // LAZ 1.4, its lines under the table.
    const std::vector<std::string> laz14Lines = access(laz14.c_str(), R_OK) == 0
                                                    ? benchLaz14(laz14, runs, dir)
                                                    : std::vector<std::string>{};
    if (!keep)
        for (const auto &p : tiles)
            unlink(p.c_str());
    if (!verdicts.empty()) {
        std::printf(
            "\nTargets: Tarvik FILE at most the plain read, -d within %.1f times it, peak "
            "memory below %ld MiB\n",
            kMostWithDetail, kMostPeakKiB / 1024);
        for (const std::string &v : verdicts)
            std::printf("  %s\n", v.c_str());
    }
    if (!laz14Lines.empty()) {
        std::printf(
            "\nLAZ 1.4 targets: peak memory below %ld MiB, all cores at least %.1f times "
            "one core\n",
            kMostLazPeakKiB / 1024, kLeastCoresGain);
        for (const std::string &v : laz14Lines)
            std::printf("  %s\n", v.c_str());
    }
    return 0;
}
