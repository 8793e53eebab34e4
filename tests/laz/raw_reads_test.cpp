// Raw reads of the arithmetic decoder on streams built here byte by byte, for
// the values no writer codes but a damaged or hostile file holds: they must
// decode as laz-perf and laz-rs (and LASzip before 3.1) decode them.
#include "arithmetic.h"
#include "process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

using testsupport::TempDir;

// A read of 16 raw bits divides the value by the interval's length shifted
// right by 16. Where the value lies in the last sliver of the interval, past
// 65536 such units, the quotient is 65536 or more; those readers keep its
// low 16 bits (their readShort returns 16 bits), in readInt, readInt64 and
// the low half of readBits beyond 19 bits. A stream that starts FF FF does
// that at once: 0xFFFF1234 / 0xFFFF = 65536, and the high half then comes
// from 0x12345678 / 0xFFFF = 0x1234.
TEST(LazArithmeticDecoder, SixteenBitRawReadsKeepTheirLowSixteenBits)
{
    const std::string kSliver("\xFF\xFF\x12\x34\x56\x78\x9A\xBC\xDE\xF0", 10);
    const std::string kSliverThenZeros("\xFF\xFF\x00\x00\x00\x00\x00\x00", 8);
    const struct {
        const char *what;
        std::string stream;
        std::function<uint64_t(laz::Decoder &)> read;
        uint64_t expected;
    } rows[] = {
        {"readInt", kSliver, [](laz::Decoder &d) { return d.readInt(); }, 0x12340000},
        {"readBits(32)", kSliver, [](laz::Decoder &d) { return d.readBits(32); }, 0x12340000},
        // The high part, 8 bits: 0x12345678 / 0xFFFF00 = 0x12.
        {"readBits(24)", kSliver, [](laz::Decoder &d) { return d.readBits(24); }, 0x120000},
        {"readBits(20)", kSliverThenZeros, [](laz::Decoder &d) { return d.readBits(20); }, 0},
        {"readInt64", kSliver, [](laz::Decoder &d) { return d.readInt64(); }, 0x036968AD12340000},
        // An ordinary stream, for contrast: every quotient below 65536.
        {"readInt of an ordinary stream", std::string("\x12\x34\x56\x78\xFF\xFF\xFF\xFF", 8),
         [](laz::Decoder &d) { return d.readInt(); }, 0x68AD1234},
    };
    TempDir dir;
    for (const auto &row : rows) {
        const std::string path = dir.write("stream", row.stream);
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        laz::ByteSource source(4096);
        source.open(fd, 0, row.stream.size());
        laz::Decoder dec;
        dec.start(source);
        EXPECT_EQ(row.read(dec), row.expected) << row.what;
        EXPECT_FALSE(dec.corrupt()) << row.what;
        close(fd);
    }
}
