// The NIR layer of RGBNIR14; the layers of RGB14 and RGBNIR14 made here.
#include "item_rgb14.h"

#include <cstring>

namespace laz {

namespace {

// A byte coded as its change from a prediction, modulo 256.
template <class Model> LAZ_INLINE uint32_t foldByte(Decoder &dec, Model &model, uint32_t prediction)
{
    return (dec.decodeSymbol(model) + prediction) & 0xFFu;
}

} // namespace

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
