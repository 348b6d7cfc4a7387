/*
 * Brightens shadows and tames highlights, either with one curve for the whole picture or with two
 * tone tables weighted by local brightness. Run copies the source to the target first, so zero
 * settings or an unknown mode simply leave that copy. ApplyGlobalCurve builds a curve from
 * HermiteInterpolate pieces and maps the target in place. ApplyLocal reads the source again and
 * blends in the tables through blurred masks.
 */
#include "filters/EnhanceDynamic.h"

#include <cmath>
#include <new>

#include "filters/GaussBlur.h"
#include "filters/NestedOperation.h"
#include "filters/ToneTables.h"

// Cubic through (x0, y0) and (x1, y1) with slopes m0 and m1 there. x0 and x1 must differ, as both
// are divided by their distance.
double HermiteInterpolate(double x0, double x1, double y0, double y1, double m0, double m1, double x) {
    const double u = (x - x0) / (x1 - x0), w = (x - x1) / (x0 - x1);
    return (1 + 2 * (x - x0) / (x1 - x0)) * w * w * y0 + (x - x0) * w * w * m0 +
           (1 + 2 * (x - x1) / (x0 - x1)) * u * u * y1 + (x - x1) * u * u * m1;
}

int32_t CEnhanceDynamic::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    // Has to come before the settings are tested or used, as everything below works with the
    // limited values.
    LimitEnhanceDynamicParams(&m_params);
    if (!m_pTarget || !m_pTarget->CopyFrom(m_pSource))
        return 0;
    if (m_params.shadows == 0 && m_params.highlights == 0)
        return 1;
    if (m_params.mode == kEnhanceGlobal) {
        if (!m_curve)
            m_curve.reset(new (std::nothrow) uint16_t[kToneTableSize]);
        if (!m_curve)
            return 0;
        ApplyGlobalCurve();
        return 1;
    }
    if (m_params.mode == kEnhanceLocal)
        return ApplyLocal();
    return 1;
}

void CEnhanceDynamic::ApplyGlobalCurve() {
    const int64_t s = m_params.shadows, h = m_params.highlights;
    const double x[5] = {0, 8000, 32768, 57355, 65535};
    // Shadows 50 lifts the knot at 8000 to 13000, with a slope of 3.25 at black; highlights 50
    // puts the knot at 57355 to 52536. The middle stays at 32768.
    const int64_t y1 = 8000 + 100 * s, y3 = 57536 - 100 * h;
    const double y[5] = {0, double(y1), 32768, double(y3), 65535};
    const double m[5] = {s != 0 ? 2.0 * double(y1) / 8000 : 1.0, 1, double(y3 - y1) / 49355, 1,
                         h != 0 ? 2.0 * double(65535 - y3) / 8180 : 1.0};
    uint16_t* curve = m_curve.get();
    for (int k = 0; k < 4; ++k) {
        // Neighbouring pieces both write their shared knot, and both give the same y there.
        for (int64_t v = int64_t(x[k]); v <= int64_t(x[k + 1]); ++v) {
            const double r = std::trunc(HermiteInterpolate(x[k], x[k + 1], y[k], y[k + 1], m[k], m[k + 1], double(v)));
            curve[v] = uint16_t(std::clamp(r, 0.0, 65535.0));
        }
    }
    Bitmap64* target = m_pTarget;
    const size_t n = size_t(target->width) * target->height;
    for (size_t i = 0; i < n * 4; i += 4)
        for (int c = 0; c < 3; ++c)
            target->pixels[i + c] = curve[target->pixels[i + c]];
}

int32_t CEnhanceDynamic::ApplyLocal() {
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    const int64_t s = m_params.shadows, h = m_params.highlights;
    std::unique_ptr<uint16_t[]> shadow(new (std::nothrow) uint16_t[kToneTableSize]);
    std::unique_ptr<uint16_t[]> highlight(new (std::nothrow) uint16_t[kToneTableSize]);
    if (!shadow || !highlight)
        return 0;
    IdentityToneTable(shadow.get());
    ScaleToneTable(shadow.get(), double(s) * 0.05, 50000);
    IdentityToneTable(highlight.get());
    ScaleToneTable(highlight.get(), 25.0 / double(h + 25), 32768);

    const uint32_t w = source->width, hh = source->height;
    OwnedPlane8 dark, bright, blurred;
    if (!dark.Create(w, hh) || !bright.Create(w, hh))
        return 0;
    const size_t n = size_t(w) * hh;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t* p = source->pixels + i * 4;
        const int64_t k = (3 * int64_t(p[2]) + 6 * int64_t(p[1]) + p[0]) / 10;
        // Full weight below 5000, fading to none at 15000; a grey of 10000 gives 127. The bright
        // mask rises the same way from 25000 to 45000.
        dark.pixels[i] = uint8_t(k < 5000 ? 255 : k < 15000 ? 255 * (15000 - k) / 10000 : 0);
        bright.pixels[i] = uint8_t(k < 25000 ? 0 : k < 45000 ? 255 * (k - 25000) / 20000 : 255);
    }
    // A fifteenth of the shorter side, so 1500 pixels give 100. So wide a blur lets the weights
    // change slowly, which preserves fine contrast.
    const double sigma = 0.06666666666666667 * double(std::min(w, hh));
    for (Plane8* mask : {static_cast<Plane8*>(&dark), static_cast<Plane8*>(&bright)}) {
        CGaussBlur blur;
        NestOperation(this, &blur, 0, 0);
        // The size is checked because the last loop indexes both masks with the source's pixel
        // count.
        if (!blur.BlurPlane(mask, &blurred, sigma) || blurred.width != w || blurred.height != hh)
            return 0;
        TakePixels<Plane8>(mask, &blurred);
    }

    const uint16_t* S = shadow.get();
    const uint16_t* L = highlight.get();
    for (size_t i = 0; i < n; ++i) {
        const uint16_t* src = source->pixels + i * 4;
        uint16_t* out = target->pixels + i * 4;
        const int64_t a = dark.pixels[i], b = bright.pixels[i];
        for (int c = 0; c < 4; ++c)
            out[c] = src[c];
        if (a != 0)
            for (int c = 0; c < 3; ++c)
                out[c] = uint16_t(out[c] + (S[src[c]] - int64_t(out[c])) * a / 255);
        if (b != 0)
            for (int c = 0; c < 3; ++c)
                out[c] = uint16_t(out[c] + (L[src[c]] - int64_t(out[c])) * b / 255);
    }
    return 1;
}
