// The sample generator: a command line it does not take writes nothing, and
// the same options always give the same bytes.
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;

TEST(MakeSample, CommandLinesItDoesNotTakeWriteNothing)
{
    struct Row {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"-h"}, 0},
        {{"--help"}, 0},
        {{"x.las", "-h"}, 0},
        {{}, 2},
        {{"x.las", "--bogus", "3"}, 2},
        {{"x.las", "--points"}, 2},
        {{"x.las", "--points", "12a"}, 2},
        {{"x.las", "--points", "-1"}, 2},
        {{"x.las", "--points", "4294967296"}, 2},
        {{"x.las", "--minor", "1", "--format", "2"}, 2},
        {{"x.las", "--format", "4"}, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.args));
        TempDir dir;
        const auto r = testsupport::run(MAKE_SAMPLE_EXE, row.args, dir.path());
        EXPECT_EQ(r.status, row.status);
        EXPECT_NE((row.status == 0 ? r.out : r.err).find("usage: make_sample OUTPUT.las"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(MakeSample, SameOptionsGiveTheSameBytes)
{
    TempDir dir;
    for (const char *name : {"a.las", "b.las"})
        ASSERT_EQ(testsupport::run(MAKE_SAMPLE_EXE, {dir.file(name), "--points", "3000", "--format",
                                                     "3", "--seed", "9"})
                      .status,
                  0);
    EXPECT_EQ(testsupport::readFile(dir.file("a.las")), testsupport::readFile(dir.file("b.las")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("a.las")), 227u + 54u + 3000u * 34u);
}
