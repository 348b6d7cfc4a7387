/*
 * Averages two or three exposures pixel by pixel over a copy of the source. Run fills the two ramp
 * tables, turns the base into a plane of linear luminance, and MergeSources then uses that
 * luminance as the index into both ramps. Ramps and plane are members that must be rebuilt before
 * each merge; the parallel rows only read them. The contrast stretch comes last because it works
 * on the merged target.
 */
#include "filters/HDRMerge.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "filters/AutoLevel.h"
#include "filters/GaussBlur.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Thread.h"

namespace {

constexpr size_t kLevels = 65536;
constexpr int32_t kProgressRows = 200;

uint8_t ClampRamp(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

}  // namespace

void InitHDRMergeParams(HDRMergeParams* block) {
    ResetMergeSource(&block->darkAlign);
    ResetMergeSource(&block->middleAlign);
    ResetMergeSource(&block->brightAlign);
}

int32_t CHDRMerge::BuildRamps() {
    if (!m_ramp1)
        m_ramp1.reset(new (std::nothrow) uint8_t[kLevels]);
    if (!m_ramp2)
        m_ramp2.reset(new (std::nothrow) uint8_t[kLevels]);
    if (!m_ramp1 || !m_ramp2)
        return 0;
    // Both ramps share one slope and reach their offsets at 32768. With enhancement 100 and both
    // weights 50 the slope is 0.005: at 32768 the ramps give 50 and 206; at 65535 e is 163 and
    // they give 213 and 255, the second one clamped.
    const double slope = m_params.enhancement * 0.00005;
    const double p = m_params.highlightWeight, q = m_params.shadowWeight;
    for (size_t i = 0; i < kLevels; ++i) {
        // Clamped in doubles: a huge steepness must not overflow an integer.
        const double e = std::trunc((double(i) - 32768) * slope);
        m_ramp1[i] = ClampRamp(p + e);
        m_ramp2[i] = ClampRamp(256 - q + e);
    }
    return 1;
}

int32_t CHDRMerge::BuildLuminancePlane() {
    const Bitmap64* base = m_params.base;
    if (!base || !base->HasPixels())
        return 0;
    BuildColourTables();
    OwnedPlane8 grey, blurred;
    if (!grey.Create(base->width, base->height))
        return 0;
    const size_t n = size_t(base->width) * base->height;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t* p = base->pixels + i * 4;
        // Pixels are stored blue, green, red, so green counts 6, red 3 and blue 1; the quotient
        // cannot exceed 65535.
        grey.pixels[i] = LinearToSrgbTable[(6 * uint32_t(p[1]) + 3 * uint32_t(p[2]) + p[0]) / 10];
    }
    const Plane8* chosen = &grey;
    // BlurPlane refuses a sigma of 0, so a radius below 1 has to bypass it.
    if (m_params.radius >= 1) {
        CGaussBlur blur;
        if (!blur.BlurPlane(&grey, &blurred, m_params.radius))
            return 0;
        chosen = &blurred;
    }
    if (!m_luminance.Create(base->width, base->height))
        return 0;
    for (size_t i = 0; i < n; ++i)
        m_luminance.pixels[i] = SrgbToLinearTable[chosen->pixels[i]];
    return 1;
}

void CHDRMerge::MergeSources(Bitmap64* target) {
    const bool three = m_params.sourceCount == 3;
    const Bitmap64* sources[3] = {m_params.dark, three ? m_params.middle : nullptr, m_params.bright};
    const MergeSourceRecord* records[3] = {&m_params.darkAlign, &m_params.middleAlign, &m_params.brightAlign};
    const uint8_t* t1 = m_ramp1.get();
    const uint8_t* t2 = m_ramp2.get();
    const int32_t w = int32_t(target->width), h = int32_t(target->height);
    std::atomic<int32_t> rowsDone{0};
    plat::ParallelForRange(0, h, 16, [&](int64_t y0, int64_t y1) {
        for (int32_t y = int32_t(y0); y < int32_t(y1); ++y) {
            uint16_t* out = target->Row(uint32_t(y));
            const uint16_t* lum = m_luminance.Row(uint32_t(y));
            for (int32_t x = 0; x < w; ++x, out += 4) {
                const uint32_t o = lum[x];
                // With p + q above 256 the first ramp passes the second: the
                // middle source then simply gets no weight.
                const uint32_t weights[3] = {t1[o], t2[o] > t1[o] ? uint32_t(t2[o] - t1[o]) : 0u,
                                             256u - t2[o]};
                // Ramps of 50 and 206 give the weights 50, 156 and 50. The weights add up to 256,
                // or to at most 511 where the first ramp is higher, and 511 x 65535 still fits 32
                // bits.
                uint32_t sum = 0, b = 0, g = 0, r = 0;
                for (int j = 0; j < 3; ++j) {
                    uint16_t s[4];
                    // An absent source or a failed sample drops out together with its weight, and
                    // dividing by sum renormalises the rest. If nothing is left, the pixel keeps
                    // the copy of the source.
                    if (!sources[j] || !SampleAffine64(sources[j], x, y, records[j], s))
                        continue;
                    sum += weights[j];
                    b += weights[j] * s[0];
                    g += weights[j] * s[1];
                    r += weights[j] * s[2];
                }
                if (sum == 0)
                    continue;
                out[0] = uint16_t(b / sum);
                out[1] = uint16_t(g / sum);
                out[2] = uint16_t(r / sum);
            }
            // Rows finish in any order, so progress follows the number finished, not y: the 201st
            // of 1000 reports 20.
            const int32_t done = rowsDone.fetch_add(1) + 1;
            if (done % kProgressRows == 1 || kProgressRows == 1)
                SetProgress(int32_t(int64_t(100) * (done - 1) / h));
        }
    });
}

int32_t CHDRMerge::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params, BlockLayout::kFixed))
        return 0;
    if (!BuildRamps())
        return 0;
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!source || !source->HasPixels() || !target || !target->CopyFrom(source))
        return 0;
    // The luminance is read at every pixel of the source: the base must
    // match it exactly, and every source the count uses must exist.
    const Bitmap64* base = m_params.base;
    if (!base || base->width != source->width || base->height != source->height)
        return 0;
    if (!m_params.dark || !m_params.bright || (m_params.sourceCount == 3 && !m_params.middle))
        return 0;
    if (!BuildLuminancePlane())
        return 0;
    MergeSources(target);
    OwnedBitmap64 stretched;
    CAutoLevel level;
    // If the stretch fails, the merged picture stays in the target and the run still succeeds.
    if (level.AutoContrastSrgb(target, &stretched, 1) && stretched.HasPixels())
        target->CopyFrom(&stretched);
    return 1;
}
