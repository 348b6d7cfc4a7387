// Exemplar-based inpainting: a brushed area is covered by a grid of square
// patches, filled one at a time (the patch with the most known pixels around
// it first) from the best-matching square in a window around it, blended in
// with a feathered edge. The editor's repair tool runs it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// The block, built in memory by the caller. Every field has a value, so a
// caller that fills only some of them leaves the others off.
struct InpaintingParams {
    Plane8* mask = nullptr;    // the source's size; >= 128 marks a hole, any non-zero value weights the blend
    int32_t patchSize = 0;     // side of the square patches
    int32_t boundaryOnly = 0;  // non-zero: any mask size, patches without a match skipped, only edge patches
    int32_t reserved = 0;
    int32_t softenMask = 0;    // non-zero: the mask (the caller's plane) is blurred first
};

struct PatchRecord {
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    int32_t done = 0;
    int32_t skipped = 0;
    int32_t priority = 0;  // ring pixels in the window when last counted
};

class CImageInpainting : public CAlgorithm {
public:
    CImageInpainting() = default;
    ~CImageInpainting() override = default;

    // The source with its hole filled into the target. 1 also when cancelled
    // (partly filled) and for a mask without any mark (a copy). 0 for a mask
    // of another size, one over a third of the picture (unless boundary only),
    // a patch size below 1, a patch without a match (unless boundary only) and
    // when memory runs out.
    int32_t Run() override;

    // Bounding box (inclusive) and count of the non-zero mask pixels.
    void ComputeMaskBounds();
    // The source and mask with `border` pixels on every side: opaque black
    // around the picture, zero around the mask.
    int PadImage(int32_t border, Bitmap64* image, Plane8* mask) const;
    // Known map, hole plane and ring plane from the mask.
    int BuildMaps();
    int PrepareScaledImage();
    // The scaled image over a rectangle of the target (right, bottom exclusive).
    void UpdateScaledImage(int32_t left, int32_t top, int32_t right, int32_t bottom);
    int BuildPatchGrid();
    // The next patch to fill; recompute counts the ring pixels afresh. Null
    // when none is left.
    PatchRecord* SelectNextPatch(bool recompute);
    // Boundary only: skips patches wholly inside or wholly outside the mask.
    int MarkFlatPatches();
    // 0 when no candidate matches.
    int FillPatch(PatchRecord* patch);
    void PreparePatch(const PatchRecord* patch);
    // Sum of colour differences over the ring pixels of the patch buffer
    // against the window at (x, y); kNoMatch when the window holds a hole
    // pixel; 2 x limit once it passes limit. A perfect match costs 0.
    static constexpr int64_t kNoMatch = -1;
    int64_t MatchCost(int32_t x, int32_t y, int64_t limit) const;
    int64_t CoarseMatchCost(int32_t x, int32_t y, int64_t limit) const;
    void ApplyPatch(int32_t x, int32_t y, const PatchRecord* patch);

    InpaintingParams m_params;
    int32_t m_nLeft = 0, m_nTop = 0, m_nRight = 0, m_nBottom = 0, m_nCount = 0;
    int32_t m_nMargin = 0;  // g
    OwnedPlane8 m_known;    // 255 known, 0 still to fill
    OwnedPlane8 m_hole;     // 255 hole
    OwnedPlane8 m_ring;     // 255 compared when matching
    OwnedPlane8 m_feather;  // S x S blending weights
    int32_t m_nRows = 0, m_nColumns = 0;
    std::vector<PatchRecord> m_patches;
    OwnedBitmap64 m_patch;  // S x S window; alpha 255 marks ring pixels
    int32_t m_nScale = 1;
    OwnedBitmap64 m_scaledPatch;
    OwnedBitmap64 m_scaledImage;

private:
    // The window side S = patch size + 2g.
    int32_t WindowSide() const { return m_params.patchSize + 2 * m_nMargin; }
    int32_t RunPadded(int32_t border);
    // Hole pixels in the S x S window at (x, y), from the table of the
    // current search area.
    bool WindowHasHole(int32_t x, int32_t y) const;

    // Summed counts of unknown pixels over the current search area, one row
    // and column of zeros in front.
    std::vector<int32_t> m_holeSums;
    OwnedBitmap64 m_candidate;  // the chosen window before the patch is blended
    int32_t m_nSumX = 0, m_nSumY = 0, m_nSumW = 0, m_nSumH = 0;
};
