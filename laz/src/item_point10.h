// POINT10: the 20 bytes every point format 0 to 3 begins with (coordinates,
// intensity, return bits, classification, scan angle, user data, point
// source), in its version 1 (LASzip 1.x) and version 2 (LASzip 2.0 and later)
// coding.
#pragma once

#include "items.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace laz {

// The fields of a POINT10 item, held as values between points.
struct Point10Fields {
    int32_t x, y, z;
    uint16_t intensity;
    // return number (bits 0-2), number of returns (3-5), scan direction (6), edge (7)
    uint8_t flags;
    uint8_t classification;
    uint8_t scanAngle;
    uint8_t userData;
    uint16_t pointSource;

    void load(const unsigned char *in)
    {
        std::memcpy(&x, in, 4);
        std::memcpy(&y, in + 4, 4);
        std::memcpy(&z, in + 8, 4);
        std::memcpy(&intensity, in + 12, 2);
        flags = in[14];
        classification = in[15];
        scanAngle = in[16];
        userData = in[17];
        std::memcpy(&pointSource, in + 18, 2);
    }

    void store(unsigned char *out) const
    {
        // Assembled in a local record first: stores through a byte pointer
        // could alias the decoder's state and would force it back to memory
        // each time.
        unsigned char r[20];
        std::memcpy(r, &x, 4);
        std::memcpy(r + 4, &y, 4);
        std::memcpy(r + 8, &z, 4);
        std::memcpy(r + 12, &intensity, 2);
        r[14] = flags;
        r[15] = classification;
        r[16] = scanAngle;
        r[17] = userData;
        std::memcpy(r + 18, &pointSource, 2);
        std::memcpy(out, r, 20);
    }
};

// Contexts of the return number r and number of returns n (indexed [n][r]).
// Well-formed pairs (1 <= r <= n <= 5) take 0 to 14; the rest, which some
// writers produce (numbering from 0, swapped fields), share the others.
inline constexpr uint8_t kReturnContext[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},  {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15}};
// How far a return is from the last of its pulse, |n - r|: returns at one
// level share a height prediction.
inline constexpr uint8_t kReturnLevel[8][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {1, 0, 1, 2, 3, 4, 5, 6},
                                               {2, 1, 0, 1, 2, 3, 4, 5}, {3, 2, 1, 0, 1, 2, 3, 4},
                                               {4, 3, 2, 1, 0, 1, 2, 3}, {5, 4, 3, 2, 1, 0, 1, 2},
                                               {6, 5, 4, 3, 2, 1, 0, 1}, {7, 6, 5, 4, 3, 2, 1, 0}};

// ---------------------------------------------------------------------------
// Version 2

class Point10v2 {
public:
    static constexpr uint16_t kType = kPoint10, kVersion = 2, kSize = kPoint10Size;
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    Point10Fields last_{};
    std::array<uint16_t, 16> lastIntensity_{};
    std::array<int32_t, 8> lastHeight_{};
    std::array<Median5, 16> medianX_, medianY_;
    SymbolModel<64> changed_;
    IntegerDecoder<16, 4> intensity_;
    std::array<SymbolModel<256>, 2> scanAngle_;
    IntegerDecoder<16, 1> pointSource_;
    IntegerDecoder<32, 2> dx_;
    IntegerDecoder<32, 22> dy_;
    IntegerDecoder<32, 20> z_;
    ByteContextModels flags_, classification_, userData_;
};

inline void Point10v2::init(const unsigned char *first)
{
    last_.load(first);
    // The writer starts from the first point with its intensity taken as 0.
    last_.intensity = 0;
    lastIntensity_.fill(0);
    lastHeight_.fill(0);
    for (Median5 &m : medianX_)
        m.reset();
    for (Median5 &m : medianY_)
        m.reset();
    changed_.init();
    intensity_.init();
    scanAngle_[0].init();
    scanAngle_[1].init();
    pointSource_.init();
    dx_.init();
    dy_.init();
    z_.init();
    flags_.reset();
    classification_.reset();
    userData_.reset();
}

void Point10v2::read(Decoder &dec, unsigned char *out)
{
    // Bits of `changed`: 32 flags, 16 intensity, 8 classification, 4 scan
    // angle, 2 user data, 1 point source.
    const uint32_t changed = dec.decodeSymbol(changed_);
    if (changed != 0) {
        if (changed & 32)
            last_.flags = static_cast<uint8_t>(dec.decodeSymbol(flags_[last_.flags]));
    }
    const uint32_t r = last_.flags & 7u;
    const uint32_t n = (last_.flags >> 3) & 7u;
    const uint32_t m = kReturnContext[n][r];
    const uint32_t l = kReturnLevel[n][r];
    if (changed != 0) {
        // An unchanged intensity is the last one of this return context, but
        // only when something else changed: with nothing changed the point
        // keeps the previous point's intensity.
        if (changed & 16) {
            last_.intensity =
                static_cast<uint16_t>(intensity_.decode(dec, lastIntensity_[m], m < 3 ? m : 3));
            lastIntensity_[m] = last_.intensity;
        } else {
            last_.intensity = lastIntensity_[m];
        }
        if (changed & 8)
            last_.classification =
                static_cast<uint8_t>(dec.decodeSymbol(classification_[last_.classification]));
        if (changed & 4) {
            const uint32_t step = dec.decodeSymbol(scanAngle_[(last_.flags >> 6) & 1u]);
            last_.scanAngle = static_cast<uint8_t>(step + last_.scanAngle);
        }
        if (changed & 2)
            last_.userData = static_cast<uint8_t>(dec.decodeSymbol(userData_[last_.userData]));
        if (changed & 1)
            last_.pointSource =
                static_cast<uint16_t>(pointSource_.decode(dec, last_.pointSource, 0));
    }

    // Single returns (n == 1) code their coordinates in contexts of their own;
    // y and z also by the bit lengths of the correctors before them.
    const uint32_t single = n == 1;
    const int32_t dx = dx_.decode(dec, medianX_[m].get(), single);
    last_.x = wrappingAdd(last_.x, dx);
    medianX_[m].add(dx);

    const uint32_t kx = dx_.k();
    const int32_t dy = dy_.decode(dec, medianY_[m].get(), single + (kx < 20 ? kx & ~1u : 20));
    last_.y = wrappingAdd(last_.y, dy);
    medianY_[m].add(dy);

    const uint32_t kxy = (dx_.k() + dy_.k()) / 2;
    last_.z = z_.decode(dec, lastHeight_[l], single + (kxy < 18 ? kxy & ~1u : 18));
    lastHeight_[l] = last_.z;

    last_.store(out);
}

// ---------------------------------------------------------------------------
// Version 1

class Point10v1 {
public:
    static constexpr uint16_t kType = kPoint10, kVersion = 1, kSize = kPoint10Size;
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    Point10Fields last_{};
    std::array<int32_t, 3> lastDx_{}, lastDy_{};
    uint32_t slot_ = 0;
    IntegerDecoder<32, 1> dx_;
    IntegerDecoder<32, 20> dy_;
    IntegerDecoder<32, 20> z_;
    IntegerDecoder<16, 1> intensity_;
    IntegerDecoder<8, 2> scanAngle_;
    IntegerDecoder<16, 1> pointSource_;
    SymbolModel<64> changed_;
    ByteContextModels flags_, classification_, userData_;
};

inline void Point10v1::init(const unsigned char *first)
{
    last_.load(first);
    lastDx_.fill(0);
    lastDy_.fill(0);
    slot_ = 0;
    dx_.init();
    dy_.init();
    z_.init();
    intensity_.init();
    scanAngle_.init();
    pointSource_.init();
    changed_.init();
    flags_.reset();
    classification_.reset();
    userData_.reset();
}

inline int32_t medianOf3(const std::array<int32_t, 3> &v)
{
    const int32_t lo = v[0] < v[1] ? v[0] : v[1];
    const int32_t hi = v[0] < v[1] ? v[1] : v[0];
    return v[2] < lo ? lo : v[2] > hi ? hi : v[2];
}

void Point10v1::read(Decoder &dec, unsigned char *out)
{
    // Version 1 codes the coordinates first, predicted by the median of the
    // last three differences, then which other fields changed.
    const int32_t dx = dx_.decode(dec, medianOf3(lastDx_), 0);
    last_.x = wrappingAdd(last_.x, dx);
    const uint32_t kx = dx_.k();
    const int32_t dy = dy_.decode(dec, medianOf3(lastDy_), kx < 19 ? kx : 19);
    last_.y = wrappingAdd(last_.y, dy);
    const uint32_t kxy = (kx + dy_.k()) / 2;
    last_.z = z_.decode(dec, last_.z, kxy < 19 ? kxy : 19);

    // Bits of `changed`: 32 intensity, 16 flags, 8 classification, 4 scan
    // angle, 2 user data, 1 point source.
    const uint32_t changed = dec.decodeSymbol(changed_);
    if (changed != 0) {
        if (changed & 32)
            last_.intensity = static_cast<uint16_t>(intensity_.decode(dec, last_.intensity, 0));
        if (changed & 16)
            last_.flags = static_cast<uint8_t>(dec.decodeSymbol(flags_[last_.flags]));
        if (changed & 8)
            last_.classification =
                static_cast<uint8_t>(dec.decodeSymbol(classification_[last_.classification]));
        if (changed & 4)
            last_.scanAngle =
                static_cast<uint8_t>(scanAngle_.decode(dec, last_.scanAngle, kxy < 3));
        if (changed & 2)
            last_.userData = static_cast<uint8_t>(dec.decodeSymbol(userData_[last_.userData]));
        if (changed & 1)
            last_.pointSource =
                static_cast<uint16_t>(pointSource_.decode(dec, last_.pointSource, 0));
    }
    lastDx_[slot_] = dx;
    lastDy_[slot_] = dy;
    slot_ = slot_ == 2 ? 0 : slot_ + 1;
    last_.store(out);
}

} // namespace laz
