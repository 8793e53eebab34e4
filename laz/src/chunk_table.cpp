// The chunk table: where each chunk lies and how many points it holds, read
// from the file (the pointer, the table's head, its arithmetic-coded entries)
// or from the list that inspect kept of it.
#include "laz_codec.h"

#include "arithmetic.h"
#include "codings.h"
#include "fields.h"

#include <algorithm>

namespace laz {

namespace {

// The chunk table takes a few bytes per chunk.
constexpr size_t kTableBufferBytes = size_t{64} << 10;

} // namespace

// The table's bytes and their decoder: each entry is coded against the one
// before (the first against 0), points in context 0 (variable chunks only),
// bytes in context 1.
struct ChunkTable::Reader {
    // Its buffer holds 64 KB of the table's range at a time; the table takes a few bytes per
    // chunk.
    ByteSource source{kTableBufferBytes};
    Decoder dec;
    // Each decode returns its prediction plus the corrector in unsigned 32-bit arithmetic, so the
    // results are cast back to uint32_t where they are read as counts.
    IntegerDecoder<32, 2> entries;
    // The predictions for the next entry, reset to 0 at each open so that the first entry is coded
    // against 0.
    int32_t lastPoints = 0, lastBytes = 0;
};

ChunkTable::ChunkTable() = default;
ChunkTable::~ChunkTable() = default;

// Keeps the first fault only and sets finished_, so every later call to next returns nothing; it
// returns false so that callers can write `return fail(...)`.
bool ChunkTable::fail(Fault f)
{
    if (fault_.empty())
        fault_ = std::move(f);
    finished_ = true;
    return false;
}

bool ChunkTable::open(int fd, const LAS12Header &header, uint64_t fileSize, const Vlr &vlr,
                      const ChunkList *kept)
{
    // Every field a previous file set is cleared here, so one ChunkTable can be opened again for
    // another file.
    fault_.clear();
    finished_ = false;
    index_ = chunks_ = pointsSoFar_ = tableOffset_ = 0;
    kept_ = nullptr;
    pointWise_ = vlr.compressor == kPointWise;
    variable_ = variableChunks(vlr);
    chunkSize_ = vlr.chunkSize;
    leastBytes_ = leastChunkBytes(vlr);
    // A zero here means the items were not resolved; leastBytes_ is also the divisor of `room`
    // below.
    if (leastBytes_ == 0)
        return fail(kUncheckedItems);

    if (kept != nullptr && kept->kept) {
        // Checked when it was read: nothing to read or check again.
        kept_ = kept;
        headerPoints_ = kept->points;
        chunks_ = kept->count;
        nextOffset_ = kept->begin;
        // A point-wise stream has no table, so the check at the end of next, which needs one,
        // never uses this 0.
        tableOffset_ = pointWise_ ? 0 : kept->end;
        streamBytes_ = kept->end - kept->begin;
        return true;
    }

    if (!pointCount(fd, header, headerPoints_))
        return fail("its LAS 1.4 point count (byte 247) cannot be read");
    const uint64_t dataStart = header.OffsetToData;
    if (fileSize < dataStart)
        return fail(formatted("it ends at byte %llu, before its point data at byte %llu",
                              ull{fileSize}, ull{dataStart}));
    if (pointWise_) {
        // One stream to the end of the file; whether it ends there exactly
        // shows when it is decoded.
        chunks_ = headerPoints_ > 0 ? 1 : 0;
        nextOffset_ = dataStart;
        streamBytes_ = fileSize - dataStart;
        if (chunks_ > 0 && streamBytes_ < leastBytes_)
            return fail(formatted("it ends %s after its point data begins, too soon for one point",
                                  count(streamBytes_, "byte").c_str()));
        return true;
    }

    // The 8-byte table pointer comes first, so the first chunk starts 8 bytes after the point
    // data.
    const uint64_t chunksStart = dataStart + 8;
    unsigned char word[8];
    if (fileSize < chunksStart || !readAt(fd, word, 8, dataStart))
        return fail(
            formatted("it ends before its chunk table pointer at byte %llu", ull{dataStart}));
    // Read as signed so that -1 can be told apart and negative pointers fail the check below
    // before the cast to unsigned.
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
    if (pointer < static_cast<int64_t>(sizeof header))
        return fail(formatted("its chunk table points to byte %lld, inside the LAS header",
                              static_cast<long long>(pointer)));
    const auto table = static_cast<uint64_t>(pointer);
    if (table < dataStart)
        return fail(
            formatted("its chunk table points to byte %llu, before its point data "
                      "(byte %llu)",
                      ull{table}, ull{dataStart}));
    // For example, with the point data at byte 1000 the pointer spans bytes 1000 to 1007, so a
    // table at byte 1004 would lie inside it.
    if (table < chunksStart)
        return fail(
            formatted("its chunk table points to byte %llu, into the pointer itself: the "
                      "writer never wrote the table",
                      ull{table}));
    if (table >= tableEnd)
        return fail(
            formatted("its chunk table points to byte %llu, past the end of the file "
                      "(%llu bytes)",
                      ull{table}, ull{fileSize}));
    unsigned char head[8];
    // The head is 8 bytes: a 32-bit version, then a 32-bit chunk count.
    if (table + 8 > tableEnd || !readAt(fd, head, 8, table))
        return fail(formatted("its chunk table at byte %llu is cut short: the file ends %s into it",
                              ull{table}, count(tableEnd - table, "byte").c_str()));
    tableOffset_ = table;
    const uint32_t version = le32(head);
    if (version != 0)
        return fail(formatted("its chunk table has version %u; only version 0 is known", version));
    chunks_ = le32(head + 4);

    // Counts that the bytes could never hold are refused before any entry is
    // decoded: then no loop runs longer than the file is.
    if (!variable_) {
        // This is the number of chunks, rounded up: 120001 points in chunks of 50000 give 120000 /
        // 50000 + 1 = 3.
        const uint64_t need = headerPoints_ == 0 ? 0 : (headerPoints_ - 1) / chunkSize_ + 1;
        if (chunks_ != need)
            return fail(formatted("its chunk table lists %s, but %s in chunks of %u make %llu",
                                  count(chunks_, "chunk").c_str(),
                                  count(headerPoints_, "point").c_str(), chunkSize_, ull{need}));
    } else if (chunks_ > headerPoints_) {
        return fail(formatted("its chunk table lists %s for only %s",
                              count(chunks_, "chunk").c_str(),
                              count(headerPoints_, "point").c_str()));
    }
    // Each chunk takes at least leastBytes_, so 1000 bytes between the pointer and the table, at
    // 30 bytes at least per chunk, hold at most 33 chunks.
    const uint64_t room = (table - chunksStart) / leastBytes_;
    if (chunks_ > room)
        return fail(formatted("its chunk table lists %s, more than its %s of chunks can hold",
                              count(chunks_, "chunk").c_str(),
                              count(table - chunksStart, "byte").c_str()));

    nextOffset_ = chunksStart;
    if (chunks_ > 0) {
        if (!reader_)
            reader_ = std::make_unique<Reader>();
        Reader &r = *reader_;
        // The range stops at tableEnd, which leaves out the trailing pointer when the first one
        // was -1; past the range the decoder reads zeros.
        r.source.open(fd, table + 8, tableEnd - (table + 8));
        r.dec.start(r.source);
        r.entries.init();
        r.lastPoints = r.lastBytes = 0;
    }
    return true;
}

// The next entry read from the file, checked against the file and the
// header; false, with the fault set, where it is wrong.
bool ChunkTable::decodeEntry(Chunk &chunk)
{
    Reader &r = *reader_;
    uint64_t points;
    // Makes sure one step's worth of bytes can be read before this entry's one or two integers are
    // decoded.
    r.dec.keepFed(r.source);
    if (variable_) {
        r.lastPoints = r.entries.decode(r.dec, r.lastPoints, 0);
        points = static_cast<uint32_t>(r.lastPoints);
    } else {
        // With fixed chunks the count is implied: 120001 points give 50000, 50000, then 20001.
        points = std::min<uint64_t>(chunkSize_, headerPoints_ - pointsSoFar_);
    }
    r.lastBytes = r.entries.decode(r.dec, r.lastBytes, 1);
    const uint64_t bytes = static_cast<uint32_t>(r.lastBytes);
    const uint64_t number = index_ + 1;
    // Having read past the table's end means the entry was decoded from zeros; the source tells a
    // short or unreadable file apart from a cut-short table.
    const bool overran = r.source.overran(r.dec.next());
    if (overran && (r.source.fileEnded() || r.source.readError() != 0))
        return fail(
            formatted("its chunk table at byte %llu cannot be read to its end", ull{tableOffset_}));
    if (overran)
        return fail(
            formatted("its chunk table at byte %llu is cut short: it ends inside entry "
                      "%llu of %llu",
                      ull{tableOffset_}, ull{number}, ull{chunks_}));
    if (points == 0)
        return fail(formatted("its chunk table gives chunk %llu of %llu no points", ull{number},
                              ull{chunks_}));
    // This check keeps pointsSoFar_ from ever exceeding headerPoints_, so the subtraction here and
    // the one in next cannot wrap.
    if (points > headerPoints_ - pointsSoFar_)
        return fail(
            formatted("its chunk table gives its chunks more points than the %llu of "
                      "its header",
                      ull{headerPoints_}));
    if (bytes < leastBytes_)
        return fail(
            formatted("its chunk table gives chunk %llu of %llu only %s, too few for a "
                      "point",
                      ull{number}, ull{chunks_}, count(bytes, "byte").c_str()));
    // Every accepted chunk fits before the table, so tableOffset_ - nextOffset_ never wraps.
    if (bytes > tableOffset_ - nextOffset_)
        return fail(
            formatted("its chunk table gives chunk %llu of %llu (at byte %llu) %llu "
                      "bytes, which run past the table at byte %llu",
                      ull{number}, ull{chunks_}, ull{nextOffset_}, ull{bytes}, ull{tableOffset_}));
    chunk = {nextOffset_, bytes, points};
    return true;
}

size_t ChunkTable::next(std::span<Chunk> out)
{
    if (finished_ || out.empty())
        return 0;
    size_t filled = 0;
    // This sets index_ to chunks_, so the loop below does not run and the end checks see all the
    // points accounted for.
    if (pointWise_ && chunks_ == 1) {
        out[filled++] = {nextOffset_, streamBytes_, headerPoints_};
        index_ = chunks_;
        pointsSoFar_ = headerPoints_;
    }
    while (filled < out.size() && index_ < chunks_) {
        Chunk &chunk = out[filled];
        // A kept list was checked when it was read: sizes are taken from it as they are, and fixed
        // counts are derived as decodeEntry derives them.
        if (kept_ != nullptr) {
            const uint64_t points =
                variable_ ? kept_->sizes[index_]
                          : std::min<uint64_t>(chunkSize_, headerPoints_ - pointsSoFar_);
            chunk = {nextOffset_, kept_->bytes[index_], points};
        } else if (!decodeEntry(chunk)) {
            // The chunks filled before the bad entry are still returned; fail has set finished_,
            // so the next call returns 0.
            return filled;
        }
        ++filled;
        nextOffset_ += chunk.bytes;
        pointsSoFar_ += chunk.points;
        ++index_;
    }
    // These totals are checked once, after the last entry, since an entry is checked only against
    // the points and bytes still left.
    if (index_ == chunks_) {
        finished_ = true;
        if (kept_ != nullptr)
            return filled;
        if (pointsSoFar_ != headerPoints_) {
            fail(formatted("its chunks hold %s, not the %llu of its header",
                           count(pointsSoFar_, "point").c_str(), ull{headerPoints_}));
            return filled;
        }
        // The chunks must fill exactly the bytes between the pointer and the table.
        if (!pointWise_ && nextOffset_ != tableOffset_) {
            fail(formatted("its chunks end at byte %llu, short of its chunk table at byte %llu",
                           ull{nextOffset_}, ull{tableOffset_}));
            return filled;
        }
    }
    return filled;
}

} // namespace laz
