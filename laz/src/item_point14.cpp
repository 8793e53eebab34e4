// The nine layers of POINT14: each started on the chunk's first point, then
// run a batch of points at a time after the returns/XY layer.
#include "item_point14.h"

#include <cstring>

namespace laz {

namespace {

template <class T> T load(const unsigned char *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T> void store(unsigned char *p, T v) { std::memcpy(p, &v, sizeof v); }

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

void Point14ReturnsXY::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                           PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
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
            const uint32_t step = dec.decodeSymbol(c->channel) + 1;
            const uint32_t channel = (channels_.current + step) & 3u;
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

        const int32_t dx = c->dx.decode(dec, c->medianX[predictor].get(), single);
        c->last.x = wrappingAdd(c->last.x, dx);
        c->medianX[predictor].add(dx);
        const uint32_t kx = c->dx.k();
        const int32_t dy =
            c->dy.decode(dec, c->medianY[predictor].get(), single + (kx < 20 ? kx & ~1u : 20));
        c->last.y = wrappingAdd(c->last.y, dy);
        c->medianY[predictor].add(dy);
        const uint32_t kxy = (c->dx.k() + c->dy.k()) / 2;
        c->last.gpsChanged = gpsChanged;

        const uint32_t channel = channels_.current;
        PointContext &p = points[i];
        p.channel = static_cast<uint8_t>(channel);
        p.itemContext = static_cast<uint8_t>(itemsEveryPoint_ || switched ? channel : 0);
        p.bits = static_cast<uint8_t>(kind | (changed & 16 ? kGpsTimeChanged : 0) |
                                      (changed & 8 ? kScanAngleChanged : 0) |
                                      (changed & 32 ? kPointSourceChanged : 0));
        p.zContext = static_cast<uint8_t>(single + (kxy < 18 ? kxy & ~1u : 18));
        p.level = returnLevel14(nr, r);

        store(out + p14::kX, c->last.x);
        store(out + p14::kY, c->last.y);
        out[p14::kReturns] = static_cast<uint8_t>(r | nr << 4);
        out[p14::kFlags] = static_cast<uint8_t>((out[p14::kFlags] & ~uint32_t{p14::kChannelBits}) |
                                                channel << p14::kChannelShift);
    }
    decoder = dec;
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

void Point14Z::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                   const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
        channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
            ready(contexts_[to], contexts_[from].value);
        });
        Context &c = contexts_[p.channel];
        c.value = c.z.decode(dec, c.last[p.level], p.zContext);
        c.last[p.level] = c.value;
        store(out + p14::kZ, c.value);
    }
    decoder = dec;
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

void Point14Classification::run(Decoder &decoder, ByteSource &source, unsigned char *out,
                                size_t stride, const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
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
    decoder = dec;
}

void Point14Flags::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.modelsReady = 0;
    c.value = codedFlags(first[p14::kFlags]);
}

void Point14Flags::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                       const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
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
    decoder = dec;
}

void Point14UserData::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.modelsReady = 0;
    c.value = first[p14::kUserData];
}

void Point14UserData::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                          const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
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
    decoder = dec;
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

void Point14Intensity::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                           const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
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
    decoder = dec;
}

void Point14ScanAngle::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.angle.init();
    c.value = load<uint16_t>(first + p14::kScanAngle);
}

void Point14ScanAngle::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                           const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
        channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
            contexts_[to].angle.init();
            contexts_[to].value = contexts_[from].value;
        });
        Context &c = contexts_[p.channel];
        // The angle is signed: its prediction is the last angle as a signed
        // number; the result wraps into 16 bits either way.
        if (p.bits & kScanAngleChanged)
            c.value = static_cast<uint16_t>(c.angle.decode(dec, static_cast<int16_t>(c.value),
                                                           p.bits & kGpsTimeChanged ? 1 : 0));
        store(out + p14::kScanAngle, c.value);
    }
    decoder = dec;
}

void Point14PointSource::init(const unsigned char *first)
{
    channels_.start(channelOf(first));
    Context &c = contexts_[channels_.current];
    c.source.init();
    c.value = load<uint16_t>(first + p14::kPointSource);
}

void Point14PointSource::run(Decoder &decoder, ByteSource &source, unsigned char *out,
                             size_t stride, const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
        channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
            contexts_[to].source.init();
            contexts_[to].value = contexts_[from].value;
        });
        Context &c = contexts_[p.channel];
        if (p.bits & kPointSourceChanged)
            c.value = static_cast<uint16_t>(c.source.decode(dec, c.value, 0));
        store(out + p14::kPointSource, c.value);
    }
    decoder = dec;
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

void Point14GpsTime::run(Decoder &decoder, ByteSource &source, unsigned char *out, size_t stride,
                         const PointContext *points, size_t n)
{
    Decoder dec = decoder;
    for (size_t i = 0; i < n; ++i, out += stride) {
        dec.keepFed(source);
        const PointContext &p = points[i];
        channels_.enter(p.channel, false, [this](uint32_t to, uint32_t from) {
            const Context &f = contexts_[from];
            ready(contexts_[to], f.time[f.current]);
        });
        Context &c = contexts_[p.channel];
        if (p.bits & kGpsTimeChanged)
            read(dec, c);
        store(out + p14::kGpsTime, c.time[c.current]);
    }
    decoder = dec;
}

} // namespace laz
