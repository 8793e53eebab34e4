// The decoding of one chunk into LAS records: its raw first point, then the
// coding that checkVlr resolved for the file, run over the rest; or, for a
// layered chunk, the layers asked for.
#include "laz_codec.h"

#include "arithmetic.h"
#include "codings.h"
#include "fields.h"
#include "layered.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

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
    std::vector<unsigned char> first;
    // Layered chunks: their decoder, made for the first, and the file's items.
    std::unique_ptr<LayeredChunkDecoder> layered;
    LayeredLayout layout;
    bool isLayered = false;
};

ChunkDecoder::ChunkDecoder() : state_(std::make_unique<State>()) {}

ChunkDecoder::~ChunkDecoder() = default;

void ChunkDecoder::fail(const std::string &what)
{
    if (fault_.empty())
        fault_ = chunkFault(chunk_, what);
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

bool ChunkDecoder::begin(int fd, const Vlr &vlr, const Chunk &chunk, uint32_t layers)
{
    State &s = *state_;
    fault_.clear();
    chunk_ = chunk;
    done_ = 0;
    s.coding = nullptr;
    s.isLayered = vlr.coding == kLayeredCoding;
    if (s.isLayered) {
        // Resolved again here, as cheap as a look at the VLR's few items.
        if (!resolveLayered(vlr.items, s.layout).empty()) {
            s.isLayered = false;
            fault_ = kUncheckedItems;
            return false;
        }
        recordSize_ = s.layout.recordSize;
        if (!s.layered)
            s.layered = std::make_unique<LayeredChunkDecoder>();
        if (!s.layered->begin(fd, s.layout, chunk, layers)) {
            fail(s.layered->fault());
            return false;
        }
        return true;
    }
    s.coding = pointCoding(vlr.coding);
    if (s.coding == nullptr) {
        fault_ = kUncheckedItems;
        return false;
    }
    recordSize_ = recordBytes(vlr);
    if (chunk.points == 0)
        return true;

    s.first.resize(recordSize_);
    s.source.open(fd, chunk.offset, chunk.bytes);
    s.source.readRaw(s.first.data(), recordSize_);
    // A shortage of memory is no fault of the file: it ends the run as every
    // other shortage does, whichever chunk and thread meet it first.
    if (!s.coding->init(s.items, s.first.data(), recordSize_ - s.coding->recordSize)) {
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
    if (s.isLayered) {
        const size_t got = fault_.empty() ? s.layered->decode(records, n) : 0;
        if (!s.layered->fault().empty())
            fail(s.layered->fault());
        done_ += got;
        return got;
    }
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
