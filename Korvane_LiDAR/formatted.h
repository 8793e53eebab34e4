// printf into a string of whatever length it takes: messages that are kept
// for later (a fault found by a thread, a refusal's reason) are built with it.
// Internal (C++ only, not installed).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace korvane {

[[gnu::format(printf, 1, 2)]] inline std::string formatted(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n <= 0)
        return {};
    std::string text(static_cast<size_t>(n) + 1, '\0');
    va_start(args, format);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(n));
    return text;
}

} // namespace korvane
