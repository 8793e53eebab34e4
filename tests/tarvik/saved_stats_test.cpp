// The saved statistics file of -s: its name, its bytes, and the failures
// that must not pass for success.
#include "tool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using testsupport::TempDir;

namespace {

// Expected saved figures for edgeValues: the console summary as keyword and value lines, with no
// headings and no blank lines. Class numbers are padded to three digits.
const std::string kEdgeFigures =
    "TotalPoints                  5\n"
    "XMin                        -0.00\n"
    "XMax                    512345.68\n"
    "YMin                   6999999.12\n"
    "YMax                   7000000.50\n"
    "ZMin                       -12.35\n"
    "ZMax                      1234.50\n"
    "GPSTimeMin          -999999999.500000\n"
    "GPSTimeMax                  -3.250000\n"
    "1stReturns                   1\n"
    "2ndReturns                   1\n"
    "3rdReturns                   0\n"
    "4thReturns                   0\n"
    "5thReturns                   1\n"
    "7thReturns                   1\n"
    "NumberReturns1               1\n"
    "NumberReturns2               1\n"
    "NumberReturns3               0\n"
    "NumberReturns4               0\n"
    "NumberReturns5               1\n"
    "NumberReturns7               1\n"
    "Class000                     1\n"
    "Class001                     1\n"
    "Class002                     1\n"
    "Class007                     1\n"
    "Class130                     1\n";

// Appended with -d. Numbers are padded to a fixed width with the sign kept in front, so -90
// becomes -090 and 0 becomes 000.
const std::string kEdgeDetail =
    "Intensity00000               1\n"
    "Intensity00007               1\n"
    "Intensity00042               2\n"
    "Intensity65535               1\n"
    "ScanAngleRank-128            1\n"
    "ScanAngleRank-090            1\n"
    "ScanAngleRank-001            1\n"
    "ScanAngleRank000             1\n"
    "ScanAngleRank127             1\n"
    "UserData000                  3\n"
    "UserData007                  1\n"
    "UserData255                  1\n"
    "PointSourceID00000           1\n"
    "PointSourceID00001           3\n"
    "PointSourceID65535           1\n";

} // namespace

TEST(SavedStats, FiguresWithAndWithoutDetail)
{
    TempDir dir;
    dir.write("edge.las", fixture::bytes(fixture::edgeValues()));
    auto r = tool::run({"edge.las", "-s"}, dir.path());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(testsupport::readFile(dir.file("edge_stats.asc")), kEdgeFigures);
    // Run again on the same input with -d; the detail appears after the figures of the first run.
    r = tool::run({"edge.las", "-s", "-d"}, dir.path());
    ASSERT_EQ(r.status, 0);
    // A second run replaces the file of the first.
    EXPECT_EQ(testsupport::readFile(dir.file("edge_stats.asc")), kEdgeFigures + kEdgeDetail);
    // Saving does not replace the elapsed line at the end of the console output.
    EXPECT_EQ(r.out.substr(r.out.size() - tool::kElapsed.size()), tool::kElapsed);
}

// Format 2 has no GPS time, so both GPS keywords are written with nothing after them.
TEST(SavedStats, FormatsWithoutGpsTimeWriteTheBareKeywords)
{
    TempDir dir;
    fixture::Las las;
    las.format = 2;
    las.points.resize(2);
    dir.write("c.las", fixture::bytes(las));
    ASSERT_EQ(tool::run({"c.las", "-s"}, dir.path()).status, 0);
    EXPECT_EQ(testsupport::readFile(dir.file("c_stats.asc")),
              "TotalPoints                  2\n"
              "XMin                         0.00\n"
              "XMax                       100.00\n"
              "YMin                        10.00\n"
              "YMax                       200.00\n"
              "ZMin                        -5.00\n"
              "ZMax                        30.00\n"
              "GPSTimeMin\n"
              "GPSTimeMax\n"
              "1stReturns                   2\n"
              "2ndReturns                   0\n"
              "3rdReturns                   0\n"
              "4thReturns                   0\n"
              "NumberReturns1               2\n"
              "NumberReturns2               0\n"
              "NumberReturns3               0\n"
              "NumberReturns4               0\n"
              "Class002                     2\n");
}

TEST(SavedStats, EmptyFileEndsWithTheFourthNumberOfReturns)
{
    TempDir dir;
    fixture::Las las;
    las.format = 3;
    dir.write("e.las", fixture::bytes(las));
    ASSERT_EQ(tool::run({"e.las", "-s", "-d"}, dir.path()).status, 0);
    const std::string saved = testsupport::readFile(dir.file("e_stats.asc"));
    EXPECT_NE(saved.find("GPSTimeMin        100000000000.000000\n"
                         "GPSTimeMax       -100000000000.000000\n"),
              std::string::npos);
    // The last 31 bytes are exactly the NumberReturns4 line. With no points, -d adds nothing to
    // the saved file, unlike the console, where each listing still keeps its blank line.
    EXPECT_EQ(saved.substr(saved.size() - 31), "NumberReturns4               0\n");
}

// Only the last extension is dropped: a.b.las saves a.b_stats.asc, a dot in a directory name is
// left alone, and a list saves under its own stem. The 240-character stem gives a 250-character
// name.
TEST(SavedStats, NameIsTheInputLessItsExtension)
{
    TempDir dir;
    std::filesystem::create_directory(dir.file("sub.d"));
    const std::string las = fixture::bytes(fixture::edgeValues());
    const std::string longStem(240, 'L');
    dir.write("a.b.las", las);
    dir.write("sub.d/x.las", las);
    dir.write(longStem + ".las", las);
    dir.write("flights.txt", "a.b.las sub.d/x.las");
    struct Row {
        const char *input, *saved;
    } rows[] = {{"a.b.las", "a.b_stats.asc"},
                {"sub.d/x.las", "sub.d/x_stats.asc"},
                {"flights.txt", "flights_stats.asc"}};
    for (const Row &row : rows) {
        EXPECT_EQ(tool::run({row.input, "-s"}, dir.path()).status, 0) << row.input;
        EXPECT_TRUE(std::filesystem::exists(dir.file(row.saved))) << row.saved;
    }
    EXPECT_EQ(tool::run({longStem + ".las", "-s"}, dir.path()).status, 0);
    EXPECT_EQ(testsupport::readFile(dir.file(longStem + "_stats.asc")), kEdgeFigures);
}

TEST(SavedStats, FailuresComeAfterTheWholeReportAndEndTheRun)
{
    TempDir dir;
    dir.write("x.las", fixture::bytes(fixture::edgeValues()));
    const auto good = tool::run({"x.las"}, dir.path());
    // The report of a good run, without its elapsed line; a failed save must print the whole
    // report first and then its message in place of that line.
    const std::string report = good.out.substr(0, good.out.size() - tool::kElapsed.size());

    // A directory in the way: the file cannot be created.
    std::filesystem::create_directory(dir.file("x_stats.asc"));
    auto r = tool::run({"x.las", "-s"}, dir.path());
    EXPECT_EQ(r.out, report + "\nCannot open ASCII file x_stats.asc for writing\n");
    EXPECT_EQ(r.status, 255);
    // Takes the directory out of the way again so it is not in place as x_stats.asc after the
    // test.
    std::filesystem::remove(dir.file("x_stats.asc"));
}

// A link at the saved file's name is replaced by the new file, never written
// through: in the simplest case it points at the input itself.
TEST(SavedStats, LinksAtTheNameAreReplacedNotWrittenThrough)
{
    fixture::Las las = fixture::edgeValues();
    const std::string input = fixture::bytes(las);
    struct Row {
        const char *what;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*link)(const TempDir &);
    } rows[] = {
        {"symbolic link to the input",
         [](const TempDir &d) { std::filesystem::create_symlink("x.las", d.file("x_stats.asc")); }},
        {"hard link to the input",
         [](const TempDir &d) {
             std::filesystem::create_hard_link(d.file("x.las"), d.file("x_stats.asc"));
         }},
        {"symbolic link to another file",
         [](const TempDir &d) {
             std::filesystem::create_symlink("other.txt", d.file("x_stats.asc"));
         }},
        {"dangling symbolic link",
         [](const TempDir &d) {
             std::filesystem::create_symlink("nowhere/y", d.file("x_stats.asc"));
         }},
    };
    for (const Row &row : rows) {
        // Labels every failure in this round with its kind of link.
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("x.las", input);
        dir.write("other.txt", "someone's notes\n");
        row.link(dir);
        const auto r = tool::run({"x.las", "-s"}, dir.path());
        EXPECT_EQ(r.status, 0);
        // The input and the unrelated file must both keep their bytes, so the save did not write
        // through the link.
        EXPECT_EQ(testsupport::readFile(dir.file("x.las")), input);
        EXPECT_EQ(testsupport::readFile(dir.file("other.txt")), "someone's notes\n");
        // After the run the name holds an ordinary file with the figures.
        EXPECT_FALSE(std::filesystem::is_symlink(dir.file("x_stats.asc")));
        EXPECT_EQ(testsupport::readFile(dir.file("x_stats.asc")), kEdgeFigures);
    }
}

// The disk fills (here: the file size limit) while the file is written: the
// previous file stays whole, and no temporary file is left behind.
TEST(SavedStats, FailedSaveKeepsThePreviousFile)
{
    TempDir dir;
    dir.write("x.las", fixture::bytes(fixture::edgeValues()));
    dir.write("x_stats.asc", "the previous figures\n");
    // Console output of the same run without -s; its text before the elapsed line is the prefix
    // that the failing run must print.
    const std::string detailed = tool::run({"x.las", "-d"}, dir.path()).out;
    // A limit of one block of 512 bytes; writes past it fail instead of
    // raising SIGXFSZ.
    auto r = testsupport::run("/bin/sh",
                              {"-c", "trap '' XFSZ; ulimit -f 1; exec " TARVIK_EXE " x.las -d -s"},
                              dir.path());
    r.out = testsupport::maskElapsed(r.out);
    EXPECT_EQ(r.out, detailed.substr(0, detailed.size() - tool::kElapsed.size()) +
                         "\nCannot write ASCII file x_stats.asc: File too large\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(testsupport::readFile(dir.file("x_stats.asc")), "the previous figures\n");
    // Only the input and the kept file may be left in the directory; any temporary file from the
    // failed save would show up as a third name.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"x.las", "x_stats.asc"}));
}

// x.las and a list x.txt both save x_stats.asc: runs at the same time leave
// the whole file of one of them, never a mixture.
TEST(SavedStats, ConcurrentSavesLeaveOneWholeFile)
{
    TempDir dir;
    fixture::Las other = fixture::edgeValues();
    // Keeping only two points makes y.las give figures different from x.las. The list x.txt names
    // y.las, but its figures are saved under the list's own stem as x_stats.asc.
    other.points.resize(2);
    dir.write("x.las", fixture::bytes(fixture::edgeValues()));
    dir.write("y.las", fixture::bytes(other));
    dir.write("x.txt", "y.las\n");
    ASSERT_EQ(tool::run({"x.las", "-s", "-d"}, dir.path()).status, 0);
    const std::string fromLas = testsupport::readFile(dir.file("x_stats.asc"));
    ASSERT_EQ(tool::run({"x.txt", "-s", "-d"}, dir.path()).status, 0);
    const std::string fromList = testsupport::readFile(dir.file("x_stats.asc"));
    // If the two files were equal, the check for a mixture below could not tell them apart.
    ASSERT_NE(fromLas, fromList);
    // Each round starts four runs of each kind at once, eight in all, and then reads the file that
    // is left.
    for (int round = 0; round < 20; ++round) {
        const auto r = testsupport::run("/bin/sh",
                                        {"-c", "for k in 1 2 3 4; do " TARVIK_EXE
                                               " x.las -s -d >/dev/null & " TARVIK_EXE
                                               " x.txt -s -d >/dev/null & done; wait"},
                                        dir.path());
        ASSERT_EQ(r.status, 0);
        const std::string saved = testsupport::readFile(dir.file("x_stats.asc"));
        // The file must equal one of the two whole results byte for byte.
        ASSERT_TRUE(saved == fromLas || saved == fromList) << "round " << round << ":\n" << saved;
    }
}
