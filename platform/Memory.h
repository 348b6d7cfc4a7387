// Arrays whose allocation failure is a null pointer, never an exception: a
// picture too large for the memory left fails its operation cleanly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <unistd.h>

namespace plat {

// At least one element, so an empty range still has an array to point at.
// Null when the heap is exhausted or the count is beyond any picture the
// records can hold (2^32 elements), which is refused rather than tried.
template <typename T>
std::unique_ptr<T[]> AllocArray(uint64_t count) {
    if (count > (uint64_t(1) << 32))
        return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[count ? size_t(count) : 1]);
}

// The machine's physical memory in bytes; 0 when the system does not say.
inline uint64_t PhysicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) : 0;
}

}  // namespace plat
