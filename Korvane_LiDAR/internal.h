// Helpers that the library's routines share and do not export.
#pragma once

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

} // namespace korvane
