/*
 * Shows a picture scaled into a frame and turns mouse drags into a crop rectangle. PreparePicture
 * makes the scaled base once; after that each change of the crop goes through SetCrop, which
 * rebuilds the darkened display image and the eight handle points under the lock. A press stores
 * the handle, the picture point and the crop, and every move computes a new rectangle from them
 * with DragResult. Mouse points are in dialog coordinates and the crop in picture pixels, with
 * ToPicture between them.
 */
#include "enlarger/CropDlg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/Cursor.h"
#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr uint32_t kOutlineColour = SkinPixel(230, 230, 230);
constexpr int32_t kFrameGrey = 32;

// A side computed from the other through the ratio, kept within the picture
// before it becomes an integer: a large ratio must not overflow.
int32_t RatioSide(double value, int32_t limit) { return int32_t(std::clamp(value, 0.0, double(limit))); }

// Right and bottom are exclusive, so they may equal the width and height.
bool Inside(const plat::Rect& r, int32_t w, int32_t h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h;
}

}  // namespace

CCropDlg::CCropDlg() = default;

CCropDlg::~CCropDlg() = default;

// The ratio controls are set up only once the picture and its full-size crop exist; a failure in
// either step fails the dialog.
bool CCropDlg::OnInitDialog() { return PreparePicture() && InitRatioControls(true); }

bool CCropDlg::PreparePicture() {
    CDialogControl* frame = GetControl(kFrameControl);
    if (!m_pPicture || !m_pPicture->HasPixels() || !frame)
        return false;
    const plat::Rect box{frame->m_rect.left + kFrameInset, frame->m_rect.top + kFrameInset,
                         frame->m_rect.right - kFrameInset, frame->m_rect.bottom - kFrameInset};
    const int64_t bw = box.Width(), bh = box.Height(), w = PictureWidth(), h = PictureHeight();
    if (bw <= 0 || bh <= 0)
        return false;
    plat::Rect placed;
    // Compares the shapes by cross products, without fractions. A 4000 x 3000 picture in a 400 x
    // 400 box gives 1600000 against 1200000, so the width fills the box, the height becomes 400 *
    // 3000 / 4000 = 300, and 50 rows stay free above.
    if (bh * w < bw * h) {
        // At least one pixel remains, however narrow the picture is.
        const int32_t pw = int32_t(std::max<int64_t>(bh * w / h, 1));
        placed.left = box.left + int32_t((bw - pw) / 2);
        placed.top = box.top;
        placed.right = placed.left + pw;
        placed.bottom = box.bottom;
    } else {
        const int32_t ph = int32_t(std::max<int64_t>(bw * h / w, 1));
        placed.left = box.left;
        placed.top = box.top + int32_t((bh - ph) / 2);
        placed.right = box.right;
        placed.bottom = placed.top + ph;
    }
    OwnedBitmap32 full;
    if (!full.Create(m_pPicture->width, m_pPicture->height) || !m_pPicture->ToBitmap32Plain(&full))
        return false;
    // Only the user-interface thread reads the base image.
    if (!full.ScaleTo(&m_base, uint32_t(placed.Width()), uint32_t(placed.Height()), 2, nullptr))
        return false;
    // Placement, crop, display image and handles change under one lock, so a holder of it never
    // meets a mix of old and new.
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    m_pictureRect = placed;
    m_crop = plat::Rect{0, 0, PictureWidth(), PictureHeight()};
    RebuildDisplay();
    return m_display.HasPixels();
}

// Starts from the clean base each time; darkening the previous display again would make the
// outside blacker with every mouse move.
void CCropDlg::RebuildDisplay() {
    if (!m_base.HasPixels() || !m_pPicture)
        return;
    const uint32_t dw = m_base.width, dh = m_base.height;
    // The buffer is kept while its size fits, so a drag does not allocate on each move.
    if ((m_display.width != dw || m_display.height != dh || !m_display.HasPixels()) && !m_display.Create(dw, dh))
        return;
    std::memcpy(m_display.pixels, m_base.pixels, m_base.byteSize);
    const int64_t w = PictureWidth(), h = PictureHeight();
    const int64_t left = dw * m_crop.left / w, right = dw * m_crop.right / w;
    const int64_t top = dh * m_crop.top / h, bottom = dh * m_crop.bottom / h;
    for (uint32_t y = 0; y < dh; ++y) {
        uint8_t* p = m_display.pixels + size_t(y) * dw * 4;
        const bool rowInside = y >= top && y < bottom;
        for (uint32_t x = 0; x < dw; ++x, p += 4) {
            if (rowInside && x >= left && x < right)
                continue;
            // Outside the crop a channel keeps a third of its value, 90 becoming 30, and alpha is
            // not touched.
            p[0] = uint8_t(p[0] / 3);
            p[1] = uint8_t(p[1] / 3);
            p[2] = uint8_t(p[2] / 3);
        }
    }
    const int64_t pl = m_pictureRect.left, pt = m_pictureRect.top;
    const int64_t pw = m_pictureRect.Width(), ph = m_pictureRect.Height();
    // Crop edges in dialog coordinates: with the picture placed at 50 and 400 wide, an edge at
    // 1000 of 4000 lands on 50 + 400 * 1000 / 4000 = 150.
    const int32_t xl = int32_t(pl + pw * m_crop.left / w), xr = int32_t(pl + pw * m_crop.right / w);
    const int32_t yt = int32_t(pt + ph * m_crop.top / h), yb = int32_t(pt + ph * m_crop.bottom / h);
    const int32_t xc = (xl + xr) / 2, yc = (yt + yb) / 2;
    // Row by row from the top left: 0, 2, 5 and 7 are corners, 1 and 6 the top and bottom middles,
    // 3 and 4 the left and right ones. The cases of DragResult and the outline in Draw rely on
    // this order.
    const plat::Point handles[8] = {{xl, yt}, {xc, yt}, {xr, yt}, {xl, yc}, {xr, yc}, {xl, yb}, {xc, yb}, {xr, yb}};
    std::copy(std::begin(handles), std::end(handles), m_handles);
}

bool CCropDlg::Draw(uint32_t now) {
    if (!CLockRatioDlg::Draw(now))
        return false;
    Bitmap32* bb = &m_backBuffer;
    if (CDialogControl* frame = GetControl(kFrameControl)) {
        // Cut to the back buffer, so the loops cannot write outside it when the frame reaches over
        // its edge.
        const plat::Rect r = RectIntersect(frame->m_rect, plat::Rect{0, 0, int32_t(bb->width), int32_t(bb->height)});
        for (int32_t y = r.top; y < r.bottom; ++y) {
            uint8_t* p = reinterpret_cast<uint8_t*>(bb->Row32(uint32_t(y)) + r.left);
            for (int32_t x = r.left; x < r.right; ++x, p += 4) {
                if (x == frame->m_rect.left)
                    continue;
                // A pixel with alpha 0 counts as opaque. The channel moves toward the grey by its
                // alpha: 200 at alpha 128 becomes 200 - 84 = 116, and at alpha 255 it becomes 32.
                const int32_t a = p[3] == 0 ? 255 : p[3];
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(p[c] + (kFrameGrey - p[c]) * a / 255);
                p[3] = uint8_t(a);
            }
        }
    }
    if (m_display.HasPixels()) {
        AlphaBlendOnto(bb, &m_display, m_pictureRect.left, m_pictureRect.top, false, nullptr, 256);
        CSkinImages& skin = UIResources().skinImages;
        // The outline starts at the top left corner and goes through the corners 2, 7 and 5 back
        // to 0.
        skin.Pen() = m_handles[0];
        for (int index : {2, 7, 5, 0})
            DrawLineAA(skin, bb, m_handles[index], kOutlineColour, 10, false, 255);
        if (const Bitmap32* icon = skin.icons.At(kIconIndicator))
            for (const plat::Point& h : m_handles)
                AlphaBlendOnto(bb, icon, h.x - kHandleReach, h.y - kHandleReach, false, nullptr, 256);
    }
    MarkAllDirty();
    return true;
}

// Stores the rectangle as given, without a check; DragResult does the fitting beforehand.
void CCropDlg::SetCrop(const plat::Rect& crop) {
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    m_crop = crop;
    RebuildDisplay();
    m_bDirty = 1;
}

// Handles are tested before the move, so they win where they lie over the picture, and the lowest
// index wins where two overlap. The distance is strict: 4 pixels off grabs a handle, 5 does not.
int32_t CCropDlg::HitTest(plat::Point point) const {
    for (int32_t i = 0; i < 8; ++i)
        if (std::abs(point.x - m_handles[i].x) < kHandleReach && std::abs(point.y - m_handles[i].y) < kHandleReach)
            return i;
    // A crop of the whole picture has no room to move. Otherwise the move starts anywhere on the
    // picture, also outside the crop.
    if (m_pPicture && RectContains(m_pictureRect, point) &&
        m_crop != plat::Rect{0, 0, PictureWidth(), PictureHeight()})
        return kMove;
    return kNoDrag;
}

plat::Point CCropDlg::ToPicture(plat::Point point) const {
    // An empty rectangle counts as one pixel wide and high, which keeps the divisions below from
    // dividing by zero.
    const int64_t pw = std::max(m_pictureRect.Width(), 1), ph = std::max(m_pictureRect.Height(), 1);
    return plat::Point{int32_t(int64_t(point.x - m_pictureRect.left) * PictureWidth() / pw),
                       int32_t(int64_t(point.y - m_pictureRect.top) * PictureHeight() / ph)};
}

// Works in three stages: the handle's edges follow the point, the ratio lock derives the other
// side, and the result is fitted into the picture. A move is shifted back inside, while a handle
// drag stops on its way to the proposal.
plat::Rect CCropDlg::DragResult(int32_t mode, plat::Point at) const {
    const int32_t w = PictureWidth(), h = PictureHeight();
    const plat::Rect& pressed = m_cropAtPress;
    if (!Inside(pressed, w, h))
        return m_crop;
    int32_t L = m_crop.left, T = m_crop.top, R = m_crop.right, B = m_crop.bottom;
    const int32_t px = at.x, py = at.y;
    switch (mode) {
    // A dragged edge stops kMinSide short of the opposite one: with the right edge at 100, a point
    // at 98 puts the left edge at 95.
    case 0: T = std::min(py, B - kMinSide); L = std::min(px, R - kMinSide); break;
    case 1: T = std::min(py, B - kMinSide); break;
    case 2: R = std::max(px, L + kMinSide); T = std::min(py, B - kMinSide); break;
    case 3: L = std::min(px, R - kMinSide); break;
    case 4: R = std::max(px, L + kMinSide); break;
    case 5: L = std::min(px, R - kMinSide); B = std::max(py, T + kMinSide); break;
    case 6: B = std::max(py, T + kMinSide); break;
    case 7: B = std::max(py, T + kMinSide); R = std::max(px, L + kMinSide); break;
    case kMove:
        // The offset is taken from the press and not from the last move, so clamping at a border
        // does not add up over the drag.
        L = pressed.left + (px - m_press.x);
        R = pressed.right + (px - m_press.x);
        T = pressed.top + (py - m_press.y);
        B = pressed.bottom + (py - m_press.y);
        break;
    default: return m_crop;
    }
    if (m_bLock) {
        const double ratio = double(m_nRatioWidth) / double(m_nRatioHeight);
        switch (mode) {
        // At a corner the width leads and the opposite edge stays put: at 3:2 a width of 300 gives
        // a height of 200, measured up from the bottom or down from the top.
        case 0: case 2: T = B - RatioSide((R - L) / ratio, h); break;
        case 5: case 7: B = T + RatioSide((R - L) / ratio, h); break;
        // The top and bottom handles let the height lead, and the new width is spread around the
        // old centre.
        case 1: case 6: {
            const int32_t side = RatioSide((B - T) * ratio, w);
            L = (L + R) / 2 - side / 2;
            R = L + side;
            break;
        }
        case 3: case 4: {
            const int32_t side = RatioSide((R - L) / ratio, h);
            T = (T + B) / 2 - side / 2;
            B = T + side;
            break;
        }
        // A move under the lock shrinks the side that is too long: 300 x 100 at 3:2 compares 300
        // with 600 and becomes 150 x 100.
        default:
            if (double(B - T) * m_nRatioWidth < double(R - L) * m_nRatioHeight)
                R = L + RatioSide((B - T) * ratio, w);
            else
                B = T + RatioSide((R - L) / ratio, h);
            break;
        }
    }
    if (mode == kMove) {
        if (R < L)
            std::swap(L, R);
        if (B < T)
            std::swap(T, B);
        // The size is capped before the shifts, so a shift away from one border cannot push the
        // rectangle over the opposite one. In a picture 100 wide, 80..120 becomes 60..100.
        R = std::min(R, L + w);
        B = std::min(B, T + h);
        if (L < 0) { R -= L; L = 0; }
        if (T < 0) { B -= T; T = 0; }
        if (R > w) { L -= R - w; R = w; }
        if (B > h) { T -= B - h; B = h; }
        return plat::Rect{L, T, R, B};
    }
    // The handle moves toward the proposed rectangle as far as it still fits
    // the picture, found by bisection; the last step is never taken.
    const plat::Rect proposed{L, T, R, B};
    // The largest distance an edge travels, so one step moves no edge by more than about a pixel.
    const int64_t steps = std::max({std::abs(int64_t(proposed.left) - pressed.left),
                                    std::abs(int64_t(proposed.right) - pressed.right),
                                    std::abs(int64_t(proposed.top) - pressed.top),
                                    std::abs(int64_t(proposed.bottom) - pressed.bottom)});
    // A change of one pixel or less keeps the current crop.
    if (steps <= 1)
        return m_crop;
    auto between = [&](int64_t u) {
        auto mix = [&](int32_t from, int32_t to) { return int32_t((from * (steps - u) + int64_t(to) * u) / steps); };
        return plat::Rect{mix(pressed.left, proposed.left), mix(pressed.top, proposed.top),
                          mix(pressed.right, proposed.right), mix(pressed.bottom, proposed.bottom)};
    };
    plat::Rect best = pressed;
    // low is a step known to fit, starting with the pressed rectangle, and upper is one that
    // failed or the untested end. Both ends of the path are joined linearly, so once a step falls
    // outside, later ones do too. With 10 steps that all fit, the probes are 5, 8 and 9.
    int64_t low = 0, u = steps / 2, upper = steps;
    for (;;) {
        const plat::Rect probe = between(u);
        if (Inside(probe, w, h)) {
            best = probe;
            low = u;
            u = upper;
        } else {
            upper = u;
        }
        if (u < low + 2)
            break;
        u = (low + u + 1) / 2;
    }
    return best;
}

void CCropDlg::OnLButtonDown(plat::Point point, uint32_t flags) {
    if (m_nDragMode == kNoDrag && m_pPicture) {
        const int32_t hit = HitTest(point);
        if (hit != kNoDrag) {
            // The dialog's fields are read before the drag, since DragResult uses the ratio; if
            // that fails, no drag starts.
            if (!UpdateData(true))
                return;
            m_nDragMode = hit;
            m_press = ToPicture(point);
            m_cropAtPress = m_crop;
            // Capture keeps the moves and the release coming to the dialog when the mouse leaves
            // it.
            if (m_pWindow)
                m_pWindow->SetMouseCapture(this);
            return;
        }
    }
    CLockRatioDlg::OnLButtonDown(point, flags);
}

void CCropDlg::OnMouseMove(plat::Point point, uint32_t flags) {
    if (m_nDragMode == kNoDrag) {
        CLockRatioDlg::OnMouseMove(point, flags);
        return;
    }
    // Points beyond the picture count as its border, so a drag past the edge still reaches it; the
    // right border maps to the picture's width, the exclusive edge.
    const plat::Point clamped{std::clamp(point.x, m_pictureRect.left, m_pictureRect.right),
                              std::clamp(point.y, m_pictureRect.top, m_pictureRect.bottom)};
    SetCrop(DragResult(m_nDragMode, ToPicture(clamped)));
}

void CCropDlg::OnLButtonUp(plat::Point point, uint32_t flags) {
    if (m_nDragMode == kNoDrag) {
        CLockRatioDlg::OnLButtonUp(point, flags);
        return;
    }
    // Cleared before the capture is given up, so a capture-lost call during the release finds the
    // drag already over.
    m_nDragMode = kNoDrag;
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
}

// Ends the drag without restoring the pressed rectangle: the crop stays as the last move left it.
void CCropDlg::OnCaptureLost() {
    m_nDragMode = kNoDrag;
    CLockRatioDlg::OnCaptureLost();
}

bool CCropDlg::OnSetCursor(plat::Point point) {
    const int32_t hit = m_nDragMode != kNoDrag ? m_nDragMode : HitTest(point);
    if (hit == kNoDrag || !m_pWindow || !m_pWindow->Wnd())
        return CLockRatioDlg::OnSetCursor(point);
    int cursor = plat::IDC_SIZEALL;
    if (hit != kMove) {
        // The cursor follows the direction from the crop's centre, not the handle's number. An
        // offset of 80 across and 5 down gives 40 < 80, a horizontal arrow. Otherwise equal signs
        // of both offsets mean the diagonal from top left to bottom right, because y grows
        // downward.
        const int32_t cx = (m_handles[0].x + m_handles[7].x) / 2, cy = (m_handles[0].y + m_handles[7].y) / 2;
        const int32_t dx = std::abs(point.x - cx), dy = std::abs(point.y - cy);
        if (8 * dy < dx)
            cursor = plat::IDC_SIZEWE;
        else if (8 * dx < dy)
            cursor = plat::IDC_SIZENS;
        else
            cursor = int64_t(point.x - cx) * (point.y - cy) >= 1 ? plat::IDC_SIZENWSE : plat::IDC_SIZENESW;
    }
    m_pWindow->Wnd()->SetCursor(plat::CCursor::System(cursor));
    return true;
}
