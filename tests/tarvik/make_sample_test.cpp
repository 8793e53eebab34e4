// The sample generator: a command line it does not take writes nothing, the
// same options always give the same bytes, and every version and format it
// writes reads back, byte by byte, with that version's header and that
// format's record layout.
#include "tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

using testsupport::TempDir;

// Every row runs in a fresh TempDir, so is_empty proves no file was written even when the
// generator ends normally; help goes to stdout with status 0, a refused line to stderr with status
// 2.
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
        {{"x.las", "--minor", "3", "--format", "6"}, 2},
        {{"x.las", "--minor", "4", "--format", "11"}, 2},
        {{"x.las", "--minor", "5", "--format", "0"}, 2},
        {{"x.las", "--minor", "3", "--points", "4294967296"}, 2},
        {{"x.las", "--format", "0", "--extra-bytes", "65516"}, 2},
        {{"x.las", "--minor", "4", "--format", "10", "--extra-bytes", "65469"}, 2},
        {{"x.las", "--extra-bytes", "-3"}, 2},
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

// The expected size is the 227-byte LAS 1.2 header, one 54-byte VLR header, and 3000 records of
// format 3's 34 bytes: 102281 bytes.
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

namespace {

// Builds a little-endian value of up to 8 bytes from the highest byte down, shifting each in below
// the last; at() throws std::out_of_range past the end of the file.
uint64_t le(const std::string &b, size_t at, size_t bytes)
{
    uint64_t v = 0;
    for (size_t k = bytes; k-- > 0;)
        v = v << 8 | static_cast<unsigned char>(b.at(at + k));
    return v;
}

// memcpy avoids misaligned and aliasing reads but copies the host's byte order, so multi-byte
// fields read right only on a little-endian host.
template <typename T> T field(const std::string &b, size_t at)
{
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// What the test knows of the formats, written out from the format tables
// rather than taken from the project's own: base size, where GPS time and a
// wave packet descriptor start (0 for none).
struct Format {
    size_t size, gpsAt, waveAt;
};
// Indexed by format number 0 to 10; offset 0 can stand for "none" because GPS time and a wave
// packet never start a record: format 4, for example, is 57 bytes with GPS time at 20 and the wave
// packet at 28.
const Format kFormats[] = {{20, 0, 0},   {28, 20, 0},  {26, 0, 0},  {34, 20, 0},
                           {57, 20, 28}, {63, 20, 34}, {30, 22, 0}, {36, 22, 0},
                           {38, 22, 0},  {59, 22, 30}, {67, 22, 38}};

} // namespace

TEST(MakeSample, EveryVersionAndFormatReadsBackWithItsHeaderAndLayout)
{
    struct Row {
        int minor, format, extraBytes;
    } rows[] = {
        {0, 0, 0}, {0, 1, 0}, {1, 1, 0},  {2, 2, 0},   {2, 3, 0},  {2, 1, 6}, {3, 0, 0},
        {3, 1, 0}, {3, 2, 0}, {3, 3, 0},  {3, 4, 0},   {3, 5, 4},  {4, 0, 0}, {4, 1, 6},
        {4, 2, 0}, {4, 3, 0}, {4, 4, 0},  {4, 5, 0},   {4, 6, 0},  {4, 6, 3}, {4, 7, 0},
        {4, 8, 0}, {4, 9, 0}, {4, 10, 0}, {4, 7, 256}, {4, 8, 52},
    };
    const uint64_t points = 20000;
    TempDir dir;
    for (const Row &row : rows) {
        SCOPED_TRACE("LAS 1." + std::to_string(row.minor) + " format " +
                     std::to_string(row.format) + ", " + std::to_string(row.extraBytes) +
                     " extra bytes");
        ASSERT_EQ(
            testsupport::run(MAKE_SAMPLE_EXE,
                             {dir.file("s.las"), "--points", std::to_string(points), "--minor",
                              std::to_string(row.minor), "--format", std::to_string(row.format),
                              "--extra-bytes", std::to_string(row.extraBytes)})
                .status,
            0);
        const std::string b = testsupport::readFile(dir.file("s.las"));
        const Format &format = kFormats[row.format];
        const bool extended = row.format >= 6;

        // The header of the version: its size, a legacy count that LAS 1.4
        // leaves 0 for formats 6 to 10, and from 1.3 on no waveform data, no
        // EVLR.
        const size_t headerSize = row.minor == 4 ? 375 : row.minor == 3 ? 235 : 227;
        const size_t recordLength = format.size + static_cast<size_t>(row.extraBytes);
        // One descriptor per started 255 extra bytes: 3 need one, 256 need two.
        const size_t descriptors = (static_cast<size_t>(row.extraBytes) + 254) / 255;
        // The header, one VLR header, then for extra bytes a second VLR header with 192 bytes per
        // descriptor: LAS 1.4 format 7 with 256 extra bytes gives 375 + 54 + 54 + 384 = 867.
        const size_t offset = headerSize + 54 + (row.extraBytes > 0 ? 54 + 192 * descriptors : 0);
        ASSERT_GE(b.size(), headerSize);
        EXPECT_EQ(b.substr(0, 4), "LASF");
        // The major and minor version bytes at 24 and 25 are read as one 16-bit value, so LAS 1.4
        // reads as 1 + 256 * 4 = 1025.
        EXPECT_EQ(le(b, 24, 2), 1u + 256u * static_cast<unsigned>(row.minor));
        EXPECT_EQ(le(b, 94, 2), headerSize);
        EXPECT_EQ(le(b, 96, 4), offset);
        EXPECT_EQ(le(b, 100, 4), row.extraBytes > 0 ? 2u : 1u);
        EXPECT_EQ(le(b, 104, 1), static_cast<uint64_t>(row.format));
        EXPECT_EQ(le(b, 105, 2), recordLength);
        EXPECT_EQ(le(b, 107, 4), row.minor == 4 && extended ? 0 : points);
        if (row.minor >= 3) {
            EXPECT_EQ(le(b, 227, 8), 0u) << "start of waveform data";
        }
        if (row.minor == 4) {
            EXPECT_EQ(le(b, 235, 8), 0u) << "start of the first EVLR";
            EXPECT_EQ(le(b, 243, 4), 0u) << "number of EVLRs";
            EXPECT_EQ(le(b, 247, 8), points);
        }
        // An exact size: the records end the file, with nothing after them.
        ASSERT_EQ(b.size(), offset + points * recordLength);
        if (row.extraBytes > 0) {
            // The Extra Bytes VLR after the first, its descriptors adding up.
            const size_t vlr = headerSize + 54;
            // The VLR's user ID at offset 2, its record ID 4 at 18, and its payload length at 20.
            EXPECT_EQ(b.substr(vlr + 2, 10), std::string("LASF_Spec\0", 10));
            EXPECT_EQ(le(b, vlr + 18, 2), 4u);
            EXPECT_EQ(le(b, vlr + 20, 2), 192 * descriptors);
            uint64_t described = 0;
            for (size_t d = 0; d < descriptors; ++d)
                described += le(b, vlr + 54 + 192 * d + 3, 1);
            EXPECT_EQ(described, static_cast<uint64_t>(row.extraBytes));
        }

        // Every record, read with the format's layout.
        uint64_t byReturn[16] = {};
        std::map<int, uint64_t> classes, flags;
        // The bounds start at the far ends of int32 so the first record sets them.
        int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX},
                hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
        // The angle extremes start at 0, so they can only grow outward from it.
        int maxReturns = 0, minAngle = 0, maxAngle = 0;
        double lastTime = 0;
        for (uint64_t k = 0; k < points; ++k) {
            const size_t at = offset + k * recordLength;
            for (size_t axis = 0; axis < 3; ++axis) {
                const auto v = field<int32_t>(b, at + 4 * axis);
                lo[axis] = std::min(lo[axis], v);
                hi[axis] = std::max(hi[axis], v);
            }
            // Legacy formats pack the return number and count into 3 bits each at byte 14, formats
            // 6 to 10 into 4 bits each: 0x12 reads as return 2 of 2 in a legacy record, but as
            // return 2 of 1 in an extended one, which the ASSERT refuses.
            const unsigned bits = extended ? 4 : 3;
            const auto returns = static_cast<int>(le(b, at + 14, 1));
            const int number = returns & ((1 << bits) - 1),
                      of = (returns >> bits) & ((1 << bits) - 1);
            ASSERT_TRUE(number >= 1 && number <= of) << "record " << k;
            ++byReturn[number];
            maxReturns = std::max(maxReturns, of);
            // The class sits at byte 15 in legacy records and at 16 in formats 6 to 10, where byte
            // 15 holds the flags that are counted bit by bit below.
            ++classes[static_cast<int>(le(b, at + (extended ? 16 : 15), 1))];
            // The scan angle is a signed byte at 16 in legacy records and a signed 16-bit value at
            // 18 in formats 6 to 10.
            const int angle = extended ? field<int16_t>(b, at + 18) : field<int8_t>(b, at + 16);
            minAngle = std::min(minAngle, angle);
            maxAngle = std::max(maxAngle, angle);
            if (extended)
                for (int bit = 0; bit < 6; ++bit)
                    flags[bit] += le(b, at + 15, 1) >> bit & 1;
            if (format.gpsAt > 0) {
                const double t = field<double>(b, at + format.gpsAt);
                // GPS times must never fall from one record to the next, and the first must be at
                // least 2.4e8.
                ASSERT_GE(t, k == 0 ? 2.4e8 : lastTime) << "record " << k;
                lastTime = t;
            }
            if (format.waveAt > 0) {
                EXPECT_EQ(le(b, at + format.waveAt, 1), 0u) << "no wave packet";
            }
        }
        // The header's counts by return and bounds are those of the records.
        for (size_t r = 1; r <= 5; ++r)
            EXPECT_EQ(le(b, 111 + 4 * (r - 1), 4), row.minor == 4 && extended ? 0 : byReturn[r]);
        // LAS 1.4 adds fifteen 8-byte counts by return at byte 255, filled for every format.
        for (size_t r = 1; row.minor == 4 && r <= 15; ++r)
            EXPECT_EQ(le(b, 255 + 8 * (r - 1), 8), byReturn[r]) << "return " << r;
        // Scales sit at 131 and offsets at 155, 8 bytes per axis; each axis's maximum (from 179)
        // and minimum (from 187) are 16 bytes apart, and must equal the record extremes scaled and
        // shifted exactly.
        for (size_t axis = 0; axis < 3; ++axis) {
            const double scale = field<double>(b, 131 + 8 * axis);
            const double shift = field<double>(b, 155 + 8 * axis);
            EXPECT_EQ(field<double>(b, 179 + 16 * axis), hi[axis] * scale + shift);
            EXPECT_EQ(field<double>(b, 187 + 16 * axis), lo[axis] * scale + shift);
        }

        // What the formats carry: ground, vegetation, buildings and noise;
        // a scan of +-20 degrees (in 0.006-degree steps for formats 6 to 10);
        // there also more than four returns, high noise and the four flags.
        EXPECT_GT(classes[2], points / 4);
        for (int c : {1, 3, 4, 5, 6})
            EXPECT_GT(classes[c], 0u) << "class " << c;
        // 20 degrees in 0.006-degree steps is 3333.3, stored as 3333.
        EXPECT_EQ(minAngle, extended ? -3333 : -20);
        EXPECT_EQ(maxAngle, extended ? 3333 : 20);
        if (extended) {
            EXPECT_EQ(maxReturns, 7);
            EXPECT_GT(classes[18], 0u);
            // Six flag bits are counted, but only bits 0 to 4 must each occur at least once.
            for (int bit = 0; bit < 5; ++bit)
                EXPECT_GT(flags[bit], 0u) << "flag bit " << bit;
        } else {
            EXPECT_EQ(maxReturns, 4);
        }
    }
}
