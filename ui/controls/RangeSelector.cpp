/*
 * Paints a hue bar with its handles and knob, and turns mouse drags into new handle positions or a
 * new hue offset. A move records the part under the pointer, a press takes that recorded part as
 * the dragged one, and later moves go through UpdateDrag, which sets the dirty flag for Draw. The
 * rectangles serve both painting and hit testing, so they are placed again whenever a drag changes
 * a position.
 */
#include "ui/controls/RangeSelector.h"

#include <algorithm>
#include <cstring>

#include "imagecore/ColourPipeline.h"
#include "platform/Cursor.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr int32_t kKnobFrame = 15;
constexpr int32_t kOuterHandleFrame = 12;
constexpr int32_t kInnerHandleFrame = 13;

}  // namespace

CRangeSelector::CRangeSelector() { m_nFlags = SF_INPUT; }

void CRangeSelector::ResetRange() {
    CDrawLock g(this);
    m_nHandles[0] = 35000;
    m_nHandles[1] = 39000;
    m_nHandles[2] = 43000;
    m_nHandles[3] = 46000;
    PlaceParts();
    m_bDirty = 1;
}

bool CRangeSelector::OnCreate() {
    ResetRange();
    return true;
}

uint32_t CRangeSelector::ColourAt(int32_t value) {
    // The mask makes the hue wrap round the colour circle: value 1000 with offset 3000 gives
    // -2000, which becomes 63536.
    const uint16_t hue = uint16_t(uint32_t(value - m_nOffset) & 0xFFFF);
    // H in the R slot, S in G, L in B.
    uint16_t pixel[4] = {32768, 65535, hue, uint16_t(m_bEnabled ? 65535 : 20000)};
    HslToRgb64(pixel, 1);
    uint8_t out[4] = {};
    WorkingPixelToBgra8(pixel, out);
    uint32_t colour;
    std::memcpy(&colour, out, 4);
    return colour;
}

void CRangeSelector::PlaceParts() {
    m_barRect = plat::Rect{kInset, kInset, Width() - kInset, Height() - kInset};
    const int64_t bw = BarWidth(), bottom = m_barRect.bottom;
    const int32_t k = int32_t(int64_t(Width() - 16) * m_nOffset / 65536);
    m_knobRect = plat::Rect{k + 1, 1, k + 1 + kHandle, 1 + kHandle};
    for (int n = 0; n < 4; ++n) {
        // A handle's rectangle begins 7 pixels left of its position, a distance UpdateDrag relies
        // on to get back from rectangle to position. At width 272 the bar is 256 wide, so 35000
        // gives x = 8 + 136 = 144 and a rectangle from 137 to 149.
        const int32_t x = int32_t(m_barRect.left + bw * m_nHandles[n] / 65535);
        m_handleRects[n] = plat::Rect{x - 7, int32_t(bottom - 7), x + 5, int32_t(bottom + 5)};
    }
}

bool CRangeSelector::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    // Cleared first because the knob and handles are blended onto what is already there.
    std::memset(back->pixels, 0, back->byteSize);
    const int32_t opacity = m_bEnabled ? 255 : 128;
    DrawRectBorder(back, plat::Rect{7, 7, Width() - 7, Height() - 7}, SkinGrey(230), uint32_t(opacity));
    PlaceParts();
    const int64_t bw = BarWidth();
    // With a bar width of zero or less the body never runs, so bw is never a zero divisor.
    for (int32_t x = m_barRect.left; x < m_barRect.right; ++x) {
        const int32_t hue = int32_t(m_nScaleStart + (x - m_barRect.left) * int64_t(m_nScaleEnd - m_nScaleStart) / bw);
        const uint32_t colour = ColourAt(hue);
        for (int32_t y = std::max(m_barRect.top, 0); y < std::min<int32_t>(m_barRect.bottom, int32_t(back->height)); ++y)
            if (x >= 0 && x < int32_t(back->width))
                back->Row32(uint32_t(y))[x] = colour;
    }
    const Bitmap32List& icons = UIResources().skinImages.icons;
    if (const Bitmap32* knob = icons.At(kKnobFrame))
        AlphaBlendOnto(back, knob, m_knobRect.left, m_knobRect.top, true, nullptr, opacity);
    const int32_t k = m_knobRect.left - 1;
    DrawRectBorder(back, plat::Rect{k + 2, 0, k + 13, 2}, SkinPixel(255, 0, 0), uint32_t(opacity));
    // The inner handles are painted last and lie on top where they overlap the outer ones; PartAt
    // tests them first to match.
    for (int n : {0, 3, 1, 2}) {
        const Bitmap32* image = icons.At(size_t(n == 0 || n == 3 ? kOuterHandleFrame : kInnerHandleFrame));
        if (image)
            AlphaBlendOnto(back, image, m_handleRects[n].left, m_handleRects[n].top, true, nullptr, opacity);
    }
    MarkAllDirty();
    return true;
}

int32_t CRangeSelector::PartAt(plat::Point point) const {
    for (int n : {2, 1, 0, 3})
        if (RectContains(m_handleRects[n], point))
            return n;
    if (RectContains(m_knobRect, point))
        return kKnob;
    // A selector of 16 pixels or less has no bar to hit.
    const int64_t bw = BarWidth();
    if (bw > 0 && RectContains(m_barRect, point)) {
        const int64_t hue = m_nScaleStart + int64_t(m_nScaleEnd - m_nScaleStart) * (point.x - m_barRect.left) / bw;
        // Both tests are strict, so a range whose outer handles coincide cannot be grabbed as a
        // whole.
        if (hue > m_nHandles[0] && hue < m_nHandles[3])
            return kWholeRange;
    }
    return kNone;
}

bool CRangeSelector::UpdateDrag(int32_t x) {
    const int64_t bw = BarWidth();
    if (bw <= 0 || m_nDragged == kNone)
        return false;
    bool changed = false;
    if (m_nDragged == kKnob) {
        // The right end of the bar works out at 65536, one more than 16 bits hold, hence the limit
        // of 65535.
        const int32_t offset = int32_t(std::clamp<int64_t>((int64_t(x) - m_barRect.left) * 65536 / bw, 0, 65535));
        changed = offset != m_nOffset;
        m_nOffset = offset;
    } else if (m_nDragged >= 0 && m_nDragged < 4) {
        const int n = m_nDragged;
        int64_t pos = (int64_t(x) - m_barRect.left) * 65535 / bw;
        // The neighbours act as stops, which keeps the handles in order but lets them meet: handle
        // 1 between 35000 and 43000, pulled to 50000, ends at 43000.
        pos = std::max<int64_t>(pos, n > 0 ? m_nHandles[n - 1] : 0);
        pos = std::min<int64_t>(pos, n < 3 ? m_nHandles[n + 1] : 65535);
        changed = pos != m_nHandles[n];
        m_nHandles[n] = int32_t(pos);
    } else if (m_nDragged == kWholeRange) {
        const int32_t span = m_handleRects[3].left - m_handleRects[0].left;
        // The edge is counted from the press, not from the last move, so rounding does not add up
        // over a long drag. The two limits below include the 7 pixels: handle 3 stops at the bar's
        // right end and handle 0 at its left end.
        int32_t edge = m_nDragStartEdge + (x - m_dragStart.x);
        edge = std::min(edge, m_barRect.right - span - 7);
        edge = std::max(edge, m_barRect.left - 7);
        const int32_t s = edge - m_handleRects[0].left;
        if (s != 0) {
            for (int n = 0; n < 4; ++n) {
                const int64_t px = int64_t(m_handleRects[n].left) - m_barRect.left + 7 + s;
                // Rounded up, so that the handle lands on exactly that pixel
                // again and the spacing in pixels stays as it was.
                const int64_t num = px * (m_nScaleEnd - m_nScaleStart);
                // On a 256-pixel bar, pixel 136 gives 136 * 65535 / 256 = 34815.5, rounded up to
                // 34816, which PlaceParts maps back to 136; 34815 would land on 135.
                const int64_t pos = m_nScaleStart + (num >= 0 ? (num + bw - 1) / bw : num / bw);
                m_nHandles[n] = int32_t(std::clamp<int64_t>(pos, 0, 65535));
            }
            changed = true;
        }
    }
    if (changed) {
        // Placed now, so that the next move measures from where the parts are.
        PlaceParts();
        m_bDirty = 1;
    }
    return changed;
}

void CRangeSelector::SetCursorFor(int32_t part) {
    SetSpriteCursor(this, part == kNone ? 0 : part == kWholeRange ? plat::IDC_SIZEWE : plat::IDC_HAND);
}

void CRangeSelector::OnMouseMove(plat::Point point, uint32_t flags) {
    CMessageSprite::OnMouseMove(point, flags);
    if (!m_bEnabled)
        return;
    CDrawLock g(this);
    if (m_nDragged == kNone)
        m_nHovered = PartAt(point);
    else
        UpdateDrag(point.x);
    SetCursorFor(m_nDragged != kNone ? m_nDragged : m_nHovered);
}

bool CRangeSelector::OnSetCursor(plat::Point point) {
    CDrawLock g(this);
    SetCursorFor(m_bEnabled ? (m_nDragged != kNone ? m_nDragged : PartAt(point)) : kNone);
    return true;
}

void CRangeSelector::OnLButtonDown(plat::Point point, uint32_t) {
    if (!m_bEnabled)
        return;
    CDrawLock g(this);
    // The part comes from the last move, not from this point, so a press with no recorded part
    // does nothing.
    if (m_nDragged != kNone || m_nHovered == kNone)
        return;
    // A selector too narrow for a bar has nothing to drag.
    if (BarWidth() <= 0)
        return;
    if (m_pWindow)
        m_pWindow->SetMouseCapture(this);
    m_nDragged = m_nHovered;
    m_dragStart = point;
    m_nDragStartEdge = m_handleRects[0].left;
}

void CRangeSelector::OnLButtonUp(plat::Point point, uint32_t) {
    if (!m_bEnabled)
        return;
    bool report = false;
    {
        CDrawLock g(this);
        if (m_nDragged != kNone) {
            UpdateDrag(point.x);
            report = true;
        }
        m_nDragged = m_nHovered = kNone;
    }
    // Posted once the draw lock has been released. A press and release without movement is
    // reported too.
    if (report && m_pParent && m_pParent->IsInput())
        PostSpriteMessageTo(m_pParent, SM_RANGE_CHANGED, uint64_t(uint32_t(m_nId)), 0, this);
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
}

void CRangeSelector::OnCaptureLost() {
    CDrawLock g(this);
    // The handles and knob keep the positions of the last move; nothing is posted from here.
    m_nDragged = m_nHovered = kNone;
}
