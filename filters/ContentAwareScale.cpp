/*
 * Shrinks a picture in one direction by taking out seams, connected paths of low-contrast
 * positions, instead of scaling evenly. The analysis works on a grey plane of half the size and
 * writes, for each position, the number of the seam that removed it, with 0 for positions that
 * stayed. Carving then drops positions by comparing those numbers with a limit, so maps kept from
 * one run can serve later ones. Run checks the sizes, builds the maps when they are missing or do
 * not fit, and carves columns or rows.
 */
#include "filters/ContentAwareScale.h"

#include <algorithm>
#include <cstring>

#include "engine/AlgorithmThread.h"
#include "platform/Memory.h"

namespace {

// Grey level of a working-space pixel.
inline uint32_t Grey(const uint16_t* p) { return (6u * p[1] + 3u * p[2] + p[0]) / 10u; }

// Energy at an inner position of a byte plane with row stride `stride`.
inline uint8_t EnergyAt(const uint8_t* g, size_t stride) {
    // Reads all eight neighbours, so callers must stay off the border of the plane. The larger of
    // the horizontal and vertical difference counts: a left column of 30 and a right column of 90
    // give |90 - 270| / 3 = 60, and a flat area gives 0.
    const int32_t tl = g[-ptrdiff_t(stride) - 1], t = g[-ptrdiff_t(stride)], tr = g[-ptrdiff_t(stride) + 1];
    const int32_t l = g[-1], r = g[1];
    const int32_t bl = g[stride - 1], b = g[stride], br = g[stride + 1];
    const int32_t e1 = std::abs((l + tl + bl) - (r + tr + br)) / 3;
    const int32_t e2 = std::abs((t + tl + tr) - (b + bl + br)) / 3;
    return uint8_t(std::min(std::max(e1, e2), 255));
}

// A plane of w x h bytes (or u16) turned into h x w.
template <typename T>
void Transpose(const T* from, T* to, uint32_t w, uint32_t h) {
    // The result has rows of length h, so the value at x 2, y 1 lands at 2 * h + 1. The planes
    // must not overlap.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            to[size_t(x) * h + y] = from[size_t(y) * w + x];
}

// Mean of the pixels first .. last (inclusive, clamped to the line) into out.
inline void MeanOf(const uint16_t* line, ptrdiff_t step, int64_t first, int64_t last, int64_t count,
                   uint16_t* out) {
    // Clamping lets the carve ask for pixels past either end of the line; it then gets the edge
    // pixel. The line needs at least one pixel.
    first = std::clamp<int64_t>(first, 0, count - 1);
    last = std::clamp<int64_t>(last, 0, count - 1);
    if (first == last) {
        std::memcpy(out, line + first * step, 8);
        return;
    }
    uint64_t sum[4] = {};
    for (int64_t i = first; i <= last; ++i) {
        const uint16_t* p = line + i * step;
        for (int c = 0; c < 4; ++c)
            sum[c] += p[c];
    }
    const uint64_t n = uint64_t(last - first + 1);
    for (int c = 0; c < 4; ++c)
        out[c] = uint16_t(sum[c] / n);
}

// One output line of the carve. `map` holds the seam numbers of the line's
// `half` half-resolution positions at stride mapStep; positions numbered
// 1 .. limit - 1 are removed. Steps are in u16 units (4 per pixel).
void CarveLine(const uint16_t* src, ptrdiff_t srcStep, int64_t srcCount, uint16_t* dst, ptrdiff_t dstStep,
               int64_t outCount, const uint16_t* map, ptrdiff_t mapStep, int64_t half, uint32_t limit) {
    auto removed = [&](int64_t pos) {
        // An odd last pixel has no half-resolution position and counts as kept.
        if (pos >= half)
            return false;
        const uint16_t s = map[pos * mapStep];
        return s >= 1 && s < limit;
    };
    // Removed positions at the very start have no kept neighbour on their left, so only the first
    // kept pixel takes in some of their pixels.
    int64_t pos = 0, j = 0;
    while (pos < half && removed(pos)) {
        ++pos;
        ++j;
    }
    int64_t p = 2 * j;
    for (int64_t k = 0; k < outCount; k += 2) {
        // Each kept position yields two output pixels. This first one also averages the j pixels
        // before it, the second half of the removed stretch.
        MeanOf(src, srcStep, p - j, p, srcCount, dst + k * dstStep);
        if (k + 1 >= outCount)
            break;
        const int64_t most = half - (k + 1) / 2 - 1;
        j = 0;
        while (j < most && pos + 1 + j < half && removed(pos + 1 + j))
            ++j;
        // The second pixel takes in the first half of the next removed stretch, so a cut blends
        // into both sides. If only position 1 is removed, the output starts with pixel 0, the mean
        // of 1 and 2, the mean of 3 and 4, then pixel 5.
        MeanOf(src, srcStep, p + 1, p + 1 + j, srcCount, dst + (k + 1) * dstStep);
        p += 2 * j + 2;
        pos += j + 1;
    }
}

}  // namespace

void CContentAwareScale::FreeSeamMaps() {
    // The stored map size stays as it is; it is the missing column map that makes the next Run
    // analyse again.
    m_columnSeams.reset();
    m_rowSeams.reset();
}

int32_t CContentAwareScale::Run() {
    if (!CopyParameterBlock(&m_params, sizeof m_params))
        return 0;
    const Bitmap64* source = m_pSource;
    if (!source || !source->HasPixels() || !m_pTarget)
        return 0;
    const int64_t W = source->width, H = source->height;
    // Below 4 pixels a half has no inner position; beyond 16 bits the current
    // sizes of the analysis would wrap.
    if (W < 4 || H < 4 || (W >> 1) > UINT16_MAX || (H >> 1) > UINT16_MAX)
        return 0;
    // The carve only removes, so a target larger than the source in either direction is refused.
    const int64_t w = m_params.width, h = m_params.height;
    if (w < 0 || h < 0 || w > W || h > H)
        return 0;
    // Tested before the shortcut for equal sizes, so an analysis builds maps even when no change
    // of size is asked for.
    if (m_params.analysis)
        return BuildSeamMaps();
    if (w == W && h == H) {
        SetProgress(100);
        return m_pTarget->CopyFrom(source);
    }
    // One run shrinks one direction. When the width is smaller the height request is not used and
    // the result keeps all its rows; the height only counts at full width.
    const bool columns = w < W;
    if (columns ? w < 1 : h < 1)
        return 0;
    // Maps of another picture would be read outside their rows.
    const bool fits = m_mapWidth == uint32_t(W >> 1) && m_mapHeight == uint32_t(H >> 1);
    // Only the sizes are compared, not the picture, so a new picture with the same half sizes
    // needs FreeSeamMaps before this call.
    if (!fits || !m_columnSeams) {
        if (!BuildSeamMaps())
            return 0;
    }
    // A cancelled analysis leaves its maps missing: nothing to carve by.
    if (!(columns ? m_columnSeams : m_rowSeams))
        return 0;
    return Carve();
}

int32_t CContentAwareScale::BuildSeamMaps() {
    // The old maps go first, so a failure further down cannot leave maps of an earlier picture
    // behind.
    FreeSeamMaps();
    m_mapWidth = m_mapHeight = 0;
    const Bitmap64* source = m_pSource;
    if (!source || !source->HasPixels() || source->width < 4 || source->height < 4)
        return 0;
    const uint32_t w2 = source->width >> 1, h2 = source->height >> 1;
    if (w2 > UINT16_MAX || h2 > UINT16_MAX)
        return 0;
    const Plane8* mask = m_params.mask;
    // A mask of another size would be read outside its rows.
    if (mask && (!mask->HasPixels() || mask->width != source->width || mask->height != source->height))
        return 0;
    if (!m_grey.Create(w2, h2) || !m_energy.Create(w2, h2))
        return 0;

    for (uint32_t y = 0; y < h2; ++y) {
        const uint16_t* a = source->Row(2 * y);
        const uint16_t* b = source->Row(2 * y + 1);
        uint8_t* g = m_grey.Row(y);
        // Four 16-bit greys are added and shifted by 10, which averages them and reduces them to a
        // byte in one step: 4 * 65535 gives 255 and 4 * 32768 gives 128.
        for (uint32_t x = 0; x < w2; ++x, a += 8, b += 8)
            g[x] = uint8_t((Grey(a) + Grey(a + 4) + Grey(b) + Grey(b + 4)) >> 10);
    }
    m_nCurWidth = uint16_t(w2);
    m_nCurHeight = uint16_t(h2);
    // The border has no full set of neighbours and keeps the energy 0; the loops below fill only
    // inner positions.
    std::memset(m_energy.pixels, 0, size_t(w2) * h2);
    for (uint32_t y = 1; y + 1 < h2; ++y)
        for (uint32_t x = 1; x + 1 < w2; ++x)
            m_energy.Row(y)[x] = EnergyAt(m_grey.Row(y) + x, w2);
    if (mask) {
        for (uint32_t y = 0; y < h2; ++y) {
            const uint8_t* m = mask->Row(2 * y);
            uint8_t* e = m_energy.Row(y);
            for (uint32_t x = 0; x < w2; ++x) {
                // The mask is sampled at the top left pixel of each 2 x 2 block. 255 raises the
                // energy to the maximum, which makes seams avoid the spot, and 0 leaves it alone;
                // 128 turns an energy of 40 into 147.
                const uint32_t v = m[2 * x];
                e[x] = uint8_t(((255 - v) * e[x] + v * 255) / 255);
            }
        }
    }

    const size_t count = size_t(w2) * h2;
    auto grey = plat::AllocArray<uint8_t>(count);
    auto energy = plat::AllocArray<uint8_t>(count);
    auto columnMap = plat::AllocArray<uint16_t>(count);
    auto rowMap = plat::AllocArray<uint16_t>(count);
    auto rowMapTurned = plat::AllocArray<uint16_t>(count);
    if (!grey || !energy || !columnMap || !rowMap || !rowMapTurned)
        return 0;
    // RemoveSeams closes up its planes in place, so it works on copies; the member planes stay
    // whole for the row pass.
    std::memcpy(grey.get(), m_grey.pixels, count);
    std::memcpy(energy.get(), m_energy.pixels, count);
    std::fill_n(columnMap.get(), count, uint16_t(0));
    std::fill_n(rowMapTurned.get(), count, uint16_t(0));
    SetProgress(10);
    if (theAlgorithmThread.IsCancelRequestedHere())
        return 1;  // the maps stay missing, which a carve refuses

    // The requested size sets how far the analysis goes: seams are removed until half of it is
    // left, and the remaining positions keep the number 0.
    const uint32_t keepColumns = uint32_t(std::max(m_params.width, 0)) / 2;
    if (!RemoveSeams(grey.get(), energy.get(), columnMap.get(), w2, h2, keepColumns, 55, &m_nCurWidth))
        return 0;
    m_columnSeams = std::move(columnMap);
    m_mapWidth = w2;
    m_mapHeight = h2;
    SetProgress(55);

    // Row seams are column seams of the turned planes.
    Transpose(m_grey.pixels, grey.get(), w2, h2);
    Transpose(m_energy.pixels, energy.get(), w2, h2);
    const uint32_t keepRows = uint32_t(std::max(m_params.height, 0)) / 2;
    // Width and height are swapped because the planes are turned. The pass starts from the full
    // planes, so row seams do not depend on the column seams. If it fails the column map goes too.
    if (!RemoveSeams(grey.get(), energy.get(), rowMapTurned.get(), h2, w2, keepRows, 100, &m_nCurHeight)) {
        FreeSeamMaps();
        return 0;
    }
    // Turned back, the row map has the same layout as the column map, rows of w2 entries, which
    // Carve relies on.
    Transpose(rowMapTurned.get(), rowMap.get(), h2, w2);
    m_rowSeams = std::move(rowMap);
    SetProgress(100);
    return 1;
}

int32_t CContentAwareScale::RemoveSeams(uint8_t* grey, uint8_t* energy, uint16_t* map, uint32_t w, uint32_t h,
                                        uint32_t keep, int32_t progressEnd, uint16_t* current) {
    const size_t count = size_t(w) * h;
    auto cost = plat::AllocArray<uint32_t>(count);
    auto index = plat::AllocArray<uint16_t>(count);  // original column of each current position
    auto path = plat::AllocArray<uint32_t>(h);
    if (!cost || !index || !path)
        return 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            index[size_t(y) * w + x] = uint16_t(x);

    // cw is the current width. Rows keep the stride w throughout, and only their first cw entries
    // are live.
    uint32_t cw = w;
    while (keep < cw) {
        // Seams are numbered from 1 in the order they are removed, so the cheapest early ones have
        // the low numbers and 0 stays free for positions never removed.
        const uint16_t number = uint16_t(w - cw + 1);
        // Cheapest path cost down to every position.
        uint32_t* c = cost.get();
        for (uint32_t x = 0; x < cw; ++x)
            c[x] = energy[x];
        for (uint32_t y = 1; y < h; ++y) {
            const uint32_t* up = c + size_t(y - 1) * w;
            uint32_t* row = c + size_t(y) * w;
            const uint8_t* e = energy + size_t(y) * w;
            // A single remaining column has no side neighbours, and up[1] would lie outside the
            // live part of the row.
            if (cw == 1) {
                row[0] = e[0] + up[0];
                continue;
            }
            row[0] = e[0] + std::min(up[0], up[1]);
            for (uint32_t x = 1; x + 1 < cw; ++x)
                row[x] = e[x] + std::min(std::min(up[x - 1], up[x]), up[x + 1]);
            row[cw - 1] = e[cw - 1] + std::min(up[cw - 2], up[cw - 1]);
        }
        // The seam ends at the leftmost cheapest position of the last row.
        const uint32_t* last = c + size_t(h - 1) * w;
        uint32_t x = uint32_t(std::min_element(last, last + cw) - last);
        for (uint32_t y = h; y-- > 0;) {
            path[y] = x;
            const size_t at = size_t(y) * w;
            // The index plane turns the current position into the original column. If a row has
            // already lost column 1, its entries are 0, 2, 3, 4, and a seam at position 2 marks
            // column 3. The number is written before the entry is overwritten by the shift.
            map[at + index[at + x]] = number;
            const size_t tail = cw - x - 1;
            std::memmove(grey + at + x, grey + at + x + 1, tail);
            std::memmove(energy + at + x, energy + at + x + 1, tail);
            std::memmove(&index[at + x], &index[at + x + 1], tail * sizeof(uint16_t));
            if (y == 0 || cw == 1)
                continue;
            // The costs are not shifted with the other planes, so the row above can still be
            // followed with the positions they were computed for. Among equally cheap steps the
            // rightmost is taken.
            const uint32_t* up = c + size_t(y - 1) * w;
            if (x == 0) {
                if (up[1] <= up[0])
                    x = 1;
            } else if (x == cw - 1) {
                if (up[x - 1] < up[x])
                    --x;
            } else {
                const uint32_t l = up[x - 1], m = up[x], r = up[x + 1];
                if (l < m)
                    x = l < r ? x - 1 : x + 1;
                else if (r <= m)
                    ++x;
            }
        }
        // Energy along the seam from the compacted grey plane.
        for (uint32_t y = h - 1; y-- > 1;) {
            // Only the two positions beside the cut are measured again. EnergyAt also reads the
            // rows above and below, so this waits until the seam is out of every row.
            const uint32_t sx = path[y];
            for (uint32_t col = sx ? sx - 1 : sx; col <= sx; ++col)
                if (col >= 1 && col + 2 <= cw && y + 2 <= h)
                    energy[size_t(y) * w + col] = EnergyAt(grey + size_t(y) * w + col, w);
        }
        --cw;
        *current = uint16_t(cw);
        // Progress covers 45 percent for each direction: with an end of 55 and w 2000, a current
        // width of 1000 reports 33. A cancel returns 0 like a failed allocation, and the caller
        // then drops the unfinished map.
        if (cw % 100 == 0) {
            SetProgress(progressEnd - int32_t(cw * 45 / w));
            if (theAlgorithmThread.IsCancelRequestedHere())
                return 0;
        }
    }
    return 1;
}

int32_t CContentAwareScale::Carve() {
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!source || !source->HasPixels() || !target)
        return 0;
    const int64_t W = source->width, H = source->height;
    const int64_t w2 = W >> 1, h2 = H >> 1;
    if (m_mapWidth != uint32_t(w2) || m_mapHeight != uint32_t(h2))
        return 0;
    const int64_t w = m_params.width, h = m_params.height;
    const bool columns = w < W;
    const uint16_t* map = columns ? m_columnSeams.get() : m_rowSeams.get();
    if (!map || (columns ? w < 1 : h < 1 || h > H))
        return 0;
    const uint32_t outW = uint32_t(columns ? w : W), outH = uint32_t(columns ? H : h);
    if (!target->Create(outW, outH))
        return 0;
    std::memset(target->pixels, 0, target->byteSize);
    if (columns) {
        // With W 1000 and w 800 the half sizes are 500 and 400, so the limit is 100 and positions
        // with a lower non-zero number are dropped.
        const uint32_t limit = uint32_t(w2 - (w >> 1));
        for (uint32_t i = 0; i < outH; ++i) {
            // Two picture rows share one map row. With an odd height the last row has none of its
            // own and uses the last map row: for H 5, row 4 asks for map row 2 and gets 1.
            const uint16_t* mapRow = map + size_t(std::min<int64_t>(i / 2, h2 - 1)) * w2;
            CarveLine(source->Row(i), 4, W, target->Row(i), 4, outW, mapRow, 1, w2, limit);
        }
    } else {
        const uint32_t limit = uint32_t(h2 - (h >> 1));
        for (uint32_t i = 0; i < outW; ++i) {
            // The same line routine runs down a column: picture steps are a full row of four
            // values per pixel, and the map step is w2.
            const uint16_t* mapColumn = map + std::min<int64_t>(i / 2, w2 - 1);
            CarveLine(source->pixels + size_t(i) * 4, ptrdiff_t(W) * 4, H, target->pixels + size_t(i) * 4,
                      ptrdiff_t(outW) * 4, outH, mapColumn, w2, h2, limit);
        }
    }
    return 1;
}
