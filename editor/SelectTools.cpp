/*
 * Turns clicks and drags into canvas points or bounds, rasterises them into a canvas-sized mask
 * and combines that with the document's selection. A press goes through BeginShape, moves reshape
 * what DrawPath strokes on the overlay, and the end of a shape goes through FinishSelection, which
 * calls the tool's BuildMask and then CombineSelection. The pointer arrives in area coordinates
 * and passes through ToCanvas, so the stored shape does not depend on zoom or scrolling. The
 * polygon tool takes a non-empty m_points as its open shape, while the dragged tools go by
 * m_bInProgress.
 */
#include "editor/SelectTools.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "editor/EditView.h"
#include "filters/PolygonMask.h"
#include "imagecore/Document.h"
#include "imagecore/Resample.h"
#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

namespace selecttools {

constexpr uint32_t kPathColour = 0xFFFFFFFF;
constexpr int32_t kPathWidth = 10;  // tenths of a pixel
constexpr int32_t kCloseDistance = 3;

// Equal values give 1, never 0, so the result can be used directly as a direction factor.
int32_t TowardSign(int32_t from, int32_t to) { return to >= from ? 1 : -1; }

}  // namespace selecttools

bool CombineSelection(Plane8* selection, const Plane8& shape, int32_t mode) {
    if (!selection || !shape.HasPixels())
        return false;
    // The loop below indexes both planes by the shape's rows and columns, so it needs equal sizes;
    // anything else becomes a copy.
    const bool sameSize = selection->HasPixels() && selection->width == shape.width && selection->height == shape.height;
    if (mode == 0 || !sameSize)
        return selection->CopyFrom(&shape) != 0;
    const bool add = mode == 1;
    // A band writes just its own rows of the selection and reads the shape, so bands need no lock
    // between them.
    ForEachRowBand(shape.height, shape.width, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            const uint8_t* o = shape.Row(y);
            uint8_t* m = selection->Row(y);
            for (uint32_t x = 0; x < shape.width; ++x) {
                const uint32_t v = o[x];
                if (v == 0)
                    continue;
                const uint32_t s = m[x];
                // Coverage is blended, not clipped: with s = 100 and v = 128, adding gives 100 +
                // 155 * 128 / 255 = 177 and subtracting gives 100 - 50 = 50. A full v of 255 gives
                // exactly 255 or 0, and the result cannot leave 0 to 255.
                m[x] = uint8_t(add ? s + (255 - s) * v / 255 : s - s * v / 255);
            }
        }
    });
    return true;
}

// ------------------------------------------------------------- the base

int32_t CSelectTool::Activate() {
    m_nMode = 0;
    m_bInProgress = 0;
    return 1;
}

void CSelectTool::SetMode(int32_t mode) {
    if (!m_bInProgress)
        m_nMode = mode;
}

// The three mode cursors of a set are numbered in a row, so the mode is the offset: 0 to 2 for the
// polygon, 13 to 15 for the dragged tools.
void CSelectTool::UpdateCursor() {
    if (m_pView && m_nMode >= 0 && m_nMode <= 2)
        m_pView->SetToolCursor(FirstCursor() + m_nMode);
}

bool CSelectTool::KeyIsDown(int vk) const {
    if (!m_pView || !m_pView->m_pWindow || !m_pView->m_pWindow->Wnd())
        return false;
    // The key state is negative while the key is held; the low toggle bit does not count.
    return m_pView->m_pWindow->Wnd()->GetKeyState(vk) < 0;
}

// With both keys down no branch is taken, which keeps the mode. During a shape SetMode refuses the
// change, so the cursor goes on showing the mode the shape will be combined with.
int32_t CSelectTool::OnModifierKeys() {
    const bool shift = KeyIsDown(plat::VK_SHIFT), ctrl = KeyIsDown(plat::VK_CONTROL);
    if (shift && !ctrl)
        SetMode(1);
    else if (ctrl && !shift)
        SetMode(2);
    else if (!shift && !ctrl)
        SetMode(0);
    UpdateCursor();
    return 1;
}

int32_t CSelectTool::OnMouseMove(int32_t, plat::Point, plat::Point point) {
    // The point is relative to the canvas area; AutoScroll gets it with the area's corner added,
    // in the view's coordinates.
    if (m_pView)
        m_pView->AutoScroll(plat::Point{point.x + m_pView->m_area.m_area.left, point.y + m_pView->m_area.m_area.top});
    return 0;
}

plat::Point CSelectTool::ToCanvas(plat::Point areaPoint) const {
    return m_pView ? m_pView->ViewToCanvas(areaPoint) : areaPoint;
}

void CSelectTool::Redraw() {
    if (m_pView)
        m_pView->InvalidateOverlay();
}

// The old selection is saved at the press, before the new shape can replace it. Adding and
// subtracting build on the old selection and leave "Last area" alone.
void CSelectTool::BeginShape() {
    if (m_nMode == 0 && m_pView)
        m_pView->SaveLastArea();
    m_bInProgress = 1;
    m_bGesture = 1;
    if (m_pView && m_pView->m_pWindow)
        m_pView->m_pWindow->SetMouseCapture(m_pView);
}

void CSelectTool::ReleaseCapture() {
    m_bGesture = 0;
    if (m_pView && m_pView->m_pWindow)
        m_pView->m_pWindow->ReleaseMouseCapture(m_pView);
}

void CSelectTool::EndDrag() {
    // A release without a shape in progress must not build a mask or touch the selection.
    if (!m_bInProgress)
        return;
    FinishSelection();
    ReleaseCapture();
    Redraw();
}

// The mask is built in a local plane and combined with the mode that was fixed when the shape
// began; m_bInProgress falls after that, so SetMode stays blocked until the selection is done.
// When no mask comes out, the selection stays as it was and no change is announced.
// CancelOperation also ends here, so cancelling applies the shape.
void CSelectTool::FinishSelection() {
    OwnedPlane8 shape;
    CZKDoc* doc = m_pView ? m_pView->m_pDoc : nullptr;
    if (doc && BuildMask(&shape) && CombineSelection(&doc->selection, shape, m_nMode))
        m_pView->DocumentChanged();
    m_bInProgress = 0;
    ReleaseCapture();
    Redraw();
}

void CSelectTool::DrawPath(Bitmap32* overlay) {
    if (!overlay || !overlay->HasPixels())
        return;
    // Cleared before the test for points, so that the path of a finished shape disappears from the
    // overlay.
    std::memset(overlay->pixels, 0, overlay->byteSize);
    if (!m_pView || m_points.empty())
        return;
    CSkinImages& skin = UIResources().skinImages;
    // The pen is the skin's own point, taken by reference: it is set once to the first vertex, and
    // the calls after it pass just the end of each line.
    plat::Point& pen = skin.Pen();
    pen = m_pView->CanvasToOverlay(m_points[0]);
    for (size_t i = 1; i < m_points.size(); ++i)
        DrawLineAA(skin, overlay, m_pView->CanvasToOverlay(m_points[i]), selecttools::kPathColour,
                   selecttools::kPathWidth, false, 255);
    DrawLineAA(skin, overlay, m_pView->CanvasToOverlay(m_current), selecttools::kPathColour, selecttools::kPathWidth,
               false, 255);
}

// The list is emptied after a successful fill alone, which also takes the path off the overlay at
// the next redraw.
int32_t CSelectTool::FillPoints(Plane8* mask) {
    const CZKDoc* doc = m_pView ? m_pView->m_pDoc : nullptr;
    if (!doc || !FillPolygonPoints(m_points, doc->width, doc->height, mask))
        return 0;
    m_points.clear();
    return 1;
}

int32_t FillPolygonPoints(const std::vector<plat::Point>& points, uint32_t w, uint32_t h, Plane8* mask) {
    if (!mask || points.size() < 3)
        return 0;
    std::vector<int32_t> xy;
    try {
        // Room for two numbers per point and one closing point, so the inserts below do not
        // reallocate.
        xy.reserve(points.size() * 2 + 2);
        for (const plat::Point& p : points)
            xy.insert(xy.end(), {p.x, p.y});
        // Repeats the first point when the path is open: three corners become four points, eight
        // numbers. The rectangle's five points are closed already and stay five.
        if (points.back().x != points.front().x || points.back().y != points.front().y)
            xy.insert(xy.end(), {points.front().x, points.front().y});
    } catch (...) {
        return 0;
    }
    if (!mask->Create(w, h))
        return 0;
    std::memset(mask->pixels, 0, size_t(mask->width) * mask->height);
    int64_t top = INT64_MAX, bottom = INT64_MIN;
    for (size_t i = 1; i < xy.size(); i += 2) {
        top = std::min<int64_t>(top, xy[i]);
        bottom = std::max<int64_t>(bottom, xy[i]);
    }
    // Row r samples r - 0.33 to r + 0.33: only the polygon's rows can meet it.
    top = std::max<int64_t>(0, top);
    bottom = std::min<int64_t>(int64_t(mask->height) - 1, bottom);
    // A polygon wholly above or below the canvas is a valid, empty mask and not a failure, so in
    // mode 0 it still replaces the selection.
    if (top > bottom)
        return 1;
    // Bands may finish on different threads; they can only raise the flag, so their order does not
    // matter.
    std::atomic<bool> failed{false};
    ForEachRowBand(uint32_t(bottom - top + 1), mask->width, [&](uint32_t r0, uint32_t r1) {
        // Band rows count from 0 at the polygon's top row. For y from -5 to 300 on a canvas 200
        // high, top is 0, bottom 199 and the bands share 200 rows.
        if (FillPolygonMaskRows(xy.data(), int32_t(xy.size() / 2), mask, uint32_t(top + r0), uint32_t(top + r1)) != 0)
            failed = true;
    });
    return failed.load() ? 0 : 1;
}

// ------------------------------------------------------------ polygon

void CPolygonSelTool::ClearPoints() {
    m_points.clear();
    Redraw();
}

// Measured on the overlay and not on the canvas, so the closing spot has the same size on screen
// at every zoom. The comparison is strict, so a distance of 3 is already outside.
bool CPolygonSelTool::NearFirstPoint(plat::Point areaPoint) const {
    if (m_points.empty() || !m_pView)
        return false;
    const plat::Point first = m_pView->CanvasToOverlay(m_points[0]);
    return std::abs(areaPoint.x - first.x) < selecttools::kCloseDistance &&
           std::abs(areaPoint.y - first.y) < selecttools::kCloseDistance;
}

// From a last point (100, 100): (130, 105) has dy 5 below 30 / 3 and becomes (130, 100), while
// (130, 120) is neither flat nor steep and becomes (130, 130). The diagonal keeps the pointer's x
// and derives y from dx.
plat::Point CPolygonSelTool::Constrained(plat::Point p) const {
    if (m_nMode != 0 || m_points.empty() || !KeyIsDown(plat::VK_SHIFT))
        return p;
    const plat::Point last = m_points.back();
    const int32_t dx = std::abs(p.x - last.x), dy = std::abs(p.y - last.y);
    if (dy < dx / 3)
        return plat::Point{p.x, last.y};
    if (dx < dy / 3)
        return plat::Point{last.x, p.y};
    return plat::Point{p.x, p.y < last.y ? last.y - dx : last.y + dx};
}

int32_t CPolygonSelTool::OnLButtonDown(int32_t button, plat::Point point) {
    if (button == 0) {
        // The right button takes back the last vertex.
        if (m_points.size() < 2)
            return 1;
        m_points.pop_back();
        // Recomputed after the pop, because the constraint now starts from the vertex before.
        m_current = Constrained(ToCanvas(point));
        Redraw();
        return 1;
    }
    if (!m_points.empty()) {
        // Tested before a vertex is added: the closing click adds none, as the fill joins the last
        // vertex to the first itself.
        if (NearFirstPoint(point)) {
            FinishSelection();
            return 1;
        }
        // Constrained reads the previous vertex from the back of the list, so it must run before
        // the push.
        m_current = Constrained(ToCanvas(point));
        m_points.push_back(m_current);
        Redraw();
        return 1;
    }
    m_current = ToCanvas(point);
    BeginShape();
    m_points.push_back(m_current);
    Redraw();
    return 1;
}

// Adds no vertex of its own; the shape is finished with those already in the list.
int32_t CPolygonSelTool::OnLButtonDblClk(int32_t, plat::Point) {
    if (!m_points.empty())
        FinishSelection();
    return 1;
}

int32_t CPolygonSelTool::OnMouseMove(int32_t button, plat::Point previous, plat::Point point) {
    CSelectTool::OnMouseMove(button, previous, point);
    // With a button held the rubber band stays where the press put it; just the scrolling above
    // goes on.
    if (button)
        return 1;
    if (m_points.empty()) {
        UpdateCursor();
        return 1;
    }
    m_current = Constrained(ToCanvas(point));
    if (NearFirstPoint(point) && m_pView)
        m_pView->SetToolCursor(kCloseCursor);
    else
        UpdateCursor();
    Redraw();
    return 1;
}

// ----------------------------------------------------------- freehand

int32_t CFreeSelTool::OnLButtonDown(int32_t, plat::Point point) {
    // A second press during the drag must not restart the path.
    if (m_bInProgress)
        return 1;
    m_points.clear();
    m_current = ToCanvas(point);
    BeginShape();
    m_points.push_back(m_current);
    Redraw();
    return 1;
}

int32_t CFreeSelTool::OnMouseMove(int32_t button, plat::Point previous, plat::Point point) {
    CSelectTool::OnMouseMove(button, previous, point);
    UpdateCursor();
    if (!m_bInProgress)
        return 1;
    const plat::Point p = ToCanvas(point);
    // Moves of one canvas pixel would only thicken the path.
    if (m_points.empty() || std::abs(p.x - m_points.back().x) > 1 || std::abs(p.y - m_points.back().y) > 1)
        m_points.push_back(p);
    // Follows the pointer even when the point was too near to be stored, so the drawn line reaches
    // the pointer. The mask is made from m_points alone and closes back to the first of them.
    m_current = p;
    Redraw();
    return 1;
}

int32_t CFreeSelTool::OnLButtonUp(int32_t, plat::Point) {
    EndDrag();
    return 1;
}

// ---------------------------------------------------- rectangle, ellipse

int32_t CRectSelTool::OnLButtonDown(int32_t, plat::Point point) {
    if (m_bInProgress)
        return 1;
    m_points.clear();
    m_anchor = ToCanvas(point);
    BeginShape();
    // A shape from the anchor to itself has no points, so a click without a drag builds no mask
    // and leaves the selection alone.
    SetShape(m_anchor);
    Redraw();
    return 1;
}

int32_t CRectSelTool::OnMouseMove(int32_t button, plat::Point previous, plat::Point point) {
    CSelectTool::OnMouseMove(button, previous, point);
    UpdateCursor();
    if (m_bInProgress) {
        SetShape(ToCanvas(point));
        Redraw();
    }
    return 1;
}

int32_t CRectSelTool::OnLButtonUp(int32_t, plat::Point) {
    EndDrag();
    return 1;
}

// The shorter side wins: from anchor (10, 10), the point (50, 30) has dx 40 and dy 20 and becomes
// (30, 30). TowardSign keeps the square on the pointer's side, so (-30, 30) becomes (-10, 30).
plat::Point CRectSelTool::Squared(plat::Point p) const {
    const CZKDoc* doc = m_pView ? m_pView->m_pDoc : nullptr;
    if (!KeyIsDown(plat::VK_SHIFT) || !doc || doc->selection.HasPixels())
        return p;
    const int32_t dx = std::abs(p.x - m_anchor.x), dy = std::abs(p.y - m_anchor.y);
    if (dy < dx)
        return plat::Point{m_anchor.x + dy * selecttools::TowardSign(m_anchor.x, p.x), p.y};
    return plat::Point{p.x, m_anchor.y + dx * selecttools::TowardSign(m_anchor.y, p.y)};
}

void CRectSelTool::SetShape(plat::Point p) {
    m_points.clear();
    p = Squared(p);
    m_current = p;
    if (p.x == m_anchor.x && p.y == m_anchor.y)
        return;
    const int32_t x0 = std::min(p.x, m_anchor.x), x1 = std::max(p.x, m_anchor.x);
    const int32_t y0 = std::min(p.y, m_anchor.y), y1 = std::max(p.y, m_anchor.y);
    // A rectangle without width or height leaves the list empty, so nothing is drawn or filled.
    if (x0 == x1 || y0 == y1)
        return;
    m_points = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}};
    // DrawPath ends with a line to m_current; on the closing corner that line has no length and no
    // stray diagonal shows.
    m_current = plat::Point{x0, y0};
}

void CRoundSelTool::SetShape(plat::Point p) {
    m_points.clear();
    p = Squared(p);
    m_current = p;
    if (p.x == m_anchor.x && p.y == m_anchor.y) {
        // Collapsed bounds make FillEllipseMask return 0, so a plain click selects nothing.
        m_nLeft = m_nRight = p.x;
        m_nTop = m_nBottom = p.y;
        return;
    }
    const int32_t x0 = std::min(p.x, m_anchor.x), x1 = std::max(p.x, m_anchor.x);
    const int32_t y0 = std::min(p.y, m_anchor.y), y1 = std::max(p.y, m_anchor.y);
    if (x0 == x1 || y0 == y1)
        return;
    // Stored before the outline is allocated: when memory runs out there, the mask can still be
    // built.
    m_nLeft = x0, m_nTop = y0, m_nRight = x1, m_nBottom = y1;
    // The outline only shows the shape; the mask comes from the bounds.
    const int64_t n = int64_t(x1 - x0) + (y1 - y0) + 2;
    try {
        m_points.reserve(size_t(n));
    } catch (...) {
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        const double t = double(i) * 2 * 3.14159265 / double(n);
        // cos + 1 runs from 0 to 2 and is scaled by half the width: with x0 = 10 and x1 = 110 the
        // first point, at angle 0, lies at x = 110. The last 0.5 rounds.
        m_points.push_back(plat::Point{int32_t((std::cos(t) + 1) * (x1 - x0) * 0.5 + x0 + 0.5),
                                       int32_t((std::sin(t) + 1) * (y1 - y0) * 0.5 + y0 + 0.5)});
    }
    // The loop stops one step before the full circle; DrawPath's last line to m_current closes it.
    m_current = m_points.front();
}

int32_t CRoundSelTool::BuildMask(Plane8* mask) {
    // These points are just the outline, so they go whether or not the mask succeeds.
    m_points.clear();
    Redraw();
    const CZKDoc* doc = m_pView ? m_pView->m_pDoc : nullptr;
    if (!doc)
        return 0;
    return FillEllipseMask(mask, doc->width, doc->height, m_nLeft, m_nTop, m_nRight, m_nBottom);
}

int32_t FillEllipseMask(Plane8* mask, uint32_t w, uint32_t h, int32_t left, int32_t top, int32_t right,
                        int32_t bottom) {
    // Create comes last, so empty bounds leave the mask untouched.
    if (!mask || int64_t(right) - left < 1 || int64_t(bottom) - top < 1 || !mask->Create(w, h))
        return 0;
    w = mask->width;
    h = mask->height;
    std::memset(mask->pixels, 0, size_t(w) * h);
    const double sw = double(right) - left, sh = double(bottom) - top;
    // One pixel is 2 / sw in u, so du is half a pixel: the samples lie at x - 0.5, x and x + 0.5.
    const double du = 1 / sw, dv = 1 / sh;
    // sqrt(s) <= 1 exactly when s is at most the double after 1.
    const double inside = std::nextafter(1.0, 2.0);
    // Pixels more than one pixel outside the bounds have no sample inside.
    const int64_t x0 = std::max<int64_t>(0, int64_t(left) - 1), x1 = std::min<int64_t>(w, int64_t(right) + 2);
    const int64_t y0 = std::max<int64_t>(0, int64_t(top) - 1), y1 = std::min<int64_t>(h, int64_t(bottom) + 2);
    // An ellipse wholly off the canvas gives an empty mask and success.
    if (x0 >= x1 || y0 >= y1)
        return 1;
    // The squared u of the three samples of every column.
    std::vector<double> uu;
    try {
        uu.resize(size_t(x1 - x0) * 3);
    } catch (...) {
        return 0;
    }
    for (int64_t x = x0; x < x1; ++x) {
        // Maps left to -1 and right to +1, so the ellipse becomes the unit circle. The squares
        // depend on the column alone and are shared by every row.
        const double u = double(x - left) * 2 / sw - 1;
        for (int a = -1; a <= 1; ++a) {
            const double s = u + a * du;
            uu[size_t(x - x0) * 3 + size_t(a + 1)] = s * s;
        }
    }
    // The work per row is given as nine samples per pixel, where the other fills give the plain
    // width.
    ForEachRowBand(uint32_t(y1 - y0), uint64_t(x1 - x0) * 9, [&](uint32_t r0, uint32_t r1) {
        for (uint32_t r = r0; r < r1; ++r) {
            const int64_t y = y0 + r;
            const double v = double(y - top) * 2 / sh - 1;
            double vv[3];
            for (int b = -1; b <= 1; ++b)
                vv[b + 1] = (v + b * dv) * (v + b * dv);
            uint8_t* row = mask->Row(uint32_t(y));
            for (int64_t x = x0; x < x1; ++x) {
                const double* u = &uu[size_t(x - x0) * 3];
                int count = 0;
                for (int b = 0; b < 3; ++b)
                    for (int a = 0; a < 3; ++a)
                        count += u[a] + vv[b] <= inside ? 1 : 0;
                // For bounds 0 to 10 both ways, pixel (0, 5) has u samples -1.1, -1 and -0.9 and v
                // samples -0.1, 0 and 0.1: 0 + 1 + 3 are inside, so it gets 4 * 255 / 9 = 113. All
                // nine give 255.
                row[x] = uint8_t(count * 255 / 9);
            }
        }
    });
    return 1;
}
