// The table of codings, and the loops that run each one's items over a
// chunk's points: one loop for each list of items, so that every item's read
// inlines into it.
#include "codings.h"

#include <algorithm>
#include <array>
#include <utility>

namespace laz {

namespace {

// Where each item of a record lies: one after the other, in the VLR's order.
template <class... Items> struct Layout {
    static constexpr size_t kCount = sizeof...(Items);
    static constexpr std::array<size_t, kCount> kOffsets = [] {
        const std::array<size_t, kCount> sizes = {Items::kSize...};
        std::array<size_t, kCount> at{};
        for (size_t k = 1; k < kCount; ++k)
            at[k] = at[k - 1] + sizes[k - 1];
        return at;
    }();
    static constexpr size_t kRecordSize = (size_t{0} + ... + Items::kSize);
    static_assert(kRecordSize <= kMostRecordBytes);
};

// A chunk's start: every item from its part of the raw first point.
template <class L, class Decoders, size_t... I>
void startItems(const Decoders &items, const unsigned char *first, std::index_sequence<I...>)
{
    (std::get<I>(items)->init(first + L::kOffsets[I]), ...);
}

template <class... Items> bool initItems(ItemDecoders &decoders, const unsigned char *first)
{
    const std::tuple<Items *...> items = {decoders.get<Items>()...};
    if (((std::get<Items *>(items) == nullptr) || ...))
        return false;
    startItems<Layout<Items...>>(items, first, std::index_sequence_for<Items...>{});
    return true;
}

// One point: every item's read, inline, in the record's order.
template <class L, size_t... I, class... Items>
LAZ_INLINE void readPoint(Decoder &dec, unsigned char *out, std::index_sequence<I...>,
                          Items &...items)
{
    (items.read(dec, out + L::kOffsets[I]), ...);
}

// The items are arguments, not members of an aggregate: a record's bytes,
// stored through a char pointer, could alias an aggregate and would force
// its pointers to be loaded again at every point.
template <class... Items>
void runItems(Decoder &decoder, ByteSource &source, unsigned char *out, size_t n, Items &...items)
{
    using L = Layout<Items...>;
    // A local copy, whose address no call outside this loop sees, so that
    // its value, length and read position can stay in registers.
    Decoder dec = decoder;
    for (size_t k = 0; k < n; ++k, out += L::kRecordSize) {
        dec.keepFed(source);
        readPoint<L>(dec, out, std::index_sequence_for<Items...>{}, items...);
    }
    decoder = dec;
}

template <class... Items>
void decodePoints(Decoder &decoder, ByteSource &source, ItemDecoders &decoders, unsigned char *out,
                  size_t n)
{
    runItems(decoder, source, out, n, *decoders.get<Items>()...);
}

// A coding and the items it stands for, by which findCoding knows it.
struct Entry {
    std::array<Item, 3> items{};
    size_t count = 0;
    PointCoding coding;
};

template <class... Items> constexpr Entry entry()
{
    return {{Item{Items::kType, Items::kSize, Items::kVersion}...},
            sizeof...(Items),
            {static_cast<uint16_t>(Layout<Items...>::kRecordSize), initItems<Items...>,
             decodePoints<Items...>}};
}

// Point formats 0 to 3: POINT10, then GPSTIME11 (formats 1 and 3), then
// RGB12 (formats 2 and 3). LASzip writes every item in one version, but the
// VLR names each item's own: every mix decodes.
template <class P> constexpr std::array<Entry, 9> withPoint()
{
    return {entry<P>(),
            entry<P, GpsTime11v1>(),
            entry<P, GpsTime11v2>(),
            entry<P, Rgb12v1>(),
            entry<P, Rgb12v2>(),
            entry<P, GpsTime11v1, Rgb12v1>(),
            entry<P, GpsTime11v1, Rgb12v2>(),
            entry<P, GpsTime11v2, Rgb12v1>(),
            entry<P, GpsTime11v2, Rgb12v2>()};
}

// Coding k is entry k - 1: 0 stands for none.
constexpr auto kCodings = [] {
    const auto one = withPoint<Point10v1>(), two = withPoint<Point10v2>();
    std::array<Entry, std::tuple_size_v<decltype(one)> + std::tuple_size_v<decltype(two)>> all{};
    std::copy(one.begin(), one.end(), all.begin());
    std::copy(two.begin(), two.end(), all.begin() + one.size());
    return all;
}();

const Entry *entryOf(uint16_t coding)
{
    return coding >= 1 && coding <= kCodings.size() ? &kCodings[coding - 1u] : nullptr;
}

} // namespace

uint16_t findCoding(std::span<const Item> items)
{
    for (uint16_t coding = 1; const Entry *e = entryOf(coding); ++coding) {
        bool same = e->count == items.size();
        for (size_t k = 0; same && k < items.size(); ++k)
            same = e->items[k].type == items[k].type && e->items[k].size == items[k].size &&
                   e->items[k].version == items[k].version;
        if (same)
            return coding;
    }
    return 0;
}

const PointCoding *pointCoding(uint16_t coding)
{
    const Entry *e = entryOf(coding);
    return e != nullptr ? &e->coding : nullptr;
}

} // namespace laz
