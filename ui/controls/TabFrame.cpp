/*
 * Shows one page at a time beside a row of tabs that can scroll, and fades from the old page to
 * the new one. SelectPage, on the user-interface thread, photographs both pages, sets bits in
 * m_nAnimState and blocks in WaitForSwitch; Draw advances the fade and the header and clears the
 * bits, which ends the wait. Scrolling and hovering request a header redraw through the same bits.
 * The shared images, indices and bits are changed under the draw lock, which must be free while
 * the user-interface thread waits. Page indices follow the order of m_pages, with -1 for none.
 */
#include "ui/controls/TabFrame.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/Thread.h"
#include "ui/AnimationSetting.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr int32_t kTabPadding = 20;
constexpr int32_t kHighlightHeight = 24;
// Should no render thread end a switch (none runs, or the window is not
// ready), the user-interface thread stops waiting this long after the switch's
// length, in real time: a test window's clock races ahead in its sleeps.
constexpr uint64_t kGiveUpMs = 5000;

const plat::CCursor* HandCursor() {
    return UIResources().cursor ? UIResources().cursor.get() : plat::CCursor::System(plat::IDC_HAND);
}

}  // namespace

CSTabFrame::CSTabFrame() { m_nFlags = 0x103; }

CSTabFrame::~CSTabFrame() {
    // The buttons are members: out of the child list before they go.
    RemoveChild(&m_leftButton);
    RemoveChild(&m_rightButton);
}

bool CSTabFrame::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer) {
    if (!CSprite::Create(parent, window, id, rect, layer))
        return false;
    m_nTabLeft = 8;
    m_nTabRight = Width() - 50;
    return true;
}

bool CSTabFrame::OnCreate() {
    const plat::Rect small{0, 0, 20, 20};
    if (!m_leftButton.Create(this, nullptr, kLeftButtonId, small, 1, nullptr, u"left.png", 0))
        return false;
    AddChild(&m_leftButton);
    if (!m_rightButton.Create(this, nullptr, kRightButtonId, small, 1, nullptr, u"right.png", 0))
        return false;
    AddChild(&m_rightButton);
    return true;
}

plat::Rect CSTabFrame::ContentRect() const {
    // A header that ends within the first 32 pixels is at the top, so the pages go below it;
    // otherwise the band is cut from the bottom.
    if (m_nHeaderBottom <= 32)
        return plat::Rect{0, kHeaderBand, Width(), Height()};
    return plat::Rect{0, 0, Width(), Height() - kHeaderBand};
}

int32_t CSTabFrame::IndexOf(const CSTabPage* page) const {
    const auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : int32_t(it - m_pages.begin());
}

void CSTabFrame::RequestHeader() {
    // The flag asks for one header draw; the bit keeps Draw moving the header until the switch
    // time has passed or the alpha is at its end. Callers hold the draw lock.
    m_bHeaderPending = 1;
    m_nAnimState |= kAnimHeader;
}

void CSTabFrame::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    plat::Rect content;
    {
        CDrawLock lock(this);
        CMessageSprite::SetRect(x, y, width, height);
        m_nTabLeft = 8;
        m_nTabRight = width - 50;
        // With a width of 400 the tabs span 8 to 350 and the buttons 355 to 375 and 375 to 395.
        m_leftButton.SetRect(width - 45, m_nHeaderTop + 6, 20, 20);
        m_rightButton.SetRect(width - 25, m_nHeaderTop + 6, 20, 20);
        m_content = ContentRect();
        // Copied so that the pages can be laid out after the lock is released.
        content = m_content;
    }
    // Each page lays out its own children at the new size.
    for (CSTabPage* page : m_pages)
        page->SetRect(content.left, content.top, content.Width(), content.Height());
    CDrawLock lock(this);
    UpdateScrollButtons();
    m_bDirty = 1;
}

plat::Rect CSTabFrame::GetFocusRect() {
    plat::Rect r{m_nTabLeft - 8, m_nHeaderTop + 2, m_nTabRight + 8, m_nHeaderBottom - 2};
    RectToWindow(r);
    return r;
}

const Bitmap32* CSTabFrame::GetBackground() { return &UIResources().skinImages.roundFrame; }

void CSTabFrame::Release(int32_t flag) {
    CMessageSprite::Release(flag);
    CDrawLock lock(this);
    m_pages.clear();
    m_nCurrent = m_nPrevious = -1;
}

// ------------------------------------------------------------------ pages

int32_t CSTabFrame::AddPage(CSTabPage* page) {
    if (!page)
        return -1;
    // Adding a page twice gives its existing index and changes nothing.
    if (const int32_t index = IndexOf(page); index >= 0)
        return index;
    {
        CDrawLock lock(this);
        m_content = ContentRect();
    }
    const int32_t id = m_nNextPageId++;
    if (!page->Create(this, nullptr, id, m_content, 2))
        return -1;
    {
        CDrawLock lock(this);
        m_pages.push_back(page);
        AddChild(page);
    }
    if (m_pages.size() == 1) {
        SelectPage(page, false);
    } else {
        page->SetVisible(false);
        CDrawLock lock(this);
        RequestHeader();
    }
    return PageCount() - 1;
}

bool CSTabFrame::SelectPage(CSTabPage* page, bool force) {
    const int32_t index = IndexOf(page);
    // force passes over m_bSwitchAllowed only: the page must still be in the list, and its
    // OnActivate may still refuse.
    if (index < 0 || (!force && !m_bSwitchAllowed))
        return false;
    if (index == m_nCurrent)
        return true;
    {
        CDrawLock lock(this);
        ReleasePixels(&m_newImage);
    }
    // A refusal leaves the current index and the old page as they were, so nothing before this
    // line may change them.
    if (!page->OnActivate())
        return false;
    const bool animate = GetAnimationSetting() != 0;
    CSTabPage* old = Page(m_nCurrent);
    {
        CDrawLock lock(this);
        ReleasePixels(&m_oldImage);
        // Taken before OnDeactivate, while the old page is still active. SnapshotPage takes the
        // draw lock again inside this one, so the lock must allow nesting.
        if (old && animate && !SnapshotPage(&m_oldImage, old))
            ReleasePixels(&m_oldImage);
    }
    if (old)
        old->OnDeactivate();
    bool animated = false;
    {
        CDrawLock lock(this);
        m_nPrevious = m_nCurrent;
        m_nCurrent = index;
        // A page that cannot be photographed is switched to at once, without the fade.
        if (animate && !SnapshotPage(&m_newImage, page))
            ReleasePixels(&m_newImage);
        RequestHeader();
        if (m_oldImage.HasPixels() && m_newImage.HasPixels()) {
            m_bRefreshPending = 1;
            m_bTransitionPending = 1;
            m_bNewOnLeft = index < m_nPrevious ? 1 : 0;
            if (m_pages.size() >= 2) {
                // A fade already running keeps its start and end ticks; only its alpha starts
                // over.
                if (!(m_nAnimState & kAnimSwitch)) {
                    const uint32_t now = m_pWindow && m_pWindow->Wnd() ? m_pWindow->Wnd()->Now() : 0;
                    m_nStartTick = int32_t(now);
                    m_nEndTick = int32_t(now + kSwitchMs);
                }
                m_nAnimState |= kAnimSwitch;
                m_nTransitionAlpha = kStartAlpha;
            }
            animated = true;
        } else if (old) {
            // Draw hides the pages only during a fade, so without one the old page is hidden here.
            old->SetVisible(false);
        }
    }
    if (animated) {
        // Blocks until Draw has cleared the bits; the lock above is released first because the
        // render thread needs it to draw.
        WaitForSwitch();
        CDrawLock lock(this);
        // Ends the fade also when the wait gave up. While the alpha stays above 254, a later
        // header request finishes within a single Draw.
        m_nTransitionAlpha = 255;
    }
    page->SetVisible(true);
    page->m_bDirty = 1;
    if (animated) {
        // The fade's last blend is still in the frame's own pixels, where the
        // new page's translucent parts would show the old page: drawn again.
        CDrawLock lock(this);
        m_bDirty = 1;
    }
    // The pages' users (the album's folder and search pages) rely on the notices after every switch.
    NotifySwitched(index);
    return true;
}

// Waits for all bits, the header's as well as the switch's. Without a window, or after the time
// limit, it clears them itself so that the caller can go on.
void CSTabFrame::WaitForSwitch() {
    plat::CWindow* wnd = m_pWindow ? m_pWindow->Wnd() : nullptr;
    const uint64_t giveUp = plat::TickCount64() + kSwitchMs + kGiveUpMs;
    for (;;) {
        int32_t bits;
        {
            std::lock_guard<plat::CRecursiveLock> own(m_lock);
            bits = m_nAnimState;
        }
        if (!bits)
            return;
        if (!wnd || plat::TickCount64() > giveUp) {
            CDrawLock lock(this);
            m_nAnimState = 0;
            return;
        }
        wnd->Sleep(kWaitStepMs);
    }
}

void CSTabFrame::NotifySwitched(int32_t index) {
    PostSpriteMessage(SM_REFRESH, 0, 0, nullptr);
    if (m_pParent && m_pParent->IsInput())
        PostSpriteMessageTo(m_pParent, SM_PAGE_SELECTED, uint64_t(uint32_t(index)),
                            uint64_t(reinterpret_cast<uintptr_t>(m_pages[size_t(index)])), this);
}

void CSTabFrame::RemovePage(CSTabPage* page) {
    int32_t index = IndexOf(page);
    if (index < 0)
        return;
    // Switches away while the page is still in the list, since SelectPage looks up indices there.
    // The page shown before is preferred, else the left neighbour: removing the current page 2
    // goes to 0 when m_nPrevious is 0, or to 1 when it is -1.
    if (index > 0 && index == m_nCurrent) {
        const bool previousValid = m_nPrevious >= 0 && m_nPrevious < PageCount() && m_nPrevious != index;
        SelectPage(m_pages[size_t(previousValid ? m_nPrevious : index - 1)], true);
    }
    const bool showFirst = index == 0 && m_nCurrent == 0;
    {
        CDrawLock lock(this);
        // The indices behind the removed page move down by one.
        if (index < m_nCurrent)
            --m_nCurrent;
        // Removing page 0 with current 2 and previous 1 leaves 1 and 0; a previous index that
        // named the removed page itself becomes -1.
        if (index < m_nPrevious)
            --m_nPrevious;
        else if (index == m_nPrevious)
            m_nPrevious = -1;
        // With 0 left in m_nCurrent, SelectPage below would take the page that moves to index 0 as
        // already shown and return early.
        if (showFirst)
            m_nCurrent = -1;
        m_pages.erase(m_pages.begin() + index);
        page->m_bFinished = 1;
        page->m_bOwned = 1;
        page->m_bClosing = 1;
        if (page->m_nRegistryId) {
            UnregisterSprite(page->m_nRegistryId);
            page->m_nRegistryId = 0;
        }
        RemoveChild(page);
        RequestHeader();
    }
    // The current first page went: the page that moves to its place is shown.
    if (showFirst && !m_pages.empty())
        SelectPage(m_pages[0], true);
}

// ------------------------------------------------------------------ tabs

void CSTabFrame::GetTabExtent(int32_t index, int32_t* left, int32_t* right) {
    TabExtentWithPadding(index, kTabPadding, left, right);
}

void CSTabFrame::TabExtentWithPadding(int32_t index, int32_t padding, int32_t* left, int32_t* right) {
    // Extents are measured along the unscrolled strip, from 0. Titles 40 and 60 wide with padding
    // 20 give 0 to 60 and 60 to 140. An index past the end leaves both outputs untouched, so
    // callers set them first.
    if (index < 0) {
        *left = *right = -1;
        return;
    }
    if (index >= PageCount())
        return;
    int32_t x = 0;
    for (int32_t i = 0; i < index; ++i)
        x += int32_t(m_pages[size_t(i)]->m_titleImage.width) + padding;
    *left = x;
    *right = x + int32_t(m_pages[size_t(index)]->m_titleImage.width) + padding;
}

int32_t CSTabFrame::HitTestTab(plat::Point point) {
    if (!m_bSwitchAllowed)
        return -1;
    if (!(m_nHeaderTop < point.y && point.y < m_nHeaderBottom))
        return -1;
    int32_t shown;
    {
        // Draw moves m_nShownScroll on the render thread. The shown offset, not the target, is
        // used so that a click lands on the tab the user sees during a scroll.
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        shown = m_nShownScroll;
    }
    const int32_t shift = m_nTabLeft - shown;
    for (int32_t i = 0; i < PageCount(); ++i) {
        int32_t l = 0, r = 0;
        GetTabExtent(i, &l, &r);
        // Clips each tab to the visible strip. With m_nTabLeft 8 and 60 scrolled, a tab at 60 to
        // 140 answers from x 9 to 87, as both edges are excluded.
        const int32_t spanLeft = std::max(m_nTabLeft, l + shift), spanRight = std::min(m_nTabRight, r + shift);
        if (spanLeft < point.x && point.x < spanRight)
            return i;
    }
    return -1;
}

void CSTabFrame::ScrollTabs(bool toLeft) {
    if (PageCount() < 2)
        return;
    CDrawLock lock(this);
    int32_t lastLeft = 0, lastRight = 0;
    GetTabExtent(PageCount() - 1, &lastLeft, &lastRight);
    const int32_t before = m_nTargetScroll;
    // Moves the target to a tab's edge. With tabs ending at 60, 140 and 260 in a strip 150 wide,
    // right goes from 0 to 60, then to 140, and stops there since 150 + 140 passes 260; left from
    // 140 goes back to 60.
    for (int32_t i = 0; i < PageCount(); ++i) {
        int32_t l = 0, r = 0;
        GetTabExtent(i, &l, &r);
        if (toLeft) {
            if (l < m_nTargetScroll && m_nTargetScroll <= r) {
                m_nTargetScroll = l;
                break;
            }
        } else {
            if ((m_nTabRight - m_nTabLeft) + m_nTargetScroll >= lastRight || l > m_nTargetScroll)
                break;
            if (m_nTargetScroll < r) {
                m_nTargetScroll = r;
                break;
            }
        }
    }
    if (m_nTargetScroll != before)
        RequestHeader();
    else
        UpdateScrollButtons();
}

void CSTabFrame::UpdateScrollButtons() {
    int32_t lastLeft = 0, lastRight = 0;
    GetTabExtent(PageCount() - 1, &lastLeft, &lastRight);
    m_leftButton.SetVisible(m_nTargetScroll >= 1);
    m_rightButton.SetVisible(PageCount() >= 3 && (m_nTabRight - m_nTabLeft) + m_nTargetScroll < lastRight);
}

// ------------------------------------------------------------------ input

void CSTabFrame::OnMouseMove(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local)) {
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        child->OnMouseMove(local, flags);
        return;
    }
    const int32_t tab = HitTestTab(point);
    const int32_t before = m_nHoveredTab;
    m_nHoveredTab = tab;
    if (m_pWindow) {
        // Capture is taken when the pointer comes onto a tab and kept from tab to tab, so that the
        // move that leaves the tabs still arrives here and clears the hover.
        if (before == -1 && tab != -1)
            m_pWindow->SetMouseCapture(this);
        else if (tab == -1)
            m_pWindow->ReleaseMouseCapture(this);
    }
    if (tab != before) {
        OnSetCursor(point);
        CDrawLock lock(this);
        RequestHeader();
    }
}

void CSTabFrame::OnLButtonDown(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local)) {
        // Over a child, an event flagged kCapturedEvent stops here: neither the child nor the tabs
        // handle it.
        if (!(flags & kCapturedEvent))
            child->OnLButtonDown(local, flags);
        return;
    }
    m_nPressedTab = HitTestTab(point);
}

void CSTabFrame::OnLButtonUp(plat::Point point, uint32_t flags) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local)) {
        if (!(flags & kCapturedEvent))
            child->OnLButtonUp(local, flags);
        return;
    }
    const int32_t tab = HitTestTab(point);
    // Press and release must hit the same tab; sliding from one to another selects nothing.
    if (tab == -1 || tab != m_nPressedTab)
        return;
    SelectPage(m_pages[size_t(tab)], false);
    if (m_pWindow) {
        m_pWindow->ReleaseMouseCapture(this);
        m_pWindow->CreateClickWave();
    }
}

bool CSTabFrame::OnSetCursor(plat::Point point) {
    plat::Point local = point;
    if (CMessageSprite* child = ForwardTarget(local))
        return child->OnSetCursor(local);
    const int32_t tab = HitTestTab(point);
    if (tab < 0 || tab == m_nCurrent)
        return false;
    if (m_pWindow && m_pWindow->Wnd())
        m_pWindow->Wnd()->SetCursor(HandCursor());
    return true;
}

void CSTabFrame::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    if (m_pages.empty())
        return;
    int32_t next = m_nCurrent;
    // The keys stop at the first and last page and do not wrap; at an end next equals m_nCurrent
    // and no switch is asked for.
    if (key == plat::VK_LEFT || key == plat::VK_UP)
        next = std::max(m_nCurrent - 1, 0);
    else if (key == plat::VK_RIGHT || key == plat::VK_DOWN)
        next = std::min(m_nCurrent + 1, PageCount() - 1);
    else
        return;
    if (next != m_nCurrent)
        SelectPage(m_pages[size_t(next)], false);
}

int32_t CSTabFrame::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_COMMAND) {
        if (message->wparam == uint64_t(kLeftButtonId))
            ScrollTabs(true);
        else if (message->wparam == uint64_t(kRightButtonId))
            ScrollTabs(false);
    }
    return CMessageSprite::OnSpriteMessage(message);
}

// ------------------------------------------------------------------ drawing

bool CSTabFrame::SnapshotPage(Bitmap32* image, CSTabPage* page) {
    CDrawLock lock(this);
    const int32_t w = m_content.Width(), h = m_content.Height();
    ReleasePixels(image);
    if (w <= 0 || h <= 0 || !image->Create(uint32_t(w), uint32_t(h)))
        return false;
    const Bitmap32* background = GetBackground();
    // A page may be translucent, so the image starts in the frame's own inner colour, read at
    // pixel 5,5; the size test keeps that read inside the picture.
    const uint32_t fill = background && background->width > 5 && background->height > 5
                              ? background->Row32(5)[5]
                              : SkinColour(kSkinText);
    // One fill covers the whole picture, so its rows must follow each other without gaps.
    std::fill(image->Row32(0), image->Row32(0) + size_t(w) * size_t(h), fill);
    page->Update(0);
    page->ComposeSprite(image, plat::Rect{0, 0, w, h}, false, page->m_rect);
    page->ReleaseHiddenBackBuffers();
    return true;
}

bool CSTabFrame::Draw(uint32_t now) {
    bool drew = false;
    if (m_bDirty.load()) {
        const Bitmap32* background = GetBackground();
        if (!m_backBuffer.HasPixels() || !background || !background->HasPixels())
            return false;
        StretchNineSlice(&m_backBuffer, background, 0, 0);
        // Repainting the frame wipes the header and the content, so both are marked for the steps
        // below.
        m_bHeaderPending = 1;
        m_bTransitionPending = 1;
        MarkAllDirty();
        drew = true;
        if (m_bRefreshPending && !(m_nAnimState & kAnimSwitch)) {
            m_bRefreshPending = 0;
            if (CSTabPage* current = Page(m_nCurrent))
                PostSpriteMessageTo(current, SM_REFRESH, 0, 0, nullptr);
        }
    }
    if ((m_nAnimState & kAnimHeader) || m_bHeaderPending) {
        const int64_t span = int64_t(m_nEndTick) - m_nStartTick;
        // The unsigned difference survives the 32-bit tick wrapping round. With 50 of 200 ticks
        // spent, t is 0.25 and the step 64; an empty span counts as finished, which gives step 256
        // and avoids a division by zero.
        const int64_t spent = int64_t(int32_t(now - uint32_t(m_nStartTick)));
        const double t = span <= 0 ? 1.0 : std::clamp(double(spent) / double(span), 0.0, 1.0);
        DrawHeader(int32_t(t * 256));
        m_bHeaderPending = 0;
        drew = true;
    }
    if ((m_nAnimState & kAnimSwitch) || m_bTransitionPending) {
        // The two snapshots stand in for the pages during a fade; SelectPage shows the new page
        // after its wait.
        if (m_nAnimState & kAnimSwitch)
            for (CSTabPage* page : m_pages)
                page->SetVisible(false);
        DrawTransition();
        m_bTransitionPending = 0;
        drew = true;
    }
    // Ends whatever is still running, by time or by alpha, and so lets WaitForSwitch return. Step
    // 255 settles the header exactly on its targets before the scroll buttons are brought up to
    // date.
    if (m_nAnimState && (int32_t(now - uint32_t(m_nEndTick)) > 0 || m_nTransitionAlpha > 254)) {
        m_nAnimState = 0;
        DrawHeader(255);
        UpdateScrollButtons();
    }
    return drew;
}

void CSTabFrame::DrawHeader(int32_t step) {
    Bitmap32* back = &m_backBuffer;
    // The erase below copies the pixel just left of the strip along each row, so m_nTabLeft must
    // be at least 1.
    if (!back->HasPixels() || int32_t(back->height) < m_nHeaderBottom || m_nTabLeft < 1)
        return;
    const int32_t bw = int32_t(back->width);
    const int32_t x0 = m_nTabLeft, x1 = std::min(m_nTabRight, bw);
    const int32_t top = std::max(m_nHeaderTop, 0), bottom = m_nHeaderBottom;
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t* row = back->Row32(uint32_t(y));
        if (x0 < x1)
            std::fill(row + x0, row + x1, row[x0 - 1]);
    }
    plat::Rect strip{x0, top, std::max(x1, x0), bottom};
    MarkDirty(strip);

    int32_t l = -1, r = -1;
    GetTabExtent(m_nCurrent, &l, &r);
    // Each draw halves the remaining distance. From 0 to 100 the values are 50, 75, 87, 93, 96, 98
    // and 99, where whole-number division sticks; the other branch is needed to reach the target.
    if (step < 255) {
        m_nHighlightLeft = (m_nHighlightLeft + l) / 2;
        m_nHighlightRight = (m_nHighlightRight + r) / 2;
        m_nShownScroll = (m_nShownScroll + m_nTargetScroll) / 2;
    } else {
        m_nHighlightLeft = l;
        m_nHighlightRight = r;
        m_nShownScroll = m_nTargetScroll;
    }
    if (m_nCurrent >= 0) {
        OwnedBitmap32 highlight;
        const int32_t width = std::max(std::abs(m_nHighlightRight - m_nHighlightLeft), 1);
        if (highlight.Create(uint32_t(width), kHighlightHeight)) {
            StretchNineSlice(&highlight, &UIResources().skinImages.tabTitle, 0, 0);
            AlphaBlendOnto(back, &highlight, m_nTabLeft + m_nHighlightLeft - m_nShownScroll, m_nHeaderTop + 4, false,
                           nullptr, 256);
        }
    }
    for (int32_t i = 0; i < PageCount(); ++i) {
        const Bitmap32& title = m_pages[size_t(i)]->m_titleImage;
        if (!title.HasPixels())
            continue;
        int32_t tl = 0, tr = 0;
        GetTabExtent(i, &tl, &tr);
        const int32_t tw = int32_t(title.width), th = int32_t(title.height);
        // A title 40 wide in a tab from 0 to 60, with m_nTabLeft 8 and no scroll, starts at 0 + 10
        // + 8 = 18. A title 16 high starts 8 below the header's top.
        const int32_t x = tl + ((tr - tl - tw) >> 1) + m_nTabLeft - m_nShownScroll;
        const int32_t y = m_nHeaderTop + ((32 - th) >> 1);
        for (int32_t ty = 0; ty < th; ++ty) {
            const int32_t dy = y + ty;
            if (dy < 0 || dy >= int32_t(back->height))
                continue;
            const uint32_t* src = title.Row32(uint32_t(ty));
            uint32_t* dst = back->Row32(uint32_t(dy));
            // Titles are cut at the strip's ends, so a half-scrolled tab does not run into the
            // scroll buttons.
            const int32_t from = std::max(x, x0), to = std::min(x + tw, x1);
            for (int32_t dx = from; dx < to; ++dx) {
                // The weights add up to 256, so the sum is shifted, not divided: alpha 0 keeps the
                // background exactly, and alpha 255 with 200 over 100 gives 199.
                const uint32_t s = src[dx - x], d = dst[dx], a = s >> 24;
                uint32_t out = 0xFF000000u;
                for (int shift = 0; shift < 24; shift += 8)
                    out |= ((((s >> shift) & 0xFF) * a + ((d >> shift) & 0xFF) * (256 - a)) >> 8) << shift;
                dst[dx] = out;
            }
        }
    }
}

void CSTabFrame::DrawTransition() {
    plat::Rect content = m_content;
    MarkDirty(content);
    if (!(m_nAnimState & kAnimSwitch))
        return;
    const int32_t w = m_content.Width(), h = m_content.Height();
    const auto fits = [&](const Bitmap32& image) {
        return image.HasPixels() && int32_t(image.width) == w && int32_t(image.height) == h;
    };
    if (fits(m_oldImage) && fits(m_newImage)) {
        // The order of the images follows m_bNewOnLeft, and BlendTransition uses the same flag to
        // tell the older from the newer, so the two places must change together.
        if (m_bNewOnLeft)
            BlendTransition(&m_newImage, &m_oldImage, m_content);
        else
            BlendTransition(&m_oldImage, &m_newImage, m_content);
        // Raised after the blend, so the first frame uses kStartAlpha. Above 252 the fade counts
        // as done, and clearing the bits ends the wait in SelectPage.
        m_nTransitionAlpha += kAlphaStep;
        if (m_nTransitionAlpha > 252) {
            m_nTransitionAlpha = 255;
            m_nAnimState = 0;
        }
        return;
    }
    // A snapshot that no longer matches the content only drops the fade.
    m_nAnimState = 0;
    ReleasePixels(&m_oldImage);
    ReleasePixels(&m_newImage);
    m_bTransitionPending = 0;
}

void CSTabFrame::BlendTransition(const Bitmap32* first, const Bitmap32* second, const plat::Rect& rect) {
    const Bitmap32* older = m_bNewOnLeft ? second : first;
    const Bitmap32* newer = m_bNewOnLeft ? first : second;
    Bitmap32* back = &m_backBuffer;
    if (!back->HasPixels() || !older->HasPixels() || !newer->HasPixels())
        return;
    // The weights add up to 255, so 0 gives the old page exactly and 255 the new one. Alpha 51
    // with 100 and 200 gives (100 * 204 + 200 * 51) / 255 = 120.
    const uint32_t alpha = uint32_t(std::clamp(m_nTransitionAlpha, 0, 255)), keep = 255 - alpha;
    const int32_t x0 = std::max(rect.left, 0), y0 = std::max(rect.top, 0);
    const int32_t x1 = std::min({rect.right, int32_t(back->width), rect.left + int32_t(std::min(older->width, newer->width))});
    const int32_t y1 = std::min({rect.bottom, int32_t(back->height), rect.top + int32_t(std::min(older->height, newer->height))});
    for (int32_t y = y0; y < y1; ++y) {
        // The source offset counts from the rectangle's own corner, so a rectangle cut at the
        // buffer's edge still reads the matching pixels.
        const uint8_t* o = reinterpret_cast<const uint8_t*>(older->Row32(uint32_t(y - rect.top)) + (x0 - rect.left));
        const uint8_t* n = reinterpret_cast<const uint8_t*>(newer->Row32(uint32_t(y - rect.top)) + (x0 - rect.left));
        uint8_t* d = reinterpret_cast<uint8_t*>(back->Row32(uint32_t(y)) + x0);
        for (int32_t x = x0; x < x1; ++x, o += 4, n += 4, d += 4) {
            d[0] = uint8_t((o[0] * keep + n[0] * alpha) / 255);
            d[1] = uint8_t((o[1] * keep + n[1] * alpha) / 255);
            d[2] = uint8_t((o[2] * keep + n[2] * alpha) / 255);
            d[3] = 255;
        }
    }
}
