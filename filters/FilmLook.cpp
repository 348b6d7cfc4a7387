/*
 * Turns 16-bit B, G, R pictures into film, toned and graduated renderings, mostly through lookup
 * tables with one entry per 16-bit value. Each Run copies its parameter block, prepares what the
 * strips share, lets ProcessStrip work on bands of rows and returns m_bSuccess. The shared tables
 * have to stay allocated until RunStrips is back, and strips only read them. The graduated filter
 * first runs one of the other two filters twice over the whole picture, then its own strips blend
 * the two results along a ramp.
 */
#include "filters/FilmLook.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/Convolution.h"
#include "engine/GrainRandom.h"
#include "filters/NestedOperation.h"
#include "filters/StripRows.h"
#include "filters/ToneTables.h"
#include "imagecore/ColourPipeline.h"

namespace {

// The tables lie in one allocation in the order R, G, B, Cb, Cr, so a table is reached by its
// index times kToneTableSize.
constexpr int kFilmTables = 5;
constexpr double kFilmBase = 2.69;


}  // namespace

CAFilmAdjust::~CAFilmAdjust() { FreeTables(); }

// Pointer and flag are cleared together, so ProcessStrip cannot see a ready flag over freed
// memory, and a second call does nothing.
void CAFilmAdjust::FreeTables() {
    delete[] m_pTables;
    m_pTables = nullptr;
    m_bTablesReady = 0;
}

int32_t CAFilmAdjust::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const FilmAdjustParams& p = m_params;
    // With every setting neutral the result is a plain copy, which skips the tables and the
    // strips.
    if (p.exposure == 0 && p.contrast == 0 && p.temperature == 0 && p.saturation == 0 && p.grain == 0 &&
        p.clarity == 0) {
        SetProgress(100);
        return m_pTarget && m_pTarget->CopyFrom(m_pSource) ? 1 : 0;
    }
    // Nothing would be written without the tables.
    if (!BuildTables())
        return 0;
    // The 5 x 5 clarity kernel reaches two rows up and down and the grain smoothing one; the other
    // two filters here work pixel by pixel and pass 0.
    SplitIntoStrips(2, 0);
    RunStrips();
    FreeTables();
    return m_bSuccess;
}

// Every table starts as the identity and is then changed in place: temperature, exposure, contrast
// for R, G and B, and saturation for Cb and Cr. Reordering the steps changes the picture, because
// each one works on what the last left behind.
int32_t CAFilmAdjust::BuildTables() {
    FreeTables();
    m_pTables = new (std::nothrow) uint16_t[kFilmTables * kToneTableSize];
    if (!m_pTables)
        return 0;
    m_bTablesReady = 1;
    uint16_t* t[kFilmTables];
    for (int i = 0; i < kFilmTables; ++i) {
        t[i] = m_pTables + i * kToneTableSize;
        IdentityToneTable(t[i]);
    }
    // Temperature moves red and blue in opposite directions by reciprocal factors. For 100, b is
    // 1025, so red is scaled by about 0.976 and blue by 1.025; for -100 the two swap. Values from
    // -3 to 3 divide to 0 and change nothing. The 64-bit k lets the lowest int32 be negated
    // without overflow.
    const int64_t k = m_params.temperature;
    const int64_t b = (k < 0 ? -k : k) / 4 + 1000;
    const double inverse = 1000.0 / double(b);
    if (k > 0) {
        ScaleToneTable(t[0], inverse, 40000);
        ScaleToneTable(t[2], double(b) * 0.001, 40000);
    } else {
        ScaleToneTable(t[2], inverse, 40000);
        ScaleToneTable(t[0], double(b) * 0.001, 40000);
    }
    const double gain = std::pow(kFilmBase, m_params.exposure * 0.1);
    for (int c : {2, 1, 0})
        ScaleToneTable(t[c], gain, 50000);
    // Positive contrast gives a factor below 1: 150 makes q -1 and the factor about 0.37. Negative
    // contrast goes up at half the rate: -150 makes q 1, halved to 0.5, and the factor about 1.64.
    double q = -double(m_params.contrast) * 0.006666666666666667;
    if (q > 0)
        q *= 0.5;
    const double factor = std::pow(kFilmBase, q);
    const int32_t knee = m_params.contrast > 0 ? 20000 : 5000;
    for (int c : {2, 1, 0})
        ContrastToneTable(t[c], factor, knee);
    // Negative saturation shrinks linearly: -25 gives the factor 0.5 and -50 gives 0. At 0 the two
    // chroma tables are built too, but ProcessStrip does not read them.
    const int64_t s = m_params.saturation;
    for (int c : {3, 4}) {
        if (s < 0)
            ContrastToneTable(t[c], double(s + 50) * 0.02, 1000);
        else
            SineToneTable(t[c], -(double(s) * 0.0025));
    }
    return 1;
}

// The steps run in a fixed order on the output strip: tone tables, saturation, clarity, grain.
int32_t CAFilmAdjust::ProcessStrip(AlgorithmStrip* strip) {
    if (!m_bTablesReady)
        return 1;
    StripPictureRows rows;
    if (!rows.Take(strip, m_pSource))
        return 0;
    // The output starts as a full copy because the table loops below write only some samples of a
    // pixel; the fourth one comes from here.
    Bitmap64* out = rows.output;
    if (!out->CopyFrom(rows.input))
        return 0;
    const uint16_t* t = m_pTables;
    const size_t n = size_t(out->width) * out->height;
    for (size_t i = 0; i < n * 4; i += 4) {
        // Samples are stored B, G, R while the tables run R, G, B, hence table 2 for sample 0 and
        // table 0 for sample 2.
        uint16_t* px = out->pixels + i;
        px[0] = t[2 * kToneTableSize + px[0]];
        px[1] = t[kToneTableSize + px[1]];
        px[2] = t[px[2]];
    }
    // The round trip through YCbCr is made only when needed. Sample 2, the luma, has no table and
    // keeps its value.
    if (m_params.saturation != 0) {
        out->ToYCbCr();
        for (size_t i = 0; i < n * 4; i += 4) {
            uint16_t* px = out->pixels + i;
            px[0] = t[4 * kToneTableSize + px[0]];
            px[1] = t[3 * kToneTableSize + px[1]];
        }
        out->FromYCbCr();
    }
    if (m_params.clarity != 0) {
        // The weights add up to the divisor 20, so an even area comes out of the blur unchanged
        // and gets no sharpening.
        static const int32_t kWeights[25] = {0, 0, 1, 0, 0, 0, 1, 2, 1, 0, 1, 2, 4, 2, 1, 0, 1, 2, 1, 0, 0, 0, 1, 0, 0};
        const ConvolutionKernel kernel{kWeights, 20, 5, 5, 2, 2};
        OwnedBitmap64 copy;
        // From here `copy` holds the unblurred picture and `out` the blurred one, until the loop
        // overwrites it.
        if (!copy.CopyFrom(out) || !ConvolveImage(&kernel, &copy, out))
            return 0;
        const int64_t amount = m_params.clarity;
        for (size_t i = 0; i < n * 4; i += 4)
            for (int c = 0; c < 3; ++c) {
                const int64_t sharp = copy.pixels[i + c];
                // Adds the difference from the blur, scaled by amount / 30. With amount 15, a
                // sample of 1000 over a blur of 940 becomes 1000 + 15 * 60 / 30 = 1030.
                out->pixels[i + c] = Clamp16(sharp + amount * (sharp - out->pixels[i + c]) / 30);
            }
    }
    // Grain comes last so that clarity does not sharpen it.
    if (m_params.grain != 0)
        AddGrain(rows.input, out);
    return 1;
}

// Draws a noise plane, smooths it and adds it to the output. Only the size of `input` is used. The
// grain setting must not be 0, since it forms the divisor of the remainder below; ProcessStrip
// checks that.
void CAFilmAdjust::AddGrain(const Bitmap64* input, Bitmap64* output) {
    const uint32_t w = input->width, h = output->height;
    OwnedPlane8 noise;
    if (w == 0 || h == 0 || !noise.Create(w, h))
        return;
    GrainRandom& random = ThreadRandom();
    random.Seed(GrainSeed());
    const int64_t span = 2 * int64_t(m_params.grain);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        // The square root makes larger deviations more frequent than small ones. For grain 50 the
        // span is 100, and a draw of 99 gives x = 9.
        const int64_t m = random.Next() % span;
        int64_t x = int64_t(std::sqrt(double(m)));
        if (random.Next() & 1)
            x = -x;
        // Noise is stored around 128, so -9 becomes 119. The double remainder keeps the result
        // within 0 .. 255 for either sign.
        noise.pixels[i] = uint8_t(((x + 128) % 256 + 256) % 256);
    }
    // The outermost rows and columns lack neighbours and get no grain. Writing y + 1 < h instead
    // of y < h - 1 avoids unsigned wrap-around.
    for (uint32_t y = 1; y + 1 < h; ++y) {
        const uint8_t* up = noise.Row(y - 1);
        const uint8_t* mid = noise.Row(y);
        const uint8_t* down = noise.Row(y + 1);
        uint16_t* px = output->Row(y);
        for (uint32_t x = 1; x + 1 < w; ++x) {
            const int32_t around = up[x - 1] + up[x] + up[x + 1] + mid[x - 1] + mid[x + 1] + down[x - 1] + down[x] +
                                   down[x + 1];
            // Eight neighbours of weight 1 and a centre of 12 make 20, so plain 128 yields n = 0.
            // A centre of 138 among 128s gives 2680 / 20 - 128 = 6.
            const int32_t n = (around + 12 * mid[x]) / 20 - 128;
            uint16_t* p = px + size_t(x) * 4;
            const int64_t grey = (6 * int64_t(p[1]) + 3 * int64_t(p[2]) + p[0]) / 10;
            // The grain weakens as the pixel gets lighter: n = 6 adds 1542 at black but 771 at
            // white. All three channels get the same delta.
            const int64_t delta = (n * (65535 - grey / 2)) / 255;
            for (int c = 0; c < 3; ++c)
                p[c] = Clamp16(p[c] + delta);
        }
    }
}

int32_t CToneMaker::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    if (m_params.desaturation == 0 && m_params.strength == 0)
        return m_pTarget && m_pTarget->CopyFrom(m_pSource) ? 1 : 0;
    std::unique_ptr<uint16_t[]> tables(new (std::nothrow) uint16_t[3 * kToneTableSize]);
    if (!tables || !BuildTables(tables.get()))
        return 0;
    // The local unique_ptr owns the tables; the member only lends them to the strips and is
    // cleared before they are freed.
    m_pTables = tables.get();
    SplitIntoStrips(0, 0);
    RunStrips();
    m_pTables = nullptr;
    return m_bSuccess;
}

namespace {

// The toned value of i for one channel factor; factors above 1 roll off to
// the identity toward white instead of clipping.
int64_t TonedValue(int64_t i, double f) {
    const int64_t v = int64_t(double(i) * f);
    if (f < 1)
        return v;
    // k is the input at which the toned value reaches half scale, 16384 for f = 2. As f is at
    // least 1 here, k is at most 32768 and the division below is sound.
    const int64_t k = int64_t(65536.0 / (2 * f));
    if (i < k)
        return v;
    // w falls from 256 at k toward 0 at white. For f = 2 and i = 40960, v is 81920 and w is 128,
    // so the result is 61440, halfway between v and i.
    const int64_t w = (256 * (65536 - i)) / (65536 - k);
    return std::min<int64_t>((v * w + (256 - w) * i) >> 8, 65535);
}

// R, G and B of a tone colour over its grey level; a black colour tones to black.
void ToneFactors(const ToneColour& c, double factors[3]) {
    // The weights 6, 3 and 1 over 10 keep the grey within 16 bits. R 30000, G 20000, B 10000 give
    // 22000 and factors of about 1.36, 0.91 and 0.45.
    const uint16_t y = uint16_t((6u * c.g + 3u * c.r + c.b) / 10u);
    factors[0] = y ? double(c.r) / y : 0.0;
    factors[1] = y ? double(c.g) / y : 0.0;
    factors[2] = y ? double(c.b) / y : 0.0;
}

}  // namespace

// Gives every input level three weights of 0 .. 256, for shadows, midtones and highlights, whose
// ramps overlap. The breakpoints are table entries 64, 120, 160 and 192, shifted by fixed margins.
int32_t CToneMaker::BuildTables(uint16_t* tables) const {
    if (!tables)
        return 0;
    BuildColourTables();
    const int64_t l64 = SrgbToLinearTable[64], l120 = SrgbToLinearTable[120];
    const int64_t l160 = SrgbToLinearTable[160], l192 = SrgbToLinearTable[192];
    double fs[3], fm[3], fh[3];
    ToneFactors(m_params.shadow, fs);
    ToneFactors(m_params.midtone, fm);
    ToneFactors(m_params.highlight, fh);
    for (int64_t i = 0; i < 65536; ++i) {
        int64_t ws = 0, wm = 0, wh = 0;
        // Full weight up to l64, then a straight fall: the formula gives 256 at l64 and 0 at l120
        // + 700, so there is no jump at either end.
        if (i < l64)
            ws = 256;
        else if (i < l120 + 700)
            ws = ((l64 - i) * 256) / (l120 + 700 - l64) + 256;
        if (i < l64 - 700)
            wm = 0;
        else if (i < l120)
            wm = ((i - (l64 - 700)) * 256) / (l120 - (l64 - 700));
        else if (i < l160)
            wm = 256;
        else if (i < l192 + 4000)
            wm = ((l160 - i) * 256) / (l192 + 4000 - l160) + 256;
        if (i < l160 - 4000)
            wh = 0;
        else if (i < l192)
            wh = ((i - (l160 - 4000)) * 256) / (l192 - (l160 - 4000));
        else
            wh = 256;
        // Each tone pulls the running value t toward the toned value of the original i, so a later
        // tone with weight 256 replaces the earlier ones. With i = 10000, factor 0.5 and weight
        // 128, t moves from 10000 to 7500.
        for (int c = 0; c < 3; ++c) {
            int64_t t = i;
            if (ws != 0)
                t += (ws * (TonedValue(i, fs[c]) - t)) >> 8;
            if (wm != 0)
                t += (wm * (TonedValue(i, fm[c]) - t)) >> 8;
            if (wh != 0)
                t += (wh * (TonedValue(i, fh[c]) - t)) >> 8;
            tables[c * kToneTableSize + i] = Clamp16(t);
        }
    }
    return 1;
}

int32_t CToneMaker::ProcessStrip(AlgorithmStrip* strip) {
    const Bitmap64* in = strip->input;
    Bitmap64* out = strip->output;
    if (!in || !out || !m_pTables)
        return 0;
    if (out->byteSize != in->byteSize && !out->Create(in->width, in->height))
        return 0;
    const int64_t wr = m_params.weightR, wg = m_params.weightG, wb = m_params.weightB;
    const int64_t d = m_params.desaturation, e = m_params.strength;
    const uint16_t* t0 = m_pTables;
    const uint16_t* t1 = t0 + kToneTableSize;
    const uint16_t* t2 = t1 + kToneTableSize;
    const size_t n = size_t(in->width) * in->height;
    for (size_t i = 0; i < n * 4; i += 4) {
        const uint16_t* s = in->pixels + i;
        uint16_t* o = out->pixels + i;
        // Weights or d outside their ranges would index past the tables (and
        // overflow): the grey and the mixed values are clamped.
        const int64_t g = Clamp16((int64_t(s[2]) * wr + int64_t(s[1]) * wg + int64_t(s[0]) * wb) / 100);
        // Desaturation d mixes each channel with the grey: at 50, a channel of 20000 over a grey
        // of 10000 becomes 15000, and at 100 all three are equal.
        const int64_t m = d * g;
        const int64_t r1 = Clamp16(((100 - d) * s[2] + m) / 100);
        const int64_t g1 = Clamp16(((100 - d) * s[1] + m) / 100);
        const int64_t b1 = Clamp16(((100 - d) * s[0] + m) / 100);
        // Strength e mixes the table's result with the desaturated value; 0 leaves only the
        // desaturation.
        o[2] = Clamp16((e * t0[r1] + (100 - e) * r1) / 100);
        o[1] = Clamp16((e * t1[g1] + (100 - e) * g1) / 100);
        o[0] = Clamp16((e * t2[b1] + (100 - e) * b1) / 100);
        o[3] = s[3];
    }
    return 1;
}

// The start side is rendered into m_startSide and the end side into m_pTarget, which the strips
// then read as input. Both must be finished before RunStrips.
int32_t CGradientFilter::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    if (!m_pSource || !m_pSource->HasPixels() || !m_pTarget)
        return 0;
    if (m_params.exposureMode != 0) {
        const double x = m_params.exposure;
        if (!std::isfinite(x))
            return 0;
        // The film exposure counts in tenths of the exponent: x = 0.5 gives -5 for the start side
        // and 15 for the end side. The clamp keeps the conversion to int32 in range.
        auto setting = [](double v) { return int32_t(std::clamp(v * 10, -2.0e9, 2.0e9)); };
        FilmAdjustParams film;
        for (int side = 0; side < 2; ++side) {
            CAFilmAdjust op;
            NestOperation(this, &op, side * 10, side * 10 + 10);
            film.exposure = setting(side == 0 ? x - 1 : x + 1);
            op.m_pSource = m_pSource;
            op.m_pTarget = side == 0 ? &m_startSide : m_pTarget;
            op.m_pParams = &film;
            if (!op.Run())
                return 0;
        }
    } else {
        // Desaturation stays 0, so the grey weights have no effect on the result; strength 50 puts
        // each tint half over the picture.
        ToneMakerParams tone;
        tone.weightR = 33;
        tone.weightG = 33;
        tone.weightB = 34;
        tone.strength = 50;
        for (int side = 0; side < 2; ++side) {
            CToneMaker op;
            NestOperation(this, &op, side * 10, side * 10 + 10);
            const ToneColour& c = side == 0 ? m_params.startColour : m_params.endColour;
            tone.shadow = tone.midtone = tone.highlight = c;
            op.m_pSource = m_pSource;
            op.m_pTarget = side == 0 ? &m_startSide : m_pTarget;
            op.m_pParams = &tone;
            if (!op.Run())
                return 0;
        }
    }
    const double w = m_pSource->width, h = m_pSource->height;
    // Half the diagonal; ProcessStrip divides by it, and the HasPixels test above keeps it from
    // being 0.
    m_dRadius = std::sqrt((w / 2) * (w / 2) + (h / 2) * (h / 2));
    SplitIntoStrips(0, 0);
    RunStrips();
    return m_bSuccess;
}

int32_t CGradientFilter::ProcessStrip(AlgorithmStrip* strip) {
    const Bitmap64* source = m_pSource;
    const Bitmap64* start = &m_startSide;
    const Bitmap64* end = m_pTarget;
    Bitmap64* out = strip->output;
    if (!out || !start->HasPixels() || start->byteSize != source->byteSize || end->byteSize != source->byteSize)
        return 0;
    const double a = m_params.angle * 3.14159265359 * 0.005555555555555556;
    const double sa = std::sin(a), ca = std::cos(a);
    const double w = source->width, h = source->height, r = m_dRadius;
    // Percent become thousandths, the scale of t below.
    const int64_t from = int64_t(m_params.rampStart) * 10, to = int64_t(m_params.rampEnd) * 10;
    const int64_t opacity = m_params.opacity;
    for (int32_t y = strip->firstRow; y < strip->endRow; ++y) {
        const uint16_t* s = source->Row(uint32_t(y));
        const uint16_t* p0 = start->Row(uint32_t(y));
        const uint16_t* p1 = end->Row(uint32_t(y));
        uint16_t* o = out->Row(uint32_t(y - strip->firstRow));
        const double u = std::clamp((y - h / 2) / r, -1.0, 1.0);
        for (uint32_t x = 0; x < source->width; ++x) {
            const double v = std::clamp((x - w / 2) / r, -1.0, 1.0);
            // Projects the pixel on the ramp direction, 0 .. 1000 with 500 at the centre. At angle
            // 0 in an 800 x 600 picture the radius is 500, so the top row has u = -0.6 and t of
            // about 200, not 0.
            const int64_t t = std::clamp<int64_t>(int64_t((u * ca + v * sa + 1) * 500), 0, 1000);
            int64_t weight = 0;
            // Testing `to` first means the division is reached only when to > from. A ramp whose
            // start is not below its end becomes a hard step at `to`. From 250 to 750, t = 500
            // gives weight 127.
            if (t > to)
                weight = 255;
            else if (t > from)
                weight = (t - from) * 255 / (to - from);
            const size_t i = size_t(x) * 4;
            for (int c = 0; c < 3; ++c) {
                const int64_t blend = (int64_t(p1[i + c]) * weight + int64_t(p0[i + c]) * (255 - weight)) / 255;
                // Opacity lays the blend over the source: at 40, a source of 10000 under a blend
                // of 20000 gives 14000.
                o[i + c] = Clamp16((int64_t(s[i + c]) * (100 - opacity) + opacity * blend) / 100);
            }
            o[i + 3] = s[i + 3];
        }
    }
    return 1;
}
