// Zeroed memory in a mapping of its own, which the kernel may back with
// 2 MiB pages. On some virtual machines every first touch of a 4 KiB page
// costs as much as counting ten thousand records; a scan's counters and
// blocks would take a thousand of them.
#pragma once

#include <cstddef>

class HugeMemory {
public:
    explicit HugeMemory(size_t bytes);
    ~HugeMemory();
    HugeMemory(const HugeMemory &) = delete;
    HugeMemory &operator=(const HugeMemory &) = delete;

    // Null when the memory could not be had.
    unsigned char *data() const { return data_; }

    // The memory given for `bytes`: whole huge pages.
    static constexpr size_t usableBytes(size_t bytes)
    {
        return (bytes + kHugePage - 1) / kHugePage * kHugePage;
    }
    // The anonymous mapping asked of the system for `bytes`: one huge page
    // more, so that whole pages can start on a huge page boundary.
    static constexpr size_t mappedBytes(size_t bytes) { return usableBytes(bytes) + kHugePage; }

private:
    static constexpr size_t kHugePage = size_t{2} << 20;
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};
