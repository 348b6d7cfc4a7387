/*
 * Stretches a picture's tones between a dark and a bright point taken from its histogram. The
 * public functions turn the clip into a pixel count and choose the modes for AutoStretch, which
 * copies the source to the target, counts the source's values and then rewrites the target through
 * lookup tables. Nothing is kept between calls.
 */
#include "filters/AutoLevel.h"

#include <cmath>
#include <memory>
#include <new>

#include "filters/ToneTables.h"
#include "platform/Memory.h"

namespace {

// The points never cross into the middle of the range.
constexpr uint32_t kBlackLimit = 30000;
constexpr uint32_t kWhiteLimit = 40000;

enum class Histogram { kPerChannel, kGrey };
enum class Stretch { kSrgb, kLinear };

// Scans inwards from both ends and stops at the first value where the running count exceeds the
// threshold. With threshold 2000 and bins 0, 1 and 2 holding 1500, 500 and 10 pixels, black is 2,
// because 2000 is not above 2000. If no count exceeds it, the points are 30000 and 40000.
void FindPoints(const uint32_t* bins, uint32_t threshold, uint32_t* black, uint32_t* white) {
    uint64_t sum = 0;
    uint32_t v = 0;
    for (; v < kBlackLimit; ++v) {
        sum += bins[v];
        if (sum > threshold)
            break;
    }
    *black = v;
    sum = 0;
    v = 65535;
    for (; v > kWhiteLimit; --v) {
        sum += bins[v];
        if (sum > threshold)
            break;
    }
    *white = v;
}

void BuildStretch(uint16_t* table, uint32_t black, uint32_t white, Stretch stretch) {
    if (stretch == Stretch::kSrgb) {
        StretchToneTable(table, int32_t(black), int32_t(white));
        return;
    }
    // Black is at most 30000 and white at least 40000, so the divisor cannot be 0. With black
    // 10000 and white 50000, 30000 becomes 20000 * 65535 / 40000, cut to 32767.
    for (uint32_t j = 0; j < kToneTableSize; ++j)
        table[j] = j < black ? 0 : j < white ? uint16_t(double(j - black) * 65535.0 / double(white - black)) : 65535;
}

int32_t AutoStretch(const Bitmap64* source, Bitmap64* target, uint32_t threshold, Histogram kind, Stretch stretch) {
    if (!target || !target->CopyFrom(source))
        return 0;
    const int histograms = kind == Histogram::kPerChannel ? 3 : 1;
    std::unique_ptr<uint32_t[]> bins(new (std::nothrow) uint32_t[kToneTableSize * histograms]());
    std::unique_ptr<uint16_t[]> table = plat::AllocArray<uint16_t>(kToneTableSize);
    if (!bins || !table)
        return 0;
    const size_t count = size_t(source->width) * source->height;
    const uint16_t* p = source->pixels;
    for (size_t i = 0; i < count; ++i, p += 4) {
        if (kind == Histogram::kGrey) {
            ++bins[GreyLevel(p)];
        } else {
            for (int c = 0; c < 3; ++c)
                ++bins[kToneTableSize * c + p[c]];
        }
    }
    // The one table buffer is refilled on each pass. A grey stretch has a single pass and puts the
    // same table on all three colours.
    for (int h = 0; h < histograms; ++h) {
        uint32_t black = 0, white = 65535;
        FindPoints(bins.get() + kToneTableSize * h, threshold, &black, &white);
        BuildStretch(table.get(), black, white, stretch);
        if (kind == Histogram::kGrey) {
            for (int c = 0; c < 3; ++c)
                ApplyToneTable(target, c, table.get());
        } else {
            ApplyToneTable(target, h, table.get());
        }
    }
    return 1;
}

uint32_t PixelCount(const Bitmap64* source) {
    return source && source->HasPixels() ? uint32_t(uint64_t(source->width) * source->height) : 0;
}

}  // namespace

int32_t CAutoLevel::AutoLevelsSrgb(const Bitmap64* source, Bitmap64* target, double clip) {
    const double t = std::trunc(PixelCount(source) * clip * 0.001);
    // Clamped before the cast, because converting an out-of-range double is undefined. A negative
    // clip or NaN gives 0.
    const uint32_t threshold = t > 0 ? t < 4294967295.0 ? uint32_t(t) : UINT32_MAX : 0;
    return AutoStretch(source, target, threshold, Histogram::kPerChannel, Stretch::kSrgb);
}

int32_t CAutoLevel::AutoContrastSrgb(const Bitmap64* source, Bitmap64* target, int32_t clip) {
    const uint32_t threshold = PixelCount(source) * uint32_t(clip) / 1000;
    return AutoStretch(source, target, threshold, Histogram::kGrey, Stretch::kSrgb);
}

int32_t CAutoLevel::AutoLevelsLinear(const Bitmap64* source, Bitmap64* target) {
    const uint32_t threshold = uint32_t(PixelCount(source) * 2.0 * 0.001);
    return AutoStretch(source, target, threshold, Histogram::kPerChannel, Stretch::kLinear);
}

int32_t CAutoLevel::AutoContrastLinear(const Bitmap64* source, Bitmap64* target) {
    return AutoStretch(source, target, PixelCount(source) / 500, Histogram::kGrey, Stretch::kLinear);
}
