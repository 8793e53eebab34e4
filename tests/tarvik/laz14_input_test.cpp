// LAZ 1.3/1.4 files and LAZ files with extra bytes as the tool reads them:
// held to the LAS 1.3/1.4 header rules with their messages, and refused
// before the banner, in the LAZ refusal's words, where the codec cannot read
// them as they are: LASzip's compatibility mode among them. Each fixture is
// a sample of ../shared/data/laz14 with a few bytes edited here.
#include "samples.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

using testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string kLaz14 = LAZ14_DATA_DIR;

void put(std::string &b, size_t at, uint64_t v, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        b[at + k] = static_cast<char>(v >> (8 * k));
}

// LAS 1.4 format 6 with 4 extra bytes: its LASzip VLR at byte 375 names
// POINT14 (item bytes 463-468) and BYTE14 (469-474), version 3, for 4
// chunks of 256 points. The first chunk is at byte 1305: a raw point of 34
// bytes, its count, then the byte counts of its 13 layers.
const char *const kLayered = "loadersgl-pdrf6-1.4.laz";
constexpr size_t kItems = 463, kLayerSizes = 1305 + 34 + 4;

// LAS 1.4 format 3 with 27 extra bytes, compressor 2: its first VLR, at
// byte 375, is the Extra Bytes VLR (user ID at 377, record ID at 393).
const char *const kExtraBytes = "laspy-extra.laz";

using Edit = std::function<void(std::string &)>;

std::string edited(const char *sample, const Edit &edit)
{
    std::string bytes = testsupport::readFile(kLaz14 + "/" + sample);
    edit(bytes);
    return bytes;
}

// The file claims compatibility mode: its first VLR renamed.
void lascompatible(std::string &b)
{
    b.replace(377, 16, std::string("lascompatible\0\0\0", 16));
    put(b, 393, 22204, 2);
}

} // namespace

// What the codec cannot read as it is, and what the LAS 1.4 rules refuse,
// ends the run before the banner with status 255 and no saved file.
TEST(Laz14Input, RefusedBeforeTheBanner)
{
    SKIP_WITHOUT_SAMPLES(kLaz14);
    const std::string laz = "\nLAZ file x.laz is refused: ";
    struct Case {
        const char *what, *sample;
        Edit edit;
        std::string out;
    } cases[] = {
        {"a layered file of format 3", kLayered, [](std::string &b) { put(b, 104, 0x83, 1); },
         laz + "its LASzip VLR names compressor 3 (layered chunks), which serves only LAS 1.4 "
               "point formats 6 to 10\n"},
        {"an unknown item", kLayered, [](std::string &b) { put(b, kItems + 6, 99, 2); },
         laz + "its LASzip VLR names item type 99, which layered chunks do not hold\n"},
        {"an unknown item version", kLayered, [](std::string &b) { put(b, kItems + 4, 5, 2); },
         laz + "its LASzip VLR names POINT14 item version 5, which is unknown (3 and 4 exist)\n"},
        {"an item of the wrong size", kLayered, [](std::string &b) { put(b, kItems + 2, 28, 2); },
         laz + "its LASzip VLR gives its POINT14 item 28 bytes, not 30\n"},
        {"extra bytes the items do not spell", kLayered, [](std::string &b) { put(b, 105, 36, 2); },
         laz + "its LASzip VLR items (POINT14 + BYTE14, 34 bytes) do not fit point format 6 "
               "(36-byte records)\n"},
        {"a 64-bit count the chunks do not hold", kLayered,
         [](std::string &b) {
             put(b, 107, 0, 4);
             put(b, 247, 1025, 8);
         },
         laz + "its chunk table lists 4 chunks, but 1025 points in chunks of 256 make 5\n"},
        {"layers that do not fill their chunk", kLayered,
         [](std::string &b) { put(b, kLayerSizes + 4, 1029, 4); },
         laz + "its chunk at byte 1305 (256 points in 8579 bytes) has layers of 8490 bytes in "
               "all, where the chunk table leaves them 8489\n"},
        // The LAS 1.4 rules, as for the uncompressed file.
        {"a legacy count that contradicts the 64-bit count", kLayered,
         [](std::string &b) { put(b, 107, 1000, 4); },
         "\nThe point counts of x.laz disagree: 1024 in its 64-bit count, 1000 in its legacy "
         "count\n"},
        {"a HeaderSize short of LAS 1.4's", kLayered, [](std::string &b) { put(b, 94, 227, 2); },
         "\nHeaderSize of x.laz is 227, less than the 375 bytes of a LAS 1.4 header\n"},
        {"records shorter than the format's", kLayered, [](std::string &b) { put(b, 105, 29, 2); },
         "\nData format of x.laz (6) is incompatible with Length of Data Record (29)\n"},
        {"a point format LAS 1.3 does not define", kLayered,
         [](std::string &b) { put(b, 25, 3, 1); },
         "\nPointDataFormatID in x.laz is 6. Only 0, 1, 2, 3, 4, or 5 is accepted in LAS 1.3\n"},
        {"LAS 1.5", kLayered, [](std::string &b) { put(b, 25, 5, 1); },
         "\nCannot handle las files of version 1.5\n"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("x.laz", edited(c.sample, c.edit));
        const auto r = tool::run({"x.laz", "-d", "-s"}, dir.path());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 255);
        EXPECT_FALSE(fs::exists(dir.file("x_stats.asc")));
    }
}

// LASzip's compatibility mode writes a LAS 1.4 file of formats 6 to 10 as
// LAS 1.2 or 1.3 of formats 1 to 5, the fields those lack in extra bytes, and
// says so in a "lascompatible" VLR. Read as what it pretends to be, its
// classes, returns and scan angles would be wrong: refused. The same file
// without that VLR is the plain file it says it is, and is summarised.
TEST(Laz14Input, CompatibilityModeIsRefusedNotReadAsThePlainFile)
{
    SKIP_WITHOUT_SAMPLES(kLaz14);
    const std::string refusal =
        "\nLAZ file x.laz is refused: it is written in LASzip's compatibility mode (a "
        "\"lascompatible\" VLR), which stands for a LAS 1.4 file and is not read\n";
    struct Case {
        uint8_t minor;
        bool compatible;
        std::string out; // the refusal, or the summary's version line
    } cases[] = {
        {2, true, refusal},
        {3, true, refusal},
        {2, false, "\rLAS version 1.2, Format 3 (Type 8)\n"},
        {3, false, "\rLAS version 1.3, Format 3 (Type 12)\n"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "LAS 1." << int{c.minor} << ", " << c.compatible);
        dir.write("x.laz", edited(kExtraBytes, [&c](std::string &b) {
                      put(b, 25, c.minor, 1);
                      if (c.compatible)
                          lascompatible(b);
                  }));
        const auto r = tool::run({"x.laz", "-d", "-s"}, dir.path());
        if (c.compatible) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, 255);
            EXPECT_FALSE(fs::exists(dir.file("x_stats.asc")));
        } else {
            EXPECT_NE(
                r.out.find(c.out + std::string(47, '-') + "\n\nTotal points :         1065\n"),
                std::string::npos)
                << r.out;
            EXPECT_EQ(r.status, 0);
            fs::remove(dir.file("x_stats.asc"));
        }
    }
}
