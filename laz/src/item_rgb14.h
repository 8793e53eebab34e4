// Colour and near infrared after a POINT14: RGB14 (6 bytes, one layer) and
// RGBNIR14 (8 bytes: the same colour layer, then a NIR layer), item versions
// 3 and 4, which differ only in how a point after a switch of scanner
// channel is predicted (see ChannelLayer). The colour is coded as RGB12
// version 2 codes it; the NIR as its two bytes, each changed or not.
#pragma once

#include "arithmetic.h"
#include "layers.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace laz {

// The models of a few bytes coded as which of them changed, then the change
// of each byte that did.
template <uint32_t kChanges, size_t kBytes> struct ChangedBytesModels {
    SymbolModel<kChanges> changed;
    std::array<SymbolModel<256>, kBytes> bytes;
    void init()
    {
        changed.init();
        for (auto &m : bytes)
            m.init();
    }
};

struct Rgb14Coding {
    static constexpr size_t kSize = 6;
    // Bits of `changed`: 0 and 1 the low and high byte of red changed, 2 and
    // 3 of green, 4 and 5 of blue; 6 clear means grey (green and blue = red).
    using Models = ChangedBytesModels<128, 6>;
    LAZ_INLINE static void read(Decoder &dec, Models &m, const unsigned char *last,
                                unsigned char *out);
};

struct Nir14Coding {
    static constexpr size_t kSize = 2;
    using Models = ChangedBytesModels<4, 2>; // changed: bit 0 the low byte, 1 the high byte
    LAZ_INLINE static void read(Decoder &dec, Models &m, const unsigned char *last,
                                unsigned char *out);
};

using Rgb14Layer = ItemLayer<Rgb14Coding>;
using Nir14Layer = ItemLayer<Nir14Coding>;
extern template class ItemLayer<Rgb14Coding>;
extern template class ItemLayer<Nir14Coding>;

} // namespace laz
