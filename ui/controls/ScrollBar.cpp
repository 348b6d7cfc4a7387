/*
 * Paints the track, thumb and pressed arrow, and turns mouse input into a new position or a step
 * message. Draw works out the thumb's ends and stores them; HitTest compares against those stored
 * ends, so a click is judged by the thumb as last drawn. Arrow presses only notify the parent,
 * while paging and dragging write the position here first and then notify. A held arrow repeats
 * from Draw, so its steps come no faster than frames do.
 */
#include "ui/controls/ScrollBar.h"

#include <algorithm>

#include "ui/RenderWindow.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

namespace {

// The alpha bits are left out so that the thumb takes over the alpha of the track beneath it.
constexpr uint32_t kThumb = SkinPixel(235, 235, 235) & 0x00FFFFFFu;

}  // namespace

CSScrollBar::CSScrollBar() {
    m_nIdleAlpha = 100;
    m_nHoverAlpha = 255;
}

void CSScrollBar::Notify(uint32_t code) {
    if (m_pParent && m_pParent->IsInput())
        PostSpriteMessageTo(m_pParent, code, 0, 0, this);
}

int32_t CSScrollBar::HitTest(plat::Point point) {
    const int32_t p = Along(point);
    if (p < kArrow)
        return 1;
    // At length 200, positions 0 to 14 are the first arrow and 186 onwards the second; 185 still
    // belongs to the track.
    if (p > Length() - kArrow)
        return 2;
    m_nTrackSide = p < m_nThumbStart.load() ? 1 : p > m_nThumbEnd.load() ? 2 : 0;
    return -1;
}

int32_t CSScrollBar::ValueAt(plat::Point point) const {
    const int64_t track = Length() - 2 * kArrow;
    const int32_t minimum = m_nMin.load();
    // A bar no longer than its two arrows has no track to map.
    if (track <= 0)
        return minimum;
    // Points beyond the track count as its ends. With a track of 200 and a range of 0 to 1000,
    // position 115 is 100 into the track and gives 500.
    const int64_t p = std::max(Along(point) - kArrow, 0);
    const int64_t range = int64_t(m_nMax.load()) - minimum;
    return int32_t(minimum + range * std::min(track, p) / track);
}

bool CSScrollBar::DrawTrack() {
    const Bitmap32* skin = &UIResources().skinImages.scrollBar;
    if (!skin->HasPixels())
        return false;
    Bitmap32* back = &m_backBuffer;
    if (!IsHorizontal())
        return StretchNineSlice(back, skin, 0, 0) != 0;
    // Drawn with width and height swapped, then turned so that its top becomes the bar's left end
    // and its right side the bar's top.
    OwnedBitmap32 upright;
    if (!upright.Create(back->height, back->width))
        return false;
    StretchNineSlice(&upright, skin, 0, 0);
    // A quarter turn: the upright image's rows become the bar's columns.
    const uint32_t w = back->width, h = back->height;
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t* row = back->Row32(y);
        for (uint32_t x = 0; x < w; ++x)
            row[x] = upright.Row32(x)[h - 1 - y];
    }
    return true;
}

bool CSScrollBar::Draw(uint32_t now) {
    CMoveOverSprite::Draw(now);
    const int32_t pressed = m_nPressedPart.load();
    // This comes before the dirty test, so a held arrow repeats even when nothing needs painting.
    // The unsigned difference stays right when the millisecond counter wraps.
    if (pressed == 1 || pressed == 2) {
        // The press stepped once; held, the arrow steps again every kStepMs from its first frame.
        if (!m_bRepeatTimed.exchange(true)) {
            m_nLastStep = now;
        } else if (now - m_nLastStep >= kStepMs) {
            m_nLastStep = now;
            Notify(pressed == 1 ? SM_SCROLL_ARROW : SM_SCROLL_ARROW_2);
        }
    }
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    if (!DrawTrack())
        return false;
    MarkAllDirty();
    Bitmap32* back = &m_backBuffer;
    const bool horizontal = IsHorizontal();
    const int64_t length = Length(), track = length - 2 * kArrow;
    const int64_t range = int64_t(m_nMax.load()) - m_nMin.load();
    if (range > 0 && track > 0) {
        const int64_t pos = m_nPos.load(), page = m_nPage.load();
        // Length 230, range 1000, page 250 and position 500 give a thumb from 15 + 100 = 115 to 15
        // + 150 = 165. The end is capped at the end of the track.
        const int32_t start = int32_t(kArrow + std::max<int64_t>(0, track * pos / range));
        const int32_t end = int32_t(kArrow + std::min(track, std::max<int64_t>(0, track * (pos + page) / range)));
        m_nThumbStart = start;
        m_nThumbEnd = end;
        const int32_t across = horizontal ? int32_t(back->height) : int32_t(back->width);
        for (int32_t a = start; a < end; ++a) {
            for (int32_t c = 2; c < across - 2; ++c) {
                uint32_t& px = horizontal ? back->Row32(uint32_t(c))[a] : back->Row32(uint32_t(a))[c];
                px = (px & 0xFF000000u) | kThumb;
            }
        }
    } else {
        // Both ends at 0 put every track point after the thumb in HitTest, so a press there pages
        // and cannot start a drag.
        m_nThumbStart = m_nThumbEnd = 0;
    }
    if (pressed == 1 || pressed == 2) {
        const int32_t from = pressed == 1 ? 0 : int32_t(length) - kArrow;
        const int32_t to = std::min<int32_t>(from + kArrow, int32_t(length));
        const int32_t across = horizontal ? int32_t(back->height) : int32_t(back->width);
        for (int32_t a = std::max(from, 0); a < to; ++a) {
            for (int32_t c = 0; c < across; ++c) {
                uint32_t& px = horizontal ? back->Row32(uint32_t(c))[a] : back->Row32(uint32_t(a))[c];
                // Fully transparent pixels stay as they are, which keeps the skin's outline; the
                // others go halfway to 235 and become opaque, so a channel of 35 turns into 135.
                if (!(px >> 24))
                    continue;
                uint32_t lit = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8)
                    lit |= ((((px >> shift) & 0xFF) + 235) / 2) << shift;
                px = lit;
            }
        }
    }
    return true;
}

void CSScrollBar::OnMouseMove(plat::Point point, uint32_t flags) {
    if (m_bDragging) {
        if (flags & plat::MK_LBUTTON) {
            const int64_t hi = int64_t(m_nMax.load()) - m_nPage.load();
            // Keeps the grabbed spot under the pointer: pressed at value 520 with position 500, a
            // move to value 620 gives 600. When the page exceeds the range, the upper limit falls
            // back to the minimum.
            const int64_t next = std::clamp<int64_t>(int64_t(ValueAt(point)) + m_nStartPos - m_nPressValue,
                                                     m_nMin.load(), std::max<int64_t>(hi, m_nMin.load()));
            if (next != m_nPos.load()) {
                m_nPos = int32_t(next);
                m_bDirty = 1;
                Notify(SM_SCROLLED);
            }
            return;
        }
        m_bDragging = 0;
    }
    CMoveOverSprite::OnMouseMove(point, flags);
    if (!m_bHovered.load())
        return;
    const int32_t part = HitTest(point);
    if (part != m_nHoveredPart.load()) {
        m_nHoveredPart = part;
        m_bDirty = 1;
    }
    // Sliding from a held arrow onto the track stops its repeat.
    if (m_nPressedPart.load() != -1 && part == -1) {
        m_nPressedPart = -1;
        m_bDirty = 1;
    }
    OnSetCursor(point);
}

void CSScrollBar::OnLButtonDown(plat::Point point, uint32_t) {
    const int32_t part = HitTest(point);
    m_nHoveredPart = part;
    if (part == 1 || part == 2) {
        // Every press is a step, however soon after the last one it comes.
        m_bRepeatTimed = false;
        Notify(part == 1 ? SM_SCROLL_ARROW : SM_SCROLL_ARROW_2);
    }
    if (part != m_nPressedPart.load()) {
        // Set after the repeat flag is cleared; the other way round, Draw could see the new press
        // with an old step time and step at once.
        m_nPressedPart = part;
        m_bDirty = 1;
    }
    if (part != -1)
        return;
    const int32_t minimum = m_nMin.load(), page = m_nPage.load(), pos = m_nPos.load();
    if (m_nTrackSide == 1) {
        m_nPos = std::max(minimum, pos - page);
        m_bDirty = 1;
        Notify(SM_SCROLLED);
    } else if (m_nTrackSide == 2) {
        // The lower limit is applied last, so it wins when the page is larger than the range. With
        // maximum 1000 and page 250, position 700 goes to 750, not 950.
        m_nPos = std::max(minimum, std::min(m_nMax.load() - page, pos + page));
        m_bDirty = 1;
        Notify(SM_SCROLLED);
    } else {
        m_bDragging = 1;
        m_nPressValue = ValueAt(point);
        m_nStartPos = pos;
    }
}

void CSScrollBar::OnLButtonUp(plat::Point, uint32_t) {
    m_bDragging = 0;
    if (m_nPressedPart.load() != -1) {
        m_nPressedPart = -1;
        m_bDirty = 1;
    }
}

bool CSScrollBar::OnSetCursor(plat::Point point) {
    if (!m_pWindow || !m_pWindow->Wnd() || point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= Height())
        return false;
    const int32_t p = Along(point);
    const bool arrow = p < kArrow || p > Length() - kArrow;
    m_pWindow->Wnd()->SetCursor(!arrow                     ? nullptr
                                : UIResources().cursor ? UIResources().cursor.get()
                                                       : plat::CCursor::System(plat::IDC_HAND));
    return true;
}
