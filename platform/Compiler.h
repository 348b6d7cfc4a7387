// Compiler attributes the hot loops need.
#pragma once

#include <cstddef>

// Row loops that the compiler vectorises only with its full cost model (the
// build's -O2 keeps the cheap one) and with comparisons that raise no
// floating-point traps (the values are the same).
#define VECTORISED_ROW_LOOP __attribute__((optimize("vect-cost-model=dynamic", "no-trapping-math")))

// ThreadSanitizer checks an unaligned vector load or store as a range, one
// call for each: in a hot loop that costs many times the loop itself. Such a
// loop is marked UNCHECKED_BY_TSAN, and its caller has the bytes it may touch
// checked once a row with CheckReadsForTsan / CheckWritesForTsan (nothing in
// other builds), so that a race on them is still seen.
#define UNCHECKED_BY_TSAN __attribute__((no_sanitize_thread))

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_read_range(void* addr, unsigned long size);
extern "C" void __tsan_write_range(void* addr, unsigned long size);
inline void CheckReadsForTsan(const void* p, size_t bytes) {
    __tsan_read_range(const_cast<void*>(p), bytes);
}
inline void CheckWritesForTsan(void* p, size_t bytes) { __tsan_write_range(p, bytes); }
#else
inline void CheckReadsForTsan(const void*, size_t) {}
inline void CheckWritesForTsan(void*, size_t) {}
#endif
