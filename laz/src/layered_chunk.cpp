// Layered chunks: the items resolved, a chunk's head checked, and its layers
// decoded a batch of points at a time, the returns/XY layer first.
#include "layered.h"

#include "fields.h"
#include "item_byte14.h"
#include "item_point14.h"
#include "item_rgb14.h"
#include "item_wavepacket.h"
#include "items.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>

namespace laz {

namespace {

// Points decoded layer by layer at a time: their records and contexts stay
// in the first-level cache while every layer passes over them.
constexpr size_t kBatch = 256;
// Each decoded layer reads through a buffer of its own. POINT14's layers of
// a 50000-point chunk are some tens of kilobytes; an extra byte's a few.
constexpr size_t kPointLayerBuffer = size_t{64} << 10;
constexpr size_t kItemLayerBuffer = size_t{16} << 10;

constexpr uint32_t kPointLayers = 9;

} // namespace

Fault resolveLayered(std::span<const Item> items, LayeredLayout &layout)
{
    layout = {};
    // Where each item may stand: POINT14 first, then at most one of each
    // kind, in this order.
    unsigned place = 0;
    uint32_t at = 0;
    for (const Item &item : items) {
        const char *name = itemName(item.type);
        if (name == nullptr || item.type < kPoint14)
            return formatted("its LASzip VLR names item type %u, which layered chunks do not hold",
                             item.type);
        const unsigned rank = item.type == kPoint14                           ? 0
                              : item.type == kRgb14 || item.type == kRgbNir14 ? 1
                              : item.type == kWavePacket14                    ? 2
                                                                              : 3;
        if ((rank == 0) != (place == 0) || (place > 0 && rank < place))
            return formatted(
                "its LASzip VLR names item %s out of place: layered items come as "
                "POINT14, then colour, wave packet and extra bytes",
                name);
        place = rank + 1;
        // Versions 3 and 4; a version 2 of these items (an early writer's)
        // codes as 3, as LASzip reads it, except for the wave packet, which
        // came later.
        const bool known = item.version == 3 || item.version == 4 ||
                           (item.version == 2 && item.type != kWavePacket14);
        if (!known)
            return formatted(
                "its LASzip VLR names %s item version %u, which is unknown (3 and 4 "
                "exist)",
                name, item.version);
        const uint8_t version = static_cast<uint8_t>(item.version == 4 ? 4 : 3);
        const uint16_t fixed = item.type == kPoint14        ? 30
                               : item.type == kRgb14        ? 6
                               : item.type == kRgbNir14     ? 8
                               : item.type == kWavePacket14 ? kWavePacketSize
                                                            : 0;
        if (fixed != 0 && item.size != fixed)
            return formatted("its LASzip VLR gives its %s item %u bytes, not %u", name, item.size,
                             fixed);
        if (item.type == kByte14 && item.size == 0)
            return "its LASzip VLR gives its BYTE14 item no bytes";
        switch (item.type) {
        case kPoint14: layout.pointVersion = version; break;
        case kRgb14:
        case kRgbNir14:
            layout.colourVersion = version;
            layout.nir = item.type == kRgbNir14;
            layout.colourAt = static_cast<uint16_t>(at);
            break;
        case kWavePacket14:
            layout.wavePacketVersion = version;
            layout.wavePacketAt = static_cast<uint16_t>(at);
            break;
        default:
            layout.bytesVersion = version;
            layout.bytesAt = static_cast<uint16_t>(at);
            layout.bytes = item.size;
        }
        at += item.size;
        if (at > 0xFFFF)
            return "its LASzip VLR items hold more bytes than a LAS record";
    }
    if (layout.pointVersion == 0)
        return "its LASzip VLR names no POINT14 item, which layered chunks begin with";
    layout.recordSize = static_cast<uint16_t>(at);
    return {};
}

std::string layerName(const LayeredLayout &layout, uint32_t index)
{
    static const char *const kPointNames[kPointLayers] = {
        "returns and XY", "Z",         "classification", "flags",   "intensity",
        "scan angle",     "user data", "point source",   "GPS time"};
    if (index < kPointLayers)
        return kPointNames[index];
    index -= kPointLayers;
    if (layout.colourVersion != 0) {
        if (index == 0)
            return "RGB";
        index -= 1;
        if (layout.nir) {
            if (index == 0)
                return "NIR";
            index -= 1;
        }
    }
    if (layout.wavePacketVersion != 0) {
        if (index == 0)
            return "wave packet";
        index -= 1;
    }
    return formatted("extra byte %u", index + 1);
}

Fault readLayeredHead(int fd, const LayeredLayout &layout, const Chunk &chunk,
                      std::vector<unsigned char> &head)
{
    const uint64_t headBytes = layout.headBytes();
    if (chunk.bytes < headBytes)
        return formatted(
            "has %llu bytes, too few for its first point and the byte counts of its "
            "%u layers (%llu)",
            ull{chunk.bytes}, layout.layerCount(), ull{headBytes});
    head.resize(static_cast<size_t>(headBytes));
    if (!readAt(fd, head.data(), head.size(), chunk.offset))
        return "cannot be read to the end of its head";
    const unsigned char *counts = head.data() + layout.recordSize;
    const uint32_t points = le32(counts);
    if (points != chunk.points)
        return formatted("says it holds %u points, where the chunk table gives it %llu", points,
                         ull{chunk.points});
    uint64_t layers = 0;
    for (uint32_t k = 0; k < layout.layerCount(); ++k)
        layers += le32(counts + 4 + 4 * k);
    if (layers != chunk.bytes - headBytes)
        return formatted("has layers of %llu bytes in all, where the chunk table leaves them %llu",
                         ull{layers}, ull{chunk.bytes - headBytes});
    return {};
}

// ---------------------------------------------------------------------------

// The item decoders, made when a chunk first needs them and kept for the
// chunks after.
struct LayeredChunkDecoder::Items {
    Point14Decoder point;
    std::unique_ptr<Rgb14Layer> rgb;
    std::unique_ptr<Nir14Layer> nir;
    std::unique_ptr<WavePacket14Layer> wavePacket;
    std::vector<std::unique_ptr<Byte14Layer>> bytes;
    PointContext points[kBatch];
};

// One layer of the chunk: where it lies, and its decoder while it is decoded.
struct LayeredChunkDecoder::Stream {
    uint64_t offset = 0, bytes = 0;
    uint32_t bit = 0; // its Layers bit (the returns/XY layer: 1, always decoded)
    bool active = false;
    std::unique_ptr<ByteSource> source;
    LayerInput in;
};

LayeredChunkDecoder::LayeredChunkDecoder() : items_(std::make_unique<Items>()) {}
LayeredChunkDecoder::~LayeredChunkDecoder() = default;

void LayeredChunkDecoder::fail(const std::string &what)
{
    if (fault_.empty())
        fault_ = what;
}

bool LayeredChunkDecoder::begin(int fd, const LayeredLayout &layout, const Chunk &chunk,
                                uint32_t layers)
{
    fault_.clear();
    layout_ = layout;
    chunk_ = chunk;
    done_ = 0;
    for (Stream &s : streams_)
        s.active = false;
    if (chunk.points == 0)
        return true;
    Fault head = readLayeredHead(fd, layout, chunk, head_);
    if (!head.empty()) {
        fail(head);
        return false;
    }

    const uint32_t count = layout.layerCount();
    if (streams_.size() < count)
        streams_.resize(count);
    // Which layer stands for which Layers bit, past POINT14's.
    uint32_t next = kPointLayers;
    const uint32_t rgbLayer = layout.colourVersion ? next++ : 0;
    const uint32_t nirLayer = layout.nir ? next++ : 0;
    const uint32_t waveLayer = layout.wavePacketVersion ? next++ : 0;
    const uint32_t firstByte = next;
    uint64_t at = chunk.offset + layout.headBytes();
    const unsigned char *counts = head_.data() + layout.recordSize + 4;
    for (uint32_t k = 0; k < count; ++k) {
        Stream &s = streams_[k];
        s.offset = at;
        s.bytes = le32(counts + 4 * k);
        s.bit = k < kPointLayers ? 1u << k
                : k == rgbLayer  ? kLayerRgb
                : k == nirLayer  ? kLayerNir
                : k == waveLayer ? kLayerWavePacket
                                 : kLayerExtraBytes;
        at += s.bytes;
    }
    // A chunk of one point is its raw point alone.
    if (chunk.points == 1)
        return true;
    // A layer of no bytes did not change in the chunk: nothing to decode.
    auto wanted = [&](uint32_t k) {
        return k == 0 || (streams_[k].bytes != 0 && (layers & streams_[k].bit) != 0);
    };

    Items &items = *items_;
    const unsigned char *first = head_.data();
    // The POINT14 layer begins in the first point's channel, and hands the
    // items that channel to begin in, in both versions.
    const uint32_t channel = channelOf(first);
    // Each item decoder is made when a chunk first needs it (std::bad_alloc
    // where its memory cannot be had: no fault of the file, see
    // ChunkDecoder::begin), and started on the first point.
    uint32_t pointLayers = layers & kLayerXY;
    for (uint32_t k = 1; k < kPointLayers; ++k)
        if (wanted(k))
            pointLayers |= streams_[k].bit;
    items.point.init(first, layout.pointVersion == 4, pointLayers);
    // Every item but POINT14 is one layer (one per extra byte) that switches
    // contexts as its own version says: version 3 stale (see ChannelLayer).
    auto start = [&](uint32_t k, auto &slot, size_t offset, uint8_t version) {
        if (!wanted(k))
            return;
        if (!slot)
            slot = std::make_unique<std::remove_reference_t<decltype(*slot)>>();
        slot->init(first + offset, channel, version != 4);
    };
    if (layout.colourVersion != 0)
        start(rgbLayer, items.rgb, layout.colourAt, layout.colourVersion);
    if (layout.nir)
        start(nirLayer, items.nir, layout.colourAt + 6u, layout.colourVersion);
    if (layout.wavePacketVersion != 0)
        start(waveLayer, items.wavePacket, layout.wavePacketAt, layout.wavePacketVersion);
    if (items.bytes.size() < layout.bytes)
        items.bytes.resize(layout.bytes);
    for (uint32_t b = 0; b < layout.bytes; ++b)
        start(firstByte + b, items.bytes[b], layout.bytesAt + b, layout.bytesVersion);

    for (uint32_t k = 0; k < count; ++k) {
        Stream &s = streams_[k];
        if (!wanted(k))
            continue;
        if (!s.source)
            s.source = std::make_unique<ByteSource>(k < kPointLayers ? kPointLayerBuffer
                                                                     : kItemLayerBuffer);
        s.source->open(fd, s.offset, s.bytes);
        s.in.source = s.source.get();
        s.in.dec.start(*s.source, true);
        s.active = true;
    }
    checkStreams();
    return fault_.empty();
}

void LayeredChunkDecoder::checkStreams()
{
    for (uint32_t k = 0; k < streams_.size(); ++k) {
        const Stream &s = streams_[k];
        if (!s.active)
            continue;
        const ByteSource &src = *s.source;
        if (src.fileEnded()) {
            fail("runs past the end of the file");
        } else if (src.readError() != 0) {
            // Not strerror: decoders fail on several threads at once.
            fail("cannot be read: " + std::generic_category().message(src.readError()));
        } else if (src.overran(s.in.dec.next())) {
            fail(formatted("is corrupt: its points need more than the %llu bytes of its %s layer",
                           ull{s.bytes}, layerName(layout_, k).c_str()));
        } else if (s.in.dec.corrupt()) {
            fail(formatted("is corrupt: its %s layer codes what no writer codes",
                           layerName(layout_, k).c_str()));
        } else if (done_ == chunk_.points && src.consumed(s.in.dec.next()) != s.bytes) {
            // As in a point-wise chunk, a writer ends each layer with exactly
            // the bytes its reader takes.
            fail(formatted("is corrupt: its %s layer ends after %llu of its %llu bytes",
                           layerName(layout_, k).c_str(), ull{src.consumed(s.in.dec.next())},
                           ull{s.bytes}));
        }
    }
}

void LayeredChunkDecoder::runLayers(unsigned char *records, size_t n)
{
    Items &items = *items_;
    const size_t stride = layout_.recordSize;
    PointContext *points = items.points;
    auto run = [&](uint32_t k, auto &layer, size_t at) {
        Stream &s = streams_[k];
        if (s.active)
            layer->run(s.in.dec, *s.source, records + at, stride, points, n);
    };
    // The streams' inputs side by side, as POINT14's decoder takes them.
    LayerInput in[kPointLayers];
    for (uint32_t k = 0; k < kPointLayers; ++k)
        in[k] = streams_[k].in;
    items.point.run(in, records, stride, points, n);
    for (uint32_t k = 0; k < kPointLayers; ++k)
        streams_[k].in = in[k];
    uint32_t k = kPointLayers;
    if (layout_.colourVersion != 0)
        run(k++, items.rgb, layout_.colourAt);
    if (layout_.nir)
        run(k++, items.nir, layout_.colourAt + 6u);
    if (layout_.wavePacketVersion != 0)
        run(k++, items.wavePacket, layout_.wavePacketAt);
    for (uint32_t b = 0; b < layout_.bytes; ++b)
        run(k++, items.bytes[b], layout_.bytesAt + b);
}

size_t LayeredChunkDecoder::decode(unsigned char *records, size_t n)
{
    if (!fault_.empty() || done_ >= chunk_.points || n == 0)
        return 0;
    const size_t todo = static_cast<size_t>(std::min<uint64_t>(n, chunk_.points - done_));
    const size_t stride = layout_.recordSize;
    const unsigned char *first = head_.data();
    size_t at = 0;
    if (done_ == 0) {
        std::memcpy(records, first, stride);
        at = 1;
    }
    while (at < todo) {
        const size_t batch = std::min(todo - at, kBatch);
        unsigned char *out = records + at * stride;
        // Every record starts as the first point: the fields of the layers
        // not decoded keep its values.
        for (size_t i = 0; i < batch; ++i)
            std::memcpy(out + i * stride, first, stride);
        runLayers(out, batch);
        at += batch;
    }
    done_ += todo;
    checkStreams();
    return fault_.empty() ? todo : 0;
}

} // namespace laz
