/*
 * Shows the part of a picture that fills a small view at the final scale, and lets the user move
 * that part by dragging or by clicking the navigator. A new target size, a new view rectangle, a
 * drag or a jump goes through ComputeArea, which settles m_area and drops the old display; until a
 * new result comes, Draw samples the source itself. CutPreviewSource copies the area out for the
 * preview run, and ShowResult turns the run's result into the 8-bit display that BlitDisplay
 * copies to the back buffer. SetSource only stores its values, so ComputeArea has to run after it
 * before there is an area to draw.
 */
#include "enlarger/FilterPicView.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "engine/AlgorithmThread.h"
#include "enlarger/EnlargerPage.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Resample.h"
#include "platform/Cursor.h"
#include "platform/Thread.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

namespace {

// The right and bottom edges count as outside, so an empty rectangle holds no point; OnLButtonDown
// relies on this when it divides by the navigator's height.
bool Inside(const plat::Rect& r, plat::Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

CSFilterPicView::CSFilterPicView() { m_nFlags = 3; }

CSFilterPicView::~CSFilterPicView() = default;

// Negative source sizes become 0 because those fields are unsigned and would wrap to huge values;
// the target keeps the raw value and is raised to 1 where it divides. The emptied area makes the
// next ComputeArea start from the middle of the new picture instead of the old centre.
void CSFilterPicView::SetSource(Bitmap64* source, int32_t width, int32_t height) {
    CDrawLock lock(this);
    m_pSource = source;
    m_nSourceWidth = uint32_t(std::max(width, 0));
    m_nSourceHeight = uint32_t(std::max(height, 0));
    m_nTargetWidth = width;
    m_nTargetHeight = height;
    m_area = plat::Rect{};
}

void CSFilterPicView::SetTargetSize(int32_t width, int32_t height) {
    {
        CDrawLock lock(this);
        m_nTargetWidth = width;
        m_nTargetHeight = height;
    }
    // These calls stay outside the block, so the request does not reach the owner with this lock
    // held; ComputeArea takes the lock for itself.
    ComputeArea();
    RequestPreview();
}

void CSFilterPicView::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    {
        CDrawLock lock(this);
        CMessageSprite::SetRect(x, y, width, height);
        // In a view 404 wide the content runs from 1 up to, but not including, 402. That is 401
        // pixels, the same as width - 3 below.
        m_content = plat::Rect{1, 1, width - 2, height - 2};
        m_nViewWidth = width - 3;
        m_nViewHeight = height - 3;
    }
    EnsureBackBuffer();
    ComputeArea();
    RequestPreview();
}

bool CSFilterPicView::OnCreate() {
    if (!m_pOwner)
        return false;
    // Repeats the layout with the rectangle the view already has, now that there is an owner to
    // take the preview request.
    SetRect(m_rect.left, m_rect.top, Width(), Height());
    return true;
}

bool CSFilterPicView::AreaIsWhole() const {
    return m_area.left == 0 && m_area.top == 0 && m_area.right == SourceW() && m_area.bottom == SourceH();
}

void CSFilterPicView::ComputeArea() {
    CDrawLock lock(this);
    if (!m_pSource)
        return;
    const int32_t sW = SourceW(), sH = SourceH();
    const int32_t tW = std::max(m_nTargetWidth, 1), tH = std::max(m_nTargetHeight, 1);
    // The view size converted from target to source pixels, rounded up so that no edge of the view
    // stays uncovered, and capped at the source size. With a view 401 wide, a source of 1000 and a
    // target of 4000 the quotient is 100.25, and the added 0.99999 makes it 101.
    const int32_t aw = std::min(int32_t(double(m_nViewWidth) * sW / tW + 0.99999), sW);
    const int32_t ah = std::min(int32_t(double(m_nViewHeight) * sH / tH + 0.99999), sH);
    const bool empty = m_area.right == m_area.left;
    // cx2 and cy2 are twice the centre, just as left + right is. Any area that is not empty,
    // however small, therefore hands its centre on to the new one.
    const int32_t cx2 = empty ? sW : m_area.left + m_area.right;
    const int32_t cy2 = empty ? sH : m_area.top + m_area.bottom;
    plat::Rect a;
    a.left = cx2 / 2 - aw / 2;
    a.top = cy2 / 2 - ah / 2;
    a.right = a.left + aw;
    a.bottom = a.top + ah;
    // Both edges move together, so the size is kept: -20 to 80 becomes 0 to 100. Since the area is
    // no larger than the source, correcting one side cannot push it out at the other.
    if (a.left < 0) {
        a.right -= a.left;
        a.left = 0;
    }
    if (a.right > sW) {
        a.left -= a.right - sW;
        a.right = sW;
    }
    if (a.top < 0) {
        a.bottom -= a.top;
        a.top = 0;
    }
    if (a.bottom > sH) {
        a.top -= a.bottom - sH;
        a.bottom = sH;
    }
    m_area = a;
    // The display belongs to the previous area. Without it Draw samples the source until
    // ShowResult brings a new one.
    ReleasePixels(&m_display);
    if (!AreaIsWhole() && sW > 0 && sH > 0) {
        // The longer side gets the full 150 and the other follows in proportion: a source of 3000
        // by 2000 gives 150 by 100. The rectangle itself comes out one pixel larger each way, 151
        // by 101.
        int32_t nw = kNavigatorSide, nh = kNavigatorSide;
        if (sW >= sH)
            nh = sH * kNavigatorSide / sW;
        else
            nw = sW * kNavigatorSide / sH;
        m_navigator = plat::Rect{m_content.right - nw - 2, m_content.top + 1, m_content.right - 1, m_content.top + nh + 2};
    } else {
        m_navigator = plat::Rect{};
    }
    m_bDirty = 1;
}

bool CSFilterPicView::CutPreviewSource() {
    const plat::Rect a = m_area;
    // The area is checked against the bitmap's own size, not the size handed to SetSource, because
    // the row copies below would otherwise read past its pixels.
    if (!m_pSource || !m_pSource->HasPixels() || a.right <= a.left || a.bottom <= a.top || a.left < 0 ||
        a.top < 0 || uint32_t(a.right) > m_pSource->width || uint32_t(a.bottom) > m_pSource->height)
        return false;
    if (!m_previewSource.Create(uint32_t(a.right - a.left), uint32_t(a.bottom - a.top)))
        return false;
    for (int32_t y = a.top; y < a.bottom; ++y)
        std::memcpy(m_previewSource.Row(uint32_t(y - a.top)), m_pSource->Row(uint32_t(y)) + size_t(a.left) * 4,
                    size_t(a.right - a.left) * Bitmap64::kBytesPerPixel);
    return true;
}

void CSFilterPicView::ShowResult() {
    // Converted aside, then moved in under the lock: the render thread never
    // waits for the conversion nor sees a half-written display.
    OwnedBitmap32 picture;
    const bool made = m_previewResult.HasPixels() && picture.Create(m_previewResult.width, m_previewResult.height) &&
                      m_previewResult.ToBitmap32Plain(&picture);
    CDrawLock lock(this);
    if (!m_previewResult.HasPixels())
        return;
    // A result that cannot be converted leaves no display, so Draw goes back to sampling instead
    // of showing an earlier run's picture. Without a result the display stays as it is.
    if (made) {
        TakePixels<Bitmap32>(&m_display, &picture);
        m_bDirty = 1;
    } else {
        ReleasePixels(&m_display);
    }
}

// ------------------------------------------------------------------ drawing

bool CSFilterPicView::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    // Opaque, as the photo view's background: with a clear one, what lay
    // under the view showed around the picture, black in some tiles and the
    // tab frame's grey in others.
    std::fill_n(m_backBuffer.Row32(0), size_t(m_backBuffer.width) * m_backBuffer.height, SkinColour(kSkinText));
    if (m_pSource && m_pSource->HasPixels() && m_area.right > m_area.left) {
        // During a drag the source is sampled even if a display is still there, as it is between
        // the press and the first move.
        if (!m_display.HasPixels() || m_bPanning)
            DrawDirect();
        else
            BlitDisplay();
        if (m_navigator.right > m_navigator.left)
            DrawAreaNavigator();
    }
    MarkAllDirty();
    return true;
}

void CSFilterPicView::DrawDirect() {
    const int32_t sW = SourceW(), sH = SourceH();
    const int32_t tW = std::max(m_nTargetWidth, 1), tH = std::max(m_nTargetHeight, 1);
    const int32_t aw = m_area.right - m_area.left, ah = m_area.bottom - m_area.top;
    // The picture's size in the view, centred in the content; negative
    // offsets when it is larger than the view.
    const int32_t pw = int32_t(double(aw) * tW / sW), ph = int32_t(double(ah) * tH / sH);
    // A picture 404 wide in a view of 401 starts at 1 + (401 - 404) / 2 = 0, one pixel left of the
    // content, and m_pictureRect is cut back to the content. Presses and the cursor are tested
    // against that rectangle, so BlitDisplay sets it too.
    const int32_t x0 = m_content.left + (m_nViewWidth - pw) / 2, y0 = m_content.top + (m_nViewHeight - ph) / 2;
    m_pictureRect = plat::Rect{std::max(m_content.left, x0), std::max(m_content.top, y0),
                               std::min(m_content.right, x0 + pw), std::min(m_content.bottom, y0 + ph)};
    const Bitmap64& src = *m_pSource;
    // Source pixels per view pixel. At a fourfold target fx is 0.25, so the first four view pixels
    // from x0 give 0.125, 0.375, 0.625 and 0.875, which all fall on the area's first column.
    const double fx = double(sW) / tW, fy = double(sH) / tH;
    const int32_t left = std::max(m_pictureRect.left, 0), top = std::max(m_pictureRect.top, 0);
    const int32_t right = std::min<int32_t>(m_pictureRect.right, int32_t(m_backBuffer.width));
    const int32_t bottom = std::min<int32_t>(m_pictureRect.bottom, int32_t(m_backBuffer.height));
    if (right <= left || bottom <= top)
        return;
    // The source column of every view column; -1 outside the source. Each
    // view pixel takes the source pixel under its centre, so that at every
    // factor all source pixels get equal widths.
    std::vector<int32_t> columns(size_t(right - left));
    for (int32_t x = left; x < right; ++x) {
        const int32_t sx = m_area.left + int32_t(std::floor((x - x0 + 0.5) * fx));
        columns[size_t(x - left)] = sx < 0 || sx >= sW || uint32_t(sx) >= src.width ? -1 : sx;
    }
    // Enlarged, neighbouring view pixels share a source pixel: it is converted
    // once and copied, and a row that repeats the one above is copied whole.
    plat::ParallelForRange(top, bottom, 16, [&](int64_t from, int64_t to) {
        // Starts anew for each range, so that the row copy below only takes a row this range has
        // written itself; the row above the range may still be in another thread's hands.
        int32_t lastRow = -1;
        for (int32_t y = int32_t(from); y < int32_t(to); ++y) {
            const int32_t sy = m_area.top + int32_t(std::floor((y - y0 + 0.5) * fy));
            if (sy < 0 || sy >= sH || uint32_t(sy) >= src.height)
                continue;
            uint32_t* out = m_backBuffer.Row32(uint32_t(y));
            if (sy == lastRow && y > from) {
                std::memcpy(out + left, m_backBuffer.Row32(uint32_t(y - 1)) + left, size_t(right - left) * 4);
                continue;
            }
            lastRow = sy;
            const uint16_t* in = src.Row(uint32_t(sy));
            int32_t lastColumn = -1;
            uint32_t converted = 0;
            for (int32_t x = left; x < right; ++x) {
                const int32_t sx = columns[size_t(x - left)];
                if (sx < 0)
                    continue;
                if (sx != lastColumn) {
                    WorkingPixelToBgra8(in + size_t(sx) * 4, reinterpret_cast<uint8_t*>(&converted));
                    lastColumn = sx;
                }
                out[x] = converted;
            }
        }
    });
}

void CSFilterPicView::BlitDisplay() {
    const plat::Rect c = m_content;
    const int32_t ox = (c.right - c.left - int32_t(m_display.width)) / 2 + c.left;
    const int32_t oy = (c.bottom - c.top - int32_t(m_display.height)) / 2 + c.top;
    m_pictureRect = plat::Rect{std::max(c.left, ox), std::max(c.top, oy),
                              std::min(c.right, ox + int32_t(m_display.width)),
                              std::min(c.bottom, oy + int32_t(m_display.height))};
    const int32_t right = std::min<int32_t>(m_pictureRect.right, int32_t(m_backBuffer.width));
    const int32_t bottom = std::min<int32_t>(m_pictureRect.bottom, int32_t(m_backBuffer.height));
    const int32_t left = std::max(m_pictureRect.left, 0);
    if (right <= left)
        return;
    // The display is centred but not scaled, so one larger than the content loses its edges. At
    // 404 pixels in a content of 401, ox is 0 and left is 1, and each row is copied from display
    // column 1 on.
    for (int32_t y = std::max(m_pictureRect.top, 0); y < bottom; ++y)
        std::memcpy(m_backBuffer.Row32(uint32_t(y)) + left, m_display.Row32(uint32_t(y - oy)) + (left - ox),
                    size_t(right - left) * 4);
}

void CSFilterPicView::DrawAreaNavigator() {
    const plat::Rect n = m_navigator;
    const int32_t nW = n.right - n.left, nH = n.bottom - n.top;
    const int32_t sW = std::max(SourceW(), 1), sH = std::max(SourceH(), 1);
    // In a navigator 151 wide for a source of 3000, an area from 1500 to 1800 lands at 75 to 90
    // from the left edge.
    const plat::Rect mapped{n.left + nW * m_area.left / sW, n.top + nH * m_area.top / sH,
                            n.left + nW * m_area.right / sW, n.top + nH * m_area.bottom / sH};
    Bitmap32 thumb;
    if (nW <= 0 || nH <= 0 || !m_pSource->ScaleToBitmap32(&thumb, uint32_t(nW), uint32_t(nH), 2, nullptr)) {
        ReleasePixels(&thumb);
        return;
    }
    const int32_t bw = int32_t(m_backBuffer.width), bh = int32_t(m_backBuffer.height);
    // The loops reach one pixel beyond the navigator on each side for the ring. A ring pixel
    // becomes (old + 512) / 3, so black turns to 170 and white stays at 255 without overflow; the
    // area is filled with white and the rest darkened to a third. Only the three colour bytes
    // change, not the alpha.
    for (int32_t y = std::max(n.top - 1, 0); y <= std::min(n.bottom, bh - 1); ++y) {
        uint8_t* row = reinterpret_cast<uint8_t*>(m_backBuffer.Row32(uint32_t(y)));
        for (int32_t x = std::max(n.left - 1, 0); x <= std::min(n.right, bw - 1); ++x) {
            uint8_t* px = row + size_t(x) * 4;
            const bool ring = y == n.top - 1 || y == n.bottom || x == n.left - 1 || x == n.right;
            const bool inArea = x >= mapped.left && x < mapped.right && y >= mapped.top && y < mapped.bottom;
            for (int c = 0; c < 3; ++c)
                px[c] = ring ? uint8_t((px[c] + 512) / 3) : inArea ? uint8_t(255) : uint8_t(px[c] / 3);
        }
    }
    AlphaBlendOnto(&m_backBuffer, &thumb, n.left, n.top, false, nullptr, 160);
    ReleasePixels(&thumb);
    // One opaque black pixel marks the centre of the area; it is drawn last, or the thumbnail
    // would be blended over it.
    const int32_t cx = (mapped.left + mapped.right) / 2, cy = (mapped.top + mapped.bottom) / 2;
    if (cx >= 0 && cy >= 0 && cx < bw && cy < bh)
        m_backBuffer.Row32(uint32_t(cy))[cx] = 0xFF000000u;
}

// -------------------------------------------------------------------- mouse

void CSFilterPicView::OnLButtonDown(plat::Point point, uint32_t) {
    m_pressPoint = point;
    if (!m_pSource || AreaIsWhole() || m_bPanning)
        return;
    // The navigator is tested first because it lies over the picture. A press 75 pixels into a
    // navigator 151 wide, for a source of 3000, gives px = 1490. If that is already the centre,
    // nothing happens and the display is kept.
    const plat::Rect n = m_navigator;
    if (n.right > n.left && Inside(n, point)) {
        const int32_t px = SourceW() * (point.x - n.left) / (n.right - n.left);
        const int32_t py = SourceH() * (point.y - n.top) / (n.bottom - n.top);
        if (px == (m_area.left + m_area.right) / 2 && py == (m_area.top + m_area.bottom) / 2)
            return;
        {
            CDrawLock lock(this);
            // Only carries the new centre: px = 500 gives 499 to 501, which ComputeArea widens
            // around 500 to the full size and moves inside the source.
            m_area = plat::Rect{px - 1, py - 1, px + 1, py + 1};
        }
        ComputeArea();
        RequestPreview();
        return;
    }
    if (Inside(m_pictureRect, point)) {
        m_bPanning = 1;
        m_areaAtPress = m_area;
        if (m_pWindow)
            m_pWindow->SetMouseCapture(this);
        m_bDirty = 1;
    }
}

void CSFilterPicView::OnMouseMove(plat::Point point, uint32_t flags) {
    if (!m_bPanning) {
        CMessageSprite::OnMouseMove(point, flags);
        return;
    }
    // The way from the press point in source pixels: 40 view pixels at a source of 1000 and a
    // target of 4000 make 10. Measuring from the press, not from the last event, keeps rounding
    // errors from adding up. The area moves against the mouse, so the picture follows it.
    const int32_t ddx = int32_t(double(point.x - m_pressPoint.x) * SourceW() / std::max(m_nTargetWidth, 1));
    const int32_t ddy = int32_t(double(point.y - m_pressPoint.y) * SourceH() / std::max(m_nTargetHeight, 1));
    // Compared with the current area, not with no move: back at the press
    // point the area returns to where it was.
    const plat::Rect next{m_areaAtPress.left - ddx, m_areaAtPress.top - ddy, m_areaAtPress.right - ddx,
                          m_areaAtPress.bottom - ddy};
    if (next.left == m_area.left && next.top == m_area.top)
        return;
    {
        CDrawLock lock(this);
        m_area = next;
    }
    // Holds the area inside the source and drops the display. The steps of a drag request no
    // preview; OnLButtonUp does so at the end.
    ComputeArea();
}

void CSFilterPicView::OnLButtonUp(plat::Point point, uint32_t) {
    if (!m_bPanning)
        return;
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
    m_bPanning = 0;
    if (point.x != m_pressPoint.x || point.y != m_pressPoint.y)
        RequestPreview();
    // Also needed after a click without a move: the display still exists, and Draw has to change
    // back to it from sampling.
    m_bDirty = 1;
}

void CSFilterPicView::OnCaptureLost() { m_bPanning = 0; }

bool CSFilterPicView::OnSetCursor(plat::Point point) {
    plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    if (!wnd)
        return CMessageSprite::OnSetCursor(point);
    // The same order of tests as in OnLButtonDown, so the cursor shows what a press at this point
    // would do.
    if (m_navigator.right > m_navigator.left && Inside(m_navigator, point)) {
        wnd->SetCursor(plat::CCursor::System(plat::IDC_CROSS));
        return true;
    }
    if (m_pSource && !AreaIsWhole() && Inside(m_pictureRect, point) && UIResources().cursor) {
        wnd->SetCursor(UIResources().cursor.get());
        return true;
    }
    return CMessageSprite::OnSetCursor(point);
}

// ------------------------------------------------------------ enlarge view

void CEnlargePicView::RequestPreview() {
    // The layout can run before the view has an owner. The request is then dropped, and OnCreate
    // lays the view out again later.
    if (m_pOwner)
        m_pOwner->RequestPreview();
}
