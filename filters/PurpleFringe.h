// Colour-fringe removal along high-contrast edges. Mode 0 desaturates edges
// whose hue lies near a fringe colour (or its opposite hue), in strips; any
// other mode corrects lateral colour shift by resampling red and blue with a
// radial scale and then pulls every strong edge towards grey. Reached through
// scheme step 34.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// The block of CPurpleFringe; a scheme file stores these bytes verbatim.
struct PurpleFringeParams {
    uint16_t size = 24;
    uint16_t reserved = 0;
    int32_t mode = 0;          // 0 fringe-colour removal; else lateral colour correction
    int32_t redScale = 0;      // radial scale of red, units of 0.0001
    int32_t blueScale = 0;     // radial scale of blue, units of 0.0001
    uint16_t fringe[4] = {};   // B, G, R, A in the working space; only the hue counts
};
static_assert(sizeof(PurpleFringeParams) == 24);
static_assert(offsetof(PurpleFringeParams, mode) == 4);
static_assert(offsetof(PurpleFringeParams, redScale) == 8);
static_assert(offsetof(PurpleFringeParams, blueScale) == 12);
static_assert(offsetof(PurpleFringeParams, fringe) == 16);

// The edge strength of every pixel of a picture: on its sRGB grey, the larger
// of the horizontal and vertical differences of three-pixel column and row
// sums (0 .. 765), scaled by `scale` and capped at 255. The outermost rows and
// columns are 0. 0 when memory runs out.
int BuildEdgePlane(const Bitmap64* source, Plane8* edges, double scale);

class CPurpleFringe : public CAlgorithm {
public:
    CPurpleFringe() = default;
    ~CPurpleFringe() override = default;

    int32_t Run() override;
    // Mode 0: the strip's rows with their saturation lowered by the mask.
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    // Mode 0: the fringe mask (blurred edges near the fringe hue) and the
    // target as a copy of the source. 1 also when cancelled on the way.
    int BuildFringeMask();
    // Other modes: red and blue of the target resampled from the source.
    void CorrectLateralShift();
    // Other modes: every edge of the source pulled towards grey in the target.
    int DesaturateEdges();

    PurpleFringeParams m_params;
    OwnedPlane8 m_mask;  // 0 untouched .. 255 fully desaturated
};
