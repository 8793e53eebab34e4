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

#include <array>
#include <bit>
#include <cstdint>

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

// The coder's predictions wrap as unsigned 32-bit arithmetic.
inline int32_t wrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrappingMultiply(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

} // namespace laz
