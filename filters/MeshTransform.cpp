/*
 * Warps a picture backwards: each pixel of a displaced cell works out where in the source it comes
 * from and samples there, so no target pixel is left unfilled. SetMesh copies the caller's nodes
 * and has to come before Run. Run gets the target ready, lists the cells with at least one nonzero
 * corner and hands them to WarpCell on several threads. WarpCell blends the four corner vectors
 * for each pixel and calls SampleBilinear64 at the shifted position. The mesh and the source are
 * only read while the threads work.
 */
#include "filters/MeshTransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "platform/Thread.h"

namespace {

// Beyond this a coordinate cannot touch any picture the records hold.
constexpr double kFarOutside = 1.0e9;

inline uint32_t Channel(const Bitmap64* p, int64_t x, int64_t y, int c) {
    if (x < 0 || y < 0 || x >= int64_t(p->width) || y >= int64_t(p->height))
        return 0;
    // Widening y first keeps the index from wrapping at 32 bits in a large picture.
    return p->pixels[(uint64_t(y) * p->width + uint64_t(x)) * 4 + c];
}

}  // namespace

void SampleBilinear64(const Bitmap64* picture, double sx, double sy, uint16_t out[4]) {
    // The condition is negated so that NaN, which fails every comparison, ends here too. The bound
    // also keeps the casts to int64_t below in range.
    if (!(std::fabs(sx) < kFarOutside && std::fabs(sy) < kFarOutside)) {
        std::memset(out, 0, 4 * sizeof(uint16_t));
        return;
    }
    const double fx0 = std::floor(sx), fy0 = std::floor(sy);
    const int64_t ix = int64_t(fx0), iy = int64_t(fy0);
    // A tiny negative sx has floor -1 and a difference that rounds to 1.0, so a weight of 256 does
    // occur and means the right pixel alone.
    const uint32_t fx = std::min<uint32_t>(uint32_t((sx - fx0) * 256), 256);
    const uint32_t fy = std::min<uint32_t>(uint32_t((sy - fy0) * 256), 256);
    // All four pixels inside: the same sums without a check per channel.
    if (ix >= 0 && iy >= 0 && ix + 1 < int64_t(picture->width) && iy + 1 < int64_t(picture->height)) {
        const uint16_t* a = picture->pixels + (uint64_t(iy) * picture->width + uint64_t(ix)) * 4;
        const uint16_t* b = a + size_t(picture->width) * 4;
        for (int c = 0; c < 4; ++c) {
            // Products stay within 65535 x 256, so 32 bits suffice. Values 1000 and 2000 with fx =
            // 64 give (1000 x 192 + 2000 x 64) >> 8 = 1250.
            const uint32_t top = (a[c] * (256 - fx) + a[c + 4] * fx) >> 8;
            const uint32_t bottom = (b[c] * (256 - fx) + b[c + 4] * fx) >> 8;
            out[c] = uint16_t((bottom * fy + top * (256 - fy)) >> 8);
        }
        return;
    }
    for (int c = 0; c < 4; ++c) {
        const uint32_t top = (Channel(picture, ix, iy, c) * (256 - fx) + Channel(picture, ix + 1, iy, c) * fx) >> 8;
        const uint32_t bottom =
            (Channel(picture, ix, iy + 1, c) * (256 - fx) + Channel(picture, ix + 1, iy + 1, c) * fx) >> 8;
        out[c] = uint16_t((bottom * fy + top * (256 - fy)) >> 8);
    }
}

int32_t CMeshTransform::SetMesh(const MeshNode* nodes, int32_t cell, int32_t columns, int32_t rows) {
    m_nodes.reset();
    // The old mesh goes first, so a refused call leaves none and Run then has nothing to warp. The
    // nodes passed in must therefore not be the current mesh's own.
    m_nCell = m_nColumns = m_nRows = 0;
    if (!nodes || cell < 1 || columns < 1 || rows < 1 || int64_t(columns) * rows > (int64_t(1) << 28))
        return 0;
    const size_t count = size_t(columns) * size_t(rows);
    m_nodes.reset(new (std::nothrow) MeshNode[count]);
    if (!m_nodes)
        return 0;
    std::memcpy(m_nodes.get(), nodes, count * sizeof(MeshNode));
    m_nCell = cell;
    m_nColumns = columns;
    m_nRows = rows;
    return 1;
}

void CMeshTransform::WarpCell(const Bitmap64* source, Bitmap64* target, int32_t i, int32_t j) const {
    // Corners: na upper left, nb upper right, nc lower left, nd lower right. The caller guarantees
    // that row i + 1 and column j + 1 exist and that the cell starts inside the target.
    const MeshNode& na = m_nodes[size_t(i) * m_nColumns + j];
    const MeshNode& nb = m_nodes[size_t(i) * m_nColumns + j + 1];
    const MeshNode& nc = m_nodes[size_t(i + 1) * m_nColumns + j];
    const MeshNode& nd = m_nodes[size_t(i + 1) * m_nColumns + j + 1];
    const int64_t s = m_nCell;
    const int64_t x0 = int64_t(j) * s, y0 = int64_t(i) * s;
    // Cells reaching past the picture are cut to it.
    const int64_t x1 = std::min<int64_t>(x0 + s, target->width), y1 = std::min<int64_t>(y0 + s, target->height);
    const double sd = double(s);
    // The interpolation along the cell's lower and upper edges depends on the
    // column only: worked out once per column, with the same operations.
    std::vector<double> lowX(size_t(x1 - x0)), upX(size_t(x1 - x0)), lowY(size_t(x1 - x0)), upY(size_t(x1 - x0));
    for (int64_t x = x0; x < x1; ++x) {
        // u runs from 0 to s - 1; the column at s belongs to the next cell. With s = 10, na.dx = 0
        // and nb.dx = 20, u = 5 gives upX = 10.
        const double u = double(x - x0);
        const size_t k = size_t(x - x0);
        lowX[k] = (u * nd.dx + (sd - u) * nc.dx) / sd;
        upX[k] = (u * nb.dx + (sd - u) * na.dx) / sd;
        lowY[k] = (u * nd.dy + (sd - u) * nc.dy) / sd;
        upY[k] = (u * nb.dy + (sd - u) * na.dy) / sd;
    }
    for (int64_t y = y0; y < y1; ++y) {
        const double v = double(y - y0);
        uint16_t* out = target->Row(uint32_t(y)) + x0 * 4;
        for (int64_t x = x0; x < x1; ++x, out += 4) {
            const size_t k = size_t(x - x0);
            // At v = 0 only the upper edge counts, and the cell above approaches the same two
            // nodes, so the displacement runs on without a seam.
            const double dx = (lowX[k] * v + upX[k] * (sd - v)) / sd;
            const double dy = (lowY[k] * v + upY[k] * (sd - v)) / sd;
            // The displacement points to where the pixel is fetched: a positive dx reads from the
            // right, so the content appears to move left.
            SampleBilinear64(source, double(x) + dx, double(y) + dy, out);
        }
    }
}

int32_t CMeshTransform::Run() {
    const Bitmap64* source = m_pSource;
    Bitmap64* target = m_pTarget;
    if (!source || !source->HasPixels() || !target)
        return 0;
    // A target of the right size is kept as it is, so its cells without displacement may differ
    // from the source.
    if (!target->HasPixels() || target->width != source->width || target->height != source->height) {
        if (!target->CopyFrom(source))
            return 0;
    }
    if (!m_nodes)
        return 1;
    // Warping in place would read pixels already moved.
    OwnedBitmap64 copy;
    if (source == target) {
        if (!copy.CopyFrom(source))
            return 0;
        source = &copy;
    }
    auto zero = [](const MeshNode& n) { return n.dx == 0 && n.dy == 0; };
    // The displaced cells, split over threads: each writes pixels of its own
    // and reads only the source, so the result is the same at any thread count.
    std::vector<std::pair<int32_t, int32_t>> cells;
    try {
        // Nodes are cell corners, so n rows of nodes make n - 1 rows of cells, and a single row or
        // column warps nothing. Picture areas beyond the last node keep the target's pixels.
        for (int32_t i = 0; i + 1 < m_nRows; ++i) {
            if (int64_t(i) * m_nCell >= int64_t(target->height))
                break;
            for (int32_t j = 0; j + 1 < m_nColumns; ++j) {
                if (int64_t(j) * m_nCell >= int64_t(target->width))
                    break;
                const size_t a = size_t(i) * m_nColumns + j, c = a + size_t(m_nColumns);
                if (zero(m_nodes[a]) && zero(m_nodes[a + 1]) && zero(m_nodes[c]) && zero(m_nodes[c + 1]))
                    continue;
                cells.emplace_back(i, j);
            }
        }
    } catch (...) {
        // Growing the list can run out of memory; no cell has been warped by then.
        return 0;
    }
    plat::ParallelForRange(0, int64_t(cells.size()), 1, [&](int64_t k0, int64_t k1) {
        for (int64_t k = k0; k < k1; ++k)
            WarpCell(source, target, cells[size_t(k)].first, cells[size_t(k)].second);
    });
    return 1;
}
