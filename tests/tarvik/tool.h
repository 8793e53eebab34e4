// Shared by the tests that run the built Tarvik: its fixed texts and a runner.
#pragma once

#include "las_fixture.h"
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tool {

inline const std::string kBanner =
    "\nKorvane LiDAR Utilities"
    "\n\nDeveloped by the Korvane_LiDAR and Tarvik maintainers"
    "\nThe Korvane_LiDAR open-source project, release " KORVANE_LIDAR_VERSION
    "\nReachable through the project's public issue tracker"
    "\n\n** This software is provided as is, without warranty of any kind **"
    "\n** Please acknowledge the Korvane_LiDAR maintainers in work that uses it **\n";

inline const std::string kUsage =
    "\nUsage:\n"
    "Tarvik -h\n"
    "Tarvik <LAS File | ASCII List> <Options>\n"
    "          Options: -d Detailed Report\n"
    "                   -s Save report to LASFile_stats.asc | LASList_stats.asc\n\n" +
    kBanner;

// The line that blanks the last progress line before the summary.
inline const std::string kBlank = "\r" + std::string(78, ' ');

inline std::string progress(const std::string &name, int t, int count)
{
    return "\rProcessing file " + name + " (" + std::to_string(t) + " / " + std::to_string(count) +
           ")" + std::string(20, ' ');
}

// Runs Tarvik in `cwd` with the elapsed figure masked.
inline testsupport::Result run(const std::vector<std::string> &args, const std::string &cwd = "")
{
    testsupport::Result r = testsupport::run(TARVIK_EXE, args, cwd);
    r.out = testsupport::maskElapsed(r.out);
    return r;
}

// Runs `Tarvik INPUT -d -s` in `dir` on every core the test may use, then
// bound to one core: the outputs and the saved files must be the same bytes.
// Returns the first run's output (elapsed figure masked).
inline std::string expectSameOnOneCore(const std::string &input, const std::string &dir)
{
    const std::string savedName = dir + "/" + input.substr(0, input.size() - 4) + "_stats.asc";
    const auto all = run({input, "-d", "-s"}, dir);
    const std::string saved = testsupport::readFile(savedName);
    auto one =
        testsupport::run("/usr/bin/taskset", {"-c", "0", TARVIK_EXE, input, "-d", "-s"}, dir);
    one.out = testsupport::maskElapsed(one.out);
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, all.out);
    EXPECT_EQ(testsupport::readFile(savedName), saved);
    return all.out;
}

#ifdef FAULT_SHIM
// Runs Tarvik with the fault shim preloaded and `setting` (NAME=VALUE) in its
// environment; see tests/support/fault_shim.c. A run that waits for ever is
// ended after a minute, with status 124.
inline testsupport::Result runWithFaults(const std::string &setting,
                                         const std::vector<std::string> &args,
                                         const std::string &cwd = "")
{
    std::vector<std::string> full = {"60", "/usr/bin/env", std::string("LD_PRELOAD=") + FAULT_SHIM,
                                     setting, TARVIK_EXE};
    full.insert(full.end(), args.begin(), args.end());
    auto r = testsupport::run("/usr/bin/timeout", full, cwd);
    r.out = testsupport::maskElapsed(r.out);
    return r;
}
#endif

inline const std::string kElapsed = "\nElapsed time X seconds\n";

// Writes x.las, two points, in `dir` and returns the statistics file that
// `Tarvik x.las` with `options` saves of it, removed again: what a run that
// saves must leave whatever becomes of its standard output.
inline std::string smallFileAndItsSavedFigures(const testsupport::TempDir &dir,
                                               const std::vector<std::string> &options)
{
    fixture::Las las;
    las.points.resize(2);
    dir.write("x.las", fixture::bytes(las));
    std::vector<std::string> args = {"x.las"};
    args.insert(args.end(), options.begin(), options.end());
    EXPECT_EQ(run(args, dir.path()).status, 0);
    const std::string saved = testsupport::readFile(dir.file("x_stats.asc"));
    std::filesystem::remove(dir.file("x_stats.asc"));
    return saved;
}

} // namespace tool
