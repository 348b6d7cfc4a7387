#include "filters/NoiseReduction.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/AlgorithmThread.h"
#include "engine/ImageSize.h"
#include "filters/NestedOperation.h"
#include "platform/Compiler.h"
#include "platform/Thread.h"

namespace {

// Candidates of one candidate row are measured side by side.
constexpr int32_t kLanes = 8;
// Longest list of matches (strength 100).
constexpr int32_t kMaxMatches = 11;
// Widest search radius of any mode.
constexpr int32_t kMaxSearch = 4;
// Rows of the chroma pass between progress reports and cancel tests.
constexpr int32_t kChromaBand = 300;


// A block's 5 x 5 work luma and edge strength, row by row.
struct BlockPatch {
    int32_t luma[25];
    int32_t edge[25];
};

// The distances of `lanes` (at most kLanes) neighbouring candidates of one
// candidate row; L and E point at the first candidate's top-left in the luma
// and edge planes, whose rows are `stride` apart. Returns the bits of the
// lanes at or below `limit`, the only ones that can be taken; once every sum
// exceeds the limit after a patch row, the rest is not measured.
using RowDistances = uint32_t (*)(const uint16_t* L, const uint16_t* E, size_t stride, int32_t lanes,
                                  const BlockPatch& patch, int32_t limit, int32_t* out);

uint32_t RowDistancesPlain(const uint16_t* L, const uint16_t* E, size_t stride, int32_t lanes,
                           const BlockPatch& patch, int32_t limit, int32_t* out) {
    int32_t acc[kLanes] = {};
    for (int32_t k = 0; k < 5; ++k) {
        const uint16_t* lr = L + size_t(k) * stride;
        const uint16_t* er = E + size_t(k) * stride;
        const int32_t* pl = patch.luma + k * 5;
        const int32_t* pe = patch.edge + k * 5;
        bool open = false;
        for (int32_t c = 0; c < lanes; ++c) {
            int32_t sum = acc[c];
            for (int32_t j = 0; j < 5; ++j)
                sum += std::abs(int32_t(lr[c + j]) - pl[j]) + std::abs(int32_t(er[c + j]) - pe[j]);
            acc[c] = sum;
            open = open || sum <= limit;
        }
        if (!open)
            return 0;
    }
    uint32_t below = 0;
    for (int32_t c = 0; c < lanes; ++c) {
        out[c] = acc[c];
        below |= uint32_t(acc[c] <= limit) << c;
    }
    return below;
}

}  // namespace

#if defined(__x86_64__)
#include <immintrin.h>

// Eight candidates per vector; reads 12 columns from L and E. No library
// calls in here: an inline one would be compiled for this target too.
// Its fifty sixteen-byte loads a call took over a third of a noise
// reduction's time under ThreadSanitizer: DenoiseBlock has the bytes a
// block's search may read so checked once a row instead (CheckVectorReads).
#pragma GCC push_options
#pragma GCC target("avx2")
namespace noise_avx2 {

UNCHECKED_BY_TSAN uint32_t RowDistancesAvx2(const uint16_t* L, const uint16_t* E, size_t stride, int32_t lanes,
                          const BlockPatch& patch, int32_t limit, int32_t* out) {
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // Lanes past the candidates start far above any limit.
    __m256i acc = _mm256_and_si256(_mm256_cmpgt_epi32(index, _mm256_set1_epi32(lanes - 1)),
                                   _mm256_set1_epi32(1 << 30));
    const __m256i lim = _mm256_set1_epi32(limit);
    for (int32_t k = 0; k < 5; ++k) {
        const uint16_t* lr = L + size_t(k) * stride;
        const uint16_t* er = E + size_t(k) * stride;
        for (int32_t j = 0; j < 5; ++j) {
            const __m256i l = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lr + j)));
            const __m256i e = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(er + j)));
            const __m256i dl = _mm256_abs_epi32(_mm256_sub_epi32(l, _mm256_set1_epi32(patch.luma[k * 5 + j])));
            const __m256i de = _mm256_abs_epi32(_mm256_sub_epi32(e, _mm256_set1_epi32(patch.edge[k * 5 + j])));
            acc = _mm256_add_epi32(acc, _mm256_add_epi32(dl, de));
        }
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(acc, lim)) == -1)
            return 0;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), acc);
    const uint32_t above = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(acc, lim))));
    return ~above & ((1u << lanes) - 1);
}

}  // namespace noise_avx2
#pragma GCC pop_options

namespace {
RowDistances FastRowDistances() {
    return plat::GetCpuFeatures().avx2 ? &noise_avx2::RowDistancesAvx2 : nullptr;
}
}  // namespace

#else

namespace {
RowDistances FastRowDistances() { return nullptr; }
}  // namespace

#endif

namespace {

// For ThreadSanitizer: the luma and edge bytes that the vector distances of
// a block's candidates cx0 .. cx1 - 1 and cy0 .. cy1 - 1 may read: the rows
// from cy0 to the last candidate row's patch, and the columns from cx0 to the
// end of the last group of kLanes measured by the vector (12 columns a group).
void CheckVectorReads(const Plane16& luma, const Plane16& edges, int32_t cx0, int32_t cx1, int32_t cy0,
                      int32_t cy1) {
#if defined(__SANITIZE_THREAD__)
    const int32_t lw = int32_t(luma.width);
    if (cx0 + kLanes + 4 > lw)
        return;
    const int32_t groups = std::min((cx1 - 1 - cx0) / kLanes, (lw - kLanes - 4 - cx0) / kLanes) + 1;
    const size_t bytes = size_t(groups * kLanes + 4) * sizeof(uint16_t);
    for (int32_t y = cy0; y < cy1 + 4; ++y) {
        const size_t at = size_t(y) * size_t(lw) + size_t(cx0);
        CheckReadsForTsan(luma.pixels + at, bytes);
        CheckReadsForTsan(edges.pixels + at, bytes);
    }
#else
    (void)luma;
    (void)edges;
    (void)cx0;
    (void)cx1;
    (void)cy0;
    (void)cy1;
#endif
}

}  // namespace

int32_t HalvePlane16(Plane16* plane) {
    if (!plane || !plane->HasPixels())
        return 0;
    const uint32_t w = std::max(plane->width / 2, 1u), h = std::max(plane->height / 2, 1u);
    const uint32_t lastX = plane->width - 1, lastY = plane->height - 1;
    OwnedPlane16 half;
    if (!half.Create(w, h))
        return 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint16_t* r0 = plane->Row(std::min(2 * y, lastY));
        const uint16_t* r1 = plane->Row(std::min(2 * y + 1, lastY));
        uint16_t* out = half.Row(y);
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t x0 = std::min(2 * x, lastX), x1 = std::min(2 * x + 1, lastX);
            out[x] = uint16_t((uint32_t(r0[x0]) + r0[x1] + r1[x0] + r1[x1]) >> 2);
        }
    }
    TakePixels<Plane16>(plane, &half);
    return 1;
}

void CNoiseReduction::SetParameters() {
    const int32_t a = m_params.strength;
    m_nMatches = a / 10 + 1;
    m_nChromaRadius = a / 15 + 3;
    m_nChromaLimit = a * 140 + 3000;
    m_nEdgeBlend = a * 60 / 100 + 40;
    if (m_params.mode == kNoiseModeFine) {
        m_nInner = 2;
        m_nSearch = 3;
    } else if (m_params.mode == kNoiseModeHalf) {
        m_nInner = 2;
        m_nExclusion = 0;
        m_nSearch = 2;
    }
}

int32_t CNoiseReduction::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    LimitNoiseReductionParams(&m_params);
    SetProgress(1);
    SetParameters();
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!source || !source->HasPixels() || !target || !target->CopyFrom(source))
        return 0;
    if (source->width < kNoiseMinSide && source->height < kNoiseMinSide)
        return 1;
    // The target's copy of the source is the work picture, so the picture is
    // not held twice. It goes back to the target on every way out: as the
    // source's copy unless the passes ran.
    TakePixels<Bitmap64>(&m_work, target);
    const Outcome outcome = ReduceWork();
    TakePixels<Bitmap64>(target, &m_work);
    if (outcome != Outcome::kReduced) {
        if (!target->CopyFrom(source))
            return 0;
        return outcome == Outcome::kFailed ? 0 : 1;
    }
    // The alpha channel held the edge strengths.
    const int64_t n = int64_t(target->width) * target->height;
    plat::ParallelForRange(0, n, 65536, [&](int64_t i0, int64_t i1) {
        for (int64_t i = i0; i < i1; ++i)
            target->pixels[i * 4 + 3] = source->pixels[i * 4 + 3];
    });
    target->FromYCbCr();
    return 1;
}

CNoiseReduction::Outcome CNoiseReduction::ReduceWork() {
    m_work.ToYCbCr();
    if (CancelRequestedHere())
        return Outcome::kLeftAlone;
    if (!m_luma.FromChannel(&m_work, 2) || !AnalyseEdges())
        return Outcome::kFailed;
    if (m_params.mode == kNoiseModeHalf && (!HalvePlane16(&m_edges) || !HalvePlane16(&m_luma)))
        return Outcome::kFailed;
    if (CancelRequestedHere())
        return Outcome::kLeftAlone;
    m_nSadLimit = 2147483647;
    SetProgress(5);
    m_bCancelled = 0;
    if (!m_params.skipLuma) {
        m_bStop = 0;
        if (!RunBlockPass(m_params.chroma ? 60 : 90))
            return Outcome::kFailed;
    }
    // A cancelled block pass keeps what it did and skips the chroma.
    if (m_params.chroma && !m_bCancelled) {
        SetProgress(60);
        if (!SmoothChroma())
            return Outcome::kFailed;
    }
    return Outcome::kReduced;
}

int32_t CNoiseReduction::RunBlockPass(int32_t progressEnd) {
    // The strips work on the shared planes and work picture. Their buffers
    // are cut from a one-column stand-in of the picture's height, so that no
    // pixels are copied into them, and nothing is copied out of them.
    OwnedBitmap64 column;
    if (!column.Create(1, m_work.height))
        return 0;
    std::memset(column.pixels, 0, column.byteSize);
    Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    m_pSource = &column;
    m_pTarget = nullptr;
    int32_t ok = 1;
    for (int32_t pass = 1; pass <= 2 && ok && !m_bCancelled; ++pass) {
        m_nPass = pass;
        if (pass == 1)
            NarrowProgress(5, progressEnd);
        else
            NarrowProgress(progressEnd, progressEnd);
        SplitIntoStrips(0, kNoiseStripRows);
        RunStrips();
        RestoreProgress();
        ok = m_bSuccess;
    }
    m_pSource = source;
    m_pTarget = target;
    return ok;
}

int32_t CNoiseReduction::ProcessStrip(AlgorithmStrip* strip) {
    if (m_bStop)
        return 1;
    const int32_t w = int32_t(m_work.width), h = int32_t(m_work.height);
    const int32_t s = 5 - 2 * m_nInner;
    const int32_t first = strip->firstRow, end = strip->endRow;
    // No block reaches the last rows of the picture.
    const int32_t limit = std::min(end, h - 5);
    // Blocks from end - 4 on reach into the next strip: the second pass.
    int32_t y = first, stop = std::min(limit, end - 4);
    if (m_nPass == 2) {
        if (end - 4 > first)
            y = first + (end - 4 - first + s - 1) / s * s;
        stop = limit;
    }
    for (; y < stop; y += s) {
        for (int32_t x = 0; x < w - 5; x += s)
            DenoiseBlock(x, y);
        if (theAlgorithmThread.IsCancelRequested()) {
            m_bCancelled = 1;
            return 1;
        }
    }
    return 1;
}

void CNoiseReduction::DenoiseBlock(int32_t x, int32_t y) {
    const size_t w = m_work.width;
    const bool half = m_params.mode == kNoiseModeHalf;
    const int32_t a = half ? x / 2 : x, b = half ? y / 2 : y;
    const int32_t lw = int32_t(m_luma.width), lh = int32_t(m_luma.height);
    const int32_t cx0 = std::max(a - m_nSearch, 0), cx1 = std::min(a + m_nSearch, lw - 5);
    const int32_t cy0 = std::max(b - m_nSearch, 0), cy1 = std::min(b + m_nSearch, lh - 5);
    if (cx0 >= cx1 || cy0 >= cy1)
        return;
    BlockPatch patch;
    for (int32_t k = 0; k < 5; ++k) {
        const uint16_t* px = m_work.pixels + ((size_t(y) + k) * w + size_t(x)) * 4;
        for (int32_t j = 0; j < 5; ++j, px += 4) {
            patch.luma[k * 5 + j] = px[2];
            patch.edge[k * 5 + j] = px[3];
        }
    }

    static const RowDistances fast = FastRowDistances();
    const bool vector = fast && m_bVectorRows;
    if (vector)
        CheckVectorReads(m_luma, m_edges, cx0, cx1, cy0, cy1);
    const int32_t capacity = std::clamp(m_nMatches, 1, kMaxMatches);

    // The matches kept are the `capacity` smallest (distance, candidate
    // order) pairs, the order being rows top down and columns left to right:
    // the same list as taking the candidates one by one in that order, each
    // before the first larger distance. So the rows nearest the block, whose
    // matches tend to be best, go first and tighten the limit early.
    uint64_t keys[kMaxMatches];
    int32_t count = 0;
    int32_t rows[2 * kMaxSearch];
    int32_t rowCount = 0;
    for (int32_t t = 0; t <= 2 * m_nSearch; ++t) {
        const int32_t cy = b + (t % 2 ? -(t + 1) / 2 : t / 2);
        if (cy >= cy0 && cy < cy1)
            rows[rowCount++] = cy;
    }
    int32_t d[kLanes];
    for (int32_t r = 0; r < rowCount; ++r) {
        const int32_t cy = rows[r];
        // Candidates within the exclusion distance of the block are skipped.
        const int32_t reach = m_nExclusion - std::abs(cy - b);
        for (int32_t cxs = cx0; cxs < cx1; cxs += kLanes) {
            const int32_t lanes = std::min(kLanes, cx1 - cxs);
            const bool full = count == capacity;
            // A distance equal to the last kept one may still come first in order.
            const int32_t bound = full ? int32_t(keys[capacity - 1] >> 16) : m_nSadLimit - 1;
            const size_t at = size_t(cy) * size_t(lw) + size_t(cxs);
            const RowDistances measure = vector && cxs + kLanes + 4 <= lw ? fast : &RowDistancesPlain;
            uint32_t open = measure(m_luma.pixels + at, m_edges.pixels + at, size_t(lw), lanes, patch, bound, d);
            if (reach >= 0) {
                const int32_t lo = std::max(a - reach, cxs) - cxs, hi = std::min(a + reach, cxs + lanes - 1) - cxs;
                if (lo <= hi)
                    open &= ~(((2u << hi) - 1) & ~((1u << lo) - 1));
            }
            for (; open != 0; open &= open - 1) {
                const int32_t c = __builtin_ctz(open);
                const uint64_t key = uint64_t(uint32_t(d[c])) << 16 | uint64_t(cy - cy0) << 8 | uint64_t(cxs + c - cx0);
                int32_t pos = count;
                if (count == capacity) {
                    if (key >= keys[capacity - 1])
                        continue;
                    pos = capacity - 1;
                } else {
                    ++count;
                }
                while (pos > 0 && keys[pos - 1] > key) {
                    keys[pos] = keys[pos - 1];
                    --pos;
                }
                keys[pos] = key;
            }
        }
    }
    if (count == 0)
        return;

    uint64_t weight[kMaxMatches];
    const uint16_t* match[kMaxMatches];
    const uint64_t span = (keys[0] >> 16) + (keys[count - 1] >> 16) + 1;
    uint64_t total = 0;
    for (int32_t k = 0; k < count; ++k) {
        weight[k] = (span - (keys[k] >> 16)) / 100 + 1;
        total += weight[k];
        const size_t cy = size_t(cy0) + ((keys[k] >> 8) & 0xFF), cx = size_t(cx0) + (keys[k] & 0xFF);
        match[k] = m_luma.pixels + cy * size_t(lw) + cx;
    }
    total += weight[0];
    // The quotients through the reciprocal, corrected to the exact ones.
    const double inverseTotal = 1.0 / double(total);
    const int32_t l = m_nInner;
    const int64_t blend = m_nEdgeBlend;
    for (int32_t m = l; m <= 4 - l; ++m) {
        uint16_t* row = m_work.pixels + ((size_t(y) + m) * w + size_t(x)) * 4;
        const size_t down = size_t(m) * size_t(lw);
        for (int32_t i = l; i <= 4 - l; ++i) {
            const int64_t cv = patch.luma[m * 5 + i];
            uint64_t sum = uint64_t(cv) * weight[0];
            for (int32_t k = 0; k < count; ++k)
                sum += weight[k] * match[k][down + size_t(i)];
            uint64_t q = uint64_t(double(sum) * inverseTotal);
            if (q * total > sum)
                --q;
            else if ((q + 1) * total <= sum)
                ++q;
            const int64_t avg = int64_t(uint16_t(q));
            const int64_t f = std::clamp<int64_t>(256 - patch.edge[m * 5 + i] / 40, 0, 256);
            const int64_t mix = (f * 100 + (256 - f) * blend) >> 8;
            row[size_t(i) * 4 + 2] = uint16_t(cv + (mix * (avg - cv)) / 100);
        }
    }
}

int32_t CNoiseReduction::AnalyseEdges() {
    const int64_t w = m_luma.width, h = m_luma.height;
    if (!m_edges.Create(uint32_t(w), uint32_t(h)))
        return 0;
    std::memset(m_edges.pixels, 0, size_t(w) * size_t(h) * 2);
    if (w < 3 || h < 3)
        return 1;
    // The luma plane keeps the values before smoothing while the smoothed
    // ones go into the work picture; the plane takes them at the end.
    const uint16_t* C = m_luma.pixels;
    auto at = [w](int64_t x, int64_t y) { return size_t(y * w + x); };

    // Rows run in bands in any order. A band finds the directions of its rows
    // and of the row on either side (outer border entries 0), writes the
    // strengths of its own rows, then smooths them.
    std::atomic<bool> failed{false};
    plat::ParallelForRange(1, h - 1, 16, [&](int64_t y0, int64_t y1) {
        const int64_t first = y0 - 1, rows = y1 - y0 + 2;
        std::unique_ptr<uint8_t[]> dir(new (std::nothrow) uint8_t[size_t(rows * w)]());
        if (!dir) {
            failed = true;
            return;
        }
        auto D = [&](int64_t x, int64_t y) -> uint8_t& { return dir[size_t((y - first) * w + x)]; };
        for (int64_t y = std::max<int64_t>(first, 1); y < std::min(y1 + 1, h - 1); ++y) {
            const uint16_t* up = C + (y - 1) * w;
            const uint16_t* mid = C + y * w;
            const uint16_t* down = C + (y + 1) * w;
            uint8_t* drow = &D(0, y);
            const bool own = y >= y0 && y < y1;
            for (int64_t x = 1; x < w - 1; ++x) {
                const int32_t tl = up[x - 1], t = up[x], tr = up[x + 1];
                const int32_t lf = mid[x - 1], r = mid[x + 1];
                const int32_t bl = down[x - 1], bt = down[x], br = down[x + 1];
                const int32_t g1 = std::abs((tl + t + tr) - (bl + bt + br));
                const int32_t g2 = std::abs((tl + lf + bl) - (tr + r + br));
                const int32_t g3 = std::abs((tl + t + lf) - (r + bt + br));
                const int32_t g4 = std::abs((t + tr + r) - (lf + bl + bt));
                // The largest; on ties the earlier.
                int32_t best = g1, d = 1;
                d = g2 > best ? 2 : d;
                best = std::max(best, g2);
                d = g3 > best ? 3 : d;
                best = std::max(best, g3);
                d = g4 > best ? 4 : d;
                best = std::max(best, g4);
                drow[x] = uint8_t(d);
                if (own) {
                    const uint16_t strength = uint16_t(std::min(best, 65535));
                    m_edges.pixels[at(x, y)] = strength;
                    m_work.pixels[at(x, y) * 4 + 3] = strength;
                }
            }
        }
        // Smoothing along the edge; a neighbour whose own edge crosses this
        // one is left out.
        for (int64_t y = y0; y < y1; ++y) {
            for (int64_t x = 1; x < w - 1; ++x) {
                int64_t dx1 = 0, dy1 = 0, dx2 = 0, dy2 = 0;
                uint8_t cross = 0;
                switch (D(x, y)) {
                case 1: dx1 = -1; dx2 = 1; cross = 2; break;
                case 2: dy1 = -1; dy2 = 1; cross = 1; break;
                case 3: dx1 = 1; dy1 = -1; dx2 = -1; dy2 = 1; cross = 4; break;
                default: dx1 = -1; dy1 = -1; dx2 = 1; dy2 = 1; cross = 3; break;
                }
                int64_t v = C[at(x, y)], n = 1;
                if (D(x + dx1, y + dy1) != cross) {
                    v += C[at(x + dx1, y + dy1)];
                    ++n;
                }
                if (D(x + dx2, y + dy2) != cross) {
                    v += C[at(x + dx2, y + dy2)];
                    ++n;
                }
                m_work.pixels[at(x, y) * 4 + 2] = uint16_t(v / n);
            }
        }
    });
    if (failed)
        return 0;
    plat::ParallelForRange(1, h - 1, 64, [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y)
            for (int64_t x = 1; x < w - 1; ++x)
                m_luma.pixels[at(x, y)] = m_work.pixels[at(x, y) * 4 + 2];
    });
    return 1;
}

int32_t CNoiseReduction::SmoothChroma() {
    const uint32_t w = m_work.width, h = m_work.height;
    OwnedBitmap64 half;
    {
        CImageSize sizer;
        NestOperation(this, &sizer, 0, 0);
        if (!sizer.ResizeBicubic(&m_work, &half, int32_t(w / 2), int32_t(h / 2)))
            return 0;
    }
    if (CancelRequestedHere())
        return 1;
    SetProgress(70);
    if (!m_luma.FromChannel(&m_work, 2) || !m_chromaCb.FromChannel(&half, 1) || !m_chromaCr.FromChannel(&half, 0))
        return 0;
    SmoothChromaRows(&half, int32_t(h / 2));
    SetProgress(90);
    {
        CImageSize sizer;
        NestOperation(this, &sizer, 0, 0);
        if (!sizer.ResizeBilinear(&half, &m_work, int32_t(w), int32_t(h)) || m_work.width != w || m_work.height != h)
            return 0;
    }
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; ++i)
        m_work.pixels[i * 4 + 2] = m_luma.pixels[i];
    return 1;
}

void CNoiseReduction::SmoothChromaRows(Bitmap64* half, int32_t rows) {
    const int64_t pw = m_chromaCb.width, ph = m_chromaCb.height;
    if (!half || !half->HasPixels() || half->width != pw || half->height != ph)
        return;
    const int64_t radius = m_nChromaRadius, limit = m_nChromaLimit;
    const uint16_t* cbPlane = m_chromaCb.pixels;
    const uint16_t* crPlane = m_chromaCr.pixels;
    const int64_t count = std::min<int64_t>(rows, ph);
    // Each pixel reads the planes and the luma, which stay as they were, and
    // writes only its own chroma: rows run in any order.
    auto body = [&](int64_t y0, int64_t y1) {
        for (int64_t y = y0; y < y1; ++y) {
            uint16_t* out = half->Row(uint32_t(y));
            for (int64_t x = 0; x < pw; ++x, out += 4) {
                const int64_t yc = out[2], cb0 = out[1], cr0 = out[0];
                // Near-grey references snap to grey.
                const int64_t u = std::abs(cr0 - 32768) < 2000 ? 32768 : cr0;
                const int64_t v = std::abs(cb0 - 32768) < 2000 ? 32768 : cb0;
                int64_t sCr = cr0, sCb = cb0, n = 1;
                const int64_t near = yc / 20;
                for (int64_t j = std::max<int64_t>(y - radius, 0); j < std::min(ph, y + radius + 1); j += 2) {
                    const uint16_t* prow = half->Row(uint32_t(j));
                    const uint16_t* cbRow = cbPlane + j * pw;
                    const uint16_t* crRow = crPlane + j * pw;
                    for (int64_t i = std::max<int64_t>(x - radius, 0); i < std::min(pw, x + radius + 1); i += 2) {
                        if (std::abs(int64_t(prow[i * 4 + 2]) - yc) < near &&
                            std::abs(int64_t(crRow[i]) - u) + std::abs(int64_t(cbRow[i]) - v) < limit) {
                            sCr += crRow[i];
                            sCb += cbRow[i];
                            ++n;
                        }
                    }
                }
                out[1] = uint16_t(sCb / n);
                out[0] = uint16_t(sCr / n);
            }
        }
    };
    for (int64_t y0 = 0; y0 < count; y0 += kChromaBand) {
        plat::ParallelForRange(y0, std::min(count, y0 + kChromaBand), 4, body);
        if (CancelRequestedHere())
            return;
        SetProgress(int32_t(70 + 20 * y0 / ph));
    }
}
