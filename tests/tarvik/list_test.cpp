// List mode: a text file of LAS names, validated whole before the banner and
// then summarised as one data set.
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;

namespace {

// Cuts the summary at its "\rLAS version" line so the heading, which names the list or the file,
// drops out and a list of one can be compared with the file itself; if that line is missing, find
// gives npos and substr throws std::out_of_range.
std::string afterHeading(const std::string &summary)
{
    return summary.substr(summary.find("\rLAS version"));
}

} // namespace

// Each row rewrites l.txt and compares the whole output, so nothing, not even the banner, may come
// before the refusal; the fixture files stay the same across rows.
TEST(List, FaultsEndTheRunBeforeTheBanner)
{
    TempDir dir;
    dir.write("a.las", fixture::bytes(fixture::lasOf(2, 1, {2})));
    // b11.las and colour11.las differ from a.las only in lasOf's first two arguments; colour11.las
    // alone is refused as a file, not for differing from any previous file.
    dir.write("b11.las", fixture::bytes(fixture::lasOf(1, 1, {2})));
    dir.write("colour11.las", fixture::bytes(fixture::lasOf(1, 2, {2})));
    // In the row "a.las\nbad.las\nmissing.las" the run stops at bad.las, so the expected output
    // has no line for missing.las.
    dir.write("bad.las", "garbage");
    struct Row {
        const char *list;
        const char *out;
    } rows[] = {
        {"", "\nFile l.txt contains no valid .las files\n"},
        {" \n\t\r\n  \n", "\nFile l.txt contains no valid .las files\n"},
        // Same record layout, different version: still refused.
        {"a.las b11.las", "\nType of file b11.las differs from that of previous files in l.txt\n"},
        {"colour11.las", "colour11.las (listed in l.txt) is not a valid LAS file\n"},
        {"a.las\nbad.las\nmissing.las",
         "\nbad.las is not a valid .las file\n\nbad.las (listed in l.txt) is not a valid LAS "
         "file\n"},
        {"a.las missing.las",
         "Unable to open file missing.las in file_access()\n\nFile missing.las does NOT exist\n"
         "missing.las (listed in l.txt) is not a valid LAS file\n"},
        {"a.las l.txt",
         "\nFile extension of l.txt is not .las\nl.txt (listed in l.txt) is not a valid LAS "
         "file\n"},
    };
    // Status 255 is expected for every row, including the empty and whitespace-only lists.
    for (const Row &row : rows) {
        dir.write("l.txt", row.list);
        const auto r = tool::run({"l.txt", "-d"}, dir.path());
        EXPECT_EQ(r.out, row.out) << row.list;
        EXPECT_EQ(r.status, 255) << row.list;
    }
    // A list that cannot be opened gets its own message, apart from the one for a list whose bytes
    // are not names.
    const auto r = tool::run({"none.txt"}, dir.path());
    EXPECT_EQ(r.out, "\nCannot open input ASCII file none.txt for reading\n");
    EXPECT_EQ(r.status, 255);
}

// b.las is never written, yet the refusal names the list itself: the NUL byte is rejected before
// any name is looked up.
TEST(List, NulByteInAListIsRefused)
{
    TempDir dir;
    dir.write("a.las", fixture::bytes(fixture::lasOf(2, 1, {2})));
    // The length argument keeps the NUL byte in the string; built from the literal alone, the
    // string would end at it.
    dir.write("l.txt", std::string("a.las\0b.las", 11));
    const auto r = tool::run({"l.txt"}, dir.path());
    EXPECT_EQ(r.out, "\nCannot read input ASCII file l.txt as a list of names\n");
    EXPECT_EQ(r.status, 255);
}

// The figures after the heading must match the single-file run exactly; only the heading differs.
TEST(List, OneNameGivesTheSingleFileFigures)
{
    TempDir dir;
    dir.write("a.las", fixture::bytes(fixture::lasOf(2, 3, {2, 2, 5, 6})));
    dir.write("one.txt", "a.las\n");
    const auto single = tool::run({"a.las", "-d"}, dir.path());
    const auto list = tool::run({"one.txt", "-d"}, dir.path());
    ASSERT_EQ(list.status, 0);
    EXPECT_EQ(afterHeading(testsupport::summaryOf(list.out)),
              afterHeading(testsupport::summaryOf(single.out)));
    // 39 characters are a newline, the 36 of "Summary of 1 files listed in one.txt", and two
    // newlines.
    EXPECT_EQ(testsupport::summaryOf(list.out).substr(0, 39),
              "\nSummary of 1 files listed in one.txt\n\n");
}

// a.las is listed twice, so 3 + 2 + 3 = 8 points: class 2 comes to 2 + 2 = 4, class 3 to 1 + 1 + 1
// = 3, and class 9 to b's 1.
TEST(List, FilesAddUpAsOneDataSetAndDuplicatesCountTwice)
{
    TempDir dir;
    fixture::Las a = fixture::lasOf(2, 1, {2, 2, 3});
    a.minX = -50;
    a.maxZ = 900;
    fixture::Las b = fixture::lasOf(2, 1, {3, 9});
    b.maxX = 4000;
    b.minZ = -100;
    // b's second point gives the lowest GPS time of the set, -7.5.
    b.points[1].gpsTime = -7.5;
    dir.write("a.las", fixture::bytes(a));
    dir.write("b.las", fixture::bytes(b));
    // Tabs, runs of blanks, blank lines and CRLF separate names alike.
    dir.write("flights.txt", "a.las\t\tb.las \r\n\n   a.las");
    const auto r = tool::run({"flights.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // The duplicate gets its own progress line (3 of 3), and the X and Z ranges are the widest
    // over the files: -50 and 900 from a, 4000 and -100 from b.
    const std::string expected = tool::kBanner + tool::progress("a.las", 1, 3) +
                                 tool::progress("b.las", 2, 3) + tool::progress("a.las", 3, 3) +
                                 tool::kBlank +
                                 "\nSummary of 3 files listed in flights.txt\n\n"
                                 "\rLAS version 1.2, Format 1 (Type 6)\n"
                                 "-----------------------------------------------\n\n"
                                 "Total points :            8\n\n"
                                 "X range :               -50.00 to       4000.00\n"
                                 "Y range :                10.00 to        200.00\n"
                                 "Z range :              -100.00 to        900.00\n\n"
                                 "GPS Time range :     -7.500000 to     13.000000\n\n"
                                 "1st Returns                      8\n"
                                 "2nd Returns                      0\n"
                                 "3rd Returns                      0\n"
                                 "4th Returns                      0\n\n"
                                 "Number of Returns = 1            8\n"
                                 "Number of Returns = 2            0\n"
                                 "Number of Returns = 3            0\n"
                                 "Number of Returns = 4            0\n\n"
                                 "Return Class   2                 4\n"
                                 "Return Class   3                 3\n"
                                 "Return Class   9                 1\n" +
                                 tool::kElapsed;
    EXPECT_EQ(r.out, expected);
}

// The path is four directories of 100 characters each plus a 150-character name: 4 * 101 + 150 + 4
// = 558 characters.
TEST(List, LongNamesAreReadWhole)
{
    TempDir dir;
    std::string sub;
    for (int level = 0; level < 4; ++level)
        sub += std::string(100, static_cast<char>('p' + level)) + "/";
    std::filesystem::create_directories(dir.file(sub));
    const std::string name = sub + std::string(150, 'f') + ".las";
    dir.write(name, fixture::bytes(fixture::lasOf(2, 0, {6})));
    dir.write("long.txt", name + "\n" + name + "\n");
    const auto r = tool::run({"long.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // The second progress line carrying the full name, and two points of class 6, show that both
    // listed copies were read whole.
    EXPECT_NE(r.out.find(tool::progress(name, 2, 2)), std::string::npos);
    EXPECT_NE(r.out.find("Return Class   6                 2\n"), std::string::npos);
}
