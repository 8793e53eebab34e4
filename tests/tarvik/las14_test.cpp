// LAS 1.3 and 1.4: counts and record indexes beyond 32 bits, scan angles in
// steps of 0.006 degrees.
#include "counting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

// Records past 2^32 in a file keep their order, after every record of the
// files before it: partial GPS extremes are merged by it.
TEST(Las14Scan, PointPositionsOrderRecordsBeyond32Bits)
{
    const uint64_t k2to32 = uint64_t{1} << 32;
    EXPECT_LT(pointPosition(0, k2to32 - 1), pointPosition(0, k2to32));
    EXPECT_LT(pointPosition(0, k2to32), pointPosition(1, 0));
    EXPECT_LT(pointPosition(0, UINT64_MAX - 1), pointPosition(1, 0));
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
    struct Row {
        int16_t raw;
        int degree;
    } rows[] = {{0, 0},   {83, 0},    {84, 1},      {-83, 0},       {-84, -1},
                {250, 2}, {-250, -2}, {249, 1},     {-249, -1},     {166, 1},
                {167, 1}, {-166, -1}, {32767, 197}, {-32768, -197}, {-32767, -197}};
    std::vector<Count> counts(65536);
    PointTallies t{};
    t.ScanAngleCount = counts;
    for (size_t k = 0; k < std::size(rows); ++k) {
        const auto index = static_cast<uint16_t>(rows[k].raw);
        t.ScanAngleCount[index] += k + 1;
        markWritten(t.scanAnglePages, index);
    }
    const ScanAngleDegrees degrees = scanAngleDegrees(t);
    std::map<int, Count> want;
    for (size_t k = 0; k < std::size(rows); ++k)
        want[rows[k].degree] += k + 1;
    for (int degree = ScanAngleDegrees::kLowest; degree <= ScanAngleDegrees::kHighest; ++degree)
        EXPECT_EQ(degrees.at(degree), want[degree]) << degree;
}
