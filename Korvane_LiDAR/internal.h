// Helpers that the library's routines share and do not export.
#pragma once

#include <sys/types.h>

namespace korvane {

// Ends the process with status -1: how every routine that returns nothing
// reports a failure, once its message is printed and what it held released.
// The one place the library leaves the process; fuzz targets link their own.
[[noreturn]] void endProcess();

// Opens `path` without waiting (a FIFO with no writer would block for ever)
// and never as descriptor 0, 1 or 2, whatever the caller left closed: a file
// that became standard output would receive the library's own messages.
// Flags are those of open(2); returns the descriptor or -1 with errno set.
int openFile(const char *path, int flags);

// Reads up to `size` bytes at `offset`, or from where the file stands when
// `offset` is -1 (a FIFO or a device has no offsets), again after an
// interrupted or short read, so that fewer bytes mean the file ends there.
// Returns the bytes read, or -1 with errno set.
ssize_t readFully(int fd, void *buffer, size_t size, off_t offset);

} // namespace korvane
