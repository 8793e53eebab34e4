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

private:
    unsigned char *data_ = nullptr;
    size_t size_ = 0;
};
