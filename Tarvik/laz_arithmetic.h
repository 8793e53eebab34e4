// The entropy decoding of LASzip: its arithmetic decoder (32-bit interval,
// periodic model updates, table lookup for large alphabets), its adaptive bit
// and symbol models, and its integer decompressor, which codes a value as a
// corrector to a prediction. Every constant and every rounding below is the
// coder's own: one bit off and the rest of a chunk decodes to noise.
//
// The decoder reads one byte range of a file (a chunk, or the chunk table)
// through a buffer of its own with pread, so that decoders on several threads
// may share one descriptor. It never reads outside its range: past the end it
// is fed zeros and remembers it, which tells the caller the bytes are corrupt.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace laz {

// The interval is renormalised (one byte shifted in) whenever its length falls
// below 2^24.
inline constexpr uint32_t kMinLength = 1u << 24;
// Bit models keep 13 bits of probability; symbol models 15 bits of
// cumulative frequency.
inline constexpr uint32_t kBitLengthShift = 13;
inline constexpr uint32_t kBitMaxCount = 1u << kBitLengthShift;
inline constexpr uint32_t kSymbolLengthShift = 15;
inline constexpr uint32_t kSymbolMaxCount = 1u << kSymbolLengthShift;

// An adaptive model of one binary decision.
class BitModel {
public:
    void init()
    {
        zeroCount_ = 1;
        count_ = 2;
        zeroProbability_ = 1u << (kBitLengthShift - 1);
        cycle_ = untilUpdate_ = 4;
    }

private:
    friend class Decoder;
    void update();

    uint32_t zeroProbability_ = 0, zeroCount_ = 0, count_ = 0;
    uint32_t cycle_ = 0, untilUpdate_ = 0;
};

// The search table of a symbol model. The coder defines a symbol by the
// cumulative distribution alone; the table only speeds up finding it: slot s
// holds the symbol at the start of the slot's range of scaled values, and the
// symbol sought lies between it and the next slot's. LASzip's own table has
// about one slot per four symbols and then bisects; slots for eight per
// symbol (at least 64) leave most slots inside one symbol, where no search
// runs and no branch goes astray. Byte-context models, hundreds of them and
// colder, keep a small table.
constexpr uint32_t searchBitsFor(uint32_t symbols, bool fine)
{
    uint32_t bits = fine ? 6 : 3;
    const uint32_t want = fine ? 8 * symbols : symbols / 4;
    while ((1u << bits) < want && bits < kSymbolLengthShift)
        ++bits;
    return bits;
}

// An adaptive model of up to kCapacity symbols (the alphabet is set by
// init). Counts start at 1 and are halved when their total passes 2^15; the
// cumulative distribution is rebuilt after a growing number of symbols (a
// quarter more each time, at most 8 per symbol of the alphabet plus 48).
// Counts stay below 2^15 plus one update cycle, so 16 bits hold them.
template <uint32_t kCapacity, bool kFineTable = true>
class SymbolModel {
    static_assert(kCapacity >= 2 && kCapacity <= 2048);

public:
    void init(uint32_t symbols = kCapacity);
    uint32_t symbols() const { return symbols_; }

private:
    friend class Decoder;
    void update();

    static constexpr uint32_t kTableCapacity = 1u << searchBitsFor(kCapacity, kFineTable);
    using Entry = std::conditional_t<(kCapacity <= 256), uint8_t, uint16_t>;

    uint32_t symbols_ = 0, lastSymbol_ = 0;
    uint32_t tableSize_ = 0, tableShift_ = 0;
    uint32_t total_ = 0, cycle_ = 0, untilUpdate_ = 0;
    std::array<uint16_t, kCapacity> distribution_{};
    std::array<uint16_t, kCapacity> counts_{};
    // One entry per slot plus two: a slot's range ends at the next entry.
    std::array<Entry, kTableCapacity + 2> table_{};
};

class Decoder {
public:
    explicit Decoder(size_t bufferBytes);

    // Sets the range [offset, offset + bytes) of `fd` to be read; nothing is
    // read until the first byte is wanted.
    void open(int fd, uint64_t offset, uint64_t bytes);
    // Copies the next `n` bytes as they are (a chunk's first point precedes
    // its arithmetic-coded bytes).
    void readRaw(unsigned char *out, size_t n);
    // Begins arithmetic decoding: the first four bytes form the value.
    void start();

    uint32_t decodeBit(BitModel &m);
    template <uint32_t kCapacity, bool kFine>
    uint32_t decodeSymbol(SymbolModel<kCapacity, kFine> &m);
    // 1 to 32 bits coded without a model.
    uint32_t readBits(uint32_t bits);
    uint32_t readInt();   // 32 bits, low half first
    uint64_t readInt64(); // 64 bits, low word first

    // Bytes of the range taken so far; meaningful while !overran().
    uint64_t consumed() const;
    // The decoder wanted bytes past the range's end (and got zeros).
    bool overran() const { return overran_; }
    // The file held fewer bytes than the range (ended early) or could not be
    // read (errno value); 0 when neither.
    bool fileEnded() const { return fileEnded_; }
    int readError() const { return readError_; }
    // Set by a model whose input no valid stream produces.
    void markCorrupt() { corrupt_ = true; }
    bool corrupt() const { return corrupt_; }

private:
    uint8_t nextByte() { return next_ != end_ ? *next_++ : refill(); }
    uint8_t refill();
    void renormalise()
    {
        do {
            value_ = (value_ << 8) | nextByte();
            length_ <<= 8;
        } while (length_ < kMinLength);
    }
    uint32_t readUpTo19(uint32_t bits);

    uint32_t value_ = 0, length_ = 0;
    const uint8_t *next_ = nullptr, *end_ = nullptr;

    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_;
    int fd_ = -1;
    uint64_t filePosition_ = 0; // next byte of the file to fetch
    uint64_t unread_ = 0;       // bytes of the range not yet fetched
    uint64_t fetched_ = 0;      // bytes of the range fetched so far
    bool overran_ = false, fileEnded_ = false, corrupt_ = false;
    int readError_ = 0;
    // What the decoder reads past the range's end.
    std::array<uint8_t, 16> zeros_{};
};

// The integer decompressor: a value is coded as its prediction plus a
// corrector c. First the model of its context gives k, the bit length of c
// (c in [-(2^k - 1), 2^k] once moved off 0 and 1); k = 0 means c is 0 or 1,
// from a bit model. Otherwise the corrector's model for k gives its top bits
// (at most 8: kBitsHigh) and the rest are read raw. kBits of 8 or 16 wrap the
// result into [0, 2^kBits); 32 wraps as unsigned 32-bit arithmetic.
template <unsigned kBits, unsigned kContexts>
class IntegerDecoder {
    static_assert(kBits == 8 || kBits == 16 || kBits == 32);
    static constexpr uint32_t kBitsHigh = 8;

public:
    void init();
    int32_t decode(Decoder &dec, int32_t prediction, uint32_t context);
    // The bit length k of the last corrector: the items use it as a context.
    uint32_t k() const { return k_; }

private:
    std::array<SymbolModel<kBits + 1>, kContexts> lengths_;
    BitModel zeroOrOne_;
    // correctors_[k - 1]: 2^min(k, 8) symbols.
    std::array<SymbolModel<256>, kBits> correctors_;
    uint32_t k_ = 0;
};

// ---------------------------------------------------------------------------

template <uint32_t kCapacity, bool kFine>
void SymbolModel<kCapacity, kFine>::init(uint32_t symbols)
{
    symbols_ = symbols < 2 ? 2 : symbols > kCapacity ? kCapacity : symbols;
    lastSymbol_ = symbols_ - 1;
    const uint32_t bits = searchBitsFor(symbols_, kFine);
    tableSize_ = 1u << bits;
    tableShift_ = kSymbolLengthShift - bits;
    for (uint32_t k = 0; k < symbols_; ++k)
        counts_[k] = 1;
    total_ = 0;
    cycle_ = symbols_;
    update();
    untilUpdate_ = cycle_ = (symbols_ + 6) >> 1;
}

template <uint32_t kCapacity, bool kFine>
void SymbolModel<kCapacity, kFine>::update()
{
    if ((total_ += cycle_) > kSymbolMaxCount) {
        total_ = 0;
        for (uint32_t k = 0; k < symbols_; ++k) {
            counts_[k] = static_cast<uint16_t>((counts_[k] + 1u) >> 1);
            total_ += counts_[k];
        }
    }
    // scale * sum stays below 2^31 because sum < total.
    const uint32_t scale = 0x80000000u / total_;
    uint32_t sum = 0;
    uint32_t slot = 0;
    for (uint32_t k = 0; k < symbols_; ++k) {
        distribution_[k] = static_cast<uint16_t>((scale * sum) >> (31 - kSymbolLengthShift));
        sum += counts_[k];
        const uint32_t reach = distribution_[k] >> tableShift_;
        if (slot < reach) {
            std::fill(table_.begin() + slot + 1, table_.begin() + reach + 1,
                      static_cast<Entry>(k - 1));
            slot = reach;
        }
    }
    table_[0] = 0;
    std::fill(table_.begin() + slot + 1, table_.begin() + tableSize_ + 2,
              static_cast<Entry>(symbols_ - 1));
    cycle_ = (5 * cycle_) >> 2;
    const uint32_t maxCycle = (symbols_ + 6) << 3;
    if (cycle_ > maxCycle)
        cycle_ = maxCycle;
    untilUpdate_ = cycle_;
}

inline void BitModel::update()
{
    if ((count_ += cycle_) > kBitMaxCount) {
        count_ = (count_ + 1) >> 1;
        zeroCount_ = (zeroCount_ + 1) >> 1;
        if (zeroCount_ == count_)
            ++count_;
    }
    const uint32_t scale = 0x80000000u / count_;
    zeroProbability_ = (zeroCount_ * scale) >> (31 - kBitLengthShift);
    cycle_ = (5 * cycle_) >> 2;
    if (cycle_ > 64)
        cycle_ = 64;
    untilUpdate_ = cycle_;
}

inline uint32_t Decoder::decodeBit(BitModel &m)
{
    const uint32_t x = m.zeroProbability_ * (length_ >> kBitLengthShift);
    const uint32_t bit = value_ >= x;
    if (bit == 0) {
        length_ = x;
        ++m.zeroCount_;
    } else {
        value_ -= x;
        length_ -= x;
    }
    if (length_ < kMinLength)
        renormalise();
    if (--m.untilUpdate_ == 0) [[unlikely]]
        m.update();
    return bit;
}

template <uint32_t kCapacity, bool kFine>
inline uint32_t Decoder::decodeSymbol(SymbolModel<kCapacity, kFine> &m)
{
    // The symbol is the last whose cumulative frequency times length / 2^15
    // does not exceed the value, found from value / (length / 2^15).
    const uint32_t unit = length_ >> kSymbolLengthShift;
    const uint32_t scaled = value_ / unit;
    // A valid stream keeps value below length, so scaled < 2^15 and the slot
    // is inside the table; corrupt bytes must not take it outside.
    uint32_t slot = scaled >> m.tableShift_;
    slot = slot < m.tableSize_ ? slot : m.tableSize_;
    uint32_t symbol = m.table_[slot];
    uint32_t end = m.table_[slot + 1] + 1u;
    while (end > symbol + 1) {
        const uint32_t mid = (symbol + end) >> 1;
        if (m.distribution_[mid] > scaled)
            end = mid;
        else
            symbol = mid;
    }
    const uint32_t low = m.distribution_[symbol] * unit;
    const uint32_t high = symbol != m.lastSymbol_ ? m.distribution_[symbol + 1] * unit : length_;
    value_ -= low;
    length_ = high - low;
    if (length_ < kMinLength)
        renormalise();
    ++m.counts_[symbol];
    if (--m.untilUpdate_ == 0) [[unlikely]]
        m.update();
    return symbol;
}

inline uint32_t Decoder::readUpTo19(uint32_t bits)
{
    length_ >>= bits;
    const uint32_t v = value_ / length_;
    value_ -= length_ * v;
    if (length_ < kMinLength)
        renormalise();
    return v;
}

inline uint32_t Decoder::readBits(uint32_t bits)
{
    // Beyond 19 bits the quotient could exceed the precision left in the
    // interval: the coder sends the low 16 bits first, then the rest.
    if (bits > 19) {
        const uint32_t low = readUpTo19(16);
        const uint32_t high = readBits(bits - 16);
        return (high << 16) | low;
    }
    return readUpTo19(bits);
}

inline uint32_t Decoder::readInt()
{
    const uint32_t low = readUpTo19(16);
    const uint32_t high = readUpTo19(16);
    return (high << 16) | low;
}

inline uint64_t Decoder::readInt64()
{
    const uint64_t low = readInt();
    const uint64_t high = readInt();
    return (high << 32) | low;
}

template <unsigned kBits, unsigned kContexts>
void IntegerDecoder<kBits, kContexts>::init()
{
    for (auto &m : lengths_)
        m.init(kBits + 1);
    zeroOrOne_.init();
    for (uint32_t k = 1; k <= kBits; ++k)
        correctors_[k - 1].init(1u << (k < kBitsHigh ? k : kBitsHigh));
    k_ = 0;
}

template <unsigned kBits, unsigned kContexts>
inline int32_t IntegerDecoder<kBits, kContexts>::decode(Decoder &dec, int32_t prediction,
                                                        uint32_t context)
{
    const uint32_t k = dec.decodeSymbol(lengths_[context]);
    k_ = k;
    // The corrector as 32-bit two's complement.
    uint32_t c;
    if (k == 0) {
        c = dec.decodeBit(zeroOrOne_);
    } else if (k < 32) {
        uint32_t v = dec.decodeSymbol(correctors_[k - 1]);
        if (k > kBitsHigh) {
            const uint32_t lowBits = k - kBitsHigh;
            const uint32_t low = dec.readBits(lowBits);
            v = (v << lowBits) | low;
        }
        // [0, 2^(k-1)) stands for [-(2^k - 1), -2^(k-1)], the rest for
        // [2^(k-1) + 1, 2^k].
        const uint32_t below = v < (1u << (k - 1)) ? 1u << k : 0;
        c = v + 1 - below;
    } else {
        c = 0x80000000u; // only a 32-bit corrector reaches k = 32: its minimum
    }
    if constexpr (kBits == 32) {
        return static_cast<int32_t>(static_cast<uint32_t>(prediction) + c);
    } else {
        constexpr int64_t kRange = int64_t{1} << kBits;
        int64_t real = int64_t{prediction} + int64_t{static_cast<int32_t>(c)};
        if (real < 0)
            real += kRange;
        else if (real >= kRange)
            real -= kRange;
        return static_cast<int32_t>(real);
    }
}

} // namespace laz
