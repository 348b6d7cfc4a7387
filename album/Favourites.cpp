/*
 * Keeps the list of favourite folders held in the application data and offers it through a popup
 * menu and a modal manager. The popup is rebuilt at each press, and an entry's menu id is
 * kFirstFavourite plus its index, which turns a pick back into a list entry. AddFavouriteEntry
 * only decides and appends; its caller shows messages and saves. In the manager the row number is
 * the list index, so the rows must be refilled after each change.
 */
#include "album/Favourites.h"

#include <cstring>

#include "album/FolderPage.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/resources/StringTable.h"

// The duplicate test comes before the size test, so adding a known folder to a full list reports
// Duplicate and not Full.
FavouriteAdd AddFavouriteEntry(std::vector<FavouriteEntry>& favourites, const std::u16string& name,
                               const std::u16string& path) {
    for (const FavouriteEntry& f : favourites)
        if (path == f.path)
            return FavouriteAdd::Duplicate;
    if (favourites.size() >= kMaxFavourites)
        return FavouriteAdd::Full;
    if (path.size() > kMaxFolderChars)
        return FavouriteAdd::TooLong;
    FavouriteEntry entry;
    // Clears the whole record, so the units behind each text and any padding hold zeros.
    std::memset(&entry, 0, sizeof entry);
    constexpr size_t kNameUnits = std::size(entry.name) - 1;
    // A 40-unit name becomes 29 units and two dots, 31 in all, which leaves room for the closing
    // zero in the field.
    const std::u16string shown = name.size() >= kNameUnits ? name.substr(0, kNameUnits - 2) + u".." : name;
    plat::StrCopy(entry.name, std::size(entry.name), shown);
    plat::StrCopy(entry.path, std::size(entry.path), path);
    favourites.push_back(entry);
    return FavouriteAdd::Added;
}

// --- the folder page's part ---

void CSFolderPage::OnFavouritesButton() {
    // With no favourites there is nothing to choose from, so the button goes straight to adding
    // the current folder.
    if (AppData().favourites.empty()) {
        AddFavourite();
        return;
    }
    BuildFavouritesMenu();
    if (!m_pWindow)
        return;
    // The menu opens at the button's top right corner, converted from the page's coordinates to
    // the window's.
    plat::Point at{m_favourites.m_rect.right, m_favourites.m_rect.top};
    PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_favMenu, at, true, true, this);
}

void CSFolderPage::BuildFavouritesMenu() {
    // Emptied first, as the same menu object is filled again at every press.
    m_favMenu.Release(0);
    m_favMenu.AddItem(nullptr, kAddFavourite, LookupText(u"AddFav"), nullptr, nullptr, nullptr);
    m_favMenu.AddItem(nullptr, kManageFavourites, LookupText(u"ManagementFav"), nullptr, nullptr, nullptr);
    m_favMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    const std::vector<FavouriteEntry>& favourites = AppData().favourites;
    for (size_t i = 0; i < favourites.size(); ++i)
        m_favMenu.AddItem(nullptr, kFirstFavourite + uint32_t(i), favourites[i].name, nullptr, nullptr, nullptr);
}

void CSFolderPage::OnFavouriteMenu(uint32_t id) {
    const std::vector<FavouriteEntry>& favourites = AppData().favourites;
    if (id == kAddFavourite) {
        AddFavourite();
    } else if (id == kManageFavourites) {
        // The lower bound is tested before the subtraction, which would wrap for a smaller
        // unsigned id; the second test rejects an index past the end of the list.
        ShowFavouritesManager();
    } else if (id >= kFirstFavourite && id - kFirstFavourite < favourites.size()) {
        const std::u16string path = favourites[id - kFirstFavourite].path;
        if (!path.empty())
            GoToPath(path);
    }
}

void CSFolderPage::AddFavourite() {
    if (!m_pCurrent)
        return;
    // Path and suggested name are both read before the input box opens, so the entry stands for
    // the folder that was current at the press.
    const std::u16string path = m_pCurrent->GetPath();
    char16_t name[kNameUnits + 1] = {};
    plat::StrCopy(name, std::size(name), m_pCurrent->text ? m_pCurrent->text : u"");
    if (!InputString(name, kNameUnits, LookupText(u"AddFav2"), LookupText(u"AddFavTip"), InputPosition()))
        return;
    // Only a real addition is written to disk. A duplicate ends silently, since the folder is
    // already in the list.
    switch (AddFavouriteEntry(AppData().favourites, name, path)) {
    case FavouriteAdd::Added:
        SaveConfig();
        break;
    case FavouriteAdd::Duplicate:
        break;
    case FavouriteAdd::Full:
        ShowMessageBox(FormatText(u"favfull", u"There can be at most %d favourites.", int(kMaxFavourites)).c_str(),
                       MB_ICON_ERROR, MB_BUTTONS_OK);
        break;
    case FavouriteAdd::TooLong:
        ShowMessageBox(FormatText(u"pathtoolong", u"The path %s is too long to be kept.", path).c_str(),
                       MB_ICON_ERROR, MB_BUTTONS_OK);
        break;
    }
}

// --- the manager ---

bool CFavManageDlg::OnInitDialog() {
    // Without the list control the dialog still opens; FillList and OnCommand both allow for the
    // null pointer.
    m_pList = dynamic_cast<CFlatSimpleList*>(GetControl(kListId));
    if (m_pList)
        FillList();
    return true;
}

void CFavManageDlg::FillList() {
    if (!m_pList)
        return;
    m_pList->RemoveAllItems();
    for (const FavouriteEntry& f : AppData().favourites)
        m_pList->AddItem(f.name, nullptr);
    m_pList->RebuildRows();
    // Starts on the first favourite, unless that row is already the selected one.
    if (!AppData().favourites.empty() && m_pList->m_nSelected != 0) {
        m_pList->SelectRow(0, false, false);
        m_pList->EnsureRowVisible(0);
    }
}

void CFavManageDlg::OnCommand(int32_t id) {
    std::vector<FavouriteEntry>& favourites = AppData().favourites;
    // The selected row is the favourite itself: names need not be unique.
    const int32_t row = m_pList ? m_pList->m_nSelected : -1;
    // Covers a missing list, no selection (-1) and a row past the end, so the reference below is
    // valid.
    if (row >= 0 && size_t(row) < favourites.size()) {
        FavouriteEntry& f = favourites[size_t(row)];
        if (id == kRenameId) {
            // The user edits a copy, so a cancelled rename leaves the favourite untouched. The
            // buffer has the size of the field, and the input stops one unit short of it for the
            // closing zero.
            char16_t name[std::size(FavouriteEntry{}.name)];
            plat::StrCopy(name, std::size(name), f.name);
            if (InputString(name, std::size(name) - 1, LookupText(u"AddFav2"), LookupText(u"AddFavTip"),
                            PackPosition(-1, -1))) {
                plat::StrCopy(f.name, std::size(f.name), name);
                SaveConfig();
                FillList();
            }
        } else if (id == kDeleteId) {
            // The reference f no longer means this favourite after the erase, so nothing below may
            // use it. The refill brings rows and indexes back into step.
            favourites.erase(favourites.begin() + row);
            SaveConfig();
            FillList();
        }
    }
    // The base class sees every command, including the two handled here.
    CDialogSprite::OnCommand(id);
}

void ShowFavouritesManager() {
    CFavManageDlg dialog;
    plat::Rect rect{};
    if (dialog.CreateFromTemplate(CFavManageDlg::kTemplateId, rect))
        dialog.RunModal();
}
