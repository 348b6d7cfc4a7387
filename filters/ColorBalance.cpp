/*
 * Changes the colours of 16-bit B, G, R pictures, either by scaling or mixing channels or by going
 * through hue, saturation and lightness and back. White balance estimates or takes a white point
 * and scales the target's channels in place, so the picture must already be in the target by then.
 * The colour adjustment runs that same operation on each strip when its balance mode is set, and
 * otherwise looks values up in tables. Tables and hue weights are prepared in Run before the
 * strips start; the strips only read them.
 */
#include "filters/ColorBalance.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "filters/AutoLevel.h"
#include "filters/ToneTables.h"
#include "imagecore/ColourPipeline.h"

namespace {

std::unique_ptr<uint16_t[]> NewTables(size_t count) {
    // Running out of memory gives null instead of an exception, so callers test the result. The
    // tables lie one after another in one block, and their entries have no defined values until
    // they are filled.
    return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[count * kToneTableSize]);
}

// In C++ the % operator keeps the sign of v, so the addition and second % are needed to bring
// negative values onto the circle: -10 becomes 65526.
int64_t Wrap16(int64_t v) { return ((v % 65536) + 65536) % 65536; }


}  // namespace

int32_t CWhiteBalance::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params, BlockLayout::kFixed))
        return 0;
    switch (m_params.mode) {
    case kWhiteBalanceAuto:
        Estimate();
        Correct(1.0);
        return 1;
    case kWhiteBalanceGentle: {
        Estimate();
        // Red and blue move halfway to the weighted grey f while green stays. With r 40000, g
        // 30000, b 20000, f is 32000, so r becomes 36000 and b 26000. f is taken before either
        // changes.
        const uint32_t f = (6u * m_params.g + 3u * m_params.r + m_params.b) / 10u;
        m_params.r = uint16_t((m_params.r + f) / 2);
        m_params.b = uint16_t((m_params.b + f) / 2);
        Correct(1.4);
        return 1;
    }
    case kWhiteBalanceNone:
        return 1;
    default:
        // Correct works in place on the target. The estimating modes have the levelled picture
        // there already, but a given white point needs the source copied first.
        if (!m_pTarget || !m_pTarget->CopyFrom(m_pSource))
            return 0;
        Correct(1.0);
        return 1;
    }
}

int32_t CWhiteBalance::Estimate() {
    // The measuring below reads the levelled picture in the target, not the source, and Correct
    // later continues from that same picture.
    if (!CAutoLevel::AutoLevelsSrgb(m_pSource, m_pTarget, 0.0))
        return 0;
    const Bitmap64* t = m_pTarget;
    OwnedPlane8 marks;
    if (!marks.Create(m_pSource->width, m_pSource->height))
        return 0;
    const size_t n = size_t(m_pSource->width) * m_pSource->height;
    double sum[3] = {0, 0, 0};
    uint64_t histogram[256] = {};
    uint64_t counted = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t* p = t->pixels + i * 4;
        const int64_t b = p[0], g = p[1], r = p[2];
        sum[0] += double(b);
        sum[1] += double(g);
        sum[2] += double(r);
        const int64_t s = b + g + r;
        // Pixels that are too dark or too bright get the mark 255 and stay out of the histogram,
        // though they still count in the plain averages.
        if (s < 38001 || s > 152999) {
            marks.pixels[i] = 255;
            continue;
        }
        const int64_t rn = r * 256 / s, gn = g * 256 / s, bn = b * 256 / s;
        // Half the sum of the three differences equals the largest share minus the smallest, so 0
        // is grey. For b 20000, g 30000, r 40000 the shares of 256 are 56, 85 and 113, which gives
        // 57.
        const int64_t q = std::min<int64_t>((std::abs(gn - bn) + std::abs(rn - gn) + std::abs(bn - rn)) / 2, 255);
        marks.pixels[i] = uint8_t(q);
        ++histogram[q];
        ++counted;
    }
    m_params.b = uint16_t(sum[0] / double(n));
    m_params.g = uint16_t(sum[1] / double(n));
    m_params.r = uint16_t(sum[2] / double(n));
    // With so few usable pixels the plain channel averages just stored remain the white point;
    // they also remain if the selection below picks nothing.
    if (counted <= 12)
        return 1;

    uint16_t hsl[4] = {m_params.b, m_params.g, m_params.r, 0};
    RgbToHsl64(hsl, 1);
    uint64_t m = counted / 6;
    if (hsl[2] >= 65 && hsl[2] <= 113)
        m /= 2;
    uint32_t j = 0;
    // Adds up the bins from the least colourful one until m pixels are reached, which sets the
    // colourfulness limit for the second pass.
    for (uint64_t acc = 0; acc < m && j < 256; ++j)
        acc += histogram[j];

    double picked[3] = {0, 0, 0};
    uint64_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (marks.pixels[i] > j)
            continue;
        const uint16_t* p = t->pixels + i * 4;
        picked[0] += p[0];
        picked[1] += p[1];
        picked[2] += p[2];
        ++k;
    }
    if (k > 0) {
        m_params.b = uint16_t(picked[0] / double(k));
        m_params.g = uint16_t(picked[1] / double(k));
        m_params.r = uint16_t(picked[2] / double(k));
    }
    return 1;
}

void CWhiteBalance::Correct(double exponent) {
    uint16_t* w[3] = {&m_params.b, &m_params.g, &m_params.r};
    // Lifts dark channels by a sixteenth of their distance to 4096, so 0 becomes 256. No channel
    // is then 0, even after the halving below, and the division for the gain stays defined.
    for (uint16_t* c : w)
        if (*c < 4096)
            *c = uint16_t(*c + ((4096 - *c) * 256) / 4096);
    if (m_params.b > 58000 || m_params.g > 58000 || m_params.r > 58000)
        for (uint16_t* c : w)
            *c = uint16_t(*c >> 1);
    uint16_t y = uint16_t((6u * m_params.g + 3u * m_params.r + m_params.b) / 10u);
    if (y == 0)
        y = 1;
    Bitmap64* target = m_pTarget;
    if (!target || !target->HasPixels())
        return;
    std::unique_ptr<uint16_t[]> table = NewTables(1);
    if (!table)
        return;
    for (int c = 0; c < 3; ++c) {
        IdentityToneTable(table.get());
        // A channel above the weighted grey y is lowered and one below it raised. For b 20000, g
        // 30000, r 40000, y is 32000, so with exponent 1 the gains are 1.6 for blue, about 1.07
        // for green and 0.8 for red.
        ScaleToneTable(table.get(), std::pow(double(y) / double(*w[c]), exponent), 20000);
        ApplyToneTable(target, c, table.get());
    }
}

int32_t CColorMixer::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!target || !target->CopyFrom(source))
        return 0;
    // Coefficients come from files: products and sums in 64 bits.
    auto mix = [](const int32_t* row, const uint16_t* p) {
        // Row entries are percentages in R, G, B order while pixels are stored B, G, R, hence the
        // reversed indices. Row 50, 50, 0, 10 with r 40000 and g 20000 gives 30000 + 6553 = 36553.
        const int64_t sum = int64_t(p[2]) * row[0] + int64_t(p[1]) * row[1] + int64_t(p[0]) * row[2];
        return Clamp16(sum / 100 + (int64_t(row[3]) * 65535) / 100);
    };
    const size_t n = size_t(source->width) * source->height;
    if (m_params.lumaMode == 0) {
        for (size_t i = 0; i < n * 4; i += 4) {
            const uint16_t* s = source->pixels + i;
            uint16_t* t = target->pixels + i;
            // Mixing reads the source, so a channel already written does not feed into the next
            // one.
            t[2] = mix(m_params.rows[0], s);
            t[1] = mix(m_params.rows[1], s);
            t[0] = mix(m_params.rows[2], s);
        }
    } else {
        target->ToYCbCr();
        // The target is in YCbCr here with its luma in channel 2; the mix still takes R, G, B from
        // the unconverted source, and the chroma of the target is left alone.
        for (size_t i = 0; i < n * 4; i += 4)
            target->pixels[i + 2] = mix(m_params.rows[3], source->pixels + i);
        target->FromYCbCr();
    }
    SetProgress(100);
    return 1;
}

int32_t CColorAdjust::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    if (!m_pTarget || !m_pTarget->CopyFrom(m_pSource))
        return 0;
    m_pTables = nullptr;
    const ColorAdjustParams& p = m_params;
    std::unique_ptr<uint16_t[]> tables;
    if (p.balanceMode != 0) {
        // Nothing to shift: the copy made above is already the result, whatever the hue range
        // says.
        if (p.balanceR == 0 && p.balanceG == 0 && p.balanceB == 0)
            return 1;
        // Maps -128 .. 127 to 0 .. 65280 with 0 at 32768. A higher white point means a lower gain:
        // balanceR 20 gives 37888 against 32768 for the others, so red is multiplied by about 0.91
        // and green and blue by about 1.05.
        auto point = [](int32_t v) { return uint16_t(uint32_t((int64_t(v) + 128) * 256) & 0xFFFF); };
        m_whitePoint = {point(p.balanceB), point(p.balanceG), point(p.balanceR), kWhiteBalanceGiven};
    } else {
        if (p.hue == 0 && p.saturation == 0 && p.lightness == 0)
            return 1;
        tables = NewTables(3);
        if (!tables)
            return 0;
        uint16_t* t0 = tables.get();
        uint16_t* t1 = t0 + kToneTableSize;
        uint16_t* t2 = t1 + kToneTableSize;
        // 100 percent is 32768, half the circle, so -50 turns the hue back by 16384.
        const int64_t shift = int64_t(p.hue) * 32768 / 100;
        for (int64_t v = 0; v < 65536; ++v)
            t0[v] = uint16_t(Wrap16(v + shift + 65536));
        IdentityToneTable(t1);
        // Raising is twice as steep as lowering: 50 gives the factor 2, -50 gives 0.5.
        if (p.saturation > 0)
            ScaleToneTable(t1, 1 + p.saturation * 0.02, 5000);
        else
            ScaleToneTable(t1, 1 + p.saturation * 0.01, 0);
        IdentityToneTable(t2);
        // Lowering is the weaker direction here: -100 still leaves a factor of about one third,
        // while 50 gives 1.5.
        if (p.lightness > 0)
            ScaleToneTable(t2, 1 + p.lightness * 0.01, 20000);
        else
            ScaleToneTable(t2, 1 + p.lightness * 0.006666666666666667, 0);
        m_pTables = tables.get();
    }
    if (p.hueRange != 0) {
        if (!m_hueWeights)
            m_hueWeights.reset(new (std::nothrow) uint8_t[65536]);
        if (!m_hueWeights)
            return 0;
        const int64_t h0 = p.breaks[0], h1 = p.breaks[1], h2 = p.breaks[2], h3 = p.breaks[3];
        for (int64_t i = 0; i < 65536; ++i) {
            // The offset lets a range cross the end of the hue circle: with offset 5000, hue 65000
            // is tested as 4464. The weight climbs from h0 to h1, stays at 255 up to h2 and falls
            // to h3. Breaks 1000, 2000, 3000, 4000 give 127 at 1500 and 128 at 3500. Equal
            // neighbouring breaks make a ramp empty, so its division is not reached.
            const int64_t b = (p.hueOffset + i) % 65536;
            int64_t weight = 0;
            if (b < h0)
                weight = 0;
            else if (b < h1)
                weight = (b - h0) * 255 / (h1 - h0);
            else if (b < h2)
                weight = 255;
            else if (b < h3)
                weight = 255 - (b - h2) * 255 / (h3 - h2);
            m_hueWeights[i] = uint8_t(weight);
        }
    }
    SplitIntoStrips(0, 0);
    RunStrips();
    // The tables belong to this call and are freed when it returns, so the pointer must not
    // outlive the strips.
    m_pTables = nullptr;
    return m_bSuccess;
}

int32_t CColorAdjust::ProcessStrip(AlgorithmStrip* strip) {
    const Bitmap64* in = strip->input;
    Bitmap64* out = strip->output;
    if (!in || !out)
        return 0;
    if (m_params.balanceMode != 0) {
        // The operation copies the parameter block into its own m_params before Correct alters the
        // values, so m_whitePoint stays the same for every strip. Its mode makes Run copy the
        // strip's input to the output.
        CWhiteBalance balance;
        balance.m_pSource = const_cast<Bitmap64*>(in);
        balance.m_pTarget = out;
        balance.m_pParams = &m_whitePoint;
        if (!balance.Run())
            return 0;
    } else {
        if (!m_pTables || !out->CopyFrom(in))
            return 0;
        const size_t n = size_t(out->width) * out->height;
        RgbToHsl64(out->pixels, n);
        const uint16_t* t0 = m_pTables;
        const uint16_t* t1 = t0 + kToneTableSize;
        const uint16_t* t2 = t1 + kToneTableSize;
        for (size_t i = 0; i < n * 4; i += 4) {
            uint16_t* p = out->pixels + i;
            p[2] = t0[p[2]];
            p[1] = t1[p[1]];
            p[0] = t2[p[0]];
        }
        HslToRgb64(out->pixels, n);
    }
    if (m_params.hueRange != 0 && m_hueWeights) {
        const size_t n = size_t(out->width) * out->height;
        for (size_t i = 0; i < n * 4; i += 4) {
            const uint16_t* s = in->pixels + i;
            uint16_t* o = out->pixels + i;
            uint16_t hsl[4] = {s[0], s[1], s[2], s[3]};
            RgbToHsl64(hsl, 1);
            // The weight follows the hue of the input pixel, not the shifted one, so the input
            // must still hold the unchanged picture here.
            const int64_t w = m_hueWeights[hsl[2]];
            if (w == 0) {
                std::copy(s, s + 4, o);
                continue;
            }
            // Low saturation weakens the effect, so greys keep their input colour. At weight 255,
            // saturation 10000 gives 127, about half the change, and from 20000 on the change is
            // complete.
            const int64_t c = std::min<int64_t>(w * hsl[1] / 20000, 255);
            for (int k = 0; k < 3; ++k)
                o[k] = uint16_t((c * o[k] + (255 - c) * s[k]) / 255);
        }
    }
    return 1;
}

int32_t CHSBCurve::Run() {
    // The tables are used where they lie, without a copy, so the caller has to keep all three
    // alive until Run returns.
    m_pTables = static_cast<const uint16_t*>(m_pParams);
    if (!m_pTables)
        return 0;
    SplitIntoStrips(0, 0);
    RunStrips();
    return m_bSuccess;
}

int32_t CHSBCurve::ProcessStrip(AlgorithmStrip* strip) {
    Bitmap64* out = strip->output;
    if (!out || !m_pTables || !out->CopyFrom(strip->input))
        return 0;
    const size_t n = size_t(out->width) * out->height;
    RgbToHsl64(out->pixels, n);
    const uint16_t* t0 = m_pTables;
    const uint16_t* t1 = t0 + kToneTableSize;
    const uint16_t* t2 = t1 + kToneTableSize;
    for (size_t i = 0; i < n * 4; i += 4) {
        uint16_t* p = out->pixels + i;
        // All three tables are looked up by the hue the pixel came with, so h is kept before p[2]
        // is shifted.
        const int64_t h = p[2];
        const int64_t shift = t0[h];
        // Factors become whole percentages: 32768 is 100 and 49152 is 150. Entries slightly above
        // 32768 also round down to 100 and change nothing.
        const int64_t sat = int64_t(t1[h]) * 100 / 32768;
        const int64_t bri = int64_t(t2[h]) * 100 / 32768;
        if (shift != 32768)
            p[2] = uint16_t(Wrap16(h + shift - 32768));
        if (sat != 100)
            p[1] = uint16_t(std::min<int64_t>(p[1] * sat / 100, 65535));
        if (bri != 100) {
            const int64_t l0 = p[0];
            const int64_t m = std::min<int64_t>(l0 * bri / 100, 65535);
            // Brightness acts in proportion to the saturation just set: nothing up to 5000, about
            // half at 25000. There, lightness 20000 at 150 percent aims for 30000 and ends at
            // 25019.
            const int64_t w = std::clamp<int64_t>((int64_t(p[1]) - 5000) * 256 / 40000, 0, 255);
            p[0] = uint16_t(l0 + ((m - l0) * w) / 255);
        }
    }
    HslToRgb64(out->pixels, n);
    return 1;
}

int64_t RgbToHue(uint64_t pixel, uint16_t* lightness) {
    const int64_t b = int64_t(pixel & 0xFFFF), g = int64_t((pixel >> 16) & 0xFFFF), r = int64_t((pixel >> 32) & 0xFFFF);
    const int64_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    if (lightness)
        *lightness = uint16_t((mn + mx) / 2);
    // Grey has no hue and would divide by zero below; it returns 0, the same value as pure red.
    // The lightness has been written by then.
    if (mx == mn)
        return 0;
    const double d = double(mx - mn);
    // On a tie red is tested before green, so r equal to g with b lowest gives 10922. For r 60000,
    // g 20000, b 40000 the result is -5461.
    if (r == mx)
        return int64_t(std::trunc(double(g - b) * 10922.0 / d));
    if (g == mx)
        return int64_t(std::trunc(double(b - r) * 10922.0 / d + 21760));
    return int64_t(std::trunc(double(r - g) * 10922.0 / d + 43520));
}
