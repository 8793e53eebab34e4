// GPSTIME11: the 8-byte GPS time of point formats 1 and 3, a double coded by
// its 64-bit pattern, in its version 1 (one sequence of times) and version 2
// (up to four interleaved sequences) coding.
#pragma once

#include "items.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace laz {

// ---------------------------------------------------------------------------
// Version 2

class GpsTime11v2 {
public:
    static constexpr uint16_t kType = kGpsTime11, kVersion = 2, kSize = kGpsTime11Size;
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    LAZ_INLINE void startSequence(Decoder &dec);

    // Up to four interleaved sequences of times (as their 64-bit patterns),
    // each with the integer difference that last advanced it.
    std::array<uint64_t, 4> time_{};
    std::array<int32_t, 4> lastDiff_{};
    std::array<int32_t, 4> extremes_{};
    uint32_t current_ = 0, newest_ = 0;
    SymbolModel<516> multiplier_;
    SymbolModel<6> afterZero_;
    IntegerDecoder<32, 9> diff_;
};

inline void GpsTime11v2::init(const unsigned char *first)
{
    time_.fill(0);
    std::memcpy(&time_[0], first, 8);
    lastDiff_.fill(0);
    extremes_.fill(0);
    current_ = newest_ = 0;
    multiplier_.init();
    afterZero_.init();
    diff_.init();
}

void GpsTime11v2::startSequence(Decoder &dec)
{
    // A time too far from every sequence: its high word predicted from the
    // current sequence's, its low word raw. It starts the next sequence.
    newest_ = (newest_ + 1) & 3;
    const uint32_t high =
        static_cast<uint32_t>(diff_.decode(dec, static_cast<int32_t>(time_[current_] >> 32), 8));
    const uint32_t low = dec.readInt();
    time_[newest_] = (uint64_t{high} << 32) | low;
    current_ = newest_;
    lastDiff_[current_] = 0;
    extremes_[current_] = 0;
}

void GpsTime11v2::read(Decoder &dec, unsigned char *out)
{
    // Symbols of `multiplier_`: 0 to 500 the ratio of this difference to the
    // last (0: none), 501 to 510 the negative ratios -1 to -10, 511 the time
    // unchanged, 512 a new sequence, 513 to 515 a switch to the sequence 1 to
    // 3 places on. `afterZero_` (used while the last difference is 0): 0
    // unchanged, 1 a difference, 2 a new sequence, 3 to 5 a switch.
    constexpr uint32_t kUnchanged = 511, kNewSequence = 512;
    // A writer switches sequence only to one whose difference then fits in 32
    // bits, so one switch per point at most; a second means corrupt bytes.
    for (int pass = 0; pass < 2; ++pass) {
        int32_t &lastDiff = lastDiff_[current_];
        uint64_t &time = time_[current_];
        if (lastDiff == 0) {
            const uint32_t symbol = dec.decodeSymbol(afterZero_);
            if (symbol == 1) {
                lastDiff = diff_.decode(dec, 0, 0);
                time += static_cast<uint64_t>(int64_t{lastDiff});
                extremes_[current_] = 0;
            } else if (symbol == 2) {
                startSequence(dec);
            } else if (symbol > 2) {
                current_ = (current_ + symbol - 2) & 3;
                continue;
            }
        } else {
            const uint32_t symbol = dec.decodeSymbol(multiplier_);
            if (symbol == 1) {
                // The expected step: the last difference itself, which stays.
                time += static_cast<uint64_t>(int64_t{diff_.decode(dec, lastDiff, 1)});
                extremes_[current_] = 0;
            } else if (symbol < kUnchanged) {
                int32_t d;
                bool extreme = false;
                if (symbol == 0) {
                    d = diff_.decode(dec, 0, 7);
                    extreme = true;
                } else if (symbol < 500) {
                    d = diff_.decode(dec, wrappingMultiply(static_cast<int32_t>(symbol), lastDiff),
                                     symbol < 10 ? 2 : 3);
                } else if (symbol == 500) {
                    d = diff_.decode(dec, wrappingMultiply(500, lastDiff), 4);
                    extreme = true;
                } else if (symbol < 510) {
                    const int32_t ratio = 500 - static_cast<int32_t>(symbol);
                    d = diff_.decode(dec, wrappingMultiply(ratio, lastDiff), 5);
                } else {
                    d = diff_.decode(dec, wrappingMultiply(-10, lastDiff), 6);
                    extreme = true;
                }
                // A difference far off the last one replaces it only after
                // the fourth in a row.
                if (extreme && ++extremes_[current_] > 3) {
                    lastDiff = d;
                    extremes_[current_] = 0;
                }
                time += static_cast<uint64_t>(int64_t{d});
            } else if (symbol == kNewSequence) {
                startSequence(dec);
            } else if (symbol > kNewSequence) {
                current_ = (current_ + symbol - kNewSequence) & 3;
                continue;
            }
        }
        std::memcpy(out, &time_[current_], 8);
        return;
    }
    dec.markCorrupt();
    std::memcpy(out, &time_[current_], 8);
}

// ---------------------------------------------------------------------------
// Version 1

class GpsTime11v1 {
public:
    static constexpr uint16_t kType = kGpsTime11, kVersion = 1, kSize = kGpsTime11Size;
    void init(const unsigned char *first);
    LAZ_INLINE void read(Decoder &dec, unsigned char *out);

private:
    uint64_t time_ = 0;
    int32_t lastDiff_ = 0;
    int32_t extremes_ = 0;
    SymbolModel<512> multiplier_;
    SymbolModel<3> afterZero_;
    IntegerDecoder<32, 6> diff_;
};

inline void GpsTime11v1::init(const unsigned char *first)
{
    std::memcpy(&time_, first, 8);
    lastDiff_ = 0;
    extremes_ = 0;
    multiplier_.init();
    afterZero_.init();
    diff_.init();
}

void GpsTime11v1::read(Decoder &dec, unsigned char *out)
{
    // `multiplier_`: 0 a quarter of the last difference as prediction, 1 the
    // last difference, 2 to 509 that many times it, 510 a raw time, 511 the
    // time unchanged. `afterZero_`: 0 unchanged, 1 a difference, 2 a raw time.
    if (lastDiff_ == 0) {
        const uint32_t symbol = dec.decodeSymbol(afterZero_);
        if (symbol == 1) {
            lastDiff_ = diff_.decode(dec, 0, 0);
            time_ += static_cast<uint64_t>(int64_t{lastDiff_});
        } else if (symbol == 2) {
            time_ = dec.readInt64();
        }
    } else {
        const uint32_t symbol = dec.decodeSymbol(multiplier_);
        if (symbol < 510) {
            int32_t d;
            if (symbol == 1) {
                d = diff_.decode(dec, lastDiff_, 1);
                lastDiff_ = d;
                extremes_ = 0;
            } else if (symbol == 0) {
                d = diff_.decode(dec, lastDiff_ / 4, 2);
                if (++extremes_ > 3) {
                    lastDiff_ = d;
                    extremes_ = 0;
                }
            } else {
                const int32_t prediction =
                    wrappingMultiply(static_cast<int32_t>(symbol), lastDiff_);
                d = diff_.decode(dec, prediction, symbol < 10 ? 3 : symbol < 50 ? 4 : 5);
                if (symbol == 509 && ++extremes_ > 3) {
                    lastDiff_ = d;
                    extremes_ = 0;
                }
            }
            time_ += static_cast<uint64_t>(int64_t{d});
        } else if (symbol == 510) {
            time_ = dec.readInt64();
        }
    }
    std::memcpy(out, &time_, 8);
}

} // namespace laz
