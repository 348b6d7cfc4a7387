// Fixtures of the alignment, merge and warp tests: a non-repeating texture
// defined at any real position (so a picture can be made moved and turned
// exactly), and small ramps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "imagecore/PixelRecords.h"

namespace filtertest {

inline double LatticeValue(int64_t x, int64_t y) {
    uint64_t h = uint64_t(x) * 0x9E3779B97F4A7C15ull ^ (uint64_t(y) * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return double(h & 0xFFFF) / 65535.0;
}

// Smoothly interpolated random lattice of the given spacing, 0 .. 1.
inline double ValueNoise(double x, double y, double spacing) {
    const double gx = x / spacing, gy = y / spacing;
    const double fx0 = std::floor(gx), fy0 = std::floor(gy);
    const int64_t ix = int64_t(fx0), iy = int64_t(fy0);
    auto smooth = [](double t) { return t * t * (3 - 2 * t); };
    const double u = smooth(gx - fx0), v = smooth(gy - fy0);
    const double top = LatticeValue(ix, iy) * (1 - u) + LatticeValue(ix + 1, iy) * u;
    const double bottom = LatticeValue(ix, iy + 1) * (1 - u) + LatticeValue(ix + 1, iy + 1) * u;
    return top * (1 - v) + bottom * v;
}

// Grey texture level 30 .. 225 at a real position.
inline double Texture(double x, double y) { return 30 + 150 * ValueNoise(x, y, 5.0) + 45 * ValueNoise(x, y, 1.7); }

// An 8-bit grey picture whose pixel (x, y) shows the texture at where(x, y).
inline void FillTexture(Bitmap32* b, uint32_t w, uint32_t h,
                        const std::function<void(double, double, double*, double*)>& where) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = b->pixels + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            double tx = x, ty = y;
            if (where)
                where(x, y, &tx, &ty);
            const uint8_t v = uint8_t(std::lround(Texture(tx, ty)));
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    }
}

// Each pixel of a 16-bit picture from f(x, y) into B, G and R; alpha opaque.
inline void Fill64(Bitmap64* b, uint32_t w, uint32_t h, const std::function<uint16_t(uint32_t, uint32_t)>& f) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = b->Row(y) + size_t(x) * 4;
            p[0] = p[1] = p[2] = f(x, y);
            p[3] = 0xFFFF;
        }
}

}  // namespace filtertest
