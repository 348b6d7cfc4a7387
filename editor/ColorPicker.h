// Choosing one colour of the working space. The free paint tool and the text
// tool's option bar ask for it. The dialog works in HSL on the 16-bit values
// and shows everything in 8-bit sRGB: a hue and saturation wheel, a lightness
// bar, sixteen preset swatches, the chosen colour's swatch, and an exact entry
// of the colour as text.
//
// User-interface thread; Draw on the render thread under the dialog's lock,
// which guards the colour and its HSL.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Panel.h"

// One pixel of a Bitmap64: B, G, R, A as 16-bit values, linear working space.
struct WorkingColour {
    uint16_t bgra[4] = {};
};

// Runs the colour picker dialog over the main window, starting at colour.
// OK: the chosen colour with alpha 0xFFFF. Cancel or a dialog that cannot be
// built: the given colour with alpha 0.
WorkingColour PickColor(WorkingColour colour);

// The exact entry: "#RRGGBB", "RRGGBB" or "R, G, B" (decimal, 0 to 255 each),
// blanks around the parts allowed. False for anything else.
bool ParseColourEntry(const char16_t* text, uint8_t rgb[3]);

// 8-bit sRGB into the working space, as a picture's pixel is converted.
WorkingColour WorkingFromSrgb8(uint8_t r, uint8_t g, uint8_t b);

class CColorPickerDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 144;
    static constexpr int32_t kSeparatorId = 1057;
    static constexpr int32_t kEntryButtonId = 1064;
    static constexpr int32_t kPresetPanelId = 9999;
    static constexpr int32_t kPresetCount = 16;
    static constexpr int32_t kHitMargin = 5;
    static constexpr size_t kMarkerCell = 11;

    explicit CColorPickerDlg(WorkingColour colour);
    ~CColorPickerDlg() override;

    bool Draw(uint32_t now) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;

    // The colour becomes c (alpha kept) with its HSL; the dialog redraws.
    void SetColour(const uint16_t* bgr);
    // The exact entry's prompt; a valid answer sets the colour.
    void AskExactColour();
    // Hue (0 to 0xFFFF, red at the right, rising counter-clockwise) at the
    // offset (dx right, dy up) from the wheel's centre.
    static uint16_t HueAt(int32_t dx, int32_t dy);

    WorkingColour m_colour;
    WorkingColour m_presets[kPresetCount];
    Bitmap32List m_swatches;
    uint16_t m_hsl[4] = {};  // lightness, saturation, hue, alpha
    int32_t m_nWheelX = 0, m_nWheelY = 0, m_nWheelRadius = 0;
    plat::Rect m_bar;
    plat::Rect m_swatch;
    plat::Point m_wheelMarker;
    int32_t m_nBarMarker = 0;
    double m_dBestWheel = 1000000.0;
    double m_dBestBar = 1000000.0;
    CPanelSprite m_presetPanel;
};
