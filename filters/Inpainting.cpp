/*
 * Fills the masked part of a picture with pieces of its surroundings, one square patch at a time.
 * Run measures the mask, hands a hole too near the border to a nested object on an enlarged
 * picture, and otherwise builds the maps, the reduced picture and the patch grid. SelectNextPatch
 * then picks a patch by its ring pixels, FillPatch searches nearby for the window that fits them
 * best, and ApplyPatch blends that window into the target. ApplyPatch also updates the known map,
 * the ring and the reduced picture, so each fill influences later ones.
 */
#include "filters/Inpainting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/AlgorithmThread.h"
#include "engine/ImageSize.h"
#include "filters/GaussBlur.h"

namespace {

constexpr int64_t kNoCost = 2147483647;

// Vector growth without an exception leaving us.
template <typename T>
bool Resize(std::vector<T>* v, size_t count) {
    try {
        // assign resets every element even when the size is unchanged; FillPatch relies on this
        // for the zero first row and column of its sums.
        v->assign(count, T());
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The colour difference, in steps of 100, between the pixels of `patch` marked
// with alpha 255 and the same places of `image` from (x, y) on; 2 x limit as
// soon as it passes limit.
int64_t RingCost(const Bitmap64& patch, const Bitmap64& image, int32_t x, int32_t y, int64_t limit) {
    // The limit must be above 0: twice the limit then fails the caller's cost < best test, whereas
    // with 0 a mismatch would come back as a perfect 0. The search loops keep to this by stopping
    // at a best of 0.
    int64_t cost = 0;
    for (uint32_t i = 0; i < patch.height; ++i) {
        const uint16_t* b = patch.Row(i);
        const uint16_t* t = image.Row(uint32_t(y) + i) + size_t(x) * 4;
        for (uint32_t j = 0; j < patch.width; ++j, b += 4, t += 4) {
            if (b[3] != 255)
                continue;
            // The division is done per pixel, so small differences vanish: 60 + 30 + 5 counts 0,
            // 150 + 40 + 20 counts 2.
            cost += (std::abs(b[0] - t[0]) + std::abs(b[1] - t[1]) + std::abs(b[2] - t[2])) / 100;
        }
        if (cost > limit)
            return 2 * limit;
    }
    return cost;
}

}  // namespace

void CImageInpainting::ComputeMaskBounds() {
    const Plane8* mask = m_params.mask;
    const int32_t w = int32_t(mask->width), h = int32_t(mask->height);
    // The bounds are inclusive. An empty mask leaves them inverted with a count of 0, and Run
    // returns before using them. Any nonzero value counts here, while BuildMaps takes only 128 and
    // above as hole.
    m_nLeft = w;
    m_nTop = h;
    m_nRight = m_nBottom = m_nCount = 0;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = mask->Row(uint32_t(y));
        for (int32_t x = 0; x < w; ++x)
            if (row[x]) {
                m_nLeft = std::min(m_nLeft, x);
                m_nRight = std::max(m_nRight, x);
                m_nTop = std::min(m_nTop, y);
                m_nBottom = std::max(m_nBottom, y);
                ++m_nCount;
            }
    }
}

int CImageInpainting::PadImage(int32_t border, Bitmap64* image, Plane8* mask) const {
    const Bitmap64* source = m_pSource;
    const uint32_t w = source->width, h = source->height;
    const uint64_t pw = uint64_t(w) + 2 * uint64_t(border), ph = uint64_t(h) + 2 * uint64_t(border);
    if (pw > UINT32_MAX / 8 || ph > UINT32_MAX / 8 || !image->Create(uint32_t(pw), uint32_t(ph)) ||
        !mask->Create(uint32_t(pw), uint32_t(ph)))
        return 0;
    for (uint64_t i = 0; i < pw * ph; ++i) {
        uint16_t* p = image->pixels + i * 4;
        p[0] = p[1] = p[2] = 0;
        p[3] = 65535;
    }
    // A mask of 0 makes the frame known to BuildMaps and keeps ApplyPatch from writing to it.
    std::memset(mask->pixels, 0, size_t(pw * ph));
    for (uint32_t y = 0; y < h; ++y) {
        std::memcpy(image->Row(y + uint32_t(border)) + size_t(border) * 4, source->Row(y), size_t(w) * 8);
        std::memcpy(mask->Row(y + uint32_t(border)) + border, m_params.mask->Row(y), w);
    }
    return 1;
}

int32_t CImageInpainting::RunPadded(int32_t border) {
    OwnedBitmap64 image, result;
    OwnedPlane8 mask;
    if (!PadImage(border, &image, &mask))
        return 0;
    SetProgress(10);
    // The border is at least the reach, so the nested Run passes its own border test and does not
    // pad again. It works on the padded mask, and a softened mask is written there, not into the
    // caller's plane.
    CImageInpainting nested;
    InpaintingParams block = m_params;
    block.mask = &mask;
    nested.m_pSource = &image;
    nested.m_pTarget = &result;
    nested.m_pParams = &block;
    nested.m_pParent = this;
    nested.m_nProgressFrom = 10;
    nested.m_nProgressTo = 100;
    nested.m_nDepth = m_nDepth + 1;
    if (!nested.Run() || !result.pixels || result.width != image.width || result.height != image.height)
        return 0;
    Bitmap64* target = m_pTarget;
    if (!target->CopyFrom(m_pSource))
        return 0;
    for (uint32_t y = 0; y < target->height; ++y)
        std::memcpy(target->Row(y), result.Row(y + uint32_t(border)) + size_t(border) * 4,
                    size_t(target->width) * 8);
    return 1;
}

int32_t CImageInpainting::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params, BlockLayout::kFixed))
        return 0;
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    Plane8* mask = m_params.mask;
    const int32_t p = m_params.patchSize;
    if (!source || !source->pixels || !target || !mask || !mask->pixels || p < 1)
        return 0;
    const int32_t w = int32_t(source->width), h = int32_t(source->height);
    if (mask->width != source->width || mask->height != source->height)
        return 0;
    ComputeMaskBounds();
    // A mask over more than a third of the picture is refused: 300 x 200 pixels allow 20000 masked
    // ones, not 20001.
    if (!m_params.boundaryOnly && int64_t(w) * h < 3 * int64_t(m_nCount))
        return 0;
    if (m_nCount == 0)
        return target->CopyFrom(source) ? 1 : 0;

    // Windows reach g + P / 2 beyond the mask; g is at least 2, which small
    // patch sizes need more room for than P / 5.
    m_nMargin = std::clamp(p / 5, 2, 8);
    // A patch can extend P / 2 past the bounds and its window a margin further, and the window
    // loops do not clip. Patch size 20 gives margin 4 and reach 14; patch size 5 gives 2 and 4.
    const int32_t reach = std::max(p / 5, m_nMargin) + p / 2;
    if (m_nLeft < reach || m_nRight > w - reach || m_nTop < reach || m_nBottom > h - reach)
        return RunPadded(std::max(p, reach));

    SetProgress(1);
    // The softened mask overwrites the mask plane itself, so both BuildMaps and the blending in
    // ApplyPatch see it. The bounds remain those measured before softening.
    if (m_params.softenMask) {
        OwnedPlane8 soft;
        CGaussBlur blur;
        if (!blur.BlurPlane(mask, &soft, m_nMargin * 0.25) || soft.width != mask->width ||
            soft.height != mask->height)
            return 0;
        std::memcpy(mask->pixels, soft.pixels, size_t(mask->width) * mask->height);
    }
    if (!BuildMaps())
        return 0;
    SetProgress(3);
    // The target must hold the picture before PrepareScaledImage averages it; matching and copying
    // also read the target, not the source.
    if (!target->CopyFrom(source))
        return 0;
    SetProgress(4);
    if (!PrepareScaledImage() || !BuildPatchGrid())
        return 0;
    SetProgress(5);

    PatchRecord* patch = SelectNextPatch(true);
    if (m_params.boundaryOnly && !MarkFlatPatches())
        return 0;
    const int64_t patches = int64_t(m_patches.size());
    int64_t k = 0;
    // The inner loop works through one set of priorities from high to low. The outer one then
    // recounts, because the fills have extended the ring and patches that had no ring pixel before
    // may now have some.
    while (patch) {
        do {
            if (!FillPatch(patch)) {
                if (!m_params.boundaryOnly)
                    return 0;
                patch->skipped = 1;
            }
            patch->done = 1;
            // With 19 patches each one adds 5 points. The divisor cannot be 0 here, since a patch
            // was selected.
            k += 95;
            SetProgress(int32_t(5 + k / patches));
            // Cancelling counts as success and leaves the target partly filled.
            if (theAlgorithmThread.IsCancelRequested())
                return 1;
            patch = SelectNextPatch(false);
        } while (patch);
        patch = SelectNextPatch(true);
    }
    return 1;
}

int CImageInpainting::BuildMaps() {
    const Plane8* mask = m_params.mask;
    const uint32_t w = mask->width, h = mask->height;
    if (!m_known.Create(w, h) || !m_hole.Create(w, h) || !m_ring.Create(w, h))
        return 0;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const bool hole = mask->pixels[i] >= 128;
        m_known.pixels[i] = hole ? 0 : 255;
        m_hole.pixels[i] = hole ? 255 : 0;
    }
    std::memset(m_ring.pixels, 0, size_t(w) * h);
    // The ring is the blurred hole, which ends within some 50 pixels of the
    // mask: only that neighbourhood is blurred, not the whole picture.
    constexpr int32_t kReach = 64;
    const uint32_t x0 = uint32_t(std::max(0, m_nLeft - kReach)), y0 = uint32_t(std::max(0, m_nTop - kReach));
    const uint32_t x1 = uint32_t(std::min<int64_t>(w, int64_t(m_nRight) + 1 + kReach));
    const uint32_t y1 = uint32_t(std::min<int64_t>(h, int64_t(m_nBottom) + 1 + kReach));
    OwnedPlane8 near, blurred;
    if (!near.Create(x1 - x0, y1 - y0))
        return 0;
    for (uint32_t y = y0; y < y1; ++y)
        std::memcpy(near.Row(y - y0), m_hole.Row(y) + x0, x1 - x0);
    CGaussBlur blur;
    if (!blur.BlurPlane(&near, &blurred, m_nMargin * 0.7692307692307692) || blurred.width != near.width ||
        blurred.height != near.height)
        return 0;
    // Ring pixels lie outside the hole where its blur is still above 0; candidates are compared on
    // them. Beyond the crop the ring keeps the 0 set above.
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* hole = m_hole.Row(y) + x0;
        const uint8_t* b = blurred.Row(y - y0);
        uint8_t* ring = m_ring.Row(y) + x0;
        for (uint32_t x = 0; x < x1 - x0; ++x)
            ring[x] = hole[x] ? 0 : (b[x] ? 255 : 0);
    }
    return 1;
}

int CImageInpainting::PrepareScaledImage() {
    const int32_t p = m_params.patchSize;
    // Larger patches are searched on a reduced picture first: sizes 12 to 24 at half size, 25 and
    // up at a third. The reduced sides round down, so 101 pixels become 50 at scale 2.
    m_nScale = p < 12 ? 1 : p <= 24 ? 2 : 3;
    if (m_nScale == 1)
        return 1;
    const Bitmap64* target = m_pTarget;
    if (!m_scaledImage.Create(target->width / uint32_t(m_nScale), target->height / uint32_t(m_nScale)))
        return 0;
    UpdateScaledImage(0, 0, int32_t(target->width), int32_t(target->height));
    return 1;
}

void CImageInpainting::UpdateScaledImage(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const int32_t s = m_nScale;
    const int32_t sw = int32_t(m_scaledImage.width), sh = int32_t(m_scaledImage.height);
    const int32_t area = s * s;
    // The range is widened by a reduced pixel on each side so that partly covered blocks are
    // averaged again: at scale 2, top 10 and bottom 34 refresh reduced rows 4 to 18.
    for (int32_t y = std::max(0, top / s - 1); y < std::min(sh, bottom / s + 2); ++y) {
        uint16_t* out = m_scaledImage.Row(uint32_t(y));
        for (int32_t x = std::max(0, left / s - 1); x < std::min(sw, right / s + 2); ++x) {
            uint32_t sum[4] = {};
            for (int32_t i = 0; i < s; ++i) {
                const uint16_t* in = m_pTarget->Row(uint32_t(y * s + i)) + size_t(x * s) * 4;
                for (int32_t j = 0; j < s * 4; ++j)
                    sum[j & 3] += in[j];
            }
            for (int c = 0; c < 4; ++c)
                out[size_t(x) * 4 + size_t(c)] = uint16_t(sum[c] / uint32_t(area));
        }
    }
}

int CImageInpainting::BuildPatchGrid() {
    const int32_t p = m_params.patchSize, g = m_nMargin;
    // The division rounds up and the surplus is split between both sides. Bounds 100 and 150 with
    // patch size 20 give (20 + 50 - 1) / 20 = 3 columns, starting at 100 - (60 + 100 - 150) / 2 =
    // 95 and ending at 155.
    m_nRows = (p + m_nBottom - m_nTop - 1) / p;
    m_nColumns = (p + m_nRight - m_nLeft - 1) / p;
    const int32_t x0 = m_nLeft - (p * m_nColumns + m_nLeft - m_nRight) / 2;
    const int32_t y0 = m_nTop - (p * m_nRows + m_nTop - m_nBottom) / 2;
    if (!Resize(&m_patches, size_t(m_nRows) * size_t(m_nColumns)))
        return 0;
    for (int32_t i = 0; i < m_nRows; ++i)
        for (int32_t j = 0; j < m_nColumns; ++j) {
            PatchRecord& r = m_patches[size_t(i) * size_t(m_nColumns) + size_t(j)];
            r.left = x0 + j * p;
            r.right = r.left + p;
            r.top = y0 + i * p;
            r.bottom = r.top + p;
        }
    const int32_t side = WindowSide();
    if (!m_patch.Create(uint32_t(side), uint32_t(side)) || !m_candidate.Create(uint32_t(side), uint32_t(side)) ||
        !m_feather.Create(uint32_t(side), uint32_t(side)))
        return 0;
    // The weight rises from 0 across the margin, is 255 over the patch and falls again, so
    // overlapping windows fade into each other. With a margin of 4, ramp(1) is 63 and the weight
    // at (1, 1) is 63 x 63 / 255 = 15.
    const auto ramp = [&](int32_t t) {
        if (t < g)
            return 255 * t / g;
        if (t > g + p)
            return (side - t) * 255 / g;
        return 255;
    };
    for (int32_t i = 0; i < side; ++i)
        for (int32_t j = 0; j < side; ++j)
            m_feather.Row(uint32_t(i))[j] = uint8_t(ramp(i) * ramp(j) / 255);
    return 1;
}

PatchRecord* CImageInpainting::SelectNextPatch(bool recompute) {
    const int32_t g = m_nMargin;
    PatchRecord* best = nullptr;
    for (PatchRecord& r : m_patches) {
        if (r.done)
            continue;
        // A recount retires patches whose window has no unknown pixel and gives the others their
        // number of ring pixels as priority. Without it the stored counts apply, whatever has been
        // filled meanwhile.
        if (recompute) {
            int32_t count = 0;
            bool allKnown = true;
            for (int32_t y = r.top - g; y < r.bottom + g; ++y) {
                const uint8_t* ring = m_ring.Row(uint32_t(y));
                const uint8_t* known = m_known.Row(uint32_t(y));
                for (int32_t x = r.left - g; x < r.right + g; ++x) {
                    count += ring[x] != 0;
                    allKnown = allKnown && known[x] != 0;
                }
            }
            if (allKnown) {
                r.done = 1;
                r.priority = 0;
                continue;
            }
            r.priority = count;
        }
        // Priority 0 means there is nothing to compare yet; the patch stays open for a later
        // recount. Ties go to the earlier patch in the grid.
        if (!r.skipped && r.priority > 0 && (!best || r.priority > best->priority))
            best = &r;
    }
    return best;
}

int CImageInpainting::MarkFlatPatches() {
    OwnedPlane8 blurred;
    CGaussBlur blur;
    const Plane8* mask = m_params.mask;
    if (!blur.BlurPlane(mask, &blurred, 8.0) || blurred.width != mask->width || blurred.height != mask->height)
        return 0;
    const int32_t w = int32_t(blurred.width), h = int32_t(blurred.height);
    for (PatchRecord& r : m_patches) {
        if (r.done || r.skipped)
            continue;
        // A blurred value from 17 to 249 means the outline of the mask is close. Patches without
        // one, deep inside or well outside, are skipped.
        bool edge = false;
        for (int32_t y = std::max(0, r.top); y < std::min(h, r.bottom) && !edge; ++y) {
            const uint8_t* row = blurred.Row(uint32_t(y));
            for (int32_t x = std::max(0, r.left); x < std::min(w, r.right) && !edge; ++x)
                edge = row[x] >= 17 && row[x] <= 249;
        }
        r.skipped = edge ? 0 : 1;
    }
    return 1;
}

void CImageInpainting::PreparePatch(const PatchRecord* patch) {
    const int32_t g = m_nMargin, side = WindowSide();
    for (int32_t i = 0; i < side; ++i) {
        const uint32_t y = uint32_t(patch->top - g + i);
        const uint16_t* src = m_pTarget->Row(y) + size_t(patch->left - g) * 4;
        const uint8_t* ring = m_ring.Row(y) + (patch->left - g);
        const uint8_t* known = m_known.Row(y) + (patch->left - g);
        uint16_t* dst = m_patch.Row(uint32_t(i));
        // The copy's alpha becomes a marker: RingCost compares the pixels at 255, the ring, and
        // passes over the unknown ones at 128.
        for (int32_t j = 0; j < side; ++j) {
            std::memcpy(dst + j * 4, src + j * 4, 8);
            if (ring[j])
                dst[j * 4 + 3] = 255;
            else if (!known[j])
                dst[j * 4 + 3] = 128;
        }
    }
    if (m_nScale > 1) {
        CImageSize resize;
        // Reports into nothing: its progress is not the fill's.
        resize.m_pParent = this;
        resize.m_nProgressFrom = resize.m_nProgressTo = 0;
        const int32_t small = side / m_nScale;
        // A failed resize must not leave the reduced copy of the previous patch behind;
        // CoarseMatchCost tests for missing pixels.
        if (!resize.ResizeBilinear(&m_patch, &m_scaledPatch, small, small))
            ReleasePixels(&m_scaledPatch);
    }
}

// Gets the number of unknown pixels from four corners of the table FillPatch builds, whatever the
// window size. The window must lie inside the area that table covers.
bool CImageInpainting::WindowHasHole(int32_t x, int32_t y) const {
    const int32_t side = WindowSide(), stride = m_nSumW + 1;
    const int32_t x0 = x - m_nSumX, y0 = y - m_nSumY;
    const int32_t* s = m_holeSums.data();
    const int32_t holes = s[(y0 + side) * stride + x0 + side] - s[y0 * stride + x0 + side] -
                          s[(y0 + side) * stride + x0] + s[y0 * stride + x0];
    return holes != 0;
}

int64_t CImageInpainting::MatchCost(int32_t x, int32_t y, int64_t limit) const {
    if (WindowHasHole(x, y))
        return kNoMatch;
    return RingCost(m_patch, *m_pTarget, x, y, limit);
}

int64_t CImageInpainting::CoarseMatchCost(int32_t x, int32_t y, int64_t limit) const {
    if (WindowHasHole(x, y) || !m_scaledPatch.pixels)
        return kNoMatch;
    // Both the position and the patch side are divided rounding down, so the reduced window cannot
    // run past the reduced picture.
    return RingCost(m_scaledPatch, m_scaledImage, x / m_nScale, y / m_nScale, limit);
}

int CImageInpainting::FillPatch(PatchRecord* patch) {
    PreparePatch(patch);
    const int32_t p = m_params.patchSize, s = m_nScale, side = WindowSide();
    const int32_t w = int32_t(m_pTarget->width), h = int32_t(m_pTarget->height);
    // Candidates start up to four patch sizes before the patch: at left 95 and size 20, from x =
    // 15. xTo and yTo are exclusive and already reduced by the window side, so each window ends
    // inside the picture.
    const int32_t xFrom = std::max(0, patch->left - 4 * p), xTo = std::min(w, patch->right + 4 * p) - side;
    const int32_t yFrom = std::max(0, patch->top - 4 * p), yTo = std::min(h, patch->bottom + 4 * p) - side;
    if (xFrom >= xTo || yFrom >= yTo)
        return 0;

    // Unknown pixels summed over the area every candidate window lies in,
    // the refinement's included.
    m_nSumX = std::max(0, xFrom - s);
    m_nSumY = std::max(0, yFrom - s);
    m_nSumW = std::min(w - side, xTo + s) - m_nSumX + side;
    m_nSumH = std::min(h - side, yTo + s) - m_nSumY + side;
    const int32_t stride = m_nSumW + 1;
    if (!Resize(&m_holeSums, size_t(stride) * size_t(m_nSumH + 1)))
        return 0;
    // Entry (i + 1, j + 1) counts the unknown pixels above and to the left, itself included. The
    // table is rebuilt for each patch because ApplyPatch turns unknown pixels into known ones.
    for (int32_t i = 0; i < m_nSumH; ++i) {
        const uint8_t* known = m_known.Row(uint32_t(m_nSumY + i)) + m_nSumX;
        int32_t* above = &m_holeSums[size_t(i) * stride];
        int32_t* row = above + stride;
        int32_t run = 0;
        for (int32_t j = 0; j < m_nSumW; ++j) {
            run += known[j] == 0;
            row[j + 1] = above[j + 1] + run;
        }
    }

    int64_t best = kNoCost;
    int32_t bestX = -1, bestY = -1;
    // A perfect match (cost 0) cannot be beaten: the search ends there.
    for (int32_t y = yFrom; y < yTo && best > 0; y += s)
        for (int32_t x = xFrom; x < xTo && best > 0; x += s) {
            const int64_t cost = s == 1 ? MatchCost(x, y, best) : CoarseMatchCost(x, y, best);
            if (cost >= 0 && cost < best) {
                best = cost;
                bestX = x;
                bestY = y;
            }
        }
    if (bestX < 0)
        return 0;
    if (s > 1) {
        // Refinement at full size around the coarse winner.
        int64_t fine = kNoCost;
        // The limit starts afresh because coarse costs add up fewer pixels and do not compare with
        // full-size ones. At scale 3 at most 7 x 7 positions are tried.
        int32_t fineX = -1, fineY = -1;
        for (int32_t y = std::max(0, bestY - s); y < std::min(bestY + s + 1, h - side) && fine > 0; ++y)
            for (int32_t x = std::max(0, bestX - s); x < std::min(bestX + s + 1, w - side) && fine > 0; ++x) {
                const int64_t cost = MatchCost(x, y, fine);
                if (cost >= 0 && cost < fine) {
                    fine = cost;
                    fineX = x;
                    fineY = y;
                }
            }
        if (fineX >= 0) {
            bestX = fineX;
            bestY = fineY;
        }
    }
    ApplyPatch(bestX, bestY, patch);
    return 1;
}

void CImageInpainting::ApplyPatch(int32_t x, int32_t y, const PatchRecord* patch) {
    const int32_t g = m_nMargin, side = WindowSide();
    // The candidate as it was: the window may overlap it.
    Bitmap64& candidate = m_candidate;
    for (int32_t i = 0; i < side; ++i)
        std::memcpy(candidate.Row(uint32_t(i)), m_pTarget->Row(uint32_t(y + i)) + size_t(x) * 4, size_t(side) * 8);
    const Plane8* mask = m_params.mask;
    for (int32_t i = 0; i < side; ++i) {
        const uint32_t py = uint32_t(patch->top - g + i);
        const int32_t px0 = patch->left - g;
        const uint8_t* u = mask->Row(py) + px0;
        const uint8_t* feather = m_feather.Row(uint32_t(i));
        const uint16_t* c = candidate.Row(uint32_t(i));
        uint16_t* t = m_pTarget->Row(py) + size_t(px0) * 4;
        uint8_t* ring = m_ring.Row(py) + px0;
        uint8_t* known = m_known.Row(py) + px0;
        for (int32_t j = 0; j < side; ++j) {
            if (!u[j])
                continue;
            // Feather 127 under a mask of 255 gives weight 127, and 20000 over 10000 becomes (127
            // x 20000 + 128 x 10000) / 255 = 14980. Alpha is left alone.
            const int32_t wt = feather[j] * u[j] / 255;
            if (!wt)
                continue;
            for (int ch = 0; ch < 3; ++ch) {
                uint16_t& v = t[j * 4 + ch];
                v = uint16_t((wt * c[j * 4 + ch] + (255 - wt) * v) / 255);
            }
            // Any weight above 0 makes the pixel known and part of the ring, so later patches are
            // matched against it and may copy it.
            ring[j] = 255;
            known[j] = 255;
        }
    }
    // Without this the coarse search would compare against the old hole contents, although m_known
    // now admits those windows.
    if (m_nScale > 1)
        UpdateScaledImage(patch->left - g, patch->top - g, patch->right + g, patch->bottom + g);
}
