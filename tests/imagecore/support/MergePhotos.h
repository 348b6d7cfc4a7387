// Photos for the merge tests, made by code: a textured scene (value noise at
// three scales, so that an alignment finds every cell) of which shifted crops
// stand for exposures taken from slightly different places, flat pictures,
// and a writer of any of them as a PNG file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "imagecore/PixelRecords.h"
#include "platform/Text.h"

namespace testmerge {

// Deterministic noise in 0..255 at a lattice point.
inline uint32_t LatticeNoise(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return (h ^ (h >> 16)) & 0xFF;
}

// Bilinear value noise with cells of `cell` pixels.
inline uint32_t ValueNoise(int32_t x, int32_t y, int32_t cell, uint32_t seed) {
    const int32_t cx = x / cell, cy = y / cell, fx = x % cell, fy = y % cell;
    const uint32_t a = LatticeNoise(cx, cy, seed), b = LatticeNoise(cx + 1, cy, seed);
    const uint32_t c = LatticeNoise(cx, cy + 1, seed), d = LatticeNoise(cx + 1, cy + 1, seed);
    const uint32_t top = (a * uint32_t(cell - fx) + b * uint32_t(fx)) / uint32_t(cell);
    const uint32_t bottom = (c * uint32_t(cell - fx) + d * uint32_t(fx)) / uint32_t(cell);
    return (top * uint32_t(cell - fy) + bottom * uint32_t(fy)) / uint32_t(cell);
}

// The scene: w x h, opaque, channels from noise of 64, 16 and 4 pixels.
inline bool PaintScene(Bitmap32& out, uint32_t w, uint32_t h, uint32_t seed = 1) {
    if (!out.Create(w, h))
        return false;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = out.pixels + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t v = (2 * ValueNoise(int32_t(x), int32_t(y), 64, seed + c) +
                                    ValueNoise(int32_t(x), int32_t(y), 16, seed + 7 + c) +
                                    ValueNoise(int32_t(x), int32_t(y), 4, seed + 13 + c)) / 4;
                p[c] = uint8_t(16 + v * 7 / 8);
            }
            p[3] = 255;
        }
    }
    return true;
}

// The w x h part of the scene whose top-left pixel is (x, y).
inline bool CropScene(const Bitmap32& scene, Bitmap32& out, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (x + w > scene.width || y + h > scene.height || !out.Create(w, h))
        return false;
    for (uint32_t row = 0; row < h; ++row)
        std::memcpy(out.Row32(row), scene.Row32(y + row) + x, size_t(w) * 4);
    return true;
}

// One colour everywhere, opaque.
inline bool PaintFlat(Bitmap32& out, uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r) {
    if (!out.Create(w, h))
        return false;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        out.pixels[i * 4] = b;
        out.pixels[i * 4 + 1] = g;
        out.pixels[i * 4 + 2] = r;
        out.pixels[i * 4 + 3] = 255;
    }
    return true;
}

inline bool WritePhoto(const std::string& path, const Bitmap32& picture) {
    return picture.SaveFile(plat::FromUtf8(path).c_str(), false) != 0;
}

}  // namespace testmerge
