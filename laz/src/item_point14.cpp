// The nine layers of POINT14: each started on the chunk's first point, then
// run a batch of points at a time after the returns/XY layer.
#include "item_point14.h"

#include "items.h"

#include <array>
#include <cstring>
#include <new>

namespace laz {

namespace {

template <class T> T load(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T> void store(unsigned char *p, T v) { std::memcpy(p, &v, sizeof v); }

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

// Returns, scanner channel, X and Y: the layer every other one follows.
class Point14ReturnsXY {
public:
    // `itemsEveryPoint`: version 4 hands the items after POINT14 the channel
    // of every point; version 3 only of a point where it changed, and 0 for
    // the others (its reader's context variable began each point at 0).
    void init(const unsigned char *first, bool itemsEveryPoint);
    // Without kCoordinates the point's X and Y are not worked out: their
    // correctors are decoded, and nothing else.
    template <bool kCoordinates>
    LAZ_INLINE void step(Decoder &dec, PointContext &p, unsigned char *out);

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
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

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
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

private:
    struct Context {
        std::array<SymbolModel<256>, 64> models;
        uint64_t modelsReady;
        uint8_t value;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

class Point14Flags {
public:
    void init(const unsigned char *first);
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

private:
    struct Context {
        std::array<SymbolModel<64>, 64> models;
        uint64_t modelsReady;
        uint32_t value; // as coded
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

class Point14UserData {
public:
    void init(const unsigned char *first);
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

private:
    struct Context {
        std::array<SymbolModel<256>, 64> models; // by the last value / 4
        uint64_t modelsReady;
        uint8_t value;
    };
    std::array<Context, 4> contexts_;
    ChannelContexts channels_;
};

class Point14Intensity {
public:
    void init(const unsigned char *first);
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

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
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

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
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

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
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out);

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

} // namespace

// ---------------------------------------------------------------------------
// Returns and XY

void Point14ReturnsXY::ready(Context &c, const Last &from)
{
    for (auto &m : c.changed)
        m.init();
    c.channel.init();
    c.returnsReady = c.returnNumberReady = 0;
    c.returnJump.init();
    c.dx.init();
    c.dy.init();
    for (Median5 &m : c.medianX)
        m.reset();
    for (Median5 &m : c.medianY)
        m.reset();
    c.last = from;
    // A context starts as if its last point's GPS time had not changed.
    c.last.gpsChanged = false;
}

void Point14ReturnsXY::init(const unsigned char *first, bool itemsEveryPoint)
{
    itemsEveryPoint_ = itemsEveryPoint;
    Last seed{};
    seed.x = load<int32_t>(first + p14::kX);
    seed.y = load<int32_t>(first + p14::kY);
    seed.r = first[p14::kReturns] & 15u;
    seed.n = first[p14::kReturns] >> 4;
    const uint32_t channel = channelOf(first);
    channels_.start(channel);
    ready(contexts_[channel], seed);
}

template <bool kCoordinates>
void Point14ReturnsXY::step(Decoder &dec, PointContext &p, unsigned char *out)
{
    Context *c = &contexts_[channels_.current];
    // The models of what changed are chosen by the last point: whether it
    // was a first (1) or last (2) return, and whether its time changed (4).
    const uint32_t previous = (c->last.r == 1 ? 1u : 0u) | (c->last.r >= c->last.n ? 2u : 0u) |
                              (c->last.gpsChanged ? 4u : 0u);
    // Bits: 0-1 how the return number changed, 2 the number of returns,
    // 3 the scan angle, 4 the GPS time, 5 the point source, 6 the channel.
    const uint32_t changed = dec.decodeSymbol(c->changed[previous]);
    const bool switched = changed & 64;
    if (switched) {
        const uint32_t ahead = dec.decodeSymbol(c->channel) + 1;
        const uint32_t channel = (channels_.current + ahead) & 3u;
        channels_.enter(channel, false, [this](uint32_t to, uint32_t from) {
            ready(contexts_[to], contexts_[from].last);
        });
        c = &contexts_[channel];
    }
    const bool gpsChanged = changed & 16;

    if (changed & 4) {
        const uint32_t bit = 1u << c->last.n;
        if (!(c->returnsReady & bit)) {
            c->returns[c->last.n].init();
            c->returnsReady |= bit;
        }
        c->last.n = dec.decodeSymbol(c->returns[c->last.n]);
    }
    switch (changed & 3u) {
    case 0: break;
    case 1: c->last.r = (c->last.r + 1) & 15u; break;
    case 2: c->last.r = (c->last.r + 15) & 15u; break;
    default:
        // A jump of more than one: coded as the new number when the time
        // changed (a new pulse), as the step beyond +1 when it did not.
        if (gpsChanged) {
            const uint32_t bit = 1u << c->last.r;
            if (!(c->returnNumberReady & bit)) {
                c->returnNumber[c->last.r].init();
                c->returnNumberReady |= bit;
            }
            c->last.r = dec.decodeSymbol(c->returnNumber[c->last.r]);
        } else {
            c->last.r = (c->last.r + dec.decodeSymbol(c->returnJump) + 2) & 15u;
        }
    }
    const uint32_t nr = c->last.n, r = c->last.r;
    const uint32_t kind = (r == 1 ? 2u : 0u) | (r >= nr ? 1u : 0u);
    const uint32_t predictor = (uint32_t{kReturnMap14[nr][r]} << 1) | (gpsChanged ? 1u : 0u);
    const uint32_t single = nr == 1;

    // The coordinates' contexts depend on the bit lengths of the
    // correctors alone, never on the predictions: a reader that wants no
    // coordinates decodes the correctors against 0.
    if constexpr (kCoordinates) {
        const int32_t dx = c->dx.decode(dec, c->medianX[predictor].get(), single);
        c->last.x = wrappingAdd(c->last.x, dx);
        c->medianX[predictor].add(dx);
    } else {
        c->dx.decode(dec, 0, single);
    }
    const uint32_t kx = c->dx.k();
    const uint32_t yContext = single + (kx < 20 ? kx & ~1u : 20);
    if constexpr (kCoordinates) {
        const int32_t dy = c->dy.decode(dec, c->medianY[predictor].get(), yContext);
        c->last.y = wrappingAdd(c->last.y, dy);
        c->medianY[predictor].add(dy);
    } else {
        c->dy.decode(dec, 0, yContext);
    }
    const uint32_t kxy = (c->dx.k() + c->dy.k()) / 2;
    c->last.gpsChanged = gpsChanged;

    const uint32_t channel = channels_.current;
    p.channel = static_cast<uint8_t>(channel);
    p.itemContext = static_cast<uint8_t>(itemsEveryPoint_ || switched ? channel : 0);
    p.bits = static_cast<uint8_t>(kind | (changed & 16 ? kGpsTimeChanged : 0) |
                                  (changed & 8 ? kScanAngleChanged : 0) |
                                  (changed & 32 ? kPointSourceChanged : 0));
    p.zContext = static_cast<uint8_t>(single + (kxy < 18 ? kxy & ~1u : 18));
    p.level = returnLevel14(nr, r);

    if constexpr (kCoordinates) {
        store(out + p14::kX, c->last.x);
        store(out + p14::kY, c->last.y);
    }
    out[p14::kReturns] = static_cast<uint8_t>(r | nr << 4);
    out[p14::kFlags] = static_cast<uint8_t>((out[p14::kFlags] & ~uint32_t{p14::kChannelBits}) |
                                            channel << p14::kChannelShift);
}

// ---------------------------------------------------------------------------
// Z

void Point14Z::ready(Context &c, int32_t value)
{
    c.z.init();
    c.last.fill(value);
    c.value = value;
}

void Point14Z::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    ready(contexts_[channels_.current], load<int32_t>(first + p14::kZ));
}

void Point14Z::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        ready(contexts_[to], contexts_[from].value);
    });
    Context &c = contexts_[p.channel];
    c.value = c.z.decode(dec, c.last[p.level], p.zContext);
    c.last[p.level] = c.value;
    store(out + p14::kZ, c.value);
}

// ---------------------------------------------------------------------------
// Classification, flags, user data

void Point14Classification::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.modelsReady = 0;
    c.value = first[p14::kClassification];
}

void Point14Classification::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        contexts_[to].modelsReady = 0;
        contexts_[to].value = contexts_[from].value;
    });
    Context &c = contexts_[p.channel];
    // Classes above 31 share the models of their low five bits.
    const uint32_t m = ((c.value & 0x1Fu) << 1) | ((p.bits & kReturnKind) == 3 ? 1u : 0u);
    if (!(c.modelsReady >> m & 1)) {
        c.models[m].init();
        c.modelsReady |= uint64_t{1} << m;
    }
    c.value = static_cast<uint8_t>(dec.decodeSymbol(c.models[m]));
    out[p14::kClassification] = c.value;
}

void Point14Flags::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.modelsReady = 0;
    c.value = codedFlags(first[p14::kFlags]);
}

void Point14Flags::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        contexts_[to].modelsReady = 0;
        contexts_[to].value = contexts_[from].value;
    });
    Context &c = contexts_[p.channel];
    if (!(c.modelsReady >> c.value & 1)) {
        c.models[c.value].init();
        c.modelsReady |= uint64_t{1} << c.value;
    }
    c.value = dec.decodeSymbol(c.models[c.value]);
    out[p14::kFlags] = recordFlags(c.value, out[p14::kFlags]);
}

void Point14UserData::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.modelsReady = 0;
    c.value = first[p14::kUserData];
}

void Point14UserData::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        contexts_[to].modelsReady = 0;
        contexts_[to].value = contexts_[from].value;
    });
    Context &c = contexts_[p.channel];
    const uint32_t m = c.value >> 2;
    if (!(c.modelsReady >> m & 1)) {
        c.models[m].init();
        c.modelsReady |= uint64_t{1} << m;
    }
    c.value = static_cast<uint8_t>(dec.decodeSymbol(c.models[m]));
    out[p14::kUserData] = c.value;
}

// ---------------------------------------------------------------------------
// Intensity, scan angle, point source

void Point14Intensity::ready(Context &c, uint16_t value)
{
    c.intensity.init();
    c.last.fill(value);
    c.value = value;
}

void Point14Intensity::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    ready(contexts_[channels_.current], load<uint16_t>(first + p14::kIntensity));
}

void Point14Intensity::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        ready(contexts_[to], contexts_[from].value);
    });
    Context &c = contexts_[p.channel];
    const uint32_t kind = p.bits & kReturnKind;
    const uint32_t slot = kind << 1 | (p.bits & kGpsTimeChanged ? 1u : 0u);
    c.value = static_cast<uint16_t>(c.intensity.decode(dec, c.last[slot], kind));
    c.last[slot] = c.value;
    store(out + p14::kIntensity, c.value);
}

void Point14ScanAngle::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.angle.init();
    c.value = load<uint16_t>(first + p14::kScanAngle);
}

void Point14ScanAngle::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        contexts_[to].angle.init();
        contexts_[to].value = contexts_[from].value;
    });
    Context &c = contexts_[p.channel];
    // The angle is signed: its prediction is the last angle as a signed
    // number; the result wraps into 16 bits either way.
    if (p.bits & kScanAngleChanged)
        c.value = static_cast<uint16_t>(
            c.angle.decode(dec, static_cast<int16_t>(c.value), p.bits & kGpsTimeChanged ? 1 : 0));
    store(out + p14::kScanAngle, c.value);
}

void Point14PointSource::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.source.init();
    c.value = load<uint16_t>(first + p14::kPointSource);
}

void Point14PointSource::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        contexts_[to].source.init();
        contexts_[to].value = contexts_[from].value;
    });
    Context &c = contexts_[p.channel];
    if (p.bits & kPointSourceChanged)
        c.value = static_cast<uint16_t>(c.source.decode(dec, c.value, 0));
    store(out + p14::kPointSource, c.value);
}

// ---------------------------------------------------------------------------
// GPS time

void Point14GpsTime::ready(Context &c, uint64_t time)
{
    c.multiplier.init();
    c.afterZero.init();
    c.diff.init();
    c.time = {time, 0, 0, 0};
    c.lastDiff.fill(0);
    c.extremes.fill(0);
    c.current = c.newest = 0;
}

void Point14GpsTime::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    ready(contexts_[channels_.current], load<uint64_t>(first + p14::kGpsTime));
}

void Point14GpsTime::startSequence(Decoder &dec, Context &c)
{
    // A time too far from every sequence: its high word predicted from the
    // current sequence's, its low word raw. It starts the next sequence.
    c.newest = (c.newest + 1) & 3u;
    const uint32_t high =
        static_cast<uint32_t>(c.diff.decode(dec, static_cast<int32_t>(c.time[c.current] >> 32), 8));
    const uint32_t low = dec.readInt();
    c.time[c.newest] = uint64_t{high} << 32 | low;
    c.current = c.newest;
    c.lastDiff[c.current] = 0;
    c.extremes[c.current] = 0;
}

void Point14GpsTime::read(Decoder &dec, Context &c)
{
    constexpr uint32_t kNewSequence = 511;
    // A writer switches only to a sequence whose difference then fits in 32
    // bits, so one switch per point at most; a second means corrupt bytes.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t s = c.current;
        if (c.lastDiff[s] == 0) {
            const uint32_t symbol = dec.decodeSymbol(c.afterZero);
            if (symbol == 0) {
                c.lastDiff[s] = c.diff.decode(dec, 0, 0);
                c.time[s] += static_cast<uint64_t>(int64_t{c.lastDiff[s]});
                c.extremes[s] = 0;
            } else if (symbol == 1) {
                startSequence(dec, c);
            } else {
                c.current = (s + symbol - 1) & 3u;
                continue;
            }
            return;
        }
        const uint32_t symbol = dec.decodeSymbol(c.multiplier);
        if (symbol == 1) {
            // The expected step: the last difference itself, which stays.
            c.time[s] += static_cast<uint64_t>(int64_t{c.diff.decode(dec, c.lastDiff[s], 1)});
            c.extremes[s] = 0;
        } else if (symbol < kNewSequence) {
            int32_t d;
            bool extreme = false;
            if (symbol == 0) {
                d = c.diff.decode(dec, 0, 7);
                extreme = true;
            } else if (symbol < 500) {
                d = c.diff.decode(dec,
                                  wrappingMultiply(static_cast<int32_t>(symbol), c.lastDiff[s]),
                                  symbol < 10 ? 2 : 3);
            } else if (symbol == 500) {
                d = c.diff.decode(dec, wrappingMultiply(500, c.lastDiff[s]), 4);
                extreme = true;
            } else if (symbol < 510) {
                const int32_t ratio = 500 - static_cast<int32_t>(symbol);
                d = c.diff.decode(dec, wrappingMultiply(ratio, c.lastDiff[s]), 5);
            } else {
                d = c.diff.decode(dec, wrappingMultiply(-10, c.lastDiff[s]), 6);
                extreme = true;
            }
            // A difference far off the last one replaces it only after the
            // fourth in a row.
            if (extreme && ++c.extremes[s] > 3) {
                c.lastDiff[s] = d;
                c.extremes[s] = 0;
            }
            c.time[s] += static_cast<uint64_t>(int64_t{d});
        } else if (symbol == kNewSequence) {
            startSequence(dec, c);
        } else {
            c.current = (s + symbol - kNewSequence) & 3u;
            continue;
        }
        return;
    }
    dec.markCorrupt();
}

void Point14GpsTime::step(Decoder &dec, const PointContext &p, unsigned char *out)
{
    channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
        const Context &f = contexts_[from];
        ready(contexts_[to], f.time[f.current]);
    });
    Context &c = contexts_[p.channel];
    if (p.bits & kGpsTimeChanged)
        read(dec, c);
    store(out + p14::kGpsTime, c.time[c.current]);
}

// ---------------------------------------------------------------------------
// The layers together

struct Point14Decoder::Layers {
    Point14ReturnsXY xy;
    Point14Z z;
    Point14Classification classification;
    Point14Flags flags;
    Point14Intensity intensity;
    Point14ScanAngle scanAngle;
    Point14UserData userData;
    Point14PointSource pointSource;
    Point14GpsTime gpsTime;
};

Point14Decoder::Point14Decoder() = default;
Point14Decoder::~Point14Decoder() = default;

void Point14Decoder::init(const unsigned char *first, bool itemsEveryPoint, uint32_t layers)
{
    // All nine together, about 3 MB of models, made once: a chunk touches
    // only those its layers use.
    if (!layers_)
        layers_ = std::make_unique<Layers>();
    Layers &l = *layers_;
    active_ = layers;
    l.xy.init(first, itemsEveryPoint);
    if (layers & kLayerZ)
        l.z.init(first);
    if (layers & kLayerClassification)
        l.classification.init(first);
    if (layers & kLayerFlags)
        l.flags.init(first);
    if (layers & kLayerIntensity)
        l.intensity.init(first);
    if (layers & kLayerScanAngle)
        l.scanAngle.init(first);
    if (layers & kLayerUserData)
        l.userData.init(first);
    if (layers & kLayerPointSource)
        l.pointSource.init(first);
    if (layers & kLayerGpsTime)
        l.gpsTime.init(first);
}

template <bool kCoordinates>
void Point14Decoder::runPoints(LayerInput *in, unsigned char *out, size_t stride,
                               PointContext *points, size_t n)
{
    Layers &l = *layers_;
    const uint32_t active = active_;
    // Local copies, whose addresses no call outside this loop sees, so that
    // the coders' states can stay in registers as far as they go.
    Decoder xy = in[0].dec, z = in[1].dec, classification = in[2].dec, flags = in[3].dec,
            intensity = in[4].dec, scanAngle = in[5].dec, userData = in[6].dec,
            pointSource = in[7].dec, gpsTime = in[8].dec;
    for (size_t i = 0; i < n; ++i, out += stride) {
        PointContext &p = points[i];
        xy.keepFed(*in[0].source);
        l.xy.step<kCoordinates>(xy, p, out);
        // Which layers run is the same for the whole chunk: these branches
        // are always foreseen.
        if (active & kLayerZ) {
            z.keepFed(*in[1].source);
            l.z.step(z, p, out);
        }
        if (active & kLayerClassification) {
            classification.keepFed(*in[2].source);
            l.classification.step(classification, p, out);
        }
        if (active & kLayerFlags) {
            flags.keepFed(*in[3].source);
            l.flags.step(flags, p, out);
        }
        if (active & kLayerIntensity) {
            intensity.keepFed(*in[4].source);
            l.intensity.step(intensity, p, out);
        }
        if (active & kLayerScanAngle) {
            scanAngle.keepFed(*in[5].source);
            l.scanAngle.step(scanAngle, p, out);
        }
        if (active & kLayerUserData) {
            userData.keepFed(*in[6].source);
            l.userData.step(userData, p, out);
        }
        if (active & kLayerPointSource) {
            pointSource.keepFed(*in[7].source);
            l.pointSource.step(pointSource, p, out);
        }
        if (active & kLayerGpsTime) {
            gpsTime.keepFed(*in[8].source);
            l.gpsTime.step(gpsTime, p, out);
        }
    }
    in[0].dec = xy;
    in[1].dec = z;
    in[2].dec = classification;
    in[3].dec = flags;
    in[4].dec = intensity;
    in[5].dec = scanAngle;
    in[6].dec = userData;
    in[7].dec = pointSource;
    in[8].dec = gpsTime;
}

void Point14Decoder::run(LayerInput *in, unsigned char *out, size_t stride, PointContext *points,
                         size_t n)
{
    if (active_ & kLayerXY)
        runPoints<true>(in, out, stride, points, n);
    else
        runPoints<false>(in, out, stride, points, n);
}

} // namespace laz
