/*
 * Computes 16-bit lookup tables and runs pictures through them. The scale, contrast and sine
 * builders read each entry and replace it, so they can be chained and their order matters; the
 * identity, stretch and curve builders work from the index and discard what was there.
 * ApplyToneTable then changes one channel in place, and a 16-bit value cannot index past a full
 * table.
 */
#include "filters/ToneTables.h"

#include <algorithm>
#include <cmath>

namespace {

// A scaled value as an integer; beyond what any table entry can reach it is
// held at kScaledLimit, so the blends below stay in 64 bits.
constexpr double kScaledLimit = 1.0e9;

int64_t Scaled(double v) {
    const double s = v + 0.5;
    // Written as a negated test so that not-a-number gives 0 as well.
    if (!(s > 0))
        return 0;
    return int64_t(std::min(s, kScaledLimit));
}

double NonNegative(double v) { return v > 0 ? v : 0.0; }

double EncodeSrgb(double x) { return x < 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 0.4166666666666667) - 0.055; }

// The switch point is the encoder's 12.92 x 0.0031308, so both directions change formula at the
// same tone.
double DecodeSrgb(double y) { return y < 0.0404499 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4); }

}  // namespace

int32_t CurvePointX(int i) {
    static constexpr int32_t kFirst[6] = {0, 128, 300, 512, 700, 1024};
    if (i <= 0)
        return 0;
    if (i < 6)
        return kFirst[i];
    if (i >= kCurvePoints - 1)
        return 65535;
    // Point 6 lies at 1536 and point 129 at 64512, in steps of 512; the last step, to 65535, is
    // 1023 wide.
    return (i - 3) * 512;
}

void IdentityToneTable(uint16_t* table) {
    for (size_t v = 0; v < kToneTableSize; ++v)
        table[v] = uint16_t(v);
}

void ScaleToneTable(uint16_t* table, double gain, int32_t knee) {
    const double g = NonNegative(gain);
    const int64_t k = std::clamp<int64_t>(knee, 0, 65535), b = 65535 - k;
    for (size_t i = 0; i < kToneTableSize; ++i) {
        const int64_t v = table[i];
        const int64_t s = Scaled(double(v) * g);
        int64_t r = s;
        if (v > b) {
            // The weight of the unchanged value reaches 256 at 65535, so full scale stays put.
            // With gain 1.1 and knee 20000, an entry of 55535 has weight 128 and becomes (55535 +
            // 61089) / 2 = 58312. With a knee of 0 no entry exceeds b, so k is not zero here.
            const int64_t f = ((v - b) * 256) / k;
            r = (v * f + s * (256 - f)) >> 8;
        }
        table[i] = uint16_t(std::min<int64_t>(r, 65535));
    }
}

void ContrastToneTable(uint16_t* table, double factor, int32_t knee) {
    const double f = NonNegative(factor);
    const int64_t d = std::min<int64_t>(knee, 32766), e = 32768 - d;
    for (size_t i = 0; i < kToneTableSize; ++i) {
        const int64_t v = table[i];
        const int64_t t = v >= 32768 ? v - 32768 : 32768 - v;
        // With factor 1.5 and knee 20000, 40000 lies 7232 above the middle and moves to 43616;
        // 25536 lies as far below and moves to 21920.
        const int64_t s = Scaled(double(t) * f);
        int64_t r = s;
        if (t > e) {
            const int64_t w = ((t - e) * 256) / d;
            r = (t * w + s * (256 - w)) >> 8;
        }
        r = std::min<int64_t>(r, 32767);
        table[i] = uint16_t(v >= 32768 ? 32768 + r : 32768 - r);
    }
}

void SineToneTable(uint16_t* table, double amount) {
    for (size_t i = 0; i < kToneTableSize; ++i) {
        const double a = table[i] * (1.0 / 65536.0);
        const double y = std::trunc((a + amount * std::sin(6.283 * a)) * 65536.0);
        table[i] = !(y > 0) ? 0 : y > 65535 ? 65535 : uint16_t(y);
    }
}

void StretchToneTable(uint16_t* table, int32_t black, int32_t white) {
    const double lo = EncodeSrgb(black / 65535.0), hi = EncodeSrgb(white / 65535.0);
    for (size_t i = 0; i < kToneTableSize; ++i) {
        const double e = EncodeSrgb(double(i) / 65535.0);
        // Equal black and white points give a hard step, as the division is reached only when e
        // lies strictly between lo and hi.
        if (e <= lo)
            table[i] = 0;
        else if (e < hi)
            table[i] = uint16_t(DecodeSrgb((e - lo) / (hi - lo)) * 65535.0 + 0.5);
        else
            table[i] = 65535;
    }
}

void ExpandCurvePoints(uint16_t* table, const uint16_t* points) {
    for (int i = 0; i < kCurvePoints - 1; ++i) {
        const int32_t x0 = CurvePointX(i), x1 = CurvePointX(i + 1);
        if (x0 > x1)
            continue;
        const int32_t p0 = points[i], dp = int32_t(points[i + 1]) - p0, span = x1 - x0;
        // Neighbouring spans both write the point they share, with the same value.
        for (int32_t k = 0; k <= span; ++k)
            table[x0 + k] = uint16_t(p0 + (span ? k * dp / span : 0));
    }
}

void ApplyToneTable(Bitmap64* image, int channel, const uint16_t* table) {
    if (!image || !image->HasPixels())
        return;
    const size_t count = size_t(image->width) * image->height;
    uint16_t* p = image->pixels + channel;
    for (size_t i = 0; i < count; ++i, p += 4)
        *p = table[*p];
}
