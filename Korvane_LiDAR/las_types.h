// The LAS family as data: where the fields of every point data record format
// (0 to 10) lie, which formats each version (1.0 to 1.4) defines and how large
// its header is, and the LASType codes of the pairs that the library (1 to 8)
// and the tool (1 to 25) read, with the rules that give a header its type.
// Validation, the header update, the tool's scan, counting loops, report and
// saved file, the sample generator and the LAZ codec all read them from here.
// Internal to the project (C++ only, not installed): the public header keeps
// to the records and the twenty routines.
#pragma once

#include "Korvane_LiDAR.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>

namespace las {

// ---- Point data record formats ---------------------------------------------

// Where a format's fields lie in its record, in bytes from its start. X, Y
// and Z open every format (offsets 0, 4 and 8), so an offset of 0 names no
// other field: the optional ones are there where their flag says so.
struct PointLayout {
    uint16_t recordSize = 0;    // the format's own fields; extra bytes may follow
    uint8_t intensity = 0;      // unsigned 16-bit
    uint8_t returns = 0;        // return number in the low returnBits, number of
    uint8_t returnBits = 0;     // returns in the next returnBits: 3 (0-5) or 4 (6-10)
    uint8_t flags = 0;          // 6-10: classification flags, channel, direction, edge
    uint8_t classification = 0; // one byte; in 0-5 its top three bits are flags
    uint8_t scanAngle = 0;      // 0-5: the rank, a signed byte in degrees;
    uint8_t scanAngleBytes = 0; // 6-10: signed 16-bit in steps of 0.006 degrees
    uint8_t userData = 0;       // one byte
    uint8_t pointSourceID = 0;  // unsigned 16-bit
    bool gpsTime = false;       // a double at gpsTimeAt
    bool colour = false;        // Red, Green, Blue, unsigned 16-bit, from colourAt
    bool nir = false;           // near infrared, unsigned 16-bit at nirAt
    bool wavePacket = false;    // a wave packet descriptor at wavePacketAt
    uint8_t gpsTimeAt = 0, colourAt = 0, nirAt = 0, wavePacketAt = 0;
};

struct OptionalFields {
    bool gpsTime = false, colour = false, nir = false, wavePacket = false;
};

// The optional fields follow a family's first fields in one order, GPS time,
// colour, NIR, wave packet, each where the one before it ends.
constexpr PointLayout withFields(PointLayout f, OptionalFields adds)
{
    auto add = [&f](bool wanted, bool &flag, uint8_t &at, uint16_t bytes) {
        if (!wanted || flag)
            return;
        flag = true;
        at = static_cast<uint8_t>(f.recordSize);
        f.recordSize = static_cast<uint16_t>(f.recordSize + bytes);
    };
    add(adds.gpsTime, f.gpsTime, f.gpsTimeAt, 8);
    add(adds.colour, f.colour, f.colourAt, 6);
    add(adds.nir, f.nir, f.nirAt, 2);
    add(adds.wavePacket, f.wavePacket, f.wavePacketAt, 29);
    return f;
}

// Formats 0 to 5 begin with the 20 bytes of format 0; 6 to 10 with the 30 of
// format 6, whose GPS time is one of them.
inline constexpr PointLayout kFormat0 = {.recordSize = 20,
                                         .intensity = 12,
                                         .returns = 14,
                                         .returnBits = 3,
                                         .classification = 15,
                                         .scanAngle = 16,
                                         .scanAngleBytes = 1,
                                         .userData = 17,
                                         .pointSourceID = 18};
inline constexpr PointLayout kFormat6 = {.recordSize = 30,
                                         .intensity = 12,
                                         .returns = 14,
                                         .returnBits = 4,
                                         .flags = 15,
                                         .classification = 16,
                                         .scanAngle = 18,
                                         .scanAngleBytes = 2,
                                         .userData = 17,
                                         .pointSourceID = 20,
                                         .gpsTime = true,
                                         .gpsTimeAt = 22};

// Index: the point data record format.
inline constexpr PointLayout kFormats[] = {
    kFormat0,
    withFields(kFormat0, {.gpsTime = true}),
    withFields(kFormat0, {.colour = true}),
    withFields(kFormat0, {.gpsTime = true, .colour = true}),
    withFields(kFormat0, {.gpsTime = true, .wavePacket = true}),
    withFields(kFormat0, {.gpsTime = true, .colour = true, .wavePacket = true}),
    kFormat6,
    withFields(kFormat6, {.colour = true}),
    withFields(kFormat6, {.colour = true, .nir = true}),
    withFields(kFormat6, {.wavePacket = true}),
    withFields(kFormat6, {.colour = true, .nir = true, .wavePacket = true}),
};
inline constexpr size_t kFormatCount = std::size(kFormats);
inline constexpr PointLayout kNoFormat = {};

// The layout of point format `format`; one of record size 0 for a format that
// no version defines.
constexpr const PointLayout &formatInfo(uint8_t format)
{
    return format < kFormatCount ? kFormats[format] : kNoFormat;
}

constexpr bool sizesAre(const uint16_t (&sizes)[kFormatCount])
{
    for (size_t f = 0; f < kFormatCount; ++f)
        if (kFormats[f].recordSize != sizes[f])
            return false;
    return true;
}
static_assert(sizesAre({20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67}));
static_assert(kFormats[0].recordSize == sizeof(LAS12fm0) &&
              kFormats[1].recordSize == sizeof(LAS12fm1) &&
              kFormats[2].recordSize == sizeof(LAS12fm2) &&
              kFormats[3].recordSize == sizeof(LAS12fm3));
static_assert(kFormat0.intensity == offsetof(LAS12fm0, Intensity) &&
              kFormat0.returns == offsetof(LAS12fm0, bitfield) &&
              kFormat0.classification == offsetof(LAS12fm0, Classification) &&
              kFormat0.scanAngle == offsetof(LAS12fm0, ScanAngleRank) &&
              kFormat0.userData == offsetof(LAS12fm0, UserData) &&
              kFormat0.pointSourceID == offsetof(LAS12fm0, PointSourceID));
static_assert(kFormats[1].gpsTimeAt == offsetof(LAS12fm1, GPSTime) &&
              kFormats[2].colourAt == offsetof(LAS12fm2, Red) &&
              kFormats[3].gpsTimeAt == offsetof(LAS12fm3, GPSTime) &&
              kFormats[3].colourAt == offsetof(LAS12fm3, Red));

// ---- Versions ----------------------------------------------------------------

struct Version {
    uint16_t headerSize; // bytes of the public header block
    uint8_t lastFormat;  // the version defines formats 0 to lastFormat
};

// Index: the minor version, LAS 1.0 to 1.4. LAS 1.3 adds the waveform
// packet's offset (8 bytes), 1.4 the extended counts and VLRs (140 bytes).
inline constexpr Version kVersions[] = {{227, 1}, {227, 1}, {227, 3}, {235, 5}, {375, 10}};
inline constexpr size_t kVersionCount = std::size(kVersions);

constexpr bool definesFormat(uint8_t minor, uint8_t format)
{
    return minor < kVersionCount && format <= kVersions[minor].lastFormat;
}

// The header size of LAS 1.`minor`, or 0 for a version that does not exist.
constexpr uint16_t headerSize(uint8_t minor)
{
    return minor < kVersionCount ? kVersions[minor].headerSize : 0;
}
static_assert(headerSize(0) == sizeof(LAS10Header) && headerSize(1) == sizeof(LAS11Header) &&
              headerSize(2) == sizeof(LAS12Header));

// ---- LAS types ---------------------------------------------------------------

struct TypeInfo {
    uint8_t versionMinor; // LAS 1.x
    uint8_t pointFormat;
};

// Index: the LASType. Entry 0 stands for "no type" (0 and -1). Types 1 to 8
// are the pairs of LAS 1.0 to 1.2 that the library reads; the tool reads
// these and 9 to 25 as well: LAS 1.3 with formats 0 to 5, LAS 1.4 with 0 to 10.
inline constexpr TypeInfo kTypes[] = {
    {0, 0}, {0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2},  {2, 3},
    {3, 0}, {3, 1}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {4, 0}, {4, 1},  {4, 2},
    {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9}, {4, 10},
};
// check_las, update_header and every other routine of the library know
// types 1 to 8 only.
inline constexpr int kLibraryTypes = 8;

constexpr bool isReadable(int type)
{
    return type >= 1 && type < static_cast<int>(std::size(kTypes));
}

// What a type stands for; entry 0 for anything not 1 to 25.
constexpr const TypeInfo &info(int type) { return kTypes[isReadable(type) ? type : 0]; }

// The record layout of a type; one of record size 0 for anything not 1 to 25.
constexpr const PointLayout &layoutOf(int type)
{
    return isReadable(type) ? formatInfo(info(type).pointFormat) : kNoFormat;
}

// The size of the type's own fields: its records may be longer (extra bytes).
constexpr size_t recordSize(int type) { return layoutOf(type).recordSize; }
constexpr bool hasGPSTime(int type) { return layoutOf(type).gpsTime; }

// The type of LAS 1.`minor` with point format `format`: 0 for a pair that no
// type names, among them the colour formats of 1.0 and 1.1, which those
// versions do not define.
constexpr int16_t typeOf(uint8_t minor, uint8_t format)
{
    if (!definesFormat(minor, format))
        return 0;
    for (int16_t type = 1; isReadable(type); ++type)
        if (kTypes[type].versionMinor == minor && kTypes[type].pointFormat == format)
            return type;
    return 0;
}

// Every pair that a version defines has its type, in the order of the
// versions and their formats, and the library's types are LAS 1.0 to 1.2.
constexpr bool typesAreTheDefinedPairs()
{
    int16_t type = 0;
    for (uint8_t minor = 0; minor < kVersionCount; ++minor)
        for (uint8_t format = 0; format <= kVersions[minor].lastFormat; ++format) {
            if (typeOf(minor, format) != ++type)
                return false;
            if ((type <= kLibraryTypes) != (minor <= 2))
                return false;
        }
    return isReadable(type) && !isReadable(type + 1);
}
static_assert(typesAreTheDefinedPairs());

// Versions and formats are shown as one character, '0' plus the value; the
// byte wraps like an unsigned char.
constexpr char digit(uint8_t value) { return static_cast<char>(static_cast<uint8_t>('0' + value)); }

// The bytes that decide the type end at offset 106, the record length.
inline constexpr size_t kExaminedBytes = 107;

// Fields of the LAS 1.4 header after the 227 bytes it shares with LAS12Header
// (LAS 1.3 adds only the first, the start of its waveform data, at 227).
inline constexpr size_t kFirstEvlrAt = 235;    // unsigned 64-bit: where the first EVLR starts
inline constexpr size_t kEvlrCountAt = 243;    // unsigned 32-bit: how many EVLRs follow
inline constexpr size_t kPointCount64At = 247; // unsigned 64-bit: the point records
inline constexpr size_t kLargestHeader = 375;
static_assert(headerSize(kVersionCount - 1) == kLargestHeader &&
              kPointCount64At + 8 <= kLargestHeader);

// Which headers a reader takes. The library reads LAS 1.0 to 1.2, formats 0
// to 3, records of exactly their format's size: types 1 to 8. The tool reads
// every version to 1.4 with every format it defines, and records longer than
// their format's fields, whose extra bytes it skips: types 1 to 25.
struct Reader {
    uint8_t lastMinor;
    bool extraBytes;
};
inline constexpr Reader kLibrary = {2, false};
inline constexpr Reader kTool = {kVersionCount - 1, true};
static_assert(kTypes[kLibraryTypes].versionMinor == kLibrary.lastMinor);

// "0, 1, 2, or 3": the formats 0 to `last`, as a refusal names them.
inline void nameFormats(char (&text)[64], uint8_t last)
{
    size_t at = 0;
    for (unsigned f = 0; f <= last; ++f)
        at += static_cast<size_t>(std::snprintf(text + at, sizeof text - at, "%s%u",
                                                f == 0 ? "" : (f == last ? ", or " : ", "), f));
}

// The LAS header rules over a file's first `got` bytes (at least 107): the
// signature, the version, the point format and the record length, as
// `reader` takes them. Prints why a file is refused and returns -1; returns
// 0 without a word for a colour format of 1.0 or 1.1; otherwise the type.
// `formatMask` selects the bits of the format byte that name the format (a
// LAZ file sets bit 7).
inline int16_t typeOfHeader(const unsigned char *head, size_t got, const char *filename,
                            uint8_t formatMask = 0xFF, const Reader &reader = kLibrary)
{
    if (got < 4 || head[0] != 'L' || head[1] != 'A' || head[2] != 'S' || head[3] != 'F') {
        std::printf("\n%s is not a valid .las file\n\n", filename);
        return -1;
    }
    // Never decide on bytes that the file does not hold.
    if (got < kExaminedBytes) {
        std::printf("\n%s ends after %zu bytes, inside its LAS header\n", filename, got);
        return -1;
    }
    const uint8_t versionMajor = head[24];
    const uint8_t versionMinor = head[25];
    const auto format = static_cast<uint8_t>(head[104] & formatMask);
    const unsigned recordLength = static_cast<unsigned>(head[105] | (head[106] << 8));

    if (versionMajor != 1) {
        std::printf("\nCannot handle las files of version %c.x\n", digit(versionMajor));
        return -1;
    }
    if (versionMinor > reader.lastMinor) {
        std::printf("\nCannot handle las files of version %c.%c\n", digit(versionMajor),
                    digit(versionMinor));
        return -1;
    }
    if (!definesFormat(versionMinor, format)) {
        char formats[64];
        // LAS 1.0 to 1.2 name the formats of 1.2; 1.0 and 1.1 refuse its
        // colour formats without a word.
        if (versionMinor <= 2) {
            if (format <= kVersions[2].lastFormat)
                return 0;
            nameFormats(formats, kVersions[2].lastFormat);
            std::printf("\nPointDataFormatID in %s is %c. Only %s is accepted\n", filename,
                        digit(format), formats);
            return -1;
        }
        nameFormats(formats, kVersions[versionMinor].lastFormat);
        std::printf("\nPointDataFormatID in %s is %u. Only %s is accepted in LAS 1.%u\n", filename,
                    format, formats, versionMinor);
        return -1;
    }
    const int16_t type = typeOf(versionMinor, format);
    const size_t size = recordSize(type);
    if (reader.extraBytes ? recordLength < size : recordLength != size) {
        std::printf("\nData format of %s (%u) is incompatible with Length of Data Record (%u)\n",
                    filename, format, recordLength);
        return -1;
    }
    return type;
}

} // namespace las
