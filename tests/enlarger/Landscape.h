// A sky, a sun and a hill, 900 x 600 times a scale: a picture whose darkened,
// cropped or framed parts are easy to see in the screenshots.
#pragma once

#include <cmath>
#include <cstdint>

#include "imagecore/PixelRecords.h"

namespace enlargertest {

inline bool PaintLandscape(OwnedBitmap64& picture, uint32_t scale) {
    if (!picture.Create(900 * scale, 600 * scale))
        return false;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) {
            uint16_t* p = picture.Row(y) + 4 * x;
            const bool sun = std::hypot(double(x) - 650.0 * scale, double(y) - 180.0 * scale) < 70.0 * scale;
            const bool hill = y > 420.0 * scale + 60.0 * scale * std::sin(x / (120.0 * scale));
            p[0] = hill ? 3000 : sun ? 8000 : uint16_t(60000 - y * 50 / scale);
            p[1] = hill ? 20000 : sun ? 50000 : uint16_t(30000 - y * 20 / scale);
            p[2] = hill ? 4000 : sun ? 64000 : uint16_t(8000 + y * 10 / scale);
            p[3] = 0xFFFF;
        }
    return true;
}

}  // namespace enlargertest
