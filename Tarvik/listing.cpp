#include "listing.h"

#include <cstdlib>

Listing &Listing::number(long long value, int width, bool zeros)
{
    char digits[24];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const int used = n + (value < 0 ? 1 : 0);
    const size_t pad = width > used ? static_cast<size_t>(width - used) : 0;
    if (!zeros)
        out_.append(pad, ' ');
    if (value < 0)
        out_.push_back('-');
    if (zeros)
        out_.append(pad, '0');
    while (n > 0)
        out_.push_back(digits[--n]);
    return *this;
}

Listing &Listing::count(uint64_t count, int width)
{
    // A whole double prints as its integer; below 2^63 the conversion back
    // is exact, and counts never come near it.
    const double shown = static_cast<double>(count);
    if (shown < 9.2e18)
        return number(static_cast<long long>(shown), width);
    char wide[64];
    std::snprintf(wide, sizeof wide, "%*.0f", width, shown);
    return text(wide);
}

// A failed write shows in the stream's error flag, which the caller tests.
void Listing::flush()
{
    std::fwrite(out_.data(), 1, out_.size(), file_);
    out_.clear();
}
