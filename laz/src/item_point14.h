// The LAS 1.4 point (POINT14, 30 bytes) in LASzip's layered coding, item
// versions 3 and 4 (version 2, from an early writer, is read as 3). Its
// fields are nine layers, each its own arithmetic stream:
//
//     returns and XY | Z | classification | flags | intensity | scan angle |
//     user data | point source | GPS time
//
// The first holds, per point, which fields changed, the scanner channel, the
// return number and count, and X and Y; every other layer is decoded from its
// own stream with what the first noted (PointContext), so any of them may be
// skipped. A layer of no bytes did not change in the chunk: its field keeps
// the value of the chunk's first point.
//
// Each class decodes one layer: init() starts it on the chunk's raw first
// point, run() decodes the next n points' field into their LAS records
// (`stride` bytes apart) through a local copy of the decoder. The contexts,
// predictions and their quirks are those of LASzip's writer.
#pragma once

#include "layers.h"
#include "laz_arithmetic.h"
#include "laz_items.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace laz {

// The context of the return number r and number of returns n (indexed
// [n][r]) for the XY predictions: single, first, last and middle returns of
// well-formed pulses, and where the rest (numbering from 0, swapped fields)
// fall.
inline constexpr uint8_t kReturnMap14[16][16] = {{0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
                                                 {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                                                 {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
                                                 {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                                 {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                                 {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                                 {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
                                                 {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
                                                 {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
                                                 {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
                                                 {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
                                                 {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
                                                 {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
                                                 {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
                                                 {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
                                                 {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

// How deep a return lies in its pulse, |n - r|, counted to 7: returns at one
// level share a Z prediction.
constexpr uint8_t returnLevel14(uint32_t n, uint32_t r)
{
    const uint32_t d = n > r ? n - r : r - n;
    return static_cast<uint8_t>(d < 7 ? d : 7);
}

// Byte 15 of the record holds the channel between the flags; the flags layer
// codes them as 6 bits: classification flags 0-3, scan direction 4, edge 5.
constexpr uint32_t codedFlags(uint8_t byte15) { return (byte15 & 0x0Fu) | ((byte15 >> 2) & 0x30u); }
constexpr uint8_t recordFlags(uint32_t coded, uint8_t byte15)
{
    return static_cast<uint8_t>((byte15 & p14::kChannelBits) | (coded & 0x0Fu) |
                                ((coded & 0x30u) << 2));
}

inline uint32_t channelOf(const unsigned char *record) { return record[p14::kFlags] >> 4 & 3u; }

// Returns, scanner channel, X and Y: the layer every other one follows.
class Point14ReturnsXY {
public:
    // `itemsEveryPoint`: version 4 hands the items after POINT14 the channel
    // of every point; version 3 only of a point where it changed, and 0 for
    // the others (its reader's context variable began each point at 0).
    void init(const unsigned char *first, bool itemsEveryPoint);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             PointContext *points, size_t n);

private:
    // The last point of a context, as far as this layer codes it.
    struct Last {
        int32_t x, y;
        uint32_t n, r;
        bool gpsChanged;
    };
    struct Context {
        // Which fields changed, chosen by the last point's return kind and
        // whether its GPS time changed.
        std::array<SymbolModel<128>, 8> changed;
        SymbolModel<3> channel; // the step to the new channel, less one
        // The number of returns by the last one, and the return number by the
        // last one where it jumps and the GPS time changed: made ready on
        // first use (bits of the masks).
        std::array<SymbolModel<16>, 16> returns, returnNumber;
        uint32_t returnsReady, returnNumberReady;
        SymbolModel<13> returnJump; // where it jumps and the GPS time did not change
        IntegerDecoder<32, 2> dx;
        IntegerDecoder<32, 22> dy;
        std::array<Median5, 12> medianX, medianY;
        Last last;
    };
    void ready(Context &c, const Last &from);

    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
    bool itemsEveryPoint_ = false;
};

class Point14Z {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        IntegerDecoder<32, 20> z;
        std::array<int32_t, 8> last; // by return level
        int32_t value;
    };
    void ready(Context &c, int32_t value);

    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

// Classification, flags and user data: a symbol coded in a model chosen by
// the last value (and for the classification the return kind).
class Point14Classification {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        std::array<SymbolModel<256, false>, 64> models;
        uint64_t modelsReady;
        uint8_t value;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

class Point14Flags {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        std::array<SymbolModel<64, false>, 64> models;
        uint64_t modelsReady;
        uint32_t value; // as coded
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

class Point14UserData {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        std::array<SymbolModel<256, false>, 64> models; // by the last value / 4
        uint64_t modelsReady;
        uint8_t value;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

class Point14Intensity {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        IntegerDecoder<16, 4> intensity;
        std::array<uint16_t, 8> last; // by return kind and GPS time change
        uint16_t value;
    };
    void ready(Context &c, uint16_t value);

    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

// The scan angle and the point source: coded only for points whose returns
// layer says they changed.
class Point14ScanAngle {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        IntegerDecoder<16, 2> angle;
        uint16_t value; // the signed angle's bits
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

class Point14PointSource {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        IntegerDecoder<16, 1> source;
        uint16_t value;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

// GPS time, coded for points whose returns layer says it changed: up to four
// interleaved sequences per channel, as GPSTIME11 version 2 keeps them, but
// with symbols of its own (no "unchanged" symbol: the returns layer says so).
class Point14GpsTime {
public:
    void init(const unsigned char *first);
    void run(Decoder &dec, ByteSource &source, unsigned char *out, size_t stride,
             const PointContext *points, size_t n);

private:
    struct Context {
        // 0 to 500 the ratio of this difference to the last (0: none), 501
        // to 510 the ratios -1 to -10, 511 a new sequence, 512 to 514 a switch
        // to the sequence 1 to 3 places on.
        SymbolModel<515> multiplier;
        // While the last difference is 0: 0 a difference, 1 a new sequence, 2
        // to 4 a switch.
        SymbolModel<5> afterZero;
        IntegerDecoder<32, 9> diff;
        std::array<uint64_t, 4> time; // each sequence's last time, as its bits
        std::array<int32_t, 4> lastDiff, extremes;
        uint32_t current, newest;
    };
    void ready(Context &c, uint64_t time);
    LAZ_INLINE void read(Decoder &dec, Context &c);
    LAZ_INLINE void startSequence(Decoder &dec, Context &c);

    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

} // namespace laz
