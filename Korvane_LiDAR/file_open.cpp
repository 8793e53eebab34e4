// The one way the library opens a file.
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

} // namespace korvane
