// LAS 1.3 and 1.4: counts and record indexes beyond 32 bits.
#include "counting.h"

#include <gtest/gtest.h>

#include <cmath>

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
