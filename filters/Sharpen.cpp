/*
 * Runs three neighbourhood filters strip by strip: each Run copies its parameter block, chooses
 * the margin rows a strip needs and splits the picture, and each ProcessStrip fills its output
 * rows from its input rows. Sharpening and diffusion combine the picture with a blurred copy, so
 * their margin follows the sigma. The detail filter has a fixed margin and pushes luma away from
 * the middle of a small window, harder on edges. Strips read members that Run sets, so these must
 * be complete before the strips start.
 */
#include "filters/Sharpen.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "filters/GaussBlur.h"
#include "filters/NestedOperation.h"
#include "filters/StripRows.h"
#include "imagecore/ColourPipeline.h"

int32_t BlurStripMargin(double radius) {
    if (!std::isfinite(radius))
        return -1;
    const double r = std::clamp(radius, 0.0, kGaussMaxSigma);
    // k ends as the smallest factor, at least 2, that brings r / k down to kGaussDirectSigma; a
    // sigma already within it keeps k = 1. The two loops correct a ceil that rounding put off by
    // one. With k = 1, a sigma of 2.5 gives 4 * 2.5 + 1 - 1 = 10 rows.
    int64_t k = 1;
    if (r > kGaussDirectSigma) {
        k = std::max<int64_t>(2, int64_t(std::ceil(r / kGaussDirectSigma)));
        while (k > 2 && r / double(k - 1) <= kGaussDirectSigma)
            --k;
        while (r / double(k) > kGaussDirectSigma)
            ++k;
    }
    return int32_t(4 * r + 1 - double(k));
}

int32_t CSharpen::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const int32_t margin = BlurStripMargin(m_params.radius);
    if (margin < 0 || !m_params.curve)
        return 0;
    SplitIntoStrips(margin, 0);
    RunStrips();
    return m_bSuccess;
}

int32_t CSharpen::ProcessStrip(AlgorithmStrip* strip) {
    StripPictureRows rows;
    if (!rows.Take(strip, m_pSource))
        return 0;
    return SharpenImage(this, rows.input, rows.output, m_params);
}

int32_t SharpenImage(CSharpen* owner, const Bitmap64* input, Bitmap64* output, const SharpenParams& params) {
    // The full copy carries channel 3 over, since the loop below rewrites only channels 0 to 2.
    if (!output || !params.curve || !output->CopyFrom(input))
        return 0;
    OwnedBitmap64 blurred;
    CGaussBlur blur;
    if (owner)
        NestOperation(owner, &blur, 0, 0);  // the blur reports nothing
    if (!blur.BlurImage(input, &blurred, params.radius) || blurred.byteSize != input->byteSize)
        return 0;
    const uint16_t* curve = params.curve;
    const int64_t amount = params.amount;
    const size_t n = size_t(input->width) * input->height;
    const uint16_t* in = input->pixels;
    const uint16_t* bl = blurred.pixels;
    uint16_t* out = output->pixels;
    for (size_t i = 0; i < n * 4; i += 4) {
        for (int c = 0; c < 3; ++c) {
            // The absolute difference is at most 65535, inside the curve. Darkening gets half the
            // strength of brightening: with amount 50 and a curve value of 400, a pixel above its
            // blur gains 400 and one below loses 200.
            const int64_t d = int64_t(in[i + c]) - bl[i + c];
            int64_t t = (int64_t(curve[d < 0 ? -d : d]) * amount) / 50;
            if (d < 0)
                t = -(t / 2);
            out[i + c] = uint16_t(std::clamp<int64_t>(in[i + c] + t, 0, 65535));
        }
    }
    return 1;
}

int32_t CResEnhance::Run() {
    if (!CopyParameterBlock(&m_dRadius, sizeof m_dRadius, BlockLayout::kFixed) || !std::isfinite(m_dRadius))
        return 0;
    BuildColourTables();
    // The edge map and the windows for sizes up to 8 reach one row up and down, well within 16
    // rows.
    const uint64_t strips = SplitIntoStrips(16, 0);
    // A radius of 1.5 gives 4.5, so a window size of 4.
    const double n = std::clamp(m_dRadius * 2 * m_dRadius, 3.0, 8.0);
    m_nWindow = int32_t(n);
    m_nWindowCount = 0;
    int32_t s = 0;
    // Windows grow by turns in height and width: 1 x 1 at threshold 0, 1 wide and 2 high at 1, 2 x
    // 2 at 3, 2 wide and 3 high at 5, 3 x 3 at 8. Window size 4 therefore takes the entry at 5.
    for (int32_t a = 2; s < 256 && m_nWindowCount < kResWindowEntries; ++a) {
        m_windows[m_nWindowCount++] = {uint8_t(s), int8_t(-(a / 4)), int8_t((a + 2) / 4), int8_t(-((a + 1) / 4)),
                                       int8_t((a + 3) / 4)};
        s += (a - 1) / 2 + 1;
    }
    if (strips == 1) {
        AlgorithmStrip* strip = &m_strips[0];
        const int32_t ok = ProcessStrip(strip);
        m_strips.clear();
        return ok;
    }
    RunStrips();
    return m_bSuccess;
}

const ResWindow& CResEnhance::Window() const {
    // Thresholds rise along the table, so the first match is the smallest window that suffices; a
    // size above them all takes the last entry.
    for (int32_t i = 0; i < m_nWindowCount; ++i)
        if (m_windows[i].threshold >= m_nWindow)
            return m_windows[i];
    return m_windows[m_nWindowCount > 0 ? m_nWindowCount - 1 : 0];
}

int32_t CResEnhance::ProcessStrip(AlgorithmStrip* strip) {
    StripPictureRows rows;
    if (!rows.Take(strip, m_pSource))
        return 0;
    OwnedPlane8 edges;
    return EdgeMap(rows.input, &edges) && Enhance(rows.input, rows.output, &edges) ? 1 : 0;
}

int32_t CResEnhance::EdgeMap(const Bitmap64* input, Plane8* edges) {
    if (!input || !input->HasPixels() || !edges)
        return 0;
    const uint32_t w = input->width, h = input->height;
    OwnedPlane8 grey;
    if (!grey.Create(w, h) || !edges->Create(w, h))
        return 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint16_t* p = input->Row(y);
        uint8_t* g = grey.Row(y);
        for (uint32_t x = 0; x < w; ++x, p += 4)
            g[x] = LinearToSrgbTable[(6u * p[1] + 3u * p[2] + p[0]) / 10u];
    }
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* e = edges->Row(y);
        for (uint32_t x = 0; x < w; ++x) {
            if (y == 0 || x == 0 || y + 1 == h || x + 1 == w) {
                e[x] = 0;
                continue;
            }
            const uint8_t* up = grey.Row(y - 1);
            const uint8_t* mid = grey.Row(y);
            const uint8_t* down = grey.Row(y + 1);
            const int32_t gx = (up[x - 1] + mid[x - 1] + down[x - 1]) - (up[x + 1] + mid[x + 1] + down[x + 1]);
            const int32_t gy = (up[x - 1] + up[x] + up[x + 1]) - (down[x - 1] + down[x] + down[x + 1]);
            // The stronger direction counts. Up to 16 is taken as flat; 136 gives 120 * 255 / 240
            // = 127, and 255 or more gives 253.
            const int32_t m = std::max(std::abs(gx), std::abs(gy));
            e[x] = m <= 16 ? 0 : uint8_t((std::min(m, 255) - 16) * 255 / 240);
        }
    }
    return 1;
}

int32_t CResEnhance::Enhance(const Bitmap64* input, Bitmap64* output, const Plane8* edges) {
    if (!input || !output || !edges || !input->HasPixels())
        return 0;
    OwnedBitmap64 t;
    if (!t.CopyFrom(input))
        return 0;
    t.ToYCbCr();
    // t keeps the original luma for every window read while output takes the results; reading from
    // output would feed changed pixels into later windows.
    if (!output->CopyFrom(&t))
        return 0;
    const int64_t w = t.width, h = t.height;
    std::unique_ptr<uint16_t[]> columns(new (std::nothrow) uint16_t[size_t(w) * 2]);
    if (!columns)
        return 0;
    const ResWindow& win = Window();
    const int64_t xl = win.left, xr = win.right, yt = win.top, yb = win.bottom;
    // Each column's extremes over the window rows are gathered first, so the inner loop only
    // combines columns. Pixels near the border that the loops do not visit keep the luma copied
    // from t.
    for (int64_t y = -yt; y <= h - yb - 1; ++y) {
        for (int64_t c = 0; c < w; ++c) {
            uint16_t mx = 0, mn = 65535;
            for (int64_t r = y + yt; r <= y + yb - 1; ++r) {
                const uint16_t v = t.Row(uint32_t(r))[c * 4 + 2];
                mx = std::max(mx, v);
                mn = std::min(mn, v);
            }
            columns[c * 2] = mx;
            columns[c * 2 + 1] = mn;
        }
        const uint16_t* trow = t.Row(uint32_t(y));
        uint16_t* orow = output->Row(uint32_t(y));
        const uint8_t* erow = edges->Row(uint32_t(y));
        for (int64_t x = -xl; x <= w - xr - 1; ++x) {
            int32_t mx = 0, mn = 65535;
            for (int64_t c = x + xl; c <= x + xr - 1; ++c) {
                mx = std::max<int32_t>(mx, columns[c * 2]);
                mn = std::min<int32_t>(mn, columns[c * 2 + 1]);
            }
            // An edge raises the share of the stretched luma from 64 to at most 206 of 256. For a
            // window of 1000 .. 3000 and luma 2400, the middle is 2000 and ext is 3181; without an
            // edge v becomes 2585. The clamp to the window's extremes stops overshoot.
            const int32_t wt = ((erow[x] * 144) >> 8) + 64;
            const int32_t lum = trow[x * 4 + 2];
            const int32_t ext = lum + (((lum - ((mx + mn) >> 1)) * 500) >> 8);
            int32_t v = (ext * wt + (255 - wt) * lum) >> 8;
            v = std::max(std::min(v, mx), mn);
            orow[x * 4 + 2] = uint16_t(v);
        }
    }
    output->FromYCbCr();
    return 1;
}

int32_t CDiffuseFilter::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const int32_t margin = BlurStripMargin(m_params.radius);
    if (margin < 0)
        return 0;
    // Set before the strips run because ProcessStrip reads it: only a lone strip reports its
    // intermediate progress.
    m_bOneStrip = SplitIntoStrips(margin, 0) == 1;
    RunStrips();
    SetProgress(100);
    return m_bSuccess;
}

int32_t CDiffuseFilter::ProcessStrip(AlgorithmStrip* strip) {
    StripPictureRows rows;
    if (!rows.Take(strip, m_pSource))
        return 0;
    const Bitmap64* in = rows.input;
    Bitmap64* out = rows.output;
    if (!out->CopyFrom(in))
        return 0;
    const bool glow = m_params.glow != 0;
    const int64_t a = m_params.white, b = m_params.black;
    // Glow keeps the highlights: white 50 spreads 50000 .. 58500 over the full range and blackens
    // everything below. Diffusion keeps far more: white 10 and black 10 spread 300 .. 63535.
    const int64_t lo = glow ? 55000 - 100 * a : 30 * b;
    const int64_t hi = glow ? 60000 - 30 * a : 65535 - 200 * a;
    std::unique_ptr<uint16_t[]> levels(new (std::nothrow) uint16_t[65536]);
    if (!levels)
        return 0;
    // The division is reached only for lo <= i < hi, so its divisor is positive even if the
    // controls make the limits cross.
    for (int64_t i = 0; i < 65536; ++i) {
        if (i < lo)
            levels[i] = 0;
        else if (i < hi)
            levels[i] = uint16_t(std::min(65535.0, std::trunc(double(i - lo) * 65535.0 / double(hi - lo))));
        else
            levels[i] = 65535;
    }
    const size_t n = size_t(out->width) * out->height;
    for (size_t i = 0; i < n * 4; i += 4)
        for (int c = 0; c < 3; ++c)
            out->pixels[i + c] = levels[out->pixels[i + c]];
    if (m_bOneStrip)
        SetProgress(10);

    OwnedBitmap64 blurred;
    CGaussBlur blur;
    NestOperation(this, &blur, 0, 0);  // not at top level from the strip workers
    if (!blur.BlurImage(out, &blurred, m_params.radius) || blurred.byteSize != out->byteSize)
        return 0;
    if (m_bOneStrip)
        SetProgress(70);

    // The unlevelled input is combined with the blur, replacing the levels copy in out. With
    // source 20000, blur 40000 and amount 30, glow gives 32000 and diffusion 26000.
    const int64_t amount = m_params.amount;
    const uint16_t* src = in->pixels;
    const uint16_t* bl = blurred.pixels;
    for (size_t i = 0; i < n * 4; i += 4) {
        for (int c = 0; c < 3; ++c) {
            const int64_t v = glow ? src[i + c] + (amount * bl[i + c]) / 100
                                   : (bl[i + c] * amount + src[i + c] * (100 - amount)) / 100;
            out->pixels[i + c] = uint16_t(std::clamp<int64_t>(v, 0, 65535));
        }
    }
    return 1;
}
