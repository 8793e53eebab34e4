// The LAZ container: the LASzip VLR found, read and checked against the
// header, and inspect, which adds the chunk table to those checks.
#include "laz_codec.h"

#include "codings.h"
#include "fields.h"
#include "items.h"
#include "las_types.h"
#include "layered.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace laz {

namespace {

constexpr uint64_t kVlrHeaderBytes = 54;
constexpr uint16_t kLaszipRecordId = 22204;
constexpr char kLaszipUserId[] = "laszip encoded";
// LASzip's compatibility mode: the fields of a LAS 1.4 file that LAS 1.2 and
// 1.3 have no room for.
constexpr char kCompatibleUserId[] = "lascompatible";
constexpr uint16_t kCompatibleRecordId = 22204;
// compressor, coder, version (4 bytes), options, chunk size, the two LAS 1.4
// EVLR fields (8 bytes each) and the item count; then 6 bytes per item.
constexpr uint64_t kVlrFixedBytes = 34;
constexpr uint64_t kItemBytes = 6;
// The table's entries come a batch at a time while inspect keeps them.
constexpr size_t kEntryBatch = 256;

// The size of an item type of point-wise chunks but BYTE.
uint16_t itemSize(uint16_t type)
{
    switch (type) {
    case kPoint10: return kPoint10Size;
    case kGpsTime11: return kGpsTime11Size;
    case kRgb12: return kRgb12Size;
    default: return kWavePacketSize;
    }
}

// Bits 7 and 6 of the format byte mark compression (LASzip sets 7; some
// writers set 6 as well); the rest is the point format.
unsigned pointFormat(const LAS12Header &header) { return header.PointDataFormatID & 0x3Fu; }

std::string describeItems(const std::vector<Item> &items)
{
    std::string names;
    unsigned bytes = 0;
    for (const Item &item : items) {
        if (!names.empty())
            names += " + ";
        const char *name = itemName(item.type);
        names += name != nullptr ? std::string(name) : formatted("type %u", item.type);
        bytes += item.size;
    }
    return formatted("%s, %u bytes", names.c_str(), bytes);
}

} // namespace

// ---------------------------------------------------------------------------
// The VLR

Fault readVlr(int fd, const LAS12Header &header, uint64_t fileSize, Vlr &vlr)
{
    const uint64_t dataStart = header.OffsetToData;
    if (dataStart < sizeof header)
        return formatted("its OffsetToData (%u) lies inside the LAS header", header.OffsetToData);
    if (fileSize < dataStart)
        return formatted("it ends at byte %llu, before its point data at byte %llu", ull{fileSize},
                         ull{dataStart});
    // The VLRs follow the header; a header that says it is longer has bytes
    // of its own before them.
    uint64_t at = std::max<uint64_t>(sizeof header, header.HeaderSize);
    // Every VLR is looked at: LASzip's compatibility mode may put its own
    // after the LASzip VLR.
    const size_t baseSize = las::formatInfo(static_cast<uint8_t>(pointFormat(header))).recordSize;
    const bool mayBeCompatible = header.VersionMinor < 4 && header.PointDataRecordLength > baseSize;
    std::optional<uint64_t> laszipAt;
    uint16_t length = 0;
    for (uint32_t k = 0; k < header.NumberOfVariableLengthRecords; ++k) {
        if (at + kVlrHeaderBytes > dataStart)
            break;
        unsigned char head[kVlrHeaderBytes];
        if (!readAt(fd, head, sizeof head, at))
            return formatted("its VLR at byte %llu cannot be read", ull{at});
        // The user ID is 16 bytes, NUL-padded.
        const auto is = [&head](const char *userId, uint16_t recordId) {
            return std::memcmp(head + 2, userId, std::strlen(userId) + 1) == 0 &&
                   le16(head + 18) == recordId;
        };
        // A LAS 1.4 file of formats 6 to 10 written as LAS 1.2 or 1.3 of
        // formats 1 to 5, its LAS 1.4 fields in extra bytes and this VLR: read
        // as the plain file it pretends to be, its figures would be wrong.
        if (mayBeCompatible && is(kCompatibleUserId, kCompatibleRecordId))
            return "it is written in LASzip's compatibility mode (a \"lascompatible\" VLR), which "
                   "stands for a LAS 1.4 file and is not read";
        if (!laszipAt && is(kLaszipUserId, kLaszipRecordId)) {
            laszipAt = at;
            length = le16(head + 20);
        }
        at += kVlrHeaderBytes + le16(head + 20);
    }
    if (!laszipAt)
        return "it has no LASzip VLR (user ID \"laszip encoded\", record ID 22204)";
    at = *laszipAt;
    if (at + kVlrHeaderBytes + length > dataStart)
        return formatted(
            "its LASzip VLR at byte %llu runs past the start of its point data "
            "(byte %llu)",
            ull{at}, ull{dataStart});
    std::vector<unsigned char> bytes(length);
    const unsigned char *body = bytes.data();
    if (!readAt(fd, bytes.data(), length, at + kVlrHeaderBytes))
        return formatted("its LASzip VLR at byte %llu cannot be read", ull{at});
    if (length < kVlrFixedBytes)
        return formatted("its LASzip VLR holds %u bytes, fewer than the %llu of its fixed fields",
                         length, ull{kVlrFixedBytes});
    vlr.compressor = le16(body);
    vlr.coder = le16(body + 2);
    vlr.versionMajor = body[4];
    vlr.versionMinor = body[5];
    vlr.revision = le16(body + 6);
    vlr.options = le32(body + 8);
    vlr.chunkSize = le32(body + 12);
    vlr.coding = 0;
    const uint16_t items = le16(body + 32);
    if (length != kVlrFixedBytes + kItemBytes * items)
        return formatted("its LASzip VLR holds %u bytes, not the %llu that its %s need", length,
                         ull{kVlrFixedBytes + kItemBytes * items}, count(items, "item").c_str());
    vlr.items.clear();
    for (uint16_t i = 0; i < items; ++i) {
        const unsigned char *p = body + kVlrFixedBytes + kItemBytes * i;
        vlr.items.push_back({le16(p), le16(p + 2), le16(p + 4)});
    }
    return {};
}

namespace {

// The items of a layered file: POINT14, then the colour, the wave packet and
// the extra bytes that its point format and record length have.
Fault checkLayeredItems(Vlr &vlr, const LAS12Header &header, unsigned fmt)
{
    LayeredLayout layered;
    Fault fault = resolveLayered(vlr.items, layered);
    if (!fault.empty())
        return fault;
    const las::PointLayout &layout = las::formatInfo(static_cast<uint8_t>(fmt));
    const bool fits = (layered.colourVersion != 0) == layout.colour && layered.nir == layout.nir &&
                      (layered.wavePacketVersion != 0) == layout.wavePacket &&
                      layered.recordSize == header.PointDataRecordLength &&
                      layered.recordSize == layout.recordSize + layered.bytes;
    if (!fits)
        return formatted("its LASzip VLR items (%s) do not fit point format %u (%u-byte records)",
                         describeItems(vlr.items).c_str(), fmt, header.PointDataRecordLength);
    vlr.coding = kLayeredCoding;
    return {};
}

// The items of a point-wise file (compressors 1 and 2).
Fault checkPointWiseItems(Vlr &vlr, const LAS12Header &header, unsigned fmt)
{
    for (const Item &item : vlr.items) {
        const char *name = itemName(item.type);
        if (name == nullptr)
            return formatted("its LASzip VLR names item type %u, which is unknown", item.type);
        if (item.type >= kPoint14)
            return formatted("its LASzip VLR names item %s, which point formats 0 to 5 do not hold",
                             name);
        if (item.type == kByteItem && item.size == 0)
            return "its LASzip VLR gives its BYTE item no bytes";
        if (item.type != kByteItem && item.size != itemSize(item.type))
            return formatted("its LASzip VLR gives its %s item %s, not %u", name,
                             count(item.size, "byte").c_str(), itemSize(item.type));
        if (item.type == kWavePacket13 && item.version != 1)
            return formatted(
                "its LASzip VLR names WAVEPACKET13 item version %u, which is unknown (1 exists)",
                item.version);
        if (item.version < 1 || item.version > 2)
            return formatted(
                "its LASzip VLR names %s item version %u, which is unknown (1 and 2 "
                "exist)",
                name, item.version);
    }
    // The items must spell the record: POINT10, then GPSTIME11 where the
    // format has a GPS time, RGB12 where it has a colour, WAVEPACKET13 where
    // it has a wave packet, and a BYTE item of the bytes the record holds
    // beyond the format's, in that order.
    if (fmt > 5)
        return formatted("its point format %u is not one of 0 to 5, which compressor %u serves",
                         fmt, vlr.compressor);
    const las::PointLayout &layout = las::formatInfo(static_cast<uint8_t>(fmt));
    std::vector<Item> want = {{kPoint10, kPoint10Size, 0}};
    if (layout.gpsTime)
        want.push_back({kGpsTime11, kGpsTime11Size, 0});
    if (layout.colour)
        want.push_back({kRgb12, kRgb12Size, 0});
    if (layout.wavePacket)
        want.push_back({kWavePacket13, kWavePacketSize, 0});
    if (header.PointDataRecordLength > layout.recordSize)
        want.push_back({kByteItem,
                        static_cast<uint16_t>(header.PointDataRecordLength - layout.recordSize),
                        0});
    bool fits = vlr.items.size() == want.size();
    for (size_t i = 0; fits && i < want.size(); ++i)
        fits = vlr.items[i].type == want[i].type && vlr.items[i].size == want[i].size;
    if (!fits)
        return formatted("its LASzip VLR items (%s) do not fit point format %u (%u-byte records)",
                         describeItems(vlr.items).c_str(), fmt, header.PointDataRecordLength);
    // The writer's version and the options name the writer, not the coding:
    // the items' own versions decide how the points decode.
    vlr.coding = findCoding(vlr.items);
    if (vlr.coding == 0)
        return kUncheckedItems;
    return {};
}

} // namespace

bool pointCount(int fd, const LAS12Header &header, uint64_t &points)
{
    points = header.NumberOfPointReturns;
    if (header.VersionMajor != 1 || header.VersionMinor < 4)
        return true;
    constexpr uint64_t kPointCount64 = 247;
    unsigned char word[8];
    if (!readAt(fd, word, sizeof word, kPointCount64))
        return false;
    points = le64(word);
    return true;
}

Fault checkVlr(Vlr &vlr, const LAS12Header &header)
{
    vlr.coding = 0;
    const unsigned fmt = pointFormat(header);
    switch (vlr.compressor) {
    case kPointWise:
    case kPointWiseChunked: break;
    case kLayeredChunked:
        if (fmt < 6 || fmt > 10)
            return "its LASzip VLR names compressor 3 (layered chunks), which serves only LAS 1.4 "
                   "point formats 6 to 10";
        break;
    case 0:
        return "its LASzip VLR names compressor 0 (none), yet its point format marks it compressed";
    default:
        return formatted("its LASzip VLR names compressor %u, which is unknown", vlr.compressor);
    }
    if (vlr.coder != 0)
        return formatted(
            "its LASzip VLR names coder %u, which is unknown (0, arithmetic, is the "
            "only one)",
            vlr.coder);
    if (vlr.items.empty())
        return "its LASzip VLR names no items";
    return vlr.compressor == kLayeredChunked ? checkLayeredItems(vlr, header, fmt)
                                             : checkPointWiseItems(vlr, header, fmt);
}

Fault inspect(int fd, const LAS12Header &header, uint64_t fileSize, Vlr &vlr, ChunkList *chunks,
              uint64_t mostKept)
{
    Fault fault = readVlr(fd, header, fileSize, vlr);
    if (fault.empty())
        fault = checkVlr(vlr, header);
    if (!fault.empty())
        return fault;
    ChunkTable table;
    if (!table.open(fd, header, fileSize, vlr))
        return table.fault();
    ChunkList list;
    const bool pointWise = vlr.compressor == kPointWise;
    const bool variable = variableChunks(vlr);
    list.begin = header.OffsetToData + (pointWise ? 0 : 8);
    list.end = pointWise ? fileSize : table.tableOffset();
    list.count = table.chunks();
    pointCount(fd, header, list.points); // read once already, by the table's open
    list.chunkSize = variable ? kVariableChunks : vlr.chunkSize;
    // Compressor 1's stream is known without entries. The table has passed
    // the check of its count against the bytes it describes, so the
    // reservation is no larger than the file.
    list.kept = chunks != nullptr && (pointWise || list.count <= mostKept);
    const bool keepEntries = list.kept && !pointWise;
    if (keepEntries) {
        list.bytes.reserve(list.count);
        if (variable)
            list.sizes.reserve(list.count);
    }
    // A layered chunk's head must agree with its entry: its point count, and
    // layers that fill its bytes. Read here, a few bytes a chunk, so that a
    // file whose layers cannot be where they say is refused before its scan.
    LayeredLayout layered;
    const bool layers = vlr.coding == kLayeredCoding && resolveLayered(vlr.items, layered).empty();
    std::vector<unsigned char> head;
    // On the heap: 6 KiB of stack is much of what a small stack limit
    // (ulimit -s 16) leaves the main thread.
    std::vector<Chunk> batch(kEntryBatch);
    for (size_t n; (n = table.next(batch)) > 0;) {
        for (size_t k = 0; layers && k < n; ++k) {
            if (batch[k].points == 0)
                continue;
            fault = readLayeredHead(fd, layered, batch[k], head);
            if (!fault.empty())
                return chunkFault(batch[k], fault);
        }
        if (!keepEntries)
            continue;
        for (size_t k = 0; k < n; ++k) {
            list.bytes.push_back(static_cast<uint32_t>(batch[k].bytes));
            if (variable)
                list.sizes.push_back(static_cast<uint32_t>(batch[k].points));
        }
    }
    if (!table.fault().empty())
        return table.fault();
    if (chunks != nullptr)
        *chunks = std::move(list);
    return {};
}

} // namespace laz
