// The panel: the button bar of the sprite user interface. A strip (normally
// dark) of items, each a rectangle with an optional picture and caption, that
// light up in the accent colour under the mouse, can be checked, disabled or
// hidden, show a tip after hovering and report presses (97), clicks (96) and
// double-clicks (103) to the panel's parent. Owners lay the items out.
//
// Threads: items are added and changed on the user-interface thread under the
// window's frame lock and the panel's own lock; the render thread draws them
// under the same locks. The hover values belong to the render thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

struct PanelItem {
    enum Kind : uint8_t { kButton = 1, kToggle = 2, kLabel = 3 };
    static constexpr size_t kCaptionUnits = 64;
    static constexpr size_t kTipUnits = 256;

    // The caption on one line at most `width` - 10 wide, else word-wrapped at
    // size 12 to that width; false when rendering fails.
    bool RenderCaption();

    plat::Rect rect;  // panel coordinates
    uint8_t kind = kButton;
    char16_t caption[kCaptionUnits] = {};
    OwnedBitmap32 picture;
    OwnedBitmap32 captionImage;  // coverage mask
    char16_t tip[kTipUnits] = {};
    int32_t id = 0;
    uint8_t hover = 0;  // 0..128
    uint8_t enabled = 1;
    uint8_t checked = 0;
    uint8_t shown = 1;
};

class CPanelSprite : public CMessageSprite {
public:
    static constexpr int32_t kOutside = -1;
    static constexpr int32_t kNoItem = 1000;

    CPanelSprite();
    ~CPanelSprite() override;

    // 1, or 0 with nothing kept when the caption cannot be rendered or the image copied.
    int AddItem(int32_t id, const plat::Rect& rect, uint8_t kind, const char16_t* caption, const char16_t* tip,
                const Bitmap32* image);
    // A button whose picture is the panel background with the image on its centre.
    int AddImageTile(int32_t id, const plat::Rect& rect, const Bitmap32* image, const char16_t* tip);
    PanelItem* FindItem(int32_t id);
    void SetItemImage(int32_t id, const Bitmap32* image);
    void SetItemChecked(int32_t id, uint8_t value);
    void SetItemEnabled(int32_t id, uint8_t value);
    void SetItemShown(int32_t id, uint8_t value);
    size_t ItemCount() const { return m_items.size(); }
    // Clears the checked mark of every item and redraws the panel.
    void ResetToolPanelItems();
    // The base grey taken again from the skin colours, which a panel built
    // before the resources were read did not see.
    void TakeSkinGrey();

    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnLButtonDblClk(plat::Point point, uint32_t flags) override;
    void OnCaptureLost() override;
    virtual void DrawItem(int32_t index);

    std::vector<std::unique_ptr<PanelItem>> m_items;  // drawing order
    std::atomic<int32_t> m_nHovered{kOutside};
    std::atomic<int32_t> m_nPressed{-1};
    int32_t m_nClicked = -1;
    int32_t m_bBackground = 1;
    int32_t m_nLayout = 0;  // both parts: 0 side by side when they fit, else stacked; 1 side by side; 2 stacked
    uint8_t m_nBaseGrey = 0;

private:
    bool NamesItem(int32_t index) const { return index >= 0 && index < int32_t(m_items.size()); }
    void Notify(uint32_t code, uint64_t wparam, uint64_t lparam);
    template <typename Change>
    void ChangeItem(int32_t id, Change change);
};

// The album's tile panel and the save dialog's bar: a panel as it stands.
class CMetroPanel : public CPanelSprite {};

// Renders the text at size 14, cut to the rectangle's width, and draws it
// centred in the rectangle in the colour; false when it cannot be rendered.
bool DrawTextCentered(Bitmap32* target, const char16_t* text, const plat::Rect& rect, uint32_t colour);
