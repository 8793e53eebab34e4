// The LAZ codec, linked on its own, against real LAZ files: every file that
// decodes gives its uncompressed twin's records byte for byte (or, with no
// twin, the tallies that independent decoders found), every broken file is
// refused with a phrase naming its fault, a chunk's points use exactly its
// bytes, and the chunk table that inspect keeps serves the scan without being
// read again. Edits of a small sample, made here, show the faults that the
// samples do not. The fixtures of tests/laz/data are always there; the tests
// that need the rest of ../shared/data/laz skip without it.
#include "json.h"
#include "laz_codec.h"
#include "laz_file.h"
#include "process.h"
#include "samples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::expand;
using testsupport::Json;
using testsupport::TempDir;

namespace {

const std::string kLazDir = LAZ_DATA_DIR;        // the shared samples
const std::string kFixtureDir = LAZ_FIXTURE_DIR; // the fixtures checked in beside the tests

bool haveSamples() { return std::filesystem::exists(kLazDir + "/figures.json"); }

// The paths of the samples `names` that this clone has: the fixtures among
// them, and the rest from ../shared, where it is (then all must be there).
std::vector<std::string> samplesAmong(std::initializer_list<const char *> names)
{
    std::vector<std::string> paths;
    for (const std::string name : names) {
        if (std::filesystem::exists(kFixtureDir + "/" + name))
            paths.push_back(kFixtureDir + "/" + name);
        else if (haveSamples())
            paths.push_back(kLazDir + "/" + name);
    }
    return paths;
}

const Json &figures()
{
    static const Json all =
        testsupport::parseJson(testsupport::readFile(kLazDir + "/figures.json"));
    return all;
}

const Json &fixtureFigures()
{
    static const Json all =
        testsupport::parseJson(testsupport::readFile(kFixtureDir + "/figures.json"));
    return all;
}

// ---------------------------------------------------------------------------
// Files

// The point records of an uncompressed LAS file.
std::string recordsOf(const std::string &path)
{
    const std::string bytes = readBytes(path);
    LAS12Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return bytes.substr(header.OffsetToData,
                        uint64_t{header.NumberOfPointReturns} * header.PointDataRecordLength);
}

// The tallies of figures.json, counted from records a batch at a time.
class Tallies {
public:
    explicit Tallies(size_t recordSize) : size_(recordSize)
    {
        for (const char *field : kFields)
            counts_[field].assign(65536, 0);
    }
    void add(const unsigned char *records, size_t bytes)
    {
        for (const unsigned char *r = records; r < records + bytes; r += size_) {
            ++points_;
            ++counts_["return_number"][r[14] & 7u];
            ++counts_["number_of_returns"][(r[14] >> 3) & 7u];
            ++counts_["classification"][r[15]];
            ++counts_["intensity"][r[12] | r[13] << 8];
            ++counts_["scan_angle_rank_unsigned"][r[16]];
            ++counts_["user_data"][r[17]];
            ++counts_["point_source_id"][r[18] | r[19] << 8];
            if (size_ == 28 || size_ == 34) {
                double time;
                std::memcpy(&time, r + 20, 8);
                gpsNaN_ += std::isnan(time);
                gpsMin_ = std::fmin(gpsMin_, time);
                gpsMax_ = std::fmax(gpsMax_, time);
            }
        }
    }
    void expectFigures(const Json &figure) const
    {
        EXPECT_EQ(points_, figure["points_read"].count());
        for (const char *field : kFields) {
            std::map<uint64_t, uint64_t> counted, listed;
            const std::vector<uint64_t> &c = counts_.at(field);
            for (size_t v = 0; v < c.size(); ++v)
                if (c[v] != 0)
                    counted[v] = c[v];
            for (const auto &[key, n] : expand(figure[field]).members)
                listed[std::stoull(key)] = n.count();
            EXPECT_EQ(counted, listed) << field;
        }
        if (size_ == 28 || size_ == 34) {
            EXPECT_EQ(gpsMin_, figure["gps_time"]["min"].number);
            EXPECT_EQ(gpsMax_, figure["gps_time"]["max"].number);
            EXPECT_EQ(gpsNaN_, figure["gps_time"]["nan_count"].count());
        }
    }

private:
    static constexpr const char *kFields[] = {
        "return_number",  "number_of_returns",        "classification",
        "intensity",      "scan_angle_rank_unsigned", "user_data",
        "point_source_id"};
    size_t size_;
    uint64_t points_ = 0, gpsNaN_ = 0;
    double gpsMin_ = INFINITY, gpsMax_ = -INFINITY;
    std::map<std::string, std::vector<uint64_t>> counts_;
};

std::vector<const Json *> samples(const std::function<bool(const Json &)> &which,
                                  const Json &all = figures())
{
    std::vector<const Json *> out;
    for (const Json &f : all["files"].items)
        if (which(f))
            out.push_back(&f);
    return out;
}

bool decodable(const Json &f)
{
    return f["kind"].text == "valid" || f["kind"].text == "unsupported";
}

// The chunk table of `laz` as figure `f` lists it (see
// LazSamples.ChunkTablesListEveryChunk).
void expectChunkTable(LazFile &laz, const Json &f)
{
    laz::ChunkList list;
    ASSERT_EQ(laz.inspect(&list), "");
    EXPECT_EQ(list.end, f["chunk_table_offset"].count());
    EXPECT_EQ(list.count, f["number_of_chunks"].count());
    EXPECT_TRUE(list.kept);
    const Json points = expand(f["chunk_points"]), bytes = expand(f["chunk_bytes"]);
    const auto expectListed = [&](const std::vector<laz::Chunk> &chunks) {
        ASSERT_EQ(chunks.size(), points.items.size());
        uint64_t offset = laz.header().OffsetToData + 8;
        for (size_t k = 0; k < chunks.size(); ++k) {
            EXPECT_EQ(chunks[k].offset, offset);
            EXPECT_EQ(chunks[k].points, points.items[k].count());
            EXPECT_EQ(chunks[k].bytes, bytes.items[k].count());
            offset += chunks[k].bytes;
        }
    };
    for (size_t batch : {size_t{1}, size_t{3}}) {
        expectListed(laz.chunks(batch));
        expectListed(laz.chunksThrough(-1, batch, &list));
    }
}

// What inspect or, for a file cut inside a chunk, the decoder says of each
// sample refused for its LAZ container. (Files refused by the LAS rules,
// checked before, are not the codec's.)
const std::map<std::string, std::string> &refusals()
{
    static const std::map<std::string, std::string> phrases = {
        {"bad-chunk-table-in-header.laz",
         "its chunk table points to byte 100, inside the LAS header"},
        {"bad-chunk-table-past-end.laz",
         "its chunk table points to byte 16291, past the end of the file (15291 bytes)"},
        {"bad-coder-1.laz",
         "its LASzip VLR names coder 1, which is unknown (0, arithmetic, is the only one)"},
        {"bad-compressor-3.laz",
         "its LASzip VLR names compressor 3 (layered chunks), which serves "
         "only LAS 1.4 point formats 6 to 10"},
        {"bad-compressor-4.laz", "its LASzip VLR names compressor 4, which is unknown"},
        {"bad-cut-in-chunk-table.laz",
         "its chunk table at byte 45091 is cut short: it ends inside entry 23 of 54"},
        {"bad-cut-in-chunk.laz",
         "its chunk table points to byte 523693, past the end of the file (483361 bytes)"},
        {"bad-item-type-22.laz", "its LASzip VLR names item type 22, which is unknown"},
        {"bad-item-version-3.laz",
         "its LASzip VLR names POINT10 item version 3, which is unknown (1 and 2 exist)"},
        {"bad-items-mismatch.laz",
         "its LASzip VLR items (POINT10 + RGB12, 26 bytes) do not fit "
         "point format 1 (28-byte records)"},
        {"bad-no-laszip-vlr.laz",
         "it has no LASzip VLR (user ID \"laszip encoded\", record ID 22204)"},
        {"laszip-broken_coder.laz",
         "its LASzip VLR names coder 15, which is unknown (0, arithmetic, is the only one)"},
        {"laszip-broken_compressor.laz", "its LASzip VLR names compressor 16, which is unknown"},
        {"laszip-broken_size.laz",
         "its LASzip VLR names POINT10 item version 6, which is unknown (1 and 2 exist)"},
        {"laszip-broken_type.laz", "its LASzip VLR names item type 22, which is unknown"},
        {"laszip-broken_version.laz",
         "its LASzip VLR names POINT10 item version 6, which is unknown (1 and 2 exist)"},
    };
    return phrases;
}

// Where the refusal phrase comes from: inspect, or the decoder for a file
// that passes inspect and is cut inside a chunk.
laz::Fault refusalOf(LazFile &laz, const Json &f)
{
    laz::Fault fault = laz.inspect();
    if (fault.empty() && f["refusal"].text == "truncated") {
        laz::ChunkDecoder decoder;
        std::string records;
        fault = laz.decode(decoder, records);
    }
    return fault;
}

// Two decoders taking turns on the chunks of `path`, against one going
// through them in order.
void takeTurns(const std::string &path)
{
    LazFile laz(path);
    ASSERT_EQ(laz.inspect(), "");
    laz::ChunkDecoder one;
    std::string inOrder;
    ASSERT_EQ(laz.decode(one, inOrder), "");

    const std::vector<laz::Chunk> chunks = laz.chunks(4);
    const size_t size = laz.header().PointDataRecordLength;
    std::vector<uint64_t> firstPoint = {0};
    for (const laz::Chunk &c : chunks)
        firstPoint.push_back(firstPoint.back() + c.points);
    laz::ChunkDecoder a, b;
    std::vector<unsigned char> buffer(1000 * size);
    for (size_t k = 0; k + 1 < chunks.size(); k += 2) {
        std::string fromA, fromB;
        ASSERT_TRUE(a.begin(laz.fd(), laz.vlr(), chunks[k]));
        ASSERT_TRUE(b.begin(laz.fd(), laz.vlr(), chunks[k + 1]));
        size_t batch = 1;
        for (bool going = true; going; batch = batch * 7 % 1000 + 1) {
            const size_t na = a.decode(buffer.data(), batch);
            fromA.append(reinterpret_cast<const char *>(buffer.data()), na * size);
            const size_t nb = b.decode(buffer.data(), 1000 - batch);
            fromB.append(reinterpret_cast<const char *>(buffer.data()), nb * size);
            going = na + nb > 0;
        }
        EXPECT_EQ(a.fault() + b.fault(), "");
        EXPECT_TRUE(fromA == inOrder.substr(firstPoint[k] * size, chunks[k].points * size))
            << "chunk " << k;
        EXPECT_TRUE(fromB == inOrder.substr(firstPoint[k + 1] * size, chunks[k + 1].points * size))
            << "chunk " << k + 1;
    }
}

} // namespace

// ---------------------------------------------------------------------------

// Every valid and unsupported sample (version-1 items, compressor 1, the -1
// pointer): records byte-identical to its twin's, or with no twin the
// tallies of figures.json. One decoder serves them all, one after another.
TEST(LazSamples, DecodeToTheirTwinsRecordsOrFigures)
{
    SKIP_WITHOUT_SAMPLES(kLazDir);
    laz::ChunkDecoder decoder;
    int twins = 0, tallied = 0;
    for (const Json *f : samples(decodable)) {
        const std::string name = (*f)["file"].text;
        SCOPED_TRACE(name);
        LazFile laz(kLazDir + "/" + name);
        ASSERT_EQ(laz.inspect(), "");
        const size_t size = laz.header().PointDataRecordLength;
        const uint64_t points = laz.header().NumberOfPointReturns;
        if (!(*f)["twin"].isNull()) {
            std::string records;
            ASSERT_EQ(laz.decode(decoder, records), "");
            EXPECT_EQ(records.size(), points * size);
            EXPECT_TRUE(records == recordsOf(kLazDir + "/" + (*f)["twin"].text));
            ++twins;
        } else {
            Tallies tallies(size);
            ASSERT_EQ(laz.decode(decoder, [&](const unsigned char *r,
                                              size_t bytes) { tallies.add(r, bytes); }),
                      "");
            tallies.expectFigures(*f);
            ++tallied;
        }
    }
    EXPECT_EQ(twins, 57);
    EXPECT_EQ(tallied, 9);
}

// The chunk table as figures.json lists it, in batches of one and of three:
// chunks end to end from OffsetToData + 8 (compressor 2), each with its
// points and bytes, the table where the pointer (or, for -1, the file's last
// 8 bytes) says. Read from the file, and from the list that inspect kept,
// with no file to read (descriptor -1): the scan's way, which never decodes
// the table again.
TEST(LazSamples, ChunkTablesListEveryChunk)
{
    SKIP_WITHOUT_SAMPLES(kLazDir);
    for (const Json *f : samples([](const Json &f) { return !f["chunk_bytes"].isNull(); })) {
        SCOPED_TRACE((*f)["file"].text);
        LazFile laz(kLazDir + "/" + (*f)["file"].text);
        expectChunkTable(laz, *f);
    }
}

// Every sample refused for its LAZ container gets its own phrase, from
// inspect or, for a file cut inside a chunk, at the latest from the decoder.
// (Files refused by the LAS rules, checked before, are not this code's.)
TEST(LazSamples, BrokenContainersAreRefusedWithTheirFault)
{
    SKIP_WITHOUT_SAMPLES(kLazDir);
    const std::map<std::string, std::string> &expected = refusals();
    const std::set<std::string> ours = {"laszip-vlr", "chunk-table-pointer", "chunk-table",
                                        "truncated"};
    size_t refused = 0;
    for (const Json *f : samples([&](const Json &f) {
             return f["kind"].text == "refused" && ours.count(f["refusal"].text) > 0;
         })) {
        const std::string name = (*f)["file"].text;
        SCOPED_TRACE(name);
        ASSERT_EQ(expected.count(name), 1u) << "a refused sample without its phrase here";
        LazFile laz(kLazDir + "/" + name);
        EXPECT_EQ(refusalOf(laz, *f), expected.at(name));
        ++refused;
    }
    EXPECT_EQ(refused, expected.size());
}

// LASzip's encoder ends a chunk by flushing its interval padded with zeros to
// four bytes, the four bytes its decoder read ahead when it started; so the
// decoder of a valid chunk takes exactly all of the chunk's bytes. One byte
// fewer or one more is a fault, for every chunk of every chunk size (1, 3,
// 100, 1000, 50000, variable) and for compressor 1's single stream. Without
// the shared samples, the fixtures among them (chunks of 1, 3 and 50000,
// compressor 1).
TEST(LazChunks, EndExactlyWhereTheirTableEndsThem)
{
    laz::ChunkDecoder decoder;
    std::vector<unsigned char> records(50000 * 34);
    for (const std::string &path : samplesAmong(
             {"gen-pdal-hextest-c1.laz", "gen-liblas-srs-c3.laz", "gen-potree-r0.laz",
              "gen-potree-r47.laz", "gen-potree-pd0003.laz", "gen-pdal-autzen_trim-cvar.laz",
              "gen-pdal-simple-v1.laz", "lazrs-point-version-1-point-wise.laz",
              "gen-lazperf-point-time-pointwise.laz"})) {
        SCOPED_TRACE(path);
        LazFile laz(path);
        ASSERT_EQ(laz.inspect(), "");
        for (const laz::Chunk &chunk : laz.chunks(64)) {
            const auto decodeAll = [&](uint64_t bytes) {
                const laz::Chunk c{chunk.offset, bytes, chunk.points};
                if (decoder.begin(laz.fd(), laz.vlr(), c))
                    while (decoder.decode(records.data(), 50000) > 0) {
                    }
                return decoder.fault();
            };
            const std::string at = "its chunk at byte " + std::to_string(chunk.offset) + " (" +
                                   std::to_string(chunk.points) +
                                   (chunk.points == 1 ? " point in " : " points in ");
            EXPECT_EQ(decodeAll(chunk.bytes), "");
            // A chunk of one point is its raw point and the coder's 4 bytes.
            EXPECT_EQ(decodeAll(chunk.bytes - 1),
                      at + std::to_string(chunk.bytes - 1) + " bytes) is corrupt: " +
                          (chunk.points == 1 ? "it is too short for one point"
                                             : "its points need more bytes than it holds"));
            // Compressor 1's stream ends with the file: a byte more is not there.
            const bool last = chunk.offset + chunk.bytes == laz.size();
            EXPECT_EQ(decodeAll(chunk.bytes + 1),
                      at + std::to_string(chunk.bytes + 1) + " bytes) " +
                          (last ? "runs past the end of the file"
                                : "is corrupt: its points end after " +
                                      std::to_string(chunk.bytes) + " of its bytes"));
        }
    }
}

// Edits of small samples, one fault each, refused by inspect or, where only
// decoding can tell (a chunk holding other than the points its table and
// header give it), by the chunk decoder.
TEST(LazContainer, EditedFilesAreRefusedWithTheirFault)
{
    using Bytes = std::string;
    const auto put = [](Bytes &b, uint64_t at, uint64_t v, int n) {
        for (int k = 0; k < n; ++k)
            b[at + static_cast<uint64_t>(k)] = static_cast<char>(v >> (8 * k));
    };
    // gen-pdal-autzen-c100.laz: LAS 1.2 format 1, 106 points in chunks of 100
    // (2 chunks), OffsetToData 2094, its LASzip VLR (items POINT10 and
    // GPSTIME11) last at 1994 (payload at 2048), the table at 3912, 3928 bytes.
    // gen-pnext-v2d0-cvar.laz: format 0, 10 points in variable chunks 3, 3, 4.
    // gen-lazperf-point-time-pointwise.laz: compressor 1, 1065 points.
    const std::string autzen = "gen-pdal-autzen-c100.laz", pnext = "gen-pnext-v2d0-cvar.laz",
                      pointWise = "gen-lazperf-point-time-pointwise.laz";
    struct Case {
        const char *what;
        std::string file;
        std::function<void(Bytes &)> edit;
        std::string fault;
    };
    const Case cases[] = {
        {"pointer to itself", autzen, [&](Bytes &b) { put(b, 2094, 2094, 8); },
         "its chunk table points to byte 2094, into the pointer itself: the writer never wrote "
         "the table"},
        {"pointer into the VLRs", autzen, [&](Bytes &b) { put(b, 2094, 2000, 8); },
         "its chunk table points to byte 2000, before its point data (byte 2094)"},
        {"pointer -1 with no pointer at the end", autzen, [&](Bytes &b) { put(b, 2094, ~0ull, 8); },
         "its chunk table points to byte 671384778843, past the end of the file (3928 bytes)"},
        {"table version 1", autzen, [&](Bytes &b) { put(b, 3912, 1, 4); },
         "its chunk table has version 1; only version 0 is known"},
        {"one chunk too many", autzen, [&](Bytes &b) { put(b, 3916, 3, 4); },
         "its chunk table lists 3 chunks, but 106 points in chunks of 100 make 2"},
        {"no chunks", autzen, [&](Bytes &b) { put(b, 3916, 0, 4); },
         "its chunk table lists 0 chunks, but 106 points in chunks of 100 make 2"},
        {"header count needing a third chunk", autzen, [&](Bytes &b) { put(b, 107, 201, 4); },
         "its chunk table lists 2 chunks, but 201 points in chunks of 100 make 3"},
        {"file cut inside the table's count", autzen, [](Bytes &b) { b.resize(3912 + 6); },
         "its chunk table at byte 3912 is cut short: the file ends 6 bytes into it"},
        {"file cut inside the table's entries", autzen, [](Bytes &b) { b.resize(3912 + 10); },
         "its chunk table at byte 3912 is cut short: it ends inside entry 1 of 2"},
        {"a byte between the chunks and the table", autzen,
         [&](Bytes &b) {
             b.insert(3912, 1, '\0');
             put(b, 2094, 3913, 8);
         },
         "its chunks end at byte 3912, short of its chunk table at byte 3913"},
        {"VLR too short for its items", autzen, [&](Bytes &b) { put(b, 1994 + 20, 40, 2); },
         "its LASzip VLR holds 40 bytes, not the 46 that its 2 items need"},
        {"VLR running into the points", autzen, [&](Bytes &b) { put(b, 1994 + 20, 200, 2); },
         "its LASzip VLR at byte 1994 runs past the start of its point data (byte 2094)"},
        {"header counting one VLR less", autzen, [&](Bytes &b) { put(b, 100, 4, 4); },
         "it has no LASzip VLR (user ID \"laszip encoded\", record ID 22204)"},
        {"compressor 0", autzen, [&](Bytes &b) { put(b, 2048, 0, 2); },
         "its LASzip VLR names compressor 0 (none), yet its point format marks it compressed"},
        {"items in the wrong order", autzen,
         [&](Bytes &b) {
             put(b, 2082, 7, 2);
             put(b, 2084, 8, 2);
             put(b, 2088, 6, 2);
             put(b, 2090, 20, 2);
         },
         "its LASzip VLR items (GPSTIME11 + POINT10, 28 bytes) do not fit point format 1 (28-byte "
         "records)"},
        {"POINT10 of 19 bytes", autzen, [&](Bytes &b) { put(b, 2084, 19, 2); },
         "its LASzip VLR gives its POINT10 item 19 bytes, not 20"},
        {"extra bytes in place of the GPS time", autzen, [&](Bytes &b) { put(b, 2088, 0, 2); },
         "its LASzip VLR items (POINT10 + BYTE, 28 bytes) do not fit point format 1 (28-byte "
         "records)"},
        {"a LAS 1.4 item", autzen, [&](Bytes &b) { put(b, 2082, 10, 2); },
         "its LASzip VLR names item POINT14, which point formats 0 to 5 do not hold"},
        // 0, as for LASzip, means chunks of varied sizes: a table of fixed
        // ones then gives the first chunk a point count from its bytes.
        {"chunk size 0", autzen, [&](Bytes &b) { put(b, 2060, 0, 4); },
         "its chunk table gives its chunks more points than the 106 of its header"},
        {"header count one more than the chunks hold", autzen,
         [&](Bytes &b) { put(b, 107, 107, 4); },
         "its chunk at byte 3791 (7 points in 121 bytes) is corrupt: its points need more bytes "
         "than it holds"},
        {"header count one less than the chunks hold", autzen,
         [&](Bytes &b) { put(b, 107, 105, 4); },
         "its chunk at byte 3791 (5 points in 121 bytes) is corrupt: its points end after 103 of "
         "its bytes"},
        {"variable chunks, header count one less", pnext, [&](Bytes &b) { put(b, 107, 9, 4); },
         "its chunk table gives its chunks more points than the 9 of its header"},
        {"variable chunks, header count one more", pnext, [&](Bytes &b) { put(b, 107, 11, 4); },
         "its chunks hold 10 points, not the 11 of its header"},
        {"variable chunks, more chunks than points", pnext, [&](Bytes &b) { put(b, 107, 2, 4); },
         "its chunk table lists 3 chunks for only 2 points"},
        {"point-wise stream cut by a byte", pointWise, [](Bytes &b) { b.pop_back(); },
         "its chunk at byte 1307 (1065 points in 14271 bytes) is corrupt: its points need more "
         "bytes than it holds"},
        {"point-wise stream with a byte more", pointWise, [](Bytes &b) { b.push_back('\0'); },
         "its chunk at byte 1307 (1065 points in 14273 bytes) is corrupt: its points end after "
         "14272 of its bytes"},
    };
    TempDir dir;
    laz::ChunkDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = readBytes(kFixtureDir + "/" + c.file);
        c.edit(bytes);
        LazFile laz(dir.write("edited.laz", bytes));
        laz::Fault fault = laz.inspect();
        if (fault.empty()) {
            std::string records;
            fault = laz.decode(decoder, records);
        }
        EXPECT_EQ(fault, c.fault);
    }
}

// A chunk whose table entry reaches past the end of the file (it was cut
// after inspection) or that is too short for its first point.
TEST(LazChunks, RangesTheFileDoesNotHoldAreFaults)
{
    LazFile laz(kFixtureDir + "/gen-pdal-autzen-c100.laz");
    ASSERT_EQ(laz.inspect(), "");
    laz::ChunkDecoder decoder;
    unsigned char records[28 * 100];
    // Its second chunk: 6 points in bytes 3791 to 3911; the file ends at 3928.
    const struct {
        laz::Chunk chunk;
        std::string fault;
    } cases[] = {
        {{3791, 500, 6},
         "its chunk at byte 3791 (6 points in 500 bytes) runs past the end of the "
         "file"},
        {{3791, 31, 6},
         "its chunk at byte 3791 (6 points in 31 bytes) is corrupt: it is too short "
         "for one point"},
        {{3928, 40, 1},
         "its chunk at byte 3928 (1 point in 40 bytes) runs past the end of the "
         "file"},
    };
    for (const auto &c : cases) {
        if (decoder.begin(laz.fd(), laz.vlr(), c.chunk)) {
            EXPECT_EQ(decoder.decode(records, 100), 0u);
        }
        EXPECT_EQ(decoder.fault(), c.fault);
    }
}

// Decoders keep no state but their own: two of them on one descriptor,
// taking turns on different chunks with batches of any size, give the
// records one decoder gives going through the file in order: chunks of
// 50000 points, whose bytes take several buffers, and, in any clone, the
// variable chunks of a fixture.
TEST(LazDecoder, DecodersTakingTurnsGiveTheSameRecords)
{
    for (const std::string &path : samplesAmong({"pdal-lone-star.laz", "gen-potree-r4.laz"})) {
        SCOPED_TRACE(path);
        takeTurns(path);
    }
}

// Corrupt bytes anywhere in a chunk's coded part: decoding ends, within the
// points promised, nearly always with a fault. The format has no checksum: a
// corrupt byte goes unseen when the points it garbles happen to use exactly
// the chunk's bytes, or when it only refines the last interval. Under the
// sanitizers this also shows that nothing outside the chunk is read.
TEST(LazDecoder, CorruptChunksEndWithAFault)
{
    TempDir dir;
    laz::ChunkDecoder decoder;
    std::vector<unsigned char> records(100 * 34);
    for (const std::string &path :
         samplesAmong({"gen-pdal-autzen-c100.laz", "gen-pdal-hole-c100.laz",
                       "gen-pdal-simple-v1.laz", "gen-potree-r5.laz"})) {
        SCOPED_TRACE(path);
        const std::string original = readBytes(path);
        LazFile clean(path);
        ASSERT_EQ(clean.inspect(), "");
        const laz::Chunk chunk = clean.chunks(1).front();
        const uint64_t coded = chunk.offset + clean.header().PointDataRecordLength;
        int missed = 0, tried = 0;
        const uint64_t step = std::max<uint64_t>(7, (chunk.offset + chunk.bytes - coded) / 300);
        for (uint64_t at = coded; at < chunk.offset + chunk.bytes; at += step) {
            std::string bytes = original;
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
            LazFile laz(dir.write("corrupt.laz", bytes));
            ASSERT_EQ(laz.inspect(), "");
            uint64_t decoded = 0;
            if (decoder.begin(laz.fd(), laz.vlr(), chunk))
                for (size_t n; (n = decoder.decode(records.data(), 37)) > 0;)
                    decoded += n;
            EXPECT_LE(decoded, chunk.points);
            ++tried;
            missed += decoder.fault().empty();
        }
        EXPECT_LE(missed * 20, tried) << missed << " of " << tried << " went unnoticed";
    }
}

// The fixtures, in any clone: each decodes to the tallies that independent
// decoders found and lists its chunks as they found them, or is refused with
// its phrase.
TEST(LazFixtures, DecodeToTheirFiguresOrAreRefused)
{
    laz::ChunkDecoder decoder;
    size_t decoded = 0, refused = 0;
    for (const Json *f : samples([](const Json &) { return true; }, fixtureFigures())) {
        const std::string name = (*f)["file"].text;
        SCOPED_TRACE(name);
        LazFile laz(kFixtureDir + "/" + name);
        if (!decodable(*f)) {
            ASSERT_EQ(refusals().count(name), 1u) << "a refused fixture without its phrase";
            EXPECT_EQ(refusalOf(laz, *f), refusals().at(name));
            ++refused;
            continue;
        }
        ASSERT_EQ(laz.inspect(), "");
        Tallies tallies(laz.header().PointDataRecordLength);
        ASSERT_EQ(laz.decode(decoder,
                             [&](const unsigned char *r, size_t bytes) { tallies.add(r, bytes); }),
                  "");
        tallies.expectFigures(*f);
        if (!(*f)["chunk_bytes"].isNull())
            expectChunkTable(laz, *f);
        ++decoded;
    }
    EXPECT_EQ(decoded, 10u);
    EXPECT_EQ(refused, 1u);
}

// The list inspect keeps of a chunk table serves the scan without a read
// (descriptor -1): fixed, variable and one-point chunks, and compressor 1's
// stream, which needs no entries. A table longer than the bound is not kept:
// the list says so, holds no entries, and a table opened on it reads the file
// again, giving the same chunks.
TEST(LazChunkList, KeptUpToItsBoundReadAgainBeyond)
{
    for (const char *name :
         {"gen-pdal-autzen-c100.laz", "gen-pnext-v2d0-cvar.laz", "gen-pdal-hextest-c1.laz",
          "gen-liblas-srs-c3.laz", "gen-lazperf-point-time-pointwise.laz"}) {
        SCOPED_TRACE(name);
        LazFile laz(kFixtureDir + "/" + name);
        laz::ChunkList kept, beyond;
        ASSERT_EQ(laz.inspect(&kept), "");
        const std::vector<laz::Chunk> chunks = laz.chunks(3);
        const bool pointWise = laz.vlr().compressor == laz::kPointWise;
        const bool variable = laz.vlr().chunkSize == laz::kVariableChunks;
        EXPECT_TRUE(kept.kept);
        EXPECT_EQ(kept.count, chunks.size());
        EXPECT_EQ(kept.begin, chunks.front().offset);
        EXPECT_EQ(kept.end, chunks.back().offset + chunks.back().bytes);
        EXPECT_EQ(kept.bytes.size(), pointWise ? 0 : chunks.size());
        EXPECT_EQ(kept.sizes.size(), variable ? chunks.size() : 0);
        const auto same = [&](const std::vector<laz::Chunk> &other) {
            ASSERT_EQ(other.size(), chunks.size());
            for (size_t k = 0; k < chunks.size(); ++k) {
                EXPECT_EQ(other[k].offset, chunks[k].offset) << k;
                EXPECT_EQ(other[k].bytes, chunks[k].bytes) << k;
                EXPECT_EQ(other[k].points, chunks[k].points) << k;
            }
        };
        same(laz.chunksThrough(-1, 2, &kept));
        if (pointWise)
            continue;

        // The bound one less than the chunks.
        ASSERT_EQ(laz.inspect(&beyond, chunks.size() - 1), "");
        EXPECT_FALSE(beyond.kept);
        EXPECT_EQ(beyond.count, chunks.size());
        EXPECT_TRUE(beyond.bytes.empty() && beyond.sizes.empty());
        laz::ChunkTable table;
        EXPECT_FALSE(table.open(-1, laz.header(), laz.size(), laz.vlr(), &beyond));
        EXPECT_EQ(table.fault(), "it ends before its chunk table pointer at byte " +
                                     std::to_string(laz.header().OffsetToData));
        same(laz.chunks(2, &beyond));
    }
}

// checkVlr resolves the items' coding once for the file; a VLR that was only
// read, never checked, decodes nothing.
TEST(LazContainer, UncheckedVlrDecodesNothing)
{
    LazFile laz(kFixtureDir + "/gen-pdal-autzen-c100.laz");
    ASSERT_EQ(laz.inspect(), "");
    const laz::Chunk chunk = laz.chunks(1).front();
    laz::Vlr vlr;
    ASSERT_EQ(laz::readVlr(laz.fd(), laz.header(), laz.size(), vlr), "");
    laz::ChunkTable table;
    laz::ChunkDecoder decoder;
    const std::string unchecked = "its LASzip VLR names items that cannot be decoded";
    EXPECT_FALSE(table.open(laz.fd(), laz.header(), laz.size(), vlr));
    EXPECT_EQ(table.fault(), unchecked);
    EXPECT_FALSE(decoder.begin(laz.fd(), vlr, chunk));
    EXPECT_EQ(decoder.fault(), unchecked);

    ASSERT_EQ(laz::checkVlr(vlr, laz.header()), "");
    EXPECT_TRUE(table.open(laz.fd(), laz.header(), laz.size(), vlr)) << table.fault();
    std::vector<unsigned char> records(chunk.points * 28);
    ASSERT_TRUE(decoder.begin(laz.fd(), vlr, chunk)) << decoder.fault();
    EXPECT_EQ(decoder.decode(records.data(), chunk.points), chunk.points);
    EXPECT_EQ(decoder.fault(), "");
}
