// Extra bytes after a POINT14: the BYTE14 item, item versions 3 and 4. Each
// byte is a layer of its own, coded as its change from the same byte of the
// last point, modulo 256, in the model of its scanner-channel context.
#pragma once

#include "arithmetic.h"
#include "layers.h"

#include <cstddef>

namespace laz {

struct Byte14Coding {
    static constexpr size_t kSize = 1;
    using Models = SymbolModel<256, false>;
    LAZ_INLINE static void read(Decoder &dec, Models &m, const unsigned char *last,
                                unsigned char *out);
};

using Byte14Layer = ItemLayer<Byte14Coding>;
extern template class ItemLayer<Byte14Coding>;

} // namespace laz
