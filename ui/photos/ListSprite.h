// The scrolling grid of items behind the photo grid. Items carry a caption,
// an optional picture and a user value; they are laid out in cells whose size
// follows the view mode, glide to new cells when the layout changes, light up
// under the mouse, are selected singly, as a range, by toggling or with a
// rubber band, are walked with the keyboard, and report selection (93) and
// opening (94) to an input parent. The photo list derives from it.
//
// Threads: the user-interface thread changes the items under the list's draw
// lock (CDrawLock: frame lock, then the list's own lock); the render thread
// draws them under the same locks. The thumbnail loaders replace item
// pictures under their own locks; whoever reads a picture holds the first and
// then the second loader's lock (ThumbnailLoader.h), after the list's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "imagecore/Resample.h"
#include "ui/controls/MoveOverSprite.h"
#include "ui/controls/ScrollBar.h"

// The scaled copies of a picture that stands in for many items (a
// placeholder): each size is scaled once, and an item takes a copy of that
// rather than scaling the picture again. The picture must not change while
// copies are kept. Any thread.
class CScaledStandIn {
public:
    CScaledStandIn() = default;
    ~CScaledStandIn();
    CScaledStandIn(const CScaledStandIn&) = delete;
    CScaledStandIn& operator=(const CScaledStandIn&) = delete;
    // Bitmap32::ScaleTo of the picture to w x h from `area` (filter n), into
    // `out`; false on failure.
    bool ScaleInto(const Bitmap32& picture, uint32_t w, uint32_t h, int n, const PixelRect& area, Bitmap32* out);
    // Frees the copies (the picture changes or goes).
    void Clear();

private:
    struct Copy {
        uint32_t w = 0, h = 0;
        int n = 0;
        PixelRect area{};
        Bitmap32 scaled;
    };
    static constexpr size_t kCopies = 4;  // the sizes of the view modes and a viewer
    std::mutex m_lock;
    Copy m_copies[kCopies];
    size_t m_nNext = 0;  // the copy replaced next
};

class CListItem {
public:
    static constexpr size_t kCaptionUnits = 64;
    static constexpr int32_t kUnplaced = -100;

    CListItem() = default;
    virtual ~CListItem();
    CListItem(const CListItem&) = delete;
    CListItem& operator=(const CListItem&) = delete;

    // Frees the sub-text images.
    virtual void Clear();
    // The picture (or else the placeholder) scaled so that its larger side is
    // `size`, cached in the scaled picture; null without either or on failure.
    // The caller holds the list's lock; the loader locks are tried here. When
    // a loader holds them the placeholder stands in, uncached, and the item
    // is to be drawn again (m_bRetry).
    virtual const Bitmap32* GetThumbnail(int32_t size, bool square);
    // Frees the caption image and the scaled picture (rebuilt on demand).
    virtual void ReleaseImages();

    char16_t m_szCaption[kCaptionUnits] = {};
    Bitmap32 m_picture;                       // owned; filled by the loaders for photo items
    const Bitmap32* m_pPlaceholder = nullptr;  // shown while there is no picture
    CScaledStandIn* m_pPlaceholderScales = nullptr;  // of the placeholder; null: scaled by the item
    Bitmap32 m_scaled;                        // cache of GetThumbnail
    Bitmap32 m_captionImage;                  // coverage mask of the caption
    std::vector<Bitmap32*> m_subTexts;        // owned
    int32_t m_bSelected = 0;
    int32_t m_bCaptionCut = 0;
    int32_t m_bDirty = 1;
    // The scaled picture was made from the placeholder (the item had no
    // picture then), or stands in for a picture the loaders held.
    int32_t m_bScaledFromPlaceholder = 0;
    int32_t m_bScaledStandIn = 0;
    // Drawn from what the frame could take without waiting for a loader:
    // drawn again at the next frame.
    int32_t m_bRetry = 0;
    // The last draw showed a picture (its own or the placeholder).
    int32_t m_bPictureDrawn = 0;
    // Drawn onto its own earlier pixels since it was last drawn on a cleared
    // cell: a scroll draws it again rather than moving it.
    int32_t m_bDrawnOver = 0;
    // What the last draw read from the item's own pixels at places the view
    // may move when it cuts the cell off: the pixel the caption's grey comes
    // from, the reflection's floor colour, and whether the view cut rows of
    // the reflection short. A scroll keeps the item's pixels only while a
    // draw at the new place would read the same.
    enum : int32_t { kCaptionSampled = 1, kFloorSampled = 2, kReflectionCut = 4 };
    int32_t m_nSampled = 0;
    uint32_t m_nCaptionSample = 0;
    uint32_t m_nFloorSample = 0;
    int32_t m_nTargetX = kUnplaced, m_nTargetY = kUnplaced;
    int32_t m_nX = kUnplaced, m_nY = kUnplaced;
    int32_t m_nWidth = 100, m_nHeight = 100;
    uint8_t m_nHoverAlpha = 0;
    std::atomic<int32_t> m_bOnScreen{0};  // written by the render thread, read by the loaders
    uint64_t m_nUserValue = 0;
};

class CListSprite : public CMoveOverSprite {
public:
    static constexpr int32_t kScrollBarId = 1;
    static constexpr int32_t kScrollBarWidth = 17;
    static constexpr int32_t kBandTravel = 49;   // horizontal travel that starts a rubber band
    static constexpr int32_t kClickSlop = 5;
    static constexpr uint8_t kHoverFull = 220;
    static constexpr int32_t kReflectionRows = 15;  // rows of a picture's foot mirrored below it
    static constexpr int32_t kModeKeyCtrl = 8;   // key flags of mouse events
    static constexpr int32_t kModeKeyShift = 4;
    enum SelectMode { kSelectSingle = 0, kSelectRange = 1, kSelectToggle = 2, kSelectAlways = 3 };
    enum PressState { kPressNone = 0, kPressed = 1, kPressBand = 2 };

    CListSprite();
    ~CListSprite() override;

    // --- virtual operations ---
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    // Clears and deletes every item; a non-zero flag then releases the sprite.
    void Release(int32_t flag) override;
    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnLButtonDblClk(plat::Point point, uint32_t flags) override;
    void OnChar(uint32_t, uint32_t, uint32_t) override {}
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(int32_t, uint32_t) override {}
    bool CanFocus() override { return true; }
    void OnCaptureLost() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void GetValue(char16_t* buffer, size_t size) override;
    void SetValue(const char16_t*) override {}

    // Index of the new item, or -1 when it or its picture copy cannot be made.
    virtual int32_t AddItem(const char16_t* caption, const Bitmap32* picture, uint64_t userValue);
    // By caption without regard to case, then a jumping layout.
    virtual void Sort();
    // Draws every dirty item; `clean` when their cells were cleared first.
    virtual bool DrawDirtyItems(bool clean);
    virtual bool DrawItem(int32_t index);
    virtual CListItem* CreateItem();
    // Moves the drawn places one step towards the targets; the items that moved.
    virtual int32_t AnimatePositions();
    virtual void DrawCaption(int32_t index, const plat::Rect& cell, const plat::Rect& picture);
    // Fills the part of the back buffer with the background.
    virtual void ClearBackground(const plat::Rect& area);
    // The part of the background that stays in place while the items scroll
    // (in back-buffer coordinates); empty when all of it scrolls with them.
    virtual plat::Rect FixedBackground() const { return {}; }

    // --- list operations (user-interface thread) ---
    void RemoveAllItems();
    void SetViewMode(int32_t mode);
    void Relayout(bool jump);
    void SelectItem(int32_t index, int32_t mode);
    void RubberBandSelect();
    // Takes the draw lock: the render thread moves the items.
    int32_t ItemFromPoint(plat::Point point) const;
    int32_t FirstSelectedIndex() const;
    // True when the scroll position changed.
    bool EnsureItemVisible(int32_t index);
    void UpdateScrollBar();
    void AnimateHover(int32_t index);
    int32_t ItemCount() const { return int32_t(m_items.size()); }
    CListItem* Item(int32_t index) const {
        return index >= 0 && index < ItemCount() ? m_items[size_t(index)] : nullptr;
    }
    // Where a picture is drawn in a cell for the view mode.
    int32_t PictureSize() const;

    // --- fields ---
    std::vector<CListItem*> m_items;  // owned
    int32_t m_nViewMode = 3;
    int32_t m_nContentHeight = 0;
    int32_t m_nColumns = 0;
    int32_t m_nCellWidth = 0;
    int32_t m_nCellHeight = 0;
    Bitmap32 m_selectionFrame;
    Bitmap32 m_hoverFrame;
    int32_t m_nScrollX = 0;
    int32_t m_nScrollY = 0;
    int32_t m_nDrawnScrollY = 0;  // the scroll position the back buffer shows
    CSScrollBar m_scrollBar;
    int32_t m_nCaptionIndent = 0;
    int32_t m_bAnimatePositions = 1;
    int32_t m_bMultipleSelection = 1;
    int32_t m_nHovered = -1;
    // The keyboard's current item: the last one selected or stepped to; an
    // item no longer in the list gives way to the first selected one.
    const CListItem* m_pKeyItem = nullptr;
    std::atomic<int32_t> m_nPressState{kPressNone};  // the band is drawn while it is 2
    plat::Point m_pressPoint;
    plat::Rect m_band;
    int32_t m_nPressScrollY = 0;
    // A number 0..9 per gliding item and frame; tests replace it.
    std::function<int32_t()> m_random;

protected:
    // Posts to an input parent with the list as data.
    void NotifyParent(uint32_t code, int32_t index);
    bool PrepareFrameImages();
    // A scroll since the last frame: moves what is drawn along, clears the
    // rows that a full draw would make differently and marks their items
    // dirty. False when the whole list has to be drawn instead.
    bool MoveDrawnItems();
    // Whether the item lies within a view's height of the view: it keeps its
    // caption and scaled picture there, for a scroll that brings it back.
    bool NearView(const CListItem& item) const;
    bool OverScrollBar(plat::Point point) const;
    void ClampScroll();
    // The grey of a pixel: (6 G + 3 R + B) / 10.
    static uint32_t GreyOf(uint32_t pixel);
    // The back-buffer pixel a caption takes its grey from: the cell's second
    // row and column, or the nearest one inside the view.
    plat::Point CaptionSamplePoint(const plat::Rect& cell) const;
    // The pixel a reflection takes its floor colour from: the cell's last row
    // and second column, or the nearest one inside the view.
    plat::Point FloorSamplePoint(const plat::Rect& cell) const;
    // Whether a reflection at this cell bottom has rows inside the view whose
    // mirrored rows lie outside it (those rows are then not drawn).
    bool ReflectionCutShort(int32_t cellBottom) const;
    // Whether a draw of the item at its place at the current scroll would
    // read what its last draw read, with the back buffer still as drawn
    // `shift` rows higher.
    bool SamplesStay(const CListItem& item, int32_t shift) const;
    // Blends a coverage mask up to column limit (exclusive, mask coordinates)
    // toward the grey, making covered pixels opaque.
    void BlendMaskToward(const Bitmap32& mask, int32_t x, int32_t y, int32_t columns, uint32_t grey);
    int32_t ViewHeight() const { return Height(); }
};
