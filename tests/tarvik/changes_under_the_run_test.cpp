// Files that another process cuts, rewrites or replaces after they were
// validated: the run must end with no summary rather than count records that
// are not, or no longer, the file's. The fault shim runs the other process's
// command at a given read: the first two are the validation's and the scan's
// reads of a file's header.
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;

#ifdef FAULT_SHIM
TEST(ChangesUnderTheRun, ChangedFilesGiveNoSummary)
{
    fixture::Las las;
    las.format = 1;
    for (int k = 0; k < 500; ++k)
        las.points.push_back(fixture::point(0x09, 2, 0, 100, 0, 7, k));
    const std::string bytes = fixture::bytes(las);
    struct Row {
        const char *what;
        int read;            // the command runs before this read
        const char *command; // in the files' directory
        const char *input;
        std::string out; // after the banner
    } rows[] = {
        {"cut by ten bytes", 3, "truncate -s -10 a.las", "a.las",
         tool::progress("a.las", 1, 1) +
             "\nFile a.las changed after it was validated (it was cut short while it was read); "
             "no summary is given\n"},
        // Offset 227 + 15 is the first record's class; the same size, new times.
        {"record rewritten in place", 3,
         "printf '\\007' | dd of=a.las bs=1 seek=242 conv=notrunc status=none", "a.las",
         tool::progress("a.las", 1, 1) +
             "\nFile a.las changed after it was validated (it changed while it was read); no "
             "summary is given\n"},
        // Opening a FIFO to read waits for a writer, for ever.
        {"listed file replaced by a FIFO", 3, "rm b.las && mkfifo b.las", "l.txt",
         tool::progress("a.las", 1, 2) + tool::progress("b.las", 2, 2) +
             "\nFile b.las changed after it was validated (it is no longer a regular file); no "
             "summary is given\n"},
        {"listed file replaced by another", 3, "cp a.las c.las && mv c.las b.las", "l.txt",
         tool::progress("a.las", 1, 2) + tool::progress("b.las", 2, 2) +
             "\nFile b.las changed after it was validated (it is not the file that was "
             "validated); no summary is given\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("a.las", bytes);
        dir.write("b.las", bytes);
        dir.write("l.txt", "a.las b.las\n");
        // A write within the same clock tick as the file's creation would
        // leave its times as they were.
        for (const char *name : {"a.las", "b.las"})
            std::filesystem::last_write_time(dir.file(name), std::filesystem::file_time_type{});
        const auto r = tool::runWithFaults("TARVIK_TEST_ON_PREAD=" + std::to_string(row.read) +
                                               ":" + row.command,
                                           {row.input, "-s"}, dir.path());
        EXPECT_EQ(r.out, tool::kBanner + row.out);
        EXPECT_EQ(r.status, 255);
        EXPECT_FALSE(std::filesystem::exists(dir.file("a_stats.asc")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("l_stats.asc")));
    }
}

// A disk that fails under validation is not a file too short to be LAS.
TEST(ChangesUnderTheRun, ReadErrorInValidationIsReportedAsSuch)
{
    TempDir dir;
    fixture::Las las;
    las.points.resize(3);
    dir.write("x.las", fixture::bytes(las));
    const auto r = tool::runWithFaults("TARVIK_TEST_PREAD=fail", {"x.las"}, dir.path());
    EXPECT_EQ(r.out, "\nCannot read binary file x.las: Input/output error\n");
    EXPECT_EQ(r.status, 255);
}
#endif
