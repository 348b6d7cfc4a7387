// The four-corner transform of the free transform tool: a picture mapped onto
// a convex quadrilateral of the target. Each target pixel inside is traced
// back through two coordinates, one across the left and right edges and one
// across the top and bottom edges, measured as angles around the vanishing
// point of the opposite edges or, where they are nearly parallel, as distance
// ratios; each is raised to the power that sends the diagonals' crossing to
// the source centre. Single-threaded; the tool also calls PrepareMapping and
// Render directly for previews on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// The block of CShapeTransform, filled in memory by the transform tool.
struct ShapeTransformParams {
    uint16_t size = 168;
    // Target coordinates: P0 top-left, P1 top-right, P2 bottom-left, P3 bottom-right.
    int32_t corners[8] = {};
    int32_t toolMidpoints[4] = {};  // the tool's own, not read
    double toolValues[12] = {};     // the tool's own, not read
    int32_t targetWidth = 0;
    int32_t targetHeight = 0;
    uint8_t sampleStep = 1;         // 1: final; n >= 2: one pixel per n x n block; 0 invalid
};
static_assert(sizeof(ShapeTransformParams) == 168);
static_assert(offsetof(ShapeTransformParams, corners) == 4);
static_assert(offsetof(ShapeTransformParams, toolMidpoints) == 36);
static_assert(offsetof(ShapeTransformParams, toolValues) == 56);
static_assert(offsetof(ShapeTransformParams, targetWidth) == 152);
static_assert(offsetof(ShapeTransformParams, targetHeight) == 156);
static_assert(offsetof(ShapeTransformParams, sampleStep) == 160);

// A x + B y + C = 0.
struct EdgeLine {
    double a = 0, b = 0, c = 0;
};

// A point that is not there (parallel lines, no crossing).
constexpr int32_t kNoPoint = 999999;

// Where two opposite edges meet, and the angle they spread at P0's edge.
struct VanishingPoint {
    int32_t x = kNoPoint, y = kNoPoint;
    bool used = false;   // false: the edges are taken as parallel
    double distance = 0; // from P0
    double theta = 0;    // the spread measure between the two edges
};

class CShapeTransform : public CAlgorithm {
public:
    CShapeTransform() = default;
    ~CShapeTransform() override = default;

    // Copies the block by its size word and runs Transform on source and target.
    int32_t Run() override;
    // Target = Wt x Ht, cleared, then the source mapped into the quadrilateral.
    // 0 (target all zero) when the target cannot be made, the sample step is
    // 0, the source has no pixels, or the mapping cannot be prepared.
    int32_t Transform(const Bitmap64* source, Bitmap64* target, const ShapeTransformParams* block);
    // Edge lines, diagonal crossing, vanishing points and exponents from the
    // corners of m_params. 0 when the diagonals cross outside the target or
    // their crossing lies outside a pair of nearly parallel edges.
    int32_t PrepareMapping();
    // Every target pixel from the source at the block's sample step; 0 for step 0.
    int32_t Render(const Bitmap64* source, Bitmap64* target);
    // The source colour at target position (x, y): nearest or bilinear; 0 in
    // all channels outside the quadrilateral or the source.
    void MapPoint(double x, double y, const Bitmap64* source, bool nearest, uint16_t out[4]) const;

    ShapeTransformParams m_params;
    EdgeLine m_top, m_right, m_bottom, m_left;
    int32_t m_crossX = 0, m_crossY = 0;  // the diagonals' crossing M
    VanishingPoint m_v1;  // crossing of top and bottom: the down coordinate
    VanishingPoint m_v2;  // crossing of right and left: the across coordinate
    double m_exponentX = 1, m_exponentY = 1;

private:
    double X(int i) const { return m_params.corners[2 * i]; }
    double Y(int i) const { return m_params.corners[2 * i + 1]; }
};
