// The layered items (compressor 3) and the extra items of point-wise chunks
// against the samples of ../shared/data/laz14: every chunk decodes to its
// uncompressed twin's records byte for byte, a decode that skips layers
// gives the fields it keeps exactly as a full decode does, and a chunk whose
// head or layers are wrong is refused with a phrase naming the fault.
#include "item_byte.h"
#include "item_wavepacket.h"
#include "layered.h"
#include "laz_file.h"
#include "laz_items.h"
#include "process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kDir = LAZ14_DATA_DIR;

#define SKIP_WITHOUT_SAMPLES()                                                                     \
    do {                                                                                           \
        if (!std::filesystem::exists(kDir + "/README.md"))                                         \
            GTEST_SKIP() << "no LAZ 1.4 samples in " << kDir;                                      \
    } while (0)

uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t le64(const unsigned char *p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

std::string slurp(const std::string &path)
{
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[1 << 16];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// A LAZ file as far as these tests need it: its header, LASzip VLR and
// chunks. The chunk table is read here, as LASzip writes it: the container
// itself is not what these tests are about.
struct LazFile {
    int fd = -1;
    std::string bytes;
    LAS12Header header{};
    uint64_t points = 0;
    laz::Vlr vlr;
    std::vector<laz::Chunk> chunks;

    ~LazFile()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string open(const std::string &path)
    {
        bytes = slurp(path);
        fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0 || bytes.size() < 375)
            return "cannot read " + path;
        std::memcpy(&header, bytes.data(), sizeof header);
        const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
        points = header.VersionMinor >= 4 ? le64(b + 247) : header.NumberOfPointReturns;
        laz::Fault f = laz::readVlr(fd, header, bytes.size(), vlr);
        if (!f.empty())
            return f;
        return readTable(b);
    }

private:
    std::string readTable(const unsigned char *b)
    {
        const uint64_t start = header.OffsetToData;
        int64_t pointer = static_cast<int64_t>(le64(b + start));
        if (pointer == -1)
            pointer = static_cast<int64_t>(le64(b + bytes.size() - 8));
        const auto table = static_cast<uint64_t>(pointer);
        if (points == 0)
            return {};
        const uint32_t count = le32(b + table + 4);
        laz::ByteSource source(1 << 16);
        source.open(fd, table + 8, bytes.size() - table - 8);
        laz::Decoder dec;
        dec.start(source);
        auto entries = std::make_unique<laz::IntegerDecoder<32, 2>>();
        entries->init();
        const bool variable = vlr.chunkSize == 0 || vlr.chunkSize == 0xFFFFFFFF;
        int32_t lastPoints = 0, lastBytes = 0;
        uint64_t at = start + 8, left = points;
        for (uint32_t k = 0; k < count; ++k) {
            dec.keepFed(source);
            uint64_t n = std::min<uint64_t>(vlr.chunkSize, left);
            if (variable)
                n = static_cast<uint32_t>(lastPoints = entries->decode(dec, lastPoints, 0));
            lastBytes = entries->decode(dec, lastBytes, 1);
            chunks.push_back({at, static_cast<uint32_t>(lastBytes), n});
            at += static_cast<uint32_t>(lastBytes);
            left -= n;
        }
        if (left != 0 || at != table)
            return "its chunk table does not hold its points";
        return {};
    }
};

// The records of an uncompressed twin.
std::string twinRecords(const std::string &path, uint64_t points, size_t size)
{
    const std::string las = slurp(path);
    const auto *b = reinterpret_cast<const unsigned char *>(las.data());
    return las.substr(le32(b + 96), points * size);
}

// Every layered sample that decodes, and whether its twin is kept.
struct Sample {
    const char *file;
    const char *twin; // nullptr where the twin is too large to keep
};
const Sample kLayered[] = {
    {"loadersgl-pdrf6-1.4.laz", "twin-loadersgl-pdrf6-1.4.las"},
    {"loadersgl-pdrf7-v4-1.4.laz", "twin-loadersgl-pdrf7-v4-1.4.las"},
    {"loadersgl-pdrf8-1.4.laz", "twin-loadersgl-pdrf8-1.4.las"},
    {"loadersgl-pdrf9-1.4.laz", "twin-loadersgl-pdrf9-1.4.las"},
    {"loadersgl-pdrf9-1.5.laz", "twin-loadersgl-pdrf9-1.5.las"},
    {"laspy-fullwave.laz", "twin-laspy-fullwave.las"},
    {"laspy-simple.copc.laz", "twin-laspy-simple.copc.las"},
    {"untwine-eb.laz", "twin-untwine-eb.las"},
    {"rlas-example.copc.laz", "twin-rlas-example.copc.las"},
    {"pdal-autzen-bmx-core-points.copc.laz", "twin-pdal-autzen-bmx-core-points.copc.las"},
    {"pdal-autzen_clip_4326.copc.laz", "twin-pdal-autzen_clip_4326.copc.las"},
    {"pdal-autzen_clip_native.copc.laz", "twin-pdal-autzen_clip_native.copc.las"},
    {"potree-lion-1-0-1-0.laz", "twin-potree-lion-1-0-1-0.las"},
    {"potree-lion-1-1-0-1.laz", "twin-potree-lion-1-1-0-1.las"},
    {"potree-lion-2-0-1-1.laz", "twin-potree-lion-2-0-1-1.las"},
    {"potree-lion-2-0-1-2.laz", "twin-potree-lion-2-0-1-2.las"},
    {"copcjs-ellipsoid-1.4.laz", nullptr},
    {"copcjs-ellipsoid.copc.laz", nullptr},
    {"copcvalidator-ellipsoid.copc.laz", nullptr},
    {"laspy-append-bug.laz", nullptr},
    {"pdal-lone-star.copc.laz", nullptr},
};

// Decodes every chunk of `file` with `layers`, `batch` records a call.
std::string decodeAll(LazFile &file, const laz::LayeredLayout &layout, uint32_t layers,
                      std::string &records, size_t batch = 1000)
{
    laz::LayeredChunkDecoder decoder;
    std::vector<unsigned char> buffer(batch * layout.recordSize);
    for (const laz::Chunk &chunk : file.chunks) {
        if (!decoder.begin(file.fd, layout, chunk, layers))
            return decoder.fault();
        size_t n;
        while ((n = decoder.decode(buffer.data(), batch)) > 0)
            records.append(reinterpret_cast<const char *>(buffer.data()), n * layout.recordSize);
        if (!decoder.fault().empty())
            return decoder.fault();
    }
    return {};
}

TEST(LayeredSamples, DecodeToTheirTwinsRecords)
{
    SKIP_WITHOUT_SAMPLES();
    for (const Sample &s : kLayered) {
        SCOPED_TRACE(s.file);
        LazFile file;
        ASSERT_EQ(file.open(kDir + "/" + s.file), "");
        laz::LayeredLayout layout;
        ASSERT_EQ(laz::resolveLayered(file.vlr.items, layout), "");
        const uint16_t recordLength = file.header.PointDataRecordLength;
        ASSERT_EQ(layout.recordSize, recordLength);
        std::string records;
        // An odd batch, so that calls end inside the decoder's own batches.
        ASSERT_EQ(decodeAll(file, layout, laz::kAllLayers, records, 333), "");
        ASSERT_EQ(records.size(), file.points * layout.recordSize);
        if (s.twin != nullptr) {
            EXPECT_TRUE(records ==
                        twinRecords(kDir + "/" + s.twin, file.points, layout.recordSize));
        }
    }
}

// The bits of a LAS 1.4 record that a decode of `layers` gives as a full
// decode does: the returns and the channel always, and each field of a layer
// decoded.
std::vector<uint8_t> keptBits(uint32_t layers)
{
    std::vector<uint8_t> kept(laz::p14::kSize, 0);
    auto keep = [&](size_t from, size_t n, uint32_t layer) {
        if (layer == 0 || (layers & layer) != 0)
            for (size_t k = from; k < from + n; ++k)
                kept[k] = 0xFF;
    };
    keep(laz::p14::kX, 8, laz::kLayerXY);
    keep(laz::p14::kReturns, 1, 0);
    kept[laz::p14::kFlags] = laz::p14::kChannelBits;
    if (layers & laz::kLayerFlags)
        kept[laz::p14::kFlags] = 0xFF;
    keep(laz::p14::kZ, 4, laz::kLayerZ);
    keep(laz::p14::kClassification, 1, laz::kLayerClassification);
    keep(laz::p14::kGpsTime, 8, laz::kLayerGpsTime);
    keep(laz::p14::kIntensity, 2, laz::kLayerIntensity);
    keep(laz::p14::kUserData, 1, laz::kLayerUserData);
    keep(laz::p14::kScanAngle, 2, laz::kLayerScanAngle);
    keep(laz::p14::kPointSource, 2, laz::kLayerPointSource);
    return kept;
}

TEST(LayeredSamples, SkippingLayersKeepsTheOthersAsAFullDecode)
{
    SKIP_WITHOUT_SAMPLES();
    for (const Sample &s : kLayered) {
        SCOPED_TRACE(s.file);
        LazFile file;
        ASSERT_EQ(file.open(kDir + "/" + s.file), "");
        laz::LayeredLayout layout;
        ASSERT_EQ(laz::resolveLayered(file.vlr.items, layout), "");
        std::string full;
        ASSERT_EQ(decodeAll(file, layout, laz::kAllLayers, full), "");
        for (const uint32_t layers :
             {laz::kSummaryLayers, laz::kDetailLayers, 0u, laz::kLayerZ | laz::kLayerGpsTime,
              laz::kLayerXY | laz::kLayerIntensity}) {
            SCOPED_TRACE(layers);
            std::string part;
            ASSERT_EQ(decodeAll(file, layout, layers, part), "");
            ASSERT_EQ(part.size(), full.size());
            const std::vector<uint8_t> kept = keptBits(layers);
            size_t differ = 0;
            for (size_t r = 0; r < full.size(); r += layout.recordSize)
                for (size_t k = 0; k < kept.size(); ++k)
                    differ += ((full[r + k] ^ part[r + k]) & kept[k]) != 0;
            EXPECT_EQ(differ, 0u);
        }
    }
}

// Which layers a decoder reads for each selection, on a chunk where every
// layer has bytes (classification, flags, user data, point source all change
// in loadersgl-pdrf8-1.4.laz).
TEST(LayeredSamples, DecodeOnlyTheLayersAskedFor)
{
    SKIP_WITHOUT_SAMPLES();
    LazFile file;
    ASSERT_EQ(file.open(kDir + "/loadersgl-pdrf8-1.4.laz"), "");
    laz::LayeredLayout layout;
    ASSERT_EQ(laz::resolveLayered(file.vlr.items, layout), "");
    struct Case {
        uint32_t asked, decoded;
    } cases[] = {
        {0, 0},
        {laz::kSummaryLayers, laz::kSummaryLayers},
        {laz::kDetailLayers, laz::kDetailLayers},
        {laz::kAllLayers, laz::kAllLayers & ~laz::kLayerWavePacket},
        {laz::kLayerNir | laz::kLayerZ, laz::kLayerNir | laz::kLayerZ},
        {laz::kLayerXY, laz::kLayerXY},
    };
    laz::LayeredChunkDecoder decoder;
    for (const Case &c : cases) {
        ASSERT_TRUE(decoder.begin(file.fd, layout, file.chunks[0], c.asked)) << decoder.fault();
        EXPECT_EQ(decoder.decodedLayers(), c.decoded) << c.asked;
    }
}

// The one difference of item version 4: after a switch of scanner channel,
// the items after POINT14 predict from the channel they switch to (see
// ChannelContexts). Read as version 3, as laz-perf reads it, the v4 sample
// keeps its POINT14 fields but loses colour and extra bytes in 1005 of its
// 1024 records (the records of laz-perf's decode, README of the samples).
TEST(LayeredSamples, Version4ReadAsVersion3LosesTheItemsAfterPoint14)
{
    SKIP_WITHOUT_SAMPLES();
    LazFile file;
    ASSERT_EQ(file.open(kDir + "/loadersgl-pdrf7-v4-1.4.laz"), "");
    laz::LayeredLayout layout;
    ASSERT_EQ(laz::resolveLayered(file.vlr.items, layout), "");
    ASSERT_EQ(layout.pointVersion, 4);
    std::string right, wrong;
    ASSERT_EQ(decodeAll(file, layout, laz::kAllLayers, right), "");
    layout.pointVersion = layout.colourVersion = layout.bytesVersion = 3;
    ASSERT_EQ(decodeAll(file, layout, laz::kAllLayers, wrong), "");
    ASSERT_EQ(right.size(), wrong.size());
    size_t records = 0, outside = 0;
    for (size_t r = 0; r < right.size(); r += layout.recordSize) {
        bool differs = false;
        for (size_t k = 0; k < layout.recordSize; ++k) {
            if (right[r + k] == wrong[r + k])
                continue;
            differs = true;
            outside += k < layout.colourAt;
        }
        records += differs;
    }
    EXPECT_EQ(records, 1005u);
    EXPECT_EQ(outside, 0u);
}

// ---------------------------------------------------------------------------
// Point-wise chunks with extra items

// POINT10, GPSTIME11, WAVEPACKET13 and BYTE version 2, as a chunk of a format
// 4 file holds them, decoded here point by point.
TEST(PointWiseSamples, WavePacketAndExtraBytesDecodeToTheTwin)
{
    SKIP_WITHOUT_SAMPLES();
    struct Case {
        const char *file, *twin;
    } cases[] = {{"loadersgl-pdrf4-1.3.laz", "twin-loadersgl-pdrf4-1.3.las"},
                 {"laspy-extra.laz", "twin-laspy-extra.las"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        LazFile file;
        ASSERT_EQ(file.open(kDir + "/" + c.file), "");
        const size_t size = file.header.PointDataRecordLength;
        std::string records;
        laz::ByteSource source(1 << 16);
        auto point = std::make_unique<laz::Point10v2>();
        auto gps = std::make_unique<laz::GpsTime11v2>();
        auto rgb = std::make_unique<laz::Rgb12v2>();
        auto wave = std::make_unique<laz::WavePacket13>();
        std::unique_ptr<laz::ByteV2> bytes;
        for (const laz::Chunk &chunk : file.chunks) {
            std::vector<unsigned char> record(size);
            source.open(file.fd, chunk.offset, chunk.bytes);
            source.readRaw(record.data(), size);
            laz::Decoder dec;
            dec.start(source);
            // Each item starts on its part of the first record.
            size_t at = 0;
            std::vector<std::function<void(unsigned char *)>> reads;
            for (const laz::Item &item : file.vlr.items) {
                unsigned char *first = record.data() + at;
                switch (item.type) {
                case laz::kPoint10:
                    point->init(first);
                    reads.push_back([&, at](unsigned char *r) { point->read(dec, r + at); });
                    break;
                case laz::kGpsTime11:
                    gps->init(first);
                    reads.push_back([&, at](unsigned char *r) { gps->read(dec, r + at); });
                    break;
                case laz::kRgb12:
                    rgb->init(first);
                    reads.push_back([&, at](unsigned char *r) { rgb->read(dec, r + at); });
                    break;
                case laz::kWavePacket13:
                    wave->init(first);
                    reads.push_back([&, at](unsigned char *r) { wave->read(dec, r + at); });
                    break;
                default:
                    ASSERT_EQ(item.type, laz::kByteItem);
                    ASSERT_EQ(item.version, 2);
                    bytes = std::make_unique<laz::ByteV2>(item.size);
                    bytes->init(first);
                    reads.push_back([&, at](unsigned char *r) { bytes->read(dec, r + at); });
                }
                at += item.size;
            }
            ASSERT_EQ(at, size);
            records.append(reinterpret_cast<const char *>(record.data()), size);
            for (uint64_t p = 1; p < chunk.points; ++p) {
                dec.keepFed(source);
                for (auto &read : reads)
                    read(record.data());
                records.append(reinterpret_cast<const char *>(record.data()), size);
            }
            EXPECT_EQ(source.consumed(dec.next()), chunk.bytes);
        }
        EXPECT_TRUE(records == twinRecords(kDir + "/" + c.twin, file.points, size));
    }
}

// ---------------------------------------------------------------------------
// Faults

TEST(LayeredLayout, ResolvesTheItemsOrNamesTheFault)
{
    using laz::Item;
    struct Case {
        std::vector<Item> items;
        const char *fault; // empty when it resolves
        uint16_t recordSize;
    } cases[] = {
        {{{10, 30, 3}}, "", 30},
        {{{10, 30, 2}, {11, 6, 3}}, "", 36},
        {{{10, 30, 4}, {12, 8, 4}, {13, 29, 4}, {14, 7, 4}}, "", 74},
        {{{10, 30, 5}},
         "its LASzip VLR names POINT14 item version 5, which is unknown (3 and 4 "
         "exist)",
         0},
        {{{10, 30, 3}, {13, 29, 2}},
         "its LASzip VLR names WAVEPACKET14 item version 2, which is unknown (3 and 4 exist)",
         0},
        {{{10, 28, 3}}, "its LASzip VLR gives its POINT14 item 28 bytes, not 30", 0},
        {{{11, 6, 3}, {10, 30, 3}},
         "its LASzip VLR names item RGB14 out of place: layered items come as POINT14, then "
         "colour, wave packet and extra bytes",
         0},
        {{{10, 30, 3}, {14, 4, 3}, {11, 6, 3}},
         "its LASzip VLR names item RGB14 out of place: layered items come as POINT14, then "
         "colour, wave packet and extra bytes",
         0},
        {{{10, 30, 3}, {7, 8, 2}},
         "its LASzip VLR names item type 7, which layered chunks do not hold",
         0},
        {{{10, 30, 3}, {14, 0, 3}}, "its LASzip VLR gives its BYTE14 item no bytes", 0},
    };
    for (const Case &c : cases) {
        laz::LayeredLayout layout;
        EXPECT_EQ(laz::resolveLayered(c.items, layout), c.fault);
        if (*c.fault == 0) {
            EXPECT_EQ(layout.recordSize, c.recordSize);
        }
    }
}

// A copy of loadersgl-pdrf6-1.4.laz with one edit in its first chunk (at
// byte 1305; its raw point is 34 bytes, then the count and 13 layer counts).
class EditedChunk : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_SAMPLES();
        ASSERT_EQ(original_.open(kDir + "/loadersgl-pdrf6-1.4.laz"), "");
        ASSERT_EQ(laz::resolveLayered(original_.vlr.items, layout_), "");
    }
    // Decodes chunk 0 of the original with `edit` applied to a copy, and
    // returns the fault.
    std::string faultAfter(const std::function<void(std::string &)> &edit,
                           uint32_t layers = laz::kAllLayers)
    {
        std::string bytes = original_.bytes;
        edit(bytes);
        const std::string path = dir_.path() + "/edited.laz";
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        const int fd = ::open(path.c_str(), O_RDONLY);
        laz::LayeredChunkDecoder decoder;
        std::vector<unsigned char> records(256 * layout_.recordSize);
        if (decoder.begin(fd, layout_, original_.chunks[0], layers))
            while (decoder.decode(records.data(), 256) > 0) {
            }
        ::close(fd);
        return decoder.fault();
    }
    static void put32(std::string &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }

    static constexpr size_t kChunk = 1305, kCount = kChunk + 34, kSizes = kCount + 4,
                            kLayers = kSizes + 13 * 4;
    LazFile original_;
    laz::LayeredLayout layout_;
    testsupport::TempDir dir_;
};

TEST_F(EditedChunk, HeadsThatDisagreeWithTheTableAreNamed)
{
    const std::string prefix = "its chunk at byte 1305 (256 points in 8579 bytes) ";
    EXPECT_EQ(faultAfter([](std::string &b) { put32(b, kCount, 255); }),
              prefix + "says it holds 255 points, where the chunk table gives it 256");
    // The Z layer one byte longer: the layers no longer fill the chunk.
    EXPECT_EQ(faultAfter([](std::string &b) { put32(b, kSizes + 4, 1029); }),
              prefix + "has layers of 8490 bytes in all, where the chunk table leaves them 8489");
}

TEST_F(EditedChunk, LayersThatEndWrongAreNamedOnlyWhenDecoded)
{
    const std::string prefix = "its chunk at byte 1305 (256 points in 8579 bytes) ";
    // One byte moved from the XY layer to Z: XY ends short, Z is not read
    // when skipped.
    auto shift = [](std::string &b) {
        put32(b, kSizes, 2373);
        put32(b, kSizes + 4, 1029);
    };
    EXPECT_EQ(faultAfter(shift, laz::kSummaryLayers).substr(0, prefix.size() + 11),
              prefix + "is corrupt:");
    // The classification layer (259 bytes, third) and the flags layer (195)
    // swap a byte: both decode to the wrong length, or past it.
    auto swap = [](std::string &b) {
        put32(b, kSizes + 8, 260);
        put32(b, kSizes + 12, 194);
    };
    EXPECT_EQ(faultAfter(swap, 0), "");
    EXPECT_NE(faultAfter(swap, laz::kLayerClassification), "");
    EXPECT_NE(faultAfter(swap, laz::kLayerFlags), "");
    EXPECT_EQ(faultAfter(swap, laz::kLayerGpsTime | laz::kLayerIntensity), "");
}

TEST_F(EditedChunk, NoReadLeavesTheChunkWhateverItHolds)
{
    // Every layer count as large as the chunk allows, and garbage in the
    // layers: each fault is named, and nothing past the chunk is read (the
    // sources are bound to the chunk's bytes; ASan builds check the rest).
    for (uint32_t seed = 1; seed < 40; ++seed) {
        auto scramble = [seed](std::string &b) {
            uint32_t x = seed * 2654435761u;
            for (size_t k = kLayers; k < kChunk + 8579; ++k) {
                x = x * 1103515245u + 12345u;
                b[k] = static_cast<char>(x >> 24);
            }
        };
        EXPECT_NE(faultAfter(scramble), "") << seed;
    }
}

} // namespace
