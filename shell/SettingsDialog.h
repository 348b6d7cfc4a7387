// The settings dialog: only the animation switch is shown; the auto-wizard
// and RAW-film values ride along unchanged and are written back on OK.
#pragma once

#include <cstdint>

#include "ui/DialogSprite.h"

class CSettingsDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 208;
    static constexpr int32_t kAnimationId = 1219;
    static constexpr int32_t kWizardId = 1220;
    static constexpr int32_t kRawFilmId = 1221;

    bool OnInitDialog() override;

    uint32_t m_nAnimation = 0;
    uint32_t m_nAutoWizard = 0;
    uint32_t m_nFilmForRaw = 0;
};

// Runs the dialog; OK sets the animation flag and stores all three values.
void ShowSettingsDialog();
