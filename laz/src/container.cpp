// The LAZ container: the LASzip VLR found, read and checked against the
// header, and inspect, which adds the chunk table to those checks.
#include "laz_codec.h"

#include "codings.h"
#include "fields.h"
#include "items.h"
#include "las_types.h"

#include <algorithm>
#include <cstring>

namespace laz {

namespace {

constexpr uint64_t kVlrHeaderBytes = 54;
constexpr uint16_t kLaszipRecordId = 22204;
constexpr char kLaszipUserId[] = "laszip encoded";
// compressor, coder, version (4 bytes), options, chunk size, the two LAS 1.4
// EVLR fields (8 bytes each) and the item count; then 6 bytes per item.
constexpr uint64_t kVlrFixedBytes = 34;
constexpr uint64_t kItemBytes = 6;
// The table's entries come a batch at a time while inspect keeps them.
constexpr size_t kEntryBatch = 256;

const char *itemName(uint16_t type)
{
    switch (type) {
    case kByteItem: return "BYTE";
    case kPoint10: return "POINT10";
    case kGpsTime11: return "GPSTIME11";
    case kRgb12: return "RGB12";
    case 9: return "WAVEPACKET13";
    case 10: return "POINT14";
    case 11: return "RGB14";
    case 12: return "RGBNIR14";
    case 13: return "WAVEPACKET14";
    case 14: return "BYTE14";
    default: return nullptr;
    }
}

uint16_t itemSize(uint16_t type)
{
    return type == kPoint10 ? kPoint10Size : type == kGpsTime11 ? kGpsTime11Size : kRgb12Size;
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
    for (uint32_t k = 0; k < header.NumberOfVariableLengthRecords; ++k) {
        if (at + kVlrHeaderBytes > dataStart)
            break;
        unsigned char head[kVlrHeaderBytes];
        if (!readAt(fd, head, sizeof head, at))
            return formatted("its VLR at byte %llu cannot be read", ull{at});
        const uint16_t recordId = le16(head + 18);
        const uint16_t length = le16(head + 20);
        // The user ID is 16 bytes, NUL-padded.
        const bool isLaszip = std::memcmp(head + 2, kLaszipUserId, sizeof kLaszipUserId) == 0 &&
                              recordId == kLaszipRecordId;
        if (!isLaszip) {
            at += kVlrHeaderBytes + length;
            continue;
        }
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
            return formatted(
                "its LASzip VLR holds %u bytes, fewer than the %llu of its fixed fields", length,
                ull{kVlrFixedBytes});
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
                             ull{kVlrFixedBytes + kItemBytes * items},
                             count(items, "item").c_str());
        vlr.items.clear();
        for (uint16_t i = 0; i < items; ++i) {
            const unsigned char *p = body + kVlrFixedBytes + kItemBytes * i;
            vlr.items.push_back({le16(p), le16(p + 2), le16(p + 4)});
        }
        return {};
    }
    return "it has no LASzip VLR (user ID \"laszip encoded\", record ID 22204)";
}

Fault checkVlr(Vlr &vlr, const LAS12Header &header)
{
    vlr.coding = 0;
    switch (vlr.compressor) {
    case kPointWise:
    case kPointWiseChunked: break;
    case 0:
        return "its LASzip VLR names compressor 0 (none), yet its point format marks it compressed";
    case 3:
        return "its LASzip VLR names compressor 3 (layered chunks), which serves only LAS 1.4 "
               "point formats 6 to 10";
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
    for (const Item &item : vlr.items) {
        const char *name = itemName(item.type);
        if (name == nullptr)
            return formatted("its LASzip VLR names item type %u, which is unknown", item.type);
        if (item.type == kByteItem)
            return formatted(
                "its LASzip VLR names %u extra bytes (a BYTE item), which point formats "
                "0 to 3 do not hold",
                item.size);
        if (item.type != kPoint10 && item.type != kGpsTime11 && item.type != kRgb12)
            return formatted("its LASzip VLR names item %s, which point formats 0 to 3 do not hold",
                             name);
        if (item.size != itemSize(item.type))
            return formatted("its LASzip VLR gives its %s item %s, not %u", name,
                             count(item.size, "byte").c_str(), itemSize(item.type));
        if (item.version < 1 || item.version > 2)
            return formatted(
                "its LASzip VLR names %s item version %u, which is unknown (1 and 2 "
                "exist)",
                name, item.version);
    }
    // The items must spell the record: POINT10, then GPSTIME11 where the
    // format has a GPS time, then RGB12 where it has a colour, in that order.
    const unsigned fmt = pointFormat(header);
    if (fmt > 3)
        return formatted("its point format %u is not one of 0 to 3", fmt);
    const las::PointLayout &layout = las::formatInfo(static_cast<uint8_t>(fmt));
    std::vector<uint16_t> want = {kPoint10};
    if (layout.gpsTime)
        want.push_back(kGpsTime11);
    if (layout.colour)
        want.push_back(kRgb12);
    bool fits = vlr.items.size() == want.size();
    for (size_t i = 0; fits && i < want.size(); ++i)
        fits = vlr.items[i].type == want[i];
    if (!fits || header.PointDataRecordLength != layout.recordSize)
        return formatted("its LASzip VLR items (%s) do not fit point format %u (%u-byte records)",
                         describeItems(vlr.items).c_str(), fmt, header.PointDataRecordLength);
    if (vlr.compressor == kPointWiseChunked && vlr.chunkSize == 0)
        return "its LASzip VLR gives a chunk size of 0";
    // The writer's version and the options name the writer, not the coding:
    // the items' own versions decide how the points decode.
    vlr.coding = findCoding(vlr.items);
    if (vlr.coding == 0)
        return kUncheckedItems;
    return {};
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
    list.begin = header.OffsetToData + (pointWise ? 0 : 8);
    list.end = pointWise ? fileSize : table.tableOffset();
    list.count = table.chunks();
    list.points = header.NumberOfPointReturns;
    list.chunkSize = vlr.chunkSize;
    // Compressor 1's stream is known without entries. The table has passed
    // the check of its count against the bytes it describes, so the
    // reservation is no larger than the file.
    list.kept = chunks != nullptr && (pointWise || list.count <= mostKept);
    const bool keepEntries = list.kept && !pointWise;
    const bool variable = vlr.chunkSize == kVariableChunks;
    if (keepEntries) {
        list.bytes.reserve(list.count);
        if (variable)
            list.sizes.reserve(list.count);
    }
    // On the heap: 6 KiB of stack is much of what a small stack limit
    // (ulimit -s 16) leaves the main thread.
    std::vector<Chunk> batch(kEntryBatch);
    for (size_t n; (n = table.next(batch)) > 0;) {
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
