#include "shell/SettingsDialog.h"

#include "platform/Settings.h"
#include "ui/AnimationSetting.h"

bool CSettingsDlg::OnInitDialog() {
    m_nAnimation = uint32_t(GetAnimationSetting());
    m_nAutoWizard = plat::UserSettings().GetDword(u"Editor", u"AutoWizard", 1);
    m_nFilmForRaw = plat::UserSettings().GetDword(u"Editor", u"FilmForRAW", 1);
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
    if (code != 1)
        return;
    SetAnimationSetting(int32_t(dialog.m_nAnimation));
    // Written without checking, in this order.
    plat::CSettingsStore& user = plat::UserSettings();
    user.WriteDword(u"Editor", u"AutoWizard", dialog.m_nAutoWizard);
    user.WriteDword(u"Program", u"Animation", dialog.m_nAnimation);
    user.WriteDword(u"Editor", u"FilmForRAW", dialog.m_nFilmForRaw);
}
