// The LASzip item decoders for LAS point formats 0 to 3: POINT10 (the 20
// bytes every format begins with), GPSTIME11 (8) and RGB12 (6), each in its
// version 1 (LASzip 1.x) and version 2 (LASzip 2.0 and later) coding.
//
// A chunk begins with its first point stored raw: init() takes those bytes,
// and resets every model, so each chunk decodes on its own. read() then
// decodes the next item into `out` in the layout of the LAS record. The
// context rules (which model, which prediction) follow LASzip's writers
// exactly, down to its quirks, which are noted where they occur.
#pragma once

#include "arithmetic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

namespace laz {

static_assert(std::endian::native == std::endian::little,
              "LAS records are little-endian and are written from native values");

// Item types and sizes as the LASzip VLR names them.
enum ItemType : uint16_t { kByteItem = 0, kPoint10 = 6, kGpsTime11 = 7, kRgb12 = 8 };
inline constexpr uint16_t kPoint10Size = 20, kGpsTime11Size = 8, kRgb12Size = 6;

// Models chosen by the previous value of a byte field: 256 of them, each made
// ready the first time a chunk uses it, so that a chunk pays only for the
// values it holds.
class ByteContextModels {
public:
    void reset() { ready_.fill(false); }
    using Model = SymbolModel<256, false>;
    Model &operator[](uint8_t context)
    {
        if (!ready_[context]) {
            models_[context].init();
            ready_[context] = true;
        }
        return models_[context];
    }

private:
    std::array<Model, 256> models_;
    std::array<bool, 256> ready_{};
};

// The median of the last five values, kept sorted. Each new value takes the
// place of the highest or of the lowest, alternately: after a value lands in
// the upper half (at or above the median) the lowest goes next time, after
// one lands in the lower half the highest (LASzip's streaming median). Done
// with minima and maxima, as the values are coordinates' differences whose
// order no branch predictor can guess.
class Median5 {
public:
    void reset()
    {
        v_.fill(0);
        dropHighest_ = true;
    }
    int32_t get() const { return v_[2]; }
    LAZ_INLINE void add(int32_t x)
    {
        const bool high = dropHighest_;
        // The four that stay, in order.
        const int32_t a0 = high ? v_[0] : v_[1];
        const int32_t a1 = high ? v_[1] : v_[2];
        const int32_t a2 = high ? v_[2] : v_[3];
        const int32_t a3 = high ? v_[3] : v_[4];
        dropHighest_ = high ? x < v_[2] : x <= v_[2];
        // x merged in: place k holds the larger of a[k-1] and min(a[k], x).
        v_[0] = std::min(a0, x);
        v_[1] = std::max(a0, std::min(a1, x));
        v_[2] = std::max(a1, std::min(a2, x));
        v_[3] = std::max(a2, std::min(a3, x));
        v_[4] = std::max(a3, x);
    }

private:
    std::array<int32_t, 5> v_{};
    bool dropHighest_ = true;
};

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

    void load(const unsigned char *in);
    void store(unsigned char *out) const;
};

class Point10v2 {
public:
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

class GpsTime11v2 {
public:
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    LAZ_INLINE void startSequence(Decoder &dec);

    // Up to four interleaved sequences of times (as their 64-bit patterns),
    // each with the integer difference that last advanced it.
    std::array<uint64_t, 4> time_{};
    std::array<int32_t, 4> lastDiff_{};
    std::array<int32_t, 4> extremes_{};
    uint32_t current_ = 0, newest_ = 0;
    SymbolModel<516> multiplier_;
    SymbolModel<6> afterZero_;
    IntegerDecoder<32, 9> diff_;
};

class Rgb12v2 {
public:
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    std::array<uint16_t, 3> last_{};
    SymbolModel<128> changed_;
    std::array<SymbolModel<256>, 6> byteDiff_;
};

class Point10v1 {
public:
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

class GpsTime11v1 {
public:
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    uint64_t time_ = 0;
    int32_t lastDiff_ = 0;
    int32_t extremes_ = 0;
    SymbolModel<512> multiplier_;
    SymbolModel<3> afterZero_;
    IntegerDecoder<32, 6> diff_;
};

class Rgb12v1 {
public:
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    std::array<uint16_t, 3> last_{};
    SymbolModel<64> changed_;
    IntegerDecoder<8, 6> byte_;
};

// The item decoders that a chunk decoder has needed so far: each kind is made
// once, when a chunk first needs it, and kept for the chunks after.
struct ItemDecoders {
    std::unique_ptr<Point10v1> point1;
    std::unique_ptr<Point10v2> point2;
    std::unique_ptr<GpsTime11v1> gps1;
    std::unique_ptr<GpsTime11v2> gps2;
    std::unique_ptr<Rgb12v1> rgb1;
    std::unique_ptr<Rgb12v2> rgb2;

    // The decoder of kind T, made if need be; null when memory runs out.
    template <class T> T *get();
};

// How the points of a chunk decode for one combination of items: `init`
// starts the item decoders from the chunk's raw first point (false when their
// memory cannot be had); `run` decodes the next n points into LAS records,
// a local copy of the decoder holding the coder's state meanwhile. The source
// is kept a step ahead before each point.
struct PointCoding {
    bool (*init)(ItemDecoders &, const unsigned char *first) = nullptr;
    void (*run)(Decoder &, ByteSource &, ItemDecoders &, unsigned char *out, size_t n) = nullptr;
};
// point: POINT10's version (1 or 2); gps, rgb: GPSTIME11's and RGB12's
// (0 where the format has none).
PointCoding pointCoding(unsigned point, unsigned gps, unsigned rgb);

// ---------------------------------------------------------------------------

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

inline void Point10Fields::load(const unsigned char *in)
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

inline void Point10Fields::store(unsigned char *out) const
{
    // Assembled in a local record first: stores through a byte pointer could
    // alias the decoder's state and would force it back to memory each time.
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

inline int32_t wrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrappingMultiply(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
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

void GpsTime11v2::startSequence(Decoder &dec)
{
    // A time too far from every sequence: its high word predicted from the
    // current sequence's, its low word raw. It starts the next sequence.
    newest_ = (newest_ + 1) & 3;
    const uint32_t high =
        static_cast<uint32_t>(diff_.decode(dec, static_cast<int32_t>(time_[current_] >> 32), 8));
    const uint32_t low = dec.readInt();
    time_[newest_] = (uint64_t{high} << 32) | low;
    current_ = newest_;
    lastDiff_[current_] = 0;
    extremes_[current_] = 0;
}

void GpsTime11v2::read(Decoder &dec, unsigned char *out)
{
    // Symbols of `multiplier_`: 0 to 500 the ratio of this difference to the
    // last (0: none), 501 to 510 the negative ratios -1 to -10, 511 the time
    // unchanged, 512 a new sequence, 513 to 515 a switch to the sequence 1 to
    // 3 places on. `afterZero_` (used while the last difference is 0): 0
    // unchanged, 1 a difference, 2 a new sequence, 3 to 5 a switch.
    constexpr uint32_t kUnchanged = 511, kNewSequence = 512;
    // A writer switches sequence only to one whose difference then fits in 32
    // bits, so one switch per point at most; a second means corrupt bytes.
    for (int pass = 0; pass < 2; ++pass) {
        int32_t &lastDiff = lastDiff_[current_];
        uint64_t &time = time_[current_];
        if (lastDiff == 0) {
            const uint32_t symbol = dec.decodeSymbol(afterZero_);
            if (symbol == 1) {
                lastDiff = diff_.decode(dec, 0, 0);
                time += static_cast<uint64_t>(int64_t{lastDiff});
                extremes_[current_] = 0;
            } else if (symbol == 2) {
                startSequence(dec);
            } else if (symbol > 2) {
                current_ = (current_ + symbol - 2) & 3;
                continue;
            }
        } else {
            const uint32_t symbol = dec.decodeSymbol(multiplier_);
            if (symbol == 1) {
                // The expected step: the last difference itself, which stays.
                time += static_cast<uint64_t>(int64_t{diff_.decode(dec, lastDiff, 1)});
                extremes_[current_] = 0;
            } else if (symbol < kUnchanged) {
                int32_t d;
                bool extreme = false;
                if (symbol == 0) {
                    d = diff_.decode(dec, 0, 7);
                    extreme = true;
                } else if (symbol < 500) {
                    d = diff_.decode(dec, wrappingMultiply(static_cast<int32_t>(symbol), lastDiff),
                                     symbol < 10 ? 2 : 3);
                } else if (symbol == 500) {
                    d = diff_.decode(dec, wrappingMultiply(500, lastDiff), 4);
                    extreme = true;
                } else if (symbol < 510) {
                    const int32_t ratio = 500 - static_cast<int32_t>(symbol);
                    d = diff_.decode(dec, wrappingMultiply(ratio, lastDiff), 5);
                } else {
                    d = diff_.decode(dec, wrappingMultiply(-10, lastDiff), 6);
                    extreme = true;
                }
                // A difference far off the last one replaces it only after
                // the fourth in a row.
                if (extreme && ++extremes_[current_] > 3) {
                    lastDiff = d;
                    extremes_[current_] = 0;
                }
                time += static_cast<uint64_t>(int64_t{d});
            } else if (symbol == kNewSequence) {
                startSequence(dec);
            } else if (symbol > kNewSequence) {
                current_ = (current_ + symbol - kNewSequence) & 3;
                continue;
            }
        }
        std::memcpy(out, &time_[current_], 8);
        return;
    }
    dec.markCorrupt();
    std::memcpy(out, &time_[current_], 8);
}

inline uint8_t clampByte(int32_t v)
{
    return static_cast<uint8_t>(v <= 0 ? 0 : v >= 255 ? 255 : v);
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

void GpsTime11v1::read(Decoder &dec, unsigned char *out)
{
    // `multiplier_`: 0 a quarter of the last difference as prediction, 1 the
    // last difference, 2 to 509 that many times it, 510 a raw time, 511 the
    // time unchanged. `afterZero_`: 0 unchanged, 1 a difference, 2 a raw time.
    if (lastDiff_ == 0) {
        const uint32_t symbol = dec.decodeSymbol(afterZero_);
        if (symbol == 1) {
            lastDiff_ = diff_.decode(dec, 0, 0);
            time_ += static_cast<uint64_t>(int64_t{lastDiff_});
        } else if (symbol == 2) {
            time_ = dec.readInt64();
        }
    } else {
        const uint32_t symbol = dec.decodeSymbol(multiplier_);
        if (symbol < 510) {
            int32_t d;
            if (symbol == 1) {
                d = diff_.decode(dec, lastDiff_, 1);
                lastDiff_ = d;
                extremes_ = 0;
            } else if (symbol == 0) {
                d = diff_.decode(dec, lastDiff_ / 4, 2);
                if (++extremes_ > 3) {
                    lastDiff_ = d;
                    extremes_ = 0;
                }
            } else {
                const int32_t prediction =
                    wrappingMultiply(static_cast<int32_t>(symbol), lastDiff_);
                d = diff_.decode(dec, prediction, symbol < 10 ? 3 : symbol < 50 ? 4 : 5);
                if (symbol == 509 && ++extremes_ > 3) {
                    lastDiff_ = d;
                    extremes_ = 0;
                }
            }
            time_ += static_cast<uint64_t>(int64_t{d});
        } else if (symbol == 510) {
            time_ = dec.readInt64();
        }
    }
    std::memcpy(out, &time_, 8);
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
