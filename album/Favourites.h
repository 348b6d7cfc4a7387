// The favourite folders: the menu of the folder page's favourites button,
// adding the current folder, and the manager dialog that renames and deletes
// them. Every change is saved to config.dat at once.
//
// User-interface thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/AppData.h"
#include "ui/DialogSprite.h"
#include "ui/controls/FlatSimpleList.h"

enum class FavouriteAdd { Added, Duplicate, Full, TooLong };

// Appends a favourite unless its path is already one (compared exactly), the
// list holds the most config.dat takes, or the path does not fit its field.
// A name of 31 units or more is kept as its first 29 and "..".
FavouriteAdd AddFavouriteEntry(std::vector<FavouriteEntry>& favourites, const std::u16string& name,
                               const std::u16string& path);

class CFavManageDlg : public CDialogSprite {
public:
    enum ControlId { kListId = 1004, kRenameId = 1006, kDeleteId = 1007 };
    static constexpr int32_t kTemplateId = 130;

    bool OnInitDialog() override;
    void OnCommand(int32_t id) override;
    void FillList();

    CFlatSimpleList* m_pList = nullptr;
};

// Runs the manager modally over the main window.
void ShowFavouritesManager();
