// The classic three-times enlarger: finds for every pixel the direction along
// which the picture changes least and the orientation of diagonal corners,
// interpolates each channel into 3 x 3 sub-pixels, sharpens the blocks by a
// local-contrast rule, straightens diagonal corners, optionally smooths every
// sub-pixel along its pixel's direction and optionally blurs the result.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

struct X3EnlargeParams {
    uint16_t size = 24;
    uint16_t reserved = 0;
    int32_t settings[3] = {50, 100, 1};  // not read by the enlarger
    int32_t postPass = 1;                // directional post-pass on the colour channels
    int32_t smoothing = 0;               // final 3 x 3 blur (1 1 1 / 1 4 1 / 1 1 1, divisor 12)
};
static_assert(sizeof(X3EnlargeParams) == 24);
static_assert(offsetof(X3EnlargeParams, settings) == 4);
static_assert(offsetof(X3EnlargeParams, postPass) == 16);
static_assert(offsetof(X3EnlargeParams, smoothing) == 20);

// Edge map entry, one u16 per source pixel (0 where not computed).
constexpr uint16_t kEdgeDirectionMask = 0x000F;  // direction code 0..15
constexpr int kEdgeTypeShift = 8;                // corner type 1 or 3 (0: none)
constexpr int kEdgeClassShift = 10;              // corner class 0 rising, 1 falling, 2 horizontal, 3 vertical

class CX3Enlarge : public CAlgorithm {
public:
    CX3Enlarge() = default;

    // Copies the block by its size word and enlarges source into target.
    int32_t Run() override;

    OwnedPlane16 m_edgeMap;  // rebuilt by every enlargement
    X3EnlargeParams m_params;

    // The working planes of Enlarge3X. Freed when it returns unless
    // m_keepWorkPlanes is set, so that a caller enlarging strip after strip
    // allocates them once.
    OwnedPlane16 m_channel, m_sub, m_copy;
    bool m_keepWorkPlanes = false;
};

// The whole enlargement: the target becomes 3W x 3H. 0 on allocation failure
// (the target is then partly written).
int32_t Enlarge3X(CX3Enlarge* enlarger, const Bitmap64* source, Bitmap64* target);

// Direction codes (rows 2 .. H-3, columns 2 .. W-3) and corner type and class
// (rows 1 .. H-3, columns 1 .. W-3) from B, G and R into the enlarger's map.
int32_t BuildEdgeMap(CX3Enlarge* enlarger, const Bitmap64* source);
// One channel into its 3 x 3 sub-pixel blocks.
void InterpolateThree(const Plane16* channel, Plane16* sub);
// Contrast-driven block refinement and corner straightening of one colour
// channel. 0 when its scratch cannot be allocated.
int32_t RefineThree(const Plane16* channel, Plane16* sub, const Plane16* edgeMap);
// Gain of neighbour N for pixel P: a and b the contrast weights of P and N, m
// and mN the integer means of their 3 x 3 neighbourhoods.
float NeighbourGain(float a, float b, int32_t p, int32_t n, int32_t m, int32_t mN);
// Smooths every sub-pixel along its pixel's direction, reading copy.
void DirectionalPostPass(const Plane16* copy, Plane16* plane, const Plane16* edgeMap);
// Tests: true runs the baseline row loops even where the processor has AVX2.
void ForceX3EnlargeBaseline(bool baseline);
// Tests: the row kernels of `lanes` lanes (8, 16, 32 with the 16-bit
// post-pass; 0 none, -1 the widest). Returns the post-pass's lanes: 0 when the
// processor has no such kernel.
int32_t ForceX3EnlargeLanes(int32_t lanes);
// The lanes asked for by the calls above (-1 unless a test set them); the
// two-times reduction's row loops follow them too.
int32_t X3EnlargeLanesWanted();
