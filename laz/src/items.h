// What the item decoders share: the item types as the LASzip VLR names them,
// the contract every item decoder keeps, the byte-context models and the
// wrapping arithmetic of the coder's predictions.
//
// An item decoder of the point-wise codings (compressors 1 and 2: one
// arithmetic stream carries every item of a point, in the VLR's order) is a
// class, one file per item type holding each version's, with
//
//   static constexpr uint16_t kType, kVersion, kSize;   // as the VLR names it
//   void init(const unsigned char *first);
//       at a chunk's start: this item's bytes of the chunk's raw first point
//       become its predictions, and every model starts afresh, so that each
//       chunk decodes on its own;
//   LAZ_INLINE void read(Decoder &dec, unsigned char *out);
//       decodes the next point's item into its place in the LAS record.
//
// The codings (codings.cpp) list which items make a record, and in which
// order; a new item joins them there. The context rules (which model, which
// prediction) follow LASzip's writers exactly, down to its quirks, which are
// noted where they occur.
#pragma once

#include "arithmetic.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace laz {

static_assert(std::endian::native == std::endian::little,
              "LAS records are little-endian and are written from native values");

// Item types and sizes as the LASzip VLR names them: those of point-wise
// chunks (compressors 1 and 2; BYTE holds any number of extra bytes), then
// those of layered chunks (compressor 3).
enum ItemType : uint16_t {
    kByteItem = 0,
    kPoint10 = 6,
    kGpsTime11 = 7,
    kRgb12 = 8,
    kWavePacket13 = 9,
    kPoint14 = 10,
    kRgb14 = 11,
    kRgbNir14 = 12,
    kWavePacket14 = 13,
    kByte14 = 14
};
// The name of an item type as LASzip's documents give it; null for a type
// unknown to LASzip.
constexpr const char *itemName(uint16_t type)
{
    switch (type) {
    case kByteItem: return "BYTE";
    case kPoint10: return "POINT10";
    case kGpsTime11: return "GPSTIME11";
    case kRgb12: return "RGB12";
    case kWavePacket13: return "WAVEPACKET13";
    case kPoint14: return "POINT14";
    case kRgb14: return "RGB14";
    case kRgbNir14: return "RGBNIR14";
    case kWavePacket14: return "WAVEPACKET14";
    case kByte14: return "BYTE14";
    default: return nullptr;
    }
}

inline constexpr uint16_t kPoint10Size = 20, kGpsTime11Size = 8, kRgb12Size = 6,
                          kWavePacketSize = 29, kPoint14Size = 30, kRgb14Size = 6,
                          kRgbNir14Size = 8;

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

// The coder's predictions wrap as unsigned 32-bit arithmetic.
inline int32_t wrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrappingMultiply(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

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

} // namespace laz
