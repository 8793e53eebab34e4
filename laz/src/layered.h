// Layered chunks (compressor 3): LASzip's coding of LAS 1.4 point formats 6
// to 10. The items are POINT14, then RGB14 or RGBNIR14 (formats 7, 8, 10),
// then WAVEPACKET14 (formats 9, 10), then BYTE14 (extra bytes), in that order.
// A chunk is
//
//     first point, raw | point count (u32) | byte count of each layer (u32) |
//     layer 0 | layer 1 | ...
//
// where the layers are POINT14's nine (returns and XY, Z, classification,
// flags, intensity, scan angle, user data, point source, GPS time), then one
// for the colour, one for the NIR, one for the wave packet and one per extra
// byte, as the items are present. Each layer is a separate arithmetic stream
// of its own byte count, so a reader may decode some and skip the rest by
// their counts; the chunk table gives the chunks' bytes and (with variable
// chunks) points as for compressor 2.
#pragma once

#include "layers.h"
#include "laz_codec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace laz {

// The items of a layered file, resolved once from its LASzip VLR.
struct LayeredLayout {
    uint16_t recordSize = 0;
    uint8_t pointVersion = 0;      // POINT14's coding: 3 or 4 (2 is read as 3)
    uint8_t colourVersion = 0;     // RGB14's or RGBNIR14's; 0 without colour
    bool nir = false;              // RGBNIR14: a NIR layer follows the colour
    uint8_t wavePacketVersion = 0; // 0 without wave packets
    uint8_t bytesVersion = 0;      // 0 without extra bytes
    uint16_t colourAt = 0, wavePacketAt = 0, bytesAt = 0; // offsets in the record
    uint16_t bytes = 0;                                   // extra bytes per point

    uint32_t layerCount() const
    {
        return 9 + (colourVersion ? 1u : 0u) + (nir ? 1u : 0u) + (wavePacketVersion ? 1u : 0u) +
               bytes;
    }
    // Where a chunk's layers begin: after its raw first point, its point
    // count and the layers' byte counts.
    uint64_t headBytes() const { return recordSize + 4 + 4 * uint64_t{layerCount()}; }
};

// Resolves the items of a compressor-3 VLR; a fault names the first item that
// is not a layered item, its version, its size or its place. The point
// format's own items are checked by the caller.
Fault resolveLayered(std::span<const Item> items, LayeredLayout &layout);

// The name of layer `index` of a layout, for messages: "returns and XY",
// "Z", ..., "RGB", "NIR", "wave packet", "extra byte 3".
std::string layerName(const LayeredLayout &layout, uint32_t index);

// Reads the head of `chunk` (its raw first point, point count and layer byte
// counts) into `head` and checks it against the chunk table's entry: the
// count is the entry's points and the layers fill the entry's bytes. A fault
// says what is wrong with the chunk, to follow the chunk's name (chunkFault).
Fault readLayeredHead(int fd, const LayeredLayout &layout, const Chunk &chunk,
                      std::vector<unsigned char> &head);

// Decodes the points of one layered chunk into LAS records, n at a time,
// decoding only the layers asked for (and the returns/XY layer). Every field
// of a layer not decoded holds the value of the chunk's first point. It reads
// only the chunk's bytes, with pread, each layer through a buffer of its own;
// memory is fixed (the buffers and the models) whatever the chunk.
class LayeredChunkDecoder {
public:
    LayeredChunkDecoder();
    ~LayeredChunkDecoder();
    LayeredChunkDecoder(const LayeredChunkDecoder &) = delete;
    LayeredChunkDecoder &operator=(const LayeredChunkDecoder &) = delete;

    // Starts on `chunk` of a file whose layout is `layout`, decoding the
    // layers of `layers` (Layers bits). False, with fault() set, when its
    // head is wrong or cannot be read; std::bad_alloc when the models' or
    // buffers' memory cannot be had.
    bool begin(int fd, const LayeredLayout &layout, const Chunk &chunk, uint32_t layers);
    // Writes the next min(n, points left) records and returns their number;
    // 0 once the chunk is done or a fault is set. The records of a call after
    // which fault() is set are not to be used.
    size_t decode(unsigned char *records, size_t n);
    // Set when the chunk's head is wrong, or a layer it decodes cannot be
    // read, needs more bytes than its count, ends before it, or holds what no
    // writer codes; what is wrong, to follow the chunk's name (chunkFault).
    const Fault &fault() const { return fault_; }
    size_t recordSize() const { return layout_.recordSize; }

private:
    struct Items;
    struct Stream;
    void fail(const std::string &what);
    void runLayers(unsigned char *records, size_t n);
    void checkStreams();

    std::unique_ptr<Items> items_;
    std::vector<Stream> streams_;
    std::vector<unsigned char> head_;
    LayeredLayout layout_{};
    Chunk chunk_{};
    uint64_t done_ = 0;
    Fault fault_;
};

} // namespace laz
