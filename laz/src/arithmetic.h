// The entropy decoding of LASzip: its arithmetic decoder (32-bit interval,
// periodic model updates, table lookup for large alphabets), its adaptive bit
// and symbol models, and its integer decompressor, which codes a value as a
// corrector to a prediction. Every constant and every rounding below is the
// coder's own: one bit off and the rest of a chunk decodes to noise.
//
// The bytes come from one range of a file (a chunk, or the chunk table),
// through a buffer of the ByteSource's own, read at their offsets (pread) so
// that decoders on several threads may share one descriptor. Nothing outside the range is
// read: past its end the decoder is fed zeros, and the source can tell that
// it was, which means the bytes are corrupt.
//
// The decoder itself is three registers (value, length, read position). The
// caller keeps the source a step ahead: before each point (or chunk-table
// entry) it makes sure kStepBytes bytes can be read, so that the byte loop of
// the renormalisation needs no bounds check, and a copy of the decoder held in
// a local variable can live in machine registers for a whole run of points.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace laz {

// The interval is renormalised (one byte shifted in) whenever its length falls
// below 2^24.
inline constexpr uint32_t kMinLength = 1u << 24;
// More than any one step takes. A decoding operation shifts in at most 3
// bytes (2 after a symbol or bit, whose interval keeps at least 2^9 of its
// length; 3 after raw bits, at most 19 at a time, which keep 2^5). The
// largest step, a point of format 3 in version 1, is about 51 operations:
// POINT10 24 (three 32-bit integers of up to 4 operations, two 16-bit of up
// to 3, one 8-bit of 2, five symbols), GPSTIME11 version 2 14 (a sequence
// switch, then a new sequence: 2 symbols, an integer, 32 raw bits, twice at
// most), RGB12 version 1 13; 153 bytes.
inline constexpr size_t kStepBytes = 256;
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
template <uint32_t kCapacity, bool kFineTable = true> class SymbolModel {
    static_assert(kCapacity >= 2 && kCapacity <= 2048);

public:
    void init(uint32_t symbols = kCapacity);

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
    // A slot's range ends where the next slot's begins, and scaled values
    // reach 63 past 2^15 (see decodeSymbol): 65 more entries, all the last
    // symbol.
    static constexpr uint32_t kTablePadding = 65;
    static constexpr uint32_t kFillBlock = 16 / sizeof(Entry); // one vector store
    static_assert(kTablePadding >= kFillBlock);
    std::array<Entry, kTableCapacity + kTablePadding> table_{};
};

// A range of a file, fetched a buffer at a time.
class ByteSource {
public:
    explicit ByteSource(size_t bufferBytes);

    // Sets the range [offset, offset + bytes) of `fd` to be read and fetches
    // its first buffer.
    void open(int fd, uint64_t offset, uint64_t bytes);
    // Copies the next `n` bytes as they are (a chunk's first point precedes
    // its arithmetic-coded bytes); zeros past the range's end.
    void readRaw(unsigned char *out, size_t n);
    // Where raw reading stopped: where a decoder begins.
    const uint8_t *cursor() const { return cursor_; }

    // Whether one more step from `next` could run past the bytes at hand.
    bool needsRefill(const uint8_t *next) const { return next > safe_; }
    // Makes kStepBytes bytes readable from `next` on (the range's, then
    // zeros) and returns where `next` now is.
    const uint8_t *refill(const uint8_t *next);

    // Bytes of the range read up to `next`; meaningful while !overran(next).
    uint64_t consumed(const uint8_t *next) const;
    // Whether a decoder at `next` has read past the range's end.
    bool overran(const uint8_t *next) const { return overran_ || next > dataEnd_; }
    // Why the range ended early, if it did: the file was shorter, or could
    // not be read (an errno value).
    bool fileEnded() const { return fileEnded_; }
    int readError() const { return readError_; }

private:
    void fetch(size_t keep);

    std::unique_ptr<uint8_t[]> buffer_; // capacity_ + kStepBytes of zeros
    size_t capacity_;
    int fd_ = -1;
    uint64_t filePosition_ = 0; // next byte of the file to fetch
    uint64_t unread_ = 0;       // bytes of the range not yet fetched
    uint64_t fetched_ = 0;      // bytes of the range fetched so far
    const uint8_t *cursor_ = nullptr;
    const uint8_t *dataEnd_ = nullptr; // end of the range's bytes in the buffer
    const uint8_t *safe_ = nullptr;    // last position a step may start from
    bool overran_ = false, fileEnded_ = false;
    int readError_ = 0;
};

// Every step of decoding is forced inline into the loop over a run of points
// (see the top of this file), whatever the compiler's size heuristics say:
// there the decoder's state stays in registers.
#define LAZ_INLINE [[gnu::always_inline]] inline

// The arithmetic decoder: a value inside an interval of a given length. Its
// state is small and copyable; see the top of this file for how it is fed.
class Decoder {
public:
    // Begins at the source's cursor: the first four bytes form the value.
    // `interleaved`: one of a layered chunk's streams, decoded in turn with
    // the others (see renormalise).
    void start(ByteSource &source, bool interleaved = false);

    LAZ_INLINE uint32_t decodeBit(BitModel &m);
    template <uint32_t kCapacity, bool kFine>
    LAZ_INLINE uint32_t decodeSymbol(SymbolModel<kCapacity, kFine> &m);
    // 1 to 32 bits coded without a model.
    LAZ_INLINE uint32_t readBits(uint32_t bits);
    LAZ_INLINE uint32_t readInt();   // 32 bits, low half first
    LAZ_INLINE uint64_t readInt64(); // 64 bits, low word first

    const uint8_t *next() const { return next_; }
    // Keeps kStepBytes bytes ahead; before every step.
    void keepFed(ByteSource &source)
    {
        if (source.needsRefill(next_)) [[unlikely]]
            next_ = source.refill(next_);
    }
    // Set by a model whose input no valid stream produces.
    void markCorrupt() { corrupt_ = true; }
    bool corrupt() const { return corrupt_; }

private:
    LAZ_INLINE void renormalise()
    {
        // A layered chunk's streams are decoded in turn, a step of each per
        // point: there the shift's latency hides behind the other streams',
        // where a branch that goes astray would stall them all. A lone stream
        // waits on its every step and keeps the branch, mostly foreseen.
        if (interleaved_) {
            // The 0 to 3 bytes the length lacks, at once, from a 4-byte load
            // (kStepBytes covers the extra byte). The length is never 0:
            // every step leaves at least 2^5.
            const uint32_t shift = static_cast<uint32_t>(__builtin_clz(length_)) & ~7u;
            uint32_t bytes;
            std::memcpy(&bytes, next_, sizeof bytes);
            bytes = __builtin_bswap32(bytes);
            value_ =
                static_cast<uint32_t>(uint64_t{value_} << shift | uint64_t{bytes} >> (32 - shift));
            length_ <<= shift;
            next_ += shift >> 3;
            return;
        }
        while (length_ < kMinLength) {
            value_ = (value_ << 8) | *next_++;
            length_ <<= 8;
        }
    }
    LAZ_INLINE uint32_t readUpTo19(uint32_t bits);
    LAZ_INLINE uint32_t readShort();

    uint32_t value_ = 0, length_ = 0;
    const uint8_t *next_ = nullptr;
    bool corrupt_ = false;
    bool interleaved_ = false;
};

// The integer decompressor: a value is coded as its prediction plus a
// corrector c. First the model of its context gives k, the bit length of c
// (c in [-(2^k - 1), 2^k] once moved off 0 and 1); k = 0 means c is 0 or 1,
// from a bit model. Otherwise the corrector's model for k gives its top bits
// (at most 8: kBitsHigh) and the rest are read raw. kBits of 8 or 16 wrap the
// result into [0, 2^kBits); 32 wraps as unsigned 32-bit arithmetic.
template <unsigned kBits, unsigned kContexts> class IntegerDecoder {
    static_assert(kBits == 8 || kBits == 16 || kBits == 32);
    static constexpr uint32_t kBitsHigh = 8;

public:
    void init();
    LAZ_INLINE int32_t decode(Decoder &dec, int32_t prediction, uint32_t context);
    // The bit length k of the last corrector: the items use it as a context.
    uint32_t k() const { return k_; }

private:
    static_assert(kContexts <= 32 && kBits <= 32, "readiness is kept in 32-bit masks");

    std::array<SymbolModel<kBits + 1>, kContexts> lengths_;
    BitModel zeroOrOne_;
    // correctors_[k - 1]: 2^min(k, 8) symbols.
    std::array<SymbolModel<256>, kBits> correctors_;
    // Models start afresh at each chunk, but a chunk uses few of them: each
    // is made ready when first used (bit i of a mask for model i), which
    // spares a chunk of a hundred points most of its start.
    uint32_t lengthsReady_ = 0, correctorsReady_ = 0;
    uint32_t k_ = 0;
};

// ---------------------------------------------------------------------------

template <uint32_t kCapacity, bool kFine> void SymbolModel<kCapacity, kFine>::init(uint32_t symbols)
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

template <uint32_t kCapacity, bool kFine> void SymbolModel<kCapacity, kFine>::update()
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
        // Slots up to `reach` begin in symbol k - 1. Filled a block at a time,
        // past `reach` if need be: the next symbols' blocks, or the last
        // fill, overwrite the excess.
        const uint32_t reach = uint32_t{distribution_[k]} >> tableShift_;
        for (uint32_t at = slot + 1; at <= reach; at += kFillBlock)
            std::fill_n(table_.begin() + at, kFillBlock, static_cast<Entry>(k - 1));
        slot = std::max(slot, reach);
    }
    table_[0] = 0;
    std::fill(table_.begin() + slot + 1, table_.begin() + tableSize_ + kTablePadding,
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

uint32_t Decoder::decodeBit(BitModel &m)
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
    renormalise();
    if (--m.untilUpdate_ == 0) [[unlikely]]
        m.update();
    return bit;
}

template <uint32_t kCapacity, bool kFine>
uint32_t Decoder::decodeSymbol(SymbolModel<kCapacity, kFine> &m)
{
    // The symbol is the last whose cumulative frequency times length / 2^15
    // does not exceed the value, found from value / (length / 2^15).
    const uint32_t unit = length_ >> kSymbolLengthShift;
    const uint32_t scaled = value_ / unit;
    // value < length (see start), so scaled < 2^15 + 2^15 / unit <= 2^15 + 64
    // and the slot falls inside the table's padding at worst.
    const uint32_t slot = scaled >> m.tableShift_;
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
    renormalise();
    ++m.counts_[symbol];
    if (--m.untilUpdate_ == 0) [[unlikely]]
        m.update();
    return symbol;
}

uint32_t Decoder::readUpTo19(uint32_t bits)
{
    length_ >>= bits;
    const uint32_t v = value_ / length_;
    value_ -= length_ * v;
    renormalise();
    return v;
}

// 16 raw bits. A value in the last sliver of the interval, which no writer
// codes, gives a quotient of 65536 or more: laz-perf and laz-rs keep its low
// 16 bits, as LASzip's reader did before 3.1 (which refuses the chunk).
uint32_t Decoder::readShort() { return readUpTo19(16) & 0xFFFFu; }

uint32_t Decoder::readBits(uint32_t bits)
{
    // Beyond 19 bits the quotient could exceed the precision left in the
    // interval: the coder sends the low 16 bits first, then the rest.
    if (bits > 19) {
        const uint32_t low = readShort();
        const uint32_t high = readUpTo19(bits - 16); // at most 16
        return (high << 16) | low;
    }
    return readUpTo19(bits);
}

uint32_t Decoder::readInt()
{
    const uint32_t low = readShort();
    const uint32_t high = readShort();
    return (high << 16) | low;
}

uint64_t Decoder::readInt64()
{
    const uint64_t low = readInt();
    const uint64_t high = readInt();
    return (high << 32) | low;
}

template <unsigned kBits, unsigned kContexts> void IntegerDecoder<kBits, kContexts>::init()
{
    lengthsReady_ = correctorsReady_ = 0;
    zeroOrOne_.init();
    k_ = 0;
}

template <unsigned kBits, unsigned kContexts>
int32_t IntegerDecoder<kBits, kContexts>::decode(Decoder &dec, int32_t prediction, uint32_t context)
{
    if (!(lengthsReady_ >> context & 1)) [[unlikely]] {
        lengths_[context].init(kBits + 1);
        lengthsReady_ |= 1u << context;
    }
    const uint32_t k = dec.decodeSymbol(lengths_[context]);
    k_ = k;
    // The corrector as 32-bit two's complement.
    uint32_t c;
    if (k == 0) {
        c = dec.decodeBit(zeroOrOne_);
    } else if (k < 32) {
        if (!(correctorsReady_ >> (k - 1) & 1)) [[unlikely]] {
            correctors_[k - 1].init(1u << (k < kBitsHigh ? k : kBitsHigh));
            correctorsReady_ |= 1u << (k - 1);
        }
        uint32_t v = dec.decodeSymbol(correctors_[k - 1]);
        if (k > kBitsHigh) {
            const uint32_t lowBits = k - kBitsHigh;
            const uint32_t low = dec.readBits(lowBits);
            v = (v << lowBits) | low;
        }
        // [0, 2^(k-1)) stands for [-(2^k - 1), -2^(k-1)], the rest for
        // [2^(k-1) + 1, 2^k].
        // Masked rather than branched: which half v falls in is a coin toss.
        const uint32_t below = (1u << k) & (0u - static_cast<uint32_t>(v < (1u << (k - 1))));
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
