// LAZ inputs as the tool reads them: what the decoder finds wrong ends the run
// without a summary, and the threads never change a byte. The public samples
// are used in place (copied into a fresh directory where a test edits one).
#include "samples.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kLaz = LAZ_DATA_DIR;

} // namespace

// The format has no checksums: bytes changed inside a chunk show only when
// it is decoded, as a chunk whose points do not end where its table ends it.
TEST(LazInput, CorruptChunkEndsTheRunWithoutASummary)
{
    SKIP_WITHOUT_SAMPLES(kLaz);
    TempDir dir;
    // One chunk of 1065 points, bytes 1315 to 15587.
    std::string bytes = testsupport::readFile(kLaz + "/lazperf-point-time.laz");
    for (size_t at : {size_t{3000}, size_t{9000}, size_t{15000}}) {
        SCOPED_TRACE(at);
        dir.write("x.laz", bytes.substr(0, at) +
                               std::string("\xff\xff\xff\xff\x00\x00\x12\x34", 8) +
                               bytes.substr(at + 8));
        const auto r = tool::run({"x.laz", "-d", "-s"}, dir.path());
        EXPECT_EQ(r.out,
                  tool::kBanner + tool::progress("x.laz", 1, 1) +
                      "\nLAZ file x.laz cannot be decoded (its chunk at byte 1315 (1065 "
                      "points in 14272 bytes) is corrupt: its points need more bytes than it "
                      "holds); no summary is given\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_FALSE(fs::exists(dir.file("x_stats.asc")));
    }
}

// 1100 chunks of 100 points, and variable chunks of 1 to 50000 points.
TEST(LazInput, ThreadsNeverChangeTheFigures)
{
    SKIP_WITHOUT_SAMPLES(kLaz);
    TempDir dir;
    for (const char *name : {"gen-pdal-autzen_trim-c100.laz", "gen-pdal-autzen_trim-cvar.laz"}) {
        SCOPED_TRACE(name);
        fs::copy_file(kLaz + "/" + name, dir.file("x.laz"), fs::copy_options::overwrite_existing);
        const std::string out = tool::expectSameOnOneCore("x.laz", dir.path());
        EXPECT_NE(out.find("Total points :       110000\n"), std::string::npos);
    }
}

// A list may mix .las and .laz names of one type; a name of another case is
// a list name, as .LAS always was.
TEST(LazInput, NamesOnTheCommandLineAndInLists)
{
    SKIP_WITHOUT_SAMPLES(kLaz);
    TempDir dir;
    fs::copy_file(kLaz + "/lazperf-point-time.laz", dir.file("a.laz"));
    fs::copy_file(kLaz + "/../las/lazperf-point-time.las", dir.file("a.las"));
    dir.write("both.txt", "a.laz a.las\n");
    dir.write("twice.txt", "a.las a.las\n");
    const auto mixed = tool::run({"both.txt", "-d"}, dir.path());
    const auto twins = tool::run({"twice.txt", "-d"}, dir.path());
    ASSERT_EQ(mixed.status, 0);
    // The same output but for the list's name and the first file's extension.
    auto unnamed = [](const std::string &out, const std::string &list, const std::string &first) {
        std::string s = out;
        for (const std::string &name : {list, first}) {
            const size_t at = s.find(name);
            if (at != std::string::npos)
                s = s.substr(0, at) + "NAME" + s.substr(at + name.size());
        }
        return s;
    };
    EXPECT_EQ(unnamed(mixed.out, "both.txt", "a.laz"), unnamed(twins.out, "twice.txt", "a.las"));

    fs::copy_file(kLaz + "/lazperf-point-time.laz", dir.file("A.LAZ"));
    const auto upper = tool::run({"A.LAZ"}, dir.path());
    EXPECT_EQ(upper.status, 255);
    EXPECT_EQ(upper.out, "\nCannot read input ASCII file A.LAZ as a list of names\n");
}
