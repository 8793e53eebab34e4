// The LAZ container checks and the chunk decoder on arbitrary file bytes, held
// in memory (a memfd). Two ways in, chosen by bit 0 of byte 8 (the GUID,
// which nothing checks), so that the sample files seed both:
//
//   clear: the whole file: inspect, then every chunk of the table it kept
//          decoded (taking that table reads nothing); a layered file's
//          chunks with the layers of bits 0-12 of bytes 10 and 11 where bit
//          1 of byte 8 is set, else all;
//   set:   the file's own VLR ignored for a valid one of its point format
//          (item versions from bits 0-2 of byte 9, clear for version 2), and
//          the bytes from OffsetToData + 8 to its chunk-table pointer (or the
//          end) decoded as one chunk: mutations reach the decoder instead of
//          stopping at the container's checks.
//
// Every pread must stay inside the range being read (the whole file while
// inspecting, nothing while the kept table is taken, the chunk while
// decoding); no decode call may give more records
// than asked or than the chunk holds; a chunk that decodes without a fault
// gives all its points.
#include "harness.h"

#include "laz_codec.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// The range that the code under test may read of the fuzz file now.
int gFile = -1;
uint64_t gFrom = 0, gTo = 0;

void allow(uint64_t from, uint64_t to)
{
    gFrom = from;
    gTo = to;
}

// A decoder of a few MiB of models is made once, and reused for every input,
// as the scan reuses one per thread.
laz::ChunkDecoder &decoder()
{
    static laz::ChunkDecoder d;
    return d;
}

// More points than this per input and a run is slow without telling more.
constexpr uint64_t kMostPoints = 20000;

// Decodes `chunk` in batches of varied size; returns its points if it
// decoded without a fault, else 0.
uint64_t decodeChunk(const laz::Vlr &vlr, const laz::Chunk &chunk, size_t batch,
                     uint32_t layers = laz::kAllLayers)
{
    static std::vector<unsigned char> records;
    allow(chunk.offset, chunk.offset + chunk.bytes);
    laz::ChunkDecoder &d = decoder();
    if (!d.begin(gFile, vlr, chunk, layers))
        return 0;
    // Room for the longest batch of the file's records (extra bytes included).
    records.resize(std::max(records.size(), 1024 * d.recordSize()));
    uint64_t total = 0;
    for (size_t n; (n = d.decode(records.data(), batch)) > 0; batch = batch * 5 % 1024 + 1) {
        if (n > batch)
            fuzz::fail("decode gave more records than asked");
        total += n;
        if (total > chunk.points)
            fuzz::fail("decode gave more records than the chunk holds");
        if (total >= kMostPoints)
            return 0;
    }
    if (d.fault().empty() && total != chunk.points)
        fuzz::fail("a chunk ended without a fault before its last point");
    return d.fault().empty() ? total : 0;
}

void wholeFile(const std::string &bytes, const LAS12Header &header, uint64_t size)
{
    allow(0, size);
    laz::Vlr vlr;
    laz::ChunkList kept;
    if (!laz::inspect(gFile, header, size, vlr, &kept).empty())
        return;
    uint64_t headerPoints = 0;
    if (!laz::pointCount(gFile, header, headerPoints))
        fuzz::fail("inspect passed, the point count could not be read");
    if (headerPoints > kMostPoints)
        return;
    const uint32_t asked = uint32_t{static_cast<unsigned char>(bytes[10])} |
                           uint32_t{static_cast<unsigned char>(bytes[11])} << 8;
    const uint32_t layers = bytes[8] & 2 ? asked & laz::kAllLayers : laz::kAllLayers;
    if (!kept.kept)
        fuzz::fail("a chunk table within the bound was not kept");
    laz::ChunkTable table;
    allow(0, 0);
    if (!table.open(gFile, header, size, vlr, &kept))
        fuzz::fail("inspect passed, the chunk table's open did not", table.fault());
    laz::Chunk chunks[16];
    uint64_t points = 0;
    bool clean = true;
    for (size_t got; (got = table.next(chunks)) > 0;) {
        for (size_t k = 0; k < got; ++k) {
            if (chunks[k].offset + chunks[k].bytes > size)
                fuzz::fail("a chunk past the end of the file passed");
            allow(chunks[k].offset, chunks[k].offset + chunks[k].bytes);
            const uint64_t decoded = decodeChunk(vlr, chunks[k], 1 + k * 97 % 1024, layers);
            clean = clean && decoded == chunks[k].points;
            points += decoded;
        }
        allow(0, 0);
    }
    if (!table.fault().empty())
        fuzz::fail("inspect passed, the chunk table then failed", table.fault());
    if (clean && points != headerPoints)
        fuzz::fail("the chunks decoded other than the header's points");
}

void oneChunk(const std::string &bytes, const LAS12Header &header, uint64_t size)
{
    laz::Vlr vlr;
    vlr.compressor = laz::kPointWiseChunked;
    vlr.chunkSize = 50000;
    const unsigned format = header.PointDataFormatID & 3u;
    const unsigned versions = static_cast<unsigned char>(bytes[9]);
    vlr.items.push_back({6, 20, static_cast<uint16_t>(2 - (versions & 1))});
    if (format == 1 || format == 3)
        vlr.items.push_back({7, 8, static_cast<uint16_t>(2 - (versions >> 1 & 1))});
    if (format >= 2)
        vlr.items.push_back({8, 6, static_cast<uint16_t>(2 - (versions >> 2 & 1))});
    // The header of a file with these items, for checkVlr to resolve them.
    LAS12Header fits = header;
    fits.PointDataFormatID = static_cast<uint8_t>(0x80 | format);
    fits.PointDataRecordLength = 0;
    for (const laz::Item &item : vlr.items)
        fits.PointDataRecordLength = static_cast<uint16_t>(fits.PointDataRecordLength + item.size);
    const laz::Fault fault = laz::checkVlr(vlr, fits);
    if (!fault.empty())
        fuzz::fail("checkVlr refused a VLR that fits its format", fault);

    uint64_t from = uint64_t{header.OffsetToData} + 8;
    if (from >= size)
        from = sizeof header;
    uint64_t to = size;
    if (header.OffsetToData + uint64_t{8} <= size) {
        uint64_t pointer;
        std::memcpy(&pointer, bytes.data() + header.OffsetToData, 8);
        if (pointer > from && pointer <= size)
            to = pointer;
    }
    const uint64_t points = std::min<uint64_t>(header.NumberOfPointReturns, 5000);
    if (points > 0)
        decodeChunk(vlr, {from, to - from, points}, 1 + header.NumberOfPointReturns % 1024);
}

} // namespace

extern "C" ssize_t __real_pread(int fd, void *buf, size_t n, off_t offset);
extern "C" ssize_t __real_pread64(int fd, void *buf, size_t n, off_t offset);

namespace {
void checkRead(int fd, size_t n, off_t offset)
{
    if (fd == gFile && (offset < 0 || static_cast<uint64_t>(offset) < gFrom ||
                        static_cast<uint64_t>(offset) + n > gTo))
        fuzz::fail("pread outside the range being read",
                   std::to_string(offset) + "+" + std::to_string(n) + " not in [" +
                       std::to_string(gFrom) + ", " + std::to_string(gTo) + ")");
}
} // namespace

extern "C" ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t offset)
{
    checkRead(fd, n, offset);
    return __real_pread(fd, buf, n, offset);
}

extern "C" ssize_t __wrap_pread64(int fd, void *buf, size_t n, off_t offset)
{
    checkRead(fd, n, offset);
    return __real_pread64(fd, buf, n, offset);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gFile = memfd_create("laz-fuzz", 0);
    if (gFile < 0)
        fuzz::fail("memfd_create failed");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    if (ftruncate(gFile, 0) != 0 ||
        (size > 0 && pwrite(gFile, data, size, 0) != static_cast<ssize_t>(size)))
        fuzz::fail("cannot write the memfd");
    LAS12Header header;
    if (size < sizeof header)
        return 0;
    std::memcpy(&header, data, sizeof header);
    if (data[8] & 1)
        oneChunk(bytes, header, size);
    else
        wholeFile(bytes, header, size);
    return 0;
}
