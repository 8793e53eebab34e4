// Starts of the wave packet items, and the WAVEPACKET14 layer.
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

void WavePacket14Layer::init(const unsigned char *first, uint32_t context, bool stale)
{
    stale_ = stale;
    channels_.start(context);
    contexts_[context].coder.init();
    std::memcpy(contexts_[context].last.data(), first, kWavePacketSize);
}

void WavePacket14Layer::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                            const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const uint32_t predictor =
            channels_.enter(points[i].itemContext, stale_, [this](uint32_t to, uint32_t from) {
                contexts_[to].coder.init();
                contexts_[to].last = contexts_[from].last;
            });
        // The models and the offset's history are the current context's;
        // only the last packet may be another's (see ChannelContexts).
        std::array<unsigned char, kWavePacketSize> &last = contexts_[predictor].last;
        contexts_[channels_.current].coder.read(dec, last.data() + 1, out);
        std::memcpy(last.data(), out, kWavePacketSize);
    }
    decoder = dec;
}

} // namespace laz
