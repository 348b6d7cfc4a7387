// Photos for the merge tests, made by code: a textured scene (the alignment
// tests' texture, so that an alignment finds every cell) of which shifted crops
// stand for exposures taken from slightly different places, flat pictures,
// and a writer of any of them as a PNG file.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "filters/support/GeometryFixtures.h"
#include "imagecore/PixelRecords.h"
#include "platform/Text.h"

namespace testmerge {

// The scene: w x h, opaque, each channel the alignment tests' texture taken
// at another place, so that the channels differ.
inline bool PaintScene(Bitmap32& out, uint32_t w, uint32_t h, uint32_t seed = 1) {
    if (!out.Create(w, h))
        return false;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = out.pixels + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            for (uint32_t c = 0; c < 3; ++c)
                p[c] = uint8_t(std::lround(filtertest::Texture(x + 3000.0 * (c + seed), y)));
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
