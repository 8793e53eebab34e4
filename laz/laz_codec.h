// The LAZ codec: LAS 1.0 to 1.4 files of point formats 0 to 10 whose point
// records LASzip has compressed. The header and the VLRs are those of the LAS
// file; one VLR (user ID "laszip encoded", record ID 22204) names the
// compressor and the items of a point. With compressor 2 (chunked, formats 0
// to 5) or 3 (layered chunks, formats 6 to 10) the point data is
//
//     8-byte pointer to the chunk table | chunk 1 | chunk 2 | ... | chunk table
//
// and each chunk begins with its first point raw; chunks decode independently
// of each other. In a compressor-2 chunk the rest is one arithmetic-coded
// stream of every item of every point. A compressor-3 chunk gives its point
// count and the byte count of each of its layers, then the layers: each field
// of the LAS 1.4 point (returns and X and Y, Z, classification, flags,
// intensity, scan angle, user data, point source, GPS time), the colour, the
// NIR, the wave packet and each extra byte is a stream of its own, which a
// reader may skip by its count (see Layers). The chunk table holds a version
// (0), the number of chunks and, arithmetic-coded, each chunk's byte count
// (and point count, where chunks vary in size: a VLR chunk size of 0xFFFFFFFF
// or 0, as COPC files have). A pointer of -1 means the writer could not seek
// back: the real one is in the file's last 8 bytes. EVLRs may follow the
// table. Compressor 1 (LASzip 1.x, point-wise) has no pointer and no table:
// the points are one stream from OffsetToData to the end of the file.
//
// A LAS 1.4 file's point count is its 64-bit count (byte 247); the codec
// reads it there itself, and expects the caller to have checked that the
// legacy count does not contradict it.
//
// This header is all a user of the codec sees: the LASzip VLR as read, the
// checks of the container, its chunk table, and the decoding of one chunk
// into LAS records. The arithmetic decoder, its models and the item decoders
// are the codec's own (laz/src). Every file is read at offsets (pread), never
// by moving its position, so that threads may share one descriptor.
//
// Checks name what is wrong as a phrase; the caller prints it as
// "\nLAZ file NAME is refused: PHRASE\n".
#pragma once

#include "Korvane_LiDAR.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace laz {

// The LASzip VLR as the file states it.
struct Item {
    uint16_t type, size, version;
};
struct Vlr {
    uint16_t compressor = 0, coder = 0;
    uint8_t versionMajor = 0, versionMinor = 0; // the writer's LASzip version
    uint16_t revision = 0;
    uint32_t options = 0, chunkSize = 0;
    std::vector<Item> items;
    // Set by checkVlr, once for the file: which of the codec's item decoders
    // read its points, in which order and version (0 until checked). Only the
    // codec reads it; a copy serves another process of the same program.
    uint16_t coding = 0;
};

inline constexpr uint16_t kPointWise = 1;               // one stream, no chunk table
inline constexpr uint16_t kPointWiseChunked = 2;        // chunks and a chunk table
inline constexpr uint16_t kLayeredChunked = 3;          // chunks of layers, formats 6 to 10
inline constexpr uint32_t kVariableChunks = 0xFFFFFFFF; // chunk sizes in the table (so is 0)

// The layers of a layered chunk that a decoder may skip, as bits; POINT14's
// layer k (1 to 8) is bit k. Its returns layer, which also codes X and Y, is
// always decoded, as every other layer follows it: bit 0 asks for X and Y
// themselves, whose predictions a summary need not work out. A field of a
// layer not decoded holds the value of the chunk's first point. Point-wise
// chunks are always decoded whole.
enum Layers : uint32_t {
    kLayerXY = 1u << 0,
    kLayerZ = 1u << 1,
    kLayerClassification = 1u << 2,
    kLayerFlags = 1u << 3, // classification flags, scan direction, edge of flight line
    kLayerIntensity = 1u << 4,
    kLayerScanAngle = 1u << 5,
    kLayerUserData = 1u << 6,
    kLayerPointSource = 1u << 7,
    kLayerGpsTime = 1u << 8,
    kLayerRgb = 1u << 9,
    kLayerNir = 1u << 10,
    kLayerWavePacket = 1u << 11,
    kLayerExtraBytes = 1u << 12,
};
// What a summary counts (the returns and the channel come with every layer
// set), what it counts with details, and everything.
inline constexpr uint32_t kSummaryLayers = kLayerClassification | kLayerFlags | kLayerGpsTime;
inline constexpr uint32_t kDetailLayers =
    kSummaryLayers | kLayerIntensity | kLayerScanAngle | kLayerUserData | kLayerPointSource;
inline constexpr uint32_t kAllLayers = (1u << 13) - 1;

// A fault is a short English phrase naming what is wrong, e.g.
// "its LASzip VLR names compressor 4, which is unknown"; empty when all is well.
using Fault = std::string;

// One chunk: its first byte in the file, its length and its points.
struct Chunk {
    uint64_t offset, bytes, points;
};

// The chunk table of a checked file as inspect read it, kept so that the scan
// need not decode it again: 4 bytes a chunk (8 where chunks vary in size).
// Up to `mostKept` chunks (kMostKeptChunks: 2^20, over 50 billion points in
// LASzip's default chunks of 50000) are kept; a table beyond that is not, and
// a ChunkTable opened on it reads the table from the file again, so that
// memory stays bounded whatever the file.
inline constexpr uint64_t kMostKeptChunks = uint64_t{1} << 20;
struct ChunkList {
    uint64_t begin = 0;     // the first chunk: OffsetToData + 8 (compressor 1: OffsetToData)
    uint64_t end = 0;       // where the last ends: the table (compressor 1: the end of the file)
    uint64_t count = 0;     // chunks (compressor 1: its stream, if it holds points)
    uint64_t points = 0;    // the header's point count, which the chunks hold
    uint32_t chunkSize = 0; // the VLR's: points of every chunk but the last, or kVariableChunks
    bool kept = false;      // whether the entries are here (compressor 1 has none)
    std::vector<uint32_t> bytes; // each chunk's bytes (compressor 2)
    std::vector<uint32_t> sizes; // each chunk's points (variable chunks)
};

// Everything validation needs, read from the open file `fd` whose 227-byte
// header is `header` (read already) and whose size is `fileSize`: finds the
// LASzip VLR among the VLRs before OffsetToData and checks it (checkVlr); then
// the chunk-table pointer, and every entry of the table, streamed, against
// the file: the chunks lie end to end from OffsetToData + 8 to the table, and
// their points add up to the header's point count (see pointCount); and the
// head of every layered chunk, whose point count and layer byte counts must
// agree with its entry. Fills `vlr` as far as it was read, and `chunks` (if
// given) once all is well.
Fault inspect(int fd, const LAS12Header &header, uint64_t fileSize, Vlr &vlr,
              ChunkList *chunks = nullptr, uint64_t mostKept = kMostKeptChunks);

// The points a file holds: of a LAS 1.4 file its 64-bit count (at byte 247),
// of an older file its legacy count; false when the former cannot be read.
bool pointCount(int fd, const LAS12Header &header, uint64_t &points);

// The first two steps of inspect on their own: the VLR found and parsed, then
// its fields checked against the header (compressor, coder, items against the
// point format and record length, chunk size) and its coding resolved.
Fault readVlr(int fd, const LAS12Header &header, uint64_t fileSize, Vlr &vlr);
Fault checkVlr(Vlr &vlr, const LAS12Header &header);

// The chunks of a file in order, in batches: open once, then next() until it
// returns 0, then look at fault(). Read from the file, the table is decoded a
// batch at a time, so that memory stays fixed even for millions of chunks;
// its entries are checked as they come (see inspect), and once the last has
// come, the totals. Compressor 1 yields its one stream as one chunk.
class ChunkTable {
public:
    ChunkTable();
    ~ChunkTable();
    ChunkTable(const ChunkTable &) = delete;
    ChunkTable &operator=(const ChunkTable &) = delete;

    // Reads the pointer and the table's first 8 bytes; `vlr` must have passed
    // checkVlr. False, with fault() set, when they are wrong. With `kept`, the
    // list inspect made of this very file, the chunks come from the list and
    // nothing is read; unless the table was too long to keep.
    bool open(int fd, const LAS12Header &header, uint64_t fileSize, const Vlr &vlr,
              const ChunkList *kept = nullptr);
    // Fills `out` with the next entries; 0 at the end or after a fault.
    size_t next(std::span<Chunk> out);
    const Fault &fault() const { return fault_; }

    uint64_t chunks() const { return chunks_; }
    // Where the chunk table is (0 for compressor 1).
    uint64_t tableOffset() const { return tableOffset_; }

private:
    struct Reader;
    bool fail(Fault f);
    bool decodeEntry(Chunk &chunk);

    std::unique_ptr<Reader> reader_; // made for the first table read from a file
    const ChunkList *kept_ = nullptr;
    Fault fault_;
    bool pointWise_ = false, variable_ = false, finished_ = false;
    uint32_t chunkSize_ = 0;
    uint64_t leastBytes_ = 0; // the fewest a chunk holds
    uint64_t headerPoints_ = 0, chunks_ = 0, index_ = 0;
    uint64_t tableOffset_ = 0, nextOffset_ = 0, pointsSoFar_ = 0;
    uint64_t streamBytes_ = 0; // compressor 1
};

// Decodes the points of one chunk (or the single stream of compressor 1)
// into plain LAS point records, byte-identical to those of the uncompressed
// file (of its record length: the format's fields and any extra bytes), n at
// a time; of a layered chunk, only the layers asked for. It reads only the
// chunk's bytes, through fixed buffers of its own: one decoder per thread may
// share `fd` with others. Memory is fixed (the buffers and the models, a few
// MiB) whatever the chunk or file size.
class ChunkDecoder {
public:
    ChunkDecoder();
    ~ChunkDecoder();
    ChunkDecoder(const ChunkDecoder &) = delete;
    ChunkDecoder &operator=(const ChunkDecoder &) = delete;

    // Starts on `chunk` of a file whose VLR passed checkVlr: reads its first
    // point (and of a layered chunk its head), to decode the layers of
    // `layers` (Layers bits). False, with fault() set, when that fails;
    // std::bad_alloc when the item decoders' memory cannot be had.
    bool begin(int fd, const Vlr &vlr, const Chunk &chunk, uint32_t layers = kAllLayers);
    // Writes the next min(n, points left) records to `records` and returns
    // their number; 0 once the chunk is done or a fault is set. The records of
    // a call after which fault() is set are not to be used.
    size_t decode(unsigned char *records, size_t n);
    // Set when the chunk cannot be read, or its bytes are corrupt: its points
    // need more bytes than it (or a layer decoded) holds, or end before its
    // last byte (a valid chunk's points, and each layer's, use exactly all of
    // its bytes), or a layered chunk's head disagrees with its table entry.
    const Fault &fault() const { return fault_; }
    size_t recordSize() const { return recordSize_; }

private:
    struct State;
    void fail(const std::string &what);
    void failOverrun(const char *what);

    std::unique_ptr<State> state_;
    Chunk chunk_{};
    uint64_t done_ = 0;
    size_t recordSize_ = 0;
    Fault fault_;
};

} // namespace laz
