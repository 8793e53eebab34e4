// A whole Tarvik run, "Tarvik in.las -d -s", on arbitrary file bytes. Every
// run ends either complete, on a file that the header rules of LAS 1.0 to 1.4
// read and that holds every record its header promises, with a saved file
// equal to one built here from a count of those records, or with status -1
// and no saved file; the input is never changed. Bytes whose format byte has
// the compression bit set are run as in.laz: complete with exactly the points
// the header promises, or refused, without a saved file.
#include "harness.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

std::string line(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string line(const char *format, ...)
{
    // A double printed with %f takes up to 317 characters, and a line two.
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        fuzz::fail("a saved line longer than expected");
    return text;
}

double doubleAt(const std::string &b, size_t at)
{
    double v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// The rules of the LAS versions, written out here apart from the tool's own
// table: the base record size of each point format, the last format and the
// header size of each version 1.0 to 1.4.
constexpr uint64_t kBaseSize[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
constexpr uint64_t kLastFormat[5] = {1, 1, 3, 5, 10};
constexpr uint64_t kHeaderSize[5] = {227, 227, 227, 235, 375};

// What a file of LAS 1.0-1.4 that the tool may summarise holds.
struct Records {
    uint64_t minor, format, offset, count, length;
};

// The records of a file that the header rules let through, or nothing: a
// signature, version 1.0-1.4, a format of that version (LAS 1.0 and 1.1
// colour formats are refused), records at least the format's base size;
// from 1.3 a HeaderSize of at least the version's, and OffsetToData at least
// it; the 64-bit count of 1.4, whose legacy count is 0 or the same; every
// promised record in the file, and before the first EVLR where there are any.
std::optional<Records> readable(const std::string &b)
{
    if (b.size() < 227 || b.compare(0, 4, "LASF") != 0)
        return std::nullopt;
    Records r{fuzz::le(b, 25, 1), fuzz::le(b, 104, 1), fuzz::le(b, 96, 4), fuzz::le(b, 107, 4),
              fuzz::le(b, 105, 2)};
    if (fuzz::le(b, 24, 1) != 1 || r.minor > 4 || r.format > kLastFormat[r.minor] ||
        r.length < kBaseSize[r.format] || b.size() < kHeaderSize[r.minor])
        return std::nullopt;
    const uint64_t headerSize = r.minor >= 3 ? fuzz::le(b, 94, 2) : 227;
    if (headerSize < kHeaderSize[r.minor] || r.offset < headerSize)
        return std::nullopt;
    if (r.minor == 4) {
        const uint64_t legacy = r.count;
        r.count = fuzz::le(b, 247, 8);
        if (legacy != 0 && legacy != r.count)
            return std::nullopt;
    }
    if (r.offset > b.size() || r.count > (b.size() - r.offset) / r.length)
        return std::nullopt;
    if (r.minor == 4 && fuzz::le(b, 243, 4) != 0 &&
        fuzz::le(b, 235, 8) < r.offset + r.count * r.length)
        return std::nullopt;
    return r;
}

// Where the counted fields lie. Formats 6-10 hold 4-bit return numbers, the
// flags in byte 15 and a 16-bit scan angle in steps of 0.006 degree.
struct Fields {
    bool extended, gps;
    size_t classification, angle, pointSource, gpsTime;
};

Fields fieldsOf(uint64_t format)
{
    if (format >= 6)
        return {true, true, 16, 18, 20, 22};
    return {false, format == 1 || format >= 3, 15, 16, 18, 20};
}

// A 16-bit angle under its nearest whole degree, halves away from zero.
int degrees(int16_t steps)
{
    const int thousandths = 6 * steps;
    return thousandths >= 0 ? (thousandths + 500) / 1000 : -((-thousandths + 500) / 1000);
}

// The saved file of "-d -s" on a file that holds every promised record,
// counted here record by record, straight from the bytes.
std::string expectedSaved(const std::string &b, const Records &r)
{
    const Fields f = fieldsOf(r.format);
    // Starting values that any real bound replaces; NaN bounds replace none.
    double lo[3] = {1e11, 1e11, 1e11}, hi[3] = {-1e11, -1e11, -1e11};
    for (size_t axis = 0; axis < 3; ++axis) {
        const double max = doubleAt(b, 179 + 16 * axis), min = doubleAt(b, 187 + 16 * axis);
        if (max > hi[axis])
            hi[axis] = max;
        if (min < lo[axis])
            lo[axis] = min;
    }
    double minGPS = 1e11, maxGPS = -1e11;
    std::vector<uint64_t> returns(16), numbers(16), classes(256), flags(4), intensity(65536),
        user(256), source(65536);
    std::map<int, uint64_t> angle; // by rank or degree
    for (uint64_t k = 0; k < r.count; ++k) {
        const size_t at = static_cast<size_t>(r.offset + k * r.length);
        const auto bitfield = static_cast<size_t>(fuzz::le(b, at + 14, 1));
        ++returns[f.extended ? bitfield & 15 : bitfield & 7];
        ++numbers[f.extended ? bitfield >> 4 : (bitfield >> 3) & 7];
        ++classes[fuzz::le(b, at + f.classification, 1)];
        for (size_t bit = 0; f.extended && bit < 4; ++bit)
            flags[bit] += (fuzz::le(b, at + 15, 1) >> bit) & 1;
        ++intensity[fuzz::le(b, at + 12, 2)];
        if (f.extended)
            ++angle[degrees(static_cast<int16_t>(fuzz::le(b, at + f.angle, 2)))];
        else
            ++angle[static_cast<int8_t>(fuzz::le(b, at + f.angle, 1))];
        ++user[fuzz::le(b, at + 17, 1)];
        ++source[fuzz::le(b, at + f.pointSource, 2)];
        if (f.gps) {
            const double t = doubleAt(b, at + f.gpsTime);
            if (t < minGPS)
                minGPS = t;
            if (t > maxGPS)
                maxGPS = t;
        }
    }
    const auto d = [](uint64_t v) { return static_cast<double>(v); };
    std::string out = line("TotalPoints %18.0f\n", d(r.count));
    const char axes[3] = {'X', 'Y', 'Z'};
    for (size_t axis = 0; axis < 3; ++axis)
        out += line("%cMin %28.2f\n%cMax %28.2f\n", axes[axis], lo[axis], axes[axis], hi[axis]);
    out += f.gps ? line("GPSTimeMin %26.6f\nGPSTimeMax %26.6f\n", minGPS, maxGPS)
                 : "GPSTimeMin\nGPSTimeMax\n";
    const char *ordinal[5] = {"", "1st", "2nd", "3rd", "4th"};
    for (size_t n = 1; n <= 15; ++n)
        if (n <= 4)
            out += line("%sReturns %19.0f\n", ordinal[n], d(returns[n]));
        else if (returns[n] > 0)
            out += line("%zuthReturns %19.0f\n", n, d(returns[n]));
    for (size_t n = 1; n <= 15; ++n)
        if (n <= 4 || numbers[n] > 0)
            out += line("NumberReturns%zu %15.0f\n", n, d(numbers[n]));
    for (size_t c = 0; c < 256; ++c)
        if (classes[c] > 0)
            out += line("Class%03zu %21.0f\n", c, d(classes[c]));
    // Formats 6-10 only; each count's units digit in column 30.
    const char *flagWords[4] = {"Synthetic", "KeyPoint", "Withheld", "Overlap"};
    for (size_t bit = 0; bit < 4; ++bit)
        if (flags[bit] > 0)
            out += line("%s %*.0f\n", flagWords[bit],
                        29 - static_cast<int>(std::strlen(flagWords[bit])), d(flags[bit]));
    for (size_t v = 0; v < 65536; ++v)
        if (intensity[v] > 0)
            out += line("Intensity%05zu %15.0f\n", v, d(intensity[v]));
    for (const auto &[at, count] : angle)
        out += at < 0 ? line("ScanAngleRank%04d %12.0f\n", at, d(count))
                      : line("ScanAngleRank%03d %13.0f\n", at, d(count));
    for (size_t u = 0; u < 256; ++u)
        if (user[u] > 0)
            out += line("UserData%03zu %18.0f\n", u, d(user[u]));
    for (size_t p = 0; p < 65536; ++p)
        if (source[p] > 0)
            out += line("PointSourceID%05zu %11.0f\n", p, d(source[p]));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::quietStdout();
    return 0;
}

namespace {

int compressedRun(const std::string &bytes)
{
    static const std::string input = fuzz::inWorkspace("in.laz");
    static const std::string saved = fuzz::inWorkspace("in_stats.asc");
    fuzz::writeFile(input, bytes);
    std::remove(saved.c_str());
    const int status = fuzz::runTool({"in.laz", "-d", "-s"});
    if (fuzz::readFile(input) != bytes)
        fuzz::fail("the run changed its input");
    if (!fuzz::ranToTheEnd(status, saved))
        return 0;
    // LAS 1.4 counts its points in 64 bits.
    const uint64_t points =
        fuzz::le(bytes, 25, 1) == 4 ? fuzz::le(bytes, 247, 8) : fuzz::le(bytes, 107, 4);
    const std::string total = line("TotalPoints %18.0f\n", static_cast<double>(points));
    if (fuzz::readFile(saved).compare(0, total.size(), total) != 0)
        fuzz::fail("a LAZ run counted other than its header's points");
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 104 && (data[104] & 0x80) != 0)
        return compressedRun(std::string(reinterpret_cast<const char *>(data), size));
    static const std::string input = fuzz::inWorkspace("in.las");
    static const std::string saved = fuzz::inWorkspace("in_stats.asc");
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    fuzz::writeFile(input, bytes);
    std::remove(saved.c_str());

    const int status = fuzz::runTool({"in.las", "-d", "-s"});
    if (fuzz::readFile(input) != bytes)
        fuzz::fail("the run changed its input");
    if (!fuzz::ranToTheEnd(status, saved))
        return 0;

    // A complete run read every promised record: the file must hold them.
    const std::optional<Records> records = readable(bytes);
    if (!records)
        fuzz::fail(
            "a run succeeded on a file that the header rules refuse or that it cannot "
            "have read whole");
    const std::string want = expectedSaved(bytes, *records);
    if (fuzz::readFile(saved) != want)
        fuzz::fail("saved figures differ from a count of the records:\n", want);
    return 0;
}
