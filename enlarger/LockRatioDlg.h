// The width-to-height ratio dialog: a lock check box, the two ratio edits and
// a button whose menu picks, adds and removes named ratio presets. It stands
// alone (template 139, opened by the editor's crop tool, which reads the lock
// and the ratio after OK) and is the base of the crop dialog, which shares
// its controls, presets and menu.
//
// User-interface thread only, like every dialog.
#pragma once

#include <cstdint>

#include "enlarger/LockRatioPresets.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Menu.h"

class CLockRatioDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 139;
    enum : int32_t { kRatioWidthEdit = 1001, kRatioHeightEdit = 1002, kLockBox = 1050, kPresetButton = 1052 };
    static constexpr int32_t kPresetMenuId = 200;
    // Presets take the menu ids 1 to their count (a 16-bit count in the file):
    // the commands' ids lie above any.
    enum : uint32_t { kAddPreset = 0x10001, kRemovePreset = 0x10002 };
    static constexpr size_t kPresetNameLength = 30;  // typed names

    CLockRatioDlg();
    ~CLockRatioDlg() override;

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnCommand(int32_t controlId) override;
    // Reading refuses a zero ratio with "Valuenotzero".
    int UpdateData(bool save) override;

    // Sorts the presets and fills the menu: one item per preset (id index + 1),
    // a separator when there is any, then add (101) and remove (102).
    void FillPresetMenu();
    void ShowPresetMenu();
    void OnPresetCommand(uint32_t commandId);
    // The edits take input exactly while the ratio is locked.
    void EnableRatioEdits();

    // Bound to the lock box and the two edits.
    int32_t m_bLock = 0;
    uint32_t m_nRatioWidth = 1;
    uint32_t m_nRatioHeight = 1;
    LockRatioPresets m_presets;
    CSMenu m_presetMenu;

protected:
    // What both dialogs do when they open: load the presets (false keeps the
    // dialog from opening), make the menu, bind and show the values.
    bool InitRatioControls(bool dropMark);
};
