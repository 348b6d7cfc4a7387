// How the enlargement quality is measured, shared by the quality test and the
// quality benchmark: the low-resolution input as the training makes it (and
// as a JPEG file gives it back), the centred Lanczos-3 resize a user would
// otherwise pick, and the luma PSNR of a result against the photo's grey plane.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PixelRecords.h"
#include "tests/imagecore/support/TestJpeg.h"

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

// The input as a user's photo holds it: its sRGB bytes saved as a JPEG of the
// quality (standard 4:2:0 subsampling) and decoded again into the working space.
inline bool JpegRoundTrip(const Bitmap64* input, int quality, Bitmap64* out) {
    OwnedBitmap32 rgb, decoded;
    if (!rgb.Create(input->width, input->height) || !input->ToBitmap32Plain(&rgb))
        return false;
    const std::vector<uint8_t> bytes = testjpeg::Encode(rgb, quality, true);
    return !bytes.empty() && DecodeJpegMemory(bytes.data(), bytes.size(), &decoded) == 1 &&
           decoded.width == input->width && decoded.height == input->height &&
           out->Create(input->width, input->height) && SrgbToWorking(&decoded, out) == 1;
}

// Centred Lanczos-3 resize of an 8-bit plane to w x h: pixel centres line up
// (source x = (x + 0.5) * in / out - 0.5), edges are clamped, the kernel
// widens by the ratio when shrinking; separable, rounded once at the end.
inline bool Lanczos3(const Plane8* src, Plane8* dst, uint32_t w, uint32_t h) {
    struct Tap {
        uint32_t at;
        double weight;
    };
    // The normalised taps of every output position along one axis.
    auto axis = [](uint32_t in, uint32_t out) {
        const double scale = double(in) / out, stretch = std::max(1.0, scale), reach = 3 * stretch;
        std::vector<std::vector<Tap>> taps(out);
        for (uint32_t o = 0; o < out; ++o) {
            const double centre = (o + 0.5) * scale - 0.5;
            double sum = 0;
            for (int i = int(std::floor(centre - reach)) + 1; i <= int(std::ceil(centre + reach)) - 1; ++i) {
                const double t = (i - centre) / stretch, pt = std::numbers::pi * t;
                const double k = t == 0 ? 1 : std::abs(t) >= 3 ? 0 : 3 * std::sin(pt) * std::sin(pt / 3) / (pt * pt);
                if (k == 0)
                    continue;
                taps[o].push_back({uint32_t(std::clamp(i, 0, int(in) - 1)), k});
                sum += k;
            }
            for (Tap& t : taps[o])
                t.weight /= sum;
        }
        return taps;
    };
    if (!src->width || !src->height || !w || !h || !dst->Create(w, h))
        return false;
    const auto across = axis(src->width, w), down = axis(src->height, h);
    std::vector<double> rows(size_t(w) * src->height);
    for (uint32_t y = 0; y < src->height; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double v = 0;
            for (const Tap& t : across[x])
                v += t.weight * src->Row(y)[t.at];
            rows[size_t(y) * w + x] = v;
        }
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double v = 0;
            for (const Tap& t : down[y])
                v += t.weight * rows[size_t(t.at) * w + x];
            dst->Row(y)[x] = uint8_t(std::clamp(std::lround(v), 0L, 255L));
        }
    return true;
}

// The 8-bit luma the enlargement left in its result: its grey plane, the
// luma the program enlarges (the network modes rebuild the colour so that
// its grey is their enlarged plane) and the one the reference is taken in.
inline bool ResultLuma(const Bitmap64* result, Plane8* out) {
    return result->ToGreyPlane8(out) != 0;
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
