// The decoding of one chunk into LAS records: its raw first point, then the
// coding that checkVlr resolved for the file, run over the rest.
#include "laz_codec.h"

#include "arithmetic.h"
#include "codings.h"
#include "fields.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <system_error>

namespace laz {

namespace {

// The chunk decoder's buffer: a 50000-point chunk (LASzip's default size) of
// format 3 takes about 400 KB, so most chunks come in two reads or fewer,
// and the buffer stays within the core's second-level cache.
constexpr size_t kChunkBufferBytes = size_t{256} << 10;

} // namespace

struct ChunkDecoder::State {
    ByteSource source{kChunkBufferBytes};
    Decoder dec;
    ItemDecoders items;
    const PointCoding *coding = nullptr;
    std::array<unsigned char, kMostRecordBytes> first{};
};

ChunkDecoder::ChunkDecoder() : state_(std::make_unique<State>()) {}

ChunkDecoder::~ChunkDecoder() = default;

void ChunkDecoder::fail(const std::string &what)
{
    if (fault_.empty())
        fault_ =
            formatted("its chunk at byte %llu (%s in %s) ", ull{chunk_.offset},
                      count(chunk_.points, "point").c_str(), count(chunk_.bytes, "byte").c_str()) +
            what;
}

// The chunk's range is not all in the file (it was cut after inspection), or
// could not be read, or the decoder needed bytes past its end (`what`).
void ChunkDecoder::failOverrun(const char *what)
{
    const ByteSource &source = state_->source;
    if (source.fileEnded())
        fail("runs past the end of the file");
    else if (source.readError() != 0)
        // Not strerror: decoders fail on several threads at once.
        fail("cannot be read: " + std::generic_category().message(source.readError()));
    else
        fail(what);
}

bool ChunkDecoder::begin(int fd, const Vlr &vlr, const Chunk &chunk)
{
    State &s = *state_;
    fault_.clear();
    chunk_ = chunk;
    done_ = 0;
    s.coding = pointCoding(vlr.coding);
    if (s.coding == nullptr) {
        fault_ = kUncheckedItems;
        return false;
    }
    recordSize_ = s.coding->recordSize;
    if (chunk.points == 0)
        return true;

    s.source.open(fd, chunk.offset, chunk.bytes);
    s.source.readRaw(s.first.data(), recordSize_);
    // A shortage of memory is no fault of the file: it ends the run as every
    // other shortage does, whichever chunk and thread meet it first.
    if (!s.coding->init(s.items, s.first.data())) {
        s.coding = nullptr;
        throw std::bad_alloc();
    }
    s.dec.start(s.source);
    if (s.source.fileEnded() || s.source.readError() != 0 || s.source.overran(s.dec.next())) {
        failOverrun("is corrupt: it is too short for one point");
        return false;
    }
    return true;
}

size_t ChunkDecoder::decode(unsigned char *records, size_t n)
{
    State &s = *state_;
    if (!fault_.empty() || s.coding == nullptr || done_ >= chunk_.points || n == 0)
        return 0;
    const size_t todo = static_cast<size_t>(std::min<uint64_t>(n, chunk_.points - done_));
    size_t first = 0;
    if (done_ == 0) {
        std::memcpy(records, s.first.data(), recordSize_);
        first = 1;
    }
    s.coding->run(s.dec, s.source, s.items, records + first * recordSize_, todo - first);
    done_ += todo;

    // The writer ends a chunk with exactly the bytes its reader takes: its
    // coder's last flush is padded to four bytes, the four the reader took
    // ahead when it started. So a valid chunk is used up exactly.
    if (s.source.fileEnded() || s.source.readError() != 0 || s.source.overran(s.dec.next())) {
        failOverrun("is corrupt: its points need more bytes than it holds");
    } else if (s.dec.corrupt()) {
        fail("is corrupt: it codes what no writer codes");
    } else if (done_ == chunk_.points && s.source.consumed(s.dec.next()) != chunk_.bytes) {
        fail(formatted("is corrupt: its points end after %llu of its bytes",
                       ull{s.source.consumed(s.dec.next())}));
    }
    return fault_.empty() ? todo : 0;
}

} // namespace laz
