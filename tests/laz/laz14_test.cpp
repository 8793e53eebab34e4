// The codec on the LAZ 1.3/1.4 samples of ../shared/data/laz14: layered
// chunks (compressor 3) of point formats 6 to 10 with every LAS 1.4 item in
// versions 3 and 4, COPC files and their variable chunks, and point-wise
// chunks with wave packets and extra bytes. Every valid file decodes to its
// uncompressed twin's records byte for byte (or, with no twin kept, to the
// tallies of figures.json); a decode that skips layers gives the fields it
// keeps exactly as a full decode; and a chunk whose head or layers are wrong
// is refused, or fails, with a phrase naming the fault. Edits of small
// samples, made here, show what the samples do not.
#include "json.h"
#include "las_types.h"
#include "laz_codec.h"
#include "laz_file.h"
#include "process.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using testsupport::expand;
using testsupport::Json;
using testsupport::TempDir;

namespace {

const std::string kDir = LAZ14_DATA_DIR;

const Json &figures()
{
    static const Json all = testsupport::parseJson(testsupport::readFile(kDir + "/figures.json"));
    return all;
}

std::vector<const Json *> validSamples()
{
    std::vector<const Json *> out;
    for (const Json &f : figures()["files"].items)
        if (f["kind"].text == "valid")
            out.push_back(&f);
    return out;
}

bool layered(const Json &f) { return f["laz"]["laszip"]["compressor"].count() == 3; }

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The records of an uncompressed twin, of its own header's point count.
std::string twinRecords(const std::string &path, const laz::ChunkList &list, size_t size)
{
    const std::string bytes = readBytes(path);
    LAS12Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return bytes.substr(header.OffsetToData, list.points * size);
}

// The tallies of figures.json, counted from records of point format
// `format` as the independent reader counts them.
class Tallies {
public:
    explicit Tallies(uint8_t format, size_t recordSize)
        : layout_(las::formatInfo(format)), size_(recordSize)
    {
    }
    void add(const std::string &records)
    {
        const auto *begin = reinterpret_cast<const unsigned char *>(records.data());
        const unsigned mask = (1u << layout_.returnBits) - 1;
        for (const unsigned char *r = begin; r < begin + records.size(); r += size_) {
            ++points_;
            const unsigned returns = r[layout_.returns];
            ++counts_["return_number"][returns & mask];
            ++counts_["number_of_returns"][returns >> layout_.returnBits & mask];
            ++counts_["classification"][r[layout_.classification]];
            ++counts_["intensity"][le16(r + layout_.intensity)];
            ++counts_["user_data"][r[layout_.userData]];
            ++counts_["point_source_id"][le16(r + layout_.pointSourceID)];
            // Formats 6 to 10: the signed angle; before, the rank as unsigned.
            ++counts_["scan_angle"][layout_.scanAngleBytes == 2
                                        ? static_cast<int16_t>(le16(r + layout_.scanAngle))
                                        : r[layout_.scanAngle]];
            if (layout_.flags != 0) {
                ++counts_["scanner_channel"][r[layout_.flags] >> 4 & 3u];
                for (unsigned bit = 0; bit < 4; ++bit)
                    flags_[bit] += r[layout_.flags] >> bit & 1u;
            }
            if (layout_.gpsTime) {
                double time;
                std::memcpy(&time, r + layout_.gpsTimeAt, 8);
                gpsNaN_ += std::isnan(time);
                gpsMin_ = std::fmin(gpsMin_, time);
                gpsMax_ = std::fmax(gpsMax_, time);
            }
        }
    }
    void expectFigures(const Json &figure) const
    {
        EXPECT_EQ(points_, figure["points_read"].count());
        for (const auto &[field, counted] : counts_) {
            std::map<long long, uint64_t> listed;
            for (const auto &[key, n] : expand(figure[field]).members)
                if (n.count() != 0)
                    listed[std::stoll(key)] = n.count();
            EXPECT_EQ(counted, listed) << field;
        }
        if (layout_.flags != 0) {
            const char *names[] = {"synthetic", "key_point", "withheld", "overlap"};
            for (unsigned bit = 0; bit < 4; ++bit)
                EXPECT_EQ(flags_[bit], figure["flags"][names[bit]].count()) << names[bit];
        }
        if (layout_.gpsTime) {
            EXPECT_EQ(gpsMin_, figure["gps_time"]["min"].number);
            EXPECT_EQ(gpsMax_, figure["gps_time"]["max"].number);
            EXPECT_EQ(gpsNaN_, figure["gps_time"]["nan_count"].count());
        }
    }

private:
    const las::PointLayout &layout_;
    size_t size_;
    uint64_t points_ = 0, gpsNaN_ = 0, flags_[4] = {};
    double gpsMin_ = INFINITY, gpsMax_ = -INFINITY;
    std::map<std::string, std::map<long long, uint64_t>> counts_;
};

TEST(Laz14Samples, DecodeToTheirTwinsOrFigures)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    laz::ChunkDecoder decoder;
    int twins = 0, tallied = 0;
    for (const Json *f : validSamples()) {
        SCOPED_TRACE((*f)["file"].text);
        LazFile laz(kDir + "/" + (*f)["file"].text);
        laz::ChunkList list;
        ASSERT_EQ(laz.inspect(&list), "");
        EXPECT_EQ(list.points, (*f)["point_count"].count());
        std::string records;
        ASSERT_EQ(laz.decode(decoder, records), "");
        const size_t size = laz.header().PointDataRecordLength;
        ASSERT_EQ(records.size(), list.points * size);
        if ((*f)["twin"]["kept"].boolean) {
            EXPECT_TRUE(records == twinRecords(kDir + "/" + (*f)["twin"]["file"].text, list, size));
            ++twins;
        } else {
            Tallies tallies(static_cast<uint8_t>((*f)["point_format"].count()), size);
            tallies.add(records);
            tallies.expectFigures(*f);
            ++tallied;
        }
    }
    EXPECT_EQ(twins, 22);
    EXPECT_EQ(tallied, 6);
}

// The bits of a LAS 1.4 record that a decode of `layers` gives as a full
// decode does: the returns and the channel always, and the fields of each
// layer decoded.
std::vector<uint8_t> keptBits(uint32_t layers)
{
    std::vector<uint8_t> kept(30, 0);
    auto keep = [&](size_t from, size_t n, uint32_t layer) {
        if (layer == 0 || (layers & layer) != 0)
            for (size_t k = from; k < from + n; ++k)
                kept[k] = 0xFF;
    };
    keep(0, 8, laz::kLayerXY);
    keep(8, 4, laz::kLayerZ);
    keep(12, 2, laz::kLayerIntensity);
    keep(14, 1, 0);
    kept[15] = layers & laz::kLayerFlags ? 0xFF : 0x30; // the channel's bits
    keep(16, 1, laz::kLayerClassification);
    keep(17, 1, laz::kLayerUserData);
    keep(18, 2, laz::kLayerScanAngle);
    keep(20, 2, laz::kLayerPointSource);
    keep(22, 8, laz::kLayerGpsTime);
    return kept;
}

TEST(Laz14Samples, SkippingLayersKeepsTheOthersAsAFullDecode)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    laz::ChunkDecoder decoder;
    for (const Json *f : validSamples()) {
        if (!layered(*f))
            continue;
        SCOPED_TRACE((*f)["file"].text);
        LazFile laz(kDir + "/" + (*f)["file"].text);
        ASSERT_EQ(laz.inspect(), "");
        const size_t size = laz.header().PointDataRecordLength;
        std::string full;
        ASSERT_EQ(laz.decode(decoder, full), "");
        for (const uint32_t layers :
             {laz::kSummaryLayers, laz::kDetailLayers, 0u, laz::kLayerZ | laz::kLayerGpsTime,
              laz::kLayerXY | laz::kLayerIntensity}) {
            SCOPED_TRACE(layers);
            std::string part;
            ASSERT_EQ(laz.decode(decoder, part, layers), "");
            ASSERT_EQ(part.size(), full.size());
            const std::vector<uint8_t> kept = keptBits(layers);
            size_t differ = 0;
            for (size_t r = 0; r < full.size(); r += size)
                for (size_t k = 0; k < kept.size(); ++k)
                    differ += ((full[r + k] ^ part[r + k]) & kept[k]) != 0;
            EXPECT_EQ(differ, 0u);
        }
    }
}

// ---------------------------------------------------------------------------
// Edits of samples

using Bytes = std::string;

void put(Bytes &b, size_t at, uint64_t v, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        b[at + k] = static_cast<char>(v >> (8 * k));
}

// loadersgl-pdrf6-1.4.laz: format 6 and 4 extra bytes (POINT14 and BYTE14
// version 3), 4 chunks of 256 points. Its first chunk is at byte 1305: a raw
// point of 34 bytes, its count, then 13 layer byte counts (POINT14's nine,
// an extra byte's four), then the layers, 8579 bytes in all.
constexpr size_t kChunk = 1305, kCount = kChunk + 34, kSizes = kCount + 4,
                 kLayers = kSizes + 13 * 4;
const char *const kPdrf6 = "loadersgl-pdrf6-1.4.laz";
// How a fault of that chunk begins.
const std::string kFirstChunk = "its chunk at byte 1305 (256 points in 8579 bytes) ";

// The fault of inspecting and then decoding every chunk of an edited copy
// of `file`, with `layers`.
std::string faultAfter(const char *file, const std::function<void(Bytes &)> &edit,
                       uint32_t layers = laz::kAllLayers)
{
    Bytes bytes = readBytes(kDir + "/" + file);
    edit(bytes);
    TempDir dir;
    LazFile laz(dir.write("edited.laz", bytes));
    laz::Fault fault = laz.inspect();
    if (fault.empty()) {
        laz::ChunkDecoder decoder;
        std::string records;
        fault = laz.decode(decoder, records, layers);
    }
    return fault;
}

TEST(Laz14Edits, HeadsThatDisagreeWithTheTableAreRefused)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    struct Case {
        const char *what;
        std::function<void(Bytes &)> edit;
        std::string fault;
    } cases[] = {
        {"a count one short", [](Bytes &b) { put(b, kCount, 255, 4); },
         kFirstChunk + "says it holds 255 points, where the chunk table gives it 256"},
        {"the Z layer a byte longer", [](Bytes &b) { put(b, kSizes + 4, 1029, 4); },
         kFirstChunk + "has layers of 8490 bytes in all, where the chunk table leaves them 8489"},
        {"an extra byte's layer a byte shorter", [](Bytes &b) { put(b, kSizes + 48, 245, 4); },
         kFirstChunk + "has layers of 8488 bytes in all, where the chunk table leaves them 8489"},
        // The 64-bit count (the legacy count agrees with it: 1024).
        {"a 64-bit count the chunks do not hold", [](Bytes &b) { put(b, 247, 1025, 8); },
         "its chunk table lists 4 chunks, but 1025 points in chunks of 256 make 5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(faultAfter(kPdrf6, c.edit), c.fault);
    }
}

// A layer that does not end where its count says is a fault of the decode
// that reads it; a decode that skips it never looks.
TEST(Laz14Edits, LayersThatEndWrongFailOnlyWhereDecoded)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    // A byte moved from the classification layer (259 bytes) to the flags
    // layer (195): the counts still fill the chunk.
    auto moved = [](Bytes &b) {
        put(b, kSizes + 8, 258, 4);
        put(b, kSizes + 12, 196, 4);
    };
    const struct {
        uint32_t layers;
        std::string fault;
    } cases[] = {
        {laz::kLayerIntensity, ""},
        {laz::kLayerClassification,
         kFirstChunk +
             "is corrupt: its points need more than the 258 bytes of its classification layer"},
        {laz::kLayerFlags,
         kFirstChunk + "is corrupt: its flags layer ends after 195 of its 196 bytes"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(faultAfter(kPdrf6, moved, c.layers), c.fault) << c.layers;
    // Every byte of the Z layer (1028 bytes from kLayers + 2374) set: a full
    // decode fails, a summary's never reads it.
    auto zeroZ = [](Bytes &b) {
        for (size_t k = kLayers + 2374; k < kLayers + 2374 + 1028; ++k)
            b[k] = '\xff';
    };
    EXPECT_NE(faultAfter(kPdrf6, zeroZ), "");
    EXPECT_EQ(faultAfter(kPdrf6, zeroZ, laz::kDetailLayers), "");
}

// Whatever the layers hold, every fault is named and every read stays in
// the chunk (the sanitizer builds and the fuzz target check the reads).
TEST(Laz14Edits, GarbageInTheLayersIsAFault)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        auto scramble = [seed](Bytes &b) {
            uint32_t x = seed * 2654435761u;
            for (size_t k = kLayers; k < kChunk + 8579; ++k) {
                x = x * 1103515245u + 12345u;
                b[k] = static_cast<char>(x >> 24);
            }
        };
        EXPECT_NE(faultAfter(kPdrf6, scramble), "") << seed;
    }
}

// The -1 pointer: a writer that could not seek back wrote the real one as
// the file's last 8 bytes.
TEST(Laz14Edits, PointerMinusOneFindsTheTableAtTheEnd)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    Bytes bytes = readBytes(kDir + "/" + kPdrf6);
    LAS12Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const Bytes pointer = bytes.substr(header.OffsetToData, 8);
    put(bytes, header.OffsetToData, ~uint64_t{0}, 8);
    bytes += pointer;
    TempDir dir;
    LazFile laz(dir.write("minus-one.laz", bytes));
    laz::ChunkList list;
    ASSERT_EQ(laz.inspect(&list), "");
    laz::ChunkDecoder decoder;
    std::string records;
    ASSERT_EQ(laz.decode(decoder, records), "");
    EXPECT_TRUE(records == twinRecords(kDir + "/twin-loadersgl-pdrf6-1.4.las", list, 34));
}

// The one difference of item version 4: after a switch of scanner channel,
// the items after POINT14 are predicted from the channel they switch to. The
// v4 sample read as version 3 (its VLR's versions edited), as laz-perf reads
// it, keeps its POINT14 fields and loses colour and extra bytes in 1005 of
// its 1024 records, as laz-perf's records do (the samples' README).
TEST(Laz14Edits, Version4ReadAsVersion3LosesTheItemsAfterPoint14)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    const char *file = "loadersgl-pdrf7-v4-1.4.laz";
    Bytes bytes = readBytes(kDir + "/" + file);
    // The LASzip VLR's three items (at byte 375 + 18 + 54 + 34), each
    // type, size, version.
    const size_t items = 375 + 18 + 54 + 34;
    for (size_t k = 0; k < 3; ++k) {
        ASSERT_EQ(bytes[items + 6 * k + 4], 4);
        put(bytes, items + 6 * k + 4, 3, 2);
    }
    TempDir dir;
    LazFile v3(dir.write("as-v3.laz", bytes)), v4(kDir + "/" + file);
    ASSERT_EQ(v3.inspect(), "");
    ASSERT_EQ(v4.inspect(), "");
    laz::ChunkDecoder decoder;
    std::string right, wrong;
    ASSERT_EQ(v4.decode(decoder, right), "");
    ASSERT_EQ(v3.decode(decoder, wrong), "");
    ASSERT_EQ(right.size(), wrong.size());
    size_t records = 0, inPoint14 = 0;
    for (size_t r = 0; r < right.size(); r += 40) {
        bool differs = false;
        for (size_t k = 0; k < 40; ++k) {
            if (right[r + k] != wrong[r + k]) {
                differs = true;
                inPoint14 += k < 30;
            }
        }
        records += differs;
    }
    EXPECT_EQ(records, 1005u);
    EXPECT_EQ(inPoint14, 0u);
}

// ---------------------------------------------------------------------------
// The VLR

// Items checked against the header's format and record length.
TEST(Laz14Vlr, ItemsMustSpellTheRecord)
{
    using laz::Item;
    struct Case {
        uint16_t compressor;
        uint8_t format;
        uint16_t recordLength;
        std::vector<Item> items;
        std::string fault; // empty where the items decode
    } cases[] = {
        {3, 6, 30, {{10, 30, 3}}, ""},
        {3, 6, 30, {{10, 30, 2}}, ""},
        {3, 7, 40, {{10, 30, 4}, {11, 6, 4}, {14, 4, 4}}, ""},
        {3, 10, 74, {{10, 30, 3}, {12, 8, 3}, {13, 29, 3}, {14, 7, 3}}, ""},
        {2, 4, 61, {{6, 20, 2}, {7, 8, 2}, {9, 29, 1}, {0, 4, 2}}, ""},
        {2, 1, 34, {{6, 20, 1}, {7, 8, 1}, {0, 6, 1}}, ""},
        {3,
         6,
         30,
         {{10, 30, 5}},
         "its LASzip VLR names POINT14 item version 5, which is unknown (3 and 4 exist)"},
        {3,
         9,
         59,
         {{10, 30, 3}, {13, 29, 2}},
         "its LASzip VLR names WAVEPACKET14 item version 2, which is unknown (3 and 4 exist)"},
        {3, 6, 30, {{10, 28, 3}}, "its LASzip VLR gives its POINT14 item 28 bytes, not 30"},
        {3,
         7,
         36,
         {{11, 6, 3}, {10, 30, 3}},
         "its LASzip VLR names item RGB14 out of place: layered items come as POINT14, then "
         "colour, wave packet and extra bytes"},
        {3,
         6,
         38,
         {{10, 30, 3}, {7, 8, 2}},
         "its LASzip VLR names item type 7, which layered chunks do not hold"},
        {3, 6, 30, {{10, 30, 3}, {14, 0, 3}}, "its LASzip VLR gives its BYTE14 item no bytes"},
        {3,
         7,
         36,
         {{10, 30, 3}},
         "its LASzip VLR items (POINT14, 30 bytes) do not fit point format 7 (36-byte records)"},
        {3,
         8,
         38,
         {{10, 30, 3}, {11, 6, 3}, {14, 2, 3}},
         "its LASzip VLR items (POINT14 + RGB14 + BYTE14, 38 bytes) do not fit point format 8 "
         "(38-byte records)"},
        {3,
         6,
         34,
         {{10, 30, 3}, {14, 3, 3}},
         "its LASzip VLR items (POINT14 + BYTE14, 33 bytes) do not fit point format 6 (34-byte "
         "records)"},
        {3,
         3,
         34,
         {{6, 20, 2}, {7, 8, 2}, {8, 6, 2}},
         "its LASzip VLR names compressor 3 (layered chunks), which serves only LAS 1.4 point "
         "formats 6 to 10"},
        {2,
         6,
         30,
         {{10, 30, 3}},
         "its LASzip VLR names item POINT14, which point formats 0 to 5 do not hold"},
        {2,
         4,
         57,
         {{6, 20, 2}, {7, 8, 2}, {9, 29, 2}},
         "its LASzip VLR names WAVEPACKET13 item version 2, which is unknown (1 exists)"},
        {2,
         4,
         57,
         {{6, 20, 2}, {7, 8, 2}, {0, 29, 2}},
         "its LASzip VLR items (POINT10 + GPSTIME11 + BYTE, 57 bytes) do not fit point format 4 "
         "(57-byte records)"},
        {2,
         1,
         30,
         {{6, 20, 2}, {7, 8, 2}, {0, 0, 2}},
         "its LASzip VLR gives its BYTE item no bytes"},
        // Extra bytes in the version of the other items only, as LASzip
        // writes them.
        {2,
         1,
         30,
         {{6, 20, 2}, {7, 8, 2}, {0, 2, 1}},
         "its LASzip VLR names items that cannot be decoded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        LAS12Header header{};
        header.VersionMajor = 1;
        header.VersionMinor = 4;
        header.PointDataFormatID = static_cast<uint8_t>(0x80 | c.format);
        header.PointDataRecordLength = c.recordLength;
        laz::Vlr vlr;
        vlr.compressor = c.compressor;
        vlr.chunkSize = 50000;
        vlr.items = c.items;
        EXPECT_EQ(laz::checkVlr(vlr, header), c.fault);
        EXPECT_EQ(vlr.coding != 0, c.fault.empty());
    }
}

// The refused samples that the codec refuses (the LAS 1.5 draft is the
// version rules', before the codec).
TEST(Laz14Samples, RefusedSamplesNameTheirFault)
{
    SKIP_WITHOUT_SAMPLES(kDir);
    struct Case {
        const char *file, *fault;
    } cases[] = {
        {"bad-item-version-5.laz",
         "its LASzip VLR names POINT14 item version 5, which is unknown (3 and 4 exist)"},
        {"bad-cut-in-last-chunk.laz",
         "its chunk table points to byte 35558, past the end of the file (31558 bytes)"},
    };
    for (const Case &c : cases) {
        LazFile laz(kDir + "/" + c.file);
        EXPECT_EQ(laz.inspect(), c.fault) << c.file;
    }
}

} // namespace
