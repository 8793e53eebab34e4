// The counting loop. Per record it counts four 16-bit words rather than seven
// fields: Intensity, the returns byte with Classification, ScanAngleRank with
// UserData, and PointSourceID, at the offsets of the format's layout; the
// words are split into their fields when the counts are folded into the
// tallies. Without -d only the returns word is counted.
#include "counting.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "LAS records are little-endian and are counted in place");

namespace {

enum Word { kIntensity, kBitfieldAndClass, kScanAngleAndUser, kPointSourceID, kWords };
constexpr size_t kWordValues = 65536;

// Where the four words lie in a record of point format kFormat.
template <uint8_t kFormat> struct Words {
    static constexpr const las::PointLayout &layout = las::kFormats[kFormat];
    static_assert(layout.classification == layout.returns + 1 &&
                      layout.userData == layout.scanAngle + 1 && layout.scanAngleBytes == 1 &&
                      layout.returnBits == 3,
                  "the words pair the returns byte with the class, the rank with the user data");
    static constexpr size_t offset[kWords] = {layout.intensity, layout.returns, layout.scanAngle,
                                              layout.pointSourceID};
};

inline uint16_t wordAt(const unsigned char *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <size_t kAt> inline double timeAt(const unsigned char *record)
{
    double v;
    std::memcpy(&v, record + kAt, sizeof v);
    return v;
}

// The first time in the records that compares equal to zero, +0 or -0: of
// several zero extremes a point-by-point scan keeps the one met first. Only
// called when one is there.
template <size_t kRecordSize, size_t kAt> double firstZero(const unsigned char *rec, size_t n)
{
    for (size_t k = 0; k < n; ++k, rec += kRecordSize)
        if (timeAt<kAt>(rec) == 0.0)
            return timeAt<kAt>(rec);
    return 0.0;
}

// Successive points often share a word (one class, one flight line), so
// alternate records count into two lanes and no increment waits for the one
// just before it.
template <uint8_t kFormat, bool kDetailed>
void countRecords(const unsigned char *rec, size_t n, uint32_t *const lanes[kWords][2], double &min,
                  double &max)
{
    // The record size, the words' offsets and the GPS time are constants here.
    constexpr const las::PointLayout &layout = las::kFormats[kFormat];
    constexpr size_t kRecordSize = layout.recordSize;
    constexpr bool kGPS = layout.gpsTime;
    constexpr size_t kTimeAt = layout.gpsTimeAt;
    constexpr const size_t(&kWordOffset)[kWords] = Words<kFormat>::offset;
    constexpr size_t kFirst = kDetailed ? kIntensity : kBitfieldAndClass;
    constexpr size_t kCounted = kDetailed ? kWords : 1;
    // The tables in locals, so that no count could seem to move them.
    uint32_t *__restrict lane0[kCounted];
    uint32_t *__restrict lane1[kCounted];
    for (size_t word = 0; word < kCounted; ++word) {
        lane0[word] = lanes[kFirst + word][0];
        lane1[word] = lanes[kFirst + word][1];
    }
    // Four running extremes, so that no comparison waits for the previous one.
    double lo0 = min, lo1 = min, lo2 = min, lo3 = min;
    double hi0 = max, hi1 = max, hi2 = max, hi3 = max;
    auto extremes = [](const unsigned char *r, double &lo, double &hi) {
        const double time = timeAt<kTimeAt>(r);
        lo = time < lo ? time : lo;
        hi = time > hi ? time : hi;
    };
    size_t k = 0;
    for (const unsigned char *r = rec; k + 4 <= n; k += 4, r += 4 * kRecordSize) {
        for (size_t word = 0; word < kCounted; ++word) {
            const size_t at = kWordOffset[kFirst + word];
            ++lane0[word][wordAt(r + at)];
            ++lane1[word][wordAt(r + kRecordSize + at)];
            ++lane0[word][wordAt(r + 2 * kRecordSize + at)];
            ++lane1[word][wordAt(r + 3 * kRecordSize + at)];
        }
        if constexpr (kGPS) {
            extremes(r, lo0, hi0);
            extremes(r + kRecordSize, lo1, hi1);
            extremes(r + 2 * kRecordSize, lo2, hi2);
            extremes(r + 3 * kRecordSize, lo3, hi3);
        }
    }
    for (; k < n; ++k)
        for (size_t word = 0; word < kCounted; ++word)
            ++lane0[word][wordAt(rec + k * kRecordSize + kWordOffset[kFirst + word])];
    if constexpr (kGPS) {
        double blockMin = lo0, blockMax = hi0;
        for (double lo : {lo1, lo2, lo3})
            blockMin = lo < blockMin ? lo : blockMin;
        for (double hi : {hi1, hi2, hi3})
            blockMax = hi > blockMax ? hi : blockMax;
        for (size_t tail = n & ~size_t{3}; tail < n; ++tail)
            extremes(rec + tail * kRecordSize, blockMin, blockMax);
        // Every value but zero has one bit pattern, so the order of the
        // comparisons cannot change the result; -0 and +0 compare equal but
        // print differently, so a zero extreme is the first zero met.
        min = blockMin == 0.0 ? firstZero<kRecordSize, kTimeAt>(rec, n) : blockMin;
        max = blockMax == 0.0 ? firstZero<kRecordSize, kTimeAt>(rec, n) : blockMax;
    }
}

// One loop per point format the types read.
template <bool kDetailed> auto countFunction(uint8_t pointFormat)
{
    switch (pointFormat) {
    case 0: return countRecords<0, kDetailed>;
    case 1: return countRecords<1, kDetailed>;
    case 2: return countRecords<2, kDetailed>;
    default: return countRecords<3, kDetailed>;
    }
}
static_assert(las::kTypes[las::kLibraryTypes].pointFormat == 3,
              "a counting loop for every format read");

// One value of `from` replaces `into`'s when it lies strictly beyond it, or
// when it is equal (the two zeros) and was met first.
void takeMin(double &value, PointPosition &at, double candidate, PointPosition candidateAt)
{
    if (candidate < value || (candidate == value && candidateAt < at)) {
        value = candidate;
        at = candidateAt;
    }
}

void takeMax(double &value, PointPosition &at, double candidate, PointPosition candidateAt)
{
    if (candidate > value || (candidate == value && candidateAt < at)) {
        value = candidate;
        at = candidateAt;
    }
}

} // namespace

void combine(GpsExtremes &into, const GpsExtremes &from)
{
    takeMin(into.min, into.minAt, from.min, from.minAt);
    takeMax(into.max, into.maxAt, from.max, from.maxAt);
}

RecordCounter::RecordCounter(int16_t LASType, bool detailed, uint32_t *lanes)
    : first_(detailed ? kIntensity : kBitfieldAndClass),
      last_(detailed ? kPointSourceID : kBitfieldAndClass), hasGps_(las::hasGPSTime(LASType))
{
    const uint8_t format = las::info(LASType).pointFormat;
    count_ = detailed ? countFunction<true>(format) : countFunction<false>(format);
    for (size_t word = 0; word < kWords; ++word)
        for (size_t lane = 0; lane < 2; ++lane)
            lane_[word][lane] = lanes + (word * 2 + lane) * kWordValues;
}

RecordCounter::~RecordCounter() = default;

void RecordCounter::count(const unsigned char *records, size_t n, PointPosition position)
{
    double min = kNoGpsTime.min, max = kNoGpsTime.max;
    count_(records, n, lane_, min, max);
    sinceFold_ += n;
    if (hasGps_)
        combine(gps_, {min, max, position, position});
}

void RecordCounter::foldInto(PointTallies &t, bool last)
{
    for (size_t word = first_; word <= last_; ++word) {
        for (uint32_t *counts : lane_[word]) {
            for (size_t v = 0; v < kWordValues; ++v) {
                const uint64_t c = counts[v];
                if (c == 0)
                    continue;
                switch (word) {
                case kIntensity:
                    t.IntensityCount[v] += c;
                    markWritten(t.intensityPages, v);
                    break;
                case kPointSourceID:
                    t.PointSourceIDCount[v] += c;
                    markWritten(t.pointSourcePages, v);
                    break;
                case kBitfieldAndClass:
                    t.ReturnNumberCount[v & 7] += c;
                    t.NumberReturnsCount[(v >> 3) & 7] += c;
                    t.ClassificationCount[v >> 8] += c;
                    break;
                default:
                    t.ScanAngleRankCount[v & 0xFF] += c;
                    t.UserDataCount[v >> 8] += c;
                    break;
                }
            }
            if (!last)
                std::memset(counts, 0, kWordValues * sizeof *counts);
        }
    }
    t.ReturnCount += sinceFold_;
    sinceFold_ = 0;
}
