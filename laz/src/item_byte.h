// BYTE: the extra bytes of a point in point-wise chunks (compressors 1 and
// 2), after the other items of point formats 0 to 5, as many as the record
// holds beyond its format's fields. Version 2 codes each byte as its change
// from the same byte of the last point, modulo 256, in a model of its own;
// version 1 (LASzip 1.x) codes each byte with an 8-bit integer decompressor
// whose context is the byte's place, all places sharing the correctors.
//
// Unlike the other items its size is the file's: init() takes it, and
// read() keeps the source fed as it goes, for a point's step may then
// outgrow the bytes the chunk decoder keeps ahead (see kStepBytes).
#pragma once

#include "items.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace laz {

// Extra bytes decoded between two feeds of the source: each takes at most two
// operations of at most 2 bytes each, well inside kStepBytes.
inline constexpr size_t kBytesPerFeed = 32;

// The extra bytes of a point: each the same byte of the last point plus a
// change, modulo 256, that Change decodes (its version's coding).
template <class Change> class ByteItem {
public:
    static constexpr uint16_t kType = kByteItem, kVersion = Change::kVersion;
    // `count` extra bytes a point, from `first`.
    void init(const unsigned char *first, size_t count)
    {
        change_.init(count);
        last_.assign(first, first + count);
    }
    size_t count() const { return last_.size(); }
    LAZ_INLINE void read(Decoder &dec, ByteSource &source, unsigned char *out)
    {
        for (size_t i = 0; i < last_.size(); ++i) {
            if (i % kBytesPerFeed == 0)
                dec.keepFed(source);
            last_[i] = static_cast<uint8_t>(last_[i] + change_.decode(dec, i));
        }
        std::memcpy(out, last_.data(), last_.size());
    }

private:
    Change change_;
    std::vector<uint8_t> last_;
};

// `count` models, each afresh: one a byte.
template <class Model> void startModels(std::vector<Model> &models, size_t count)
{
    models.resize(count);
    for (Model &m : models)
        m.init();
}

// The change of each version, as the top of this file says.
class ByteChangeV2 {
public:
    static constexpr uint16_t kVersion = 2;
    void init(size_t count) { startModels(models_, count); }
    LAZ_INLINE uint32_t decode(Decoder &dec, size_t i) { return dec.decodeSymbol(models_[i]); }

private:
    std::vector<SymbolModel<256, false>> models_;
};

// The integer decompressor of 8 bits (see IntegerDecoder) with as many
// contexts as bytes, which a fixed number of contexts cannot hold.
class ByteChangeV1 {
public:
    static constexpr uint16_t kVersion = 1;
    void init(size_t count)
    {
        startModels(lengths_, count);
        zeroOrOne_.init();
        correctorsReady_ = 0;
    }
    // The corrector c, taken modulo 256 as the byte is.
    LAZ_INLINE uint32_t decode(Decoder &dec, size_t i)
    {
        const uint32_t k = dec.decodeSymbol(lengths_[i]);
        if (k == 0)
            return dec.decodeBit(zeroOrOne_);
        if (!(correctorsReady_ >> (k - 1) & 1)) {
            correctors_[k - 1].init(1u << k);
            correctorsReady_ |= 1u << (k - 1);
        }
        const uint32_t v = dec.decodeSymbol(correctors_[k - 1]);
        // [0, 2^(k-1)) stands for [-(2^k - 1), -2^(k-1)], the rest for
        // [2^(k-1) + 1, 2^k].
        return v < (1u << (k - 1)) ? v + 1 - (1u << k) : v + 1;
    }

private:
    std::vector<SymbolModel<9>> lengths_;
    BitModel zeroOrOne_;
    std::array<SymbolModel<256>, 8> correctors_; // [k - 1]: 2^k symbols
    uint32_t correctorsReady_ = 0;
};

using ByteV2 = ByteItem<ByteChangeV2>;
using ByteV1 = ByteItem<ByteChangeV1>;

} // namespace laz
