// The argument checks: what each accepts, and the whole output and status of
// each refusal. Routines that end the process run in a child.
#include "Korvane_LiDAR.h"
#include "process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The refusal that check_numeric_argument prints; the test fills its %s with the whole argument,
// so the message echoes the input unchanged.
const std::string kInvalid = "\nInvalid argument value (%s)\n";

// Takes the format by value, so the shared constants stay intact: with(kInvalid, "1e5") gives
// "\nInvalid argument value (1e5)\n". Only the first %s is replaced.
std::string with(std::string format, const std::string &text)
{
    return format.replace(format.find("%s"), 2, text);
}

} // namespace

// The accepted set shows the rule: digits with at most one '.' and at most one '-' anywhere, but
// not a lone "." or "-". The empty string passes, and so do "5-" and "-.".
TEST(NumericArgument, AcceptsDigitsWithAtMostOnePointAndOneMinus)
{
    // Past 65535 characters a 16-bit position would wrap.
    const std::string longDigits(70000, '7');
    // The last entry is 140001 characters long, with its point and minus past position 65535. A
    // wrapped position counter would misplace them.
    const std::vector<std::string> accepted = {"",
                                               "0",
                                               "-12",
                                               "3.5",
                                               "5-",
                                               "1-2",
                                               ".5",
                                               "-.",
                                               ".-",
                                               "0123456789",
                                               "-0.000",
                                               longDigits,
                                               longDigits + "." + longDigits + "-"};
    for (const std::string &s : accepted) {
        // Each check runs in a child process, so a refusal that ends the process cannot end the
        // test. Acceptance means exit status 0 and nothing printed.
        const auto r = testsupport::runInChild([&] { check_numeric_argument(s.c_str()); });
        // Only the first 20 characters tag a failure, which keeps the 70000-character cases
        // readable.
        EXPECT_EQ(r.status, 0) << s.substr(0, 20);
        EXPECT_EQ(r.out, "") << s.substr(0, 20);
    }
}

TEST(NumericArgument, RefusesEverythingElseWithOneMessage)
{
    const std::string longDigits(70000, '7');
    // Each entry breaks the rule once: a second point or minus, a sign other than '-', a space, or
    // a letter. The last three put the offending character past 65535 characters.
    const std::vector<std::string> refused = {".",
                                              "-",
                                              "1.2.3",
                                              "--5",
                                              "..",
                                              "1e5",
                                              "+5",
                                              " 5",
                                              "5 ",
                                              "0x10",
                                              "1,5",
                                              "-1-",
                                              longDigits + "x",
                                              longDigits + "." + longDigits + ".",
                                              longDigits + "-" + longDigits + "-"};
    for (const std::string &s : refused) {
        const auto r = testsupport::runInChild([&] { check_numeric_argument(s.c_str()); });
        // A refusal exits with status 255 and prints the message exactly once.
        EXPECT_EQ(r.status, 255) << s.substr(0, 20);
        EXPECT_EQ(r.out, with(kInvalid, s)) << s.substr(0, 20);
    }
}

// check_YN returns rather than exits, so the status is 0 in every row. Printing "[%d]" afterwards
// shows the return value after any message: 0 for the four exact letters, -1 with the refusal
// otherwise.
TEST(YNFlag, AcceptsExactlyFourStrings)
{
    struct Row {
        const char *text;
        std::string out;
    };
    const std::string refusal = "\nASCII Header Flag should be either Y (y) or N (n)\n";
    const Row rows[] = {{"Y", "[0]"},
                        {"N", "[0]"},
                        {"y", "[0]"},
                        {"n", "[0]"},
                        {"", refusal + "[-1]"},
                        {"yes", refusal + "[-1]"},
                        {"YES", refusal + "[-1]"},
                        {"Y ", refusal + "[-1]"},
                        {"1", refusal + "[-1]"},
                        {"Nn", refusal + "[-1]"}};
    for (const Row &row : rows) {
        const auto r = testsupport::runInChild([&] { std::printf("[%d]", check_YN(row.text)); });
        EXPECT_EQ(r.status, 0) << row.text;
        EXPECT_EQ(r.out, row.out) << '"' << row.text << '"';
    }
}

namespace {

// This holds two placeholders, filled in by mismatch(): %s with the file name and %e with the
// extension that was tested.
const std::string kMismatch = "\nFile extension of %s is not .%e\n";
const std::string kExtension =
    "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n";
const std::string kNoHeader =
    "\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n";

// For example, mismatch("a.ASC", "asc") gives "\nFile extension of a.ASC is not .asc\n".
std::string mismatch(const std::string &name, const std::string &extension)
{
    std::string m = with(kMismatch, name);
    return m.replace(m.find("%e"), 2, extension);
}

std::string noAccess(const std::string &name)
{
    return "Unable to open file " + name + " in file_access()\n";
}

} // namespace

// The whole output, in order: the extension tests print even on the way to
// accepting a name.
TEST(DEMName, OutputSequenceAndOutcome)
{
    // Only .hdr files are written. An .asc name passes without its file, and an .flt name passes
    // once its .hdr can be opened. site.b puts a dot in a directory name, so the extension must
    // come from the name's end.
    testsupport::TempDir dir;
    dir.write("b.hdr", "ncols 1\n");
    std::filesystem::create_directory(dir.file("site.b"));
    dir.write("site.b/dem.hdr", "ncols 1\n");
    // Longer than any fixed name buffer of 80 bytes.
    const std::string deep = dir.file(std::string(150, 'd'));
    std::filesystem::create_directory(deep);
    dir.write(std::string(150, 'd') + "/tile.hdr", "ncols 1\n");

    const std::string a = dir.file("a"), b = dir.file("b"), dem = dir.file("site.b/dem");
    struct Row {
        std::string name;
        std::string out;
        int status;
    };
    // Comparison is case-sensitive, so a.ASC and a.FLT are refused. Each extension test prints its
    // message, which is why a bad name shows two messages before kExtension.
    const Row rows[] = {
        {a + ".asc", mismatch(a + ".asc", "flt"), 0},
        {b + ".flt", mismatch(b + ".flt", "asc"), 0},
        {dem + ".flt", mismatch(dem + ".flt", "asc"), 0},
        {deep + "/tile.flt", mismatch(deep + "/tile.flt", "asc"), 0},
        {a + ".flt", mismatch(a + ".flt", "asc") + noAccess(a + ".hdr") + kNoHeader, 255},
        {deep + "/none.flt",
         mismatch(deep + "/none.flt", "asc") + noAccess(deep + "/none.hdr") + kNoHeader, 255},
        {a + ".txt", mismatch(a + ".txt", "asc") + mismatch(a + ".txt", "flt") + kExtension, 255},
        {"a.ASC", mismatch("a.ASC", "asc") + mismatch("a.ASC", "flt") + kExtension, 255},
        {"a.FLT", mismatch("a.FLT", "asc") + mismatch("a.FLT", "flt") + kExtension, 255},
        {".asc", "\nFile name (.asc) is too short\n\nFile name (.asc) is too short\n" + kExtension,
         255},
        {".flt", "\nFile name (.flt) is too short\n\nFile name (.flt) is too short\n" + kExtension,
         255},
        {"grid.ascii",
         "\nExtension of file grid.ascii should be preceeded by a dot (.)\n"
         "\nExtension of file grid.ascii should be preceeded by a dot (.)\n" +
             kExtension,
         255},
    };
    for (const Row &row : rows) {
        // Each row runs in a child, and both the exit status and the whole captured output must
        // match.
        const auto r = testsupport::runInChild([&] { check_DEM(row.name.c_str()); });
        EXPECT_EQ(r.status, row.status) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
    }
}
