// LAS 1.3 and 1.4, point formats 4-10 and records with extra bytes: the
// header rules and their refusals, the new report and saved lines, and the
// figures of every format at any record length.
#include "counting.h"
#include "las14_fixture.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

using fixture14::point;
using testsupport::TempDir;

namespace {

// Builds the whole expected output of a run on one file: the banner, its progress line as file 1
// of 1, a blank, the summary, then the elapsed line. The report tests compare the tool's output
// with it whole, so any stray or missing line fails them.
std::string wholeRun(const std::string &name, const std::string &summary)
{
    return tool::kBanner + tool::progress(name, 1, 1) + tool::kBlank + summary + tool::kElapsed;
}

// Eight points at the edges of the fields of formats 6-10: returns 15 of 15,
// 10 of 12 and 0 of 0; classes above 31; every classification flag, with the
// channel, direction and edge bits beside them; scan angles at the halves
// and at the ends of their range (-250 is -1.5 degrees, 83 is 0.498).
fixture14::Las extendedEdgeValues(int format, int extraBytes)
{
    // Points of formats 6-10 keep the return number in the low nibble of `returns` and the number
    // of returns in the high nibble. So 0xFF is 15 of 15, 0xCA is 10 of 12, and 0x00 is 0 of 0,
    // which adds to no return line.
    fixture14::Las las;
    las.format = static_cast<uint8_t>(format);
    las.extraBytes = extraBytes;
    // The arguments of point are returns, flags, classification, raw scan angle, intensity, user
    // data, point source ID and GPS time. The four low flag bits are Synthetic, KeyPoint, Withheld
    // and Overlap in that order, so 0x0F sets all four and 0xF8 sets only Overlap.
    las.points = {point(0xFF, 0x0F, 0, -250, 0, 0, 0, 5.5),
                  point(0xCA, 0x09, 2, 83, 65535, 255, 65535, -1.25),
                  point(0x55, 0xF8, 41, 84, 42, 7, 1, 1e9),
                  point(0x11, 0x05, 255, 32767, 42, 0, 1, 7.0),
                  point(0x00, 0x00, 2, -32768, 7, 0, 1, 3.0),
                  point(0x92, 0xF8, 128, 250, 7, 0, 1, 2.0),
                  point(0x11, 0x00, 2, -83, 7, 7, 1, 2.0),
                  point(0x11, 0x00, 2, -84, 7, 7, 300, 2.0)};
    return las;
}

const std::string kExtendedSummary =
    "-----------------------------------------------\n\n"
    "Total points :            8\n\n"
    "X range :                 0.00 to        100.00\n"
    "Y range :                10.00 to        200.00\n"
    "Z range :                -5.00 to         30.00\n\n"
    "GPS Time range :     -1.250000 to 1000000000.000000\n\n"
    "1st Returns                      3\n"
    "2nd Returns                      1\n"
    "3rd Returns                      0\n"
    "4th Returns                      0\n"
    "5th Returns                      1\n"
    "10th Returns                      1\n"
    "15th Returns                      1\n"
    "\n"
    "Number of Returns = 1            3\n"
    "Number of Returns = 2            0\n"
    "Number of Returns = 3            0\n"
    "Number of Returns = 4            0\n"
    "Number of Returns = 5            1\n"
    "Number of Returns = 9            1\n"
    "Number of Returns = 12            1\n"
    "Number of Returns = 15            1\n"
    "\n"
    "Return Class   0                 1\n"
    "Return Class   2                 4\n"
    "Return Class  41                 1\n"
    "Return Class 128                 1\n"
    "Return Class 255                 1\n"
    "Synthetic                        3\n"
    "Key-point                        1\n"
    "Withheld                         2\n"
    "Overlap                          4\n";

// The -d part of the report. Raw scan angles are shown as whole degrees in steps of 0.006: -250
// gives -1.5 and then -2, 83 gives 0.498 and then 0, and 32767 gives 196.6 and then 197.
const std::string kExtendedDetail =
    "\n"
    "Intensity     0                  1\n"
    "Intensity     7                  4\n"
    "Intensity    42                  2\n"
    "Intensity 65535                  1\n"
    "\n"
    "Scan Angle Rank -197            1\n"
    "Scan Angle Rank  -2            1\n"
    "Scan Angle Rank  -1            1\n"
    "Scan Angle Rank   0            2\n"
    "Scan Angle Rank   1            1\n"
    "Scan Angle Rank   2            1\n"
    "Scan Angle Rank 197            1\n"
    "\n"
    "User Data   0                  4\n"
    "User Data   7                  3\n"
    "User Data 255                  1\n"
    "\n"
    "Point Source ID     0          1\n"
    "Point Source ID     1          5\n"
    "Point Source ID   300          1\n"
    "Point Source ID 65535          1\n";

// The figures saved by -s hold the same counts as the summary under fixed-width names. The GPS
// times print with six decimals, from -1.25 up to 1e9.
const std::string kExtendedFigures =
    "TotalPoints                  8\n"
    "XMin                         0.00\n"
    "XMax                       100.00\n"
    "YMin                        10.00\n"
    "YMax                       200.00\n"
    "ZMin                        -5.00\n"
    "ZMax                        30.00\n"
    "GPSTimeMin                  -1.250000\n"
    "GPSTimeMax          1000000000.000000\n"
    "1stReturns                   3\n"
    "2ndReturns                   1\n"
    "3rdReturns                   0\n"
    "4thReturns                   0\n"
    "5thReturns                   1\n"
    "10thReturns                   1\n"
    "15thReturns                   1\n"
    "NumberReturns1               3\n"
    "NumberReturns2               0\n"
    "NumberReturns3               0\n"
    "NumberReturns4               0\n"
    "NumberReturns5               1\n"
    "NumberReturns9               1\n"
    "NumberReturns12               1\n"
    "NumberReturns15               1\n"
    "Class000                     1\n"
    "Class002                     4\n"
    "Class041                     1\n"
    "Class128                     1\n"
    "Class255                     1\n"
    "Synthetic                    3\n"
    "KeyPoint                     1\n"
    "Withheld                     2\n"
    "Overlap                      4\n";

// Negative scan angle ranks are printed with %04d, so the sign takes one of the four places: -2
// prints as -002, while +2 prints as 002.
const std::string kExtendedFiguresDetail =
    "Intensity00000               1\n"
    "Intensity00007               4\n"
    "Intensity00042               2\n"
    "Intensity65535               1\n"
    "ScanAngleRank-197            1\n"
    "ScanAngleRank-002            1\n"
    "ScanAngleRank-001            1\n"
    "ScanAngleRank000             2\n"
    "ScanAngleRank001             1\n"
    "ScanAngleRank002             1\n"
    "ScanAngleRank197             1\n"
    "UserData000                  4\n"
    "UserData007                  3\n"
    "UserData255                  1\n"
    "PointSourceID00000           1\n"
    "PointSourceID00001           5\n"
    "PointSourceID00300           1\n"
    "PointSourceID65535           1\n";

} // namespace

// Each of formats 6-10 is run with no extra bytes and with 3 extra bytes after every record. Both
// must give exactly the same report and saved figures, so the extra bytes must change nothing.
TEST(Las14Report, FormatsSixToTenWholeOutputAndSavedFigures)
{
    for (int format = 6; format <= 10; ++format)
        for (int extraBytes : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "format " << format << ", extra " << extraBytes);
            TempDir dir;
            dir.write("e.las", fixture14::bytes(extendedEdgeValues(format, extraBytes)));
            // The type printed for LAS 1.4 is 15 plus the format, so format 6 is Type 21 and
            // format 10 is Type 25.
            const std::string heading = "\nSummary of e.las\n\n\rLAS version 1.4, Format " +
                                        std::to_string(format) + " (Type " +
                                        std::to_string(15 + format) + ")\n";
            // With -d and -s together, the detail lines appear both in the report and in
            // e_stats.asc.
            auto r = tool::run({"e.las", "-d", "-s"}, dir.path());
            EXPECT_EQ(r.out, wholeRun("e.las", heading + kExtendedSummary + kExtendedDetail));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(testsupport::readFile(dir.file("e_stats.asc")),
                      kExtendedFigures + kExtendedFiguresDetail);
            // Without -d the summary ends at the flags.
            r = tool::run({"e.las", "-s"}, dir.path());
            // The second run overwrites e_stats.asc, which then holds the figures alone, with no
            // detail lines.
            EXPECT_EQ(r.out, wholeRun("e.las", heading + kExtendedSummary));
            EXPECT_EQ(testsupport::readFile(dir.file("e_stats.asc")), kExtendedFigures);
        }
}

TEST(Las14Report, EveryNewTypeNamesItsVersionAndFormat)
{
    // This covers every pair a version allows: formats 0-5 in LAS 1.3 and 0-10 in LAS 1.4.
    for (int minor : {3, 4})
        for (int format = 0; format <= (minor == 3 ? 5 : 10); ++format) {
            // The type number continues from one version to the next. LAS 1.3 format 5 is Type 14
            // and LAS 1.4 format 0 is Type 15.
            const int type = (minor == 3 ? 9 : 15) + format;
            SCOPED_TRACE(testing::Message() << "1." << minor << " format " << format);
            TempDir dir;
            fixture14::Las las;
            las.versionMinor = static_cast<uint8_t>(minor);
            las.format = static_cast<uint8_t>(format);
            // The records begin 54 bytes after the header, so the tool finds them only through the
            // offset to the data.
            las.vlrBytes = std::string(54, '\x01');
            // Return 1 of 2 and 2 of 2 in the widths of the format.
            const bool extended = format >= 6;
            // The legacy formats keep the return number in bits 0-2 and the number of returns in
            // bits 3-5. So 0x11 and 0x12 are 1 of 2 and 2 of 2, the same points as 0x21 and 0x22
            // in the wide formats.
            las.points = {point(extended ? 0x21 : 0x11, 0, 3, 10, 300, 0, 7, 7.25),
                          point(extended ? 0x22 : 0x12, 0, 4, -10, 301, 0, 7, 1e9)};
            dir.write("t.las", fixture14::bytes(las));
            // Formats 0 and 2 carry no GPS time, so the GPS range line is printed with nothing
            // after its colon.
            const bool gps = format != 0 && format != 2;
            const std::string summary =
                "\nSummary of t.las\n\n\rLAS version 1." + std::to_string(minor) + ", Format " +
                std::to_string(format) + " (Type " + std::to_string(type) +
                ")\n"
                "-----------------------------------------------\n\n"
                "Total points :            2\n\n"
                "X range :                 0.00 to        100.00\n"
                "Y range :                10.00 to        200.00\n"
                "Z range :                -5.00 to         30.00\n\n" +
                (gps ? "GPS Time range :      7.250000 to 1000000000.000000\n\n"
                     : "GPS Time range : \n\n") +
                "1st Returns                      1\n"
                "2nd Returns                      1\n"
                "3rd Returns                      0\n"
                "4th Returns                      0\n\n"
                "Number of Returns = 1            0\n"
                "Number of Returns = 2            2\n"
                "Number of Returns = 3            0\n"
                "Number of Returns = 4            0\n\n"
                "Return Class   3                 1\n"
                "Return Class   4                 1\n";
            const auto r = tool::run({"t.las"}, dir.path());
            EXPECT_EQ(r.out, wholeRun("t.las", summary));
            EXPECT_EQ(r.status, 0);
        }
}

// Extra bytes of 0xEE after every record would change every figure if they
// were read as fields, or if a record were taken at its format's size.
TEST(Las14Input, ExtraBytesAreSkippedInEveryVersion)
{
    // Each row pairs a minor version with a format that version accepts, from LAS 1.0 format 0 up
    // to LAS 1.4 format 10.
    struct Row {
        int minor, format;
    } rows[] = {{0, 0}, {1, 1}, {2, 2}, {2, 3}, {3, 4}, {3, 5}, {4, 1}, {4, 7}, {4, 10}};
    for (const Row &row : rows)
        for (int extraBytes : {1, 6, 200}) {
            SCOPED_TRACE(testing::Message() << "1." << row.minor << " format " << row.format << ", "
                                            << extraBytes << " extra bytes");
            TempDir dir;
            fixture14::Las las;
            las.versionMinor = static_cast<uint8_t>(row.minor);
            las.format = static_cast<uint8_t>(row.format);
            // The returns byte is 0x19 in the legacy layout and 0x31 in the wide one, and both
            // mean return 1 of 3. The other fields vary with k, so any misread field would show up
            // in some count.
            for (int k = 0; k < 9; ++k)
                las.points.push_back(point(static_cast<uint8_t>(row.format >= 6 ? 0x31 : 0x19), 1,
                                           static_cast<uint8_t>(k), static_cast<int16_t>(k),
                                           static_cast<uint16_t>(100 * k), 3,
                                           static_cast<uint16_t>(k), k * 0.5));
            // The same points are written twice: plain.las without extra bytes and extra.las with
            // them.
            dir.write("plain.las", fixture14::bytes(las));
            las.extraBytes = extraBytes;
            dir.write("extra.las", fixture14::bytes(las));
            const auto plain = tool::run({"plain.las", "-d", "-s"}, dir.path());
            const auto extra = tool::run({"extra.las", "-d", "-s"}, dir.path());
            ASSERT_EQ(plain.status, 0) << plain.out;
            EXPECT_EQ(extra.status, 0);
            EXPECT_NE(extra.out.find("Total points :            9\n"), std::string::npos);
            // The comparison starts at the version line, which skips the banner and the summary
            // heading that name the file. Everything after that must match byte for byte.
            EXPECT_EQ(extra.out.substr(extra.out.find("\rLAS version")),
                      plain.out.substr(plain.out.find("\rLAS version")));
            EXPECT_EQ(testsupport::readFile(dir.file("extra_stats.asc")),
                      testsupport::readFile(dir.file("plain_stats.asc")));
        }
}

TEST(Las14Validation, RefusalsNameTheFault)
{
    // Builds a file of the given version and format with default points, two unless a count is
    // given.
    auto file = [](uint8_t minor, uint8_t format, size_t points = 2) {
        fixture14::Las las;
        las.versionMinor = minor;
        las.format = format;
        las.points.resize(points);
        return las;
    };
    // Takes a copy of the file, applies one change to its header or trailing bytes, and returns
    // its bytes. This lets each row break exactly one rule.
    auto with = [](fixture14::Las las, auto change) {
        change(las);
        return fixture14::bytes(las);
    };
    const fixture14::Las f6 = file(4, 6);
    // plain13 is cut to 230 bytes below, 5 fewer than the 235 of a LAS 1.3 header.
    const std::string plain13 = fixture14::bytes(file(3, 1));
    struct Row {
        const char *what;
        std::string bytes;
        const char *out;
    } rows[] = {
        {"LAS 1.3 with a format of 1.4", fixture14::bytes(file(3, 6)),
         "\nPointDataFormatID in t.las is 6. Only 0, 1, 2, 3, 4, or 5 is accepted in LAS 1.3\n"},
        {"LAS 1.4 with format 11", fixture14::bytes(file(4, 11)),
         "\nPointDataFormatID in t.las is 11. Only 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, or 10 is "
         "accepted in LAS 1.4\n"},
        {"LAS 1.4 with a compressed format byte", fixture14::bytes(file(4, 0x86)),
         "\nPointDataFormatID in t.las is 134. Only 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, or 10 is "
         "accepted in LAS 1.4\n"},
        {"LAS 1.2 with a format of 1.3", fixture14::bytes(file(2, 4)),
         "\nPointDataFormatID in t.las is 4. Only 0, 1, 2, or 3 is accepted\n"},
        {"LAS 1.5", fixture14::bytes(file(5, 6)), "\nCannot handle las files of version 1.5\n"},
        {"LAS 2.0", with(file(0, 6), [](auto &l) { l.versionMajor = 2; }),
         "\nCannot handle las files of version 2.x\n"},
        {"format 6, records shorter than its fields",
         with(f6, [](auto &l) { l.recordLength = 29; }),
         "\nData format of t.las (6) is incompatible with Length of Data Record (29)\n"},
        {"format 10, records shorter than its fields",
         with(file(4, 10), [](auto &l) { l.recordLength = 66; }),
         "\nData format of t.las (10) is incompatible with Length of Data Record (66)\n"},
        {"LAS 1.2 format 1, records shorter than its fields",
         with(file(2, 1), [](auto &l) { l.recordLength = 27; }),
         "\nData format of t.las (1) is incompatible with Length of Data Record (27)\n"},
        {"LAS 1.3 header cut short", plain13.substr(0, 230),
         "\nt.las holds 230 bytes, fewer than the 235 of a LAS header\n"},
        {"LAS 1.3 with a HeaderSize of 1.2", with(file(3, 1), [](auto &l) { l.headerSize = 227; }),
         "\nHeaderSize of t.las is 227, less than the 235 bytes of a LAS 1.3 header\n"},
        {"LAS 1.4 with a HeaderSize of 1.3", with(f6, [](auto &l) { l.headerSize = 235; }),
         "\nHeaderSize of t.las is 235, less than the 375 bytes of a LAS 1.4 header\n"},
        {"points inside the header", with(f6, [](auto &l) { l.offsetToData = 300; }),
         "\nOffsetToData of t.las is 300, inside the 375-byte LAS header\n"},
        {"points inside a larger header",
         with(f6,
              [](auto &l) {
                  // The header grows to 400 bytes, and an offset of 390 that would pass against
                  // 375 is then checked against the larger size.
                  l.headerSize = 400;
                  l.offsetToData = 390;
              }),
         "\nOffsetToData of t.las is 390, inside the 400-byte LAS header\n"},
        {"a legacy count that contradicts the 64-bit one",
         with(f6, [](auto &l) { l.legacyCount = 3; }),
         "\nThe point counts of t.las disagree: 2 in its 64-bit count, 3 in its legacy count\n"},
        {"a 64-bit count beyond the records", with(f6, [](auto &l) { l.pointCount = 3; }),
         "\nt.las holds 435 bytes, 30 fewer than its header promises (3 point records of 30 bytes "
         "from byte 375)\n"},
        // The count is read whole: 2^32 + 5 records, not 5.
        {"a 64-bit count beyond 32 bits",
         with(file(4, 0),
              [](auto &l) {
                  // The count is 2^32 + 5 records of 20 bytes, while 375 + 5 * 20 = 475 bytes are
                  // present. That leaves 4294967301 * 20 + 375 - 475 = 85899345920 bytes missing.
                  l.pointCount = 4294967301;
                  l.points.resize(5);
              }),
         "\nt.las holds 475 bytes, 85899345920 fewer than its header promises (4294967301 point "
         "records of 20 bytes from byte 375)\n"},
        {"points that run into the first EVLR",
         with(f6,
              [](auto &l) {
                  // The two 30-byte records run from byte 375 to 435. An EVLR said to start at 400
                  // therefore overlaps them by 35 bytes.
                  l.evlrCount = 1;
                  l.firstEvlr = 400;
                  l.trailing = std::string(100, '\0');
              }),
         "\nt.las holds its first EVLR at byte 400, 35 bytes before the end of the 2 point records "
         "of 30 bytes from byte 375 that its header promises\n"},
        // LAS 1.0 and 1.1 do not define the colour formats: type 0, as always.
        {"LAS 1.1 format 2 with extra bytes", with(file(1, 2), [](auto &l) { l.extraBytes = 4; }),
         ""},
    };
    // Each broken file is run once alone with -s: it must give the row's message, exit with status
    // 255, and write no figures. It is then run through a list, where the listing line is added
    // after that same message.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        dir.write("t.las", row.bytes);
        const auto single = tool::run({"t.las", "-s"}, dir.path());
        EXPECT_EQ(single.out, row.out);
        EXPECT_EQ(single.status, 255);
        EXPECT_FALSE(std::filesystem::exists(dir.file("t_stats.asc")));
        dir.write("l.txt", "t.las");
        const auto list = tool::run({"l.txt"}, dir.path());
        EXPECT_EQ(list.out,
                  std::string(row.out) + "t.las (listed in l.txt) is not a valid LAS file\n");
        EXPECT_EQ(list.status, 255);
    }
}

// What lies outside the header and the records is not read and never makes a
// file wrong.
TEST(Las14Validation, BytesOutsideTheRecordsAreNotRead)
{
    // The default file here is LAS 1.4 format 6, with records of 30 bytes (375 + 3 * 30 marks
    // their end). Each variant below changes only bytes that the records do not cover.
    auto f6 = [] {
        fixture14::Las las;
        las.points.resize(3);
        return las;
    };
    fixture14::Las legacyZero = f6(), legacyEqual = f6(), evlrAfter = f6(), gap = f6(),
                   largerHeader = f6(), waveform = f6();
    // A legacy count of 0 beside a 64-bit count of 3 is accepted, and so is one equal to it. Only
    // a different non-zero count is refused.
    legacyZero.legacyCount = 0;
    legacyEqual.legacyCount = 3;
    evlrAfter.evlrCount = 2;
    // The first EVLR begins exactly where the last record ends, at byte 465.
    evlrAfter.firstEvlr = 375 + 3 * 30;
    evlrAfter.trailing = std::string(120, '\x55');
    gap.vlrBytes = std::string(54, '\x01');
    // An 11-byte gap of 0x99 lies between the 54 VLR bytes and the points. The offset to data has
    // to skip this gap.
    gap.offsetToData = 375 + 54 + 11;
    gap.vlrBytes += std::string(11, '\x99');
    largerHeader.headerSize = 380;
    // LAS 1.3 format 4 followed by 160 bytes standing for waveform data after the records.
    waveform.versionMinor = 3;
    waveform.format = 4;
    waveform.trailing = std::string(160, '\x33'); // internal waveform data
    for (const fixture14::Las &las :
         {legacyZero, legacyEqual, evlrAfter, gap, largerHeader, waveform}) {
        TempDir dir;
        dir.write("t.las", fixture14::bytes(las));
        const auto r = tool::run({"t.las"}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Total points :            3\n"), std::string::npos) << r.out;
    }
}

TEST(Las14Lists, OneTypeWhateverTheRecordLengths)
{
    TempDir dir;
    // Three files of LAS 1.4 format 7 with 0, 5 and 11 extra bytes: one data
    // set, the same as one file of all their points.
    fixture14::Las all;
    all.format = 7;
    std::string names;
    for (int k = 0; k < 3; ++k) {
        fixture14::Las part;
        part.format = 7;
        // Extra bytes of 0, 5 and 11, so the three files have three different record lengths.
        part.extraBytes = 5 * k + (k == 2 ? 1 : 0);
        for (int p = 0; p < 4; ++p)
            part.points.push_back(point(static_cast<uint8_t>(0x11 * (p + 1)),
                                        static_cast<uint8_t>(p), static_cast<uint8_t>(p + k),
                                        static_cast<int16_t>(-700 * p * k), 10, 1, 2, p + k));
        all.points.insert(all.points.end(), part.points.begin(), part.points.end());
        const std::string name = std::string(1, static_cast<char>('a' + k)) + ".las";
        dir.write(name, fixture14::bytes(part));
        names += name + "\n";
    }
    dir.write("all.las", fixture14::bytes(all));
    dir.write("l.txt", names);
    // Writes all_stats.asc, the reference that the list's saved figures must equal.
    ASSERT_EQ(tool::run({"all.las", "-d", "-s"}, dir.path()).status, 0);
    const auto list = tool::run({"l.txt", "-d", "-s"}, dir.path());
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("\nSummary of 3 files listed in l.txt\n\n\rLAS version 1.4, Format 7 "
                            "(Type 22)\n"),
              std::string::npos);
    EXPECT_EQ(testsupport::readFile(dir.file("l_stats.asc")),
              testsupport::readFile(dir.file("all_stats.asc")));

    // Another format or another version is another type.
    struct Row {
        // These pairs differ in one thing only: the format within LAS 1.4, or the version with
        // format 1 kept. Each must stop the list at its second file.
        int firstMinor, firstFormat, secondMinor, secondFormat;
    } others[] = {{4, 6, 4, 7}, {3, 1, 4, 1}, {2, 1, 4, 1}};
    for (const Row &row : others) {
        fixture14::Las first, second;
        first.versionMinor = static_cast<uint8_t>(row.firstMinor);
        first.format = static_cast<uint8_t>(row.firstFormat);
        second.versionMinor = static_cast<uint8_t>(row.secondMinor);
        second.format = static_cast<uint8_t>(row.secondFormat);
        dir.write("a.las", fixture14::bytes(first));
        dir.write("b.las", fixture14::bytes(second));
        // The two names are on one line separated by a space, so the list is read as names
        // separated by whitespace.
        dir.write("m.txt", "a.las b.las");
        const auto r = tool::run({"m.txt"}, dir.path());
        EXPECT_EQ(r.out, "\nType of file b.las differs from that of previous files in m.txt\n");
        EXPECT_EQ(r.status, 255);
    }
}

namespace {

// The saved figures of `las`, computed here point by point from the fields
// as the format defines them, independently of the tool's tables.
std::string modelFigures(const fixture14::Las &las)
{
    // Return fields are unpacked as the format defines them: nibbles for formats 6-10, and
    // three-bit fields for formats 0-5.
    const bool extended = las.format >= 6;
    const bool gps = las.format != 0 && las.format != 2;
    std::map<int, uint64_t> rn, nr, cl, in, sa, ud, ps;
    uint64_t flags[4] = {};
    // The starting extremes lie beyond any GPS time generated here, so the first point always
    // replaces both of them.
    double lo = 1e11, hi = -1e11;
    for (const fixture14::Point &p : las.points) {
        ++rn[extended ? p.returns & 15 : p.returns & 7];
        ++nr[extended ? p.returns >> 4 : (p.returns >> 3) & 7];
        ++cl[p.classification];
        // Flags are counted only in formats 6-10. For older formats all four stay zero, so no flag
        // line is printed.
        for (int f = 0; f < 4 && extended; ++f)
            flags[f] += static_cast<uint64_t>((p.flags >> f) & 1);
        ++in[p.intensity];
        // Formats 6-10 scale the raw angle by 0.006 and round halves away from zero through
        // lround. The legacy formats read the low byte as a signed char, so a raw 0x01FF counts as
        // -1.
        if (extended)
            ++sa[static_cast<int>(std::lround(p.scanAngle * 6 / 1000.0))];
        else
            ++sa[static_cast<int8_t>(p.scanAngle & 0xFF)];
        ++ud[p.userData];
        ++ps[p.pointSourceID];
        lo = std::min(lo, p.gpsTime);
        hi = std::max(hi, p.gpsTime);
    }
    std::string out;
    char line[96];
    auto add = [&](const char *format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    // Counts are printed as doubles with no decimals, padded to the width the tool uses.
    add("TotalPoints %18.0f\n", static_cast<double>(las.points.size()));
    add("XMin %28.2f\nXMax %28.2f\n", las.minX, las.maxX);
    add("YMin %28.2f\nYMax %28.2f\n", las.minY, las.maxY);
    add("ZMin %28.2f\nZMax %28.2f\n", las.minZ, las.maxZ);
    if (gps) {
        add("GPSTimeMin %26.6f\n", lo);
        add("GPSTimeMax %26.6f\n", hi);
    } else {
        // Without GPS time only the two names are saved, with no values after them.
        out += "GPSTimeMin\nGPSTimeMax\n";
    }
    const char *nth[] = {"", "1st", "2nd", "3rd", "4th"};
    // Returns 1 to 4 are always printed, and higher numbers only when counted. Return number 0
    // never gets a line.
    for (int n = 1; n <= 15; ++n)
        if (n <= 4)
            add("%sReturns %19.0f\n", nth[n], static_cast<double>(rn[n]));
        else if (rn[n] > 0)
            add("%dthReturns %19.0f\n", n, static_cast<double>(rn[n]));
    for (int n = 1; n <= 15; ++n)
        if (n <= 4 || nr[n] > 0)
            add("NumberReturns%d %15.0f\n", n, static_cast<double>(nr[n]));
    // The std::map keeps keys in ascending order, which is the order the tool saves its lines in.
    for (auto [c, count] : cl)
        add("Class%03d %21.0f\n", c, static_cast<double>(count));
    const char *flagLines[] = {"Synthetic %20.0f\n", "KeyPoint %21.0f\n", "Withheld %21.0f\n",
                               "Overlap %22.0f\n"};
    for (int f = 0; f < 4; ++f)
        if (flags[f] > 0)
            add(flagLines[f], static_cast<double>(flags[f]));
    for (auto [v, count] : in)
        add("Intensity%05d %15.0f\n", v, static_cast<double>(count));
    // Negative angles use a four-place field so the sign is among the digits: -197 prints as -197
    // and -2 as -002.
    for (auto [a, count] : sa)
        add(a < 0 ? "ScanAngleRank%04d %12.0f\n" : "ScanAngleRank%03d %13.0f\n", a,
            static_cast<double>(count));
    for (auto [u, count] : ud)
        add("UserData%03d %18.0f\n", u, static_cast<double>(count));
    for (auto [s, count] : ps)
        add("PointSourceID%05d %11.0f\n", s, static_cast<double>(count));
    return out;
}

} // namespace

// Random fields in files of several blocks, of every format, at record
// lengths that are no multiple of anything: the figures of a point-by-point
// reading, on one core as on all.
TEST(Las14Scan, FiguresOfEveryFormatMatchAPointByPointReading)
{
    // A fixed seed makes the random files the same on every run, so a failure can be reproduced.
    std::mt19937 random(2014);
    for (int format = 0; format <= 10; ++format) {
        SCOPED_TRACE(testing::Message() << "format " << format);
        fixture14::Las las;
        // Formats 1, 3 and 5 are written as LAS 1.3 and the rest as LAS 1.4, so that both versions
        // are read.
        las.versionMinor = format <= 5 && format % 2 == 1 ? 3 : 4;
        las.format = static_cast<uint8_t>(format);
        // Between 0 and 39 extra bytes per record, which gives record lengths with no common size.
        las.extraBytes = static_cast<int>(random() % 40);
        for (int k = 0; k < 30011; ++k) {
            fixture14::Point p;
            p.returns = static_cast<uint8_t>(random());
            p.flags = static_cast<uint8_t>(random());
            p.classification = static_cast<uint8_t>(random() % 40);
            // The raw scan angle covers the whole 16-bit range. In the legacy formats only its low
            // byte counts.
            p.scanAngle = static_cast<int16_t>(static_cast<uint16_t>(random()));
            p.intensity = static_cast<uint16_t>(random() % 3000);
            p.userData = static_cast<uint8_t>(random());
            p.pointSourceID = static_cast<uint16_t>(random() % 50);
            // GPS times are multiples of 1/64, which a double holds exactly, from -5000 up to just
            // under 10625. The extremes therefore compare with no rounding.
            p.gpsTime = static_cast<double>(random() % 1000000) / 64.0 - 5000.0;
            las.points.push_back(p);
        }
        TempDir dir;
        dir.write("r.las", fixture14::bytes(las));
        // This compares runs on one core and on all cores, and leaves the r_stats.asc that the
        // next line checks against the point-by-point model.
        tool::expectSameOnOneCore("r.las", dir.path());
        EXPECT_EQ(testsupport::readFile(dir.file("r_stats.asc")), modelFigures(las));
    }
}

// A sparse LAS 1.4 file that promises 2^32 + 2 records, 86 GB: validation
// takes it whole, without a scan (the list stops at its second file).
TEST(Las14Scan, CountsBeyond32BitsAreValidated)
{
    TempDir dir;
    fixture14::Las las;
    las.format = 0;
    // 2^32 + 2 records of format 0, which a 32-bit count would read as 2.
    las.pointCount = (int64_t{1} << 32) + 2;
    fixture14::Las ordinary = las;
    // LAS 1.2 with no points is of another type, so the list is refused at small.las before any
    // scan.
    ordinary.versionMinor = 2;
    ordinary.pointCount = 0;
    const std::string path = dir.write("huge.las", fixture14::bytes(las));
    // Extending the file to 375 + (2^32 + 2) * 20 bytes makes the records the header promises fit,
    // without writing them.
    std::filesystem::resize_file(path, 375 + ((uint64_t{1} << 32) + 2) * 20);
    dir.write("small.las", fixture14::bytes(ordinary));
    dir.write("l.txt", "huge.las small.las\n");
    const auto r = tool::run({"l.txt"}, dir.path());
    EXPECT_EQ(r.out, "\nType of file small.las differs from that of previous files in l.txt\n");
    EXPECT_EQ(r.status, 255);

    InputFile file;
    file.name = path;
    uint64_t chunksToKeep = kChunksKeptPerRun;
    // Validation returns the type: LAS 1.4 format 0 is 15 + 0 = 15.
    EXPECT_EQ(validateInputFile(file, chunksToKeep), 15);
    EXPECT_EQ(file.recordLength, 20);
    EXPECT_EQ(file.dataBegin, 375u);
    // The data range spans the whole 64-bit count times the 20-byte record, with nothing cut at 32
    // bits.
    EXPECT_EQ(file.dataEnd - file.dataBegin, ((uint64_t{1} << 32) + 2) * 20);
}

// Records past 2^32 in a file keep their order, after every record of the
// files before it: partial GPS extremes are merged by it.
TEST(Las14Scan, PointPositionsOrderRecordsBeyond32Bits)
{
    const uint64_t k2to32 = uint64_t{1} << 32;
    // pointPosition orders records first by file and then by record. Record 2^32 of file 0 comes
    // after record 2^32 - 1 and before record 0 of file 1.
    EXPECT_LT(pointPosition(0, k2to32 - 1), pointPosition(0, k2to32));
    EXPECT_LT(pointPosition(0, k2to32), pointPosition(1, 0));
    EXPECT_LT(pointPosition(0, UINT64_MAX - 1), pointPosition(1, 0));
    // Even the last position of file UINT32_MAX - 1 stays below kNowhere.
    EXPECT_LT(pointPosition(UINT32_MAX - 1, UINT64_MAX - 1), kNowhere);
    // Of two zeros the one met first stays, -0 at record 2^32 of file 0
    // before +0 at record 0 of file 1.
    GpsExtremes into = {0.0, 0.0, pointPosition(1, 0), pointPosition(1, 0)};
    combine(into, {-0.0, -0.0, pointPosition(0, k2to32), pointPosition(0, k2to32)});
    EXPECT_TRUE(std::signbit(into.min));
    EXPECT_TRUE(std::signbit(into.max));
    EXPECT_EQ(into.minAt, pointPosition(0, k2to32));
}

// Scan angles of formats 6-10 in steps of 0.006 degrees, to their nearest
// whole degree, halves away from zero.
TEST(Las14Scan, ScanAnglesFoldIntoWholeDegrees)
{
    // Each row pairs a raw angle with its whole degree. For example, 166 gives 0.996 and 1, 249
    // gives 1.494 and 1, and -32767 gives -196.6 and -197.
    struct Row {
        int16_t raw;
        int degree;
    } rows[] = {{0, 0},   {83, 0},    {84, 1},      {-83, 0},       {-84, -1},
                {250, 2}, {-250, -2}, {249, 1},     {-249, -1},     {166, 1},
                {167, 1}, {-166, -1}, {32767, 197}, {-32768, -197}, {-32767, -197}};
    // There is one count per 16-bit raw value, indexed by the value read as unsigned, so -250 sits
    // at 65286.
    std::vector<Count> counts(65536);
    PointTallies t{};
    t.ScanAngleCount = counts;
    for (size_t k = 0; k < std::size(rows); ++k) {
        const auto index = static_cast<uint16_t>(rows[k].raw);
        // Row k adds k + 1. Rows that fold into the same degree then sum to a total that shows
        // which rows were counted there.
        t.ScanAngleCount[index] += k + 1;
        // The written index is marked in scanAnglePages beside its count, before the counts are
        // folded into degrees.
        markWritten(t.scanAnglePages, index);
    }
    const ScanAngleDegrees degrees = scanAngleDegrees(t);
    std::map<int, Count> want;
    for (size_t k = 0; k < std::size(rows); ++k)
        want[rows[k].degree] += k + 1;
    // Every degree from kLowest to kHighest is checked, so degrees no row reaches must come out
    // zero.
    for (int degree = ScanAngleDegrees::kLowest; degree <= ScanAngleDegrees::kHighest; ++degree)
        EXPECT_EQ(degrees.at(degree), want[degree]) << degree;
}
