#include "filters/ExposureAlign.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "imagecore/Resample.h"
#include "platform/Compiler.h"
#include "platform/Thread.h"

MergeSourceRecord* ResetMergeSource(MergeSourceRecord* record) {
    record->valid = 1;
    record->m11 = 1;
    record->m12 = 0;
    record->tx = 0;
    record->m21 = 0;
    record->m22 = 1;
    record->ty = 0;
    record->weight = 256;
    record->factor = 1.0;
    return record;
}

namespace {

// Grey level of an 8-bit B, G, R pixel.
inline uint8_t Grey8(const uint8_t* p) { return uint8_t((6 * p[1] + 3 * p[2] + p[0]) / 10); }

int GreyPlane(const Bitmap32* picture, Plane8* grey) {
    if (!grey->Create(picture->width, picture->height))
        return 0;
    const size_t n = size_t(picture->width) * picture->height;
    for (size_t i = 0; i < n; ++i)
        grey->pixels[i] = Grey8(picture->pixels + i * 4);
    return 1;
}

// A strong contrast of A between two halves reversed in B, or a different
// difference between them, tells another scene or framing.
bool HalvesDisagree(int32_t a1, int32_t a2, int32_t b1, int32_t b2) {
    if ((a1 > a2 + 32 && b1 < b2) || (a1 < a2 - 32 && b2 < b1))
        return true;
    return std::abs((a1 - a2) - (b1 - b2)) > 16;
}

// Y, Cb and Cr of the luma-chroma copies.
constexpr int kY = 2, kCb = 1, kCr = 0;
// The picture's planes and the channel each is taken from.
constexpr int kPlaneY = 0, kPlaneCb = 1, kPlaneCr = 2, kPlaneBoxMean = 3;
constexpr int kPicChannel[3] = {kY, kCb, kCr};

template <typename T>
int32_t SampleAffineT(const PixelRecord<T>* picture, int32_t x, int32_t y, const MergeSourceRecord* r, T out[4],
                      T alpha) {
    if (!picture || !picture->HasPixels() || !r)
        return 0;
    const double px = r->m11 * x + r->m12 * y + r->tx;
    const double py = r->m21 * x + r->m22 * y + r->ty;
    const double w = double(picture->width), h = double(picture->height);
    // Written so that a position that is not a number is outside too.
    if (!(px >= 0 && px < w - 1 && py >= 0 && py < h - 1))
        return 0;
    const int32_t ix = int32_t(px), iy = int32_t(py);
    const int32_t fx = int32_t((px - ix) * 256), fy = int32_t((py - iy) * 256);
    const T* p00 = picture->pixels + (size_t(iy) * picture->width + ix) * 4;
    const T* p01 = p00 + size_t(picture->width) * 4;
    for (int c = 0; c < 3; ++c) {
        const uint32_t top = (uint32_t(p00[c]) * (256 - fx) + uint32_t(p00[c + 4]) * fx) >> 8;
        const uint32_t bottom = (uint32_t(p01[c]) * (256 - fx) + uint32_t(p01[c + 4]) * fx) >> 8;
        out[c] = T((top * (256 - fy) + bottom * fy) >> 8);
    }
    out[3] = alpha;
    return 1;
}

}  // namespace

int32_t RectMean8(const Plane8* plane, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!plane || !plane->HasPixels())
        return 0;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, int32_t(plane->width));
    bottom = std::min(bottom, int32_t(plane->height));
    if (right <= left || bottom <= top)
        return 0;
    uint64_t sum = 0;
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* row = plane->Row(uint32_t(y));
        for (int32_t x = left; x < right; ++x)
            sum += row[x];
    }
    return int32_t(sum / (uint64_t(right - left) * uint64_t(bottom - top)));
}

int32_t CompareExposurePair(const Bitmap32* a, const Bitmap32* b, int32_t skip) {
    if (!a || !b || a->height != b->height)
        return 0;
    if (skip)
        return 1;
    if (a->width != b->width || a->width < 2 || a->height < 2 || !a->HasPixels() || !b->HasPixels())
        return 0;
    OwnedPlane8 ga, gb;
    if (!GreyPlane(a, &ga) || !GreyPlane(b, &gb))
        return 0;
    const int32_t w = int32_t(a->width), h = int32_t(a->height);
    if (HalvesDisagree(RectMean8(&ga, 0, 0, w / 2, h), RectMean8(&ga, w / 2, 0, w, h),
                       RectMean8(&gb, 0, 0, w / 2, h), RectMean8(&gb, w / 2, 0, w, h)))
        return 0;
    if (HalvesDisagree(RectMean8(&ga, 0, 0, w, h / 2), RectMean8(&ga, 0, h / 2, w, h),
                       RectMean8(&gb, 0, 0, w, h / 2), RectMean8(&gb, 0, h / 2, w, h)))
        return 0;
    return 1;
}

int32_t SampleAffine(const Bitmap32* picture, int32_t x, int32_t y, const MergeSourceRecord* record,
                     uint8_t out[4]) {
    return SampleAffineT<uint8_t>(picture, x, y, record, out, 255);
}

int32_t SampleAffine64(const Bitmap64* picture, int32_t x, int32_t y, const MergeSourceRecord* record,
                       uint16_t out[4]) {
    return SampleAffineT<uint16_t>(picture, x, y, record, out, 0);
}

int CellGrid::Allocate(int32_t c, int32_t r) {
    cells.reset();
    columns = rows = 0;
    if (c < 0 || r < 0)
        return 0;
    cells.reset(new (std::nothrow) ShakeCell[size_t(c) * size_t(r) + 1]);
    if (!cells)
        return 0;
    columns = c;
    rows = r;
    return 1;
}

int PointerGrid::Allocate(int32_t c, int32_t r) {
    Free();
    if (c < 0 || r < 0)
        return 0;
    slots.reset(new (std::nothrow) const ShakeMatch*[size_t(c) * size_t(r) + 1]());
    if (!slots)
        return 0;
    columns = c;
    rows = r;
    return 1;
}

void PointerGrid::Free() {
    slots.reset();
    columns = rows = 0;
}

bool CompareMatchKeys(const ShakeMatch& a, const ShakeMatch& b) { return a.key < b.key; }

ShakeLevelPlan PlanShakeLevel(uint32_t width, uint32_t height, int32_t refine) {
    ShakeLevelPlan plan;
    const uint32_t longSide = std::max(width, height);
    if (longSide > kShakeCoarseSide) {
        uint32_t f = 2;
        while (longSide / f > kShakeCoarseSide)
            ++f;
        plan.factor = int32_t(f);
        plan.coarseWidth = width / f;
        plan.coarseHeight = height / f;
        plan.radius = plan.factor / 2 + 1;
    } else {
        plan.radius = refine ? 1 : std::max<int32_t>(2, int32_t(8 * uint64_t(longSide) / 100));
    }
    plan.cell = 8 * plan.factor;
    plan.step = std::clamp(8 * plan.factor / 10, 1, 3);
    return plan;
}

CShakeMap::CShakeMap() { ResetMergeSource(&m_result); }

CShakeMap::~CShakeMap() {
    ReleaseGrid();
    ReleasePixels(&m_refYcc);
}

void CShakeMap::ReleaseGrid() {
    m_grid.cells.reset();
    m_grid.columns = m_grid.rows = 0;
    m_nGridCell = m_nGridWidth = m_nGridHeight = 0;
}

int32_t CShakeMap::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params, BlockLayout::kFixed))
        return 0;
    const Bitmap32* ref = m_params.reference;
    const Bitmap32* pic = m_params.picture;
    if (!ref || !pic || !ref->HasPixels() || !pic->HasPixels() || ref->width < kShakeMinSide ||
        ref->height < kShakeMinSide || ref->width != pic->width || ref->height != pic->height)
        return 0;
    const MergeSourceRecord kept = m_result;
    if (AlignLevel(ref, pic, 1)) {
        SetProgress(100);
        return 1;
    }
    if (!m_params.refine) {
        m_result.valid = 0;
        return 0;
    }
    m_result = kept;
    return 1;
}

int32_t CShakeMap::AlignLevel(const Bitmap32* reference, const Bitmap32* picture, int32_t topLevel) {
    if (!reference || !picture || !reference->HasPixels() || !picture->HasPixels() ||
        reference->width != picture->width || reference->height != picture->height)
        return 0;
    if (!m_pFirstReference) {
        m_pFirstReference = reference;
        m_pFirstPicture = picture;
    }
    const ShakeLevelPlan plan = PlanShakeLevel(reference->width, reference->height, m_params.refine);
    const int32_t f = plan.factor;
    std::unique_ptr<CShakeMap> child;
    if (f > 1) {
        OwnedBitmap32 smallRef, smallPic;
        if (!reference->ScaleTo(&smallRef, plan.coarseWidth, plan.coarseHeight, f, nullptr) ||
            !picture->ScaleTo(&smallPic, plan.coarseWidth, plan.coarseHeight, f, nullptr))
            return 0;
        child.reset(new (std::nothrow) CShakeMap);
        if (!child)
            return 0;
        child->m_params = m_params;
        if (!child->AlignLevel(&smallRef, &smallPic, 0))
            return 0;
    }
    if (topLevel)
        SetProgress(50);
    const int32_t s = plan.cell;
    if (!PrepareMatch(reference, picture, s) ||
        !PrepareGrid(int32_t(reference->width), int32_t(reference->height), s))
        return 0;
    m_matches.clear();

    const int32_t columns = m_grid.columns, rows = m_grid.rows;
    // Cells are independent: each search reads the two copies and writes its own cell.
    plat::ParallelFor(0, rows, [&](int64_t row) {
        for (int32_t column = 0; column < columns; ++column) {
            ShakeCell* cell = m_grid.At(column, int32_t(row));
            *cell = ShakeCell{};
            cell->left = column * s;
            cell->top = int32_t(row) * s;
            cell->right = cell->left + s;
            cell->bottom = cell->top + s;
            cell->state = kCellNoMatch;
            if (!child) {
                MatchCell(cell, nullptr, plan.radius, plan.step);
                continue;
            }
            if (column >= child->m_grid.columns || row >= child->m_grid.rows)
                continue;
            const ShakeCell* coarse = child->m_grid.At(column, int32_t(row));
            if (coarse->state != kCellMatched)
                continue;
            const int32_t predicted[2] = {int32_t(f * coarse->dx + cell->left + 0.5),
                                          int32_t(f * coarse->dy + cell->top + 0.5)};
            MatchCell(cell, predicted, plan.radius, plan.step);
        }
    });
    try {
        m_matches.reserve(size_t(columns) * size_t(rows));
    } catch (...) {
        return 0;
    }
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            const ShakeCell* cell = m_grid.At(column, row);
            if (cell->state != kCellMatched)
                continue;
            ShakeMatch m;
            m.column = column;
            m.row = row;
            m.left = cell->left;
            m.top = cell->top;
            m.right = cell->right;
            m.bottom = cell->bottom;
            m.dx = int32_t(cell->dx);
            m.dy = int32_t(cell->dy);
            m.score = cell->score;
            m_matches.push_back(m);
        }
    }
    if (topLevel)
        SetProgress(90);
    const size_t n = m_matches.size();
    if (n == 0)
        return 0;
    m_nFitCount = n;
    if (child) {
        m_result = child->m_result;
        m_result.tx *= f;
        m_result.ty *= f;
    } else if (!FitTransform(columns, rows)) {
        return 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        RejectOutliers(int32_t(n / 2));
        if (!FitTransform(columns, rows))
            return 0;
    }
    m_result.valid = 1;
    return 1;
}

int32_t CShakeMap::PrepareMatch(const Bitmap32* reference, const Bitmap32* picture, int32_t cell) {
    OwnedBitmap32 picYcc;
    if (cell < 1 || !m_refYcc.CopyFrom(reference) || !picYcc.CopyFrom(picture))
        return 0;
    m_refYcc.ToYCbCr();
    picYcc.ToYCbCr();
    m_nMatchCell = cell;
    const uint32_t w = picYcc.width, h = picYcc.height;
    const uint32_t s = uint32_t(cell);
    // A search reads up to kSearchLanes - 1 bytes past a row's last candidate.
    m_nPicStride = size_t(w) + kSearchLanes;
    m_nPicHeight = h;
    m_picPlanes.reset(new (std::nothrow) uint8_t[m_nPicStride * h * kPicPlanes]());
    std::unique_ptr<uint32_t[]> columnSums(new (std::nothrow) uint32_t[w]());
    if (!m_picPlanes || !columnSums)
        return 0;
    const uint8_t* px = picYcc.pixels;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int p : {kPlaneY, kPlaneCb, kPlaneCr})
                m_picPlanes[PicIndex(p, x, y)] = px[(size_t(y) * w + x) * 4 + kPicChannel[p]];
    auto lumaAt = [&](uint32_t x, uint32_t y) { return uint32_t(m_picPlanes[PicIndex(kPlaneY, x, y)]); };
    // Column sums over the rows y .. y + s - 1 (cut at the bottom), moved down
    // a row at a time; the box is then a running sum along the row.
    for (uint32_t y = 0; y < std::min(s, h); ++y)
        for (uint32_t x = 0; x < w; ++x)
            columnSums[x] += lumaAt(x, y);
    for (uint32_t y = 0; y < h; ++y) {
        const uint32_t boxRows = std::min(s, h - y);
        uint64_t sum = 0;
        for (uint32_t x = 0; x < std::min(s, w); ++x)
            sum += columnSums[x];
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t boxColumns = std::min(s, w - x);
            m_picPlanes[PicIndex(kPlaneBoxMean, x, y)] = uint8_t(sum / (uint64_t(boxColumns) * boxRows));
            sum -= columnSums[x];
            if (x + s < w)
                sum += columnSums[x + s];
        }
        for (uint32_t x = 0; x < w; ++x) {
            columnSums[x] -= lumaAt(x, y);
            if (y + s < h)
                columnSums[x] += lumaAt(x, y + s);
        }
    }
    return 1;
}

int32_t CShakeMap::PrepareGrid(int32_t width, int32_t height, int32_t cell) {
    if (cell < 1 || width < 0 || height < 0)
        return 0;
    if (m_grid.cells && width == m_nGridWidth && height == m_nGridHeight && cell == m_nGridCell)
        return 1;
    ReleaseGrid();
    if (!m_grid.Allocate(width / cell, height / cell))
        return 0;
    m_nGridCell = cell;
    m_nGridWidth = width;
    m_nGridHeight = height;
    ResetMergeSource(&m_result)->valid = 0;
    return 1;
}

namespace {

// One sample of a cell: the reference luma and where the sample lies in a
// plane of the picture, from the candidate's top-left corner.
struct CellTap {
    uint32_t a;
    size_t offset;
};

// Sixteen lanes of bytes, of products of two bytes, and of sums.
typedef uint8_t LaneBytes __attribute__((vector_size(16)));
typedef uint16_t LaneWords __attribute__((vector_size(32)));
template <typename Acc>
struct LaneSums;
template <>
struct LaneSums<uint32_t> {
    typedef uint32_t Type __attribute__((vector_size(64)));
};
template <>
struct LaneSums<uint64_t> {
    typedef uint64_t Type __attribute__((vector_size(128)));
};
static_assert(CShakeMap::kSearchLanes == 16, "the lane types hold sixteen candidates");

// A block of sixteen bytes at any address, read as a value. ThreadSanitizer
// checks such a read as a range, and at every sample of every row of
// candidates that took most of a merge's time under it: the read is left
// unchecked, and CheckLaneReads has the bytes a cell's search covers checked
// once a row instead.
typedef uint8_t UnalignedLaneBytes __attribute__((vector_size(16), aligned(1), may_alias));

UNCHECKED_BY_TSAN inline void LoadLanes(const uint8_t* p, LaneWords* out) {
    const LaneBytes bytes = *reinterpret_cast<const UnalignedLaneBytes*>(p);
    *out = __builtin_convertvector(bytes, LaneWords);
}

// The sums over the cell's samples for sixteen candidates side by side: the
// reference luma times the picture's, and the picture's luma, squared luma,
// Cb and Cr. Acc is wide enough for the cell's sample count. Written in
// vector types, so that every build (and the sanitizers' checks) reads a
// row of candidates as one block.
template <typename Acc>
struct CandidateSums {
    typedef typename LaneSums<Acc>::Type Sums;
    Sums ab = {}, b = {}, bb = {}, cb = {}, cr = {};

    CandidateSums(const std::vector<CellTap>& taps, const uint8_t* y, const uint8_t* pcb, const uint8_t* pcr) {
        for (const CellTap& tap : taps) {
            LaneWords v, vcb, vcr;
            LoadLanes(y + tap.offset, &v);
            LoadLanes(pcb + tap.offset, &vcb);
            LoadLanes(pcr + tap.offset, &vcr);
            // Products of two bytes fit 16 bits.
            ab += __builtin_convertvector(v * uint16_t(tap.a), Sums);
            b += __builtin_convertvector(v, Sums);
            bb += __builtin_convertvector(v * v, Sums);
            cb += __builtin_convertvector(vcb, Sums);
            cr += __builtin_convertvector(vcr, Sums);
        }
    }
};

// What a cell's search needs: the cell's samples, its mean luma and
// chroma, the spread of its samples, and the candidates to try.
struct CellSearch {
    std::vector<CellTap> taps;
    double m = 0;         // mean luma of the whole cell
    double centredA = 0;  // Σ A - n m over the samples
    double rootS = 0;     // sqrt(Σ (A - m)²) over the samples
    int32_t meanCb = 0, meanCr = 0;
    int32_t gate = 0;     // how far a candidate's box mean may lie from m
    int32_t v0 = 0, v1 = 0, u0 = 0, u1 = 0;
};

// For ThreadSanitizer: the bytes of the Y, Cb and Cr planes that the lane
// reads of one cell's search cover, from the first candidate row to the last
// plus the cell's last sampled row, and from the first candidate column to
// the end of the last group of sixteen plus the cell's last sampled column.
void CheckLaneReads(const CShakeMap& map, const CellSearch& search) {
#if defined(__SANITIZE_THREAD__)
    if (search.taps.empty())
        return;
    const size_t last = search.taps.back().offset;  // the farthest sample: last row, last column
    const size_t lanes = CShakeMap::kSearchLanes;
    const size_t groups = (size_t(search.u1 - search.u0) + lanes - 1) / lanes;
    const size_t width = groups * lanes + last % map.m_nPicStride;
    const int64_t rows = int64_t(search.v1 - search.v0) + int64_t(last / map.m_nPicStride);
    for (int plane : {kPlaneY, kPlaneCb, kPlaneCr})
        for (int64_t v = search.v0; v < search.v0 + rows; ++v)
            CheckReadsForTsan(&map.m_picPlanes[map.PicIndex(plane, search.u0, v)], width);
#else
    (void)map;
    (void)search;
#endif
}

// The best candidate of rows v0 .. v1 - 1 and columns u0 .. u1 - 1, a row
// of candidates sixteen at a time. Σ (A - m)(B - f) = Σ A·B - m Σ B - f (Σ A
// - n m) and Σ (B - f)² = Σ B² - 2 f Σ B + n f², from sums exact in integers.
template <typename Acc>
void SearchCandidates(const CShakeMap& map, const CellSearch& search, ShakeCell* cell) {
    cell->state = kCellNoMatch;
    if (search.v0 >= search.v1 || search.u0 >= search.u1)
        return;
    CheckLaneReads(map, search);
    const int32_t n = int32_t(search.taps.size());
    const int32_t mInt = int32_t(search.m);
    double best = 0;
    for (int32_t v = search.v0; v < search.v1; ++v) {
        // The last group reads past u1 into the row's padding; its extra
        // lanes are not looked at.
        for (int32_t group = search.u0; group < search.u1; group += int32_t(CShakeMap::kSearchLanes)) {
            const CandidateSums<Acc> sums(search.taps, &map.m_picPlanes[map.PicIndex(kPlaneY, group, v)],
                                          &map.m_picPlanes[map.PicIndex(kPlaneCb, group, v)],
                                          &map.m_picPlanes[map.PicIndex(kPlaneCr, group, v)]);
            const uint8_t* box = &map.m_picPlanes[map.PicIndex(kPlaneBoxMean, group, v)];
            const int32_t lanes = std::min(int32_t(CShakeMap::kSearchLanes), search.u1 - group);
            for (int32_t j = 0; j < lanes; ++j) {
                const int32_t f = box[j];
                if (std::abs(f - mInt) > search.gate)
                    continue;
                if (std::abs(search.meanCr - int32_t(sums.cr[j] / n)) +
                        std::abs(search.meanCb - int32_t(sums.cb[j] / n)) >
                    16)
                    continue;
                const double k = (double(sums.ab[j]) - search.m * double(sums.b[j])) - f * search.centredA;
                const int64_t sumB = int64_t(sums.b[j]);
                const double i = double(int64_t(sums.bb[j]) - 2 * f * sumB + int64_t(n) * f * f);
                const double score = k / (std::max(std::sqrt(i), 0.001) * search.rootS);
                if (score > 0.8 && score > best) {
                    cell->dx = group + j - cell->left;
                    cell->dy = v - cell->top;
                    cell->brightnessOffset = std::round(f - search.m);
                    best = score;
                }
            }
        }
    }
    if (best > 0) {
        cell->score = best;
        cell->state = kCellMatched;
    }
}

}  // namespace

void CShakeMap::MatchCell(ShakeCell* cell, const int32_t* predicted, int32_t radius, int32_t step) const {
    const int32_t s = m_nMatchCell;
    const int32_t w = int32_t(m_refYcc.width), h = int32_t(m_refYcc.height);
    if (s < 1 || step < 1 || cell->left < 0 || cell->top < 0 || cell->left + s > w || cell->top + s > h ||
        !m_picPlanes) {
        cell->state = kCellNotSearched;
        return;
    }
    const uint8_t* a = m_refYcc.pixels;
    auto at = [w](const uint8_t* p, int32_t x, int32_t y, int c) { return int32_t(p[(size_t(y) * w + x) * 4 + c]); };

    int32_t maxH = 0, maxV = 0;
    double sumY = 0, sumCb = 0, sumCr = 0;
    for (int32_t y = 0; y < s; ++y) {
        for (int32_t x = 0; x < s; ++x) {
            const int32_t v = at(a, cell->left + x, cell->top + y, kY);
            if (x > 0)
                maxH = std::max(maxH, std::abs(v - at(a, cell->left + x - 1, cell->top + y, kY)));
            if (y > 0)
                maxV = std::max(maxV, std::abs(v - at(a, cell->left + x, cell->top + y - 1, kY)));
            sumY += v;
            sumCb += at(a, cell->left + x, cell->top + y, kCb);
            sumCr += at(a, cell->left + x, cell->top + y, kCr);
        }
    }
    if (maxH < 20 || maxV < 20) {
        cell->state = kCellNotSearched;
        return;
    }
    const double area = double(s) * s;
    const double m = sumY / area;
    const int32_t meanCb = int32_t(sumCb / area), meanCr = int32_t(sumCr / area);
    CellSearch search;
    search.m = m;
    search.meanCb = meanCb;
    search.meanCr = meanCr;
    double sq = 0;
    int32_t large = 0;
    int64_t sumA = 0;
    try {
        const size_t side = size_t((s + step - 1) / step);
        search.taps.reserve(side * side);
    } catch (...) {
        cell->state = kCellNoMatch;
        return;
    }
    for (int32_t y = 0; y < s; y += step) {
        for (int32_t x = 0; x < s; x += step) {
            const int32_t v = at(a, cell->left + x, cell->top + y, kY);
            const double d = v - m;
            sq += d * d;
            large += d > 16;
            sumA += v;
            search.taps.push_back(CellTap{uint32_t(v), size_t(y) * m_nPicStride + size_t(x)});
        }
    }
    const int32_t n = int32_t(search.taps.size());
    if ((std::sqrt(sq / n) < 12 && large > 3) || sq <= 0) {
        cell->state = kCellNotSearched;
        return;
    }
    search.centredA = double(sumA) - n * m;
    search.rootS = std::sqrt(sq);
    search.gate = m_params.wideGate ? 160 : 32;
    const int32_t cx = predicted ? predicted[0] : cell->left, cy = predicted ? predicted[1] : cell->top;
    // A candidate may sit flush with the far edges (u = w - s): cells of the
    // last column and row must be able to match where they are.
    search.v0 = std::max(0, cy - radius);
    search.v1 = std::min(h - s + 1, cy + radius + 1);
    search.u0 = std::max(0, cx - radius);
    search.u1 = std::min(w - s + 1, cx + radius + 1);
    // Sums of 32 bits hold 65025 times the sample count below 2^32.
    if (uint64_t(n) * 255 * 255 < (uint64_t(1) << 32))
        SearchCandidates<uint32_t>(*this, search, cell);
    else
        SearchCandidates<uint64_t>(*this, search, cell);
}

namespace {

struct MatchPoint {
    double x, y, mx, my;  // cell centre and where it moved to
};

MatchPoint PointOf(const ShakeMatch& m) {
    const int32_t x = (m.left + m.right) / 2, y = (m.top + m.bottom) / 2;
    return {double(x), double(y), double(x + m.dx), double(y + m.dy)};
}

// Slopes of the moved x and y against the line's own coordinate (x along a
// row, y down a column), weighted by the number of matches on the line.
struct SlopeSum {
    double weight = 0, dx = 0, dy = 0;
    void Add(const std::vector<MatchPoint>& line, bool alongX) {
        if (line.size() < 4)
            return;
        double mean = 0, meanX = 0, meanY = 0;
        for (const MatchPoint& p : line) {
            mean += alongX ? p.x : p.y;
            meanX += p.mx;
            meanY += p.my;
        }
        const double j = double(line.size());
        mean /= j;
        meanX /= j;
        meanY /= j;
        double var = 0, covX = 0, covY = 0;
        for (const MatchPoint& p : line) {
            const double d = (alongX ? p.x : p.y) - mean;
            var += d * d;
            covX += d * (p.mx - meanX);
            covY += d * (p.my - meanY);
        }
        if (var <= 0)
            return;
        weight += j;
        dx += j * covX / var;
        dy += j * covY / var;
    }
};

}  // namespace

int32_t CShakeMap::FitTransform(int32_t columns, int32_t rows) {
    PointerGrid grid;
    if (!grid.Allocate(columns, rows))
        return 0;
    const size_t n = std::min(m_nFitCount, m_matches.size());
    for (size_t i = 0; i < n; ++i) {
        const ShakeMatch& m = m_matches[i];
        if (m.column >= 0 && m.column < columns && m.row >= 0 && m.row < rows)
            grid.At(m.column, m.row) = &m;
    }
    std::vector<MatchPoint> line;
    try {
        line.reserve(size_t(std::max(columns, rows)));
    } catch (...) {
        return 0;
    }
    SlopeSum across, down;
    for (int32_t r = 0; r < rows; ++r) {
        line.clear();
        for (int32_t c = 0; c < columns; ++c)
            if (const ShakeMatch* m = grid.At(c, r))
                line.push_back(PointOf(*m));
        across.Add(line, true);
    }
    for (int32_t c = 0; c < columns; ++c) {
        line.clear();
        for (int32_t r = 0; r < rows; ++r)
            if (const ShakeMatch* m = grid.At(c, r))
                line.push_back(PointOf(*m));
        down.Add(line, false);
    }
    if (across.weight <= 0 || down.weight <= 0)
        return 0;
    const double m11 = across.dx / across.weight, m21 = across.dy / across.weight;
    const double m12 = down.dx / down.weight, m22 = down.dy / down.weight;
    double tx = 0, ty = 0;
    int64_t placed = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            if (const ShakeMatch* m = grid.At(c, r)) {
                const MatchPoint p = PointOf(*m);
                tx += p.mx - m11 * p.x - m12 * p.y;
                ty += p.my - m21 * p.x - m22 * p.y;
                ++placed;
            }
        }
    }
    m_result.m11 = m11;
    m_result.m12 = m12;
    m_result.m21 = m21;
    m_result.m22 = m22;
    m_result.tx = tx / double(placed);
    m_result.ty = ty / double(placed);
    return 1;
}

void CShakeMap::RejectOutliers(int32_t keep) {
    const size_t n = m_matches.size();
    if (n == 0) {
        m_nFitCount = 0;
        return;
    }
    const double limit = std::max(m_nGridWidth, m_nGridHeight) * 0.006;
    const MergeSourceRecord& t = m_result;
    size_t inliers = 0;
    for (ShakeMatch& m : m_matches) {
        const MatchPoint p = PointOf(m);
        const double e = std::hypot(t.m11 * p.x + t.m12 * p.y + t.tx - p.mx, t.m21 * p.x + t.m22 * p.y + t.ty - p.my);
        m.key = (1 - m.score) * e;
        inliers += e < limit;
    }
    m_result.factor = double(inliers) / double(n);
    std::stable_sort(m_matches.begin(), m_matches.end(), CompareMatchKeys);
    m_nFitCount = keep > 0 ? size_t(keep) : inliers;
}
