// RGB12: the 6-byte colour (red, green, blue, 16 bits each) of point formats
// 2 and 3, in its version 1 and version 2 coding.
#pragma once

#include "items.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace laz {

inline uint8_t clampByte(int32_t v)
{
    return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
}

// ---------------------------------------------------------------------------
// Version 2

class Rgb12v2 {
public:
    static constexpr uint16_t kType = kRgb12, kVersion = 2, kSize = kRgb12Size;
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);
    // As read(), from the colour `last` rather than the one read last: RGB14
    // codes its colour alike, but each of its contexts keeps a last colour.
    LAZ_INLINE void readAfter(Decoder &dec, const unsigned char *last, unsigned char *out)
    {
        std::memcpy(last_.data(), last, 6);
        read(dec, out);
    }

private:
    std::array<uint16_t, 3> last_{};
    SymbolModel<128> changed_;
    std::array<SymbolModel<256>, 6> byteDiff_;
};

inline void Rgb12v2::init(const unsigned char *first)
{
    std::memcpy(last_.data(), first, 6);
    changed_.init();
    for (auto &m : byteDiff_)
        m.init();
}

void Rgb12v2::read(Decoder &dec, unsigned char *out)
{
    // Bits of `changed`: 1 and 2 the low and high byte of red, 4 and 8 of
    // green, 16 and 32 of blue; 64 clear means grey (green and blue = red).
    // Green and blue are predicted from red's change, then blue also from
    // green's.
    const uint32_t changed = dec.decodeSymbol(changed_);
    uint32_t lastLow[3], lastHigh[3];
    for (size_t c = 0; c < 3; ++c) {
        lastLow[c] = last_[c] & 0xFFu;
        lastHigh[c] = uint32_t{last_[c]} >> 8;
    }
    auto fold = [&](uint32_t model, uint32_t base) {
        return (dec.decodeSymbol(byteDiff_[model]) + base) & 0xFFu;
    };
    const uint32_t redLow = changed & 1 ? fold(0, lastLow[0]) : lastLow[0];
    const uint32_t redHigh = changed & 2 ? fold(1, lastHigh[0]) : lastHigh[0];
    uint32_t greenLow = redLow, greenHigh = redHigh, blueLow = redLow, blueHigh = redHigh;
    if (changed & 64) {
        int32_t diff = static_cast<int32_t>(redLow) - static_cast<int32_t>(lastLow[0]);
        greenLow =
            changed & 4 ? fold(2, clampByte(diff + static_cast<int32_t>(lastLow[1]))) : lastLow[1];
        if (changed & 16) {
            diff = (diff + static_cast<int32_t>(greenLow) - static_cast<int32_t>(lastLow[1])) / 2;
            blueLow = fold(4, clampByte(diff + static_cast<int32_t>(lastLow[2])));
        } else {
            blueLow = lastLow[2];
        }
        diff = static_cast<int32_t>(redHigh) - static_cast<int32_t>(lastHigh[0]);
        greenHigh = changed & 8 ? fold(3, clampByte(diff + static_cast<int32_t>(lastHigh[1])))
                                : lastHigh[1];
        if (changed & 32) {
            diff = (diff + static_cast<int32_t>(greenHigh) - static_cast<int32_t>(lastHigh[1])) / 2;
            blueHigh = fold(5, clampByte(diff + static_cast<int32_t>(lastHigh[2])));
        } else {
            blueHigh = lastHigh[2];
        }
    }
    last_[0] = static_cast<uint16_t>(redLow | redHigh << 8);
    last_[1] = static_cast<uint16_t>(greenLow | greenHigh << 8);
    last_[2] = static_cast<uint16_t>(blueLow | blueHigh << 8);
    std::memcpy(out, last_.data(), 6);
}

// ---------------------------------------------------------------------------
// Version 1

class Rgb12v1 {
public:
    static constexpr uint16_t kType = kRgb12, kVersion = 1, kSize = kRgb12Size;
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    std::array<uint16_t, 3> last_{};
    SymbolModel<64> changed_;
    IntegerDecoder<8, 6> byte_;
};

inline void Rgb12v1::init(const unsigned char *first)
{
    std::memcpy(last_.data(), first, 6);
    changed_.init();
    byte_.init();
}

void Rgb12v1::read(Decoder &dec, unsigned char *out)
{
    // Bits of `changed` as in version 2 (no grey bit); each changed byte is
    // coded against the same byte of the last colour, in a context of its own.
    const uint32_t changed = dec.decodeSymbol(changed_);
    for (uint32_t c = 0; c < 3; ++c) {
        const uint32_t lastLow = last_[c] & 0xFFu, lastHigh = uint32_t{last_[c]} >> 8;
        const uint32_t low =
            changed & (1u << (2 * c))
                ? static_cast<uint32_t>(byte_.decode(dec, static_cast<int32_t>(lastLow), 2 * c))
                : lastLow;
        const uint32_t high = changed & (2u << (2 * c))
                                  ? static_cast<uint32_t>(byte_.decode(
                                        dec, static_cast<int32_t>(lastHigh), 2 * c + 1))
                                  : lastHigh;
        last_[c] = static_cast<uint16_t>(low | high << 8);
    }
    std::memcpy(out, last_.data(), 6);
}

} // namespace laz
