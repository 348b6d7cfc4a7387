// The harnesses linked into the replay program: each harness file's
// LLVMFuzzerTestOneInput is compiled under the name OrbiscaFuzz_<Name>, and
// the build writes this table of them (tests/fuzz/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzTarget {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

extern const FuzzTarget kFuzzTargets[];
extern const size_t kFuzzTargetCount;
