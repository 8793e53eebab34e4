// The lines of the long listings (up to 65536 intensities and as many point
// source IDs), formatted exactly as printf formats them with the format given
// beside each use, ten times faster: on wide data printf alone would cost a
// third of the scan.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class Listing {
public:
    Listing &text(std::string_view s)
    {
        out_.append(s);
        return *this;
    }
    // As %*d, or %0*d with `zeros`: right-aligned in `width`, wider if need be.
    Listing &number(long long value, int width, bool zeros = false);
    // As %*.0f of the count converted to a double, as the figures are shown.
    Listing &count(uint64_t count, int width);
    // Writes what was formatted and starts again; false if the write failed.
    bool writeTo(std::FILE *f);

private:
    std::string out_;
};
