/*
 * Renames one photo or converts one or several to another image format. Opening the dialog fills
 * the name and the starting format from m_entries, whose size selects between the two modes and
 * which must therefore be filled before. The menu changes m_nTargetFormat, and UpdateFormat brings
 * the button and the remove box into line. OK reads the name back and passes each entry to
 * ConvertOrRenameFile, which renames when the format stays the same and otherwise decodes and
 * writes anew. One failure does not stop the run, and the files written are gathered in m_written.
 */
#include "album/RenameDlg.h"

#include <iterator>

#include "imagecore/Document.h"
#include "imagecore/ImageFile.h"
#include "imagecore/Layer.h"
#include "platform/File.h"
#include "platform/FileOps.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/Edit.h"
#include "ui/controls/Progress.h"
#include "ui/resources/StringTable.h"

namespace {

struct PathParts {
    std::u16string folder;  // ends with "/" (empty for a bare name)
    std::u16string name;    // without extension
    std::u16string ext;     // with its dot, or empty
};

// The three parts put together give the path again: "/a/b.tar.gz" becomes "/a/", "b.tar" and
// ".gz".
PathParts Split(const std::u16string& path) {
    PathParts p;
    const size_t slash = path.rfind(u'/');
    p.folder = slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
    std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind(u'.');
    // A dot at the very start belongs to the name, so ".hidden" has no extension.
    if (dot != std::u16string::npos && dot > 0) {
        p.ext = file.substr(dot);
        file.resize(dot);
    }
    p.name = file;
    return p;
}

// Null for a format the dialog cannot write; UpdateFormat then leaves the button's caption as it
// is.
const char16_t* FormatKey(int32_t format) {
    switch (format) {
    case IMAGE_FILE_JPEG: return u"fmtJpg";
    case IMAGE_FILE_BMP: return u"fmtBmp";
    case IMAGE_FILE_PNG: return u"fmtPng";
    default: return nullptr;
    }
}

void SetBusyPercent(CRenderWindow* window, int32_t percent) {
    if (window)
        if (auto* progress = dynamic_cast<CSProgress*>(window->m_pBusy.get()))
            progress->SetPercent(uint32_t(percent));
}

}  // namespace

// A hidden box counts as not ticked. UpdateFormat may hide it with its tick still set, and that
// tick must not delete a source.
bool CRenameDlg::RemoveSourceChecked() const {
    const auto* box = dynamic_cast<const CSCheckBox*>(GetControl(kRemoveBox));
    return box && box->m_bVisible.load() && box->IsChecked();
}

// The name is bound first and filled in afterwards; the UpdateData(false) at the end is what
// brings it into the edit box.
bool CRenameDlg::OnInitDialog() {
    auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNameEdit));
    if (edit) {
        edit->m_nFilterMode = CEditSprite::kFilterFileName;
        edit->m_nMaxLength = 200;
    }
    if (auto* button = dynamic_cast<CSButton*>(GetControl(kFormatButton)))
        button->m_bDropMark = 1;
    BindValue(kNameEdit, &m_name, kBindString);
    if (m_entries.size() == 1) {
        const std::u16string path = m_entries[0].path;
        if (path.size() >= 2) {
            const PathParts parts = Split(path);
            m_name = parts.name;
            // A longer name than one may type shows whole: cut, OK would
            // rename the file to its cut form.
            if (edit && m_name.size() > edit->m_nMaxLength)
                edit->m_nMaxLength = uint32_t(m_name.size());
            if (auto* button = dynamic_cast<CSButton*>(GetControl(kFormatButton)))
                button->SetCaption(parts.ext.c_str());
        } else {
            m_name = path;
        }
        // Starts from the photo's own type, so OK without a choice from the menu is a plain
        // rename. That leaves no source to remove, hence the hidden box.
        m_nTargetFormat = ImageTypeFromExtension(path.c_str());
        if (CDialogControl* box = GetControl(kRemoveBox))
            box->SetVisible(false);
    } else {
        // With several photos the field only shows a notice and is locked; the new files take
        // their names from their sources.
        m_name = LookupText(u"dlgConvertonly");
        if (edit)
            edit->m_bEnabled = 0;
        UpdateFormat();
    }
    if (!m_menu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    UpdateData(false);
    return true;
}

void CRenameDlg::OnShow() {
    CDialogSprite::OnShow();
    if (m_pWindow)
        if (auto* edit = dynamic_cast<CMessageSprite*>(GetControl(kNameEdit)))
            m_pWindow->SetFocusSprite(edit, false);
}

void CRenameDlg::UpdateFormat() {
    if (const char16_t* key = FormatKey(m_nTargetFormat))
        if (auto* button = dynamic_cast<CSButton*>(GetControl(kFormatButton)))
            button->SetCaption(LookupText(key));
    CDialogControl* box = GetControl(kRemoveBox);
    if (!box)
        return;
    // Several photos always offer the box. A single one offers it only when the chosen format
    // differs from its own, as otherwise it is just renamed.
    if (m_entries.size() != 1)
        box->SetVisible(true);
    else if (m_nTargetFormat == IMAGE_FILE_OTHER)
        box->SetVisible(false);
    else
        box->SetVisible(m_nTargetFormat != ImageTypeFromExtension(m_entries[0].path));
}

void CRenameDlg::ShowFormatMenu() {
    // Emptied first, since the same three items are added at each opening.
    m_menu.Release(0);
    m_menu.AddItem(nullptr, kMenuJpeg, LookupText(u"fmtJpg"), nullptr, nullptr, nullptr);
    m_menu.AddItem(nullptr, kMenuBmp, LookupText(u"fmtBmp"), nullptr, nullptr, nullptr);
    m_menu.AddItem(nullptr, kMenuPng, LookupText(u"fmtPng"), nullptr, nullptr, nullptr);
    CDialogControl* button = GetControl(kFormatButton);
    if (!m_pWindow || !button)
        return;
    // The upper right corner of the button, in its own coordinates until PointToWindow converts
    // it.
    plat::Point at{button->m_rect.right - button->m_rect.left, 0};
    button->PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_menu, at, true, true, this);
}

int32_t CRenameDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_COMMAND && message->wparam == uint64_t(kFormatButton)) {
        ShowFormatMenu();
    } else if (message->code == SM_MENU_ITEM) {
        switch (message->wparam) {
        case kMenuJpeg: m_nTargetFormat = IMAGE_FILE_JPEG; break;
        case kMenuBmp: m_nTargetFormat = IMAGE_FILE_BMP; break;
        case kMenuPng: m_nTargetFormat = IMAGE_FILE_PNG; break;
        default: break;
        }
        UpdateFormat();
    }
    // The base class gets each message as well, including the two handled above.
    return CDialogSprite::OnSpriteMessage(message);
}

// An empty name keeps the dialog open. Otherwise each entry is tried, failures are reported once
// at the end, and the dialog closes even if some files failed.
void CRenameDlg::OnOK() {
    if (!UpdateData(true) || m_name.empty())
        return;
    plat::Rect busy{};
    if (m_pWindow)
        m_pWindow->ShowBusyIndicator(busy);
    bool failed = false;
    const size_t n = m_entries.size();
    m_percents.clear();
    m_written.clear();
    for (size_t i = 0; i < n; ++i) {
        if (!ConvertOrRenameFile(m_entries[i]))
            failed = true;
        // The share done after file i: three files give 33, 66 and 100. With no entries the loop
        // does not run, so n is not 0 here.
        const int32_t percent = int32_t((i * 100 + 100) / n);
        m_percents.push_back(percent);
        SetBusyPercent(m_pWindow, percent);
    }
    if (m_pWindow)
        m_pWindow->HideBusyIndicator();
    if (failed)
        ShowMessageBox(LookupText(u"errorrename"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
    if (UpdateData(true))
        EndDialog(1);
}

// The source stays untouched until its new file is complete under the final name; each failure
// before that returns 0.
int32_t CRenameDlg::ConvertOrRenameFile(const RenameEntry& entry) {
    const std::u16string path = entry.path;
    const PathParts parts = Split(path);
    const bool several = m_entries.size() != 1;
    if (ImageTypeFromExtension(path.c_str()) == m_nTargetFormat) {
        // In a run over several photos, one that already has the wanted type is left alone and
        // counts as done, without an entry in m_written.
        if (several)
            return 1;
        if (!plat::IsAcceptableNewName(m_name))
            return 0;
        const std::u16string target = parts.folder + m_name + parts.ext;
        // Keeps the path within the 1024 units of RenameEntry::path, its closing zero included.
        if (target.size() >= 1024)
            return 0;
        // A change of letter case only is a real rename here.
        if (target == path)
            return 1;
        if (!plat::RenameNoReplace(path, target))
            return 0;
        m_written.emplace_back(path, target);
        return 1;
    }
    CZKDoc doc;
    if (!doc.OpenImage(path.c_str()))
        return 0;
    CZKLayer* layer = doc.CurrentLayer();
    // A document that opened may still have no pixels to convert.
    if (!layer || !layer->pixels.HasPixels())
        return 0;
    OwnedBitmap32 picture;
    if (!picture.Create(layer->pixels.width, layer->pixels.height) || !layer->pixels.ToBitmap32Plain(&picture))
        return 0;
    const char16_t* ext = m_nTargetFormat == IMAGE_FILE_JPEG  ? u".jpg"
                          : m_nTargetFormat == IMAGE_FILE_BMP ? u".bmp"
                          : m_nTargetFormat == IMAGE_FILE_PNG ? u".png"
                                                              : nullptr;
    const std::u16string name = several ? parts.name : m_name;
    if (!plat::IsAcceptableNewName(name))
        return 0;
    const std::u16string target = parts.folder + name + (ext ? std::u16string(ext) : parts.ext);
    // Never over another file: the user's a.jpg stays when a.png becomes a JPEG.
    if (target.size() >= 1024 || plat::PathEntryExists(target))
        return 0;
    // Written under a temporary name of the same type, then renamed into place,
    // so that no half-written file ever carries the target's name.
    const std::u16string temp =
        plat::MakeUniqueName(parts.folder.empty() ? u"." : parts.folder, u".orbisca-convert-",
                             ext ? ext : parts.ext);
    const bool saved = m_nTargetFormat == IMAGE_FILE_JPEG ? SaveJpeg(nullptr, temp.c_str(), &picture, 195)
                                                          : picture.SaveFile(temp.c_str(), false) != 0;
    // RenameNoReplace also refuses a target that came into being after the test above. Either
    // failure takes the temporary file away again.
    if (!saved || !plat::RenameNoReplace(temp, target)) {
        plat::RemoveFile(temp);
        return 0;
    }
    m_written.emplace_back(path, target);
    // Only reached with the converted file in place, so removing the source cannot lose the
    // picture.
    if (RemoveSourceChecked())
        plat::RemoveFile(path);
    return 1;
}
