// Colour and near infrared after a POINT14: RGB14 (6 bytes, one layer) and
// RGBNIR14 (8 bytes: the same colour layer, then a NIR layer), item versions
// 3 and 4, which differ only in how a point after a switch of scanner
// channel is predicted (see ChannelContexts). The colour is coded as RGB12
// version 2 codes it; the NIR as its two bytes, each changed or not.
#pragma once

#include "arithmetic.h"
#include "layers.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace laz {

class Rgb14Layer {
public:
    // `first`: the item's bytes in the chunk's first point; `context`: the
    // context the POINT14 layer began in; `stale`: version 3's switching.
    void init(const unsigned char *first, uint32_t context, bool stale);
    // `out`: the item's bytes in the first of the n records.
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        // Bits: 0 and 1 the low and high byte of red changed, 2 and 3 of
        // green, 4 and 5 of blue; 6 clear means grey (green and blue = red).
        SymbolModel<128> changed;
        std::array<SymbolModel<256>, 6> bytes;
        std::array<uint16_t, 3> last;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
    bool stale_ = false;
};

class Nir14Layer {
public:
    void init(const unsigned char *first, uint32_t context, bool stale);
    // `out`: the NIR's two bytes in the first of the n records.
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        SymbolModel<4> changed; // bit 0 the low byte, 1 the high byte
        std::array<SymbolModel<256>, 2> bytes;
        uint16_t last;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
    bool stale_ = false;
};

} // namespace laz
