// A digest of a pixel record's values, its size mixed in: results pinned by
// tests that must stay byte for byte what the plain code gave.
#pragma once

#include <cstdint>

template <typename R>
uint64_t PixelDigest(const R& b) {
    uint64_t d = 1469598103934665603ull;
    for (uint64_t i = 0; i < uint64_t(b.width) * b.height * 4; ++i)
        d = (d ^ b.pixels[i]) * 1099511628211ull;
    return d ^ (uint64_t(b.width) << 40) ^ b.height;
}
