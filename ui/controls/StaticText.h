// A word-wrapped text, or a two-pixel separator line when the control is
// less than 5 pixels high or wide.
#pragma once

#include <cstdint>
#include <string>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

class CSStaticText : public CDialogControl {
public:
    static constexpr uint32_t kSeparatorColour = 0xFF505050u;

    CSStaticText();
    ~CSStaticText() override;

    // Always the parent's window and layer 2. 1, or 0 when the text cannot be rendered.
    int Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer,
               const char16_t* text);
    int SetText(const char16_t* text);
    bool Draw(uint32_t now) override;
    void GetValue(char16_t* buffer, size_t size) override;
    void SetValue(const char16_t* text) override { SetText(text); }

    std::u16string m_text;  // under the sprite's lock, as the mask
    bool m_bHasText = false;
    int32_t m_nFontHeight = 0;
    Bitmap32 m_textMask;
};
