// The nine layers of POINT14: each started on the chunk's first point, then
// run a batch of points at a time after the returns/XY layer.
#include "item_point14.h"

#include "items.h"

#include <array>
#include <cstring>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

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

// Models made ready on first use: a context meets few of the values that
// choose them.
template <class Model, size_t kCount> struct LazyModels {
    static_assert(kCount <= 64);
    std::array<Model, kCount> models;
    uint64_t ready;

    void reset() { ready = 0; }
    LAZ_INLINE Model &operator[](uint32_t k)
    {
        if (!(ready >> k & 1)) {
            models[k].init();
            ready |= uint64_t{1} << k;
        }
        return models[k];
    }
};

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
        using Value = Last;
        // Which fields changed, chosen by the last point's return kind and
        // whether its GPS time changed.
        std::array<SymbolModel<128>, 8> changed;
        SymbolModel<3> channel; // the step to the new channel, less one
        // The number of returns by the last one, and the return number by the
        // last one where it jumps and the GPS time changed.
        LazyModels<SymbolModel<16>, 16> returns, returnNumber;
        SymbolModel<13> returnJump; // where it jumps and the GPS time did not change
        IntegerDecoder<32, 2> dx;
        IntegerDecoder<32, 22> dy;
        std::array<Median5, 12> medianX, medianY;
        Last last;

        void start(const Last &from);
        const Last &handed() const { return last; }
    };

    ChannelLayer<Context> contexts_;
    bool itemsEveryPoint_ = false;
};

// The other eight layers are each a ChannelLayer of a context that has,
// besides what ChannelLayer asks of it,
//
//     static constexpr uint32_t kLayer;              // its Layers bit
//     static Value seed(const unsigned char *first); // from the chunk's first point
//     void step(Decoder &, const PointContext &, unsigned char *out);
//
// Most are of one of three kinds, each told its field by a Field of a few
// constants and functions.

// Z and intensity: an integer predicted from the last value of a slot chosen
// by the point's place in its pulse. Field: kLayer, kAt (its offset), Value,
// Coder, slot(p), and context(p) for the coder.
template <class Field> struct SlotCoded {
    static constexpr uint32_t kLayer = Field::kLayer;
    using Value = typename Field::Value;
    typename Field::Coder coder;
    std::array<Value, 8> last;
    Value value;

    static Value seed(const unsigned char *first) { return load<Value>(first + Field::kAt); }
    void start(Value from)
    {
        coder.init();
        last.fill(from);
        value = from;
    }
    Value handed() const { return value; }
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out)
    {
        const uint32_t slot = Field::slot(p);
        value = static_cast<Value>(coder.decode(dec, last[slot], Field::context(p)));
        last[slot] = value;
        store(out + Field::kAt, value);
    }
};

struct Point14Z {
    static constexpr uint32_t kLayer = kLayerZ;
    static constexpr size_t kAt = p14::kZ;
    using Value = int32_t;
    using Coder = IntegerDecoder<32, 20>;
    static uint32_t slot(const PointContext &p) { return p.level; }
    static uint32_t context(const PointContext &p) { return p.zContext; }
};

struct Point14Intensity {
    static constexpr uint32_t kLayer = kLayerIntensity;
    static constexpr size_t kAt = p14::kIntensity;
    using Value = uint16_t;
    using Coder = IntegerDecoder<16, 4>;
    // By return kind and whether the GPS time changed.
    static uint32_t slot(const PointContext &p)
    {
        return static_cast<uint32_t>(p.bits & kReturnKind) << 1 |
               (p.bits & kGpsTimeChanged ? 1u : 0u);
    }
    static uint32_t context(const PointContext &p) { return p.bits & kReturnKind; }
};

// Classification, flags and user data: a symbol coded in a model chosen by
// the last value (and for the classification the return kind). Field:
// kLayer, kSymbols, seed(first), model(value, p) and put(value, out).
template <class Field> struct SymbolCoded {
    static constexpr uint32_t kLayer = Field::kLayer;
    using Value = uint32_t;
    LazyModels<SymbolModel<Field::kSymbols>, 64> models;
    uint32_t value; // as coded

    static Value seed(const unsigned char *first) { return Field::seed(first); }
    void start(Value from)
    {
        models.reset();
        value = from;
    }
    Value handed() const { return value; }
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out)
    {
        value = dec.decodeSymbol(models[Field::model(value, p)]);
        Field::put(value, out);
    }
};

struct Point14Classification {
    static constexpr uint32_t kLayer = kLayerClassification, kSymbols = 256;
    static uint32_t seed(const unsigned char *first) { return first[p14::kClassification]; }
    // Classes above 31 share the models of their low five bits.
    static uint32_t model(uint32_t value, const PointContext &p)
    {
        return ((value & 0x1Fu) << 1) | ((p.bits & kReturnKind) == 3 ? 1u : 0u);
    }
    static void put(uint32_t value, unsigned char *out)
    {
        out[p14::kClassification] = static_cast<uint8_t>(value);
    }
};

struct Point14Flags {
    static constexpr uint32_t kLayer = kLayerFlags, kSymbols = 64;
    static uint32_t seed(const unsigned char *first) { return codedFlags(first[p14::kFlags]); }
    static uint32_t model(uint32_t value, const PointContext &) { return value; }
    static void put(uint32_t value, unsigned char *out)
    {
        out[p14::kFlags] = recordFlags(value, out[p14::kFlags]);
    }
};

struct Point14UserData {
    static constexpr uint32_t kLayer = kLayerUserData, kSymbols = 256;
    static uint32_t seed(const unsigned char *first) { return first[p14::kUserData]; }
    static uint32_t model(uint32_t value, const PointContext &) { return value >> 2; }
    static void put(uint32_t value, unsigned char *out)
    {
        out[p14::kUserData] = static_cast<uint8_t>(value);
    }
};

// The scan angle and the point source: 16 bits coded only for points whose
// returns layer says they changed. Field: kLayer, kAt, kChanged (its
// PointContext bit), Coder, prediction(value) and context(p).
template <class Field> struct ChangeCoded {
    static constexpr uint32_t kLayer = Field::kLayer;
    using Value = uint16_t;
    typename Field::Coder coder;
    uint16_t value;

    static Value seed(const unsigned char *first) { return load<uint16_t>(first + Field::kAt); }
    void start(Value from)
    {
        coder.init();
        value = from;
    }
    Value handed() const { return value; }
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out)
    {
        if (p.bits & Field::kChanged)
            value = static_cast<uint16_t>(
                coder.decode(dec, Field::prediction(value), Field::context(p)));
        store(out + Field::kAt, value);
    }
};

struct Point14ScanAngle {
    static constexpr uint32_t kLayer = kLayerScanAngle;
    static constexpr size_t kAt = p14::kScanAngle;
    static constexpr uint8_t kChanged = kScanAngleChanged;
    using Coder = IntegerDecoder<16, 2>;
    // The angle is signed: its prediction is the last angle as a signed
    // number; the result wraps into 16 bits either way.
    static int32_t prediction(uint16_t value) { return static_cast<int16_t>(value); }
    static uint32_t context(const PointContext &p) { return p.bits & kGpsTimeChanged ? 1 : 0; }
};

struct Point14PointSource {
    static constexpr uint32_t kLayer = kLayerPointSource;
    static constexpr size_t kAt = p14::kPointSource;
    static constexpr uint8_t kChanged = kPointSourceChanged;
    using Coder = IntegerDecoder<16, 1>;
    static int32_t prediction(uint16_t value) { return value; }
    static uint32_t context(const PointContext &) { return 0; }
};

// GPS time, coded for points whose returns layer says it changed: up to four
// interleaved sequences per channel, as GPSTIME11 version 2 keeps them, but
// with symbols of its own (no "unchanged" symbol: the returns layer says so).
struct Point14GpsTime {
    static constexpr uint32_t kLayer = kLayerGpsTime;
    using Value = uint64_t; // a time, as its bits

    // 0 to 500 the ratio of this difference to the last (0: none), 501
    // to 510 the ratios -1 to -10, 511 a new sequence, 512 to 514 a switch
    // to the sequence 1 to 3 places on.
    SymbolModel<515> multiplier;
    // While the last difference is 0: 0 a difference, 1 a new sequence, 2
    // to 4 a switch.
    SymbolModel<5> afterZero;
    IntegerDecoder<32, 9> diff;
    std::array<uint64_t, 4> time; // each sequence's last time
    std::array<int32_t, 4> lastDiff, extremes;
    uint32_t current, newest;

    static Value seed(const unsigned char *first) { return load<uint64_t>(first + p14::kGpsTime); }
    void start(Value from);
    Value handed() const { return time[current]; }
    LAZ_INLINE void step(Decoder &dec, const PointContext &p, unsigned char *out)
    {
        if (p.bits & kGpsTimeChanged)
            read(dec);
        store(out + p14::kGpsTime, time[current]);
    }
    LAZ_INLINE void read(Decoder &dec);
    LAZ_INLINE void startSequence(Decoder &dec);
};

} // namespace

// ---------------------------------------------------------------------------
// Returns and XY

void Point14ReturnsXY::Context::start(const Last &from)
{
    for (auto &m : changed)
        m.init();
    channel.init();
    returns.reset();
    returnNumber.reset();
    returnJump.init();
    dx.init();
    dy.init();
    for (Median5 &m : medianX)
        m.reset();
    for (Median5 &m : medianY)
        m.reset();
    last = from;
    // A context starts as if its last point's GPS time had not changed.
    last.gpsChanged = false;
}

void Point14ReturnsXY::init(const unsigned char *first, bool itemsEveryPoint)
{
    itemsEveryPoint_ = itemsEveryPoint;
    Last seed{};
    seed.x = load<int32_t>(first + p14::kX);
    seed.y = load<int32_t>(first + p14::kY);
    seed.r = first[p14::kReturns] & 15u;
    seed.n = first[p14::kReturns] >> 4;
    contexts_.start(channelOf(first), seed);
}

template <bool kCoordinates>
void Point14ReturnsXY::step(Decoder &dec, PointContext &p, unsigned char *out)
{
    Context *c = &contexts_[contexts_.current()];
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
        c = &contexts_.enter((contexts_.current() + ahead) & 3u);
    }
    const bool gpsChanged = changed & 16;

    if (changed & 4)
        c->last.n = dec.decodeSymbol(c->returns[c->last.n]);
    switch (changed & 3u) {
    case 0: break;
    case 1: c->last.r = (c->last.r + 1) & 15u; break;
    case 2: c->last.r = (c->last.r + 15) & 15u; break;
    default:
        // A jump of more than one: coded as the new number when the time
        // changed (a new pulse), as the step beyond +1 when it did not.
        if (gpsChanged)
            c->last.r = dec.decodeSymbol(c->returnNumber[c->last.r]);
        else
            c->last.r = (c->last.r + dec.decodeSymbol(c->returnJump) + 2) & 15u;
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

    const uint32_t channel = contexts_.current();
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
// GPS time

void Point14GpsTime::start(uint64_t from)
{
    multiplier.init();
    afterZero.init();
    diff.init();
    time = {from, 0, 0, 0};
    lastDiff.fill(0);
    extremes.fill(0);
    current = newest = 0;
}

void Point14GpsTime::startSequence(Decoder &dec)
{
    // A time too far from every sequence: its high word predicted from the
    // current sequence's, its low word raw. It starts the next sequence.
    newest = (newest + 1) & 3u;
    const uint32_t high =
        static_cast<uint32_t>(diff.decode(dec, static_cast<int32_t>(time[current] >> 32), 8));
    const uint32_t low = dec.readInt();
    time[newest] = uint64_t{high} << 32 | low;
    current = newest;
    lastDiff[current] = 0;
    extremes[current] = 0;
}

void Point14GpsTime::read(Decoder &dec)
{
    constexpr uint32_t kNewSequence = 511;
    // A writer switches only to a sequence whose difference then fits in 32
    // bits, so one switch per point at most; a second means corrupt bytes.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t s = current;
        if (lastDiff[s] == 0) {
            const uint32_t symbol = dec.decodeSymbol(afterZero);
            if (symbol == 0) {
                lastDiff[s] = diff.decode(dec, 0, 0);
                time[s] += static_cast<uint64_t>(int64_t{lastDiff[s]});
                extremes[s] = 0;
            } else if (symbol == 1) {
                startSequence(dec);
            } else {
                current = (s + symbol - 1) & 3u;
                continue;
            }
            return;
        }
        const uint32_t symbol = dec.decodeSymbol(multiplier);
        if (symbol == 1) {
            // The expected step: the last difference itself, which stays.
            time[s] += static_cast<uint64_t>(int64_t{diff.decode(dec, lastDiff[s], 1)});
            extremes[s] = 0;
        } else if (symbol < kNewSequence) {
            int32_t d;
            bool extreme = false;
            if (symbol == 0) {
                d = diff.decode(dec, 0, 7);
                extreme = true;
            } else if (symbol < 500) {
                d = diff.decode(dec, wrappingMultiply(static_cast<int32_t>(symbol), lastDiff[s]),
                                symbol < 10 ? 2 : 3);
            } else if (symbol == 500) {
                d = diff.decode(dec, wrappingMultiply(500, lastDiff[s]), 4);
                extreme = true;
            } else if (symbol < 510) {
                const int32_t ratio = 500 - static_cast<int32_t>(symbol);
                d = diff.decode(dec, wrappingMultiply(ratio, lastDiff[s]), 5);
            } else {
                d = diff.decode(dec, wrappingMultiply(-10, lastDiff[s]), 6);
                extreme = true;
            }
            // A difference far off the last one replaces it only after the
            // fourth in a row.
            if (extreme && ++extremes[s] > 3) {
                lastDiff[s] = d;
                extremes[s] = 0;
            }
            time[s] += static_cast<uint64_t>(int64_t{d});
        } else if (symbol == kNewSequence) {
            startSequence(dec);
        } else {
            current = (s + symbol - kNewSequence) & 3u;
            continue;
        }
        return;
    }
    dec.markCorrupt();
}

// ---------------------------------------------------------------------------
// The layers together

struct Point14Decoder::Layers {
    Point14ReturnsXY xy;
    ChannelLayer<SlotCoded<Point14Z>> z;
    ChannelLayer<SymbolCoded<Point14Classification>> classification;
    ChannelLayer<SymbolCoded<Point14Flags>> flags;
    ChannelLayer<SlotCoded<Point14Intensity>> intensity;
    ChannelLayer<ChangeCoded<Point14ScanAngle>> scanAngle;
    ChannelLayer<SymbolCoded<Point14UserData>> userData;
    ChannelLayer<ChangeCoded<Point14PointSource>> pointSource;
    ChannelLayer<Point14GpsTime> gpsTime;

    // The layers after returns/XY in the order of their streams, Z to GPS
    // time: field K is stream K + 1, whose Layers bit is 1 << (K + 1).
    auto fields()
    {
        return std::tie(z, classification, flags, intensity, scanAngle, userData, pointSource,
                        gpsTime);
    }
    static constexpr size_t kFields = 8;

    template <bool kCoordinates, size_t... K>
    void run(uint32_t active, LayerInput *in, unsigned char *out, size_t stride,
             PointContext *points, size_t n, std::index_sequence<K...>);
};

Point14Decoder::Point14Decoder() = default;
Point14Decoder::~Point14Decoder() = default;

void Point14Decoder::init(const unsigned char *first, bool itemsEveryPoint, uint32_t layers)
{
    // All nine together, about 4 MB of models, made once: a chunk touches
    // only those its layers use.
    if (!layers_)
        layers_ = std::make_unique<Layers>();
    Layers &l = *layers_;
    active_ = layers;
    l.xy.init(first, itemsEveryPoint);
    const uint32_t channel = channelOf(first);
    auto start = [&](auto &field) {
        using Context = typename std::remove_reference_t<decltype(field)>::Kind;
        if (layers & Context::kLayer)
            field.start(channel, Context::seed(first));
    };
    std::apply([&](auto &...field) { (start(field), ...); }, l.fields());
}

template <bool kCoordinates, size_t... K>
void Point14Decoder::Layers::run(uint32_t active, LayerInput *in, unsigned char *out, size_t stride,
                                 PointContext *points, size_t n, std::index_sequence<K...>)
{
    using Fields = decltype(fields());
    static_assert(std::tuple_size_v<Fields> == kFields);
    static_assert(
        ((std::remove_reference_t<std::tuple_element_t<K, Fields>>::Kind::kLayer == 2u << K) &&
         ...));
    // Local copies, whose addresses no call outside this loop sees, so that
    // the coders' states can stay in registers as far as they go.
    Decoder dxy = in[0].dec;
    Decoder dec[kFields] = {in[K + 1].dec...};
    for (size_t i = 0; i < n; ++i, out += stride) {
        PointContext &p = points[i];
        dxy.keepFed(*in[0].source);
        xy.step<kCoordinates>(dxy, p, out);
        // Which layers run is the same for the whole chunk: these branches
        // are always foreseen.
        ((active & 2u << K ? (dec[K].keepFed(*in[K + 1].source),
                              std::get<K>(fields()).enter(p.channel).step(dec[K], p, out))
                           : void()),
         ...);
    }
    in[0].dec = dxy;
    ((in[K + 1].dec = dec[K]), ...);
}

void Point14Decoder::run(LayerInput *in, unsigned char *out, size_t stride, PointContext *points,
                         size_t n)
{
    constexpr auto fields = std::make_index_sequence<Layers::kFields>{};
    if (active_ & kLayerXY)
        layers_->run<true>(active_, in, out, stride, points, n, fields);
    else
        layers_->run<false>(active_, in, out, stride, points, n, fields);
}

} // namespace laz
