// Colour operations: white balance, channel and luma mixing, colour balance
// or hue/saturation/lightness shifts (optionally within a hue range), curves
// by hue, and the hue of one pixel for the editor's colour-range tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// White balance modes.
constexpr uint16_t kWhiteBalanceAuto = 0;      // estimate and correct
constexpr uint16_t kWhiteBalanceGentle = 1;    // estimate, correct at half strength with exponent 1.4
constexpr uint16_t kWhiteBalanceNone = 2;      // leave the target as it is
constexpr uint16_t kWhiteBalanceGiven = 65535; // any other value: correct with the given white point

// No size word: exactly these 8 bytes are read.
struct WhiteBalanceParams {
    uint16_t b = 0;  // the white point
    uint16_t g = 0;
    uint16_t r = 0;
    uint16_t mode = kWhiteBalanceAuto;
};
static_assert(sizeof(WhiteBalanceParams) == 8);
static_assert(offsetof(WhiteBalanceParams, r) == 4);
static_assert(offsetof(WhiteBalanceParams, mode) == 6);

class CWhiteBalance : public CAlgorithm {
public:
    CWhiteBalance() = default;
    ~CWhiteBalance() override = default;

    int32_t Run() override;
    // The white point from the source: automatic levels into the target, then
    // the least colourful mid-tones. 0 when memory runs out.
    int32_t Estimate();
    // Per-channel gains that make the white point grey, on the target.
    void Correct(double exponent);

    WhiteBalanceParams m_params;
};

struct ColorMixerParams {
    uint16_t size = 72;
    uint16_t reserved = 0;
    int32_t lumaMode = 0;       // non-zero: remix only the luma, keep the chroma
    int32_t rows[4][4] = {};    // output R, G, B, luma: from R, G, B (percent), constant (percent of 65535)
};
static_assert(sizeof(ColorMixerParams) == 72);
static_assert(offsetof(ColorMixerParams, lumaMode) == 4);
static_assert(offsetof(ColorMixerParams, rows) == 8);

class CColorMixer : public CAlgorithm {
public:
    CColorMixer() = default;
    ~CColorMixer() override = default;

    int32_t Run() override;

    ColorMixerParams m_params;
};

struct ColorAdjustParams {
    uint16_t size = 56;
    uint16_t reserved = 0;
    int32_t balanceMode = 0;  // non-zero: colour balance; 0: hue, saturation, lightness
    int32_t balanceR = 0;     // -128 .. 127; positive lowers the channel
    int32_t balanceG = 0;
    int32_t balanceB = 0;
    int32_t hue = 0;          // percent of half a turn
    int32_t saturation = 0;   // percent
    int32_t lightness = 0;    // percent
    int32_t hueRange = 0;     // non-zero: only within the hue range
    int32_t breaks[4] = {};   // h0 <= h1 <= h2 <= h3
    int32_t hueOffset = 0;    // added to the hue before the break points apply
};
static_assert(sizeof(ColorAdjustParams) == 56);
static_assert(offsetof(ColorAdjustParams, balanceMode) == 4);
static_assert(offsetof(ColorAdjustParams, hue) == 20);
static_assert(offsetof(ColorAdjustParams, hueRange) == 32);
static_assert(offsetof(ColorAdjustParams, breaks) == 36);
static_assert(offsetof(ColorAdjustParams, hueOffset) == 52);

class CColorAdjust : public CAlgorithm {
public:
    CColorAdjust() = default;
    ~CColorAdjust() override = default;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    WhiteBalanceParams m_whitePoint;
    uint16_t* m_pTables = nullptr;  // hue, saturation, lightness; owned during Run
    ColorAdjustParams m_params;
    std::unique_ptr<uint8_t[]> m_hueWeights;  // 65536 entries, weight of each hue
};

// The block is a pointer to three tone tables of 65536 entries indexed by
// hue: hue shift (32768 none), saturation and brightness factors (32768 x1).
class CHSBCurve : public CAlgorithm {
public:
    CHSBCurve() = default;
    ~CHSBCurve() override = default;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    const uint16_t* m_pTables = nullptr;
};

// Hue of a packed pixel (B bits 0-15, G 16-31, R 32-47) on the 16-bit circle,
// red at 0, green at 21760, blue at 43520; red with more blue than green is
// negative. The lightness goes to `lightness`.
int64_t RgbToHue(uint64_t pixel, uint16_t* lightness);
