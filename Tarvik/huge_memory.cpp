#include "huge_memory.h"

#include <cstdint>
#include <sys/mman.h>

HugeMemory::HugeMemory(size_t bytes)
{
    // Whole huge pages, on a huge page boundary: map one more and trim.
    const size_t size = usableBytes(bytes);
    void *mapped = mmap(nullptr, mappedBytes(bytes), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    auto *start = static_cast<unsigned char *>(mapped);
    const size_t lead = (kHugePage - reinterpret_cast<uintptr_t>(start) % kHugePage) % kHugePage;
    if (lead > 0)
        munmap(start, lead);
    munmap(start + lead + size, kHugePage - lead);
    data_ = start + lead;
    size_ = size;
    // Advice only: without it the memory is the same, in small pages.
    madvise(data_, size_, MADV_HUGEPAGE);
}

HugeMemory::~HugeMemory()
{
    if (data_ != nullptr)
        munmap(data_, size_);
}
