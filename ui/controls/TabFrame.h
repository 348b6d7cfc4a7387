// The tab frame: an ordered list of pages under a header strip with one title
// per page. The user switches pages with the mouse or the arrow keys; the strip
// scrolls when the titles do not fit; while the animation setting is on a
// switch cross-fades from a snapshot of the old page to one of the new page.
//
// Threads. AddPage, SelectPage, RemovePage and input run on the user-interface
// thread; Draw and what it calls run on the render thread under the window's
// frame lock and the frame's own lock. The user-interface thread changes what
// Draw reads, the snapshots included, under the same two locks (CDrawLock).
// During an animated switch it waits for the render thread in 50 ms steps of
// the platform window's Sleep, which keeps presenting the frames.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/controls/Button.h"
#include "ui/controls/TabPage.h"

class CSTabFrame : public CMessageSprite {
public:
    static constexpr int32_t kFirstPageId = 1000;
    static constexpr int32_t kHeaderBand = 34;
    static constexpr int32_t kLeftButtonId = 2;
    static constexpr int32_t kRightButtonId = 3;
    static constexpr uint32_t kSwitchMs = 2500;
    static constexpr uint32_t kWaitStepMs = 50;
    static constexpr int32_t kStartAlpha = 64;
    static constexpr int32_t kAlphaStep = 32;
    // Animation state bits.
    static constexpr int32_t kAnimHeader = 1;
    static constexpr int32_t kAnimSwitch = 2;

    CSTabFrame();
    ~CSTabFrame() override;

    // The steps of CSprite::Create, then the tab area.
    virtual bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer);
    // The page's index, or -1 when it cannot be created. The first page becomes current.
    int32_t AddPage(CSTabPage* page);
    // False for a page not held, a refused switch or a page that refuses to be shown.
    virtual bool SelectPage(CSTabPage* page, bool force);
    // Takes the page out of the frame (not deleted: the caller releases and deletes it).
    virtual void RemovePage(CSTabPage* page);
    void ScrollTabs(bool toLeft);
    // A negative index gives -1 for both; an index past the last page leaves both.
    virtual void GetTabExtent(int32_t index, int32_t* left, int32_t* right);
    // The same with every tab `padding` wider than its title.
    void TabExtentWithPadding(int32_t index, int32_t padding, int32_t* left, int32_t* right);
    virtual void UpdateScrollButtons();
    // One cross-fade frame into the back buffer: from the old page to the new
    // one, whatever the direction put first.
    virtual void BlendTransition(const Bitmap32* first, const Bitmap32* second, const plat::Rect& rect);
    // The skin image the back buffer is stretched from.
    virtual const Bitmap32* GetBackground();
    int32_t HitTestTab(plat::Point point);
    // Draws the page, all of it, into an image of the content size; under the
    // window's frame lock, since the page's buffers are the render thread's.
    bool SnapshotPage(Bitmap32* image, CSTabPage* page);

    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    plat::Rect GetFocusRect() override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    bool CanFocus() override { return true; }
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    int32_t PageCount() const { return int32_t(m_pages.size()); }
    CSTabPage* Page(int32_t index) const {
        return index >= 0 && index < PageCount() ? m_pages[size_t(index)] : nullptr;
    }
    int32_t Current() const { return m_nCurrent; }

    int32_t m_nNextPageId = kFirstPageId;
    int32_t m_bSwitchAllowed = 1;
    int32_t m_nCurrent = -1;
    int32_t m_nPrevious = -1;
    int32_t m_nTabLeft = 8;
    int32_t m_nTabRight = 0;
    int32_t m_nTargetScroll = 0;
    int32_t m_nShownScroll = 0;
    int32_t m_nHighlightLeft = -1;
    int32_t m_nHighlightRight = -1;
    int32_t m_bHeaderPending = 0;
    int32_t m_bTransitionPending = 0;
    CSButton m_leftButton;
    CSButton m_rightButton;
    int32_t m_bRefreshPending = 0;
    int32_t m_nHeaderTop = 0;
    int32_t m_nHeaderBottom = 32;
    int32_t m_nHoveredTab = -1;
    int32_t m_nPressedTab = -1;
    OwnedBitmap32 m_oldImage;
    OwnedBitmap32 m_newImage;
    int32_t m_nTransitionAlpha = 0;
    int32_t m_bNewOnLeft = 0;
    plat::Rect m_content;
    std::vector<CSTabPage*> m_pages;

protected:
    void DrawHeader(int32_t step);
    void DrawTransition();
    // Under the draw lock: the header is drawn again in the next frame.
    void RequestHeader();
    plat::Rect ContentRect() const;
    int32_t IndexOf(const CSTabPage* page) const;
    // Waits, presenting, until the render thread has ended the running switch.
    void WaitForSwitch();
    // SM_REFRESH to the frame and SM_PAGE_SELECTED to an input parent.
    void NotifySwitched(int32_t index);
};
