// The one way the project opens, reads and recognises a file.
#include "file_layer.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvane {

int openFile(const char *path, int flags)
{
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || fd > 2)
        return fd;
    // A standard stream was closed: move the file above them.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // errno is saved across close so that a failed F_DUPFD_CLOEXEC reports its own error; moved is
    // then -1.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

ssize_t readFully(int fd, void *buffer, size_t size, off_t offset)
{
    size_t got = 0;
    while (got < size) {
        char *to = static_cast<char *>(buffer) + got;
        // pread starts each retry at offset plus got, so a short read continues where it stopped:
        // offset 100 after 40 bytes reads at 140.
        const ssize_t n = offset < 0 ? read(fd, to, size - got)
                                     : pread(fd, to, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file: the bytes so far are returned, possibly fewer than size.
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

void Descriptor::reset(int fd)
{
    // The fd_ != fd test keeps reset(get()) from closing the descriptor it must then hold.
    if (fd_ >= 0 && fd_ != fd)
        ::close(fd_);
    fd_ = fd;
}

// release() leaves fd_ at -1 first, so the destructor never closes it again; with nothing held,
// close(-1) fails and this returns false.
bool Descriptor::close() { return ::close(release()) == 0; }

FileStamp stampOf(const struct stat &st)
{
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

bool sameFile(const FileStamp &a, const FileStamp &b, bool compareDevice)
{
    // Nanoseconds are compared too, so a change within the same second still shows where the file
    // system records them.
    return (!compareDevice || a.device == b.device) && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

} // namespace korvane
