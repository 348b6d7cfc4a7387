// The rename and convert dialog of the album: one photo gets a new name and
// may be converted to JPEG, BMP or PNG at the same time; several photos are
// converted to one format beside their sources, keeping their names. The
// remove-source box deletes each source once its converted file is complete.
//
// Nothing is replaced: a target name that exists fails for that file and
// keeps its source. Conversions are written under a temporary name first.
//
// User-interface thread, inside the dialog's modal loop.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/DialogSprite.h"
#include "ui/controls/Menu.h"

struct RenameEntry {
    char16_t path[1024] = {};
    char16_t name[256] = {};
};

class CRenameDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplate = 186;
    static constexpr int32_t kNameEdit = 1003, kFormatButton = 1199, kRemoveBox = 1202;
    static constexpr int32_t kMenuId = 100;
    static constexpr uint32_t kMenuJpeg = 101, kMenuBmp = 102, kMenuPng = 103;

    CRenameDlg() = default;
    ~CRenameDlg() override = default;

    bool OnInitDialog() override;
    void OnShow() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;

    void UpdateFormat();
    void ShowFormatMenu();
    // 1 done (or nothing to do), 0 failed with the source kept.
    int32_t ConvertOrRenameFile(const RenameEntry& entry);
    bool RemoveSourceChecked() const;

    std::vector<RenameEntry> m_entries;
    // Each file the run wrote, from its source path to its new one (a plain
    // rename, or a conversion whose source may have been kept).
    std::vector<std::pair<std::u16string, std::u16string>> m_written;
    std::u16string m_name;
    int32_t m_nTargetFormat = 1;
    CSMenu m_menu;
    // Each step of the run reports its percentage here (the busy indicator's).
    std::vector<int32_t> m_percents;
};
