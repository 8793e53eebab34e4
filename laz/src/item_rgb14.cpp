// The colour and NIR layers of RGB14 and RGBNIR14.
#include "item_rgb14.h"

#include <cstring>

namespace laz {

namespace {

uint32_t clampByte(int32_t v) { return v <= 0 ? 0u : v >= 255 ? 255u : static_cast<uint32_t>(v); }

// A byte coded as its change from a prediction, modulo 256.
template <class Model> LAZ_INLINE uint32_t foldByte(Decoder &dec, Model &model, uint32_t prediction)
{
    return (dec.decodeSymbol(model) + prediction) & 0xFFu;
}

} // namespace

void Rgb14Layer::init(const unsigned char *first, uint32_t context, bool stale)
{
    stale_ = stale;
    channels_.start(context);
    Context &c = contexts_[context];
    c.changed.init();
    for (auto &m : c.bytes)
        m.init();
    std::memcpy(c.last.data(), first, 6);
}

void Rgb14Layer::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                     const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const uint32_t predictor =
            channels_.enter(points[i].itemContext, stale_, [this](uint32_t to, uint32_t from) {
                Context &c = contexts_[to];
                c.changed.init();
                for (auto &m : c.bytes)
                    m.init();
                c.last = contexts_[from].last;
            });
        Context &c = contexts_[channels_.current];
        std::array<uint16_t, 3> &last = contexts_[predictor].last;

        // Green and blue are predicted from red's change, blue also from
        // green's, each byte apart.
        const uint32_t changed = dec.decodeSymbol(c.changed);
        uint32_t low[3], high[3];
        for (size_t k = 0; k < 3; ++k) {
            low[k] = last[k] & 0xFFu;
            high[k] = uint32_t{last[k]} >> 8;
        }
        const uint32_t redLow = changed & 1 ? foldByte(dec, c.bytes[0], low[0]) : low[0];
        const uint32_t redHigh = changed & 2 ? foldByte(dec, c.bytes[1], high[0]) : high[0];
        uint32_t greenLow = redLow, greenHigh = redHigh, blueLow = redLow, blueHigh = redHigh;
        if (changed & 64) {
            int32_t diff = static_cast<int32_t>(redLow) - static_cast<int32_t>(low[0]);
            greenLow = changed & 4 ? foldByte(dec, c.bytes[2],
                                              clampByte(diff + static_cast<int32_t>(low[1])))
                                   : low[1];
            if (changed & 16) {
                diff = (diff + static_cast<int32_t>(greenLow) - static_cast<int32_t>(low[1])) / 2;
                blueLow = foldByte(dec, c.bytes[4], clampByte(diff + static_cast<int32_t>(low[2])));
            } else {
                blueLow = low[2];
            }
            diff = static_cast<int32_t>(redHigh) - static_cast<int32_t>(high[0]);
            greenHigh = changed & 8 ? foldByte(dec, c.bytes[3],
                                               clampByte(diff + static_cast<int32_t>(high[1])))
                                    : high[1];
            if (changed & 32) {
                diff = (diff + static_cast<int32_t>(greenHigh) - static_cast<int32_t>(high[1])) / 2;
                blueHigh =
                    foldByte(dec, c.bytes[5], clampByte(diff + static_cast<int32_t>(high[2])));
            } else {
                blueHigh = high[2];
            }
        }
        last[0] = static_cast<uint16_t>(redLow | redHigh << 8);
        last[1] = static_cast<uint16_t>(greenLow | greenHigh << 8);
        last[2] = static_cast<uint16_t>(blueLow | blueHigh << 8);
        std::memcpy(out, last.data(), 6);
    }
    decoder = dec;
}

void Nir14Layer::init(const unsigned char *first, uint32_t context, bool stale)
{
    stale_ = stale;
    channels_.start(context);
    Context &c = contexts_[context];
    c.changed.init();
    for (auto &m : c.bytes)
        m.init();
    std::memcpy(&c.last, first, 2);
}

void Nir14Layer::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                     const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const uint32_t predictor =
            channels_.enter(points[i].itemContext, stale_, [this](uint32_t to, uint32_t from) {
                Context &c = contexts_[to];
                c.changed.init();
                for (auto &m : c.bytes)
                    m.init();
                c.last = contexts_[from].last;
            });
        Context &c = contexts_[channels_.current];
        uint16_t &last = contexts_[predictor].last;
        const uint32_t changed = dec.decodeSymbol(c.changed);
        const uint32_t low = changed & 1 ? foldByte(dec, c.bytes[0], last & 0xFFu) : last & 0xFFu;
        const uint32_t high =
            changed & 2 ? foldByte(dec, c.bytes[1], uint32_t{last} >> 8) : uint32_t{last} >> 8;
        last = static_cast<uint16_t>(low | high << 8);
        std::memcpy(out, &last, 2);
    }
    decoder = dec;
}

} // namespace laz
