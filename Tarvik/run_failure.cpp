/*
 * Ends a failed run by throwing RunFailed, after any printf-style message.
 */
#include "run_failure.h"

#include <cstdarg>
#include <cstdio>

void failRun() { throw RunFailed{}; }

void failRun(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    throw RunFailed{};
}
