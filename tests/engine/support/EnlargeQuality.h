// How the enlargement quality is measured, shared by the quality test and the
// quality benchmark: the low-resolution input as the training makes it, and
// the luma PSNR of a result against the photo's grey plane.
#pragma once

#include <cmath>
#include <cstdint>

#include "imagecore/ColourPipeline.h"
#include "imagecore/PixelRecords.h"

// The 3 x 3 area average of every working-space channel, (sum + 4) / 9.
inline bool AreaThird(const Bitmap64* src, Bitmap64* dst) {
    const uint32_t w = src->width / 3, h = src->height / 3;
    if (!dst->Create(w, h))
        return false;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (uint32_t j = 0; j < 3; ++j)
                    for (uint32_t i = 0; i < 3; ++i)
                        sum += src->Row(3 * y + j)[(3 * x + i) * 4 + c];
                dst->Row(y)[x * 4 + c] = uint16_t((sum + 4) / 9);
            }
    return true;
}

// The 8-bit luma the enlargement left in its result: the luma-chroma luma,
// sRGB-encoded (the network modes store their enlarged plane there).
inline bool ResultLuma(const Bitmap64* result, Plane8* out) {
    OwnedBitmap64 copy;
    if (!copy.CopyFrom(result) || !out->Create(result->width, result->height))
        return false;
    copy.ToYCbCr();
    for (uint32_t y = 0; y < copy.height; ++y)
        for (uint32_t x = 0; x < copy.width; ++x)
            out->Row(y)[x] = LinearToSrgbTable[copy.Row(y)[x * 4 + 2]];
    return true;
}

// PSNR of two planes of the same size; 99 dB when they are equal.
inline double Psnr(const Plane8* a, const Plane8* b) {
    double sum = 0;
    for (uint32_t y = 0; y < a->height; ++y)
        for (uint32_t x = 0; x < a->width; ++x) {
            const double d = double(a->Row(y)[x]) - double(b->Row(y)[x]);
            sum += d * d;
        }
    const double mse = sum / (double(a->width) * a->height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}
