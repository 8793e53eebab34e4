// The decoder's byte supply: one range of a file, fetched a buffer at a time,
// and the decoder's start.
#include "arithmetic.h"

#include "file_layer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace laz {

ByteSource::ByteSource(size_t bufferBytes)
    : buffer_(new uint8_t[bufferBytes + kStepBytes]), capacity_(bufferBytes)
{
    static_assert(kStepBytes < size_t{64} << 10, "the buffer must hold many steps");
}

void ByteSource::open(int fd, uint64_t offset, uint64_t bytes)
{
    fd_ = fd;
    filePosition_ = offset;
    unread_ = bytes;
    fetched_ = 0;
    overran_ = fileEnded_ = false;
    readError_ = 0;
    cursor_ = buffer_.get();
    fetch(0);
}

void ByteSource::fetch(size_t keep)
{
    uint8_t *const base = buffer_.get();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(unread_, capacity_ - keep));
    const ssize_t n = korvane::readFully(fd_, base + keep, want, static_cast<off_t>(filePosition_));
    // Fewer bytes than asked: the file ends there; none at all on an error.
    size_t got = 0;
    if (n < 0)
        readError_ = errno;
    else if ((got = static_cast<size_t>(n)) < want)
        fileEnded_ = true;
    filePosition_ += got;
    fetched_ += got;
    unread_ = got == want ? unread_ - got : 0;
    dataEnd_ = base + keep + got;
    if (unread_ == 0) {
        // The range is all here: zeros behind it, for a corrupt step to read.
        std::memset(base + keep + got, 0, kStepBytes);
        safe_ = dataEnd_;
    } else {
        safe_ = dataEnd_ - kStepBytes;
    }
}

const uint8_t *ByteSource::refill(const uint8_t *next)
{
    if (next > dataEnd_)
        overran_ = true;
    if (unread_ == 0) {
        // Nothing more to fetch; a decoder that went past the end restarts
        // in the zeros (its work is void now).
        return next > dataEnd_ ? dataEnd_ : next;
    }
    const size_t keep = static_cast<size_t>(dataEnd_ - next);
    std::memmove(buffer_.get(), next, keep);
    fetch(keep);
    return buffer_.get();
}

uint64_t ByteSource::consumed(const uint8_t *next) const
{
    return fetched_ - static_cast<uint64_t>(dataEnd_ - next);
}

void ByteSource::readRaw(unsigned char *out, size_t n)
{
    while (n > 0) {
        if (cursor_ == dataEnd_) {
            if (unread_ == 0) {
                overran_ = true;
                std::memset(out, 0, n);
                return;
            }
            fetch(0);
            cursor_ = buffer_.get();
            continue;
        }
        const size_t take = std::min(n, static_cast<size_t>(dataEnd_ - cursor_));
        std::memcpy(out, cursor_, take);
        cursor_ += take;
        out += take;
        n -= take;
    }
}

void Decoder::start(ByteSource &source, bool interleaved)
{
    interleaved_ = interleaved;
    next_ = source.cursor();
    keepFed(source);
    length_ = 0xFFFFFFFFu;
    value_ = 0;
    for (int k = 0; k < 4; ++k)
        value_ = (value_ << 8) | *next_++;
    corrupt_ = false;
    // A writer's value always lies inside the interval; every step keeps it
    // there, which keeps the symbol lookup inside its table. Only corrupt
    // bytes start at the top.
    if (value_ >= length_) {
        value_ = length_ - 1;
        corrupt_ = true;
    }
}

} // namespace laz
