/*
 * Warps a picture by walking over the target and asking, for each pixel, where in the source it
 * comes from, so the target has no holes. CRotate and CBarrelDistort differ in that mapping and
 * share SampleWarp64 for the bilinear read. Positions outside the source give zero alpha, and
 * CropToFilledRectangle relies on this afterwards to find how far the picture reaches. The crop
 * therefore has to run after the whole target is written.
 */
#include "filters/Rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imagecore/DocumentGeometry.h"

namespace {

// With opaqueInside the stored alpha is ignored, so even a transparent source pixel counts as
// covered; outside the picture, alpha is 0 in either case.
inline uint32_t WarpChannel(const Bitmap64* p, int64_t x, int64_t y, int c, bool opaqueInside) {
    if (x < 0 || y < 0 || x >= int64_t(p->width) || y >= int64_t(p->height))
        return 0;
    if (c == 3 && opaqueInside)
        return 65535;
    return p->pixels[(uint64_t(y) * p->width + uint64_t(x)) * 4 + c];
}

}  // namespace

void SampleWarp64(const Bitmap64* picture, double sx, double sy, bool opaqueInside, uint16_t out[4]) {
    // Beyond one pixel outside, all four neighbours are outside.
    if (!(sx > -1 && sx < double(picture->width) && sy > -1 && sy < double(picture->height))) {
        std::memset(out, 0, 4 * sizeof(uint16_t));
        return;
    }
    const int64_t ix = int64_t(sx), iy = int64_t(sy);
    // Truncation goes towards zero, so for a negative position the second neighbour is one step
    // lower. At sx = -0.25, column 0 gets 192/256 and the zero outside 64/256, which softens the
    // picture's border.
    const int64_t ix2 = sx > 0 ? ix + 1 : ix - 1;
    const int64_t iy2 = sy > 0 ? iy + 1 : iy - 1;
    const uint32_t fx = uint32_t(std::fabs(sx - double(ix)) * 256);
    const uint32_t fy = uint32_t(std::fabs(sy - double(iy)) * 256);
    for (int c = 0; c < 4; ++c) {
        const uint32_t top = (WarpChannel(picture, ix, iy, c, opaqueInside) * (256 - fx) +
                              WarpChannel(picture, ix2, iy, c, opaqueInside) * fx) >> 8;
        const uint32_t bottom = (WarpChannel(picture, ix, iy2, c, opaqueInside) * (256 - fx) +
                                 WarpChannel(picture, ix2, iy2, c, opaqueInside) * fx) >> 8;
        out[c] = uint16_t((top * (256 - fy) + bottom * fy) >> 8);
    }
}

int32_t CropToFilledRectangle(CAlgorithm* op) {
    Bitmap64* target = op ? op->m_pTarget : nullptr;
    if (!target || !target->HasPixels())
        return 0;
    const int64_t w = target->width, h = target->height;
    // The search variable f is half the rectangle's diagonal, and w * f / d is half its width. It
    // begins at d / 2, the whole target.
    const double d = std::sqrt(double(w) * double(w) + double(h) * double(h));
    auto covered = [target](int64_t x, int64_t y) { return target->Row(uint32_t(y))[x * 4 + 3] != 0; };
    double hi = d, lo = 0, f = d / 2;
    bool found = false;
    CropRect best;
    do {
        // For a 400 x 300 target d is 500. If f = 250 fails, the next try is f = 125, which gives
        // columns 100 to 300 and rows 75 to 225, ends exclusive. Clamping keeps larger values of f
        // inside the target.
        const int64_t x0 = std::max<int64_t>(int64_t(double(w / 2) - double(w) * f / d + 0.5), 0);
        const int64_t x1 = std::min<int64_t>(int64_t(double(w / 2) + 0.5 + double(w) * f / d), w);
        const int64_t y0 = std::max<int64_t>(int64_t(double(h / 2) - double(h) * f / d + 0.5), 0);
        const int64_t y1 = std::min<int64_t>(int64_t(double(h / 2) + 0.5 + double(h) * f / d), h);
        // Looking at the corners alone is enough where the covered area is convex, as a turned
        // picture is.
        if (x0 < x1 && y0 < y1 && covered(x0, y0) && covered(x1 - 1, y0) && covered(x0, y1 - 1) &&
            covered(x1 - 1, y1 - 1)) {
            // The crop takes the last rectangle that was wholly covered.
            best = {int32_t(x0), int32_t(y0), int32_t(x1 - 1), int32_t(y1 - 1)};
            found = true;
            // A covered rectangle moves the search outward, an uncovered one inward; the interval
            // halves each time until it is at most 1 wide.
            lo = f;
            f = (f + hi) / 2;
        } else {
            hi = f;
            f = (f + lo) / 2;
        }
    } while (hi - lo > 1);
    if (!found)
        return 1;
    return target->CropTo(&best);
}

int32_t CRotate::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!source || !source->HasPixels() || !target)
        return 0;
    const double angle = m_params.angle;
    if (angle == 0 || !std::isfinite(angle)) {
        SetProgress(100);
        return target->CopyFrom(source);
    }
    m_dSin = std::sin(angle);
    m_dCos = std::cos(angle);
    const double w = source->width, h = source->height;
    // The bounding box of the turned picture; fabs is needed because sine or cosine is negative in
    // other quadrants. 400 x 300 turned by 30 degrees gives 496 x 459.
    const double tw = std::trunc(std::fabs(w * m_dCos) + std::fabs(h * m_dSin));
    const double th = std::trunc(std::fabs(w * m_dSin) + std::fabs(h * m_dCos));
    if (!target->Create(uint32_t(tw), uint32_t(th)))
        return 0;
    // RotateImage reads these centres together with the sine and cosine, so they are set before it
    // runs. Whole-pixel centres make the target's centre pixel land exactly on a source pixel.
    m_nSourceX = int32_t(source->width >> 1);
    m_nSourceY = int32_t(source->height >> 1);
    m_nTargetX = int32_t(target->width / 2);
    m_nTargetY = int32_t(target->height / 2);
    SetProgress(5);
    RotateImage();
    SetProgress(90);
    if (m_params.crop && !CropToFilledRectangle(this))
        return 0;
    SetProgress(100);
    return 1;
}

void CRotate::RotateImage() {
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    for (uint32_t y = 0; y < target->height; ++y) {
        uint16_t* out = target->Row(y);
        const double dy = double(int64_t(y) - m_nTargetY);
        for (uint32_t x = 0; x < target->width; ++x, out += 4) {
            const double dx = double(int64_t(x) - m_nTargetX);
            // This is the inverse turn, from target to source. At 90 degrees a pixel 10 to the
            // right of the centre reads the source 10 above it, so the picture appears turned
            // clockwise.
            const double sx = m_nSourceX + dx * m_dCos + dy * m_dSin;
            const double sy = m_nSourceY - dx * m_dSin + dy * m_dCos;
            // Passing true makes alpha record coverage, which the crop tests; the source's own
            // alpha does not reach the target.
            SampleWarp64(source, sx, sy, true, out);
        }
    }
}

int32_t CBarrelDistort::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    // The copy gives the target its size and is already the result when the strength changes
    // nothing.
    if (!source || !target || !target->CopyFrom(source))
        return 0;
    const double k = m_params.strength;
    if (k == 0 || !std::isfinite(k))
        return 1;
    const int64_t w = source->width, h = source->height;
    const double b = 1 - 0.2 * k;
    const double d = std::sqrt(double(h) * double(h) + double(w) * double(w));
    const double cx = double(w) * 0.5, cy = double(h) * 0.5;
    for (int64_t y = 0; y < h; ++y) {
        const double gy = (double(y) - cy) / d;
        uint16_t* out = target->Row(uint32_t(y));
        for (int64_t x = 0; x < w; ++x, out += 4) {
            const double gx = (double(x) - cx) / d;
            const double r2 = gx * gx + gy * gy;
            // The distance from the centre is scaled by (1 + k * r2) * b, with r2 = 0.25 at the
            // corners. For k = 0.5 that is 0.9 near the centre, which enlarges it, and 1.0125 at
            // the corners, which then read from outside the picture and become transparent.
            const double sx = (k * gx * r2 + gx) * b * d + cx;
            const double sy = (k * gy * r2 + gy) * b * d + cy;
            // Passing false keeps the picture's own alpha, so the crop also treats fully
            // transparent source pixels as uncovered.
            SampleWarp64(source, sx, sy, false, out);
        }
        if (y % 10 == 0)
            SetProgress(int32_t(uint64_t(y) * 90 / uint64_t(h)));
    }
    if (m_params.crop && !CropToFilledRectangle(this))
        return 0;
    SetProgress(100);
    return 1;
}
