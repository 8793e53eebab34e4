// The tool reads LAS 1.3 and 1.4 and records with extra bytes; the library's
// routines do not: check_las and update_header refuse every such file as
// they always have, with the same words, and leave it as it was.
#include "Korvane_LiDAR.h"
#include "las14_fixture.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// One refusal case: a label for SCOPED_TRACE, the full file bytes, and the exact text the routine
// must print.
struct Row {
    std::string what;
    std::string bytes;
    std::string out; // %s stands for the file's name
};

// Builds 21 cases. The first 17 are every point format of LAS 1.3 (0 to 5) and 1.4 (0 to 10), each
// with two points, and expect the version refusal. The other four are versions 1.0 to 1.2 whose
// records carry extra bytes.
std::vector<Row> inputsOnlyTheToolReads()
{
    std::vector<Row> rows;
    for (int minor : {3, 4})
        for (int format = 0; format <= (minor == 3 ? 5 : 10); ++format) {
            fixture14::Las las;
            las.versionMinor = static_cast<uint8_t>(minor);
            las.format = static_cast<uint8_t>(format);
            las.points.resize(2);
            rows.push_back(
                {"LAS 1." + std::to_string(minor) + " format " + std::to_string(format),
                 fixture14::bytes(las),
                 "\nCannot handle las files of version 1." + std::to_string(minor) + "\n"});
        }
    struct Extra {
        int minor, format, extraBytes, length;
    } extras[] = {{0, 0, 1, 21}, {1, 1, 6, 34}, {2, 2, 2, 28}, {2, 3, 200, 234}};
    for (const Extra &e : extras) {
        fixture14::Las las;
        las.versionMinor = static_cast<uint8_t>(e.minor);
        las.format = static_cast<uint8_t>(e.format);
        las.extraBytes = e.extraBytes;
        las.points.resize(2);
        // These files have a version the library accepts, so the refusal names the format and the
        // lengthened record length instead.
        rows.push_back({"LAS 1." + std::to_string(e.minor) + " format " + std::to_string(e.format) +
                            " with extra bytes",
                        fixture14::bytes(las),
                        "\nData format of %s (" + std::to_string(e.format) +
                            ") is incompatible with Length of Data Record (" +
                            std::to_string(e.length) + ")\n"});
    }
    return rows;
}

// Only the first "%s" is replaced, and text without one comes back unchanged.
std::string named(std::string text, const std::string &name)
{
    if (const size_t at = text.find("%s"); at != std::string::npos)
        text.replace(at, 2, name);
    return text;
}

} // namespace

TEST(LibraryRules, CheckLasRefusesWhatOnlyTheToolReads)
{
    for (const Row &row : inputsOnlyTheToolReads()) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        const std::string path = dir.write("f.las", row.bytes);
        const auto r = testsupport::runInChild([&] {
            // The return value is printed in brackets after the routine's own messages, so the
            // expected text is the message followed by "[-1]".
            std::printf("[%d]", check_las(path.c_str()));
            // Flushes stdout so the bracketed result is written out, not left in the buffer.
            std::fflush(stdout);
        });
        EXPECT_EQ(r.out, named(row.out, path) + "[-1]");
    }
}

TEST(LibraryRules, UpdateHeaderRefusesWhatOnlyTheToolReads)
{
    for (const Row &row : inputsOnlyTheToolReads()) {
        SCOPED_TRACE(row.what);
        testsupport::TempDir dir;
        const std::string path = dir.write("f.las", row.bytes);
        const auto r = testsupport::runInChild([&] { update_header(path.c_str()); });
        // The refusal ends the child with -1, which the parent reads as exit status 255.
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, named(row.out, path));
        // A refused file must come back byte for byte as it was written.
        EXPECT_EQ(testsupport::readFile(path), row.bytes);
    }
}
