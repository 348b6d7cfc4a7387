/*
 * Adds to the plain tab frame what the main window needs: a button back to the first tab, a close
 * button that follows the mouse, and opening dropped pictures. The overrides mostly let the base
 * class work first and then adjust its result. Mouse movement decides which tab the close button
 * belongs to, and the button's command later reads that same hovered index, not the current tab.
 */
#include "album/MainTabFrame.h"

#include "imagecore/ImageFile.h"
#include "platform/Window.h"
#include "shell/CrashStatus.h"
#include "shell/PageOpen.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

bool CSMainTabFrame::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect,
                            int32_t layer) {
    if (!CSTabFrame::Create(parent, window, id, rect, layer))
        return false;
    return LoadSkinPicture(&m_background, u"maintabframe.png") != 0;
}

bool CSMainTabFrame::OnCreate() {
    if (!CSTabFrame::OnCreate())
        return false;
    if (!m_goAlbum.Create(this, nullptr, kGoAlbumId, plat::Rect{45, 6, 145, 26}, 1, LookupText(u"Go Album"),
                          nullptr, 0))
        return false;
    AddChild(&m_goAlbum);
    if (!m_close.Create(this, nullptr, kCloseId, plat::Rect{0, 0, 16, 16}, 1, u"", u"close.png", 0))
        return false;
    // Its rectangle is only a placeholder; OnMouseMove places and shows the button once a document
    // tab is hovered.
    m_close.SetVisible(false);
    AddChild(&m_close);
    return true;
}

void CSMainTabFrame::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSTabFrame::SetRect(x, y, width, height);
    // The tabs get what lies between the two margins: a width of 800 gives a strip from 150 to
    // 750.
    m_nTabLeft = kStripLeft;
    m_nTabRight = width - kStripRightMargin;
}

bool CSMainTabFrame::HasContentIn(const plat::Rect& rect) {
    if (m_bTransitionPending || m_nTransitionAlpha)
        return true;
    if (!m_backBuffer.pixels)
        return false;
    const int32_t w = Width(), h = Height();
    // Without a transition, just the header and a 10-pixel band along the edges count as drawn
    // here; at a width of 800 a rectangle reaching past 790 does, one ending at 790 is left to the
    // page.
    return rect.left < 10 || rect.right > w - 10 || rect.bottom > h - 10 || rect.top < m_nHeaderBottom + 10;
}

void CSMainTabFrame::Release(int32_t flag) {
    ReleasePixels(static_cast<Bitmap32*>(&m_background));
    CSTabFrame::Release(flag);
    m_pages.clear();
}

void CSMainTabFrame::GetTabExtent(int32_t index, int32_t* left, int32_t* right) {
    TabExtentWithPadding(index, kTabExtra, left, right);
}

void CSMainTabFrame::UpdateScrollButtons() {
    CSTabFrame::UpdateScrollButtons();
    if (PageCount() < 1 || !m_bGoAlbum)
        return;
    int32_t left = 0, right = 0;
    GetTabExtent(0, &left, &right);
    // Compares with the scroll target, not the position shown, so the button reacts when scrolling
    // starts. If the first tab ends at 180, a target of 180 shows it and 179 hides it.
    m_goAlbum.SetVisible(right <= m_nTargetScroll);
}

bool CSMainTabFrame::SelectPage(CSTabPage* page, bool force) {
    const bool switched = CSTabFrame::SelectPage(page, force);
    if (switched) {
        MarkAllDirty();
        // OnDropFiles reads this: while an operation page is current, files dropped on the strip
        // are refused.
        m_bSwitchAllowed = (page->m_nFlags & kPageOperation) ? 0 : 1;
    }
    return switched;
}

void CSMainTabFrame::RemovePage(CSTabPage* page) {
    // The count still includes the closing page, and the index must be set before the base class
    // removes it and chooses the next tab.
    if (PageCount() >= 3 && Page(0) && (Page(0)->m_nFlags & kPageAlbum) == kPageAlbum && page &&
        !(page->m_nFlags & kPageOperation))
        m_nPrevious = 0;
    CSTabFrame::RemovePage(page);
}

void CSMainTabFrame::OnMouseMove(plat::Point point, uint32_t flags) {
    const int32_t before = m_nHoveredTab;
    CSTabFrame::OnMouseMove(point, flags);
    if (m_nHoveredTab == before)
        return;
    if (m_close.m_bVisible) {
        m_close.SetVisible(false);
        if (m_pWindow)
            m_pWindow->HideTooltip();
    }
    CSTabPage* page = Page(m_nHoveredTab);
    if (page && (page->m_nFlags & kPageDocument)) {
        int32_t left = 0, right = 0;
        GetTabExtent(m_nHoveredTab, &left, &right);
        // With the strip at 150, a tab ending at 300 and a scroll of 100, x is 330; the button is
        // 16 wide and so ends 4 pixels inside the tab's edge at 350.
        m_close.SetRect(m_nTabLeft + right - m_nShownScroll - 20, 8, 16, 16);
        m_close.SetVisible(true);
    }
}

int32_t CSMainTabFrame::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_COMMAND) {
        if (message->wparam == uint64_t(kGoAlbumId) && PageCount() > 0 && m_nCurrent != 0) {
            SelectPage(Page(0), false);
            m_nTargetScroll = 0;
            RequestHeader();
        } else if (message->wparam == uint64_t(kCloseId)) {
            CSTabPage* page = Page(m_nHoveredTab);
            if (page && (page->m_nFlags & kPageAlbum) == 0) {
                ClosePage(page);
                WriteCrashStatus();
            }
            m_close.SetVisible(false);
            // The tabs have moved under the mouse, so forgetting the index makes the next mouse
            // move count as a change and place the button anew.
            m_nHoveredTab = -1;
        }
    }
    return CSTabFrame::OnSpriteMessage(message);
}

int32_t CSMainTabFrame::OnDropFiles(plat::Point point, const plat::DropFiles* drop) {
    if (CMessageSprite* child = ChildFromPoint(point)) {
        const plat::Point inside{point.x - child->m_rect.left, point.y - child->m_rect.top};
        return child->OnDropFiles(inside, drop);
    }
    if (!m_bSwitchAllowed || !drop)
        return 0;
    for (const std::u16string& file : drop->files) {
        if (ImageTypeFromExtension(file.c_str()) < 0)
            continue;  // not a picture
        OpenImagePage(file.c_str(), 0, nullptr);
    }
    return 1;
}
