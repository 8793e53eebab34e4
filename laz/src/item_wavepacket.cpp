// Starts of the wave packet items; the WAVEPACKET14 layer's loop.
#include "item_wavepacket.h"

namespace laz {

void WavePacketCoder::init()
{
    index_.init();
    for (auto &m : offsetKind_)
        m.init();
    offsetDiff_.init();
    size_.init();
    returnPoint_.init();
    xyz_.init();
    lastOffsetDiff_ = 0;
    lastKind_ = 0;
}

void WavePacket13::init(const unsigned char *first)
{
    coder_.init();
    std::memcpy(last_.data(), first + 1, last_.size());
}

template class ItemLayer<WavePacket14Coding>;

} // namespace laz
