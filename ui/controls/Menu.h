// The popup menu: context menus and drop-down lists. The owner keeps one as
// a member, creates it once on the window (Create with no parent), fills it
// just before showing it and hands it to CRenderWindow::PopupMenuAt, which
// measures and places it and pushes it modal. The menu flies and fades in
// (with the animation setting on), follows mouse and keyboard, opens
// sub-menus beside its rows, and when an item is picked queues SM_MENU_ITEM
// (word parameter: the command id) to the receiver and closes. Every close
// releases the items, so the menu is filled again for each showing.
//
// Threads: input, filling and closing run on the user-interface thread under
// the window's frame lock; Draw runs on the render thread under it and the
// menu's own lock. The result reaches the receiver only through the window's
// queue, after the menu has closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/WindowSprites.h"
#include "ui/controls/ScrollBar.h"

class CSMenu;

struct MenuItem {
    MenuItem() = default;
    ~MenuItem();
    MenuItem(const MenuItem&) = delete;
    MenuItem& operator=(const MenuItem&) = delete;

    char16_t key[32] = {};  // its first character is the mnemonic
    char16_t caption[64] = {};
    char16_t shortcut[10] = {};
    char16_t iconName[32] = {};
    char16_t tip[512] = {};
    const Bitmap32* iconSource = nullptr;  // copied into the icon at every measuring
    uint32_t commandId = 0;
    Bitmap32 icon;
    Bitmap32 captionImage;
    Bitmap32 shortcutImage;
    int32_t enabled = 1;
    int32_t checked = 0;
    int32_t separator = 0;
    int32_t rowHeight = 20;
    CSMenu* subMenu = nullptr;  // not owned
    int32_t top = 0;            // menu coordinates, after scrolling
    int32_t drawnTop = 0;       // where the open and close animations draw it
};

class CSMenu : public CPopupMenuSprite {
public:
    static constexpr int32_t kRowHeight = 20;
    static constexpr int32_t kSeparatorHeight = 10;
    static constexpr int32_t kWheelStep = 20;
    static constexpr int32_t kArrowStep = 4;
    static constexpr int32_t kNoHighlight = -100;
    static constexpr uint32_t kReplayLeftMs = 500;
    static constexpr uint32_t kReplayRightMs = 300;

    enum State { kIdle = 0, kOpening = 1, kClosingChosen = 2, kClosingCancelled = 3 };

    CSMenu();
    ~CSMenu() override;

    // Appends an item; with neither key nor command id a separator (always
    // added). An item whose key or non-zero command id is already present is
    // not added (false).
    bool AddItem(const char16_t* key, uint32_t commandId, const char16_t* caption, const char16_t* iconName,
                 const char16_t* shortcut, CSMenu* subMenu);
    // The same with a picture that the caller keeps alive while the menu shows.
    bool AddItemWithImage(const char16_t* key, uint32_t commandId, const char16_t* caption, const Bitmap32* image);
    void EnableItem(uint32_t commandId, int32_t enabled);
    void CheckItem(uint32_t commandId, int32_t checked);
    // The first item with the key, or with the non-zero command id; -1 when none.
    int32_t FindItem(const char16_t* key, uint32_t commandId) const;
    size_t ItemCount() const { return m_items.size(); }
    MenuItem* Item(size_t i) const { return i < m_items.size() ? m_items[i].get() : nullptr; }

    // Renders captions and shortcuts and loads icons; false when any fails.
    bool Measure() override;
    void OnPopup() override;
    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    // Releases every item (sub-menus' items first) and goes idle; a non-zero
    // flag then releases the sprite base too.
    void Release(int32_t flag) override;

    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnRButtonDown(plat::Point point, uint32_t flags) override;
    void OnChar(uint32_t, uint32_t, uint32_t) override {}
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(int32_t, uint32_t) override {}
    bool CanFocus() override { return true; }
    void OnCaptureLost() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    void SetHighlight(int32_t index);
    void Activate(int32_t index);
    // With animate the rows spread while the menu fades, and the choice is
    // delivered when the fade ends; without, it is delivered now.
    void Choose(int32_t index, bool animate);
    // With animate a cancel fade; without, the menu goes at once.
    void Close(bool animate);
    // Hides a sub-menu while its parent stays open; the items stay.
    void Hide();
    // The item whose row holds the point's y, with the point in the item area; -1 when none.
    int32_t ItemFromPoint(plat::Point point) const;
    void UpdateScrollBar();

    int32_t State() const { return m_nState.load(); }
    int32_t Highlighted() const { return m_nHighlighted.load(); }
    int32_t ScrollOffset() const { return m_nScroll; }
    const plat::Rect& ItemArea() const { return m_area; }
    bool ScrollBarVisible() const { return m_scrollBar.m_bVisible.load() != 0; }
    CSScrollBar& ScrollBar() { return m_scrollBar; }
    CSMenu* OpenSubMenu() const { return m_pOpenSub; }
    CSMenu* ParentMenu() const { return m_pParentMenu; }

private:
    bool Selectable(int32_t index) const;
    bool OnItems(plat::Point point) const;
    void LayoutItems();
    void ScrollBy(int32_t delta);
    // Runs the open or close animation; true while it goes on.
    bool Animate();
    void DrawItem(const MenuItem& item, int32_t top, bool withBackground, int32_t itemAlpha, bool clipped);
    void DrawBackground();
    void DrawHighlight();
    void ClearBackBuffer();
    void Deliver();
    // Closes at once, waits and replays the press to whatever lies below.
    void CloseAndReplay(plat::Point point, uint32_t flags, uint32_t message, uint32_t waitMs);
    plat::Point ToParent(plat::Point point) const;
    plat::Point ToSubMenu(plat::Point point) const;
    bool OverScrollBar(plat::Point point) const;
    plat::Point ToScrollBar(plat::Point point) const;
    void ActivateMnemonic(int32_t key);

    std::vector<std::unique_ptr<MenuItem>> m_items;
    CSMenu* m_pOpenSub = nullptr;
    int32_t m_nOpenSubIndex = -1;
    std::atomic<int32_t> m_nState{kIdle};
    int32_t m_nIconColumn = 20;
    int32_t m_nTargetTop = kNoHighlight;
    int32_t m_nCurrentTop = kNoHighlight;
    int32_t m_nTargetHeight = 20;
    int32_t m_nCurrentHeight = 20;
    std::atomic<int32_t> m_nHighlighted{-1};
    int32_t m_nScroll = 0;
    plat::Rect m_area;
    CSScrollBar m_scrollBar;  // child id 1, shown while the items do not fit
    int32_t m_nChosen = -1;
    CSMenu* m_pParentMenu = nullptr;
};
