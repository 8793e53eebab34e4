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

void Rgb14Coding::read(Decoder &dec, Models &m, const unsigned char *lastBytes, unsigned char *out)
{
    std::array<uint16_t, 3> last;
    std::memcpy(last.data(), lastBytes, kSize);
    // Green and blue are predicted from red's change, blue also from
    // green's, each byte apart.
    const uint32_t changed = dec.decodeSymbol(m.changed);
    uint32_t low[3], high[3];
    for (size_t k = 0; k < 3; ++k) {
        low[k] = last[k] & 0xFFu;
        high[k] = uint32_t{last[k]} >> 8;
    }
    const uint32_t redLow = changed & 1 ? foldByte(dec, m.bytes[0], low[0]) : low[0];
    const uint32_t redHigh = changed & 2 ? foldByte(dec, m.bytes[1], high[0]) : high[0];
    uint32_t greenLow = redLow, greenHigh = redHigh, blueLow = redLow, blueHigh = redHigh;
    if (changed & 64) {
        int32_t diff = static_cast<int32_t>(redLow) - static_cast<int32_t>(low[0]);
        greenLow = changed & 4
                       ? foldByte(dec, m.bytes[2], clampByte(diff + static_cast<int32_t>(low[1])))
                       : low[1];
        if (changed & 16) {
            diff = (diff + static_cast<int32_t>(greenLow) - static_cast<int32_t>(low[1])) / 2;
            blueLow = foldByte(dec, m.bytes[4], clampByte(diff + static_cast<int32_t>(low[2])));
        } else {
            blueLow = low[2];
        }
        diff = static_cast<int32_t>(redHigh) - static_cast<int32_t>(high[0]);
        greenHigh = changed & 8
                        ? foldByte(dec, m.bytes[3], clampByte(diff + static_cast<int32_t>(high[1])))
                        : high[1];
        if (changed & 32) {
            diff = (diff + static_cast<int32_t>(greenHigh) - static_cast<int32_t>(high[1])) / 2;
            blueHigh = foldByte(dec, m.bytes[5], clampByte(diff + static_cast<int32_t>(high[2])));
        } else {
            blueHigh = high[2];
        }
    }
    last[0] = static_cast<uint16_t>(redLow | redHigh << 8);
    last[1] = static_cast<uint16_t>(greenLow | greenHigh << 8);
    last[2] = static_cast<uint16_t>(blueLow | blueHigh << 8);
    std::memcpy(out, last.data(), kSize);
}

void Nir14Coding::read(Decoder &dec, Models &m, const unsigned char *lastBytes, unsigned char *out)
{
    const uint32_t changed = dec.decodeSymbol(m.changed);
    out[0] = static_cast<unsigned char>(changed & 1 ? foldByte(dec, m.bytes[0], lastBytes[0])
                                                    : lastBytes[0]);
    out[1] = static_cast<unsigned char>(changed & 2 ? foldByte(dec, m.bytes[1], lastBytes[1])
                                                    : lastBytes[1]);
}

template class ItemLayer<Rgb14Coding>;
template class ItemLayer<Nir14Coding>;

} // namespace laz
