/*
 * Lets the user draw a crop frame over the canvas, reshape, move or turn it with mouse and arrow
 * keys, and cut the document down to it. Hovering runs HitTest, which leaves the part under the
 * pointer in m_nHitPart; a press records the starting point, angle and corners that later moves
 * build on. Candidate frames are computed on a copy of m_frame and stored when accepted, so a
 * refused one leaves the old frame standing. Apply crops through ApplyDocumentCrop, which restores
 * the document on failure. DrawOverlay also records the button rectangle that HitTest reads.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "editor/CropTools.h"
#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "editor/ToolSet.h"
#include "enlarger/LockRatioDlg.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/UndoHistory.h"
#include "platform/Path.h"
#include "platform/WindowMessages.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace croptool {

constexpr double kPi = 3.1415926535;
constexpr uint32_t kLineColour = 0xFFE6E6E6u;
constexpr uint32_t kShade = 0x40FFFFFFu;
// Offset in overlay pixels from a handle's point to the top left of its image.
constexpr int32_t kHandleReach = 5;

// Adds 0.5 and truncates toward zero; far values are held inside int32.
int32_t Round(double v) {
    // NaN is the one value unequal to itself; it would pass through the clamp and make the integer
    // cast undefined. For negatives the result leans upward: -2.7 becomes -2.2 and then -2.
    if (!(v == v))
        return 0;
    return int32_t(std::clamp(v + 0.5, -2147483647.0, 2147483647.0));
}

// Rotates (x, y) about (cx, cy) by t radians. With y growing downward a positive t looks
// clockwise: (1, 0) about the origin by a quarter turn gives (0, 1). Callers pass -t to undo a
// turn.
void Turn(double x, double y, double cx, double cy, double t, double* ox, double* oy) {
    // An unturned frame keeps its coordinates exactly, with no rounding from the trigonometry.
    if (t == 0) {
        *ox = x;
        *oy = y;
        return;
    }
    const double c = std::cos(t), s = std::sin(t);
    *ox = cx + (x - cx) * c - (y - cy) * s;
    *oy = cy + (x - cx) * s + (y - cy) * c;
}

// Angle of the vector in radians, from -pi/2 up to 3pi/2. Dividing by |x| folds the left half onto
// the right, and pi - a unfolds it: (-1, 1) gives a = pi/4 and returns 3pi/4. With x = 0 the
// quotient is infinite and atan yields plus or minus pi/2. The value jumps by a full turn across
// straight up, which does not matter to the sines and cosines it ends up in.
double Direction(double x, double y) {
    if (x == 0 && y == 0)
        return 0;
    const double a = std::atan(y / std::fabs(x));
    return x >= 0 ? a : kPi - a;
}

// The foot of the perpendicular from p on the line through u and v, the dot
// product taken through the three distances.
plat::Point Foot(plat::Point p, plat::Point u, plat::Point v) {
    auto length = [](plat::Point a, plat::Point b) {
        const int64_t dx = int64_t(a.x) - b.x, dy = int64_t(a.y) - b.y;
        return std::sqrt(double(dx * dx + dy * dy));
    };
    // By the law of cosines the dot product of p-u and v-u is (pu² + vu² - pv²) / 2. For u (0,0),
    // v (10,0), p (3,4) that is (25 + 100 - 65) / 2 = 30, so k = 0.3 and the foot is (3,0). k is
    // not limited to 0..1, so the foot may lie beyond either end.
    const double pu = length(p, u), vu = length(v, u), pv = length(p, v);
    // With u and v equal there is no line, and k would divide by zero.
    if (vu == 0)
        return u;
    const double dot = (pu * pu + vu * vu - pv * pv) / 2;
    const double k = dot / (vu * vu);
    return plat::Point{Round(u.x + k * (double(v.x) - u.x)), Round(u.y + k * (double(v.y) - u.y))};
}

plat::Point Mean(plat::Point a, plat::Point b) { return plat::Point{(a.x + b.x) / 2, (a.y + b.y) / 2}; }

// Signed distance of p from the line a -> b (positive on the left of the
// direction in canvas coordinates), and the line's length.
double SignedDistance(const double p[2], const double a[2], const double b[2], double length) {
    // Cross product over length, so the caller must pass a length above zero. For a (0,0), b
    // (10,0) and p (0,5) it is 50 / 10 = 5: below a rightward line on the canvas counts as
    // positive.
    return ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) / length;
}

// The crossings of the frame's edges with canvas row y, as in PointInFrame,
// sorted; their count.
int RowCrossings(const plat::Point c[4], int32_t y, int64_t out[4]) {
    // Walks the outline TL, TR, BR, BL. The corners are stored row by row, so taking them in index
    // order would cross the frame over itself.
    static constexpr int kEdges[4][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}};
    int n = 0;
    for (const auto& e : kEdges) {
        plat::Point a = c[e[0]], b = c[e[1]];
        if (a.y == b.y)
            continue;
        if (a.y > b.y)
            std::swap(a, b);
        // The upper end of an edge belongs to it and the lower end does not, so a vertex shared by
        // two edges is not counted twice and the count stays even. A box from y 0 to 10 has two
        // crossings on row 0 and none on row 10.
        if (y < a.y || y >= b.y)
            continue;
        out[n++] = int64_t(a.x) + (int64_t(y) - a.y) * (int64_t(b.x) - a.x) / (int64_t(b.y) - a.y);
    }
    std::sort(out, out + n);
    return n;
}

}  // namespace croptool


CCropTool::CCropTool() = default;
CCropTool::~CCropTool() = default;

// ---------------------------------------------------------------- helpers

CZKDoc* CCropTool::Doc() const { return m_pView ? m_pView->m_pDoc : nullptr; }

int32_t CCropTool::CanvasWidth() const {
    const CZKDoc* doc = Doc();
    return doc ? int32_t(doc->width) : 0;
}

int32_t CCropTool::CanvasHeight() const {
    const CZKDoc* doc = Doc();
    return doc ? int32_t(doc->height) : 0;
}

// Falls back to 1 for a missing view or a zoom that is not positive, because callers divide by the
// result.
double CCropTool::Zoom() const { return m_pView && m_pView->m_dZoom > 0 ? m_pView->m_dZoom : 1.0; }

bool CCropTool::ShiftDown() const {
    if (!m_pView || !m_pView->m_pWindow || !m_pView->m_pWindow->Wnd())
        return false;
    return m_pView->m_pWindow->Wnd()->GetKeyState(plat::VK_SHIFT) < 0;
}

void CCropTool::Redraw() {
    if (m_pView)
        m_pView->InvalidateOverlay();
}

void CCropTool::DropTool() {
    if (m_pView && m_pView->m_pPage)
        DeactivateCurrentTool(m_pView->m_pPage);
}

void CCropTool::Capture(bool take) {
    if (!m_pView || !m_pView->m_pWindow)
        return;
    if (take)
        m_pView->m_pWindow->SetMouseCapture(m_pView);
    else
        m_pView->m_pWindow->ReleaseMouseCapture(m_pView);
}

plat::Point CCropTool::ToCanvas(plat::Point areaPoint) const {
    return m_pView ? m_pView->ViewToCanvas(areaPoint) : areaPoint;
}

void CCropTool::StoreFrame(const CropFrame& f) {
    m_frame = f;
    Redraw();
}

// ---------------------------------------------------------------- the frame

bool CCropTool::ComputeFrame(CropFrame& f, plat::Point a, plat::Point b, bool useStored, double angle,
                             int32_t edgeFlag) const {
    // Two ways in. With useStored the box in f.unturned is turned by angle; otherwise a and b are
    // opposite corners on the canvas, the box is rebuilt from them at f.angle, and the angle
    // argument is ignored. On a false return f may already be partly changed, so callers pass a
    // copy and discard it.
    double l = 0, t = 0, r = 0, bottom = 0;
    double turn = angle;
    if (useStored) {
        l = f.unturned[0];
        t = f.unturned[1];
        r = f.unturned[2];
        bottom = f.unturned[3];
    } else {
        turn = f.angle;
        double ax = 0, ay = 0, bx = 0, by = 0;
        // Turning both points back by the frame's angle makes the box axis-aligned, so plain
        // minimum and maximum give its sides.
        croptool::Turn(a.x, a.y, f.centre.x, f.centre.y, -turn, &ax, &ay);
        croptool::Turn(b.x, b.y, f.centre.x, f.centre.y, -turn, &bx, &by);
        l = std::min(ax, bx);
        r = std::max(ax, bx);
        t = std::min(ay, by);
        bottom = std::max(ay, by);
        // Remembers on which side a lies. a is the anchor: the ratio and minimum-size adjustments
        // below move the side belonging to b.
        const bool aRight = ax >= bx, aBottom = ay >= by;
        if ((m_bRatioLock || m_bShiftLock) && m_dRatio > 0) {
            const double w = r - l, h = bottom - t, k = m_dRatio;
            // wm equals k times hm, so comparing them tells whether k is below or above 1. With k
            // = 2, w = 100, h = 80 they are 30 and 60: edgeFlag 0 keeps the width and makes the
            // height 50, while edgeFlag 1 keeps the height and makes the width 160.
            const double hm = std::fabs(h - w / k), wm = std::fabs(w - k * h);
            if ((hm > wm && edgeFlag == 0) || (wm > hm && edgeFlag == 1)) {
                if (aRight)
                    l = r - k * h;
                else
                    r = l + k * h;
            } else if (aBottom) {
                t = bottom - w / k;
            } else {
                bottom = t + w / k;
            }
        } else {
            // Without a ratio, a box of no width or height is opened to one pixel, as when a press
            // passes the same point twice.
            if (l == r) {
                if (aRight)
                    l = r - 1;
                else
                    r = l + 1;
            }
            if (t == bottom) {
                if (aBottom)
                    t = bottom - 1;
                else
                    bottom = t + 1;
            }
        }
        f.unturned[0] = l;
        f.unturned[1] = t;
        f.unturned[2] = r;
        f.unturned[3] = bottom;
    }
    const double xs[4] = {l, r, l, r}, ys[4] = {t, t, bottom, bottom};
    plat::Point c[4];
    // Turned about the centre the points were turned back by; the new centre must not be used
    // before all four corners are done.
    for (int i = 0; i < 4; ++i) {
        double x = 0, y = 0;
        croptool::Turn(xs[i], ys[i], f.centre.x, f.centre.y, turn, &x, &y);
        c[i] = plat::Point{croptool::Round(x), croptool::Round(y)};
    }
    if (m_bClampToCanvas) {
        const int32_t w = CanvasWidth(), h = CanvasHeight();
        for (plat::Point& p : c) {
            const bool inside = p.x >= 0 && p.y >= 0 && p.x <= w - 1 && p.y <= h - 1;
            if (inside)
                continue;
            // A frame being drawn is cut off at the canvas edge. A change to an existing frame is
            // refused instead, since clamping single corners would distort it; FindDragPoint
            // relies on this refusal.
            if (m_nHitPart != kPartNew)
                return false;
            p.x = std::clamp(p.x, 0, std::max(w - 1, 0));
            p.y = std::clamp(p.y, 0, std::max(h - 1, 0));
        }
    }
    std::copy(c, c + 4, f.corners);
    // Top, right, bottom, left. HitTest forms the part number as kPartTop + i, so this order must
    // match the part constants.
    f.midpoints[0] = croptool::Mean(c[kTL], c[kTR]);
    f.midpoints[1] = croptool::Mean(c[kTR], c[kBR]);
    f.midpoints[2] = croptool::Mean(c[kBL], c[kBR]);
    f.midpoints[3] = croptool::Mean(c[kTL], c[kBL]);
    // A pure rotation keeps its pivot, so rounding of the corners cannot make the centre drift
    // from one mouse move to the next.
    if (!useStored)
        f.centre = plat::Point{(c[0].x + c[1].x + c[2].x + c[3].x) / 4, (c[0].y + c[1].y + c[2].y + c[3].y) / 4};
    return true;
}

bool CCropTool::SetFrame(plat::Point a, plat::Point b, bool useStored, double angle, int32_t edgeFlag) {
    CropFrame f = m_frame;
    if (!ComputeFrame(f, a, b, useStored, angle, edgeFlag))
        return false;
    StoreFrame(f);
    return true;
}

bool CCropTool::ComputeFreeCorners(CropFrame& f, double x, double y) const {
    // Either argument above 9999 selects the mode that checks f.corners and records them in
    // freeCorners; callers pass 10000. Otherwise the recorded corners are turned by y radians, and
    // x serves no other purpose.
    if (x > 9999 || y > 9999) {
        double q[4][2];
        for (int i = 0; i < 4; ++i)
            croptool::Turn(f.corners[i].x, f.corners[i].y, f.centre.x, f.centre.y, -f.angle, &q[i][0], &q[i][1]);
        // The lengths of the two diagonals, TR to BL and TL to BR. A zero length would break the
        // divisions in SignedDistance.
        const double d1 = std::hypot(q[kBL][0] - q[kTR][0], q[kBL][1] - q[kTR][1]);
        const double d2 = std::hypot(q[kBR][0] - q[kTL][0], q[kBR][1] - q[kTL][1]);
        if (!(d1 > 0) || !(d2 > 0))
            return false;
        // TL and BR must lie on opposite sides of the diagonal TR-BL, and BL and TR on opposite
        // sides of TL-BR, each at least kFreeCornerMargin times that diagonal's length away. This
        // keeps the shape convex and its corners in order; a corner dragged across a diagonal is
        // refused.
        const double m1 = d1 * kFreeCornerMargin, m2 = d2 * kFreeCornerMargin;
        if (croptool::SignedDistance(q[kTL], q[kTR], q[kBL], d1) < m1 || croptool::SignedDistance(q[kBR], q[kTR], q[kBL], d1) > -m1 ||
            croptool::SignedDistance(q[kBL], q[kTL], q[kBR], d2) < m2 || croptool::SignedDistance(q[kTR], q[kTL], q[kBR], d2) > -m2)
            return false;
        // Recorded relative to the centre as it was on entry; the centre moves to the mean of the
        // corners just below.
        std::memcpy(f.freeCorners, q, sizeof q);
        plat::Point sum{0, 0};
        for (int i = 0; i < 4; ++i) {
            double cx = 0, cy = 0;
            croptool::Turn(q[i][0], q[i][1], f.centre.x, f.centre.y, f.angle, &cx, &cy);
            f.corners[i] = plat::Point{croptool::Round(cx), croptool::Round(cy)};
            sum.x += f.corners[i].x;
            sum.y += f.corners[i].y;
        }
        f.centre = plat::Point{sum.x / 4, sum.y / 4};
        return true;
    }
    // Starts from the recorded corners rather than the current ones, so repeated turns do not add
    // up rounding. f.angle is left for the caller to set.
    for (int i = 0; i < 4; ++i) {
        double cx = 0, cy = 0;
        croptool::Turn(f.freeCorners[i][0], f.freeCorners[i][1], f.centre.x, f.centre.y, y, &cx, &cy);
        f.corners[i] = plat::Point{croptool::Round(cx), croptool::Round(cy)};
    }
    return true;
}

bool CCropTool::SetFreeCorners(double x, double y) {
    CropFrame f = m_frame;
    if (!ComputeFreeCorners(f, x, y))
        return false;
    StoreFrame(f);
    return true;
}

// Even-odd test: p is inside when an odd number of crossings lie at or left of it. For a box from
// 0 to 10 in both directions, x = 0 has one and is inside, x = 10 has two and is outside, and row
// 10 has none.
bool PointInQuad(const plat::Point corners[4], plat::Point p) {
    int64_t xs[4];
    const int n = croptool::RowCrossings(corners, p.y, xs);
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += xs[i] <= p.x ? 1 : 0;
    return count % 2 == 1;
}

bool CCropTool::PointInFrame(plat::Point p) const { return PointInQuad(m_frame.corners, p); }

// Sets m_nHitPart and the cursor for canvas point p. The order of the tests is the priority where
// targets overlap: corners, edge midpoints, the apply button, the inside of the frame, then
// rotation outside it.
void CCropTool::HitTest(plat::Point p) {
    m_nHitPart = kPartNone;
    if (!m_bFrameShown) {
        m_nHitPart = kPartNew;
    } else {
        // Six screen pixels expressed in canvas pixels, but at least 3: zoom 0.5 gives 12, zoom 2
        // gives 3, and zoom 4 would give 1 and is raised to 3.
        const int32_t tolerance = std::max(3, int32_t(6.0 / Zoom()));
        auto near = [&](plat::Point q) { return std::abs(p.x - q.x) < tolerance && std::abs(p.y - q.y) < tolerance; };
        for (int i = 0; i < 4 && m_nHitPart == kPartNone; ++i)
            if (near(m_frame.corners[i]))
                m_nHitPart = i;
        // Free corners have no edge handles; ComputeFreeCorners does not update the midpoints
        // either.
        for (int i = 0; i < 4 && m_nHitPart == kPartNone && !m_bFreeCorners; ++i)
            if (near(m_frame.midpoints[i]))
                m_nHitPart = kPartTop + i;
        if (m_nHitPart == kPartNone) {
            const plat::Point o = m_pView ? m_pView->CanvasToOverlay(p) : p;
            const CZKDoc* doc = Doc();
            // m_applyRect is in overlay pixels, set by the last DrawOverlay, hence the converted
            // point. After Activate it is empty and matches nothing until the button has been
            // drawn.
            if (o.x >= m_applyRect.left && o.x < m_applyRect.right && o.y >= m_applyRect.top &&
                o.y < m_applyRect.bottom)
                m_nHitPart = kPartApply;
            else if (PointInFrame(p))
                m_nHitPart = kPartMove;
            else if ((doc && doc->LayerCount() == 1) || m_bRotateAnywhere)
                m_nHitPart = kPartRotate;
        }
    }
    int32_t cursor = -1;
    // For a handle the cursor follows its actual direction from the centre, so it stays right on a
    // turned frame. Offsets under one eighth of the other axis count as straight: (100, -10) gives
    // 80 < 100 and cursor 8, while (40, 30) is diagonal with a positive product and gives cursor
    // 5.
    if (m_nHitPart >= 0 && m_nHitPart <= 7) {
        const int64_t dx = int64_t(p.x) - m_frame.centre.x, dy = int64_t(p.y) - m_frame.centre.y;
        if (8 * std::llabs(dy) < std::llabs(dx))
            cursor = 8;
        else if (8 * std::llabs(dx) < std::llabs(dy))
            cursor = 7;
        else
            cursor = dx * dy < 1 ? 6 : 5;
    } else if (m_nHitPart == kPartMove) {
        cursor = 4;
    } else if (m_nHitPart == kPartApply) {
        cursor = 9;
    } else if (m_nHitPart == kPartRotate) {
        cursor = 11;
    } else if (m_nHitPart == kPartNew) {
        cursor = 10;
    }
    if (m_pView)
        m_pView->SetToolCursor(cursor);
}

// Applies the drag of m_nHitPart to f, as if the pointer were at p, without touching the tool.
// False means that the position is not allowed or the part cannot be dragged.
bool CCropTool::ComputeDrag(CropFrame& f, plat::Point p) const {
    const int32_t part = m_nHitPart;
    // The angle at the press plus the change in direction seen from the centre since then.
    // Pressing right of the centre and moving to straight below it adds pi/2.
    auto newAngle = [&] {
        return m_dPressAngle + croptool::Direction(double(p.x) - f.centre.x, double(p.y) - f.centre.y) -
               croptool::Direction(double(m_press.x) - f.centre.x, double(m_press.y) - f.centre.y);
    };
    if (m_bFreeCorners) {
        if (part >= kPartTopLeft && part <= kPartBottomRight) {
            f.corners[part] = p;
            return ComputeFreeCorners(f, 10000, 10000);
        }
        if (part == kPartMove) {
            // The offset is measured from the corners saved at the press, not from the current
            // ones, so moves do not accumulate.
            for (int i = 0; i < 4; ++i)
                f.corners[i] = plat::Point{p.x + m_pressCorners[i].x - m_press.x, p.y + m_pressCorners[i].y - m_press.y};
            return ComputeFreeCorners(f, 10000, 10000);
        }
        if (part == kPartRotate) {
            const double a = newAngle();
            ComputeFreeCorners(f, m_dPressAngle, a);
            f.angle = a;
            return true;
        }
        return false;
    }
    const plat::Point* c = f.corners;
    switch (part) {
    // A dragged corner is paired with the opposite one, which goes first and so stays put as the
    // anchor.
    case kPartTopLeft: return ComputeFrame(f, c[kBR], p, false, f.angle, 0);
    case kPartTopRight: return ComputeFrame(f, c[kBL], p, false, f.angle, 0);
    case kPartBottomLeft: return ComputeFrame(f, c[kTR], p, false, f.angle, 0);
    case kPartBottomRight: return ComputeFrame(f, c[kTL], p, false, f.angle, 0);
    // For an edge the pointer is projected onto a neighbouring side, so movement along the edge
    // has no effect. For the top, the box spans BR and a point on the line BL-TL: the width stays
    // and the height follows. The last argument is 1 for top and bottom, whose drag changes the
    // height.
    case kPartTop: return ComputeFrame(f, c[kBR], croptool::Foot(p, c[kBL], c[kTL]), false, f.angle, 1);
    case kPartRight: return ComputeFrame(f, c[kTL], croptool::Foot(p, c[kBL], c[kBR]), false, f.angle, 0);
    case kPartBottom: return ComputeFrame(f, c[kTL], croptool::Foot(p, c[kTR], c[kBR]), false, f.angle, 1);
    case kPartLeft: return ComputeFrame(f, c[kBR], croptool::Foot(p, c[kTR], c[kTL]), false, f.angle, 0);
    case kPartMove: {
        const int32_t dx = p.x - m_press.x, dy = p.y - m_press.y;
        const plat::Point a{m_pressCorners[kTL].x + dx, m_pressCorners[kTL].y + dy};
        const plat::Point b{m_pressCorners[kBR].x + dx, m_pressCorners[kBR].y + dy};
        return ComputeFrame(f, a, b, false, f.angle, 0);
    }
    case kPartRotate: {
        const double a = newAngle();
        // The points are ignored with useStored set; f.angle is written once the turned frame is
        // accepted.
        if (!ComputeFrame(f, {}, {}, true, a, 0))
            return false;
        f.angle = a;
        return true;
    }
    default: return false;
    }
}

// A trial run: the result is thrown away and neither the stored frame nor the overlay changes.
bool CCropTool::TryDragTo(plat::Point p) {
    CropFrame f = m_frame;
    return ComputeDrag(f, p);
}

bool CCropTool::DragTo(plat::Point p) {
    // Must come before ComputeDrag, since ComputeFrame reads the flag to decide on the ratio.
    if (!m_bFreeCorners)
        m_bShiftLock = ShiftDown() ? 1 : 0;
    CropFrame f = m_frame;
    if (!ComputeDrag(f, p))
        return false;
    StoreFrame(f);
    return true;
}

// Finds the allowed position nearest to the wanted point b, falling back toward start, so a frame
// held up in one direction can still slide in the other. Returns false and leaves *found alone if
// even start is refused.
bool CCropTool::FindDragPoint(plat::Point start, plat::Point b, plat::Point* found) {
    const int64_t w = std::llabs(int64_t(start.x) - b.x), h = std::llabs(int64_t(start.y) - b.y);
    const int32_t sx = start.x >= b.x ? 1 : -1, sy = start.y >= b.y ? 1 : -1;
    // Rings of equal city-block distance from b inside the box; within a ring
    // each row holds one point, visited from the smaller y.
    for (int64_t d = 0; d <= w + h; ++d) {
        // j is the vertical share of the distance d, limited so that neither share leaves the box.
        // With start (0,0) and b (2,1) the visits are (2,1), then (2,0) and (1,1), then (1,0) and
        // (0,1), and last (0,0).
        const int64_t jFrom = std::max<int64_t>(0, d - w), jTo = std::min(d, h);
        for (int64_t k = 0; k <= jTo - jFrom; ++k) {
            const int64_t j = sy > 0 ? jFrom + k : jTo - k;
            const plat::Point p{int32_t(b.x + (d - j) * sx), int32_t(b.y + j * sy)};
            if (TryDragTo(p)) {
                *found = p;
                return true;
            }
        }
    }
    return false;
}

void CCropTool::Nudge(int32_t dx, int32_t dy) {
    if (!m_bFrameShown)
        return;
    // About one screen pixel per key press when zoomed out: zoom 0.25 moves 4 canvas pixels. When
    // zoomed in the quotient truncates to 0 and is raised to 1.
    const int32_t step = std::max(1, int32_t(1 / Zoom()));
    dx *= step;
    dy *= step;
    if (m_bFreeCorners) {
        CropFrame f = m_frame;
        for (plat::Point& c : f.corners) {
            c.x += dx;
            c.y += dy;
        }
        if (ComputeFreeCorners(f, 10000, 10000))
            StoreFrame(f);
    } else {
        std::copy(m_frame.corners, m_frame.corners + 4, m_pressCorners);
        // Any part but kPartNew makes ComputeFrame refuse a step off a clamped canvas; with
        // kPartNew the frame would be squeezed at the edge instead.
        m_nHitPart = kPartMove;
        const plat::Point* c = m_frame.corners;
        SetFrame(plat::Point{c[kTL].x + dx, c[kTL].y + dy}, plat::Point{c[kBR].x + dx, c[kBR].y + dy}, false,
                 m_frame.angle, 0);
    }
    OnFrameChanged();
}

// ---------------------------------------------------------------- slots

int32_t CCropTool::OnLButtonDown(int32_t button, plat::Point point) {
    if (!button)
        return 1;
    const plat::Point p = ToCanvas(point);
    m_press = p;
    m_dPressAngle = m_frame.angle;
    if (!m_bFrameShown) {
        m_bGesture = 1;
        Capture(true);
        m_nHitPart = kPartNew;
        m_bDragging = 1;
        // The frame follows from the press point, not from a frame left before.
        m_bShiftLock = ShiftDown() ? 1 : 0;
        SetFrame(p, p, false, m_frame.angle, 0);
        return 1;
    }
    if (m_nHitPart == kPartApply) {
        Apply();
        // Cleared before DropTool, so that a Deactivate that follows does not ask about the frame
        // and crop again.
        m_bFrameShown = 0;
        DropTool();
        return 1;
    }
    std::copy(m_frame.corners, m_frame.corners + 4, m_pressCorners);
    // Records the corners afresh about the present centre before turning. The pass that stored
    // them moved the centre afterwards, and a frame made by SetFrame has not filled freeCorners at
    // all.
    if (m_bFreeCorners && m_nHitPart == kPartRotate)
        SetFreeCorners(10000, 10000);
    m_bGesture = 1;
    Capture(true);
    m_bDragging = 1;
    return 1;
}

int32_t CCropTool::OnLButtonUp(int32_t button, plat::Point point) {
    if (!button || !m_bDragging)
        return 1;
    // Just a new frame needs a last update from the release point, and it counts as shown once
    // that succeeds. Other drags keep the result of the last mouse move.
    if (m_nHitPart == kPartNew) {
        m_bShiftLock = ShiftDown() ? 1 : 0;
        if (SetFrame(m_press, ToCanvas(point), false, m_frame.angle, 0))
            m_bFrameShown = 1;
    }
    // State is cleared before the capture is released, so a CancelOperation during the release
    // would find no drag and return.
    m_nHitPart = kPartNone;
    m_bDragging = 0;
    m_bGesture = 0;
    Capture(false);
    Redraw();
    OnFrameChanged();
    return 1;
}

int32_t CCropTool::OnLButtonDblClk(int32_t /*button*/, plat::Point /*point*/) {
    if (!m_bFrameShown)
        return 0;
    Apply();
    m_bFrameShown = 0;
    DropTool();
    return 1;
}

int32_t CCropTool::OnMouseMove(int32_t /*button*/, plat::Point previous, plat::Point point) {
    const plat::Point a = ToCanvas(previous);
    plat::Point b = ToCanvas(point);
    if (!m_bDragging) {
        HitTest(b);
        return 1;
    }
    if (m_nHitPart == kPartNew) {
        m_bShiftLock = ShiftDown() ? 1 : 0;
        SetFrame(m_press, b, false, m_frame.angle, 0);
        return 1;
    }
    // The search falls back to the last accepted point if the same part was dragged before,
    // otherwise to the pointer's previous position.
    plat::Point start = m_nLastPart == m_nHitPart ? m_lastPoint : a;
    // With both ends on the canvas, every point FindDragPoint tries between them is on it too.
    if (m_bClampToCanvas) {
        const int32_t w = std::max(CanvasWidth() - 1, 0), h = std::max(CanvasHeight() - 1, 0);
        start = plat::Point{std::clamp(start.x, 0, w), std::clamp(start.y, 0, h)};
        b = plat::Point{std::clamp(b.x, 0, w), std::clamp(b.y, 0, h)};
    }
    if (!m_bFreeCorners)
        m_bShiftLock = ShiftDown() ? 1 : 0;
    plat::Point kept;
    if (FindDragPoint(start, b, &kept)) {
        m_nLastPart = m_nHitPart;
        m_lastPoint = kept;
        CropFrame f = m_frame;
        // m_frame has not changed since the search, so the same calculation that accepted this
        // point is repeated, this time to be stored.
        if (ComputeDrag(f, kept))
            StoreFrame(f);
    }
    OnFrameChanged();
    return 1;
}

// Ends a drag without undoing it: an existing frame keeps the shape it last had, and one still
// being drawn vanishes because m_bFrameShown was not yet set.
void CCropTool::CancelOperation() {
    if (!m_bDragging)
        return;
    m_nHitPart = kPartNone;
    m_bDragging = 0;
    m_bGesture = 0;
    Redraw();
    OnFrameChanged();
}

// Starts afresh with no frame, no turn and no ratio lock, the ratio preset to that of the canvas.
// Returns 0 without a view or document.
int32_t CCropTool::Activate() {
    if (!m_pView || !Doc())
        return 0;
    m_pView->ZoomToFit();
    m_bFrameShown = 0;
    m_bRatioLock = 0;
    m_bDragging = 0;
    m_bGesture = 0;
    m_nHitPart = kPartNone;
    m_nRatioWidth = uint32_t(CanvasWidth());
    m_nRatioHeight = uint32_t(CanvasHeight());
    m_dRatio = m_nRatioHeight ? double(m_nRatioWidth) / double(m_nRatioHeight) : 1.0;
    m_frame.angle = 0;
    m_frame.centre = plat::Point{CanvasWidth() / 2, CanvasHeight() / 2};
    // Keeps the first drag from using a last point that belongs to an earlier session.
    m_nLastPart = kPartNone;
    m_applyRect = plat::Rect{};
    if (m_pOptionPanel == &m_panel)
        m_panel.SetItemImage(kLockItem, m_images.At(1));
    Redraw();
    return 1;
}

// A frame still shown is an unfinished crop, so the user is asked whether to carry it out.
void CCropTool::Deactivate() {
    if (m_bFrameShown &&
        ShowMessageBox(LookupText(u"Cropwarning"), MB_ICON_WARNING, MB_BUTTONS_YESNO) == MB_RESULT_YES)
        Apply();
    m_bFrameShown = 0;
    m_bDragging = 0;
}

int32_t CCropTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!CTool::InitTool(id, icon, text))
        return 0;
    // Wide enough for the caption with the lock beside it.
    if (!CreateToolPanel(this, &m_panel, plat::Rect{0, 0, kLockItemWidth, 40}, true))
        return 0;
    const std::u16string& folder = UIResources().skinPaths.basicFolder;
    m_images.Free();
    // The order fixes the indices: the lock images come first, with 0 for locked and 1 for
    // unlocked, and the apply button is appended after them. The count check ensures that
    // kApplyImage exists.
    if (!m_images.LoadStrip(plat::JoinPath(folder, u"lock.png").c_str(), 16) ||
        !m_images.AppendStrip(plat::JoinPath(folder, u"ok.png").c_str(), kApplySide) ||
        m_images.Count() <= size_t(kApplyImage))
        return 0;
    // Emptied first so that a repeated InitTool does not add the lock item twice.
    m_panel.m_items.clear();
    if (!m_panel.AddItem(kLockItem, plat::Rect{0, 5, kLockItemWidth, 35}, PanelItem::kButton, LookupText(u"cropProp"), nullptr,
                         m_images.At(1)))
        return 0;
    m_pOptionPanel = &m_panel;
    return 1;
}

void CCropTool::OnPanelMessage(SpriteMessage* message) {
    if (!message || message->code != SM_PANEL_ITEM_CLICK || int32_t(message->wparam) != kLockItem)
        return;
    CLockRatioDlg dialog;
    dialog.m_bLock = m_bRatioLock;
    // While unlocked the dialog is offered the canvas size instead of the last ratio entered.
    dialog.m_nRatioWidth = m_bRatioLock ? m_nRatioWidth : uint32_t(CanvasWidth());
    dialog.m_nRatioHeight = m_bRatioLock ? m_nRatioHeight : uint32_t(CanvasHeight());
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CLockRatioDlg::kTemplateId, rect) || dialog.RunModal() != 1)
        return;
    // Checked before any member is written, so a zero leaves the old ratio in force and cannot
    // reach the division below.
    if (dialog.m_nRatioWidth == 0 || dialog.m_nRatioHeight == 0)
        return;
    m_bRatioLock = dialog.m_bLock;
    m_nRatioWidth = dialog.m_nRatioWidth;
    m_nRatioHeight = dialog.m_nRatioHeight;
    m_dRatio = double(m_nRatioWidth) / double(m_nRatioHeight);
    if (m_bRatioLock) {
        m_panel.SetItemImage(kLockItem, m_images.At(0));
        if (m_bFrameShown) {
            // Refits the frame to the new ratio with its top left corner as anchor. If the result
            // is refused, the old frame stays.
            SetFrame(m_frame.corners[kTL], m_frame.corners[kBR], false, m_frame.angle, 0);
            OnFrameChanged();
        }
    } else {
        Redraw();
        m_panel.SetItemImage(kLockItem, m_images.At(1));
    }
}

int32_t CCropTool::OnKeyDown(int32_t key) {
    switch (key) {
    // The frame is still marked as shown here, so a Deactivate that follows asks whether to crop.
    case plat::VK_ESCAPE: DropTool(); break;
    case 37: Nudge(-1, 0); break;
    case 38: Nudge(0, -1); break;
    case 39: Nudge(1, 0); break;
    case 40: Nudge(0, 1); break;
    default: break;
    }
    return 1;
}

// Runs crop on the document with a full copy held back, and returns 1 on success. crop reports
// failure with 0 and may leave the document half changed, since the copy is then put back. Views
// are told of the change in both cases.
int32_t ApplyDocumentCrop(CSEditView* view, CZKDoc* doc, const char16_t* historyKey,
                          const std::function<int(CZKDoc*)>& crop) {
    if (!view || !doc)
        return 0;
    CRenderWindow* window = view->m_pWindow;
    plat::Rect centred{};
    if (window)
        window->ShowBusyIndicator(centred);
    // Every exit after the indicator is shown has to call this, or it would stay on screen.
    auto hide = [window] {
        if (window)
            window->HideBusyIndicator();
    };
    std::unique_ptr<CZKDoc> backup(new (std::nothrow) CZKDoc);
    if (!backup || !backup->CopyFrom(doc)) {
        hide();
        return 0;
    }
    if (!crop(doc)) {
        doc->CopyFrom(backup.get());
        hide();
        view->DocumentChanged();
        return 0;
    }
    hide();
    doc->modified = 1;
    // The history step is added after the crop has succeeded, so a failed one leaves no entry.
    if (view->m_pPage)
        view->m_pPage->m_history.AddHistoryStep(kStepDocument, 0, LookupText(historyKey), 0, 0, nullptr, 0);
    view->ZoomToFit();
    view->DocumentChanged();
    return 1;
}

// Converts canvas corners to coordinates of the current layer: with the layer at (10, 20), canvas
// point (15, 30) becomes (5, 10). Without a layer the offset is zero. doc must not be null, and
// the order TL, TR, BL, BR is kept.
int PerspectiveCropCanvas(PerspectiveTransform* transform, CZKDoc* doc, const plat::Point* canvas) {
    const CZKLayer* layer = doc->CurrentLayer();
    const int32_t lx = layer ? layer->x : 0, ly = layer ? layer->y : 0;
    CornerSet corners;
    for (int i = 0; i < 4; ++i)
        corners.points[i] = CornerPoint{canvas[i].x - lx, canvas[i].y - ly};
    return PerspectiveCrop(transform, doc, &corners);
}

int32_t CCropTool::Apply() {
    const plat::Point* c = m_frame.corners;
    return ApplyDocumentCrop(m_pView, Doc(), u"hisCrop", [&](CZKDoc* doc) {
        // Activate sets the angle to exactly 0, so the equality test holds for a box that was not
        // turned, and two opposite corners describe it. A turned frame goes through the
        // perspective crop.
        if (m_frame.angle == 0) {
            CropRect rect{c[kTL].x, c[kTL].y, c[kBR].x, c[kBR].y};
            return CropDocument(doc, &rect);
        }
        return PerspectiveCropCanvas(&m_perspective, doc, c);
    });
}

// ---------------------------------------------------------------- overlay

bool CCropTool::IsLargeFrame() const {
    if (!m_pView)
        return false;
    // Measured on the overlay, so the same frame can become large by zooming in. The top and right
    // sides must both exceed 100 pixels.
    const plat::Point tl = m_pView->CanvasToOverlay(m_frame.corners[kTL]);
    const plat::Point tr = m_pView->CanvasToOverlay(m_frame.corners[kTR]);
    const plat::Point br = m_pView->CanvasToOverlay(m_frame.corners[kBR]);
    return std::hypot(double(tr.x) - tl.x, double(tr.y) - tl.y) > 100 &&
           std::hypot(double(br.x) - tr.x, double(br.y) - tr.y) > 100;
}

plat::Point CCropTool::ApplyButtonPlace(int32_t overlayWidth) const {
    const plat::Point m = m_pView ? m_pView->CanvasToOverlay(m_frame.centre) : m_frame.centre;
    int32_t x = m.x - kApplySide / 2;
    // The middle of a large frame has room for the button. Otherwise it goes beside the centre,
    // toward the roomier half: on an 800 pixel overlay, centre 500 puts it at 418 and centre 300
    // at 370.
    if (!IsLargeFrame())
        x = m.x > overlayWidth / 2 ? m.x - 82 : m.x + 70;
    return plat::Point{x, m.y - kApplySide / 2};
}

void CCropTool::DrawOverlay(Bitmap32* overlay) {
    if (!overlay || !overlay->HasPixels())
        return;
    // Cleared before the test for a frame, so that the old drawing disappears once there is none.
    std::memset(overlay->pixels, 0, size_t(overlay->width) * overlay->height * 4);
    if (!m_pView || !(m_bFrameShown || m_bDragging))
        return;
    CSEditView& view = *m_pView;
    const int32_t ow = int32_t(overlay->width), oh = int32_t(overlay->height);
    const plat::Point* c = m_frame.corners;
    plat::Point o[4];
    for (int i = 0; i < 4; ++i)
        o[i] = view.CanvasToOverlay(c[i]);
    if (m_bShadeOutside) {
        // The canvas column of every overlay column, then per row the frame's
        // crossings of that canvas row.
        std::unique_ptr<int32_t[]> columns(new (std::nothrow) int32_t[size_t(ow)]);
        if (columns) {
            for (int32_t x = 0; x < ow; ++x)
                columns[size_t(x)] = view.ViewToCanvas(plat::Point{x, 0}).x;
            for (int32_t y = 0; y < oh; ++y) {
                int64_t xs[4];
                const int n = croptool::RowCrossings(c, view.ViewToCanvas(plat::Point{0, y}).y, xs);
                uint32_t* row = overlay->Row32(uint32_t(y));
                int k = 0;
                for (int32_t x = 0; x < ow; ++x) {
                    // k counts the crossings at or left of this column, and an even count is
                    // outside, the same rule as in PointInQuad, so the shade agrees with the hit
                    // test. k runs forward only, which needs sorted crossings and canvas columns
                    // that do not decrease.
                    while (k < n && xs[k] <= columns[size_t(x)])
                        ++k;
                    if (k % 2 == 0)
                        row[x] = croptool::kShade;
                }
            }
        }
    }
    CSkinImages& skin = UIResources().skinImages;
    auto line = [&](plat::Point from, plat::Point to, bool dashed, uint32_t alpha) {
        // DrawLineAA is given just the end point; the line starts at the pen position.
        skin.Pen() = from;
        DrawLineAA(skin, overlay, to, croptool::kLineColour, 10, dashed, alpha);
    };
    line(o[kTL], o[kTR], false, 255);
    line(o[kTR], o[kBR], false, 255);
    line(o[kBR], o[kBL], false, 255);
    line(o[kBL], o[kTL], false, 255);
    // During the first drag the outline is enough; guides, handles and button appear once the
    // frame is shown.
    if (!m_bFrameShown)
        return;
    if (m_bGuides) {
        auto third = [&](plat::Point p, plat::Point q) {
            // The point one third of the way from p to q: for 0 and 30 it is 10. Swapping the
            // arguments gives the other third.
            return view.CanvasToOverlay(plat::Point{(2 * p.x + q.x) / 3, (2 * p.y + q.y) / 3});
        };
        line(third(c[kTL], c[kBL]), third(c[kTR], c[kBR]), true, 128);
        line(third(c[kBL], c[kTL]), third(c[kBR], c[kTR]), true, 220);
        line(third(c[kTR], c[kTL]), third(c[kBR], c[kBL]), true, 220);
        line(third(c[kTL], c[kTR]), third(c[kBL], c[kBR]), true, 220);
        if (IsLargeFrame()) {
            const double l = m_frame.unturned[0], t = m_frame.unturned[1], r = m_frame.unturned[2],
                         b = m_frame.unturned[3];
            // Golden section positions within the unturned box: for sides at 0 and 100 they are
            // 38.2 and 61.8. The four combinations are turned by the frame's angle and marked with
            // small crosses.
            const double xa = 0.618 * l + 0.382 * r, xb = 0.382 * l + 0.618 * r;
            const double ya = 0.618 * t + 0.382 * b, yb = 0.382 * t + 0.618 * b;
            for (const auto& [gx, gy] : {std::pair{xa, ya}, std::pair{xa, yb}, std::pair{xb, ya}, std::pair{xb, yb}}) {
                double x = 0, y = 0;
                croptool::Turn(gx, gy, m_frame.centre.x, m_frame.centre.y, m_frame.angle, &x, &y);
                const plat::Point g = view.CanvasToOverlay(plat::Point{croptool::Round(x), croptool::Round(y)});
                line(plat::Point{g.x - 3, g.y}, plat::Point{g.x + 4, g.y}, false, 255);
                line(plat::Point{g.x, g.y - 3}, plat::Point{g.x, g.y + 4}, false, 255);
            }
        }
    }
    if (const Bitmap32* handle = skin.icons.At(kIconIndicator))
        for (const plat::Point& p : o)
            AlphaBlendOnto(overlay, handle, p.x - croptool::kHandleReach, p.y - croptool::kHandleReach, true, nullptr, 256);
    if (!m_bFreeCorners)
        if (const Bitmap32* handle = skin.icons.At(kIconIndicator + 1))
            for (const plat::Point& m : m_frame.midpoints) {
                const plat::Point p = view.CanvasToOverlay(m);
                AlphaBlendOnto(overlay, handle, p.x - croptool::kHandleReach, p.y - croptool::kHandleReach, true, nullptr, 256);
            }
    if (const Bitmap32* button = m_images.At(kApplyImage)) {
        const plat::Point at = ApplyButtonPlace(ow);
        // Dimmed while the pointer rests on it, so that it answers the hover.
        AlphaBlendOnto(overlay, button, at.x, at.y, true, nullptr, m_nHitPart == kPartApply ? 192 : 256);
        // Kept in overlay pixels for HitTest, so the clickable area follows the button as last
        // drawn.
        m_applyRect = plat::Rect{at.x, at.y, at.x + kApplySide, at.y + kApplySide};
    }
}
