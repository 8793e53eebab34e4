// The LAS types: one table of what each LASType code stands for, and the rules
// that give a header its type. Validation, the header update, the tool's scan,
// report and saved file and the sample generator all read them from here.
// Internal to the project (C++ only, not installed): the public header keeps
// to the records and the twenty routines.
#pragma once

#include "Korvane_LiDAR.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace las {

struct TypeInfo {
    uint8_t versionMinor; // LAS 1.x
    uint8_t pointFormat;  // point data record format, 0 to 3
    uint16_t recordSize;  // bytes of one point record, from its layout
    bool gpsTime;         // the record carries GPSTime at offset 20
    bool colour;          // the record carries Red, Green, Blue
};

// Index: the LASType, 1 to 8. Entry 0 stands for "no type" (0 and -1).
inline constexpr TypeInfo kTypes[9] = {
    {0, 0, 0, false, false},
    {0, 0, sizeof(LAS12fm0), false, false},
    {0, 1, sizeof(LAS12fm1), true, false},
    {1, 0, sizeof(LAS12fm0), false, false},
    {1, 1, sizeof(LAS12fm1), true, false},
    {2, 0, sizeof(LAS12fm0), false, false},
    {2, 1, sizeof(LAS12fm1), true, false},
    {2, 2, sizeof(LAS12fm2), false, true},
    {2, 3, sizeof(LAS12fm3), true, true},
};

constexpr bool isReadable(int type) { return type >= 1 && type <= 8; }

// What a type stands for; entry 0 (record size 0) for anything not 1 to 8.
constexpr const TypeInfo &info(int type) { return kTypes[isReadable(type) ? type : 0]; }

constexpr size_t recordSize(int type) { return info(type).recordSize; }
constexpr bool hasGPSTime(int type) { return info(type).gpsTime; }

// The type of LAS 1.`minor` with point format `format` (both in range): 0 for
// the colour formats of 1.0 and 1.1, which those versions do not define.
constexpr int16_t typeOf(uint8_t minor, uint8_t format)
{
    for (int16_t type = 1; type <= 8; ++type)
        if (kTypes[type].versionMinor == minor && kTypes[type].pointFormat == format)
            return type;
    return 0;
}

// The record layout of point format 0 to 3, the same in every version that
// defines it (LAS 1.2 defines all four); entry 0 for another format.
constexpr const TypeInfo &formatInfo(uint8_t format) { return info(typeOf(2, format)); }

// Versions and formats are shown as one character, '0' plus the value; the
// byte wraps like an unsigned char.
constexpr char digit(uint8_t value) { return static_cast<char>(static_cast<uint8_t>('0' + value)); }

// The bytes that decide the type end at offset 106, the record length.
inline constexpr size_t kExaminedBytes = 107;

// The LAS header rules over a file's first `got` bytes (at most 107): the
// signature, the version, the point format and the record length. Prints why
// a file is refused and returns -1; returns 0 without a word for a colour
// format of 1.0 or 1.1; otherwise the type, 1 to 8. `formatMask` selects the
// bits of the format byte that name the format (a LAZ file sets bit 7).
inline int16_t typeOfHeader(const unsigned char *head, size_t got, const char *filename,
                            uint8_t formatMask = 0xFF)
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
    if (versionMinor > 2) {
        std::printf("\nCannot handle las files of version %c.%c\n", digit(versionMajor),
                    digit(versionMinor));
        return -1;
    }
    if (format > 3) {
        std::printf("\nPointDataFormatID in %s is %c. Only 0, 1, 2, or 3 is accepted\n", filename,
                    digit(format));
        return -1;
    }
    const int16_t type = typeOf(versionMinor, format);
    if (type == 0)
        return 0; // refused without a word
    if (recordLength != recordSize(type)) {
        std::printf("\nData format of %s (%c) is incompatible with Length of Data Record (%u)\n",
                    filename, digit(format), recordLength);
        return -1;
    }
    return type;
}

} // namespace las
