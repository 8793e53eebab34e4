// The LAZ container: the LASzip VLR, the chunk table and the decoding of one
// chunk into LAS records.
#include "laz_file.h"

#include "las_types.h"
#include "laz_items.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <unistd.h>

namespace laz {

namespace {

// The chunk decoder's buffer: a 50000-point chunk (LASzip's default size) of
// format 3 takes about 400 KB, so most chunks come in two reads or fewer,
// and the buffer stays within the core's second-level cache.
constexpr size_t kChunkBufferBytes = size_t{256} << 10;
// The chunk table takes a few bytes per chunk.
constexpr size_t kTableBufferBytes = size_t{64} << 10;

constexpr uint64_t kHeaderBytes = 227;
constexpr uint64_t kVlrHeaderBytes = 54;
constexpr uint16_t kLaszipRecordId = 22204;
constexpr char kLaszipUserId[] = "laszip encoded";
// compressor, coder, version (4 bytes), options, chunk size, the two LAS 1.4
// EVLR fields (8 bytes each) and the item count; then 6 bytes per item.
constexpr uint64_t kVlrFixedBytes = 34;
constexpr uint64_t kItemBytes = 6;
// The arithmetic coder's four bytes of start value: with the raw first point,
// the least a chunk holds.
constexpr uint64_t kCoderStartBytes = 4;

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

using ull = unsigned long long;

// "1 chunk", "2 chunks".
std::string count(uint64_t n, const char *noun)
{
    return format("%llu %s%s", ull{n}, noun, n == 1 ? "" : "s");
}

// All `n` bytes at `offset`, or false.
bool readAt(int fd, void *out, size_t n, uint64_t offset)
{
    auto *p = static_cast<unsigned char *>(out);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
        if (got > 0) {
            p += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

uint16_t le16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t le64(const unsigned char *p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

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

// The item versions of a checked VLR: POINT10 first, then GPSTIME11 and RGB12
// where the format has them (0 where it has not).
struct ItemVersions {
    unsigned point = 0, gps = 0, rgb = 0;
    size_t recordSize = 0;
};

bool itemVersions(const Vlr &vlr, ItemVersions &v)
{
    v = {};
    for (const Item &item : vlr.items) {
        if (item.version < 1 || item.version > 2)
            return false;
        switch (item.type) {
        case kPoint10: v.point = item.version; break;
        case kGpsTime11: v.gps = item.version; break;
        case kRgb12: v.rgb = item.version; break;
        default: return false;
        }
        v.recordSize += item.size;
    }
    return v.point != 0 && v.recordSize == 20 + (v.gps ? 8u : 0u) + (v.rgb ? 6u : 0u);
}

std::string describeItems(const std::vector<Item> &items)
{
    std::string names;
    unsigned bytes = 0;
    for (const Item &item : items) {
        if (!names.empty())
            names += " + ";
        const char *name = itemName(item.type);
        names += name != nullptr ? std::string(name) : format("type %u", item.type);
        bytes += item.size;
    }
    return format("%s, %u bytes", names.c_str(), bytes);
}

} // namespace

// ---------------------------------------------------------------------------
// The VLR

Fault readVlr(int fd, const LAS12Header &header, uint64_t fileSize, Vlr &vlr, uint64_t *vlrOffset)
{
    const uint64_t dataStart = header.OffsetToData;
    if (dataStart < kHeaderBytes)
        return format("its OffsetToData (%u) lies inside the LAS header", header.OffsetToData);
    if (fileSize < dataStart)
        return format("it ends at byte %llu, before its point data at byte %llu", ull{fileSize},
                      ull{dataStart});
    // The VLRs follow the header; a header that says it is longer has bytes
    // of its own before them.
    uint64_t at = std::max<uint64_t>(kHeaderBytes, header.HeaderSize);
    for (uint32_t k = 0; k < header.NumberOfVariableLengthRecords; ++k) {
        if (at + kVlrHeaderBytes > dataStart)
            break;
        unsigned char head[kVlrHeaderBytes];
        if (!readAt(fd, head, sizeof head, at))
            return format("its VLR at byte %llu cannot be read", ull{at});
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
            return format(
                "its LASzip VLR at byte %llu runs past the start of its point data "
                "(byte %llu)",
                ull{at}, ull{dataStart});
        if (vlrOffset != nullptr)
            *vlrOffset = at;
        std::vector<unsigned char> bytes(length);
        const unsigned char *body = bytes.data();
        if (!readAt(fd, bytes.data(), length, at + kVlrHeaderBytes))
            return format("its LASzip VLR at byte %llu cannot be read", ull{at});
        if (length < kVlrFixedBytes)
            return format("its LASzip VLR holds %u bytes, fewer than the %llu of its fixed fields",
                          length, ull{kVlrFixedBytes});
        vlr.compressor = le16(body);
        vlr.coder = le16(body + 2);
        vlr.versionMajor = body[4];
        vlr.versionMinor = body[5];
        vlr.revision = le16(body + 6);
        vlr.options = le32(body + 8);
        vlr.chunkSize = le32(body + 12);
        const uint16_t items = le16(body + 32);
        if (length != kVlrFixedBytes + kItemBytes * items)
            return format("its LASzip VLR holds %u bytes, not the %llu that its %s need", length,
                          ull{kVlrFixedBytes + kItemBytes * items}, count(items, "item").c_str());
        vlr.items.clear();
        for (uint16_t i = 0; i < items; ++i) {
            const unsigned char *p = body + kVlrFixedBytes + kItemBytes * i;
            vlr.items.push_back({le16(p), le16(p + 2), le16(p + 4)});
        }
        return {};
    }
    return "it has no LASzip VLR (user ID \"laszip encoded\", record ID 22204)";
}

Fault checkVlr(const Vlr &vlr, const LAS12Header &header)
{
    switch (vlr.compressor) {
    case kPointWise:
    case kPointWiseChunked: break;
    case 0:
        return "its LASzip VLR names compressor 0 (none), yet its point format marks it compressed";
    case 3:
        return "its LASzip VLR names compressor 3 (layered chunks), which serves only LAS 1.4 "
               "point formats 6 to 10";
    default: return format("its LASzip VLR names compressor %u, which is unknown", vlr.compressor);
    }
    if (vlr.coder != 0)
        return format(
            "its LASzip VLR names coder %u, which is unknown (0, arithmetic, is the "
            "only one)",
            vlr.coder);
    if (vlr.items.empty())
        return "its LASzip VLR names no items";
    for (const Item &item : vlr.items) {
        const char *name = itemName(item.type);
        if (name == nullptr)
            return format("its LASzip VLR names item type %u, which is unknown", item.type);
        if (item.type == kByteItem)
            return format(
                "its LASzip VLR names %u extra bytes (a BYTE item), which point formats "
                "0 to 3 do not hold",
                item.size);
        if (item.type != kPoint10 && item.type != kGpsTime11 && item.type != kRgb12)
            return format("its LASzip VLR names item %s, which point formats 0 to 3 do not hold",
                          name);
        if (item.size != itemSize(item.type))
            return format("its LASzip VLR gives its %s item %s, not %u", name,
                          count(item.size, "byte").c_str(), itemSize(item.type));
        if (item.version < 1 || item.version > 2)
            return format(
                "its LASzip VLR names %s item version %u, which is unknown (1 and 2 "
                "exist)",
                name, item.version);
    }
    // The items must spell the record: POINT10, then GPSTIME11 for formats 1
    // and 3, then RGB12 for formats 2 and 3, in that order.
    const unsigned fmt = pointFormat(header);
    if (fmt > 3)
        return format("its point format %u is not one of 0 to 3", fmt);
    std::vector<uint16_t> want = {kPoint10};
    if (fmt == 1 || fmt == 3)
        want.push_back(kGpsTime11);
    if (fmt >= 2)
        want.push_back(kRgb12);
    bool fits = vlr.items.size() == want.size();
    for (size_t i = 0; fits && i < want.size(); ++i)
        fits = vlr.items[i].type == want[i];
    if (!fits ||
        header.PointDataRecordLength != las::formatInfo(static_cast<uint8_t>(fmt)).recordSize)
        return format("its LASzip VLR items (%s) do not fit point format %u (%u-byte records)",
                      describeItems(vlr.items).c_str(), fmt, header.PointDataRecordLength);
    if (vlr.compressor == kPointWiseChunked && vlr.chunkSize == 0)
        return "its LASzip VLR gives a chunk size of 0";
    // The writer's version and the options name the writer, not the coding:
    // the items' own versions decide how the points decode.
    return {};
}

Fault inspect(int fd, const LAS12Header &header, uint64_t fileSize, Vlr &vlr, Summary *summary)
{
    uint64_t vlrOffset = 0;
    Fault fault = readVlr(fd, header, fileSize, vlr, &vlrOffset);
    if (fault.empty())
        fault = checkVlr(vlr, header);
    if (!fault.empty())
        return fault;
    ChunkTable table;
    if (table.open(fd, header, fileSize, vlr)) {
        // On the heap: 6 KiB of stack is much of what a small stack limit
        // (ulimit -s 16) leaves the main thread.
        std::vector<Chunk> batch(256);
        while (table.next(batch) > 0) {
        }
    }
    if (summary != nullptr)
        *summary = {vlrOffset, table.tableOffset(), table.chunks()};
    return table.fault();
}

// ---------------------------------------------------------------------------
// The chunk table

ChunkTable::ChunkTable() = default;
ChunkTable::~ChunkTable() = default;

bool ChunkTable::fail(Fault f)
{
    if (fault_.empty())
        fault_ = std::move(f);
    finished_ = true;
    return false;
}

bool ChunkTable::open(int fd, const LAS12Header &header, uint64_t fileSize, const Vlr &vlr)
{
    fault_.clear();
    finished_ = pointWise_ = false;
    index_ = chunks_ = pointsSoFar_ = tableOffset_ = 0;
    lastPoints_ = lastBytes_ = 0;
    headerPoints_ = header.NumberOfPointReturns;
    ItemVersions items;
    if (!itemVersions(vlr, items))
        return fail("its LASzip VLR names items that cannot be decoded");
    pointSize_ = static_cast<uint32_t>(items.recordSize);
    const uint64_t dataStart = header.OffsetToData;
    if (fileSize < dataStart)
        return fail(format("it ends at byte %llu, before its point data at byte %llu",
                           ull{fileSize}, ull{dataStart}));

    pointWise_ = vlr.compressor == kPointWise;
    if (pointWise_) {
        // One stream to the end of the file; whether it ends there exactly
        // shows when it is decoded.
        chunks_ = headerPoints_ > 0 ? 1 : 0;
        streamOffset_ = dataStart;
        streamBytes_ = fileSize - dataStart;
        if (chunks_ > 0 && streamBytes_ < pointSize_ + kCoderStartBytes)
            return fail(format("it ends %s after its point data begins, too soon for one point",
                               count(streamBytes_, "byte").c_str()));
        return true;
    }

    variable_ = vlr.chunkSize == kVariableChunks;
    chunkSize_ = vlr.chunkSize;
    const uint64_t chunksStart = dataStart + 8;
    unsigned char word[8];
    if (fileSize < chunksStart || !readAt(fd, word, 8, dataStart))
        return fail(format("it ends before its chunk table pointer at byte %llu", ull{dataStart}));
    auto pointer = static_cast<int64_t>(le64(word));
    uint64_t tableEnd = fileSize;
    if (pointer == -1) {
        // The writer could not seek back: the pointer follows the table, as
        // the file's last 8 bytes.
        if (fileSize < chunksStart + 8 || !readAt(fd, word, 8, fileSize - 8))
            return fail(
                "its chunk table pointer is -1 and the file ends too soon for the real "
                "one to follow");
        pointer = static_cast<int64_t>(le64(word));
        tableEnd = fileSize - 8;
    }
    if (pointer < static_cast<int64_t>(kHeaderBytes))
        return fail(format("its chunk table points to byte %lld, inside the LAS header",
                           static_cast<long long>(pointer)));
    const auto table = static_cast<uint64_t>(pointer);
    if (table < dataStart)
        return fail(
            format("its chunk table points to byte %llu, before its point data "
                   "(byte %llu)",
                   ull{table}, ull{dataStart}));
    if (table < chunksStart)
        return fail(
            format("its chunk table points to byte %llu, into the pointer itself: the "
                   "writer never wrote the table",
                   ull{table}));
    if (table >= tableEnd)
        return fail(
            format("its chunk table points to byte %llu, past the end of the file "
                   "(%llu bytes)",
                   ull{table}, ull{fileSize}));
    unsigned char head[8];
    if (table + 8 > tableEnd || !readAt(fd, head, 8, table))
        return fail(format("its chunk table at byte %llu is cut short: the file ends %s into it",
                           ull{table}, count(tableEnd - table, "byte").c_str()));
    tableOffset_ = table;
    const uint32_t version = le32(head);
    if (version != 0)
        return fail(format("its chunk table has version %u; only version 0 is known", version));
    chunks_ = le32(head + 4);

    // Counts that the bytes could never hold are refused before any entry is
    // decoded: then no loop runs longer than the file is.
    if (!variable_) {
        const uint64_t need = headerPoints_ == 0 ? 0 : (headerPoints_ - 1) / chunkSize_ + 1;
        if (chunks_ != need)
            return fail(format("its chunk table lists %s, but %s in chunks of %u make %llu",
                               count(chunks_, "chunk").c_str(),
                               count(headerPoints_, "point").c_str(), chunkSize_, ull{need}));
    } else if (chunks_ > headerPoints_) {
        return fail(format("its chunk table lists %s for only %s", count(chunks_, "chunk").c_str(),
                           count(headerPoints_, "point").c_str()));
    }
    const uint64_t room = (table - chunksStart) / (pointSize_ + kCoderStartBytes);
    if (chunks_ > room)
        return fail(format("its chunk table lists %s, more than its %s of chunks can hold",
                           count(chunks_, "chunk").c_str(),
                           count(table - chunksStart, "byte").c_str()));

    nextOffset_ = chunksStart;
    if (chunks_ > 0) {
        if (!source_)
            source_ = std::make_unique<ByteSource>(kTableBufferBytes);
        if (!entries_)
            entries_ = std::make_unique<IntegerDecoder<32, 2>>();
        source_->open(fd, table + 8, tableEnd - (table + 8));
        dec_.start(*source_);
        entries_->init();
    }
    return true;
}

size_t ChunkTable::next(std::span<Chunk> out)
{
    if (finished_ || out.empty())
        return 0;
    size_t filled = 0;
    auto stop = [&](Fault f) {
        fail(std::move(f));
        return filled;
    };
    if (pointWise_ && chunks_ == 1) {
        out[filled++] = {streamOffset_, streamBytes_, headerPoints_};
        index_ = chunks_;
        pointsSoFar_ = headerPoints_;
    }
    while (filled < out.size() && index_ < chunks_) {
        // Each entry is coded against the one before (the first against 0):
        // points in context 0 (variable chunks only), bytes in context 1.
        uint64_t points;
        dec_.keepFed(*source_);
        if (variable_) {
            lastPoints_ = entries_->decode(dec_, lastPoints_, 0);
            points = static_cast<uint32_t>(lastPoints_);
        } else {
            points = std::min<uint64_t>(chunkSize_, headerPoints_ - pointsSoFar_);
        }
        lastBytes_ = entries_->decode(dec_, lastBytes_, 1);
        const uint64_t bytes = static_cast<uint32_t>(lastBytes_);
        const uint64_t number = index_ + 1;
        const bool overran = source_->overran(dec_.next());
        if (overran && (source_->fileEnded() || source_->readError() != 0))
            return stop(format("its chunk table at byte %llu cannot be read to its end",
                               ull{tableOffset_}));
        if (overran)
            return stop(
                format("its chunk table at byte %llu is cut short: it ends inside entry "
                       "%llu of %llu",
                       ull{tableOffset_}, ull{number}, ull{chunks_}));
        if (points == 0)
            return stop(format("its chunk table gives chunk %llu of %llu no points", ull{number},
                               ull{chunks_}));
        if (points > headerPoints_ - pointsSoFar_)
            return stop(
                format("its chunk table gives its chunks more points than the %llu of "
                       "its header",
                       ull{headerPoints_}));
        if (bytes < pointSize_ + kCoderStartBytes)
            return stop(
                format("its chunk table gives chunk %llu of %llu only %s, too few for a "
                       "point",
                       ull{number}, ull{chunks_}, count(bytes, "byte").c_str()));
        if (bytes > tableOffset_ - nextOffset_)
            return stop(
                format("its chunk table gives chunk %llu of %llu (at byte %llu) %llu "
                       "bytes, which run past the table at byte %llu",
                       ull{number}, ull{chunks_}, ull{nextOffset_}, ull{bytes}, ull{tableOffset_}));
        out[filled++] = {nextOffset_, bytes, points};
        nextOffset_ += bytes;
        pointsSoFar_ += points;
        ++index_;
    }
    if (index_ == chunks_) {
        finished_ = true;
        if (pointsSoFar_ != headerPoints_)
            return stop(format("its chunks hold %s, not the %llu of its header",
                               count(pointsSoFar_, "point").c_str(), ull{headerPoints_}));
        if (!pointWise_ && nextOffset_ != tableOffset_)
            return stop(format("its chunks end at byte %llu, short of its chunk table at byte %llu",
                               ull{nextOffset_}, ull{tableOffset_}));
    }
    return filled;
}

// ---------------------------------------------------------------------------
// The chunk decoder

ChunkDecoder::ChunkDecoder() : source_(kChunkBufferBytes), items_(std::make_unique<ItemDecoders>())
{
}

ChunkDecoder::~ChunkDecoder() = default;

void ChunkDecoder::fail(const std::string &what)
{
    if (fault_.empty())
        fault_ =
            format("its chunk at byte %llu (%s in %s) ", ull{chunk_.offset},
                   count(chunk_.points, "point").c_str(), count(chunk_.bytes, "byte").c_str()) +
            what;
}

// The chunk's range is not all in the file (it was cut after inspection), or
// could not be read, or the decoder needed bytes past its end (`what`).
void ChunkDecoder::failOverrun(const char *what)
{
    if (source_.fileEnded())
        fail("runs past the end of the file");
    else if (source_.readError() != 0)
        // Not strerror: decoders fail on several threads at once.
        fail("cannot be read: " + std::generic_category().message(source_.readError()));
    else
        fail(what);
}

bool ChunkDecoder::begin(int fd, const Vlr &vlr, const Chunk &chunk)
{
    fault_.clear();
    chunk_ = chunk;
    done_ = 0;
    coding_ = {};
    ItemVersions items;
    if (!itemVersions(vlr, items)) {
        fault_ = "its LASzip VLR names items that cannot be decoded";
        return false;
    }
    coding_ = pointCoding(items.point, items.gps, items.rgb);
    recordSize_ = items.recordSize;
    if (chunk.points == 0)
        return true;

    source_.open(fd, chunk.offset, chunk.bytes);
    source_.readRaw(first_, recordSize_);
    // A shortage of memory is no fault of the file: it ends the run as every
    // other shortage does, whichever chunk and thread meet it first.
    if (!coding_.init(*items_, first_)) {
        coding_ = {};
        throw std::bad_alloc();
    }
    dec_.start(source_);
    if (source_.fileEnded() || source_.readError() != 0 || source_.overran(dec_.next())) {
        failOverrun("is corrupt: it is too short for one point");
        return false;
    }
    return true;
}

size_t ChunkDecoder::decode(unsigned char *records, size_t n)
{
    if (!fault_.empty() || coding_.run == nullptr || done_ >= chunk_.points || n == 0)
        return 0;
    const size_t todo = static_cast<size_t>(std::min<uint64_t>(n, chunk_.points - done_));
    size_t first = 0;
    if (done_ == 0) {
        std::memcpy(records, first_, recordSize_);
        first = 1;
    }
    coding_.run(dec_, source_, *items_, records + first * recordSize_, todo - first);
    done_ += todo;

    // The writer ends a chunk with exactly the bytes its reader takes: its
    // coder's last flush is padded to four bytes, the four the reader took
    // ahead when it started. So a valid chunk is used up exactly.
    if (source_.fileEnded() || source_.readError() != 0 || source_.overran(dec_.next())) {
        failOverrun("is corrupt: its points need more bytes than it holds");
    } else if (dec_.corrupt()) {
        fail("is corrupt: it codes what no writer codes");
    } else if (done_ == chunk_.points && source_.consumed(dec_.next()) != chunk_.bytes) {
        fail(format("is corrupt: its points end after %llu of its bytes",
                    ull{source_.consumed(dec_.next())}));
    }
    return fault_.empty() ? todo : 0;
}

} // namespace laz
