// The two small tone operations: brightness and contrast through one tone
// table, and curves through one or three caller-owned tables in strips.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"

// The block of CBrightnessContrast; the batch scheme stores it verbatim.
struct BrightnessContrastParams {
    uint16_t size = 12;
    uint16_t reserved = 0;
    int32_t brightness = 0;  // percent; negative darkens
    int32_t contrast = 0;    // percent; negative flattens
};
static_assert(sizeof(BrightnessContrastParams) == 12);
static_assert(offsetof(BrightnessContrastParams, brightness) == 4);
static_assert(offsetof(BrightnessContrastParams, contrast) == 8);

// Channel modes of CCurve.
constexpr int32_t kCurveAllColours = 0;  // table 0 for B, G and R
constexpr int32_t kCurveRgbFirst = 1;    // 1 .. 3: tables 0, 1, 2 for R, G, B
constexpr int32_t kCurveRgbLast = 3;
constexpr int32_t kCurveLuma = 4;        // table 0 for the luma

// The block of CCurve, built in memory only (it holds a pointer).
struct CurveParams {
    uint16_t size = 32;
    int32_t channelMode = kCurveAllColours;  // any other value changes nothing
    int32_t entryCount = 0;                  // u16 entries at `tables`
    const uint16_t* tables = nullptr;        // 1 or 3 tone tables, one after another
    uint8_t unused[8] = {};
};
static_assert(sizeof(void*) == 8, "the block holds a 64-bit pointer");
static_assert(sizeof(CurveParams) == 32);
static_assert(offsetof(CurveParams, channelMode) == 4);
static_assert(offsetof(CurveParams, entryCount) == 8);
static_assert(offsetof(CurveParams, tables) == 16);

class CBrightnessContrast : public CAlgorithm {
public:
    CBrightnessContrast() = default;
    ~CBrightnessContrast() override = default;

    // Target = source through the table of the block's brightness and
    // contrast. 0 only when the copy fails. No progress.
    int32_t Run() override;

    BrightnessContrastParams m_params;
};

class CCurve : public CAlgorithm {
public:
    CCurve() = default;
    ~CCurve() override = default;

    // In strips; the tables are only read, by every strip worker at once.
    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    CurveParams m_params;
};
