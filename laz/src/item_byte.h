// Extra bytes in point-wise chunks (compressor 2): the BYTE item, after the
// other items of point formats 0 to 5. Version 2 codes each byte as its
// change from the same byte of the last point, modulo 256, in a model of its
// own; version 1 (LASzip 1.x) codes each byte with an 8-bit integer
// decompressor whose context is the byte's place, all places sharing the
// correctors.
#pragma once

#include "laz_arithmetic.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace laz {

class ByteV2 {
public:
    explicit ByteV2(size_t count) : models_(count), last_(count) {}
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    std::vector<SymbolModel<256, false>> models_;
    std::vector<uint8_t> last_;
};

class ByteV1 {
public:
    explicit ByteV1(size_t count) : lengths_(count), last_(count) {}
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    // The integer decompressor of 8 bits (see IntegerDecoder) with as many
    // contexts as bytes, which a fixed number of contexts cannot hold.
    std::vector<SymbolModel<9>> lengths_;
    BitModel zeroOrOne_;
    std::array<SymbolModel<256>, 8> correctors_; // [k - 1]: 2^k symbols
    uint32_t correctorsReady_ = 0;
    std::vector<uint8_t> last_;
};

// ---------------------------------------------------------------------------

void ByteV2::read(Decoder &dec, unsigned char *out)
{
    for (size_t i = 0; i < last_.size(); ++i) {
        last_[i] = static_cast<uint8_t>(last_[i] + dec.decodeSymbol(models_[i]));
        out[i] = last_[i];
    }
}

void ByteV1::read(Decoder &dec, unsigned char *out)
{
    for (size_t i = 0; i < last_.size(); ++i) {
        const uint32_t k = dec.decodeSymbol(lengths_[i]);
        // The corrector c, taken modulo 256 as the byte is.
        uint32_t c;
        if (k == 0) {
            c = dec.decodeBit(zeroOrOne_);
        } else {
            if (!(correctorsReady_ >> (k - 1) & 1)) {
                correctors_[k - 1].init(1u << k);
                correctorsReady_ |= 1u << (k - 1);
            }
            const uint32_t v = dec.decodeSymbol(correctors_[k - 1]);
            // [0, 2^(k-1)) stands for [-(2^k - 1), -2^(k-1)], the rest for
            // [2^(k-1) + 1, 2^k].
            c = v < (1u << (k - 1)) ? v + 1 - (1u << k) : v + 1;
        }
        last_[i] = static_cast<uint8_t>(last_[i] + c);
        out[i] = last_[i];
    }
}

} // namespace laz
