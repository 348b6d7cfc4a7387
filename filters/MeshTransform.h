// The mesh warp of the shape-change brush: a regular grid of displacement
// vectors, each cell of the target re-rendered from the source sampled at its
// own position plus the displacement interpolated between the cell's four
// nodes. Cells whose nodes are all zero keep the target's pixels. Runs on the
// algorithm thread; the displaced cells are split over threads.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

struct MeshNode {
    double dx = 0, dy = 0;  // displacement in pixels
};
static_assert(sizeof(MeshNode) == 16);

// Bilinear 8-bit-weight sample of all four channels at (sx, sy); pixels
// outside the picture count as 0. Coordinates are floored, so the weights
// stay within 0 .. 256 on either side of 0; a position that is not finite
// or lies far outside gives 0.
void SampleBilinear64(const Bitmap64* picture, double sx, double sy, uint16_t out[4]);

class CMeshTransform : public CAlgorithm {
public:
    CMeshTransform() = default;
    ~CMeshTransform() override = default;

    // Replaces the mesh: columns x rows nodes, row-major, node (i, j) at
    // (j x cell, i x cell). 0 (and no mesh) for a bad size or when memory
    // runs out.
    int32_t SetMesh(const MeshNode* nodes, int32_t cell, int32_t columns, int32_t rows);

    // Warps the displaced cells of the target from the source. A target
    // without pixels or of another size first becomes a copy of the source.
    // 1, also without a mesh (nothing to warp); 0 without a source or target
    // or when a copy cannot be made.
    int32_t Run() override;

    std::unique_ptr<MeshNode[]> m_nodes;
    int32_t m_nCell = 0;
    int32_t m_nColumns = 0;
    int32_t m_nRows = 0;

private:
    void WarpCell(const Bitmap64* source, Bitmap64* target, int32_t i, int32_t j) const;
};
