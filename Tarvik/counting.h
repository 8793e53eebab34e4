// Counting point records: the hot loop of every scan, whatever the records
// come from (a LAS file's blocks, a LAZ file's decoded chunks), and the rules
// by which partial counts and extremes from many workers make one summary.
#pragma once

#include "tarvik.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Where a point stands in the run: its file's place in the input, then its
// record's place in the file (a LAS 1.4 file holds up to 2^64 - 1 records).
// Partial results are merged by it, so that the figures are those of one
// point-by-point scan in input order.
struct PointPosition {
    uint32_t file;
    uint64_t record;
    friend constexpr auto operator<=>(const PointPosition &, const PointPosition &) = default;
};

constexpr PointPosition pointPosition(uint32_t file, uint64_t record) { return {file, record}; }

// After every point of the run.
inline constexpr PointPosition kNowhere = {UINT32_MAX, UINT64_MAX};

// The smallest and the largest GPS time met, each with the position where it
// was first met. A point-by-point scan replaces an extreme only by a time
// strictly beyond it: a NaN changes nothing and, of +0 and -0, the one met
// first stays. Combining partial extremes by value, then by position, gives
// exactly that, in any order of combination.
struct GpsExtremes {
    double min, max;
    PointPosition minAt, maxAt;
};

// The starting values, met before any point (see kMinimumStart).
constexpr GpsExtremes kNoGpsTime = {kMinimumStart, kMaximumStart, {0, 0}, {0, 0}};

void combine(GpsExtremes &into, const GpsExtremes &from);

// Counts records of one layout into 32-bit lanes, one counter per worker
// thread; the lanes are folded into the run's 64-bit tallies now and then.
class RecordCounter {
public:
    // The 16-bit words of a record that are counted, each into a table of
    // 65536 counts (see counting.cpp).
    static constexpr size_t kWords = 5;
    // The lanes' memory: zeroed, kLaneBytes, the caller's.
    static constexpr size_t kLaneBytes = kWords * 2 * 65536 * sizeof(uint32_t);
    RecordCounter(int16_t LASType, bool detailed, uint32_t *lanes);
    ~RecordCounter();
    RecordCounter(const RecordCounter &) = delete;
    RecordCounter &operator=(const RecordCounter &) = delete;

    // Counts `n` whole records that start at `records`, `stride` bytes apart
    // (at least the format's own size), the first of them at `position` and
    // the rest after it in order.
    void count(const unsigned char *records, size_t n, size_t stride, PointPosition position);
    // Records counted since the last fold.
    uint64_t pending() const { return sinceFold_; }
    // Adds the lanes' counts to `tallies` (point total and count vectors) and
    // clears them unless this is the last fold; the GPS extremes are merged
    // apart, by position.
    void foldInto(PointTallies &tallies, bool last = false);
    const GpsExtremes &gps() const { return gps_; }
    // The layers of a layered LAZ chunk (laz::Layers bits) that hold every
    // field this counter's figures are made of; the others may be skipped.
    uint32_t layers() const { return layers_; }

    // A fold before any lane could reach 2^32: a fold costs about a
    // millisecond, counting 2^27 records about a third of a second.
    static constexpr uint64_t kFoldEvery = uint64_t{1} << 27;

private:
    using CountFn = void (*)(const unsigned char *, size_t, size_t, uint32_t *const (*)[2],
                             double &, double &);
    CountFn countOwnSize_, countAnySize_; // records without, with extra bytes
    size_t ownSize_;
    bool extended_; // formats 6-10
    bool detailed_;
    uint32_t *lane_[kWords][2];
    uint64_t sinceFold_ = 0;
    GpsExtremes gps_ = kNoGpsTime;
    bool hasGps_;
    uint32_t layers_;
};

// The scan angles of formats 6-10 in whole degrees: 32768 steps of 0.006
// degrees are 196.6 degrees, so -197 to 197.
struct ScanAngleDegrees {
    static constexpr int kLowest = -197, kHighest = 197;
    Count counts[kHighest - kLowest + 1] = {};
    Count at(int degree) const { return counts[degree - kLowest]; }
};

// ScanAngleCount folded into degrees, each angle to its nearest whole degree,
// halves away from zero: once, when the figures are shown.
ScanAngleDegrees scanAngleDegrees(const PointTallies &tallies);

// Calls f(angle, count) for every scan angle counted, in increasing order:
// the ranks of formats 0-5 (-128 to 127, each counted at its byte's unsigned
// value), the whole degrees of formats 6-10.
template <typename F> void forEachScanAngle(const PointTallies &t, int16_t LASType, F f)
{
    if (las::layoutOf(LASType).scanAngleBytes == 2) {
        const ScanAngleDegrees degrees = scanAngleDegrees(t);
        for (int degree = ScanAngleDegrees::kLowest; degree <= ScanAngleDegrees::kHighest; ++degree)
            if (degrees.at(degree) > 0)
                f(degree, degrees.at(degree));
        return;
    }
    for (int rank = INT8_MIN; rank <= INT8_MAX; ++rank)
        if (t.ScanAngleRankCount[static_cast<uint8_t>(rank)] > 0)
            f(rank, t.ScanAngleRankCount[static_cast<uint8_t>(rank)]);
}
