// One extra-byte layer of BYTE14.
#include "item_byte14.h"

namespace laz {

void Byte14Layer::init(uint8_t first, uint32_t context, bool stale)
{
    stale_ = stale;
    channels_.start(context);
    contexts_[context].change.init();
    contexts_[context].last = first;
}

void Byte14Layer::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                      const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const uint32_t predictor =
            channels_.enter(points[i].itemContext, stale_, [this](uint32_t to, uint32_t from) {
                contexts_[to].change.init();
                contexts_[to].last = contexts_[from].last;
            });
        uint8_t &last = contexts_[predictor].last;
        last = static_cast<uint8_t>(last + dec.decodeSymbol(contexts_[channels_.current].change));
        *out = last;
    }
    decoder = dec;
}

} // namespace laz
