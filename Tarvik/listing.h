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
    // Lines go to `f` a few kilobytes at a time, and the rest when it goes.
    explicit Listing(std::FILE *f) : file_(f) {}
    ~Listing() { flush(); }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    Listing &text(std::string_view s)
    {
        out_.append(s);
        return *this;
    }
    // As %*d, or %0*d with `zeros`: right-aligned in `width`, wider if need be.
    Listing &number(long long value, int width, bool zeros = false);
    // As %*.0f of the count converted to a double, as the figures are shown.
    Listing &count(uint64_t count, int width);
    // Ends a line.
    void line()
    {
        out_.push_back('\n');
        if (out_.size() >= kFlushBytes)
            flush();
    }
    void flush();

private:
    // Small enough to stay in cache, large enough to write seldom.
    static constexpr size_t kFlushBytes = 32 << 10;
    std::FILE *file_;
    std::string out_;
};
