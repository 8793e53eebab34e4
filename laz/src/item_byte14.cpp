// One extra-byte layer of BYTE14.
#include "item_byte14.h"

namespace laz {

void Byte14Coding::read(Decoder &dec, Models &m, const unsigned char *last, unsigned char *out)
{
    *out = static_cast<unsigned char>(*last + dec.decodeSymbol(m));
}

template class ItemLayer<Byte14Coding>;

} // namespace laz
