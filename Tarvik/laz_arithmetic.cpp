// The decoder's byte supply: one range of a file, fetched a buffer at a time.
#include "laz_arithmetic.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace laz {

Decoder::Decoder(size_t bufferBytes)
    : buffer_(new uint8_t[bufferBytes]), capacity_(bufferBytes)
{
}

void Decoder::open(int fd, uint64_t offset, uint64_t bytes)
{
    fd_ = fd;
    filePosition_ = offset;
    unread_ = bytes;
    fetched_ = 0;
    next_ = end_ = buffer_.get();
    overran_ = fileEnded_ = corrupt_ = false;
    readError_ = 0;
    value_ = length_ = 0;
}

uint8_t Decoder::refill()
{
    if (unread_ == 0) {
        // Past the range: zeros, a few at a time, each time noted.
        overran_ = true;
        next_ = zeros_.data();
        end_ = zeros_.data() + zeros_.size();
        return *next_++;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(unread_, capacity_));
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(fd_, buffer_.get() + got, want - got,
                                static_cast<off_t>(filePosition_ + got));
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            fileEnded_ = true;
            break;
        } else if (errno != EINTR) {
            readError_ = errno;
            break;
        }
    }
    if (got == 0) {
        // Nothing more can come from the file: the range is over.
        unread_ = 0;
        return refill();
    }
    filePosition_ += got;
    fetched_ += got;
    unread_ = got == want ? unread_ - got : 0;
    next_ = buffer_.get();
    end_ = buffer_.get() + got;
    return *next_++;
}

uint64_t Decoder::consumed() const
{
    // Everything fetched, less what the window still holds (the zeros past
    // the end are not the range's).
    return overran_ ? fetched_ : fetched_ - static_cast<uint64_t>(end_ - next_);
}

void Decoder::readRaw(unsigned char *out, size_t n)
{
    while (n > 0) {
        if (next_ == end_) {
            *out++ = refill();
            --n;
            continue;
        }
        const size_t take = std::min(n, static_cast<size_t>(end_ - next_));
        std::memcpy(out, next_, take);
        next_ += take;
        out += take;
        n -= take;
    }
}

void Decoder::start()
{
    length_ = 0xFFFFFFFFu;
    value_ = 0;
    for (int k = 0; k < 4; ++k)
        value_ = (value_ << 8) | nextByte();
}

} // namespace laz
