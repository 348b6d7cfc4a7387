/*
 * Retouches skin by masking the pixels near a reference colour, making a base with adjusted
 * exposure and colour, smoothing that base into the target, and blending the two by mask and
 * strength before optional grain. m_mask and m_base carry the work from stage to stage, so the
 * order in Run matters. Mask, base and target are indexed with the same offsets and must share the
 * source's size. A cancelled stage returns 1, as a finished one does; 0 stands for failure.
 */
#include "filters/SkinClean.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "engine/AlgorithmThread.h"
#include "engine/ChannelOps.h"
#include "engine/GrainRandom.h"
#include "filters/FilmLook.h"
#include "filters/GaussBlur.h"
#include "filters/NestedOperation.h"
#include "filters/NoiseReduction.h"
#include "filters/ToneTables.h"
#include "imagecore/ColourPipeline.h"

namespace {



// The weight of a level below the reference rises along a clamped ramp; above
// it stays full to the midpoint toward white, then falls to 0.
void RampTable(uint8_t* table, int64_t reference, double slope, double offset) {
    // For reference 40000, slope 2 and offset 0.3, level 6000 gives 0, 16000 gives 127 and 26000
    // reaches 255, which holds to the midpoint 52767. The reference must stay below 65535, where
    // the last branch would divide by 0; a reference of 0 never reaches the first branch.
    const int64_t m = (reference + 65535) / 2;
    for (int64_t k = 0; k < 65536; ++k) {
        if (k < reference)
            table[k] = uint8_t(std::clamp(slope * double(k) / double(reference) - offset, 0.0, 1.0) * 255);
        else if (k < m)
            table[k] = 255;
        else
            table[k] = uint8_t(255 - (k - m) * 255 / (65535 - m));
    }
}

// Milliseconds since the process started, or the seed a test fixed.
uint32_t SkinGrainSeed() {
    const int32_t fixed = GrainSeedOverride().load();
    if (fixed >= 0)
        return uint32_t(fixed);
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                          kGrainClockStart)
                        .count());
}

}  // namespace

int32_t CSkinClean::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    LimitSkinCleanParams(&m_params);
    if (!m_pSource || !m_pSource->HasPixels() || !m_pTarget)
        return 0;
    if (!BuildSkinMask())
        return 0;
    // BuildSkinMask also returns 1 when cancelled part-way, so the flag itself is asked before the
    // mask is used.
    if (CancelRequestedHere())
        return 1;
    if (!PrepareBase())
        return 0;
    SetProgress(30);
    const uint32_t w = m_pSource->width, h = m_pSource->height;
    // With strength 0 the blend would discard any smoothing, so the base is only copied; exposure
    // and colour shift still show inside the mask.
    if (m_params.strength != 0) {
        if (m_params.noiseReduction) {
            NoiseReductionParams block;
            block.strength = 90;
            CNoiseReduction reduction;
            NestOperation(this, &reduction, 30, 90);
            reduction.m_pSource = &m_base;
            reduction.m_pTarget = m_pTarget;
            reduction.m_pParams = &block;
            if (!reduction.Run())
                return 0;
        } else {
            BuildWeights();
            if (!m_pTarget->Create(w, h) || !SmoothMasked())
                return 0;
        }
    } else if (!m_pTarget->CopyFrom(&m_base)) {
        return 0;
    }
    BlendByStrength();
    if (m_params.grain && !AddGrain())
        return 0;
    return 1;
}

void CSkinClean::BuildWeights() {
    std::fill(std::begin(m_weights), std::end(m_weights), 0);
    const double r = m_params.radius;
    int32_t i = 0;
    // One half of a Gaussian is computed and mirrored around index 128, whose weight is 255. It
    // ends at the first weight that truncates to 0, or after 128 entries, which keeps the indices
    // within 1 .. 255. m_nTaps counts the centre: radius 5 gives 17, a reach of 16 pixels to each
    // side.
    for (; i < 128; ++i) {
        const int32_t w = int32_t(255 * std::pow(2.7188282, -double(i) * double(i) / (2 * r * r)));
        if (w == 0)
            break;
        m_weights[128 + i] = w;
        m_weights[128 - i] = w;
    }
    m_nTaps = i;
}

int32_t CSkinClean::BuildSkinMask() {
    const Bitmap64* source = m_pSource;
    uint16_t ref[4] = {m_params.skin[0], m_params.skin[1], m_params.skin[2], m_params.skin[3]};
    RgbToHsl64(ref, 1);
    const int64_t hr = ref[2];
    const int64_t sr = std::min<int64_t>(ref[1], kSkinReferenceMax);
    const int64_t lr = std::min<int64_t>(ref[0], kSkinReferenceMax);

    std::unique_ptr<uint8_t[]> tables(new (std::nothrow) uint8_t[3 * 65536]);
    if (!tables)
        return 0;
    uint8_t* hue = tables.get();
    uint8_t* sat = hue + 65536;
    uint8_t* light = sat + 65536;
    for (int64_t k = 0; k < 65536; ++k) {
        // Hue is a circle, so the distance is also measured across the wrap: reference 1000 and
        // hue 65000 are 1535 apart and get full weight. The weight falls from 255 at distance 2000
        // to 0 at 5000; 3500 gives 128.
        const int64_t g = std::min({std::abs(k - hr), std::abs(k - hr + 65536), std::abs(hr + 65535 - k)});
        hue[k] = uint8_t(g < 2000 ? 255 : g < 5000 ? 255 - (g - 2000) * 255 / 3000 : 0);
    }
    RampTable(sat, sr, 2.0, 0.3);
    RampTable(light, lr, 2.5, 0.2);

    const uint32_t w = source->width, h = source->height;
    std::unique_ptr<uint16_t[]> row(new (std::nothrow) uint16_t[size_t(w) * 4]);
    if (!row || !m_mask.Create(w, h))
        return 0;
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(row.get(), source->Row(y), size_t(w) * Bitmap64::kBytesPerPixel);
        RgbToHsl64(row.get(), w);
        uint8_t* out = m_mask.Row(y);
        for (uint32_t x = 0; x < w; ++x) {
            const uint16_t* p = row.get() + size_t(x) * 4;
            // Dividing by 255 * 255 brings the product back to 0 .. 255: weights of 255, 128 and
            // 128 give 64. Results under 8 become 0, so faint matches leave a pixel outside the
            // mask.
            const int64_t v = int64_t(light[p[0]]) * sat[p[1]] * hue[p[2]] / 65025;
            out[x] = uint8_t(v < 8 ? 0 : v);
        }
    }
    SetProgress(1);
    if (CancelRequestedHere())
        return 1;
    OwnedPlane8 eroded;
    // A short side of 3000 pixels erodes by 6 and then blurs with sigma 3. The blur writes back
    // into m_mask, the version the later stages read.
    const int32_t r = std::max<int32_t>(2, int32_t(std::min(w, h) / 500));
    CChannelOP morph;
    if (!eroded.CopyFrom(&m_mask) || !morph.ErodeMask(&m_mask, &eroded, r))
        return 0;
    if (CancelRequestedHere())
        return 1;
    SetProgress(5);
    CGaussBlur blur;
    NestOperation(this, &blur, 0, 0);
    return blur.BlurPlane(&eroded, &m_mask, r * 0.5);
}

int32_t CSkinClean::PrepareBase() {
    const Bitmap64* source = m_pSource;
    FilmAdjustParams look;
    look.exposure = m_params.exposure;
    {
        CAFilmAdjust film;
        NestOperation(this, &film, 5, 30);
        film.m_pSource = m_pSource;
        film.m_pTarget = &m_base;
        film.m_pParams = &look;
        if (!film.Run() || m_base.width != source->width || m_base.height != source->height)
            return 0;
    }
    std::unique_ptr<uint16_t[]> table(new (std::nothrow) uint16_t[kToneTableSize]);
    if (!table)
        return 0;
    // A shift of 20 passes 1.05 and 2000 for channel 0, then 0.975 and 0 for channels 1 and 2. The
    // table is refilled with the identity in between, so the second scaling does not start from
    // the first.
    const int32_t t = m_params.colourShift;
    IdentityToneTable(table.get());
    ScaleToneTable(table.get(), 1 + 0.0025 * t, int32_t(100.0 * t));
    ApplyToneTable(&m_base, 0, table.get());
    IdentityToneTable(table.get());
    ScaleToneTable(table.get(), 1 - 0.00125 * t, 0);
    ApplyToneTable(&m_base, 1, table.get());
    ApplyToneTable(&m_base, 2, table.get());

    OwnedPlane8 soft;
    CGaussBlur blur;
    NestOperation(this, &blur, 0, 0);
    if (!blur.BlurPlane(&m_mask, &soft, double(std::min(m_mask.width, m_mask.height) / 200 + 1)))
        return 0;
    const size_t n = size_t(source->width) * source->height;
    // A further softened mask confines the adjustments to the skin: with m = 51, source 10000 and
    // adjusted 20000 give 12000. Where m is 0 the source pixel is restored exactly.
    for (size_t i = 0; i < n; ++i) {
        const int64_t m = soft.pixels[i];
        const uint16_t* src = source->pixels + i * 4;
        uint16_t* base = m_base.pixels + i * 4;
        if (m != 0) {
            for (int c = 0; c < 3; ++c)
                base[c] = uint16_t((src[c] * (255 - m) + base[c] * m) / 255);
            base[3] = src[3];
        } else {
            std::memcpy(base, src, Bitmap64::kBytesPerPixel);
        }
    }
    return 1;
}

int32_t CSkinClean::SmoothMasked() {
    const int64_t w = m_pSource->width, h = m_pSource->height;
    OwnedBitmap64 rows;
    if (!rows.Create(uint32_t(w), uint32_t(h)))
        return 0;
    // Rows are smoothed into a buffer of their own, then columns from there into the target.
    // SmoothLine reads neighbours that must still be unsmoothed, so its input and output have to
    // be different pictures.
    for (int64_t y = 0; y < h; ++y) {
        SmoothLine(m_base.Row(uint32_t(y)), rows.Row(uint32_t(y)), m_mask.Row(uint32_t(y)), w, 1);
        if (y % 200 == 0) {
            if (CancelRequestedHere())
                return 1;
            SetProgress(int32_t(30 + y * 30 / h));
        }
    }
    SetProgress(60);
    for (int64_t x = 0; x < w; ++x) {
        SmoothLine(rows.pixels + x * 4, m_pTarget->pixels + x * 4, m_mask.pixels + x, h, w);
        if (x % 200 == 0) {
            if (CancelRequestedHere())
                return 1;
            SetProgress(int32_t(60 + x * 40 / w));
        }
    }
    return 1;
}

void CSkinClean::SmoothLine(const uint16_t* in, uint16_t* out, const uint8_t* mask, int64_t n, int64_t step) const {
    const int64_t taps = m_nTaps;
    for (int64_t i = 0; i < n; ++i) {
        const uint16_t* pi = in + i * step * 4;
        uint16_t* po = out + i * step * 4;
        if (mask[i * step] == 0) {
            std::memcpy(po, pi, Bitmap64::kBytesPerPixel);
            continue;
        }
        // Masked neighbours only: skin never takes in its surroundings.
        uint64_t weights = 0, sum[3] = {};
        // The window is cut at the ends of the line, and dividing by the weights actually used
        // keeps the brightness there. A neighbour with mask 51 and weight 100 counts 20. The
        // centre has weight 255 and a non-zero mask, so the total is at least 1 and the division
        // is defined.
        for (int64_t j = std::max<int64_t>(0, i - taps + 1); j < std::min(n, i + taps); ++j) {
            const uint64_t d = uint64_t(mask[j * step]) * uint64_t(m_weights[128 + j - i]) / 255;
            const uint16_t* pj = in + j * step * 4;
            weights += d;
            for (int c = 0; c < 3; ++c)
                sum[c] += d * pj[c];
        }
        for (int c = 0; c < 3; ++c)
            po[c] = uint16_t(sum[c] / weights);
        po[3] = pi[3];
    }
}

void CSkinClean::BlendByStrength() {
    Bitmap64* target = m_pTarget;
    const size_t n = size_t(target->width) * target->height;
    const int64_t strength = m_params.strength;
    for (size_t i = 0; i < n; ++i) {
        // Mask 255 at strength 50 gives 127, about half of each picture. Where the share is 0 the
        // base replaces the target, so noise reduction over the whole picture survives only inside
        // the mask. Strength must not pass 100, or 255 - a could turn negative.
        const int64_t a = m_mask.pixels[i] * strength / 100;
        const uint16_t* base = m_base.pixels + i * 4;
        uint16_t* out = target->pixels + i * 4;
        if (a != 0) {
            for (int c = 0; c < 3; ++c)
                out[c] = uint16_t((a * out[c] + (255 - a) * base[c]) / 255);
            out[3] = base[3];
        } else {
            std::memcpy(out, base, Bitmap64::kBytesPerPixel);
        }
    }
}

int32_t CSkinClean::AddGrain() {
    Bitmap64* target = m_pTarget;
    const uint32_t w = target->width, h = target->height;
    OwnedPlane8 noise, soft;
    if (!noise.Create(w, h))
        return 0;
    GrainRandom& random = ThreadRandom();
    random.Seed(SkinGrainSeed());
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; ++i) {
        // The first draw decides how many further draws are skipped, so changing the number or
        // order of draws changes the pattern a seed gives.
        const int32_t r1 = random.Next();
        random.Skip(uint64_t(r1 % 4));
        int32_t v = random.Next() % 256 - 128;
        if (v < 0)
            v = v * 2 / 3;
        // Squaring gathers the noise around the neutral 128, and the 2/3 above weakens the dark
        // side: 64 gives 128 + 31 = 159, while -128 becomes -85 and gives 128 - 56 = 72.
        const double a = std::abs(v) * 0.0078125;
        const int32_t level = int32_t(a * a * 127);
        noise.pixels[i] = uint8_t(v >= 0 ? 128 + level : 128 - level);
    }
    SetProgress(92);
    CGaussBlur blur;
    NestOperation(this, &blur, 0, 0);
    if (!blur.BlurPlaneDirect(&noise, &soft, 0.6))
        return 0;
    SetProgress(99);
    for (size_t i = 0; i < n; ++i) {
        // Grain follows the mask but not the strength. A noise value of 138 under mask 255 adds
        // 300 to channels 2 and 1 and 150 to channel 0; mask 0 adds nothing.
        const int64_t e = (int64_t(soft.pixels[i]) - 128) * m_mask.pixels[i] * 30;
        const int64_t d = e / 255;
        uint16_t* p = target->pixels + i * 4;
        p[2] = Clamp16(p[2] + d);
        p[1] = Clamp16(p[1] + d);
        p[0] = Clamp16(p[0] + d / 2);
    }
    return 1;
}
