// The blend dialog: how the filter preview's result is combined with the
// picture it was made from, one of nine blend modes and an opacity of
// 0..100. The filter preview dialog keeps both values and applies them to
// every finished preview (CFilterDialog::ApplyBlend).
//
// User-interface thread.
#pragma once

#include <cstdint>

#include "ui/DialogSprite.h"
#include "ui/controls/Button.h"
#include "ui/controls/Menu.h"

// The offered blend modes in code order (codes 3 and 4 are not offered).
struct BlendModeEntry {
    int16_t code;
    const char16_t* key;
};
extern const BlendModeEntry kBlendModes[9];
constexpr uint32_t kBlendMenuFirst = 23000;
constexpr uint32_t kBlendMenuLast = 23099;

// The caption key of a mode: "bmnormal" for every code not offered.
const char16_t* BlendModeKey(int32_t code);
// The mode list into the menu (its items 23000 + code), no separators.
void FillBlendModeMenu(CSMenu& menu);

class CFilterBlendDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 192;
    static constexpr int32_t kModeButton = 1207;
    static constexpr int32_t kOpacitySlider = 1118;

    CFilterBlendDlg(int16_t mode, uint16_t opacity);
    ~CFilterBlendDlg() override;

    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void UpdateModeCaption();

    uint16_t m_nMode = 0;
    int32_t m_nOpacity = 100;
    CSButton* m_pModeButton = nullptr;
    CSMenu m_menu;
};
