// The codings of a point: which item decoders make a record, in which order
// and version, and the loop that runs them over a chunk's points. checkVlr
// resolves a file's items to one of them once (Vlr::coding); every chunk
// decoder then runs that one.
#pragma once

#include "arithmetic.h"
#include "item_byte.h"
#include "item_gpstime11.h"
#include "item_point10.h"
#include "item_rgb12.h"
#include "item_wavepacket.h"
#include "laz_codec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <tuple>

namespace laz {

// The item decoders that a chunk decoder has needed so far: each kind is made
// once, when a chunk first needs it, and kept for the chunks after (their
// models take up to a few MiB).
class ItemDecoders {
public:
    // The decoder of kind T, made if need be; null when memory runs out.
    template <class T> T *get()
    {
        std::unique_ptr<T> &slot = std::get<std::unique_ptr<T>>(made_);
        if (!slot)
            slot.reset(new (std::nothrow) T());
        return slot.get();
    }

private:
    std::tuple<std::unique_ptr<Point10v1>, std::unique_ptr<Point10v2>, std::unique_ptr<GpsTime11v1>,
               std::unique_ptr<GpsTime11v2>, std::unique_ptr<Rgb12v1>, std::unique_ptr<Rgb12v2>,
               std::unique_ptr<WavePacket13>, std::unique_ptr<ByteV1>, std::unique_ptr<ByteV2>>
        made_;
};

// How the points of a chunk decode for one list of items: `init` starts the
// item decoders from the chunk's raw first point, with `extraBytes` bytes a
// point for a BYTE item (false when their memory cannot be had); `run`
// decodes the next n points into LAS records of `recordSize` bytes and the
// extra bytes, a local copy of the decoder holding the coder's state
// meanwhile. The source is kept a step ahead before each point.
struct PointCoding {
    uint16_t recordSize = 0; // without the extra bytes
    bool (*init)(ItemDecoders &, const unsigned char *first, size_t extraBytes) = nullptr;
    void (*run)(Decoder &, ByteSource &, ItemDecoders &, unsigned char *out, size_t n) = nullptr;
};

// The longest record of any coding without extra bytes: POINT10, GPSTIME11,
// RGB12 and WAVEPACKET13.
inline constexpr size_t kMostRecordBytes = 63;

// The codings take their items in LASzip's order: POINT10, then GPSTIME11
// where the format has a GPS time, RGB12 where it has a colour, WAVEPACKET13
// where it has a wave packet, and BYTE where the record holds extra bytes
// (of any number; a coding names its BYTE item with size 0).

// The coding of `items` as the VLR lists them (type, version and size, in
// order): its number, from 1, or 0 where the codec has none. Every mix of
// versions of POINT10, GPSTIME11 and RGB12 alone decodes; with a wave packet
// or extra bytes, the other items come in one version, as LASzip writes them.
uint16_t findCoding(std::span<const Item> items);

// The coding numbered `coding`; null for 0 or a number the codec lacks.
const PointCoding *pointCoding(uint16_t coding);

// The coding of every layered file (compressor 3), whose items a
// LayeredLayout describes.
inline constexpr uint16_t kLayeredCoding = 0xFFFF;

// A record's bytes: its items' sizes added up (after checkVlr, the header's
// record length).
size_t recordBytes(const Vlr &vlr);

// The fewest bytes a chunk of a checked VLR can hold: its raw first point and
// the coder's start value, or a layered chunk's head; 0 for a VLR that was
// not checked.
uint64_t leastChunkBytes(const Vlr &vlr);

} // namespace laz
