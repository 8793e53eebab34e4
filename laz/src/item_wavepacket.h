// Wave packet descriptors (29 bytes: the descriptor's index, then the
// packet's byte offset (64 bits), its size (32), the return point's location
// and the x, y and z steps (32-bit floats, coded as their bits)):
// WAVEPACKET13 after a POINT10 (point formats 4 and 5, compressor 2, item
// version 1) and WAVEPACKET14 after a POINT14 (formats 9 and 10, a layer of
// its own, item versions 3 and 4). Both code a packet alike, against the
// last one: WAVEPACKET14 keeps a last packet and models per scanner channel.
#pragma once

#include "items.h"
#include "layers.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace laz {

// The models of one packet coder, and the two values it keeps besides the
// last packet.
class WavePacketCoder {
public:
    void init();
    // Decodes a packet into out[0, 29) from the last one's 28 bytes after its
    // index (`last` and `out` do not overlap).
    LAZ_INLINE void read(Decoder &dec, const unsigned char *last, unsigned char *out);

private:
    SymbolModel<256> index_;
    // How the offset follows the last: 0 the same, 1 just after its packet,
    // 2 a difference, 3 raw. Chosen by the last such choice.
    std::array<SymbolModel<4>, 4> offsetKind_;
    IntegerDecoder<32, 1> offsetDiff_, size_, returnPoint_;
    IntegerDecoder<32, 3> xyz_;
    int32_t lastOffsetDiff_ = 0;
    uint32_t lastKind_ = 0;
};

class WavePacket13 {
public:
    static constexpr uint16_t kType = kWavePacket13, kVersion = 1, kSize = kWavePacketSize;
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    WavePacketCoder coder_;
    std::array<unsigned char, kWavePacketSize - 1> last_{};
};

// The models and the offset's history are the current context's; the last
// packet, whose index is not used, may be another's (see ChannelLayer).
struct WavePacket14Coding {
    static constexpr size_t kSize = kWavePacketSize;
    using Models = WavePacketCoder;
    LAZ_INLINE static void read(Decoder &dec, Models &m, const unsigned char *last,
                                unsigned char *out)
    {
        m.read(dec, last + 1, out);
    }
};

using WavePacket14Layer = ItemLayer<WavePacket14Coding>;
extern template class ItemLayer<WavePacket14Coding>;

// ---------------------------------------------------------------------------

void WavePacketCoder::read(Decoder &dec, const unsigned char *last, unsigned char *out)
{
    uint64_t offset;
    uint32_t size, returnPoint, x, y, z;
    std::memcpy(&offset, last, 8);
    std::memcpy(&size, last + 8, 4);
    std::memcpy(&returnPoint, last + 12, 4);
    std::memcpy(&x, last + 16, 4);
    std::memcpy(&y, last + 20, 4);
    std::memcpy(&z, last + 24, 4);

    out[0] = static_cast<unsigned char>(dec.decodeSymbol(index_));
    lastKind_ = dec.decodeSymbol(offsetKind_[lastKind_]);
    switch (lastKind_) {
    case 0: break;
    case 1: offset += size; break;
    case 2:
        lastOffsetDiff_ = offsetDiff_.decode(dec, lastOffsetDiff_, 0);
        offset += static_cast<uint64_t>(int64_t{lastOffsetDiff_});
        break;
    default: offset = dec.readInt64();
    }
    // Every other field as 32 bits predicted by the last packet's.
    auto next = [&dec](IntegerDecoder<32, 1> &coder, uint32_t previous) {
        return static_cast<uint32_t>(coder.decode(dec, static_cast<int32_t>(previous), 0));
    };
    size = next(size_, size);
    returnPoint = next(returnPoint_, returnPoint);
    x = static_cast<uint32_t>(xyz_.decode(dec, static_cast<int32_t>(x), 0));
    y = static_cast<uint32_t>(xyz_.decode(dec, static_cast<int32_t>(y), 1));
    z = static_cast<uint32_t>(xyz_.decode(dec, static_cast<int32_t>(z), 2));

    unsigned char r[kWavePacketSize - 1];
    std::memcpy(r, &offset, 8);
    std::memcpy(r + 8, &size, 4);
    std::memcpy(r + 12, &returnPoint, 4);
    std::memcpy(r + 16, &x, 4);
    std::memcpy(r + 20, &y, 4);
    std::memcpy(r + 24, &z, 4);
    std::memcpy(out + 1, r, sizeof r);
}

void WavePacket13::read(Decoder &dec, unsigned char *out)
{
    coder_.read(dec, last_.data(), out);
    std::memcpy(last_.data(), out + 1, last_.size());
}

} // namespace laz
