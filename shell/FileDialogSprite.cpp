/*
 * Runs the modal dialog in which the user browses folders and picks paths to save, open or choose.
 * Each service method at the end fills the fields of a fresh dialog, runs it and reads m_result
 * back. While it runs, ShowFolder alone replaces m_folder, m_folders and m_files, and it does so
 * together, so a list row is also an index into the matching vector. Clicks and menu choices lead
 * to EnterRow, ChooseFilter or OnOK, and OnOK fills m_result before it ends the dialog with 1.
 */
#include "shell/FileDialogSprite.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Button.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/StaticText.h"
#include "ui/resources/StringTable.h"

namespace {

// EnterRow and OnOK recognise this row by its text. No real folder can be mistaken for it, as
// ShowFolder skips names that begin with a dot.
constexpr char16_t kParent[] = u"..";

// A key without a text yields the key itself, so callers need no null check.
const char16_t* KeyOr(const char16_t* key) {
    const char16_t* t = LookupText(key);
    return t ? t : key;
}

bool NameLess(const std::u16string& a, const std::u16string& b) { return plat::StrCompareNoCase(a, b) < 0; }

// The folder part of a typed name, made absolute against the shown folder.
std::u16string Absolute(const std::u16string& folder, std::u16string_view name) {
    if (!name.empty() && name.front() == u'/')
        return std::u16string(name);
    return plat::JoinPath(folder, name);
}

}  // namespace

// Null both for a missing control and for one of another type.
CFlatSimpleList* CFileDialogSprite::List(int32_t id) const { return dynamic_cast<CFlatSimpleList*>(GetControl(id)); }

bool CFileDialogSprite::OnInitDialog() {
    // ShowFolder uses both lists without a null check, so the dialog refuses to start without
    // them.
    if (!List(kFolderList) || !List(kFileList) || !m_pWindow)
        return false;
    if (!m_filterMenu.m_pWindow &&
        !m_filterMenu.Create(nullptr, m_pWindow, kFilterMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    // ShowFolder indexes m_filters, so it must hold an entry before the first listing.
    // ChooseFolder passes no filters and relies on this.
    if (m_filters.empty())
        m_filters.push_back(FileFilter{KeyOr(TextKey(u"dlgAllFiles")), {u"*"}});
    if (m_mode == Mode::kFolder) {
        if (CDialogControl* c = GetControl(kFileList))
            c->m_bEnabled = 0;
        if (CDialogControl* c = GetControl(kFilterButton))
            c->SetVisible(false);
    }
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNameEdit)))
        edit->SetText(m_initialName.c_str());
    // ChooseFilter drops the result of its own ShowFolder call; the calls below find out whether a
    // folder could be read.
    ChooseFilter(m_nFirstFilter < m_filters.size() ? m_nFirstFilter : 0);
    // Tries the wanted folder, then home, then the root. An empty m_folder, as from an initial
    // name without a folder, fails at once and leads to home.
    if (!ShowFolder(m_folder) && !ShowFolder(plat::HomeFolder()))
        return ShowFolder(u"/");
    return true;
}

void CFileDialogSprite::ChooseFilter(size_t index) {
    if (index >= m_filters.size())
        return;
    // Set before the folder is listed again, because ShowFolder filters by m_nFilter.
    m_nFilter = index;
    if (auto* button = dynamic_cast<CSButton*>(GetControl(kFilterButton)))
        button->SetCaption(m_filters[index].description.c_str());
    if (!m_folder.empty())
        ShowFolder(m_folder);
}

// Collects the names in local vectors first, so a folder that cannot be opened leaves the fields
// and lists as they were.
bool CFileDialogSprite::ShowFolder(const std::u16string& folder) {
    if (folder.empty() || !plat::DirectoryExists(folder))
        return false;
    std::error_code error;
    std::filesystem::directory_iterator it(plat::ToNativePath(folder), error);
    if (error)
        return false;
    std::vector<std::u16string> folders, files;
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::u16string name = plat::FromNativePath(it->path().filename().string());
        if (name.empty() || name.front() == u'.')
            continue;  // hidden
        // An error code of its own: an entry whose kind cannot be told, such as a broken link,
        // must not end the loop, which tests the other one.
        std::error_code kindError;
        if (it->is_directory(kindError))
            folders.push_back(name);
        else if (m_mode != Mode::kFolder && MatchesFileFilter(name, m_filters[m_nFilter]))
            files.push_back(name);
    }
    std::sort(folders.begin(), folders.end(), NameLess);
    std::sort(files.begin(), files.end(), NameLess);
    // Added after sorting so that it stays on top: "b" and "A" are shown as "..", "A", "b". The
    // root has no parent to offer.
    if (folder != u"/")
        folders.insert(folders.begin(), kParent);
    // The argument may be m_folder itself, as in ChooseFilter; the assignment then changes
    // nothing.
    m_folder = folder;
    m_folders = std::move(folders);
    m_files = std::move(files);
    CFlatSimpleList* folderList = List(kFolderList);
    CFlatSimpleList* fileList = List(kFileList);
    folderList->RemoveAllItems();
    for (const std::u16string& name : m_folders)
        folderList->AddItem(name.c_str(), nullptr);
    fileList->RemoveAllItems();
    for (const std::u16string& name : m_files)
        fileList->AddItem(name.c_str(), nullptr);
    if (auto* text = dynamic_cast<CSStaticText*>(GetControl(kFolderText)))
        text->SetText(m_folder.c_str());
    return true;
}

// A row outside m_folders, such as -1 for no selection, is ignored.
void CFileDialogSprite::EnterRow(int32_t row) {
    if (row < 0 || size_t(row) >= m_folders.size())
        return;
    if (m_folders[size_t(row)] == kParent) {
        // Held in a string of its own, since ShowFolder replaces m_folder. An empty parent stands
        // for the root.
        std::u16string parent(plat::PathDirectory(m_folder));
        ShowFolder(parent.empty() ? u"/" : parent);
    } else {
        ShowFolder(plat::JoinPath(m_folder, m_folders[size_t(row)]));
    }
}

// Tells the senders apart by comparing the message's data with the list pointers. Every message
// still goes on to the base class, even after OnOK has run.
int32_t CFileDialogSprite::OnSpriteMessage(SpriteMessage* message) {
    if (message) {
        CFlatSimpleList* folderList = List(kFolderList);
        CFlatSimpleList* fileList = List(kFileList);
        // Made signed so that a value with all bits set becomes -1 and fails the row test below.
        const int32_t row = int32_t(int64_t(message->wparam));
        if (message->code == SM_TREE_DBLCLK && message->data == static_cast<void*>(folderList)) {
            EnterRow(folderList->m_nSelected);
        } else if (message->code == SM_SELECTION_CHANGED && message->data == static_cast<void*>(fileList) &&
                   row >= 0 && size_t(row) < m_files.size()) {
            if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNameEdit)))
                edit->SetText(m_files[size_t(row)].c_str());
        } else if (message->code == SM_TREE_DBLCLK && message->data == static_cast<void*>(fileList)) {
            // OnOK reads the name edit, not the list, so this depends on the selection message
            // having put the file's name there.
            OnOK();
        } else if (message->code == SM_MENU_ITEM && message->wparam >= 1 && message->wparam <= m_filters.size()) {
            // Menu ids are the filter index plus 1, as OnCommand assigns them: id 3 chooses
            // m_filters[2].
            ChooseFilter(size_t(message->wparam - 1));
        }
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CFileDialogSprite::OnCommand(int32_t controlId) {
    if (controlId != kFilterButton) {
        CDialogSprite::OnCommand(controlId);
        return;
    }
    CDialogControl* button = GetControl(kFilterButton);
    if (!button || !m_pWindow)
        return;
    // Emptied and refilled at each click, so that entries do not pile up.
    m_filterMenu.Release(0);
    for (size_t i = 0; i < m_filters.size(); ++i)
        m_filterMenu.AddItem(nullptr, uint32_t(i + 1), m_filters[i].description.c_str(), nullptr, nullptr, nullptr);
    // The button's top right corner in its own coordinates, converted for the window before the
    // menu opens there.
    plat::Point corner{button->Width(), 0};
    button->PointToWindow(corner);
    m_pWindow->PopupMenuAt(&m_filterMenu, corner, true, true, this);
}

// Ends the dialog only when the input is accepted; otherwise it returns with the dialog still open
// and m_result empty.
void CFileDialogSprite::OnOK() {
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNameEdit));
    const std::u16string typed = edit ? edit->GetText() : std::u16string();
    m_result.clear();
    if (m_mode == Mode::kFolder) {
        CFlatSimpleList* folderList = List(kFolderList);
        const int32_t row = folderList ? folderList->m_nSelected : -1;
        // A selected sub-folder wins over the shown folder. With ".." selected the shown folder
        // itself is taken, not its parent.
        if (row >= 0 && size_t(row) < m_folders.size() && m_folders[size_t(row)] != kParent)
            m_result.push_back(plat::JoinPath(m_folder, m_folders[size_t(row)]));
        else
            m_result.push_back(m_folder);
        EndDialog(1);
        return;
    }
    std::vector<std::u16string> names;
    size_t start = 0;
    for (size_t i = 0; i <= typed.size(); ++i) {
        // Running one past the last unit closes the final name. "a.png; b.png" gives two names
        // when several may be opened; in other cases ';' is part of the name.
        if (i == typed.size() || (m_mode == Mode::kOpen && m_bSeveral && typed[i] == u';')) {
            std::u16string name = typed.substr(start, i - start);
            while (!name.empty() && name.front() == u' ')
                name.erase(name.begin());
            while (!name.empty() && name.back() == u' ')
                name.pop_back();
            if (!name.empty())
                names.push_back(Absolute(m_folder, name));
            start = i + 1;
        }
    }
    if (names.empty())
        return;
    // A typed folder is entered, not taken.
    if (names.size() == 1 && plat::DirectoryExists(names[0])) {
        ShowFolder(names[0]);
        if (edit)
            edit->SetText(u"");
        return;
    }
    // One missing file refuses the whole list. A save name may be new, and ShowSaveAs asks before
    // an existing file is replaced.
    if (m_mode == Mode::kOpen)
        for (const std::u16string& name : names)
            if (!plat::FileExists(name))
                return;
    m_result = std::move(names);
    EndDialog(1);
}

namespace {

// Builds and runs the dialog; its result paths, empty on Cancel.
std::vector<std::u16string> RunFileDialog(CFileDialogSprite& dialog, std::u16string_view title) {
    // A dialog that cannot be created looks like Cancel to the caller. 1 is the value OnOK passes
    // to EndDialog.
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CFileDialogSprite::kTemplateId, rect))
        return {};
    if (!title.empty())
        plat::StrCopy(dialog.m_szCaption, kDialogTextUnits, title);
    if (dialog.RunModal() != 1)
        return {};
    return dialog.m_result;
}

}  // namespace

bool CDrawnFileDialogs::SaveAs(const SaveAsRequest& request, std::u16string& path, size_t& filterIndex) {
    CFileDialogSprite dialog;
    dialog.m_mode = CFileDialogSprite::Mode::kSave;
    dialog.m_filters = ParseFileFilter(request.filter);
    dialog.m_nFirstFilter = request.filterIndex;
    // The initial name is split in two: "/a/b.psd" starts in "/a" with "b.psd" in the edit.
    dialog.m_folder = std::u16string(plat::PathDirectory(request.initialName));
    dialog.m_initialName = std::u16string(plat::PathFileName(request.initialName));
    const std::vector<std::u16string> result = RunFileDialog(dialog, u"");
    if (result.empty())
        return false;
    path = result[0];
    // The type last chosen, which need not be the one asked for; ShowSaveAs derives the extension
    // from it.
    filterIndex = dialog.m_nFilter;
    return true;
}

bool CDrawnFileDialogs::Open(std::u16string_view filter, std::u16string_view startFolder, bool several,
                             std::vector<std::u16string>& paths) {
    CFileDialogSprite dialog;
    dialog.m_mode = CFileDialogSprite::Mode::kOpen;
    dialog.m_filters = ParseFileFilter(filter);
    dialog.m_folder = startFolder;
    dialog.m_bSeveral = several;
    std::vector<std::u16string> result = RunFileDialog(dialog, u"");
    if (result.empty())
        return false;
    paths = std::move(result);
    return true;
}

bool CDrawnFileDialogs::ChooseFolder(std::u16string_view title, std::u16string_view startFolder,
                                     std::u16string& folder) {
    CFileDialogSprite dialog;
    dialog.m_mode = CFileDialogSprite::Mode::kFolder;
    dialog.m_folder = startFolder;
    const std::vector<std::u16string> result = RunFileDialog(dialog, title);
    if (result.empty())
        return false;
    folder = result[0];
    return true;
}
