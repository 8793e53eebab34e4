// Chunk starts of the BYTE item: the first point's bytes become the
// predictions and every model starts afresh.
#include "item_byte.h"

#include <cstring>

namespace laz {

void ByteV2::init(const unsigned char *first)
{
    for (auto &m : models_)
        m.init();
    std::memcpy(last_.data(), first, last_.size());
}

void ByteV1::init(const unsigned char *first)
{
    for (auto &m : lengths_)
        m.init();
    zeroOrOne_.init();
    correctorsReady_ = 0;
    std::memcpy(last_.data(), first, last_.size());
}

} // namespace laz
