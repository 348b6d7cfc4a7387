/*
 * Works on one pixel at a time and keeps no state. BlendPixel64 runs each colour channel through
 * its mode's formula on the 0 .. 65535 scale. MergePixel64 uses it to blend the upper colour
 * against the lower, then mixes the result over the lower by coverage. Mixed colours are gathered
 * in a local array before writing, so the output may overlap an input.
 */
#include "imagecore/Blend.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

inline uint32_t Multiply(uint32_t b, uint32_t s) { return uint32_t((uint64_t(b) * s + 32767) >> 16); }

inline uint32_t Screen(uint32_t b, uint32_t s) {
    // Dividing by 65535 keeps the ends exact: s = 0 gives back b, s = 65535 gives 65535.
    return 65535 - uint32_t((uint64_t(65535 - s) * (65535 - b) + 32767) / 65535);
}

// Overlay and hard light differ only in which channel picks the branch.
inline uint32_t Overlay(uint32_t key, uint32_t b, uint32_t s) {
    // The key is b or s, so one factor is at most 32767 in either branch: 32767 * 65535 >> 15 is
    // 65533, still within a channel.
    if (key < 32768)
        return uint32_t((uint64_t(s) * b) >> 15);
    return 65535 - uint32_t((uint64_t(65535 - s) * (65535 - b)) >> 15);
}

uint16_t SoftLight(uint32_t b, uint32_t s) {
    const double B = b / 65535.0;
    const double C = std::sqrt(s / 65535.0);
    double r;
    if (B <= 0.5) {
        // At b = 0 this reduces to C * C, the source itself; towards B = 0.5 it rises to C.
        r = C - (1 - 2 * B) * C * (1 - C);
    } else {
        const double D = C <= 0.25 ? ((16 * C - 12) * C + 4) * C : C;
        r = C + (2 * B - 1) * (D - C);
    }
    const double v = r * 65535;
    if (!(v > 0))
        return 0;
    return v >= 65535 ? 65535 : uint16_t(v);
}

}  // namespace

void BlendPixel64(const uint16_t* backdrop, const uint16_t* source, uint16_t* out, int mode) {
    if (mode < 0 || mode > 9 || mode == kBlendPixelCopy || mode == kBlendPixelCopy2) {
        std::memmove(out, source, 4 * sizeof(uint16_t));
        return;
    }
    uint16_t result[3];
    for (int c = 0; c < 3; ++c) {
        const uint32_t b = backdrop[c], s = source[c];
        uint32_t v = 0;
        switch (mode) {
        case kBlendPixelDarken: v = b < s ? b : s; break;
        case kBlendPixelLighten: v = b > s ? b : s; break;
        case kBlendPixelMultiply: v = Multiply(b, s); break;
        case kBlendPixelScreen: v = Screen(b, s); break;
        case kBlendPixelOverlay: v = Overlay(b, b, s); break;
        case kBlendPixelHardLight: v = Overlay(s, b, s); break;
        case kBlendPixelSoftLight: v = SoftLight(b, s); break;
        case kBlendPixelDifference: v = uint32_t(std::abs(int32_t(b) - int32_t(s))); break;
        default: break;
        }
        result[c] = uint16_t(v);
    }
    std::memcpy(out, result, sizeof result);
}

void MergePixel64(const uint16_t* lower, const uint16_t* upper, uint8_t upperBlend,
                  uint8_t upperOpacity, uint8_t lowerOpacity, uint16_t* out) {
    uint16_t colour[4];
    std::memcpy(colour, upper, sizeof colour);
    if (LayerBlendUsesTable(upperBlend))
        BlendPixel64(lower, upper, colour, upperBlend - 1);
    const uint64_t h = uint64_t(upperOpacity) * upper[3] / 255;
    if (h < 1) {
        std::memmove(out, lower, 4 * sizeof(uint16_t));
        return;
    }
    const uint64_t j = uint64_t(lowerOpacity) * lower[3] / 255;
    const uint64_t k = (h * 65535 + j * (65535 - h)) / 65535;  // at least h, so never 0
    // Since k >= h, q is at most 65535 and 65535 - q cannot wrap. For h = 32896, an opaque lower
    // gives q = 32896; a fully transparent one gives q = 65535, the upper colour alone.
    const uint64_t q = h * 65535 / k;
    uint16_t result[4];
    for (int c = 0; c < 3; ++c)
        result[c] = uint16_t((colour[c] * q + lower[c] * (65535 - q) + 32767) / 65535);
    result[3] = uint16_t(k);
    std::memcpy(out, result, sizeof result);
}
