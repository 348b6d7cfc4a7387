// Looks: the film adjustment (exposure, contrast, colour temperature,
// saturation, grain, clarity), the toner (desaturation and split toning),
// and the graduated filter that blends two renderings along a ramp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

struct FilmAdjustParams {
    uint16_t size = 28;
    uint16_t reserved = 0;
    int32_t exposure = 0;     // all channels times 2.69^(exposure x 0.1)
    int32_t contrast = 0;     // positive lowers the contrast
    int32_t temperature = 0;  // positive cools
    int32_t saturation = 0;   // -50 grey; positive along a sine curve
    int32_t grain = 0;        // 0: none
    int32_t clarity = 0;      // unsharp amount; 0: none
};
static_assert(sizeof(FilmAdjustParams) == 28);
static_assert(offsetof(FilmAdjustParams, exposure) == 4);
static_assert(offsetof(FilmAdjustParams, grain) == 20);
static_assert(offsetof(FilmAdjustParams, clarity) == 24);

class CAFilmAdjust : public CAlgorithm {
public:
    CAFilmAdjust() = default;
    ~CAFilmAdjust() override;

    // 0 when the tables cannot be allocated or a strip fails.
    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;
    // The five tone tables (R, G, B, Cb, Cr) of the block's tone settings.
    // Virtual so that tests can make the allocation fail.
    virtual int32_t BuildTables();
    // Grain on `output`, whose pixels came from a strip of `input`'s width.
    void AddGrain(const Bitmap64* input, Bitmap64* output);

    FilmAdjustParams m_params;
    uint16_t* m_pTables = nullptr;
    int32_t m_bTablesReady = 0;

private:
    void FreeTables();
};

// A tone colour: B, G, R and two unread bytes.
struct ToneColour {
    uint16_t b = 0, g = 0, r = 0, unused = 0;
};
static_assert(sizeof(ToneColour) == 8);

struct ToneMakerParams {
    uint16_t size = 48;
    uint16_t reserved = 0;
    int32_t weightR = 0;      // grey weights, percent
    int32_t weightG = 0;
    int32_t weightB = 0;
    int32_t desaturation = 0;  // d, 0 .. 100
    int32_t strength = 0;      // e, 0 .. 100
    ToneColour shadow, midtone, highlight;
};
static_assert(sizeof(ToneMakerParams) == 48);
static_assert(offsetof(ToneMakerParams, desaturation) == 16);
static_assert(offsetof(ToneMakerParams, shadow) == 24);
static_assert(offsetof(ToneMakerParams, midtone) == 32);
static_assert(offsetof(ToneMakerParams, highlight) == 40);

class CToneMaker : public CAlgorithm {
public:
    CToneMaker() = default;
    ~CToneMaker() override = default;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;
    // Three tables (R, G, B) toned by shadows, midtones and highlights.
    int32_t BuildTables(uint16_t* tables) const;

    ToneMakerParams m_params;
    uint16_t* m_pTables = nullptr;  // during Run
};

struct GradientFilterParams {
    uint16_t size = 48;
    uint16_t reserved = 0;
    int32_t exposureMode = 0;  // non-zero: two exposures; 0: two tints
    double exposure = 0;       // x: the sides get 2.69^(x - 1) and 2.69^(x + 1)
    ToneColour startColour;
    ToneColour endColour;
    int32_t opacity = 100;     // percent of the graduated result over the picture
    int32_t angle = 0;         // degrees; 0 top to bottom, 90 left to right
    int32_t rampStart = 0;     // percent of the ramp
    int32_t rampEnd = 100;
};
static_assert(sizeof(GradientFilterParams) == 48);
static_assert(offsetof(GradientFilterParams, exposure) == 8);
static_assert(offsetof(GradientFilterParams, startColour) == 16);
static_assert(offsetof(GradientFilterParams, endColour) == 24);
static_assert(offsetof(GradientFilterParams, opacity) == 32);
static_assert(offsetof(GradientFilterParams, rampEnd) == 44);

class CGradientFilter : public CAlgorithm {
public:
    CGradientFilter() = default;
    ~CGradientFilter() override = default;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    GradientFilterParams m_params;
    OwnedBitmap64 m_startSide;
    double m_dRadius = 0;
};
