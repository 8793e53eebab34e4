// A file must hold every point record its header promises. One that does not
// (a failed download, a crafted header) is refused before the banner, and no
// figure is built from bytes that are not there.
#include "samples.h"
#include "tool.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::TempDir;

namespace {

// Builds a format 1 file with three default records; the expected messages below take 227 bytes of
// header and 28 bytes a record from it.
fixture::Las threePoints()
{
    fixture::Las las;
    las.format = 1;
    las.points.resize(3);
    return las;
}

} // namespace

TEST(PointDataCheck, IncompleteFilesAreRefusedWithTheShortfall)
{
    // The cuts below fall at 300, which is 11 bytes into the third record; at 227, where all 3 *
    // 28 = 84 point bytes are gone; and at 150, inside the header, which gets its own message.
    const std::string whole = fixture::bytes(threePoints()); // 227 + 3 * 28 = 311 bytes
    fixture::Las promisesMax = threePoints();
    // 4294967295 is the largest count a 32-bit field holds: 227 + 4294967295 * 28 - 311 =
    // 120259084176, so the shortfall must be counted in more than 32 bits.
    promisesMax.pointCount = 4294967295;
    fixture::Las offsetInside = threePoints();
    // An offset of 200 lies inside the 227-byte header and is refused on its own, before any count
    // of bytes.
    offsetInside.offsetToData = 200;
    fixture::Las offsetPastEnd;
    // With no points the offset alone makes the promise: 5000 - 227 = 4773 bytes short.
    offsetPastEnd.offsetToData = 5000;
    struct Row {
        const char *what;
        std::string bytes;
        const char *out;
    } rows[] = {
        {"cut in the middle of a record", whole.substr(0, 300),
         "\nt.las holds 300 bytes, 11 fewer than its header promises (3 point records of 28 bytes "
         "from byte 227)\n"},
        {"cut after the header", whole.substr(0, 227),
         "\nt.las holds 227 bytes, 84 fewer than its header promises (3 point records of 28 bytes "
         "from byte 227)\n"},
        {"cut inside the header", whole.substr(0, 150),
         "\nt.las holds 150 bytes, fewer than the 227 of a LAS header\n"},
        {"the largest count a header can hold", fixture::bytes(promisesMax),
         "\nt.las holds 311 bytes, 120259084176 fewer than its header promises (4294967295 point "
         "records of 28 bytes from byte 227)\n"},
        {"points said to start inside the header", fixture::bytes(offsetInside),
         "\nOffsetToData of t.las is 200, inside the 227-byte LAS header\n"},
        {"points said to start past the end", fixture::bytes(offsetPastEnd),
         "\nt.las holds 227 bytes, 4773 fewer than its header promises (0 point records of 28 "
         "bytes from byte 5000)\n"},
    };
    // Each row is tried twice: alone with -s, where nothing may be saved, and named in a list,
    // where the same message is followed by a line naming the list.
    for (const Row &row : rows) {
        TempDir dir;
        dir.write("t.las", row.bytes);
        const auto single = tool::run({"t.las", "-s"}, dir.path());
        EXPECT_EQ(single.out, row.out) << row.what;
        EXPECT_EQ(single.status, 255) << row.what;
        EXPECT_FALSE(std::filesystem::exists(dir.file("t_stats.asc"))) << row.what;

        dir.write("l.txt", "t.las");
        const auto list = tool::run({"l.txt"}, dir.path());
        EXPECT_EQ(list.out,
                  std::string(row.out) + "t.las (listed in l.txt) is not a valid LAS file\n")
            << row.what;
        EXPECT_EQ(list.status, 255) << row.what;
    }
}

TEST(PointDataCheck, TrailingBytesAfterTheLastRecordAreIgnored)
{
    TempDir dir;
    fixture::Las las = threePoints();
    // Thirteen bytes past the third record make the file longer than promised, which is accepted;
    // only the promised records are counted.
    las.trailing = std::string(13, '\x7F');
    dir.write("t.las", fixture::bytes(las));
    const auto r = tool::run({"t.las"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Total points :            3\n"), std::string::npos);
}

TEST(PointDataCheck, RealFileThatEndsEarlyIsRefused)
{
    SKIP_WITHOUT_SAMPLES(SHARED_DATA_DIR);
    // 227 + 719 * 20 = 14607 bytes promised against 14601 held, so 6 short.
    const auto r = tool::run({"pdal-garbage_nVariableLength.las"}, SHARED_DATA_DIR);
    EXPECT_EQ(r.out,
              "\npdal-garbage_nVariableLength.las holds 14601 bytes, 6 fewer than its header "
              "promises (719 point records of 20 bytes from byte 227)\n");
    EXPECT_EQ(r.status, 255);
}
