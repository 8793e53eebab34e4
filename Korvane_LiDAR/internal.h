// Helpers that the library's routines share and do not export.
#pragma once

#include "file_layer.h"

namespace korvane {

// Ends the process with status -1: how every routine that returns nothing
// reports a failure, once its message is printed and what it held released.
// The one place the library leaves the process; fuzz targets link their own.
[[noreturn]] void endProcess();

} // namespace korvane
