// Colour and near infrared after a POINT14: RGB14 (6 bytes, one layer) and
// RGBNIR14 (8 bytes: the same colour layer, then a NIR layer), item versions
// 3 and 4, which differ only in how a point after a switch of scanner
// channel is predicted (see ChannelLayer). The colour is coded as RGB12
// version 2 codes it; the NIR as its two bytes, each changed or not.
#pragma once

#include "arithmetic.h"
#include "item_rgb12.h"
#include "layers.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace laz {

struct Rgb14Coding {
    static constexpr size_t kSize = 6;
    // RGB12 version 2's coder, whose own last colour each point replaces
    // with the context's.
    struct Models {
        Rgb12v2 colour;
        void init()
        {
            const unsigned char none[kSize] = {};
            colour.init(none);
        }
    };
    LAZ_INLINE static void read(Decoder &dec, Models &m, const unsigned char *last,
                                unsigned char *out)
    {
        m.colour.readAfter(dec, last, out);
    }
};

struct Nir14Coding {
    static constexpr size_t kSize = 2;
    struct Models {
        SymbolModel<4> changed; // bit 0 the low byte, 1 the high byte
        std::array<SymbolModel<256>, 2> bytes;
        void init()
        {
            changed.init();
            for (auto &m : bytes)
                m.init();
        }
    };
    LAZ_INLINE static void read(Decoder &dec, Models &m, const unsigned char *last,
                                unsigned char *out);
};

using Rgb14Layer = ItemLayer<Rgb14Coding>;
using Nir14Layer = ItemLayer<Nir14Coding>;
extern template class ItemLayer<Rgb14Coding>;
extern template class ItemLayer<Nir14Coding>;

} // namespace laz
