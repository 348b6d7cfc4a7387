// Pixel blending of the layered document: the blend modes of BlendPixel64,
// the weighted mix of compositing and the pixel rule of merging a layer down.
// Pixels are four u16 in the order B, G, R, A.
#pragma once

#include <cstdint>

// BlendPixel64 modes (a layer's blend mode m of 1 .. 10 uses mode m - 1).
enum BlendPixelMode : int {
    kBlendPixelDarken = 0,
    kBlendPixelLighten = 1,
    kBlendPixelCopy = 2,   // 2 and 3, and any value outside 0 .. 9, copy the source whole
    kBlendPixelCopy2 = 3,
    kBlendPixelMultiply = 4,
    kBlendPixelScreen = 5,
    kBlendPixelOverlay = 6,
    kBlendPixelHardLight = 7,
    kBlendPixelSoftLight = 8,
    kBlendPixelDifference = 9,
};

// Output B, G, R from the backdrop and the source by the mode; the output's
// alpha is left as it was, except that the copying modes copy the source's
// alpha too. The output may be the backdrop or the source.
void BlendPixel64(const uint16_t* backdrop, const uint16_t* source, uint16_t* out, int mode);

// True when a layer's blend mode goes through BlendPixel64.
inline bool LayerBlendUsesTable(uint8_t blend) { return blend >= 1 && blend <= 10; }

// Weight in 1/256 of a layer pixel over the composite: opacity times the
// high byte of its alpha over 255, then scaled so that an opaque pixel gets
// the full 256 (rounded).
inline int CompositeWeight(uint8_t opacity, uint16_t alpha) {
    const int w = int(opacity) * int(alpha >> 8) / 255;  // 0 .. 255
    return (w * 256 + 127) / 255;                        // 0 .. 256
}

// One composite step: d moves toward the (blended) layer pixel by the weight;
// d's alpha never changes.
inline void CompositePixel(uint16_t* d, const uint16_t* s, uint8_t blend, int weight) {
    uint16_t e[4];
    const uint16_t* src = s;
    if (LayerBlendUsesTable(blend)) {
        e[3] = s[3];
        BlendPixel64(d, s, e, blend - 1);
        src = e;
    }
    for (int c = 0; c < 3; ++c) {
        const int32_t diff = int32_t(src[c]) - int32_t(d[c]);
        d[c] = uint16_t(int32_t(d[c]) + ((weight * diff) >> 8));
    }
}

// The merged pixel where both layers cover a position: the upper pixel u
// (with its layer's blend mode and opacity) over the lower pixel l (with its
// layer's opacity).
void MergePixel64(const uint16_t* lower, const uint16_t* upper, uint8_t upperBlend,
                  uint8_t upperOpacity, uint8_t lowerOpacity, uint16_t* out);
