// Neighbourhood filters of the batch scheme: unsharp masking shaped by a
// response curve, edge-weighted local contrast on the luma, and diffusion or
// glow from a blurred levels copy. All run in strips.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// Strip margin for a blur of sigma r: the rows the blur reaches, following
// the blur's reduction for wide sigmas. -1 for a sigma that is not finite.
int32_t BlurStripMargin(double radius);

struct SharpenParams {
    uint16_t size = 40;
    uint8_t reserved[6] = {};
    double radius = 0;                 // the blur sigma in pixels
    int32_t amount = 0;                // percent
    int32_t reserved2 = 0;
    const uint16_t* curve = nullptr;   // 65536 entries indexed by the absolute difference
    uint8_t reserved3[8] = {};
};
static_assert(sizeof(void*) == 8, "the block holds a 64-bit pointer");
static_assert(sizeof(SharpenParams) == 40);
static_assert(offsetof(SharpenParams, radius) == 8);
static_assert(offsetof(SharpenParams, amount) == 16);
static_assert(offsetof(SharpenParams, curve) == 24);

class CSharpen : public CAlgorithm {
public:
    CSharpen() = default;
    ~CSharpen() override = default;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    SharpenParams m_params;
};

// The unsharp step from input into output; 0 when the copy or the blur
// fails, or there is no curve.
int32_t SharpenImage(CSharpen* owner, const Bitmap64* input, Bitmap64* output, const SharpenParams& params);

// One window of the detail filter: used from the first entry whose threshold
// reaches the window size; right and bottom are exclusive.
struct ResWindow {
    uint8_t threshold;
    int8_t left, right, top, bottom;
};
static_assert(sizeof(ResWindow) == 5);

constexpr int kResWindowEntries = 31;

class CResEnhance : public CAlgorithm {
public:
    CResEnhance() = default;
    ~CResEnhance() override = default;

    // The block is one double, the radius, without a size word.
    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;
    // Edge strength of the input's grey level into `edges`.
    int32_t EdgeMap(const Bitmap64* input, Plane8* edges);
    // The luma pushed from its window's middle, weighted by the edges.
    int32_t Enhance(const Bitmap64* input, Bitmap64* output, const Plane8* edges);
    // The window chosen for m_nWindow.
    const ResWindow& Window() const;

    double m_dRadius = 0;
    int32_t m_nWindow = 3;  // window size, 3 .. 8
    ResWindow m_windows[kResWindowEntries] = {};
    int32_t m_nWindowCount = 0;
};

struct DiffuseParams {
    uint16_t size = 32;
    uint8_t glow = 0;        // non-zero: add the blurred highlights; 0: mix the blurred picture
    uint8_t reserved[5] = {};
    double radius = 0;       // blur sigma in pixels
    int32_t amount = 0;      // percent
    int32_t white = 0;       // white control a
    int32_t black = 0;       // black control b (diffusion only)
    int32_t reserved2 = 0;
};
static_assert(sizeof(DiffuseParams) == 32);
static_assert(offsetof(DiffuseParams, glow) == 2);
static_assert(offsetof(DiffuseParams, radius) == 8);
static_assert(offsetof(DiffuseParams, amount) == 16);
static_assert(offsetof(DiffuseParams, white) == 20);
static_assert(offsetof(DiffuseParams, black) == 24);

class CDiffuseFilter : public CAlgorithm {
public:
    CDiffuseFilter() = default;
    ~CDiffuseFilter() override = default;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    DiffuseParams m_params;

private:
    bool m_bOneStrip = false;
};
