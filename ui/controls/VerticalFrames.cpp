/*
 * Stacks title bands down the control and opens pages under them as far as the height allows. The
 * page list, the size and the clicks all lead to Layout, which picks the open pages, stores each
 * band's top for painting and hit testing, places the pages and marks the control dirty. Draw then
 * paints only the frame and the bands. Mouse input goes first to a page under the pointer and
 * otherwise to the bands, where a click counts when press and release land on the same one. The
 * draw lock is taken again by nested calls, so it has to be re-entrant.
 */
#include "ui/controls/VerticalFrames.h"

#include <algorithm>
#include <numeric>

#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/TabPage.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

CSVerticalFrames::CSVerticalFrames() { m_nFlags = 3; }

int32_t CSVerticalFrames::AddFrame(CSTabPage* frame, int32_t priority, int32_t height) {
    if (!frame)
        return -1;
    CDrawLock lock(this);
    for (size_t i = 0; i < m_frames.size(); ++i)
        if (m_frames[i].frame == frame)
            return int32_t(i);
    // Child ids start at 1, one above the index. The 100 by 100 rectangle only serves creation:
    // Layout gives the page its real place when it opens.
    if (!frame->Create(this, nullptr, int32_t(m_frames.size()) + 1, plat::Rect{0, 0, 100, 100}, 2))
        return -1;
    frame->SetVisible(false);
    AddChild(frame);
    m_frames.push_back(FrameSlot{frame, false, height, 0, priority});
    Layout(-1);
    return int32_t(m_frames.size()) - 1;
}

void CSVerticalFrames::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CDrawLock lock(this);
    CMessageSprite::SetRect(x, y, width, height);
    Layout(-1);
}

// The budget is the height less 20 pixels per band and 16 for the margins. At height 400 with
// three frames it is 400 - 60 - 16 = 324. With two open frames of 150 and a third of 100 to open,
// 400 are needed, so the lower-priority one closes and 250 fit. A frame passed for opening must be
// closed, because its height is added to that of the open ones.
void CSVerticalFrames::Layout(int32_t what) {
    CDrawLock lock(this);
    const int32_t count = int32_t(m_frames.size());
    if (!count)
        return;
    const int32_t W = Width(), H = Height();
    const bool opening = what >= 0 && what < count;
    int64_t need = 0;
    for (const FrameSlot& f : m_frames)
        need += f.open ? f.height : 0;
    if (opening)
        need += m_frames[size_t(what)].height;
    int64_t room = int64_t(H) - int64_t(kBand) * count - 16;
    if (room < need && what != -2) {
        while (need > room) {
            int32_t lowest = -1;
            for (int32_t i = 0; i < count; ++i) {
                // The frame being opened and those of priority 1000 or more are passed over.
                // Between equal priorities the strict comparison picks the earlier frame.
                const FrameSlot& f = m_frames[size_t(i)];
                if (f.open && i != what && f.priority < 1000 &&
                    (lowest < 0 || f.priority < m_frames[size_t(lowest)].priority))
                    lowest = i;
            }
            if (lowest < 0)
                break;
            m_frames[size_t(lowest)].open = false;
            need -= m_frames[size_t(lowest)].height;
        }
    }
    if (opening) {
        for (const FrameSlot& f : m_frames)
            room -= f.open ? f.height : 0;
        // At least one pixel must be left over: with 174 free, a height of 173 opens and one of
        // 174 does not.
        if (room - m_frames[size_t(what)].height < 1)
            return;
        m_frames[size_t(what)].open = true;
    } else if (what == -1) {
        // The budget is handed out afresh from the highest priority down, so a frame the user
        // closed can open again after a resize. One that does not fit is passed over and a smaller
        // one may still open: with 324 free, heights 200, 150 and 100 in priority order open the
        // first and the third. The stable sort keeps list order between equal priorities.
        std::vector<int32_t> order(static_cast<size_t>(count));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [this](int32_t a, int32_t b) {
            return m_frames[size_t(a)].priority > m_frames[size_t(b)].priority;
        });
        for (int32_t i : order) {
            FrameSlot& f = m_frames[size_t(i)];
            if (f.height < room) {
                f.open = true;
                room -= f.height;
            } else {
                // A frame left open here would reach past the control.
                f.open = false;
            }
        }
    }
    // Closed bands lie directly under each other. With a first frame open at 150, its band is at
    // 8, its page at 28 and the next band at 178.
    int32_t y = kMargin;
    for (FrameSlot& f : m_frames) {
        f.bandY = y;
        y += kBand;
        if (f.open) {
            f.frame->SetRect(kMargin, y, W - 2 * kMargin, f.height);
            f.frame->SetVisible(true);
            y += f.height;
        } else {
            f.frame->SetVisible(false);
        }
    }
    m_bDirty = 1;
}

bool CSVerticalFrames::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    StretchNineSlice(&m_backBuffer, &UIResources().skinImages.roundFrame, 0, 0);
    for (size_t i = 0; i < m_frames.size(); ++i)
        DrawBand(int32_t(i));
    MarkAllDirty();
    return true;
}

// The colours are written over the pixels with the band's alpha, not blended, and only on rows
// inside the back buffer. A pressed band takes 255 even while hovered, a hovered one 230, the
// others 200; the title is blended at the same strength.
void CSVerticalFrames::DrawBand(int32_t index) {
    Bitmap32* back = &m_backBuffer;
    const FrameSlot& f = m_frames[size_t(index)];
    const int32_t bw = int32_t(back->width), bh = int32_t(back->height);
    const int32_t top = std::max(f.bandY, 0), bottom = std::min(f.bandY + kBand, bh);
    const uint32_t alpha = index == m_nPressedBand.load() ? 255 : index == m_nHoveredBand.load() ? 230 : 200;
    const uint32_t first = (SkinColour(kSkinText) & 0x00FFFFFFu) | (alpha << 24);
    const uint32_t rest = (SkinColour(kSkinGrey140) & 0x00FFFFFFu) | (alpha << 24);
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t* row = back->Row32(uint32_t(y));
        for (int32_t x = kMargin; x < bw - kMargin - 1; ++x)
            row[x] = y == f.bandY ? first : rest;
    }
    const Bitmap32& title = f.frame->m_titleImage;
    if (!title.HasPixels())
        return;
    const int32_t x = kMargin + (bw - 2 * kMargin - int32_t(title.width)) / 2;
    const int32_t y = f.bandY + (kBand - int32_t(title.height)) / 2;
    AlphaBlendOnto(back, &title, x, y, false, nullptr, int32_t(alpha));
}

int32_t CSVerticalFrames::BandAt(plat::Point point) const {
    for (size_t i = 0; i < m_frames.size(); ++i) {
        const plat::Rect band{kMargin, m_frames[i].bandY, Width() - kMargin, m_frames[i].bandY + kBand};
        if (RectContains(band, point))
            return int32_t(i);
    }
    // Callers must test for this value as well as for negative ones, since it is positive and no
    // valid index.
    return kNoBand;
}

void CSVerticalFrames::OnMouseMove(plat::Point point, uint32_t flags) {
    const int32_t before = m_nHoveredBand.load();
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local)) {
        // Entering a page cancels a press begun on a band, and the capture is given up before the
        // page sees the move, so that the page can take it for itself.
        m_nHoveredBand = kNoBand;
        m_nPressedBand = -1;
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        child->OnMouseMove(local, flags);
    } else if (RectContains(plat::Rect{0, 0, Width(), Height()}, point)) {
        // The capture keeps moves coming after the pointer leaves, which is how the branch for
        // outside points gets to clear the hover.
        if (m_pWindow)
            m_pWindow->SetMouseCapture(this);
        m_nHoveredBand = BandAt(point);
        if (m_nHoveredBand.load() == kNoBand) {
            m_nPressedBand = -1;
            if (m_pWindow && m_pWindow->Wnd())
                m_pWindow->Wnd()->SetCursor(nullptr);
        } else if (m_pWindow && m_pWindow->Wnd()) {
            m_pWindow->Wnd()->SetCursor(UIResources().cursor ? UIResources().cursor.get()
                                                             : plat::CCursor::System(plat::IDC_HAND));
        }
    } else {
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        m_nHoveredBand = -1;
        m_nPressedBand = -1;
        m_bDirty = 1;
    }
    if (m_nHoveredBand != before)
        m_bDirty = 1;
}

void CSVerticalFrames::OnLButtonDown(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local)) {
        // A press that arrives only because of the capture is not passed to the page.
        if (!(flags & kCapturedEvent))
            child->OnLButtonDown(local, flags);
        return;
    }
    const int32_t hovered = m_nHoveredBand.load();
    if (hovered >= 0 && hovered != kNoBand) {
        m_nPressedBand = hovered;
        m_bDirty = 1;
    }
}

void CSVerticalFrames::OnLButtonUp(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local)) {
        child->OnLButtonUp(local, flags);
        return;
    }
    // The press is cleared before anything else is decided, so a release away from the pressed
    // band cancels the click and still repaints the band.
    const int32_t pressed = m_nPressedBand;
    m_nPressedBand = -1;
    m_bDirty = 1;
    if (pressed < 0 || pressed == kNoBand || BandAt(point) != pressed)
        return;
    CDrawLock lock(this);
    if (m_frames[size_t(pressed)].open) {
        m_frames[size_t(pressed)].open = false;
        // Closing only places the frames again. Laying out from the priorities here could reopen
        // the frame that was just closed.
        Layout(-2);
    } else {
        Layout(pressed);
    }
}
