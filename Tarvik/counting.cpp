// The counting loop. Per record it counts a few 16-bit words rather than
// every field, at the offsets of the format's layout; the words are split
// into their fields when the counts are folded into the tallies:
//   formats 0-5:  Intensity, the returns byte with Classification,
//                 ScanAngleRank with UserData, PointSourceID;
//   formats 6-10: Intensity, the returns byte with the flags byte,
//                 Classification with UserData, the 16-bit scan angle,
//                 PointSourceID.
// Without -d only the returns word is counted, and in formats 6-10 the class
// word with it.
#include "counting.h"

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "LAS records are little-endian and are counted in place");

namespace {

enum Word { kIntensity, kReturns, kClassAndUser, kScanAngle, kPointSourceID };
constexpr size_t kWords = RecordCounter::kWords;
static_assert(kPointSourceID + 1 == kWords);
constexpr size_t kWordValues = 65536;

// The words counted, in order.
struct WordList {
    size_t n = 0;
    size_t word[kWords] = {};
};

constexpr WordList countedWords(bool extended, bool detailed)
{
    WordList list;
    for (size_t w = 0; w < kWords; ++w)
        if (w == kReturns || (w == kClassAndUser ? extended : detailed))
            list.word[list.n++] = w;
    return list;
}

// The layers of a layered LAZ chunk (formats 6-10) that hold the fields a
// word gives the figures. POINT14's first layer, the returns, comes with every
// decode. The class word's user data counts only with -d: without, its byte
// may be any value, as the fold takes the class alone.
constexpr uint32_t wordLayers(size_t word, bool detailed)
{
    switch (word) {
    case kIntensity: return laz::kLayerIntensity;
    case kReturns: return laz::kLayerFlags;
    case kClassAndUser: return laz::kLayerClassification | (detailed ? laz::kLayerUserData : 0u);
    case kScanAngle: return laz::kLayerScanAngle;
    default: return laz::kLayerPointSource;
    }
}

// The layers the counting of formats 6-10 reads: its words' and the GPS time
// of the extremes.
constexpr uint32_t countedLayers(bool detailed)
{
    const WordList counted = countedWords(true, detailed);
    uint32_t layers = laz::kLayerGpsTime;
    for (size_t i = 0; i < counted.n; ++i)
        layers |= wordLayers(counted.word[i], detailed);
    return layers;
}
// What the codec calls a summary's layers and a detailed summary's.
static_assert(countedLayers(false) == laz::kSummaryLayers &&
              countedLayers(true) == laz::kDetailLayers);

// Where the words lie in a record of point format kFormat.
template <uint8_t kFormat> struct Words {
    static constexpr const las::PointLayout &layout = las::kFormats[kFormat];
    static constexpr bool kExtended = layout.returnBits == 4;
    static_assert(kExtended ? layout.flags == layout.returns + 1 &&
                                  layout.userData == layout.classification + 1 &&
                                  layout.scanAngleBytes == 2
                            : layout.classification == layout.returns + 1 &&
                                  layout.userData == layout.scanAngle + 1 &&
                                  layout.scanAngleBytes == 1 && layout.returnBits == 3,
                  "the words pair the returns byte with the class or the flags, the class or "
                  "the rank with the user data");
    static constexpr size_t offset[kWords] = {layout.intensity, layout.returns,
                                              layout.classification, layout.scanAngle,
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
template <size_t kAt> double firstZero(const unsigned char *rec, size_t n, size_t stride)
{
    for (size_t k = 0; k < n; ++k, rec += stride)
        if (timeAt<kAt>(rec) == 0.0)
            return timeAt<kAt>(rec);
    return 0.0;
}

// Successive points often share a word (one class, one flight line), so
// alternate records count into two lanes and no increment waits for the one
// just before it.
template <uint8_t kFormat, bool kDetailed, bool kOwnSize>
void countRecords(const unsigned char *rec, size_t n, size_t anyStride,
                  uint32_t *const lanes[kWords][2], double &min, double &max)
{
    // The words' offsets and the GPS time are constants here, and so is the
    // stride of records without extra bytes: a constant stride folds into
    // the addresses, which counts them faster.
    constexpr const las::PointLayout &layout = las::kFormats[kFormat];
    const size_t stride = kOwnSize ? layout.recordSize : anyStride;
    constexpr bool kGPS = layout.gpsTime;
    constexpr size_t kTimeAt = layout.gpsTimeAt;
    constexpr const size_t(&kWordOffset)[kWords] = Words<kFormat>::offset;
    constexpr WordList kList = countedWords(Words<kFormat>::kExtended, kDetailed);
    constexpr size_t kCounted = kList.n;
    // The tables in locals, so that no count could seem to move them.
    uint32_t *__restrict lane0[kCounted];
    uint32_t *__restrict lane1[kCounted];
    for (size_t i = 0; i < kCounted; ++i) {
        lane0[i] = lanes[kList.word[i]][0];
        lane1[i] = lanes[kList.word[i]][1];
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
    for (const unsigned char *r = rec; k + 4 <= n; k += 4, r += 4 * stride) {
        for (size_t i = 0; i < kCounted; ++i) {
            const size_t at = kWordOffset[kList.word[i]];
            ++lane0[i][wordAt(r + at)];
            ++lane1[i][wordAt(r + stride + at)];
            ++lane0[i][wordAt(r + 2 * stride + at)];
            ++lane1[i][wordAt(r + 3 * stride + at)];
        }
        if constexpr (kGPS) {
            extremes(r, lo0, hi0);
            extremes(r + stride, lo1, hi1);
            extremes(r + 2 * stride, lo2, hi2);
            extremes(r + 3 * stride, lo3, hi3);
        }
    }
    for (; k < n; ++k)
        for (size_t i = 0; i < kCounted; ++i)
            ++lane0[i][wordAt(rec + k * stride + kWordOffset[kList.word[i]])];
    if constexpr (kGPS) {
        double blockMin = lo0, blockMax = hi0;
        for (double lo : {lo1, lo2, lo3})
            blockMin = lo < blockMin ? lo : blockMin;
        for (double hi : {hi1, hi2, hi3})
            blockMax = hi > blockMax ? hi : blockMax;
        for (size_t tail = n & ~size_t{3}; tail < n; ++tail)
            extremes(rec + tail * stride, blockMin, blockMax);
        // Every value but zero has one bit pattern, so the order of the
        // comparisons cannot change the result; -0 and +0 compare equal but
        // print differently, so a zero extreme is the first zero met.
        min = blockMin == 0.0 ? firstZero<kTimeAt>(rec, n, stride) : blockMin;
        max = blockMax == 0.0 ? firstZero<kTimeAt>(rec, n, stride) : blockMax;
    }
}

// One loop per point format, for records of its own size or any size.
template <bool kDetailed, bool kOwnSize> auto countFunction(uint8_t pointFormat)
{
    switch (pointFormat) {
    case 0: return countRecords<0, kDetailed, kOwnSize>;
    case 1: return countRecords<1, kDetailed, kOwnSize>;
    case 2: return countRecords<2, kDetailed, kOwnSize>;
    case 3: return countRecords<3, kDetailed, kOwnSize>;
    case 4: return countRecords<4, kDetailed, kOwnSize>;
    case 5: return countRecords<5, kDetailed, kOwnSize>;
    case 6: return countRecords<6, kDetailed, kOwnSize>;
    case 7: return countRecords<7, kDetailed, kOwnSize>;
    case 8: return countRecords<8, kDetailed, kOwnSize>;
    case 9: return countRecords<9, kDetailed, kOwnSize>;
    default: return countRecords<10, kDetailed, kOwnSize>;
    }
}
static_assert(las::kFormatCount == 11, "a counting loop for every format");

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
    : ownSize_(las::recordSize(LASType)), extended_(las::layoutOf(LASType).returnBits == 4),
      detailed_(detailed), hasGps_(las::hasGPSTime(LASType)), layers_(countedLayers(detailed))
{
    const uint8_t format = las::info(LASType).pointFormat;
    countOwnSize_ =
        detailed ? countFunction<true, true>(format) : countFunction<false, true>(format);
    countAnySize_ =
        detailed ? countFunction<true, false>(format) : countFunction<false, false>(format);
    for (size_t word = 0; word < kWords; ++word)
        for (size_t lane = 0; lane < 2; ++lane)
            lane_[word][lane] = lanes + (word * 2 + lane) * kWordValues;
}

RecordCounter::~RecordCounter() = default;

void RecordCounter::count(const unsigned char *records, size_t n, size_t stride,
                          PointPosition position)
{
    double min = kNoGpsTime.min, max = kNoGpsTime.max;
    (stride == ownSize_ ? countOwnSize_ : countAnySize_)(records, n, stride, lane_, min, max);
    sinceFold_ += n;
    if (hasGps_)
        combine(gps_, {min, max, position, position});
}

namespace {

// Adds `c` counts of value `v` of word `word` to the tallies' fields.
void addWord(PointTallies &t, size_t word, size_t v, uint64_t c, bool extended, bool detailed)
{
    switch (word) {
    case kIntensity:
        t.IntensityCount[v] += c;
        markWritten(t.intensityPages, v);
        break;
    case kPointSourceID:
        t.PointSourceIDCount[v] += c;
        markWritten(t.pointSourcePages, v);
        break;
    case kReturns:
        if (extended) {
            t.ReturnNumberCount[v & 15] += c;
            t.NumberReturnsCount[(v >> 4) & 15] += c;
            for (size_t flag = 0; flag < kClassificationFlags; ++flag)
                if (v >> (8 + flag) & 1)
                    t.ClassificationFlagCount[flag] += c;
        } else {
            t.ReturnNumberCount[v & 7] += c;
            t.NumberReturnsCount[(v >> 3) & 7] += c;
            t.ClassificationCount[v >> 8] += c;
        }
        break;
    case kClassAndUser:
        t.ClassificationCount[v & 0xFF] += c;
        if (detailed)
            t.UserDataCount[v >> 8] += c;
        break;
    default:
        if (extended) {
            t.ScanAngleCount[v] += c;
            markWritten(t.scanAnglePages, v);
        } else {
            t.ScanAngleRankCount[v & 0xFF] += c;
            t.UserDataCount[v >> 8] += c;
        }
        break;
    }
}

} // namespace

void RecordCounter::foldInto(PointTallies &t, bool last)
{
    const WordList counted = countedWords(extended_, detailed_);
    for (size_t i = 0; i < counted.n; ++i) {
        const size_t word = counted.word[i];
        for (uint32_t *counts : lane_[word]) {
            for (size_t v = 0; v < kWordValues; ++v)
                if (counts[v] != 0)
                    addWord(t, word, v, counts[v], extended_, detailed_);
            if (!last)
                std::memset(counts, 0, kWordValues * sizeof *counts);
        }
    }
    t.ReturnCount += sinceFold_;
    sinceFold_ = 0;
}

ScanAngleDegrees scanAngleDegrees(const PointTallies &t)
{
    ScanAngleDegrees degrees;
    forEachWritten(t.scanAnglePages, [&](size_t index) {
        if (t.ScanAngleCount[index] == 0)
            return;
        // Thousandths of a degree, rounded to whole degrees in integers:
        // halves away from zero, and no angle lands by a rounding error.
        const int thousandths = 6 * static_cast<int16_t>(static_cast<uint16_t>(index));
        const int degree = (thousandths + (thousandths < 0 ? -500 : 500)) / 1000;
        degrees.counts[degree - ScanAngleDegrees::kLowest] += t.ScanAngleCount[index];
    });
    return degrees;
}
