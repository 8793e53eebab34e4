// The table of codings, and the loops that run each one's items over a
// chunk's points: one loop for each list of items, so that every item's read
// inlines into it.
#include "codings.h"

#include "fields.h"
#include "layered.h"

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

template <class... Items>
bool initItems(ItemDecoders &decoders, const unsigned char *first, size_t /*extraBytes*/)
{
    const std::tuple<Items *...> items = {decoders.get<Items>()...};
    if (((std::get<Items *>(items) == nullptr) || ...))
        return false;
    startItems<Layout<Items...>>(items, first, std::index_sequence_for<Items...>{});
    return true;
}

// The same, and a BYTE item B after the others.
template <class B, class... Items>
bool initWithBytes(ItemDecoders &decoders, const unsigned char *first, size_t extraBytes)
{
    B *bytes = decoders.get<B>();
    if (bytes == nullptr || !initItems<Items...>(decoders, first, 0))
        return false;
    bytes->init(first + Layout<Items...>::kRecordSize, extraBytes);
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

// With extra bytes: a record's size is the file's, and the BYTE item feeds
// the source itself as it goes.
template <class B, class... Items>
void runItemsWithBytes(Decoder &decoder, ByteSource &source, unsigned char *out, size_t n, B &bytes,
                       Items &...items)
{
    using L = Layout<Items...>;
    const size_t stride = L::kRecordSize + bytes.count();
    Decoder dec = decoder;
    for (size_t k = 0; k < n; ++k, out += stride) {
        dec.keepFed(source);
        readPoint<L>(dec, out, std::index_sequence_for<Items...>{}, items...);
        bytes.read(dec, source, out + L::kRecordSize);
    }
    decoder = dec;
}

template <class B, class... Items>
void decodePointsWithBytes(Decoder &decoder, ByteSource &source, ItemDecoders &decoders,
                           unsigned char *out, size_t n)
{
    runItemsWithBytes(decoder, source, out, n, *decoders.get<B>(), *decoders.get<Items>()...);
}

// A coding and the items it stands for, by which findCoding knows it.
struct Entry {
    std::array<Item, 5> items{};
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

// The coding of `e`'s items and a BYTE item B after them.
template <class B, class... Items> constexpr Entry withBytes()
{
    return {{Item{Items::kType, Items::kSize, Items::kVersion}..., Item{B::kType, 0, B::kVersion}},
            sizeof...(Items) + 1,
            {static_cast<uint16_t>(Layout<Items...>::kRecordSize), initWithBytes<B, Items...>,
             decodePointsWithBytes<B, Items...>}};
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

// Formats 4 and 5 add WAVEPACKET13 (version 1 always) after the GPS time and
// the colour, and any format a BYTE item of its extra bytes. These come in
// one version, as LASzip and every writer since write them: a list for each
// version.
template <class P, class G, class C, class B> constexpr std::array<Entry, 8> withExtras()
{
    return {entry<P, G, WavePacket13>(),
            entry<P, G, C, WavePacket13>(),
            withBytes<B, P>(),
            withBytes<B, P, G>(),
            withBytes<B, P, C>(),
            withBytes<B, P, G, C>(),
            withBytes<B, P, G, WavePacket13>(),
            withBytes<B, P, G, C, WavePacket13>()};
}

// Coding k is entry k - 1: 0 stands for none.
constexpr auto kCodings = [] {
    const std::array<std::array<Entry, 9>, 2> plain = {withPoint<Point10v1>(),
                                                       withPoint<Point10v2>()};
    const std::array<std::array<Entry, 8>, 2> extras = {
        withExtras<Point10v1, GpsTime11v1, Rgb12v1, ByteV1>(),
        withExtras<Point10v2, GpsTime11v2, Rgb12v2, ByteV2>()};
    std::array<Entry, 2 * 9 + 2 * 8> all{};
    size_t at = 0;
    for (const auto &list : plain)
        for (const Entry &e : list)
            all[at++] = e;
    for (const auto &list : extras)
        for (const Entry &e : list)
            all[at++] = e;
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
        for (size_t k = 0; same && k < items.size(); ++k) {
            // A coding's BYTE item (size 0) takes any number of bytes.
            const uint16_t size = e->items[k].size;
            same = e->items[k].type == items[k].type && e->items[k].version == items[k].version &&
                   (size == items[k].size || (size == 0 && items[k].size > 0));
        }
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

size_t recordBytes(const Vlr &vlr)
{
    size_t bytes = 0;
    for (const Item &item : vlr.items)
        bytes += item.size;
    return bytes;
}

uint64_t leastChunkBytes(const Vlr &vlr)
{
    if (vlr.coding == kLayeredCoding) {
        LayeredLayout layout;
        return resolveLayered(vlr.items, layout).empty() ? layout.headBytes() : 0;
    }
    return pointCoding(vlr.coding) != nullptr ? recordBytes(vlr) + kCoderStartBytes : 0;
}

} // namespace laz
