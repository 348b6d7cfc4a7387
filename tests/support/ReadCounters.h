// The bytes read from files so far, as the kernel counts them (every read
// call, whatever it reads), by the calling thread or by the whole process: a
// test tells how much a decode read, or that one under way has stopped.
#pragma once

#include <cstdint>
#include <cstdio>

namespace readcounters {

// The "rchar" line of a /proc io file; 0 when it cannot be read.
inline uint64_t ReadChars(const char* ioFile) {
    FILE* f = std::fopen(ioFile, "r");
    unsigned long long bytes = 0;
    if (f) {
        if (std::fscanf(f, "rchar: %llu", &bytes) != 1)
            bytes = 0;
        std::fclose(f);
    }
    return bytes;
}

inline uint64_t ThreadReadBytes() { return ReadChars("/proc/thread-self/io"); }
inline uint64_t ProcessReadBytes() { return ReadChars("/proc/self/io"); }

}  // namespace readcounters
