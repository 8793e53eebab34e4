// How the library ends the process. Kept apart so that a caller driving the
// routines in-process (the fuzz targets) can link its own ending instead.
#include "internal.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

void endProcess() { std::exit(-1); }

} // namespace korvane
