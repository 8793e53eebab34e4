// Chunk starts of the item decoders (the first point's values become the
// predictions and every model starts afresh), and the loops that run them over
// a chunk's points.
#include "items.h"

#include <new>
#include <type_traits>

namespace laz {

void Point10v2::init(const unsigned char *first)
{
    last_.load(first);
    // The writer starts from the first point with its intensity taken as 0.
    last_.intensity = 0;
    lastIntensity_.fill(0);
    lastHeight_.fill(0);
    for (Median5 &m : medianX_)
        m.reset();
    for (Median5 &m : medianY_)
        m.reset();
    changed_.init();
    intensity_.init();
    scanAngle_[0].init();
    scanAngle_[1].init();
    pointSource_.init();
    dx_.init();
    dy_.init();
    z_.init();
    flags_.reset();
    classification_.reset();
    userData_.reset();
}

void GpsTime11v2::init(const unsigned char *first)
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

void Rgb12v2::init(const unsigned char *first)
{
    std::memcpy(last_.data(), first, 6);
    changed_.init();
    for (auto &m : byteDiff_)
        m.init();
}

void Point10v1::init(const unsigned char *first)
{
    last_.load(first);
    lastDx_.fill(0);
    lastDy_.fill(0);
    slot_ = 0;
    dx_.init();
    dy_.init();
    z_.init();
    intensity_.init();
    scanAngle_.init();
    pointSource_.init();
    changed_.init();
    flags_.reset();
    classification_.reset();
    userData_.reset();
}

void GpsTime11v1::init(const unsigned char *first)
{
    std::memcpy(&time_, first, 8);
    lastDiff_ = 0;
    extremes_ = 0;
    multiplier_.init();
    afterZero_.init();
    diff_.init();
}

void Rgb12v1::init(const unsigned char *first)
{
    std::memcpy(last_.data(), first, 6);
    changed_.init();
    byte_.init();
}

template <class T> T *ItemDecoders::get()
{
    std::unique_ptr<T> *slot;
    if constexpr (std::is_same_v<T, Point10v1>)
        slot = &point1;
    else if constexpr (std::is_same_v<T, Point10v2>)
        slot = &point2;
    else if constexpr (std::is_same_v<T, GpsTime11v1>)
        slot = &gps1;
    else if constexpr (std::is_same_v<T, GpsTime11v2>)
        slot = &gps2;
    else if constexpr (std::is_same_v<T, Rgb12v1>)
        slot = &rgb1;
    else
        slot = &rgb2;
    if (!*slot)
        slot->reset(new (std::nothrow) T());
    return slot->get();
}

namespace {

struct NoItem {};
template <class T> constexpr bool kPresent = !std::is_same_v<T, NoItem>;

// The record: POINT10, then GPSTIME11, then RGB12, where present.
template <class G, class C>
constexpr size_t kRecordSize = 20 + (kPresent<G> ? 8 : 0) + (kPresent<C> ? 6 : 0);

template <class P, class G, class C> bool initItems(ItemDecoders &items, const unsigned char *first)
{
    P *point = items.get<P>();
    if (point == nullptr)
        return false;
    point->init(first);
    if constexpr (kPresent<G>) {
        G *gps = items.get<G>();
        if (gps == nullptr)
            return false;
        gps->init(first + 20);
    }
    if constexpr (kPresent<C>) {
        C *rgb = items.get<C>();
        if (rgb == nullptr)
            return false;
        rgb->init(first + kRecordSize<G, C> - 6);
    }
    return true;
}

// One loop for each combination of items, so that every read inlines into it.
template <class P, class G, class C>
void decodePoints(Decoder &decoder, ByteSource &source, ItemDecoders &items, unsigned char *out,
                  size_t n)
{
    constexpr size_t kSize = kRecordSize<G, C>;
    P &point = *items.get<P>();
    G *gps = nullptr;
    C *rgb = nullptr;
    if constexpr (kPresent<G>)
        gps = items.get<G>();
    if constexpr (kPresent<C>)
        rgb = items.get<C>();
    // A local copy, whose address no call outside this loop sees, so that
    // its value, length and read position can stay in registers.
    Decoder dec = decoder;
    for (size_t k = 0; k < n; ++k, out += kSize) {
        dec.keepFed(source);
        point.read(dec, out);
        if constexpr (kPresent<G>)
            gps->read(dec, out + 20);
        if constexpr (kPresent<C>)
            rgb->read(dec, out + kSize - 6);
    }
    decoder = dec;
}

template <class P, class G, class C> PointCoding codingOf()
{
    return {initItems<P, G, C>, decodePoints<P, G, C>};
}

template <class P, class G> PointCoding withRgb(unsigned rgb)
{
    return rgb == 0   ? codingOf<P, G, NoItem>()
           : rgb == 1 ? codingOf<P, G, Rgb12v1>()
                      : codingOf<P, G, Rgb12v2>();
}

template <class P> PointCoding withGps(unsigned gps, unsigned rgb)
{
    return gps == 0   ? withRgb<P, NoItem>(rgb)
           : gps == 1 ? withRgb<P, GpsTime11v1>(rgb)
                      : withRgb<P, GpsTime11v2>(rgb);
}

} // namespace

PointCoding pointCoding(unsigned point, unsigned gps, unsigned rgb)
{
    return point == 1 ? withGps<Point10v1>(gps, rgb) : withGps<Point10v2>(gps, rgb);
}

} // namespace laz
