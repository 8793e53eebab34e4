// The one way the library opens a file, and reads one.
#include "internal.h"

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
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

ssize_t readFully(int fd, void *buffer, size_t size, off_t offset)
{
    size_t got = 0;
    while (got < size) {
        char *to = static_cast<char *>(buffer) + got;
        const ssize_t n = offset < 0 ? read(fd, to, size - got)
                                     : pread(fd, to, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

} // namespace korvane
