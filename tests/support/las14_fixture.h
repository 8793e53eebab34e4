// LAS 1.3 and 1.4 files and records of every point format (0 to 10), with
// extra bytes, built byte by byte for tests like those of las_fixture.h: the
// bytes a rule depends on stand in the test, independent of the project's
// tables.
#pragma once

#include "las_fixture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture14 {

using fixture::put;
using fixture::putDouble;

// The fields every format has, in the widths of formats 6-10; formats 0-5
// take the low byte of the returns, classification and scan angle.
struct Point {
    uint16_t intensity = 0;
    uint8_t returns = 0x11; // 6-10: return 1 (bits 0-3) of 1 (bits 4-7); 0-5: the bitfield
    uint8_t flags = 0;      // 6-10: classification flags (bits 0-3), channel, direction, edge
    uint8_t classification = 2;
    int16_t scanAngle = 0; // 6-10: steps of 0.006 degrees; 0-5: the rank, one signed byte
    uint8_t userData = 0;
    uint16_t pointSourceID = 0;
    double gpsTime = 0.0;
};

inline Point point(uint8_t returns, uint8_t flags, uint8_t classification, int16_t scanAngle,
                   uint16_t intensity, uint8_t userData, uint16_t pointSourceID, double gpsTime)
{
    return {intensity, returns, flags, classification, scanAngle, userData, pointSourceID, gpsTime};
}

// The base size of each format: its fields without extra bytes.
inline int formatSize(int format)
{
    static const int kSize[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    return format >= 0 && format <= 10 ? kSize[format] : 30;
}

struct Las {
    uint8_t versionMajor = 1, versionMinor = 4, format = 6;
    int extraBytes = 0;
    int recordLength = -1;     // -1: the format's size plus the extra bytes
    int headerSize = -1;       // -1: 235 for 1.3, 375 for 1.4, 227 before
    int64_t offsetToData = -1; // -1: the header size plus the VLR bytes
    // The count: the legacy 32-bit field before 1.4; in 1.4 the 64-bit one,
    // with the legacy field -1: as writers fill it (the count for formats
    // 0-5 where it fits, else 0).
    int64_t pointCount = -1; // -1: points.size()
    int64_t legacyCount = -1;
    uint64_t firstEvlr = 0; // 1.4: where the first EVLR starts
    uint32_t evlrCount = 0;
    double maxX = 100, minX = 0, maxY = 200, minY = 10, maxZ = 30, minZ = -5;
    std::string vlrBytes; // raw bytes between the header and the points
    std::vector<Point> points;
    std::string trailing; // raw bytes after the points: waveform data, EVLRs
};

// The bytes of the version's header; HeaderSize may say otherwise.
inline int naturalHeaderSize(const Las &las)
{
    return las.versionMinor == 3 ? 235 : las.versionMinor >= 4 ? 375 : 227;
}

// The header's bytes: the version's, or more where HeaderSize says more.
inline int headerBytes(const Las &las) { return std::max(naturalHeaderSize(las), las.headerSize); }

inline uint64_t countOf(const Las &las)
{
    return las.pointCount >= 0 ? static_cast<uint64_t>(las.pointCount) : las.points.size();
}

// The public header block, as large as its version's.
inline std::string header(const Las &las)
{
    const int size = headerBytes(las);
    std::string s = "LASF";
    put(s, 0, 4); // FileSourceID, GlobalEncoding
    put(s, 0, 16);
    put(s, las.versionMajor, 1);
    put(s, las.versionMinor, 1);
    std::string text(32, '\0');
    text.replace(0, 7, "FIXTURE");
    s += text + text;
    put(s, 100, 2);
    put(s, 2024, 2);
    put(s, static_cast<uint64_t>(las.headerSize >= 0 ? las.headerSize : size), 2);
    const int64_t offset =
        las.offsetToData >= 0 ? las.offsetToData : size + static_cast<int64_t>(las.vlrBytes.size());
    put(s, static_cast<uint64_t>(offset), 4);
    put(s, las.vlrBytes.empty() ? 0 : 1, 4);
    put(s, las.format, 1);
    put(s,
        static_cast<uint64_t>(las.recordLength >= 0 ? las.recordLength
                                                    : formatSize(las.format) + las.extraBytes),
        2);
    const uint64_t count = countOf(las);
    uint64_t legacy = count;
    if (las.legacyCount >= 0)
        legacy = static_cast<uint64_t>(las.legacyCount);
    else if (las.versionMinor >= 4 && (las.format > 5 || count > 0xFFFFFFFFu))
        legacy = 0;
    put(s, legacy, 4);
    put(s, 0, 20); // points by return
    for (double v : {0.01, 0.01, 0.01, 0.0, 0.0, 0.0})
        putDouble(s, v);
    for (double v : {las.maxX, las.minX, las.maxY, las.minY, las.maxZ, las.minZ})
        putDouble(s, v);
    if (las.versionMinor >= 3)
        put(s, 0, 8); // start of waveform data
    if (las.versionMinor >= 4) {
        put(s, las.firstEvlr, 8);
        put(s, las.evlrCount, 4);
        put(s, count, 8);
        put(s, 0, 15 * 8); // points by return
    }
    s.resize(static_cast<size_t>(size), '\0');
    return s;
}

// One record of `format`, its extra bytes filled with 0xEE.
inline std::string record(const Point &p, int format, int extraBytes = 0)
{
    std::string s;
    put(s, 0x01020304, 4); // X, Y, Z: never read
    put(s, 0x05060708, 4);
    put(s, 0x090A0B0C, 4);
    put(s, p.intensity, 2);
    put(s, p.returns, 1);
    const auto angle = static_cast<uint16_t>(p.scanAngle);
    if (format <= 5) {
        put(s, p.classification, 1);
        put(s, angle, 1);
        put(s, p.userData, 1);
        put(s, p.pointSourceID, 2);
        if (format != 0 && format != 2)
            putDouble(s, p.gpsTime);
    } else {
        put(s, p.flags, 1);
        put(s, p.classification, 1);
        put(s, p.userData, 1);
        put(s, angle, 2);
        put(s, p.pointSourceID, 2);
        putDouble(s, p.gpsTime);
    }
    const bool colour =
        format == 2 || format == 3 || format == 5 || format == 7 || format == 8 || format == 10;
    if (colour)
        s += std::string(6, '\x7C');
    if (format == 8 || format == 10)
        s += std::string(2, '\x7D'); // NIR
    if (format == 4 || format == 5 || format == 9 || format == 10)
        s += std::string(29, '\x7E'); // wave packet
    return s + std::string(static_cast<size_t>(extraBytes), '\xEE');
}

// The whole file: header, VLR bytes, the records, trailing bytes.
inline std::string bytes(const Las &las)
{
    std::string s = header(las) + las.vlrBytes;
    for (const Point &p : las.points)
        s += record(p, las.format, las.extraBytes);
    return s + las.trailing;
}

} // namespace fixture14
