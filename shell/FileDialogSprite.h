// The program's own file dialog, drawn with its controls (template 900): the
// current folder, its sub-folders (".." first) and its files that match the
// chosen filter pattern, a name edit and a filter menu. A double-click enters
// a folder or takes a file; a click on a file puts its name in the edit. In
// the open dialog the edit may name several files separated by ';'.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/FileDialogs.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Menu.h"

class CFlatSimpleList;

class CFileDialogSprite : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 900;
    enum : int32_t { kFolderText = 1201, kFolderList = 1202, kFileList = 1203, kNameEdit = 1204, kFilterButton = 1205 };
    static constexpr int32_t kFilterMenuId = 210;
    enum class Mode { kSave, kOpen, kFolder };

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void OnCommand(int32_t controlId) override;
    void OnOK() override;

    // Shows the folder's sub-folders and matching files; false when it
    // cannot be read (the shown folder then stays).
    bool ShowFolder(const std::u16string& folder);
    void ChooseFilter(size_t index);

    Mode m_mode = Mode::kSave;
    std::u16string m_folder;
    std::u16string m_initialName;  // the edit's first text
    std::vector<FileFilter> m_filters;
    size_t m_nFilter = 0;
    size_t m_nFirstFilter = 0;  // the type shown first
    bool m_bSeveral = false;
    std::vector<std::u16string> m_folders;  // shown, ".." first where there is a parent
    std::vector<std::u16string> m_files;
    std::vector<std::u16string> m_result;  // full paths after OK
    CSMenu m_filterMenu;

private:
    CFlatSimpleList* List(int32_t id) const;
    void EnterRow(int32_t row);
};

// The file dialog service that shows CFileDialogSprite on the window.
class CDrawnFileDialogs : public IFileDialogService {
public:
    bool SaveAs(const SaveAsRequest& request, std::u16string& path, size_t& filterIndex) override;
    bool Open(std::u16string_view filter, std::u16string_view startFolder, bool several,
              std::vector<std::u16string>& paths) override;
    bool ChooseFolder(std::u16string_view title, std::u16string_view startFolder, std::u16string& folder) override;
};
