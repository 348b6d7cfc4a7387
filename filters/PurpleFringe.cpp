/*
 * Removes coloured fringes from a 16-bit picture in one of two ways, chosen by the mode in the
 * parameter block. In mode 0, Run first builds m_mask from blurred edges weighted by hue; the
 * strips then only read that mask while each lowers the saturation of its own rows. In the other
 * modes no strips are used: the target starts as a copy of the source, red and blue are resampled
 * into it, and its edges are then greyed. Both ways take edge strength from BuildEdgePlane, with a
 * different scale, and measure it on the unmodified source.
 */
#include "filters/PurpleFringe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "engine/AlgorithmThread.h"
#include "engine/ChannelOps.h"
#include "filters/GaussBlur.h"
#include "imagecore/ColourPipeline.h"

namespace {

constexpr size_t kHues = 65536;

// Hue is a circle, so the shorter way round counts: 65000 and 1000 differ by 64000 directly but by
// 1536 across the wrap. The result lies in 0 .. 32768.
int32_t HueDistance(int32_t a, int32_t b) {
    const int32_t d = std::abs(a - b);
    return std::min(d, 65536 - d);
}

// The hue of one working pixel.
uint16_t HueOf(const uint16_t* pixel) {
    // RgbToHsl64 converts in place, so the pixel is copied first; the hue ends up in slot 2, after
    // lightness and saturation.
    uint16_t hsl[4] = {pixel[0], pixel[1], pixel[2], pixel[3]};
    RgbToHsl64(hsl, 1);
    return hsl[2];
}

// The channel at (x, y) with both coordinates clamped into the picture.
inline int32_t Sample(const Bitmap64* b, int64_t x, int64_t y, int32_t channel) {
    // std::clamp needs an upper bound not below the lower one, so the picture must have at least
    // one row and one column.
    x = std::clamp<int64_t>(x, 0, int64_t(b->width) - 1);
    y = std::clamp<int64_t>(y, 0, int64_t(b->height) - 1);
    return b->Row(uint32_t(y))[size_t(x) * 4 + size_t(channel)];
}

// The bilinear sample of one channel at (sx, sy), the second sample one step
// further from zero.
int32_t SampleBilinear(const Bitmap64* b, double sx, double sy, int32_t channel) {
    const int64_t x1 = int64_t(sx), y1 = int64_t(sy);
    // The cast truncates towards zero, so below zero the neighbour lies on the other side: sx =
    // -0.25 gives x1 = 0, x2 = -1 and fx = 64. Weights are in 1/256 steps, and 65535 * 256 still
    // fits in int32_t.
    const int64_t x2 = sx >= 0 ? x1 + 1 : x1 - 1, y2 = sy >= 0 ? y1 + 1 : y1 - 1;
    const int32_t fx = int32_t(std::fabs(sx - double(x1)) * 256), fy = int32_t(std::fabs(sy - double(y1)) * 256);
    const int32_t top = (Sample(b, x2, y1, channel) * fx + Sample(b, x1, y1, channel) * (256 - fx)) >> 8;
    const int32_t bottom = (Sample(b, x1, y2, channel) * (256 - fx) + Sample(b, x2, y2, channel) * fx) >> 8;
    return ((256 - fy) * top + fy * bottom) >> 8;
}

}  // namespace

int BuildEdgePlane(const Bitmap64* source, Plane8* edges, double scale) {
    if (!source || !source->pixels || !edges)
        return 0;
    BuildColourTables();
    const uint32_t w = source->width, h = source->height;
    OwnedPlane8 grey;
    if (!grey.Create(w, h) || !edges->Create(w, h))
        return 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint16_t* p = source->Row(y);
        uint8_t* g = grey.Row(y);
        // The weights 6, 3 and 1 for green, red and blue add up to 10, so the table index cannot
        // exceed 65535.
        for (uint32_t x = 0; x < w; ++x, p += 4)
            g[x] = LinearToSrgbTable[(6 * p[1] + 3 * p[2] + p[0]) / 10];
        std::fill(edges->Row(y), edges->Row(y) + w, uint8_t(0));
    }
    // Without an inner pixel there is nothing to measure; the plane stays zero and the call still
    // succeeds.
    if (w < 3 || h < 3)
        return 1;
    for (uint32_t y = 1; y + 1 < h; ++y) {
        const uint8_t* up = grey.Row(y - 1);
        const uint8_t* mid = grey.Row(y);
        const uint8_t* down = grey.Row(y + 1);
        uint8_t* e = edges->Row(y);
        for (uint32_t x = 1; x + 1 < w; ++x) {
            const int32_t left = up[x - 1] + mid[x - 1] + down[x - 1];
            const int32_t right = up[x + 1] + mid[x + 1] + down[x + 1];
            const int32_t above = up[x - 1] + up[x] + up[x + 1];
            const int32_t below = down[x - 1] + down[x] + down[x + 1];
            const int32_t edge = std::max(std::abs(left - right), std::abs(above - below));
            // The scale sets where the cap is reached: with 1.0 a difference of 255 already gives
            // 255, with 0.4 it takes 638.
            e[x] = uint8_t(std::min(255, int32_t(edge * scale)));
        }
    }
    return 1;
}

int32_t CPurpleFringe::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    if (m_params.mode != 0) {
        if (!m_pTarget || !m_pTarget->CopyFrom(m_pSource))
            return 0;
        // The order matters: the shift rewrites red and blue from the source, so running it second
        // would overwrite the greying of those two channels.
        CorrectLateralShift();
        DesaturateEdges();  // without it the shifted copy stands
        return 1;
    }
    // ProcessStrip reads m_mask by picture row, so the mask has to be allocated at full picture
    // size before the strips start.
    if (!BuildFringeMask())
        return 0;
    SetProgress(30);
    NarrowProgress(30, 100);
    SplitIntoStrips(0, 0);
    RunStrips();
    RestoreProgress();
    return m_bSuccess;
}

int CPurpleFringe::BuildFringeMask() {
    const Bitmap64* source = m_pSource;
    if (!source || !source->pixels || !m_pTarget)
        return 0;
    const uint32_t w = source->width, h = source->height;
    OwnedPlane8 edges, dilated;
    if (!BuildEdgePlane(source, &edges, 1.0) || !m_mask.Create(w, h))
        return 0;
    SetProgress(5);
    if (theAlgorithmThread.IsCancelRequested())
        return 1;
    CChannelOP morphology;
    if (!morphology.DilateMaskByTwo(&edges, &dilated))
        return 0;
    SetProgress(10);
    CGaussBlur blur;
    // The blurred result goes back into edges, whose first content is no longer needed. Its size
    // is checked because the loop below indexes it with the picture's w and h.
    if (!blur.BlurPlane(&dilated, &edges, 2.0) || edges.width != w || edges.height != h)
        return 0;
    SetProgress(15);
    if (theAlgorithmThread.IsCancelRequested())
        return 1;

    std::unique_ptr<uint8_t[]> weight(new (std::nothrow) uint8_t[kHues]);
    std::unique_ptr<uint16_t[]> row(new (std::nothrow) uint16_t[size_t(w) * 4]);
    if (!weight || !row)
        return 0;
    const int32_t fringe = HueOf(m_params.fringe);
    // Half a turn away on the hue circle; adding 65536 keeps the dividend positive. A fringe hue
    // of 10000 gives 42768, one of 50000 gives 17232.
    const int32_t opposite = (fringe - 32768 + 65536) % 65536;
    for (int32_t k = 0; k < int32_t(kHues); ++k) {
        // The nearer of the two hues decides. Up to a distance of 4000 the weight is full, then it
        // falls linearly to 0 at 8000; a distance of 6000 gives 2000 * 255 / 4000 = 127.
        const int32_t d = std::min(HueDistance(fringe, k), HueDistance(opposite, k));
        weight[k] = d < 4000 ? 255 : d < 8000 ? uint8_t((8000 - d) * 255 / 4000) : 0;
    }
    // The target stays a plain copy here; each strip converts its own rows to
    // HSL and back, so a cancel before the strips never leaves HSL behind.
    if (!m_pTarget->CopyFrom(source))
        return 0;
    SetProgress(20);
    for (uint32_t y = 0; y < h; ++y) {
        // The conversion works in place, so it runs on a scratch row and leaves the source
        // untouched.
        std::copy(source->Row(y), source->Row(y) + size_t(w) * 4, row.get());
        RgbToHsl64(row.get(), w);
        const uint8_t* e = edges.Row(y);
        uint8_t* m = m_mask.Row(y);
        // Both factors must be present for a pixel to be masked: edge 200 with hue weight 127
        // gives 99, and a zero in either gives 0.
        for (uint32_t x = 0; x < w; ++x)
            m[x] = uint8_t(e[x] * weight[row[size_t(x) * 4 + 2]] / 255);
    }
    return 1;
}

int32_t CPurpleFringe::ProcessStrip(AlgorithmStrip* strip) {
    if (m_params.mode != 0)
        return 1;
    Bitmap64* out = strip->output;
    if (!out || !out->CopyFrom(strip->input))
        return 0;
    const uint32_t w = out->width;
    const uint32_t rows = uint32_t(strip->endRow - strip->firstRow);
    if (!m_mask.pixels || m_mask.width != w || rows > out->height)
        return 0;
    // One call converts all rows of the strip as a single run of pixels, which relies on rows
    // following each other without padding.
    RgbToHsl64(out->pixels, size_t(w) * rows);
    for (uint32_t y = 0; y < rows; ++y) {
        uint16_t* p = out->Row(y);
        // Row 0 of the strip's output is row firstRow of the picture, while the mask covers the
        // whole picture.
        const uint8_t* m = m_mask.Row(uint32_t(strip->firstRow) + y);
        // Slot 1 is saturation; hue and lightness stay. Mask 99 turns a saturation of 30000 into
        // 30000 * 156 / 255 = 18352.
        for (uint32_t x = 0; x < w; ++x, p += 4)
            p[1] = uint16_t(p[1] * (255 - m[x]) / 255);
    }
    HslToRgb64(out->pixels, size_t(w) * rows);
    return 1;
}

void CPurpleFringe::CorrectLateralShift() {
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!source || !source->pixels || !target || !target->pixels)
        return;
    const int32_t w = int32_t(source->width), h = int32_t(source->height);
    const double cx = w * 0.5, cy = h * 0.5;
    const double diagonal = std::sqrt(double(w) * w + double(h) * h);
    // Green is the fixed reference, so only channels 2 (red) and 0 (blue) are resampled. The
    // passes report progress from 0 and from 40, below the 90 that DesaturateEdges sets.
    const struct {
        int32_t scale, channel, progressBase;
    } passes[] = {{m_params.redScale, 2, 0}, {m_params.blueScale, 0, 40}};
    for (const auto& pass : passes) {
        if (pass.scale == 0)
            continue;
        const double g = pass.scale * 0.0001;
        for (int32_t y = 0; y < h; ++y) {
            if (y % 200 == 0) {
                if (theAlgorithmThread.IsCancelRequested())
                    return;
                SetProgress(pass.progressBase + int32_t(40LL * y / h));
            }
            uint16_t* out = target->Row(uint32_t(y));
            const double dy = y - cy;
            for (int32_t x = 0; x < w; ++x) {
                const double dx = x - cx;
                const double u = dx / diagonal, v0 = dy / diagonal;
                // Distances are divided by the full diagonal, so a corner has radius 0.5 and the
                // centre keeps f = 1. With a scale of 10 the corner gets f = 1.00066: in a 4000 x
                // 3000 picture, 2500 pixels from the centre, it samples about 1.65 pixels further
                // out.
                const double f = 1.0 + g * std::pow(std::sqrt(u * u + v0 * v0), 0.6);
                // Sampling the source rather than the target keeps already written pixels out of
                // later samples.
                const int32_t v = SampleBilinear(source, cx + dx * f, cy + dy * f, pass.channel);
                out[size_t(x) * 4 + size_t(pass.channel)] = uint16_t(std::clamp(v, 0, 65535));
            }
        }
    }
}

int CPurpleFringe::DesaturateEdges() {
    Bitmap64* target = m_pTarget;
    // The edge plane has the source's size but is applied to the target's rows, so the two sizes
    // must agree.
    if (!target || !target->pixels || !m_pSource || target->width != m_pSource->width ||
        target->height != m_pSource->height)
        return 0;
    OwnedPlane8 edges;
    if (!BuildEdgePlane(m_pSource, &edges, 0.4))
        return 0;
    SetProgress(90);
    for (uint32_t y = 0; y < target->height; ++y) {
        uint16_t* p = target->Row(y);
        const uint8_t* e = edges.Row(y);
        for (uint32_t x = 0; x < target->width; ++x, p += 4) {
            const int32_t weight = e[x];
            if (!weight)
                continue;
            // The grey comes from the target, after the shift, while the weight comes from the
            // source's edges.
            const int32_t grey = (p[0] + 6 * p[1] + 3 * p[2]) / 10;
            // Alpha is left out. With weight 100, a channel of 40000 and a grey of 30000 become
            // 36078; weight 255 gives pure grey.
            for (int c = 0; c < 3; ++c)
                p[c] = uint16_t((grey * weight + p[c] * (255 - weight)) / 255);
        }
    }
    SetProgress(100);
    return 1;
}
