/*
 * Lifts haze by giving each pixel its own black and white point and stretching its colour between
 * them in the sRGB-encoded domain. Run shrinks the source, EstimateHazeMap turns the small copy
 * into local maxima and minima of its blurred grey, and the enlarged result becomes m_hazeMap. The
 * map and the target have to exist at full size before the strips start, because ProcessStrip
 * reads the map with the source's own coordinates. ProcessStrip derives the two points from each
 * map pixel and the strength, then stretches through a shared table of encoded values.
 */
#include "filters/Defog.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "engine/ImageSize.h"
#include "filters/GaussBlur.h"
#include "filters/NestedOperation.h"
#include "filters/StripRows.h"

namespace {

// The straight branch also takes negative input, so a black point below 0 does not reach pow,
// which would give NaN for a negative base.
double EncodeValue(int64_t value) {
    const double x = double(value) / 65535.0;
    return x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055;
}

// The encoding of every channel value, made once: the stretch looks its three
// encodings up instead of raising each to a power.
struct EncodeTable {
    double e[65536];
    EncodeTable() {
        for (int64_t v = 0; v < 65536; ++v)
            e[v] = EncodeValue(v);
    }
};

// Built on the first call; the language makes that initialisation thread-safe. The table takes 512
// KB, hence the heap, and it is kept until the process ends.
const EncodeTable& Encodings() {
    static const EncodeTable* table = new EncodeTable;
    return *table;
}

// The table covers 0 .. 65535, but the white and black points can fall outside it with large
// strengths; those are computed directly.
double Encode(const EncodeTable& t, int64_t value) {
    return value >= 0 && value <= 65535 ? t.e[value] : EncodeValue(value);
}

// The span must not be 0. Values at or below the black point come out as 0 and those at or above
// the white point as 65535.
uint16_t Stretch(const EncodeTable& t, uint16_t v, double elo, double span) {
    double r = (t.e[v] - elo) / span;
    r = std::clamp(r, 0.0, 1.0);
    const double d = r < 0.0404499 ? r / 12.92 : std::pow((r + 0.055) / 1.055, 2.4);
    return uint16_t(std::clamp(d * 65535.0, 0.0, 65535.0));
}

}  // namespace

uint16_t SrgbLevelStretch(uint16_t v, int64_t lo, int64_t hi) {
    const EncodeTable& t = Encodings();
    const double elo = Encode(t, lo);
    return Stretch(t, v, elo, Encode(t, hi) - elo);
}

// The long side becomes 200 and the other keeps the proportion, rounded down: 4000 x 3000 gives
// 200 x 150. A height of 0 is kept out of the division.
void CDefog::EstimateSize(uint32_t w, uint32_t h, int32_t* sw, int32_t* sh) {
    const int64_t W = w, H = h;
    if (W > H) {
        *sw = kDefogEstimateSide;
        *sh = int32_t(H * kDefogEstimateSide / W);
    } else {
        *sh = kDefogEstimateSide;
        *sw = int32_t(H > 0 ? W * kDefogEstimateSide / H : kDefogEstimateSide);
    }
}

int32_t CDefog::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!source || !source->HasPixels() || !target)
        return 0;
    int32_t sw = 0, sh = 0;
    EstimateSize(source->width, source->height, &sw, &sh);
    OwnedBitmap64 small, smallMap;
    {
        // The shrink reports nothing of its own.
        CImageSize sizer;
        NestOperation(this, &sizer, 0, 0);
        if (!sizer.ResizeBicubic(source, &small, sw, sh))
            return 0;
    }
    SetProgress(10);
    if (!EstimateHazeMap(&small, &smallMap))
        return 0;
    SetProgress(30);
    {
        CImageSize sizer;
        NestOperation(this, &sizer, 0, 0);
        if (!sizer.ResizeBilinear(&smallMap, &m_hazeMap, int32_t(source->width), int32_t(source->height)) ||
            m_hazeMap.width != source->width || m_hazeMap.height != source->height)
            return 0;
    }
    SetProgress(50);
    // A single strip writes the target itself.
    if (!target->Create(source->width, source->height))
        return 0;
    NarrowProgress(50, 100);
    SplitIntoStrips(0, 0);
    RunStrips();
    RestoreProgress();
    return m_bSuccess;
}

bool CDefog::EstimateHazeMap(Bitmap64* small, Bitmap64* map) {
    const size_t n = size_t(small->width) * small->height;
    for (size_t i = 0; i < n; ++i) {
        uint16_t* p = small->pixels + i * 4;
        // The weights add up to 10, so the largest sum, 655350, divides back to 65535 and fits 16
        // bits.
        const uint16_t grey = uint16_t((3u * p[2] + 6u * p[1] + p[0]) / 10u);
        p[0] = p[1] = p[2] = grey;
    }
    OwnedBitmap64 blurred;
    CGaussBlur blur;
    NestOperation(this, &blur, 10, 20);
    if (!blur.BlurImage(small, &blurred, 12.0) || blurred.width != small->width ||
        blurred.height != small->height)
        return false;
    if (!map->CopyFrom(small))
        return false;

    // The window reaches h pixels up and left and h - 1 down and right; the
    // rectangle's extremes are the extremes of its rows' extremes.
    const int64_t h = m_params.window / 2;
    const int64_t w = small->width, v = small->height;
    // Two passes, along the rows and then down the columns, so the work per pixel grows with the
    // window's side and not with its area.
    std::unique_ptr<uint16_t[]> rowMax(new (std::nothrow) uint16_t[n]);
    std::unique_ptr<uint16_t[]> rowMin(new (std::nothrow) uint16_t[n]);
    if (!rowMax || !rowMin)
        return false;
    for (int64_t y = 0; y < v; ++y) {
        const uint16_t* row = blurred.Row(uint32_t(y));
        for (int64_t x = 0; x < w; ++x) {
            uint16_t mx = 0, mn = 65535;
            // Cut off at the picture's edges. With a window of 10, h is 5 and x = 20 looks at
            // columns 15 .. 24.
            for (int64_t i = std::max<int64_t>(0, x - h); i < std::min(w, x + h); ++i) {
                mx = std::max(mx, row[i * 4 + 2]);
                mn = std::min(mn, row[i * 4 + 2]);
            }
            rowMax[y * w + x] = mx;
            rowMin[y * w + x] = mn;
        }
    }
    for (int64_t y = 0; y < v; ++y) {
        uint16_t* out = map->Row(uint32_t(y));
        for (int64_t x = 0; x < w; ++x, out += 4) {
            uint16_t mx = 0, mn = 65535;
            for (int64_t j = std::max<int64_t>(0, y - h); j < std::min(v, y + h); ++j) {
                mx = std::max(mx, rowMax[j * w + x]);
                mn = std::min(mn, rowMin[j * w + x]);
            }
            out[0] = 0;
            out[1] = mn;
            out[2] = mx;
            out[3] = 0;
        }
    }
    return true;
}

int32_t CDefog::ProcessStrip(AlgorithmStrip* strip) {
    StripPictureRows rows;
    if (!rows.Take(strip, m_pSource))
        return 0;
    uint8_t t[65536];
    // Rises from 100 to 200 as the middle of the local range goes from 10000 to 30000; 20000 gives
    // 150. Both divisors below, tm and 300 - tm, therefore stay within 100 .. 200.
    for (int32_t m = 0; m < 65536; ++m)
        t[m] = uint8_t(m < 10000 ? 100 : m < 30000 ? 100 + (m - 10000) / 200 : 200);
    const EncodeTable& enc = Encodings();
    const Bitmap64* source = m_pSource;
    const int64_t s = m_params.strength;
    const uint32_t w = source->width;
    for (int32_t y = strip->firstRow; y < strip->endRow; ++y) {
        const uint16_t* src = source->Row(uint32_t(y));
        const uint16_t* map = m_hazeMap.Row(uint32_t(y));
        uint16_t* out = rows.output->Row(uint32_t(y - strip->firstRow));
        for (uint32_t x = 0; x < w; ++x, src += 4, map += 4, out += 4) {
            const int64_t M = map[2], N = map[1];
            const int64_t tm = t[(M + N) / 2];
            // In 64 bits: strengths beyond +-32768 overflow 32-bit products.
            const int64_t hi = (s * (M - 65535) + 65535 * tm) / tm;
            // With strength 50, M = 50000 and N = 10000 the middle is 30000 and tm is 200, so hi =
            // 61651 and lo = 5000. Strength 0 gives 65535 and 0, the full range.
            const int64_t lo = s * N / (300 - tm);
            out[3] = src[3];
            // Points that meet or cross leave no usable span to divide by, so such a pixel keeps
            // its colour.
            if (lo < hi) {
                const double elo = Encode(enc, lo);
                const double span = Encode(enc, hi) - elo;
                for (int c = 0; c < 3; ++c)
                    out[c] = Stretch(enc, src[c], elo, span);
            } else {
                for (int c = 0; c < 3; ++c)
                    out[c] = src[c];
            }
        }
    }
    return 1;
}
