// Writes a synthetic airborne LAS file: pulses of one to four returns over a
// 1 km tile, flown in a few flight lines with a +-20 degree scan, ground under
// vegetation and buildings, increasing GPS times. Deterministic for a seed.
// The "wide" profile spreads the values as large surveys and modern sensors
// do: intensities over the whole 16-bit range, 300 flight lines, and runs of
// points whose GPS time was not recorded (0.0).
// Any version 1.0 to 1.4 and any point format it defines. Formats 6 to 10
// carry what a modern sensor records: up to seven returns a pulse, the scan
// angle in steps of 0.006 degree, two scanner channels, overlap points at the
// swath edges, key-points on the ground, withheld noise above and below the
// surface; wave packets are left empty (descriptor 0), so the file has no
// waveform data. --extra-bytes appends N undocumented bytes to every record,
// described by an Extra Bytes VLR.
//
//   make_sample OUTPUT.las [--points N] [--format 0-10] [--minor 0-4] [--extra-bytes N]
//                          [--seed S] [--profile survey|wide]
#include "Korvane_LiDAR.h"
#include "las_types.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Random {
    uint64_t state;
    uint64_t next()
    {
        // splitmix64: fast, and the same stream on every platform.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

constexpr const char *kUsage =
    "usage: make_sample OUTPUT.las [--points N] [--format 0-10] [--minor 0-4] [--extra-bytes N]\n"
    "                              [--seed S] [--profile survey|wide]\n"
    "Writes a synthetic LAS 1.x survey tile of N points (default 20000, format 1,\n"
    "LAS 1.2, no extra bytes, seed 1, profile survey); the same options always give\n"
    "the same bytes. LAS 1.0 and 1.1 define formats 0 and 1, 1.2 formats 0 to 3,\n"
    "1.3 formats 0 to 5, 1.4 formats 0 to 10.\n";

int usageError(const char *why)
{
    std::fprintf(stderr, "make_sample: %s\n%s", why, kUsage);
    return 2;
}

// A whole number in range, or false.
bool number(const char *text, unsigned long long max, unsigned long long &value)
{
    if (*text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && value <= max;
}

// The header of a variable-length record; the first VLR has nothing after
// it, so the points start past the header.
constexpr size_t kVlrBytes = 54;

void put16(unsigned char *p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(unsigned char *p, double v) { std::memcpy(p, &v, 8); }
void putCount(unsigned char *p, uint64_t v) { std::memcpy(p, &v, 8); }

// The Extra Bytes VLR (LASF_Spec, record 4) describes a record's extra bytes
// in descriptors of 192 bytes. Undocumented bytes (data type 0) state their
// number in the options byte, so one descriptor covers at most 255 of them.
constexpr size_t kDescriptorBytes = 192;
constexpr size_t kBytesADescriptor = 255;

std::vector<unsigned char> extraBytesVlr(size_t extraBytes)
{
    const size_t descriptors = (extraBytes + kBytesADescriptor - 1) / kBytesADescriptor;
    std::vector<unsigned char> vlr(kVlrBytes + descriptors * kDescriptorBytes);
    std::memcpy(vlr.data() + 2, "LASF_Spec", 9);
    put16(vlr.data() + 18, 4);
    put16(vlr.data() + 20, static_cast<uint16_t>(descriptors * kDescriptorBytes));
    std::memcpy(vlr.data() + 22, "undocumented extra bytes", 24);
    for (size_t d = 0; d < descriptors; ++d) {
        unsigned char *e = vlr.data() + kVlrBytes + d * kDescriptorBytes;
        e[2] = 0; // data type: undocumented
        e[3] = static_cast<unsigned char>(
            std::min(kBytesADescriptor, extraBytes - d * kBytesADescriptor));
        const std::string name = "sample bytes " + std::to_string(d + 1);
        std::memcpy(e + 4, name.data(), name.size());
    }
    return vlr;
}

// The public header block of LAS 1.`minor`: the 227 bytes every version
// shares, then for 1.3 the start of waveform data, for 1.4 the start and
// number of EVLRs, the 64-bit point count and its fifteen counts by return.
// This file has no waveform data and no EVLR: those fields stay 0. A LAS 1.4
// header keeps the legacy 32-bit counts 0 for formats 6 to 10 and for more
// points than they can hold, as the format asks.
std::vector<unsigned char> headerBytes(LAS12Header h, uint64_t points,
                                       const uint64_t (&byReturn)[15])
{
    const uint8_t minor = h.VersionMinor;
    const bool legacy = minor < 4 || (h.PointDataFormatID <= 5 && points <= UINT32_MAX);
    h.NumberOfPointReturns = legacy ? static_cast<uint32_t>(points) : 0;
    for (size_t r = 0; r < 5; ++r)
        h.NumberOfPointsByReturn[r] = legacy ? static_cast<uint32_t>(byReturn[r]) : 0;
    std::vector<unsigned char> head(las::headerSize(minor));
    std::memcpy(head.data(), &h, sizeof h);
    if (minor >= 4) {
        putCount(head.data() + 247, points);
        for (size_t r = 0; r < 15; ++r)
            putCount(head.data() + 255 + 8 * r, byReturn[r]);
    }
    return head;
}

} // namespace

int main(int argc, char **argv)
{
    // Everything is checked before the output file is touched.
    for (int a = 1; a < argc; ++a)
        if (std::strcmp(argv[a], "-h") == 0 || std::strcmp(argv[a], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    if (argc < 2 || argv[1][0] == '-')
        return usageError("no output file named");
    const char *out = argv[1];
    unsigned long long points = 20000, format = 1, minor = 2, extraBytes = 0, seed = 1;
    bool wide = false;
    for (int a = 2; a < argc; a += 2) {
        const std::string opt = argv[a];
        if (opt == "--profile") {
            const std::string profile = a + 1 < argc ? argv[a + 1] : "";
            if (profile != "survey" && profile != "wide")
                return usageError("the profile is survey or wide");
            wide = profile == "wide";
            continue;
        }
        unsigned long long *value = opt == "--points"        ? &points
                                    : opt == "--format"      ? &format
                                    : opt == "--minor"       ? &minor
                                    : opt == "--extra-bytes" ? &extraBytes
                                    : opt == "--seed"        ? &seed
                                                             : nullptr;
        if (value == nullptr)
            return usageError(("unknown option " + opt).c_str());
        if (a + 1 >= argc)
            return usageError(("no value after " + opt).c_str());
        if (!number(argv[a + 1], UINT64_MAX, *value))
            return usageError(("not a whole number after " + opt + ": " + argv[a + 1]).c_str());
    }
    if (minor >= las::kVersionCount || format >= las::kFormatCount ||
        !las::definesFormat(static_cast<uint8_t>(minor), static_cast<uint8_t>(format)))
        return usageError("that version does not define that point format");
    if (minor < 4 && points > UINT32_MAX)
        return usageError("a LAS 1.0 to 1.3 header counts at most 4294967295 points");

    const las::PointLayout &layout = las::formatInfo(static_cast<uint8_t>(format));
    if (extraBytes > UINT16_MAX - unsigned{layout.recordSize})
        return usageError("a record, extra bytes included, holds at most 65535 bytes");
    const size_t size = layout.recordSize + extraBytes;
    // Formats 6 to 10: a 4-bit return number and number of returns, the flags
    // in a byte of their own, the scan angle in 16 bits.
    const bool extended = layout.returnBits == 4;

    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.LASF, "LASF", 4);
    h.VersionMajor = 1;
    h.VersionMinor = static_cast<uint8_t>(minor);
    // LAS 1.3 and 1.4 say what the GPS times are: adjusted standard GPS time
    // (bit 0); LAS 1.4 formats 6 to 10 must state their coordinate system in
    // WKT (bit 4), were there one.
    if (minor >= 3 && layout.gpsTime)
        h.GlobalEncoding = static_cast<uint16_t>(1u | (extended ? 16u : 0u));
    std::strcpy(h.SystemIdentifier, "SYNTHETIC");
    std::strcpy(h.GeneratingSoftware, "Tarvik make_sample");
    h.FileCreationDay = 140;
    h.FileCreationYear = 2026;
    h.HeaderSize = las::headerSize(h.VersionMinor);
    const std::vector<unsigned char> described =
        extraBytes > 0 ? extraBytesVlr(extraBytes) : std::vector<unsigned char>();
    h.OffsetToData = static_cast<uint32_t>(h.HeaderSize + kVlrBytes + described.size());
    h.NumberOfVariableLengthRecords = extraBytes > 0 ? 2 : 1;
    h.PointDataFormatID = static_cast<uint8_t>(format);
    h.PointDataRecordLength = static_cast<uint16_t>(size);
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = 0.01;
    h.XOffset = 512000.0;
    h.YOffset = 6780000.0;
    h.ZOffset = 0.0;

    std::FILE *f = std::fopen(out, "wb");
    if (f == nullptr) {
        std::perror(out);
        return 1;
    }
    unsigned char vlr[kVlrBytes] = {};
    std::memcpy(vlr + 2, "Tarvik", 6);
    put16(vlr + 18, 1);
    std::memcpy(vlr + 22, "synthetic survey tile", 21);
    uint64_t byReturn[15] = {};
    // Rewritten with the true counts and bounds at the end.
    const std::vector<unsigned char> placeholder = headerBytes(h, 0, byReturn);
    std::fwrite(placeholder.data(), placeholder.size(), 1, f);
    std::fwrite(vlr, sizeof vlr, 1, f);
    if (!described.empty())
        std::fwrite(described.data(), described.size(), 1, f);

    Random rng{seed};
    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN,
            minZ = INT32_MAX, maxZ = INT32_MIN;
    std::vector<unsigned char> block(size * 65536);
    size_t inBlock = 0;

    const int kLines = wide ? 300 : 5;                      // flight lines across the tile
    const double kPulseSeconds = 1.0 / 200000.0;            // a 200 kHz scanner
    double time = 2.4e8 + static_cast<double>(seed % 1000); // adjusted standard GPS time
    // About 1.7 returns a pulse: each flight line flies its share of the pulses
    // along the whole tile.
    const double linePulses = std::max(1.0, static_cast<double>(points) / 1.7 / kLines);
    unsigned long long written = 0;
    for (unsigned long long pulse = 0; written < points; ++pulse) {
        const double flown = static_cast<double>(pulse) / linePulses;
        const int line = std::min(kLines - 1, static_cast<int>(flown));
        const double sweep = std::sin(static_cast<double>(pulse % 400) * (3.14159265 / 200.0));
        const int scanAngle = static_cast<int>(std::lround(20.0 * sweep));
        const double x = (line + 0.5 + 0.45 * sweep) * (1000.0 / kLines);
        const double y = std::min(999.0, 1000.0 * (flown - line)) + 0.5 * rng.uniform();
        const double ground = 120.0 + 40.0 * std::sin(x / 170.0) + 25.0 * std::cos(y / 230.0);
        const bool building = std::fmod(x, 250.0) < 40.0 && std::fmod(y, 300.0) < 50.0;
        const double r = rng.uniform();
        int returns = building ? 1 : r < 0.55 ? 1 : r < 0.8 ? 2 : r < 0.93 ? 3 : 4;
        // A sensor of formats 6 to 10 splits a pulse into more returns in a
        // dense canopy: some five pulses in two hundred have five to seven.
        if (extended && returns == 4 && r > 0.975)
            returns = 5 + static_cast<int>((r - 0.975) * 120.0);
        const double canopy = building ? 9.0 : 1.5 + 20.0 * rng.uniform();
        time += kPulseSeconds;

        for (int ret = 1; ret <= returns && written < points; ++ret, ++written) {
            const bool last = ret == returns;
            double z = last ? ground : ground + canopy * (1.0 - (ret - 1.0) / returns);
            int cls = last ? (building ? 6 : 2)
                           : (z - ground > 12.0  ? 5
                              : z - ground > 3.0 ? 4
                                                 : 3);
            if (rng.below(2000) == 0) {     // a few outliers
                if (extended && ret == 1) { // a bird: high noise (class 18)
                    z = ground + 150.0 + 100.0 * rng.uniform();
                    cls = 18;
                } else { // a low point: multipath, class 7
                    z = ground - 30.0 * rng.uniform();
                    cls = 7;
                }
            } else if (rng.below(50) == 0) {
                cls = 1;
            }
            const int intensity = wide ? rng.below(65536)
                                       : std::clamp(static_cast<int>((last ? 380.0 : 220.0) / ret +
                                                                     60.0 * rng.uniform() - 30.0),
                                                    0, 65535);
            const int edge = (pulse % 400 == 0) ? 1 : 0;
            const int direction = (pulse % 400) < 200 ? 1 : 0;

            const auto X = static_cast<int32_t>(std::lround((x + 0.3 * ret) / 0.01));
            const auto Y = static_cast<int32_t>(std::lround(y / 0.01));
            const auto Z = static_cast<int32_t>(std::lround(z / 0.01));
            minX = std::min(minX, X);
            maxX = std::max(maxX, X);
            minY = std::min(minY, Y);
            maxY = std::max(maxY, Y);
            minZ = std::min(minZ, Z);
            maxZ = std::max(maxZ, Z);
            ++byReturn[ret - 1];

            unsigned char *p = block.data() + inBlock * size;
            put32(p + offsetof(LAS12fm0, X), static_cast<uint32_t>(X));
            put32(p + offsetof(LAS12fm0, Y), static_cast<uint32_t>(Y));
            put32(p + offsetof(LAS12fm0, Z), static_cast<uint32_t>(Z));
            put16(p + layout.intensity, static_cast<uint16_t>(intensity));
            p[layout.classification] = static_cast<unsigned char>(cls);
            p[layout.userData] = 0;
            put16(p + layout.pointSourceID, static_cast<uint16_t>(101 + line));
            if (extended) {
                p[layout.returns] = static_cast<uint8_t>(ret | returns << 4);
                // Synthetic: a ground point in 5000 pulses, added by hand;
                // key-point: the ground point of every 50th pulse; withheld:
                // noise; overlap: the outer tenth of the swath on each side,
                // which the next line covers again. Two scanner channels
                // fire by turns.
                const bool onGround = cls == 2;
                const int flags = (onGround && pulse % 5000 == 17 ? 1 : 0) |
                                  (onGround && pulse % 50 == 0 ? 2 : 0) |
                                  (cls == 7 || cls == 18 ? 4 : 0) |
                                  (std::fabs(sweep) > 0.9 ? 8 : 0);
                const int channel = static_cast<int>(pulse & 1);
                p[layout.flags] =
                    static_cast<uint8_t>(flags | channel << 4 | direction << 6 | edge << 7);
                const auto steps = static_cast<int16_t>(std::lround(20.0 * sweep / 0.006));
                put16(p + layout.scanAngle, static_cast<uint16_t>(steps));
            } else {
                p[layout.returns] =
                    static_cast<uint8_t>(ret | returns << 3 | direction << 6 | edge << 7);
                p[layout.scanAngle] = static_cast<unsigned char>(static_cast<int8_t>(scanAngle));
            }
            // One run of 3000 pulses in four with no GPS time recorded.
            if (layout.gpsTime)
                put64(p + layout.gpsTimeAt, wide && (pulse / 3000) % 4 == 3 ? 0.0 : time);
            const auto shade = static_cast<uint16_t>(std::min(65535, intensity * 100));
            if (layout.colour) {
                unsigned char *c = p + layout.colourAt;
                put16(c, cls == 2 ? static_cast<uint16_t>(shade / 2) : shade);
                put16(c + 2, shade);
                put16(c + 4, static_cast<uint16_t>(shade / 3));
            }
            // Leaves shine in the near infrared.
            if (layout.nir)
                put16(p + layout.nirAt, cls >= 3 && cls <= 5
                                            ? static_cast<uint16_t>(65535 - shade / 4)
                                            : static_cast<uint16_t>(shade / 2));
            // Bytes that no reader may take for the next record's fields.
            for (size_t k = 0; k < extraBytes; ++k)
                p[layout.recordSize + k] = static_cast<unsigned char>(written * 7 + k * 31 + 0x5A);
            if (++inBlock == 65536) {
                std::fwrite(block.data(), size, inBlock, f);
                inBlock = 0;
            }
        }
    }
    std::fwrite(block.data(), size, inBlock, f);

    if (points > 0) {
        h.MaxX = maxX * h.XScaleFactor + h.XOffset;
        h.MinX = minX * h.XScaleFactor + h.XOffset;
        h.MaxY = maxY * h.YScaleFactor + h.YOffset;
        h.MinY = minY * h.YScaleFactor + h.YOffset;
        h.MaxZ = maxZ * h.ZScaleFactor + h.ZOffset;
        h.MinZ = minZ * h.ZScaleFactor + h.ZOffset;
    }
    const std::vector<unsigned char> head = headerBytes(h, points, byReturn);
    std::rewind(f);
    std::fwrite(head.data(), head.size(), 1, f);
    if (std::ferror(f) || std::fclose(f) != 0) {
        std::perror(out);
        return 1;
    }
    return 0;
}
