// Bounds shared by the harnesses of the rewrite's readers, which read the
// input as the start of a long sparse file whose counts claim what its length
// allows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

constexpr uint64_t kSparseLength = uint64_t(2) << 30;
// Below the program's own (48 MiB), so that fuzzing stays fast.
constexpr size_t kRewriteBound = size_t(4) << 20;

}  // namespace fuzz
