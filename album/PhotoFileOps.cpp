/*
 * Carries out the album's file commands: delete, copy, move, rename, turn, tag, convert and print,
 * started from the photo grid or by a drop. The free functions at the top work on plain paths and
 * put their questions to the user while a busy indicator runs. The list's methods gather paths
 * from the selected items, pass them to those functions or to a dialog, and then relist the folder
 * or tell the photo index and search tree what changed. Lossless turning keeps its file work apart
 * from the changes to the list's items, which follow once the work is done.
 */
#include "album/PhotoFileOps.h"

#include "album/AlbumPage.h"
#include "album/AlbumPhotoList.h"
#include "album/ExifDlg.h"
#include "album/PhotoIndex.h"
#include "album/PhotoTags.h"
#include "album/RenameDlg.h"
#include "enlarger/BatchDialog.h"
#include "enlarger/PrintBatchDlg.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/Orientation.h"
#include "shell/MessageDlg.h"
#include "shell/PageOpen.h"
#include "shell/SaveRefusals.h"
#include "platform/Clipboard.h"
#include "ui/Clipboard.h"
#include "ui/photos/ThumbnailLoader.h"
#include "ui/controls/DrawLock.h"
#include "imagecore/ImageFile.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/WindowSprites.h"
#include "ui/controls/Progress.h"
#include "ui/resources/StringTable.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The busy indicator with its percentage while a transfer runs. A message
// box never shows under it: the indicator ends before the box and comes back
// after it.
class CBusyPercent {
public:
    explicit CBusyPercent(CRenderWindow* window) : m_pWindow(window) { Show(); }
    ~CBusyPercent() {
        if (m_pWindow)
            m_pWindow->HideBusyIndicator();
    }
    void Set(int32_t percent) {
        if (m_pWindow)
            if (auto* progress = dynamic_cast<CSProgress*>(m_pWindow->m_pBusy.get()))
                progress->SetPercent(uint32_t(percent));
    }
    int32_t Ask(const std::u16string& text, int32_t icon, int32_t buttons) {
        if (m_pWindow)
            m_pWindow->HideBusyIndicator();
        const int32_t answer = ShowMessageBox(text.c_str(), icon, buttons);
        // ShowBusyIndicator is called again after each answer, so the caller must set the
        // percentage again, as the loops do with their next report.
        Show();
        return answer;
    }

private:
    void Show() {
        if (m_pWindow) {
            plat::Rect rect{};
            m_pWindow->ShowBusyIndicator(rect);
        }
    }

    CRenderWindow* m_pWindow;
};

std::u16string NameOf(const std::u16string& path) {
    std::u16string p = path;
    // Removes trailing slashes so that a folder path still yields its last part: "/a/b//" gives
    // "b". A lone "/" is kept.
    while (p.size() > 1 && p.back() == u'/')
        p.pop_back();
    return std::u16string(plat::PathFileName(p));
}

std::u16string DeleteFailedText(const std::u16string& name, int cause) {
    if (cause != 0)
        return FormatText(u"deleteFailedWhy", u"\"%s\" could not be deleted: %s", name, plat::ErrorText(cause));
    return FormatText(u"deleteFailed", u"\"%s\" could not be deleted.", name);
}

}  // namespace

// Decides between moving and copying for a drop: true moves the files. An empty path or any other
// kind of mount gives false, so pictures dragged from a removable disk are copied and their
// originals stay.
bool AreBothOnFixedDrives(std::u16string_view first, std::u16string_view second) {
    return !first.empty() && !second.empty() && plat::MountKindOf(first) == plat::MountKind::kFixed &&
           plat::MountKindOf(second) == plat::MountKind::kFixed;
}

// Asks once for the whole batch, then handles the paths one by one, so a failure does not stop the
// rest. Only the paths that really went are returned; an empty result means the user refused,
// nothing was given or nothing could be deleted.
std::vector<std::u16string> DeletePathsAsking(const std::vector<std::u16string>& paths, bool useTrash,
                                              CRenderWindow* window) {
    std::vector<std::u16string> gone;
    if (paths.empty())
        return gone;
    const int32_t count = int32_t(paths.size());
    const std::u16string first = NameOf(paths[0]);
    std::u16string question;
    if (useTrash)
        question = count == 1 ? FormatText(u"askTrashOne", u"Move \"%s\" to the trash?", first)
                              : FormatText(u"askTrashMany", u"Move these %d items to the trash?", count);
    else
        question = count == 1
                       ? FormatText(u"askDeleteOne", u"Delete \"%s\" for good? It cannot be brought back.", first)
                       : FormatText(u"askDeleteMany", u"Delete these %d items for good? They cannot be brought back.",
                                    count);
    if (ShowMessageBox(question.c_str(), useTrash ? MB_ICON_QUESTION : MB_ICON_WARNING, MB_BUTTONS_YESNO) !=
        MB_RESULT_YES)
        return gone;
    CBusyPercent busy(window);
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::u16string& path = paths[i];
        bool ok = useTrash && plat::MoveToTrash(path);
        // Taken at once, because the calls that follow may change errno. It is meaningful only
        // after a failed call, and both RemoveTree branches overwrite it with their own.
        int cause = errno;
        bool declined = false;  // kept out of the trash and not deleted for good: the user's answer
        // A path that no longer exists is not offered for final deletion; it goes straight to the
        // failure message below.
        if (!ok && useTrash && plat::PathEntryExists(path)) {
            const std::u16string ask = FormatText(
                u"askTrashFailed", u"\"%s\" cannot be moved to the trash. Delete it for good?", NameOf(path));
            declined = busy.Ask(ask, MB_ICON_WARNING, MB_BUTTONS_YESNO) != MB_RESULT_YES;
            if (!declined) {
                ok = plat::RemoveTree(path);
                cause = errno;
            }
        } else if (!useTrash) {
            ok = plat::RemoveTree(path);
            cause = errno;
        }
        if (ok)
            gone.push_back(path);
        else if (!declined)
            busy.Ask(DeleteFailedText(NameOf(path), cause), MB_ICON_ERROR, MB_BUTTONS_OK);
        // Counts finished paths, failed ones too: three paths report 33, 66 and 100.
        busy.Set(int32_t((i * 100 + 100) / paths.size()));
    }
    return gone;
}

// Lends the transfer three callbacks that share one busy indicator. They hold it by reference, so
// they may be called only while this function runs.
plat::FileTransferResult TransferPathsAsking(const std::vector<std::u16string>& paths, std::u16string_view folder,
                                             bool move, CRenderWindow* window) {
    CBusyPercent busy(window);
    plat::FileTransferHooks hooks;
    hooks.conflict = [&busy](const std::u16string& source) {
        const std::u16string question =
            FormatText(u"askReplace",
                       u"\"%s\" is already in the target folder.\nYes: replace it. No: skip it. Cancel: stop.",
                       NameOf(source));
        const int32_t answer = busy.Ask(question, MB_ICON_QUESTION, MB_BUTTONS_YESNOCANCEL);
        // Anything but Yes or No, such as closing the box if that gives another result, stops the
        // transfer rather than risk replacing a file.
        return answer == MB_RESULT_YES  ? plat::FileConflict::kReplace
               : answer == MB_RESULT_NO ? plat::FileConflict::kSkip
                                        : plat::FileConflict::kStop;
    };
    hooks.progress = [&busy](int32_t percent) { busy.Set(percent); };
    hooks.failed = [&busy](const std::u16string& source) {
        const std::u16string text = FormatText(
            u"transferFailed", u"\"%s\" could not be copied or moved. The original is unchanged.", NameOf(source));
        busy.Ask(text, MB_ICON_ERROR, MB_BUTTONS_OK);
    };
    return plat::TransferFiles(paths, folder, move, hooks);
}

// Takes in dropped pictures and returns 1 when the drop was meant for this folder, even if it held
// no picture or the user stopped the transfer. The result is 0 when there is nothing to do, which
// includes a drop whose names all lie under the target already.
int32_t DropPhotosInto(const std::vector<std::u16string>& names, std::u16string_view folder, CRenderWindow* window) {
    if (folder.empty() || names.empty())
        return 0;
    std::u16string target(folder);
    // The closing slash keeps the prefix test below on whole folder names: without it
    // "/a/pics2/x.jpg" would seem to lie in "/a/pics".
    if (target.back() != u'/')
        target += u'/';
    std::vector<std::u16string> files;
    bool fromElsewhere = false;
    for (const std::u16string& name : names) {
        if (ImageTypeFromExtension(name.c_str()) > 0 && !plat::IsFolderPath(name))
            files.push_back(name);
        // Tested for every name, pictures or not; one from outside is enough for the drop to be
        // taken.
        if (name.compare(0, target.size(), target) != 0)
            fromElsewhere = true;
    }
    if (!fromElsewhere)
        return 0;
    // The first picture decides for the whole batch whether it is moved or copied.
    if (!files.empty())
        TransferPathsAsking(files, target, AreBothOnFixedDrives(files[0], target), window);
    return 1;
}

// Renames a folder within its parent. Trailing slashes go first: "/home/a/pics//" becomes
// "/home/a/pics", and the new name is put after "/home/a/". The root and a path without a slash
// are refused, an unchanged name succeeds without touching the disk, and an existing entry of the
// new name is not replaced.
bool RenameFolderTo(std::u16string_view folder, std::u16string_view newName) {
    if (!plat::IsAcceptableNewName(newName))
        return false;
    std::u16string path(folder);
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos || path.size() <= 1)
        return false;
    const std::u16string renamed = path.substr(0, slash + 1) + std::u16string(newName);
    return renamed == path || plat::RenameNoReplace(path, renamed);
}

// ----------------------------------------------------------- the grid's file commands

namespace {

// Looks at the first character of the caption alone. Entries that pass are kept out of delete,
// copy and folder rename, so those commands cannot act on the folder above.
bool IsParentEntry(const CPhotoItem* item) { return item->IsFolder() && item->m_szCaption[0] == u'.'; }

// Builds a list in which each path ends with a zero unit and one more zero closes it: "a.jpg" and
// "b.jpg" give 6 + 6 + 1 = 13 units. No paths give a single unit, which is why the callers test
// for more than 2.
std::u16string ListUnits(const std::vector<std::u16string>& paths) {
    std::u16string list;
    for (const auto& p : paths)
        list += p + u'\0';
    list += u'\0';
    return list;
}

}  // namespace

// Counts the selected photos and folders first, since each command is enabled by those numbers:
// viewing, editing and properties need exactly one photo, while renaming and the clipboard
// commands also accept folders.
void CSAlbumPhotoList::BuildContextMenu(CSMenu* menu) {
    if (!menu)
        return;
    int32_t photos = 0, folders = 0;
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const CPhotoItem* item = PhotoItem(i);
        if (item->m_bSelected)
            ++(item->IsFolder() ? folders : photos);
    }
    const bool folderPage = m_pAlbum != nullptr && !m_pSearchTree;
    const auto add = [&](uint32_t id, const char16_t* key, const char16_t* icon, const char16_t* shortcut,
                         bool enabled) {
        // An item that is already in the menu is only enabled or disabled, not added a second
        // time.
        if (menu->FindItem(nullptr, id) < 0)
            menu->AddItem(nullptr, id, LookupText(key), icon, shortcut, nullptr);
        menu->EnableItem(id, enabled ? 1 : 0);
    };
    const auto separator = [&] { menu->AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr); };
    add(kView, u"AlbumView", nullptr, nullptr, photos == 1);
    add(kEdit, u"AlbumEdit", nullptr, nullptr, photos == 1);
    add(kBatch, u"Batch", nullptr, nullptr, photos >= 1);
    separator();
    add(kRotateLeft, u"LLRL", nullptr, nullptr, photos >= 1);
    add(kRotateRight, u"LLRR", nullptr, nullptr, photos >= 1);
    add(kRotateExif, u"Rotate as Exif", nullptr, nullptr, true);
    separator();
    add(kRename, u"AlbumRename", nullptr, nullptr, photos + folders >= 1);
    add(kDelete, u"AlbumDelete", nullptr, nullptr, photos + folders >= 1);
    add(kCopy, u"FileCopy", u"menucopy.png", nullptr, photos + folders >= 1);
    add(kCut, u"FileCut", u"menucut.png", nullptr, photos + folders >= 1);
    // The same place in the menu pastes files on a folder page and tags in search results; the
    // latter also needs a selected tag row.
    if (folderPage)
        add(kPaste, u"FilePaste", u"menupaste.png", nullptr, GetClipboardSize(plat::CF_HDROP) > 0);
    else
        add(kPasteTags, u"FilePasteTag", u"menupaste.png", nullptr,
            SelectedTagRow() >= 0 && GetClipboardSize(plat::CF_HDROP) > 0);
    separator();
    add(kProperty, u"Property", nullptr, nullptr, photos == 1);
    if (folderPage)
        add(kNewFolder, u"menuNewFolder", nullptr, nullptr, true);
    add(kRefresh, u"Refresh", nullptr, u"F5", true);
}

std::vector<std::u16string> CSAlbumPhotoList::CollectSelectedPaths(bool withFolders) const {
    std::vector<std::u16string> paths;
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const CPhotoItem* item = PhotoItem(i);
        // Items without a path are left out too. An empty string among the others would end the
        // clipboard list early, as two zero units in a row mark its end.
        if (item->m_bSelected && (!item->IsFolder() || withFolders) && !IsParentEntry(item) && item->m_szPath[0])
            paths.emplace_back(item->m_szPath);
    }
    return paths;
}

void CSAlbumPhotoList::CopySelection() {
    const std::u16string list = ListUnits(CollectSelectedPaths(true));
    if (list.size() > 2)
        CopyFilesToClipboard(list.data(), list.size(), true);
}

void CSAlbumPhotoList::CutSelection() {
    // Folders are not cut, unlike in CopySelection; with only folders selected the clipboard keeps
    // what it had.
    const std::u16string list = ListUnits(CollectSelectedPaths(false));
    if (list.size() > 2)
        CopyFilesToClipboard(list.data(), list.size(), false);
}

void CSAlbumPhotoList::PasteIntoFolder() {
    if (!m_pAlbum)
        return;
    // A missing node or an empty path skips the paste, but the folder is listed again in either
    // case.
    if (CFolderNode* node = m_pAlbum->m_folderPage.CurrentNode()) {
        const std::u16string target = node->GetPath();
        if (!target.empty())
            PasteFilesFromClipboard(target);
    }
    m_pAlbum->ListFolder();
}

void CSAlbumPhotoList::PasteAsTags() {
    if (!m_pAlbum || !m_pSearchTree || m_pSearchTree->m_nSelected < 0)
        return;
    std::vector<std::u16string> files;
    std::vector<uint8_t> block;
    if (ReadClipboard(plat::CF_HDROP, block))
        ParseFileListBlock(block.data(), block.size(), files);  // a list it cannot read tags nothing
    // Tagging needs both the tree and a selected row, which the test at the top ensures.
    DropTagOnNode(m_pSearchTree, m_pSearchTree->m_nSelected, files, m_pSearchIndex);
    m_pAlbum->ListFolder();
}

void CSAlbumPhotoList::DeleteSelection(bool useTrash) {
    const std::vector<std::u16string> paths = CollectSelectedPaths(true);
    if (paths.empty())
        return;
    const std::vector<std::u16string> gone = DeletePathsAsking(paths, useTrash, m_pWindow);
    // With nothing deleted there is nothing to fade out. The list itself is not refreshed by this
    // method.
    if (gone.empty() || !m_pWindow)
        return;
    CDrawLock g(this);
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const CPhotoItem* item = PhotoItem(i);
        if (!item->m_bSelected || item->IsFolder() || !item->m_bOnScreen.load())
            continue;
        // Item positions are relative to the scrolled content: an item at x 500 in a list scrolled
        // by 300 sits at 200 in the list, and is then converted to window coordinates for the
        // fade.
        plat::Point at{item->m_nX - m_nScrollX, item->m_nY - m_nScrollY};
        PointToWindow(at);
        m_pWindow->StartFadeOut(plat::Rect{at.x, at.y, at.x + item->m_nWidth, at.y + item->m_nHeight}, nullptr);
    }
}

// Drops are refused in viewer mode and without an album. Otherwise search results turn the drop
// into tags, and a folder page copies or moves the files into the current folder.
int32_t CSAlbumPhotoList::OnDropFiles(plat::Point point, const plat::DropFiles* drop) {
    plat::Point local = point;
    if (ForwardTarget(local) || !m_pAlbum || m_nViewMode == kViewerMode || !drop)
        return 0;
    if (m_pSearchTree) {
        // Search results: a drop tags the photos with the selected tag node's word.
        const int32_t row = SelectedTagRow();
        if (row >= 0 && DropTagOnNode(m_pSearchTree, row, drop->files, m_pSearchIndex))
            m_pAlbum->ListFolder();
        // The result is 0 even when photos were tagged; just a folder page reports a drop as
        // taken.
        return 0;
    }
    CFolderNode* node = m_pAlbum->m_folderPage.CurrentNode();
    if (!node)
        return 0;
    const int32_t taken = DropPhotosInto(drop->files, node->GetPath(), m_pWindow);
    // The watcher may be slow on some file systems: list at once.
    if (taken)
        m_pAlbum->ListFolder();
    return taken;
}

// Works in three steps: collect the JPEG photos, turn the files as busy work, then update the
// items and show the messages. With selectedOnly the direction picks the turn; without it the
// direction is not used, and the Exif record of each photo decides.
void CSAlbumPhotoList::TurnLosslessAndReport(bool selectedOnly, int32_t direction) {
    // The photos to turn, taken here: the work's thread reads only these.
    struct Turn {
        CPhotoItem* item;
        std::u16string path, caption;
        bool turned = false, upright = false;  // upright: the camera's turn leaves it
        LosslessTurnRefusal why = LosslessTurnRefusal::kNotJpeg;
        int cause = 0;
    };
    std::vector<Turn> turns;
    bool otherType = false;
    for (int32_t i = 0; i < ItemCount(); ++i) {
        CPhotoItem* item = PhotoItem(i);
        if (selectedOnly && !item->m_bSelected)
            continue;
        if (item->m_nType != IMAGE_FILE_JPEG) {
            // Other types are worth a message only when the user selected them; turning all photos
            // passes over them silently.
            otherType = otherType || selectedOnly;
            continue;
        }
        // The item pointers are used again after the work, so the list must keep these items alive
        // until then. Path and caption are copied.
        turns.push_back({item, item->m_szPath, item->m_szCaption});
    }
    // The turns write over the photos: the window's busy work, as every save.
    RunBusyWork(m_pWindow, [&] {
        // Progress is reported in the loop's step, so photos skipped by continue count as well and
        // the last report reaches the full number.
        for (size_t i = 0; i < turns.size(); CxReportProgress(++i, turns.size())) {
            Turn& t = turns[i];
            // "Turn as the camera recorded" stores the sideways photos as they are shown.
            int rotation = direction == 0 ? 3 : 1;
            if (!selectedOnly) {
                CExifData exif;
                InitExifData(&exif);
                // All three conditions are needed: a readable record, stored pixels wider than
                // high, and a quarter-turn orientation. A 4000 x 3000 photo marked as turned right
                // qualifies, a 3000 x 4000 one does not.
                const bool sideways = ReadExif(&exif, t.path.c_str()) && exif.width > exif.height &&
                                      (exif.orientation == kOrientationTurnRight ||
                                       exif.orientation == kOrientationTurnLeft);
                // Released before the skip below, so that every path through the loop frees the
                // record once.
                ReleaseExifData(&exif);
                if (!sideways) {
                    t.upright = true;
                    continue;
                }
                rotation = 0;
            }
            // The extension is tested as well as the item's type. If it is not a JPEG one the file
            // is not touched, and the reason keeps its starting value, kNotJpeg.
            t.turned = ImageTypeFromExtension(t.path.c_str()) == IMAGE_FILE_JPEG &&
                       RotateJpegLossless(t.path.c_str(), rotation, &t.why, &t.cause);
        }
        return true;
    });
    std::vector<std::u16string> refusals, turned;
    for (const Turn& t : turns) {
        if (t.upright)
            continue;
        if (t.turned) {
            CDrawLock g(this);  // the list's locks first, then the loaders'
            CBothLoaderLocks locks;
            // Both pictures show the photo before the turn. They are dropped and the item marked
            // dirty so that the old view is not kept.
            ReleasePixels(&t.item->m_picture);
            ReleasePixels(&t.item->m_scaled);
            t.item->m_bDirty = 1;
            turned.push_back(t.path);
            // Turned, but without its thumbnail: the user is told.
            if (t.why == LosslessTurnRefusal::kThumbnailDropped)
                refusals.push_back(TurnRefusalText(t.why, t.caption, t.cause));
            continue;
        }
        // A photo left as it is because it changed or may not be written is
        // told in every turn, the camera's turn of all photos too.
        if (selectedOnly || t.why == LosslessTurnRefusal::kChanged || t.why == LosslessTurnRefusal::kPutBack ||
            t.why == LosslessTurnRefusal::kReadOnly || t.why == LosslessTurnRefusal::kListUnwritable)
            refusals.push_back(TurnRefusalText(t.why, t.caption, t.cause));
    }
    NotePhotosChanged(m_pSearchIndex ? *m_pSearchIndex : ThePhotoIndex(), m_pSearchTree, turned);
    // Messages wait until here, when no list or loader lock is held; a box opened inside the
    // loop's locked block would keep the loaders waiting.
    for (const std::u16string& text : refusals)
        ShowMessageBox(text.c_str(), MB_ICON_INFORMATION, MB_BUTTONS_OK);
    if (otherType)
        ShowMessageBox(LookupText(u"nonjpgcannotllr"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

void CSAlbumPhotoList::RotateSelectionLossless(int32_t direction) { TurnLosslessAndReport(true, direction); }

void CSAlbumPhotoList::RotateByExifOrientation() { TurnLosslessAndReport(false, 0); }

// Selected photos take precedence: if there is at least one, the rename dialog gets them all and
// selected folders are ignored. Otherwise just the first selected item is renamed, provided it is
// a folder and not the entry for the one above.
void CSAlbumPhotoList::RenameSelection() {
    CRenameDlg dialog;
    dialog.m_nTargetFormat = IMAGE_FILE_JPEG;
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const CPhotoItem* item = PhotoItem(i);
        if (!item->m_bSelected || item->IsFolder())
            continue;
        RenameEntry entry;
        plat::StrCopy(entry.path, std::size(entry.path), item->m_szPath);
        plat::StrCopy(entry.name, std::size(entry.name), item->m_szCaption);
        dialog.m_entries.push_back(entry);
    }
    if (!dialog.m_entries.empty()) {
        plat::Rect rect{};
        if (dialog.CreateFromTemplate(CRenameDlg::kTemplate, rect))
            RunShellDialog(dialog);
        dialog.Detach();
        // Search results and the index follow the photos to their new names.
        NotePhotosWritten(m_pSearchIndex ? *m_pSearchIndex : ThePhotoIndex(), m_pSearchTree, dialog.m_written);
        return;
    }
    const CPhotoItem* folder = PhotoItem(FirstSelectedIndex());
    if (!folder || !folder->IsFolder() || IsParentEntry(folder))
        return;
    char16_t name[32] = {};
    plat::StrCopy(name, std::size(name), folder->m_szCaption);
    // One unit less than the buffer, which leaves room for the terminator. Cancelling ends the
    // command with nothing changed.
    if (!InputString(name, 31, LookupText(u"renamefolder"), u"", PackPosition(-1, 0)))
        return;
    const std::u16string newName = name;
    if (newName.empty() || newName == folder->m_szCaption)
        return;
    if (!RenameFolderTo(folder->m_szPath, newName)) {
        const std::u16string text =
            FormatText(u"renameFolderFailed", u"The folder could not be renamed to \"%s\".", newName);
        ShowMessageBox(text.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
        return;
    }
    if (m_pAlbum)
        m_pAlbum->ListFolder();
}

void CSAlbumPhotoList::OpenSelectedPhoto() {
    CPhotoItem* item = PhotoItem(FirstSelectedIndex());
    // A missing item covers an empty selection; a folder is not opened as a picture.
    if (!item || item->IsFolder())
        return;
    ShowPhotoInfoTip(this, 0, item);
    OpenImagePage(item->m_szPath, 0, nullptr);
}

void CSAlbumPhotoList::ShowExifDialog(int32_t index) {
    const CPhotoItem* item = PhotoItem(index);
    if (!item || item->IsFolder())
        return;
    CExifDlg dialog;
    CExifData exif;
    InitExifData(&exif);
    const std::u16string path = item->m_szPath;
    // The edit is written only over the file its record was read from.
    plat::FileIdentity read;
    // The identity is taken before the record is read. In the other order, a file replaced between
    // the two calls would pass for the one the record came from.
    if (plat::IdentityOf(path, &read) && ReadExif(&exif, path.c_str())) {
        // The dialog borrows pointers to the record, the path and the identity, so all three must
        // stay alive until Detach.
        dialog.m_pExif = &exif;
        dialog.m_pPath = path.c_str();
        dialog.m_pRead = &read;
        plat::Rect rect{};
        if (dialog.CreateFromTemplate(CExifDlg::kTemplate, rect) && RunShellDialog(dialog) == 1)
            NotePhotosChanged(m_pSearchIndex ? *m_pSearchIndex : ThePhotoIndex(), m_pSearchTree, {path});
        dialog.Detach();
    }
    // Runs whether or not the record could be read, and only after the dialog has let go of it.
    ReleaseExifData(&exif);
}

void CSAlbumPhotoList::ShowTagDialog(int32_t index) {
    const CPhotoItem* item = PhotoItem(index);
    if (!item || item->IsFolder())
        return;
    CAddTagDlg dialog(item->m_szPath, TagBranchRoot());
    dialog.m_pIndex = m_pSearchIndex;
    // In search results the tree's parent is told about the new tags; elsewhere there is no one to
    // notify.
    dialog.m_pNotify = m_pSearchTree ? m_pSearchTree->m_pParent : nullptr;
    plat::Rect rect{};
    if (dialog.CreateFromTemplate(CAddTagDlg::kTemplate, rect))
        RunShellDialog(dialog);
    dialog.Detach();
}

void CSAlbumPhotoList::BatchConvertSelection() {
    const int32_t first = FirstSelectedIndex();
    // Without a selection the index is negative, and the next lines would read through a missing
    // item.
    if (first < 0)
        return;
    CBatchDlg dialog;
    // The dialog starts in the directory of the first selected item, even if that item is a folder
    // and is itself not added.
    dialog.m_folder = std::u16string(plat::PathDirectory(PhotoItem(first)->m_szPath));
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const CPhotoItem* item = PhotoItem(i);
        if (item->m_bSelected && !item->IsFolder())
            dialog.AddFile(item->m_szPath);
    }
    plat::Rect rect{};
    if (dialog.CreateFromTemplate(CBatchDlg::kTemplate, rect))
        RunShellDialog(dialog);
    dialog.Detach();
}

void CSAlbumPhotoList::BatchPrintSelection() {
    CBatchPrintDlg dialog;
    bool raw = false;
    {
        // Each photo's thumbnail is made as it is added.
        CBusyPercent busy(m_pWindow);
        // The block ends the busy indicator before the question and the dialog appear, as its
        // destructor hides it.
        for (int32_t i = 0; i < ItemCount(); ++i) {
            const CPhotoItem* item = PhotoItem(i);
            if (!item->m_bSelected || item->IsFolder())
                continue;
            if (item->m_nType == IMAGE_FILE_RAW)
                raw = true;
            else
                dialog.AddPhoto(item->m_szPath);
        }
    }
    // Raw photos were noted but not added. Answering No drops the whole print job; otherwise the
    // dialog opens with the remaining photos.
    if (raw && ShowMessageBox(LookupText(u"RawCannotprint"), MB_ICON_WARNING, MB_BUTTONS_YESNO) == MB_RESULT_NO)
        return;
    plat::Rect rect{};
    if (dialog.CreateFromTemplate(CBatchPrintDlg::kTemplateId, rect))
        RunShellDialog(dialog);
    dialog.Detach();
}
