// A picture with the entropy of a photo for the benchmarks: smooth shading,
// edges, fine texture and sensor-like noise, the same on every run.
#pragma once

#include "imagecore/PixelRecords.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline bool MakePhoto(Bitmap32* photo, uint32_t width, uint32_t height) {
    if (!photo->Create(width, height))
        return false;
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* p = photo->pixels + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 24) & 15) - 8;
            const double shade = 0.5 + 0.5 * std::sin(x * 0.003) * std::cos(y * 0.004);
            const int texture = ((x / 37 + y / 23) & 1) ? 18 : 0;
            const int detail = int(20 * std::sin(x * 0.21 + y * 0.13));
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp(int(60 + 120 * shade) + noise + detail);
            p[1] = clamp(int(40 + 170 * shade) + texture + noise);
            p[2] = clamp(int(200 - 150 * shade) + texture + noise - detail);
            p[3] = 255;
        }
    }
    return true;
}

// A random, non-repeating texture over the photo: the photo's own pattern
// repeats every few dozen pixels, which an alignment's cell search over a
// radius of 45 coarse pixels would confuse.
inline bool AddRandomTexture(Bitmap32* scene) {
    constexpr uint32_t kSpacing = 6;
    const uint32_t width = scene->width, height = scene->height;
    const uint32_t gw = width / kSpacing + 2, gh = height / kSpacing + 2;
    std::vector<float> lattice(size_t(gw) * gh);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-45, 45);
    for (float& v : lattice)
        v = spread(random);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* p = scene->pixels + size_t(y) * width * 4;
        const uint32_t gy = y / kSpacing;
        const float v = float(y % kSpacing) / kSpacing;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            const uint32_t gx = x / kSpacing;
            const float u = float(x % kSpacing) / kSpacing;
            const float* g = lattice.data() + size_t(gy) * gw + gx;
            const float n = (g[0] * (1 - u) + g[1] * u) * (1 - v) + (g[gw] * (1 - u) + g[gw + 1] * u) * v;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t(std::clamp(int(std::lround(p[c] + n)), 0, 255));
        }
    }
    return true;
}

// The picture as a binary PPM file, the input of the command-line encoders.
inline bool WritePpm(const Bitmap32& photo, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%u %u\n255\n", photo.width, photo.height);
    std::vector<uint8_t> row(size_t(photo.width) * 3);
    for (uint32_t y = 0; y < photo.height; ++y) {
        const uint8_t* p = photo.pixels + size_t(y) * photo.width * 4;
        for (uint32_t x = 0; x < photo.width; ++x, p += 4) {
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

}  // namespace bench
