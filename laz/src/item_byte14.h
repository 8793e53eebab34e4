// Extra bytes after a POINT14: the BYTE14 item, item versions 3 and 4. Each
// byte is a layer of its own, coded as its change from the same byte of the
// last point, modulo 256, in the model of its scanner-channel context.
#pragma once

#include "arithmetic.h"
#include "layers.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace laz {

class Byte14Layer {
public:
    // `first`: this byte in the chunk's first point; `context` and `stale`
    // as for the colour (see Rgb14Layer).
    void init(uint8_t first, uint32_t context, bool stale);
    // `out`: this byte in the first of the n records.
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        SymbolModel<256, false> change;
        uint8_t last;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
    bool stale_ = false;
};

} // namespace laz
