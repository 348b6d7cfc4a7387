// The tooltip balloon: a nine-sliced "tip.png" around one or more lines of
// text. The render window owns one and places it (ShowTooltip).
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/WindowSprites.h"

class CSTip : public CTooltipSprite {
public:
    static constexpr size_t kTextUnits = 1025;

    CSTip();
    ~CSTip() override;

    // Loads both balloon pictures; the balloon then takes no mouse input.
    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    // 1, or 0 when the text mask cannot be made (the old one then stays).
    int SetText(const char16_t* text) override;
    plat::Point TextSize() const override;
    // SM_TOOLTIP_REQUEST: the window applies its latest tooltip request.
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    const char16_t* Text() const { return m_szText; }
    const Bitmap32& TextMask() const { return m_textMask; }

    Bitmap32 m_balloon;       // tip.png
    Bitmap32 m_pointBalloon;  // tippoint.png
    char16_t m_szText[kTextUnits] = {};
    int32_t m_bPointerMode = 0;
    Bitmap32 m_textMask;      // under the sprite's lock
    Bitmap32 m_customImage;   // drawn instead of the balloon when present
};
