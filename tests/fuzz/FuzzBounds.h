// Bounds shared by the harnesses of the rewrite's readers, which read the
// input as the start of a long sparse file whose counts claim what its length
// allows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace fuzz {

constexpr uint64_t kSparseLength = uint64_t(2) << 30;
// Below the program's own (48 MiB), so that fuzzing stays fast.
constexpr size_t kRewriteBound = size_t(4) << 20;

// The input as the start of such a file: the rest reads as zeros.
inline std::function<bool(uint64_t, size_t, uint8_t*)> SparseRead(const uint8_t* data, size_t size) {
    return [data, size](uint64_t offset, size_t count, uint8_t* out) {
        std::fill_n(out, count, 0);
        if (offset < size)
            std::copy_n(data + offset, std::min<uint64_t>(count, size - offset), out);
        return true;
    };
}

}  // namespace fuzz
