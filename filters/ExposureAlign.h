// Alignment of exposures of one scene before they are merged: a quick test
// that two previews show the same framing, the shake map that measures how a
// picture is moved, turned and scaled against a reference (textured cells
// matched coarse to fine, an affine transform fitted to them), and bilinear
// sampling through such a transform. One object is used by one thread at a
// time; the cell search itself runs in parallel bands of grid rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// The alignment of one merge source: (x, y) of the reference maps to
// (m11 x + m12 y + tx, m21 x + m22 y + ty) of the source.
struct MergeSourceRecord {
    int32_t valid = 1;
    double m11 = 1, m12 = 0, tx = 0;
    double m21 = 0, m22 = 1, ty = 0;
    int32_t weight = 256;
    double factor = 1.0;  // share of matches that fit the transform
};
static_assert(sizeof(MergeSourceRecord) == 72);
static_assert(offsetof(MergeSourceRecord, m11) == 8);
static_assert(offsetof(MergeSourceRecord, ty) == 48);
static_assert(offsetof(MergeSourceRecord, weight) == 56);
static_assert(offsetof(MergeSourceRecord, factor) == 64);

// Flag 1, the identity, weight 256, factor 1. Returns the record.
MergeSourceRecord* ResetMergeSource(MergeSourceRecord* record);

// The block of CShakeMap (in memory only: it holds pointers).
struct ShakeMapParams {
    int32_t dialogSettings[3] = {};  // the merge dialogs' own, not read
    int32_t wideGate = 0;            // candidate means may differ by 160 instead of 32
    int32_t refine = 0;              // coarse radius 1; a failure keeps the previous transform
    int32_t unused = 0;
    Bitmap32* reference = nullptr;
    Bitmap32* picture = nullptr;     // same size as the reference
};
static_assert(sizeof(void*) == 8, "the block holds 64-bit pointers");
static_assert(sizeof(ShakeMapParams) == 40);
static_assert(offsetof(ShakeMapParams, wideGate) == 12);
static_assert(offsetof(ShakeMapParams, refine) == 16);
static_assert(offsetof(ShakeMapParams, reference) == 24);
static_assert(offsetof(ShakeMapParams, picture) == 32);

// Cell states.
constexpr uint8_t kCellNotSearched = 0;
constexpr uint8_t kCellMatched = 1;
constexpr uint8_t kCellNoMatch = 3;

struct ShakeCell {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    double dx = 0, dy = 0;
    double brightnessOffset = 0;  // candidate mean minus cell mean, rounded
    uint8_t state = kCellNotSearched;
    double score = 0;             // the best correlation
};

struct ShakeMatch {
    int32_t column = 0, row = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t dx = 0, dy = 0;
    double key = 0;  // rejection key: (1 - score) x residual
    double score = 0;
    uint8_t used = 1;
};

// 1 when two previews of the same size show the same scene in the same
// framing; 1 at once with skip set; 0 for different heights or widths, and
// for pictures under 2 x 2 (a half would hold no pixel).
int32_t CompareExposurePair(const Bitmap32* a, const Bitmap32* b, int32_t skip);

// Integer mean of the plane over columns left .. right - 1 and rows
// top .. bottom - 1 (cut to the plane); 0 for an empty rectangle.
int32_t RectMean8(const Plane8* plane, int32_t left, int32_t top, int32_t right, int32_t bottom);

// Bilinear sample through the record: 1 when the mapped position lies inside
// (0 <= x' < W - 1, 0 <= y' < H - 1), else 0 with the output untouched.
// The 8-bit one writes alpha 255, the 16-bit one alpha 0.
int32_t SampleAffine(const Bitmap32* picture, int32_t x, int32_t y, const MergeSourceRecord* record,
                     uint8_t out[4]);
int32_t SampleAffine64(const Bitmap64* picture, int32_t x, int32_t y, const MergeSourceRecord* record,
                       uint16_t out[4]);

// The cells of one level, row-major.
struct CellGrid {
    std::unique_ptr<ShakeCell[]> cells;
    int32_t columns = 0, rows = 0;
    int Allocate(int32_t columns, int32_t rows);  // 0 when memory runs out
    ShakeCell* At(int32_t column, int32_t row) const { return &cells[size_t(row) * columns + column]; }
};

// Matches placed by grid column and row for a fit (null where none).
struct PointerGrid {
    std::unique_ptr<const ShakeMatch*[]> slots;
    int32_t columns = 0, rows = 0;
    int Allocate(int32_t columns, int32_t rows);
    void Free();
    const ShakeMatch*& At(int32_t column, int32_t row) const { return slots[size_t(row) * columns + column]; }
};

// Sort order of the rejection: ascending key.
bool CompareMatchKeys(const ShakeMatch& a, const ShakeMatch& b);

// How a level of the given size is searched.
struct ShakeLevelPlan {
    int32_t factor = 1;        // the reduction of the coarse child; 1: no child
    uint32_t coarseWidth = 0;  // the child's picture size
    uint32_t coarseHeight = 0;
    int32_t radius = 0;        // search radius of this level
    int32_t cell = 8;          // cell size of this level
    int32_t step = 1;          // sampling step of this level
};
ShakeLevelPlan PlanShakeLevel(uint32_t width, uint32_t height, int32_t refine);

// Longest side a coarse level works on.
constexpr uint32_t kShakeCoarseSide = 640;
// Shortest side Run accepts.
constexpr uint32_t kShakeMinSide = 1024;

class CShakeMap : public CAlgorithm {
public:
    CShakeMap();
    ~CShakeMap() override;

    // Aligns the block's picture to its reference; source and target are not
    // used. 1 when fitted, or with the refine flag when the previous transform
    // was kept; 0 otherwise.
    int32_t Run() override;

    int32_t AlignLevel(const Bitmap32* reference, const Bitmap32* picture, int32_t topLevel);
    int32_t PrepareMatch(const Bitmap32* reference, const Bitmap32* picture, int32_t cell);
    int32_t PrepareGrid(int32_t width, int32_t height, int32_t cell);
    void MatchCell(ShakeCell* cell, const int32_t* predicted, int32_t radius, int32_t step) const;
    static constexpr size_t kSearchLanes = 16;
    static constexpr int kPicPlanes = 4;
    size_t PicIndex(int plane, int64_t x, int64_t y) const {
        return (size_t(plane) * m_nPicHeight + size_t(y)) * m_nPicStride + size_t(x);
    }
    int32_t FitTransform(int32_t columns, int32_t rows);
    void RejectOutliers(int32_t keep);
    void ReleaseGrid();

    std::vector<ShakeMatch> m_matches;
    size_t m_nFitCount = 0;
    const Bitmap32* m_pFirstPicture = nullptr;    // as first given, not owned
    const Bitmap32* m_pFirstReference = nullptr;
    Bitmap32 m_refYcc;   // A: the reference as Y (byte 2), Cb (1), Cr (0)
    // B: the picture as planes of Y, Cb, Cr and the box mean of Y, each row
    // m_nPicStride bytes (its width and zeros), so that a search reads rows of
    // candidates as contiguous bytes.
    std::unique_ptr<uint8_t[]> m_picPlanes;
    size_t m_nPicStride = 0;
    size_t m_nPicHeight = 0;
    int32_t m_nMatchCell = 0;
    ShakeMapParams m_params;
    MergeSourceRecord m_result;
    CellGrid m_grid;
    int32_t m_nGridCell = 0;
    int32_t m_nGridWidth = 0;
    int32_t m_nGridHeight = 0;
};
