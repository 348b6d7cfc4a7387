/*
 * Runs the lock box, the two ratio edits and the preset menu over three bound members, with
 * UpdateData(true) reading the controls and UpdateData(false) showing the members. Opening loads
 * the presets, makes the menu and binds the controls. The menu is refilled each time it is shown,
 * and the choice comes back through OnSpriteMessage to OnPresetCommand. Item ids are positions in
 * the sorted preset list, so the list must keep its order between filling the menu and handling
 * its command.
 */
#include "enlarger/LockRatioDlg.h"

#include "enlarger/KeyText.h"

#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/controls/Button.h"

CLockRatioDlg::CLockRatioDlg() = default;

CLockRatioDlg::~CLockRatioDlg() = default;

bool CLockRatioDlg::OnInitDialog() { return InitRatioControls(false); }

bool CLockRatioDlg::InitRatioControls(bool dropMark) {
    if (!m_presets.Load() || !m_pWindow)
        return false;
    // A menu that already has its window is kept, so running this again does not create a second
    // one.
    if (!m_presetMenu.m_pWindow &&
        !m_presetMenu.Create(nullptr, m_pWindow, kPresetMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    auto* button = dynamic_cast<CSButton*>(GetControl(kPresetButton));
    if (dropMark && button)
        button->m_bDropMark = 1;
    // The bindings must stand before UpdateData(false), which shows the members through them.
    BindValue(kLockBox, &m_bLock, kBindInt);
    BindValue(kRatioWidthEdit, &m_nRatioWidth, kBindUnsigned);
    BindValue(kRatioHeightEdit, &m_nRatioHeight, kBindUnsigned);
    UpdateData(false);
    EnableRatioEdits();
    return true;
}

// The base reads the controls first, so the zero test sees what was just typed, even while the
// lock is off. A result of 0 can therefore leave a zero in the members, and callers that go on to
// use the ratio must stop there.
int CLockRatioDlg::UpdateData(bool save) {
    if (!CDialogSprite::UpdateData(save))
        return 0;
    if (save && (m_nRatioWidth == 0 || m_nRatioHeight == 0)) {
        ShowMessageBox(KeyText(TextKey(u"Valuenotzero")), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return 0;
    }
    return 1;
}

void CLockRatioDlg::EnableRatioEdits() {
    for (int32_t id : {kRatioWidthEdit, kRatioHeightEdit}) {
        if (CDialogControl* edit = GetControl(id)) {
            edit->m_bEnabled = m_bLock ? 1 : 0;
            edit->MarkAllDirty();
        }
    }
}

void CLockRatioDlg::FillPresetMenu() {
    m_presetMenu.Release(0);
    // This sorts the stored list itself, not a copy, so id i + 1 leads OnPresetCommand back to
    // entry i. With two presets the ids are 1 and 2; the separator takes 0.
    m_presets.SortByName();
    const std::vector<LockRatioPreset>& list = m_presets.m_presets;
    for (size_t i = 0; i < list.size(); ++i)
        m_presetMenu.AddItem(nullptr, uint32_t(i + 1), list[i].name, nullptr, nullptr, nullptr);
    if (!list.empty())
        m_presetMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    m_presetMenu.AddItem(u"A", kAddPreset, KeyText(TextKey(u"dlgAdd to preset")), nullptr, nullptr, nullptr);
    m_presetMenu.AddItem(u"D", kRemovePreset, KeyText(TextKey(u"Remove current")), nullptr, nullptr, nullptr);
}

void CLockRatioDlg::ShowPresetMenu() {
    CDialogControl* button = GetControl(kPresetButton);
    if (!button || !m_pWindow)
        return;
    FillPresetMenu();
    plat::Point corner{button->Width(), 0};
    button->PointToWindow(corner);
    m_pWindow->PopupMenuAt(&m_presetMenu, corner, true, true, this);
}

void CLockRatioDlg::OnPresetCommand(uint32_t commandId) {
    if (commandId == kAddPreset) {
        if (!UpdateData(true))
            return;
        // One unit more than the typed limit, for the terminating zero; 31 units also fit the 32
        // of a preset's name.
        char16_t name[kPresetNameLength + 1] = {};
        if (!InputString(name, kPresetNameLength, KeyText(TextKey(u"dlgPreset")), KeyText(TextKey(u"Give a name")),
                         PackPosition(-1, -1)))
            return;
        m_presets.AddOrReplace(name, m_nRatioWidth, m_nRatioHeight);
        // A preset that cannot be written lives on in memory.
        if (m_presets.ResolvePath())
            m_presets.Save();
        return;
    }
    if (commandId == kRemovePreset) {
        if (!UpdateData(true))
            return;
        // The ratio in the edits decides, not a name: of two presets with 3 : 2, only the first in
        // the list goes.
        m_presets.RemoveRatio(m_nRatioWidth, m_nRatioHeight);
        if (m_presets.ResolvePath())
            m_presets.Save();
        return;
    }
    if (commandId >= 1 && commandId <= m_presets.m_presets.size()) {
        const LockRatioPreset& preset = m_presets.m_presets[commandId - 1];
        m_nRatioWidth = preset.ratioWidth;
        m_nRatioHeight = preset.ratioHeight;
        m_bLock = 1;
        UpdateData(false);
    }
}

void CLockRatioDlg::OnCommand(int32_t controlId) {
    if (controlId == kPresetButton)
        ShowPresetMenu();
    else
        CDialogSprite::OnCommand(controlId);
}

int32_t CLockRatioDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_MENU_ITEM) {
        OnPresetCommand(uint32_t(message->wparam));
    } else if (message && message->code == SM_CHECK_TOGGLED && int32_t(message->wparam) == kLockBox) {
        // Reads the box into m_bLock, which EnableRatioEdits looks at. The result is ignored so
        // that the edits follow the box even when a zero ratio was refused.
        UpdateData(true);
        EnableRatioEdits();
    }
    return CDialogSprite::OnSpriteMessage(message);
}
