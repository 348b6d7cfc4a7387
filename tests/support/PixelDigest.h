// Pixel records compared: a digest of the values with the size mixed in, for
// results pinned by tests that must stay byte for byte what the plain code
// gave, and the largest difference of one byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

template <typename R>
uint64_t PixelDigest(const R& b) {
    uint64_t d = 1469598103934665603ull;
    for (uint64_t i = 0; i < uint64_t(b.width) * b.height * 4; ++i)
        d = (d ^ b.pixels[i]) * 1099511628211ull;
    return d ^ (uint64_t(b.width) << 40) ^ b.height;
}

// The two records are of the same size.
template <typename R>
int MaxDifference(const R& a, const R& b) {
    int worst = 0;
    for (uint64_t i = 0; i < a.byteSize; ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}
