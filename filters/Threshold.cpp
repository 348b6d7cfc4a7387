/*
 * Turns a picture into black and white, with grey only along the soft ramps. Run fetches the
 * parameter block and copies the whole source into the target before it branches, so the methods
 * set just the three colour values and an unknown mode leaves the plain copy. Grey levels come
 * from the source. The adaptive method finds its thresholds on a small picture and enlarges them,
 * while diffusion and halftone pass errors forward and so depend on their scan order.
 */
#include "filters/Threshold.h"

#include <algorithm>

#include "engine/AlgorithmThread.h"
#include "engine/GrainRandom.h"
#include "engine/ImageSize.h"
#include "filters/GaussBlur.h"
#include "filters/NestedOperation.h"
#include "filters/ToneTables.h"
#include "imagecore/ColourPipeline.h"

// Each number from 1 to 16 occurs once, so level n turns n of the 16 pixels white. The lowest
// numbers sit in the middle, and the white dot grows outwards from there.
const uint8_t kHalftoneDots[4][4] = {
    {13, 8, 12, 16},
    {9, 4, 3, 7},
    {5, 1, 2, 11},
    {14, 10, 6, 15},
};

namespace {

void SetGrey(uint16_t* p, uint16_t v) { p[0] = p[1] = p[2] = v; }

// Black below lo, white from hi, a ramp between.
void SoftRamp(uint16_t* p, int64_t g, int64_t lo, int64_t hi) {
    // Equal bounds give a hard step and never reach the division. Level 50 with softness 100 gives
    // a global ramp from 30767 to 34767, where a grey of 32767 becomes 2000 * 65535 / 4000 =
    // 32767.
    if (g < lo)
        SetGrey(p, 0);
    else if (g >= hi)
        SetGrey(p, 65535);
    else if (lo < hi)
        SetGrey(p, uint16_t(((g - lo) * 65535) / (hi - lo)));
}


}  // namespace

int32_t CThreshold::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    if (!m_pTarget || !m_pTarget->CopyFrom(m_pSource))
        return 0;
    switch (m_params.mode) {
    case kThresholdGlobal:
        ThresholdGlobal();
        break;
    case kThresholdAdaptive:
        ThresholdAdaptive();
        break;
    case kThresholdDiffuse:
        DiffuseRandom();
        break;
    case kThresholdHalftone:
        Halftone();
        break;
    default:
        break;
    }
    return 1;
}

void CThreshold::ThresholdGlobal() {
    const Bitmap64* s = m_pSource;
    const int64_t a = int64_t(m_params.level) * 65535 / 100, b = int64_t(m_params.softness) * 20;
    const int64_t hi = std::min<int64_t>(a + b, 65535), lo = std::max<int64_t>(a - b, 0);
    for (uint32_t y = 0; y < s->height; ++y) {
        const uint16_t* in = s->Row(y);
        uint16_t* out = m_pTarget->Row(y);
        for (uint32_t x = 0; x < s->width; ++x)
            SoftRamp(out + size_t(x) * 4, GreyLevel(in + size_t(x) * 4), lo, hi);
        if (y % 100 == 0)
            SetProgress(int32_t(int64_t(y) * 100 / s->height));
    }
}

void CThreshold::ThresholdAdaptive() {
    const Bitmap64* source = m_pSource;
    const int64_t w = source->width, h = source->height;
    // The longer side becomes 100 pixels, so 4000 x 3000 shrinks to 100 x 75. The floor of 1 keeps
    // a very narrow picture from losing a side.
    const int32_t sw = int32_t(std::max<int64_t>(1, h < w ? 100 : w * 100 / h));
    const int32_t sh = int32_t(std::max<int64_t>(1, h < w ? h * 100 / w : 100));

    OwnedBitmap64 reduced, blurred, extremes;
    // The helpers report through this operation only, never at top level.
    CImageSize sizer;
    NestOperation(this, &sizer, 0, 0);
    if (!sizer.ResizeBicubic(source, &reduced, sw, sh))
        return;
    SetProgress(10);
    if (CancelRequestedHere())
        return;
    CGaussBlur blur;
    NestOperation(this, &blur, 0, 0);
    if (!blur.BlurImage(&reduced, &blurred, 1.0))
        return;
    SetProgress(20);
    if (CancelRequestedHere())
        return;

    const int64_t rw = blurred.width, rh = blurred.height;
    // The blurred picture's alpha serves as a grey plane, so the window search reads one ready
    // value per pixel.
    for (size_t i = 0; i < size_t(rw * rh); ++i)
        blurred.pixels[i * 4 + 3] = uint16_t(GreyLevel(blurred.pixels + i * 4));
    const int64_t win = std::max<int64_t>(int64_t(m_params.radius) / 5 + 1, 1);
    for (int64_t y = 0; y < rh; ++y) {
        for (int64_t x = 0; x < rw; ++x) {
            int64_t mn = 65535, mx = 0;
            // The window includes y - win but not y + win, and is cut at the edges. A radius of 10
            // gives win 3, so six rows and six columns in the interior.
            for (int64_t yy = std::max<int64_t>(y - win, 0); yy < std::min(y + win, rh); ++yy) {
                const uint16_t* row = blurred.Row(uint32_t(yy));
                for (int64_t xx = std::max<int64_t>(x - win, 0); xx < std::min(x + win, rw); ++xx) {
                    mn = std::min<int64_t>(mn, row[xx * 4 + 3]);
                    mx = std::max<int64_t>(mx, row[xx * 4 + 3]);
                }
            }
            // Flat regions get a minimum contrast, so noise does not turn into speckle.
            if (mx - mn < 30000) {
                // A flat bright area of 50000 has d = 30000, and its minimum falls to 20000 and
                // then 5000; at level 50 the threshold is 27500 and the area turns white. A flat
                // dark area of 10000 gets bounds 0 and 40000, a threshold of 20000, and turns
                // black.
                const int64_t d = 30000 - (mx - mn);
                if ((mn + mx) / 2 > 32768)
                    mn -= d;
                else
                    mx = std::min<int64_t>(mx + d, 65535);
                mn = std::max<int64_t>(mn - d / 2, 0);
            }
            // The bounds go into the reduced picture, whose pixels are no longer needed; the
            // blurred one is still being searched.
            uint16_t* p = reduced.Row(uint32_t(y)) + x * 4;
            p[0] = 0;
            p[1] = uint16_t(mn);
            p[2] = uint16_t(mx);
            p[3] = 0;
        }
    }
    SetProgress(50);
    if (CancelRequestedHere())
        return;

    CImageSize enlarger;
    NestOperation(this, &enlarger, 50, 80);
    // The final loop indexes this picture with the source's coordinates, so another size must stop
    // here.
    if (!enlarger.ResizeBilinear(&reduced, &extremes, int32_t(w), int32_t(h)) || extremes.width != w ||
        extremes.height != h)
        return;
    SetProgress(80);
    if (CancelRequestedHere())
        return;

    const int64_t level = m_params.level, o = int64_t(m_params.softness) * 15;
    for (int64_t y = 0; y < h; ++y) {
        const uint16_t* in = source->Row(uint32_t(y));
        const uint16_t* f = extremes.Row(uint32_t(y));
        uint16_t* out = m_pTarget->Row(uint32_t(y));
        for (int64_t x = 0; x < w; ++x) {
            const int64_t mn = f[x * 4 + 1], mx = f[x * 4 + 2];
            const int64_t m = mn + ((mx - mn) * level) / 100;
            SoftRamp(out + x * 4, GreyLevel(in + x * 4), std::max<int64_t>(m - o, 0), std::min<int64_t>(m + o, 65535));
        }
    }
    SetProgress(100);
}

// The target's alpha holds the grey values plus the errors received so far, until the last loop
// restores the real alpha from the source.
void CThreshold::DiffuseRandom() {
    const Bitmap64* source = m_pSource;
    Bitmap64* t = m_pTarget;
    const int64_t w = t->width, h = t->height;
    const size_t n = size_t(w * h);
    for (size_t i = 0; i < n; ++i)
        t->pixels[i * 4 + 3] = uint16_t(GreyLevel(source->pixels + i * 4));
    GrainRandom& random = ThreadRandom();  // continues the thread's sequence
    // The weight in percent is base plus a random remainder; with base 20 and remainder 5, an
    // error of 10000 adds 2500. Each call takes a draw, so changing the order or number of calls
    // changes the pattern.
    auto spread = [&](int64_t x, int64_t y, int64_t err, int64_t base) {
        const int64_t k = random.Next() % 16 + base;
        uint16_t* p = t->Row(uint32_t(y)) + x * 4 + 3;
        *p = uint16_t(std::clamp<int64_t>(*p + err * k / 100, 0, 65535));
    };
    for (int64_t y = 0; y < h; ++y) {
        uint16_t* row = t->Row(uint32_t(y));
        for (int64_t x = 0; x < w; ++x) {
            uint16_t* p = row + x * 4;
            const int64_t d = p[3];
            int64_t err = d;
            // A grey of 40000 becomes white and passes on -25535, which darkens its neighbours;
            // 32768 still becomes black and passes on its full value.
            if (d > 32768) {
                SetGrey(p, 65535);
                err = d - 65535;
            } else {
                SetGrey(p, 0);
            }
            // Both tests look two pixels ahead, so the last two columns pass nothing right and the
            // last two rows nothing down. The receivers all lie later in the scan.
            const bool right = x + 2 < w, down = y + 2 < h;
            if (right) {
                spread(x + 1, y, err, 20);
                spread(x + 2, y, err, 6);
            }
            if (down) {
                spread(x, y + 1, err, 20);
                spread(x, y + 2, err, 6);
            }
            if (right && down)
                spread(x + 2, y + 2, err, 6);
        }
        if (y % 100 == 0)
            SetProgress(int32_t(95 * y / h));
    }
    for (size_t i = 0; i < n; ++i)
        t->pixels[i * 4 + 3] = source->pixels[i * 4 + 3];
    SetProgress(100);
}

void CThreshold::Halftone() {
    BuildColourTables();
    const Bitmap64* source = m_pSource;
    Bitmap64* t = m_pTarget;
    const uint32_t w = source->width, h = source->height;
    // Rounded up so that partial blocks at the right and bottom edges count too; each block then
    // has at least one pixel, and the mean never divides by zero.
    const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
    OwnedPlane8 levels;
    if (!levels.Create(bw, bh))
        return;
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            uint64_t sum = 0, count = 0;
            for (uint32_t y = by * 4; y < std::min(h, by * 4 + 4); ++y)
                for (uint32_t x = bx * 4; x < std::min(w, bx * 4 + 4); ++x, ++count)
                    sum += GreyLevel(source->Row(y) + size_t(x) * 4);
            levels.Row(by)[bx] = LinearToSrgbTable[sum / count];
        }
    SetProgress(10);
    auto carry = [](uint8_t* b, int32_t add) { *b = uint8_t(std::clamp(*b + add, 0, 255)); };
    for (uint32_t by = 0; by < bh; ++by) {
        uint8_t* row = levels.Row(by);
        uint8_t* next = by + 1 < bh ? levels.Row(by + 1) : nullptr;
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const int32_t b = row[bx];
            // A value of 134 gives level 8 and remainder 14, of which 5 goes right, 5 down and 2
            // diagonally. Levels run from 0, all black, to 17, which like 16 is all white.
            const int32_t level = b / 15;
            row[bx] = uint8_t(level);
            const int32_t r = b - 15 * level;
            const bool hasRight = bx + 1 < bw;
            if (hasRight)
                carry(row + bx + 1, r * 40 / 100);
            if (next)
                carry(next + bx, r * 40 / 100);
            if (next && hasRight)
                carry(next + bx + 1, r * 20 / 100);
        }
    }
    SetProgress(50);
    for (uint32_t by = 0; by < bh; ++by) {
        const uint8_t* row = levels.Row(by);
        for (uint32_t y = by * 4; y < std::min(h, by * 4 + 4); ++y) {
            uint16_t* out = t->Row(y);
            for (uint32_t x = 0; x < w; ++x)
                SetGrey(out + size_t(x) * 4, kHalftoneDots[y - by * 4][x % 4] <= row[x / 4] ? 65535 : 0);
        }
        const uint32_t first = by * 4;
        if (first % 100 == 0)
            SetProgress(int32_t(50u + (50u * first) / h));
    }
}
