// The shape change tool's grid, its warps on the algorithm thread and the
// store of the warped canvas image into the layer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "editor/ShapeChangeTool.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/Document.h"
#include "platform/Thread.h"

namespace shapechange {

// Turns pointer steps into grid offsets, has the grid warped on the algorithm thread and carries
// the result into the layer. PushAlongSegment splits a step into small pushes for PushMesh, then
// calls StartWarp; TakeWarp later stores the cells that changed and tells the view. m_bRunOut
// marks a run handed over and not yet taken, m_bRunPending a run asked for while the thread was
// busy. m_cells links the two ends: StartWarp marks cells as changed, StoreWarp copies them and
// clears the mark. ResetMesh has to succeed first, since the other steps do nothing without a
// grid.
bool Contains(const plat::Rect& r, const plat::Rect& inner) {
    return inner.left >= r.left && inner.top >= r.top && inner.right <= r.right && inner.bottom <= r.bottom;
}

plat::Rect Union(const plat::Rect& a, const plat::Rect& b) {
    return plat::Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom)};
}

// The smallest rectangle holding every pixel of `area` whose alpha is not 0;
// empty (right <= left) when there is none.
plat::Rect AlphaBox(const Bitmap64* image, const plat::Rect& area) {
    // Starts inside out, so the first pixel found sets all four sides, and an area without one
    // comes back as a rectangle IsEmpty reports as empty.
    plat::Rect box{area.right, area.bottom, area.left, area.top};
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const uint16_t* row = image->Row(uint32_t(y));
        int32_t first = -1, last = -1;
        for (int32_t x = area.left; x < area.right; ++x)
            if (row[size_t(x) * 4 + 3]) {
                first = x;
                break;
            }
        if (first < 0)
            continue;
        // Coming from the right, this ends at `first` at the latest, so `last` is set for each row
        // that gets here. Alphas 0, 5, 0, 7, 0 from x = 0 give first 1, last 3 and a box from 1 to
        // 4.
        for (int32_t x = area.right - 1; x >= first; --x)
            if (row[size_t(x) * 4 + 3]) {
                last = x;
                break;
            }
        box.left = std::min(box.left, first);
        box.right = std::max(box.right, last + 1);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y + 1);
    }
    return box;
}

// Copies the rectangle `r` (canvas coordinates, inside both) from the canvas
// image into pixels whose top-left pixel lies at canvas point (ox, oy).
void CopyCanvasRect(const Bitmap64* canvas, Bitmap64* pixels, int32_t ox, int32_t oy, const plat::Rect& r) {
    // A pixel is four 16-bit channels, 8 bytes. With ox = -5, canvas column 0 lands in column 5 of
    // the target.
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::memcpy(pixels->Row(uint32_t(y - oy)) + size_t(r.left - ox) * 4, canvas->Row(uint32_t(y)) + size_t(r.left) * 4,
                    size_t(r.right - r.left) * 8);
}

// Rectangles that do not meet give a result turned inside out; test it with IsEmpty before a width
// goes into size_t, where a negative one becomes huge.
plat::Rect Clip(const plat::Rect& r, const plat::Rect& to) {
    return plat::Rect{std::max(r.left, to.left), std::max(r.top, to.top), std::min(r.right, to.right),
                      std::min(r.bottom, to.bottom)};
}

bool IsEmpty(const plat::Rect& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace shapechange

using namespace shapechange;

// ------------------------------------------------------- canvas and layer

bool CShapeChangeTool::ExpandLayerToCanvas(const CZKDoc* doc, const CZKLayer* layer, Bitmap64* copy) {
    // The pointer is only compared until it is found in the document, so a layer the document does
    // not hold is refused without being read.
    if (!doc || !layer || !copy || doc->layers.empty() ||
        std::find(doc->layers.begin(), doc->layers.end(), layer) == doc->layers.end())
        return false;
    const Bitmap64& first = doc->layers[0]->pixels;
    if (!first.HasPixels())
        return false;
    OwnedBitmap64 fresh;
    if (!fresh.Create(first.width, first.height))
        return false;
    std::memset(fresh.pixels, 0, size_t(fresh.byteSize));
    if (layer->pixels.HasPixels()) {
        const plat::Rect at{layer->x, layer->y, layer->x + int32_t(layer->pixels.width),
                            layer->y + int32_t(layer->pixels.height)};
        const plat::Rect r = Clip(at, plat::Rect{0, 0, int32_t(fresh.width), int32_t(fresh.height)});
        // The IsEmpty test also covers a layer wholly left or right of the canvas: its rows may
        // still overlap, but the byte count would wrap.
        for (int32_t y = r.top; y < r.bottom && !IsEmpty(r); ++y)
            std::memcpy(fresh.Row(uint32_t(y)) + size_t(r.left) * 4,
                        layer->pixels.Row(uint32_t(y - layer->y)) + size_t(r.left - layer->x) * 4,
                        size_t(r.right - r.left) * 8);
    }
    // `copy` is first touched here, so each failure above leaves it as it was.
    TakePixels<Bitmap64>(copy, &fresh);
    return true;
}

bool CShapeChangeTool::StoreCanvasImageInLayer(CZKLayer* layer, const Bitmap64* canvas,
                                               const std::vector<plat::Rect>* changed) {
    if (!layer || !canvas || !canvas->HasPixels())
        return false;
    // Held to the end, so that the layer's pixels and position change as one for whoever else
    // takes the lock.
    std::lock_guard<plat::CRecursiveLock> hold(layer->lock);
    const plat::Rect whole{0, 0, int32_t(canvas->width), int32_t(canvas->height)};
    const plat::Rect current{layer->x, layer->y, layer->x + int32_t(layer->pixels.width),
                             layer->y + int32_t(layer->pixels.height)};
    // Pixels outside the layer's rectangle can only have appeared where the
    // image changed; the rectangle takes in every one of them.
    bool any = layer->pixels.HasPixels();
    // A layer without pixels must not join the union: its empty rectangle would stretch the result
    // to its x and y. The first box found replaces this placeholder.
    plat::Rect grown = any ? current : plat::Rect{};
    const auto take = [&](const plat::Rect& area) {
        const plat::Rect box = AlphaBox(canvas, Clip(area, whole));
        if (!IsEmpty(box)) {
            grown = any ? Union(grown, box) : box;
            any = true;
        }
    };
    if (changed) {
        for (const plat::Rect& r : *changed)
            take(r);
    } else {
        take(whole);
    }
    if (IsEmpty(grown))
        return true;  // nothing to hold
    // The layer's rectangle already holds everything, so the changed places are copied in place.
    // They are copied whole and not just their alpha boxes, because pixels that became transparent
    // must reach the layer too.
    if (changed && layer->pixels.HasPixels() && Contains(current, grown)) {
        for (const plat::Rect& r : *changed) {
            const plat::Rect c = Clip(Clip(r, whole), current);
            if (!IsEmpty(c))
                CopyCanvasRect(canvas, &layer->pixels, layer->x, layer->y, c);
        }
        return true;
    }
    // Built aside, so a failed allocation leaves the layer untouched.
    OwnedBitmap64 fresh;
    if (!fresh.Create(uint32_t(grown.right - grown.left), uint32_t(grown.bottom - grown.top)))
        return false;
    std::memset(fresh.pixels, 0, size_t(fresh.byteSize));
    // Beyond the canvas the layer keeps its own pixels.
    const plat::Rect old = layer->pixels.HasPixels() ? current : plat::Rect{};
    // `grown` contains the old rectangle, so the offsets into the new rows are not negative. A
    // layer from x = -10 to 20 keeps its first 10 columns here; the rest of the row comes from the
    // canvas below.
    for (int32_t y = old.top; y < old.bottom; ++y) {
        const bool rowInside = y >= 0 && y < whole.bottom;
        const uint16_t* src = layer->pixels.Row(uint32_t(y - old.top));
        uint16_t* dst = fresh.Row(uint32_t(y - grown.top)) + size_t(old.left - grown.left) * 4;
        if (!rowInside) {
            std::memcpy(dst, src, size_t(old.right - old.left) * 8);
            continue;
        }
        // The min covers a layer wholly left of the canvas: from -30 to -10 it copies 20 pixels,
        // not 30.
        if (old.left < 0)
            std::memcpy(dst, src, size_t(std::min(0, old.right) - old.left) * 8);
        if (old.right > whole.right) {
            const int32_t from = std::max(whole.right, old.left);
            std::memcpy(dst + size_t(from - old.left) * 4, src + size_t(from - old.left) * 4,
                        size_t(old.right - from) * 8);
        }
    }
    const plat::Rect inside = Clip(grown, whole);
    if (!IsEmpty(inside))
        CopyCanvasRect(canvas, &fresh, grown.left, grown.top, inside);
    TakePixels<Bitmap64>(&layer->pixels, &fresh);
    layer->x = grown.left;
    layer->y = grown.top;
    return true;
}

// ------------------------------------------------------------------- grid

bool CShapeChangeTool::ResetMesh() {
    // A quarter of the brush size, at least 4: size 100 gives 25, size 10 gives 4. The counts
    // round up, so 800 pixels at 25 make 32 columns, the last at x = 775; pixels past the last
    // grid point belong to no cell.
    const int32_t spacing = std::max(4, (m_brush.size / 2) / 2);
    const int64_t columns = (int64_t(CanvasWidth()) + spacing - 1) / spacing;
    const int64_t rows = (int64_t(CanvasHeight()) + spacing - 1) / spacing;
    m_nodes.reset();
    m_cells.clear();
    // The counts stay zero until both allocations have succeeded, so loops over the grid find
    // nothing after a failure.
    m_nColumns = m_nRows = 0;
    m_nSpacing = spacing;
    bool made = columns > 0 && rows > 0;
    if (made) {
        m_nodes.reset(new (std::nothrow) MeshNode[size_t(columns * rows)]);
        made = m_nodes != nullptr;
        try {
            m_cells.assign(size_t(std::max<int64_t>(0, columns - 1) * std::max<int64_t>(0, rows - 1)), 0);
        } catch (...) {
            made = false;
        }
    }
    if (!made) {
        m_nodes.reset();
        m_cells.clear();
        // The tool cannot work without its grid: it leaves, when it is current.
        if (m_pView && m_pView->m_pTool == this && m_pView->m_pPage)
            DeactivateCurrentTool(m_pView->m_pPage);
        return false;
    }
    m_nColumns = int32_t(columns);
    m_nRows = int32_t(rows);
    return true;
}

void CShapeChangeTool::PushMesh(plat::Point s, double dx, double dy) {
    const Plane8& tip = m_brush.tip;
    if (!m_nodes || !tip.HasPixels() || m_nSpacing <= 0)
        return;
    const int64_t tw = tip.width, th = tip.height, sp = m_nSpacing;
    // Only the interior points whose tip position lies on the tip.
    const auto range = [sp](int64_t origin, int64_t extent, int32_t count, int64_t& lo, int64_t& hi) {
        // u = j * sp + extent / 2 - origin, 0 <= u < extent
        const int64_t base = origin - extent / 2;
        // Rounds up here and down for `hi`, and keeps off the first and last grid point. With
        // origin 100, extent 40 and spacing 10, base is 80 and top 119, so points 8 to 11 are
        // taken, at tip positions 0 to 30.
        lo = std::max<int64_t>(1, base <= 0 ? 0 : (base + sp - 1) / sp);
        const int64_t top = base + extent - 1;
        hi = std::min<int64_t>(count - 2, top < 0 ? -1 : top / sp);
    };
    int64_t j0, j1, i0, i1;
    range(s.x, tw, m_nColumns, j0, j1);
    range(s.y, th, m_nRows, i0, i1);
    for (int64_t i = i0; i <= i1; ++i) {
        const int64_t v = i * sp + th / 2 - s.y;
        const uint8_t* row = tip.Row(uint32_t(v));
        MeshNode* line = m_nodes.get() + size_t(i) * size_t(m_nColumns);
        for (int64_t j = j0; j <= j1; ++j) {
            // Halving makes tip values 0 and 1 push nothing. A full value of 255 gives 127, so a
            // push of 1 pixel changes the offset by -127/256, about half a pixel.
            const int32_t h = row[j * sp + tw / 2 - s.x] / 2;
            if (h <= 0)
                continue;
            line[j].dx -= h * dx / 256;
            line[j].dy -= h * dy / 256;
        }
    }
}

void CShapeChangeTool::PushAlongSegment(plat::Point a, plat::Point b) {
    if (a.x == b.x && a.y == b.y)
        return;
    const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
    const double L = std::hypot(ex, ey);
    const double z = m_pView && m_pView->m_dZoom > 0 ? m_pView->m_dZoom : 1.0;
    // One push for each display pixel and a shorter one for the remainder: a length of 2.5 gives
    // steps 1, 1 and 0.5, so the pushes add up to the whole way. Dividing by the zoom makes them
    // canvas pixels; at zoom 2 a full step is 0.5.
    for (int64_t g = 0; double(g) < L; ++g) {
        const plat::Point p{int32_t(std::lround(a.x + ex * double(g) / L)), int32_t(std::lround(a.y + ey * double(g) / L))};
        const plat::Point s = m_pView ? m_pView->ViewToCanvas(p) : p;
        const double step = std::min(double(g + 1), L) - double(g);
        PushMesh(s, step * ex / L / z, step * ey / L / z);
    }
    StartWarp();
}

// ------------------------------------------------------------------ warps

bool CShapeChangeTool::WarpRunning() const { return theAlgorithmThread.m_pAlgorithm.load() == &m_mesh; }

void CShapeChangeTool::StartWarp() {
    // The pushes are already in the grid, so however many come while the thread is busy, one later
    // warp renders their sum.
    if (theAlgorithmThread.m_bBusy.load()) {
        m_bRunPending = 1;
        return;
    }
    if (!m_nodes || !m_before.HasPixels() || !m_canvas.HasPixels() || m_before.width != m_canvas.width ||
        m_before.height != m_canvas.height)
        return;
    AlgorithmNotifySprite = m_pView;
    // Comes before the cell marks are touched, so a refused grid leaves them as they were.
    if (!m_mesh.SetMesh(m_nodes.get(), m_nSpacing, m_nColumns, m_nRows))
        return;
    // Cells displaced now change; a cell whose offsets came back to zero is
    // not rendered by the warp, so it takes the before-stroke pixels here.
    const int32_t cw = m_nColumns - 1, s = m_nSpacing;
    const auto zero = [](const MeshNode& n) { return n.dx == 0 && n.dy == 0; };
    for (int32_t i = 0; i + 1 < m_nRows; ++i)
        for (int32_t j = 0; j < cw; ++j) {
            uint8_t& cell = m_cells[size_t(i) * size_t(cw) + size_t(j)];
            // A cell is bounded by four grid points, and moving one of them is enough to distort
            // it.
            const bool displaced = !zero(Node(j, i)) || !zero(Node(j + 1, i)) || !zero(Node(j, i + 1)) ||
                                   !zero(Node(j + 1, i + 1));
            if (displaced) {
                cell = kCellDisplaced | kCellChanged;
                continue;
            }
            // Only a cell the last warp displaced needs restoring. Its displaced mark goes with
            // it, so it is restored once, and the changed mark brings the restored pixels into the
            // layer.
            if (cell & kCellDisplaced) {
                const plat::Rect r = Clip(plat::Rect{j * s, i * s, (j + 1) * s, (i + 1) * s},
                                          plat::Rect{0, 0, int32_t(CanvasWidth()), int32_t(CanvasHeight())});
                if (!IsEmpty(r))
                    CopyCanvasRect(&m_before, &m_canvas, 0, 0, r);
                cell = kCellChanged;
            }
        }
    // Set before the hand-over so that it already stands when the completion comes; a refused
    // start takes it back.
    m_bRunOut = 1;
    if (!StartAlgorithm(&m_mesh, &m_before, &m_canvas, nullptr, kWarpRequest))
        m_bRunOut = 0;
}

void CShapeChangeTool::StoreWarp() {
    if (!m_pLayer || !m_canvas.HasPixels() || m_cells.empty())
        return;
    // The changed cells as runs along each cell row.
    std::vector<plat::Rect> changed;
    const int32_t cw = m_nColumns - 1, s = m_nSpacing;
    const plat::Rect whole{0, 0, int32_t(CanvasWidth()), int32_t(CanvasHeight())};
    for (int32_t i = 0; i + 1 < m_nRows; ++i)
        for (int32_t j = 0; j < cw;) {
            if (!(m_cells[size_t(i) * size_t(cw) + size_t(j)] & kCellChanged)) {
                ++j;
                continue;
            }
            int32_t end = j;
            // Clears only the changed mark; StartWarp still needs the displaced one. Cells 2 to 4
            // at spacing 25 become one rectangle from x = 50 to 125.
            while (end < cw && (m_cells[size_t(i) * size_t(cw) + size_t(end)] & kCellChanged))
                m_cells[size_t(i) * size_t(cw) + size_t(end++)] &= uint8_t(~kCellChanged);
            const plat::Rect r = Clip(plat::Rect{j * s, i * s, end * s, (i + 1) * s}, whole);
            if (!IsEmpty(r))
                changed.push_back(r);
            j = end;
        }
    if (changed.empty())
        return;
    // An expanded layer has its own rectangle, which may have to grow; otherwise layer and canvas
    // image share one size and coordinates match directly.
    if (m_bExpanded) {
        StoreCanvasImageInLayer(m_pLayer, &m_canvas, &changed);
        return;
    }
    std::lock_guard<plat::CRecursiveLock> hold(m_pLayer->lock);
    Bitmap64& pixels = m_pLayer->pixels;
    if (pixels.width != m_canvas.width || pixels.height != m_canvas.height)
        return;
    // The runs share no cell, so the parallel copies write separate pixels.
    plat::ParallelFor(0, int64_t(changed.size()),
                      [&](int64_t k) { CopyCanvasRect(&m_canvas, &pixels, 0, 0, changed[size_t(k)]); });
}

// Call only when the tool's run has ended: the store reads m_canvas, which a running warp writes.
void CShapeChangeTool::TakeWarp() {
    m_bRunOut = 0;
    m_bWarped = 1;
    StoreWarp();
    if (m_pView)
        m_pView->DocumentChanged();
}

void CShapeChangeTool::FinishWarps(bool pending) {
    if (!pending)
        m_bRunPending = 0;
    while (m_bRunOut) {
        // Another page's operation is not waited for.
        while (WarpRunning())
            theAlgorithmThread.WaitWhileBusy(20);
        // Taken before the next start, which would write over the canvas image being stored. A
        // start that succeeds sets m_bRunOut again, so the loop waits for that run too.
        TakeWarp();
        if (m_bRunPending) {
            m_bRunPending = 0;
            StartWarp();
        }
    }
}

void CShapeChangeTool::OnWarpDone() {
    if (!m_bRunOut)
        return;  // taken already
    // The message may be that of a run taken earlier while a later one still
    // runs: the later one is then waited for and taken.
    while (WarpRunning())
        theAlgorithmThread.WaitWhileBusy(20);
    TakeWarp();
    if (m_bRunPending) {
        m_bRunPending = 0;
        StartWarp();
    }
}
