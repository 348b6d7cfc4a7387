// The icon tool bar: a row (or column) of square buttons cut from one strip
// image in 28-pixel frames, with optional gaps and a tooltip each. It draws
// nothing itself; a click on a button reaches the bar's parent as SM_COMMAND
// with word parameter = button id + 65536 x bar id.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

class CSButton;

struct ToolBarItem {
    static constexpr size_t kCaptionUnits = 16;
    static constexpr size_t kTipUnits = 128;

    int32_t iconIndex = 0;  // frame of the strip; the button id is this + 1
    char16_t caption[kCaptionUnits] = {};
    char16_t tooltip[kTipUnits] = {};
    int32_t gapBefore = 0;  // non-zero: 10 pixels before the button
    int32_t toggle = 0;
    CSButton* button = nullptr;  // owned by the bar's child list
};

class CSToolBar : public CMessageSprite {
public:
    static constexpr size_t kMaxItems = 32;
    static constexpr uint32_t kFrameWidth = 28;
    static constexpr int32_t kGap = 10;
    static constexpr int32_t kBarId = 1;

    CSToolBar();

    // Ignored once the bar holds 32 items; items are added before Create.
    void AddItem(int32_t iconIndex, const char16_t* tooltip, int32_t gapBefore);
    // Id 1, layer 2, the strip "picviewtool.png" (skin folder, then basic) and
    // one button per item; false when the strip or a button cannot be made.
    bool Create(CSprite* parent, const plat::Rect& rect);
    uint32_t GetPreferredLength() const;

    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    Bitmap32List m_icons;
    std::vector<ToolBarItem> m_items;
    uint32_t m_nLength = 0;
};
