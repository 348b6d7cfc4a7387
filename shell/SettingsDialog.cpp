/*
 * Loads three settings into the dialog's members, binds them to controls and, when the dialog ends
 * with code 1, stores them. The members carry the values both ways, so the dialog object must
 * outlive its modal run.
 */
#include "shell/SettingsDialog.h"

#include "shell/RegistrySettings.h"
#include "ui/AnimationSetting.h"

bool CSettingsDlg::OnInitDialog() {
    m_nAnimation = uint32_t(GetAnimationSetting());
    m_nAutoWizard = RegReadDword(kRegAutoWizard);
    m_nFilmForRaw = RegReadDword(kRegFilmForRaw);
    // The binding takes the members' addresses, so the values are loaded first and
    // UpdateData(false) follows once all three are bound.
    BindValue(kAnimationId, &m_nAnimation, kBindUnsigned);
    BindValue(kWizardId, &m_nAutoWizard, kBindUnsigned);
    BindValue(kRawFilmId, &m_nFilmForRaw, kBindUnsigned);
    UpdateData(false);
    for (int32_t id : {kWizardId, kRawFilmId})
        if (CDialogControl* box = GetControl(id))
            box->SetVisible(false);
    return true;
}

void ShowSettingsDialog() {
    CSettingsDlg dialog;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CSettingsDlg::kTemplate, rect))
        return;
    const int32_t code = dialog.RunModal();
    dialog.Detach();
    // Any other code leaves the settings as they were.
    if (code != 1)
        return;
    SetAnimationSetting(int32_t(dialog.m_nAnimation));
    // Written without checking, in this order.
    RegWriteDword(kRegAutoWizard.section, kRegAutoWizard.name, dialog.m_nAutoWizard);
    RegWriteDword(kRegAnimation.section, kRegAnimation.name, dialog.m_nAnimation);
    RegWriteDword(kRegFilmForRaw.section, kRegFilmForRaw.name, dialog.m_nFilmForRaw);
}
