/*
 * Converts a list of picture files one after another and shows thumbnails and an overall
 * percentage meanwhile. OnOK checks the output folders and builds the scheme; ProcessFrom then
 * loads the next usable file, hands it to the algorithm thread and returns. The completion message
 * leads through OnRunDone to SaveResult, and Next records the file's state and calls ProcessFrom
 * for the one after it, so a run is a chain of messages. The source, the working picture and the
 * staged output are members reused from file to file, so one file must be finished before the next
 * is loaded.
 */
#include "enlarger/BatchDialog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/AdvResize.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "enlarger/SaveDialog.h"
#include "filters/SchemeFile.h"
#include "imagecore/Document.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/Layer.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/SaveRefusals.h"
#include "shell/FileDialogs.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Button.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/Slider.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// The three format tables are read with the same index, m_nFormat, and the menu ids 400 to 402
// follow that order too. A new format needs an entry at the same place in each table.
constexpr const char16_t* kFormatKeys[] = {u"fmtJpg", u"fmtBmp", u"fmtPng"};
constexpr const char16_t* kFormatExtensions[] = {u".jpg", u".bmp", u".png"};
constexpr ImageFileType kFormatTypes[] = {IMAGE_FILE_JPEG, IMAGE_FILE_BMP, IMAGE_FILE_PNG};
constexpr const char16_t* kResizeKeys[] = {u"eInPercent", u"eInLongSide", u"eInWidth", u"eInHeight"};
// Runs parallel to kResizeKeys: m_nResizeMode 1, the long side, becomes size mode 3 when
// BuildScheme fills in the choice.
constexpr int32_t kResizeSizeModes[] = {5, 3, 1, 2};
constexpr const char16_t* kAlgorithmKeys[] = {u"algorithmv3", u"algorithmv2", u"algorithmv1", u"algorithmbicubic"};
// Runs parallel to kAlgorithmKeys. The menu offers the first three entries, and OnMenuItem accepts
// just their ids, 800 to 802.
constexpr uint16_t kAlgorithmModes[] = {kAdvResizeGuided, kAdvResizeNetwork, kAdvResizeClassic, kAdvResizeBicubic};
// Icon list frames: add, remove, the three menu marks, the close cells.
constexpr size_t kIconRunning = 2;
constexpr size_t kIconDone = 3;
// The frames are numbered by the order in which OnInitDialog appends the images: 0 add, 1 remove,
// 2 to 4 the menu marks, 5 the first close cell. Another load order would change what these
// constants show.
constexpr size_t kIconFailed = 5;
constexpr uint32_t kStripGrey = 230;
// The percent readout: digit cells of the skin's digits, then the sign, kept
// off the strip's right edge; a number of more digits grows to the left.
constexpr int32_t kDigitPitch = 20;
constexpr int32_t kSignWidth = 25;
constexpr int32_t kSignGap = 5;
constexpr int32_t kReadoutMargin = 10;
// During a run the menu buttons and the folder button are shown faint.
constexpr int32_t kRunningButtonAlpha = 100;

// Cuts the text to fit and ends it with a zero in either case. The size must be at least 1,
// because units - 1 would wrap around at 0.
void Copy(char16_t* out, size_t units, std::u16string_view text) {
    const size_t n = std::min(text.size(), units - 1);
    std::copy(text.begin(), text.begin() + n, out);
    out[n] = 0;
}

// Cut to `keep` characters plus ".." when longer than keep + 1.
std::u16string Cut(std::u16string_view text, size_t keep) {
    // With keep = 37, a text of 38 characters stays whole and one of 39 becomes 37 plus the dots.
    // Cutting the 38 would have made it longer, not shorter.
    if (text.size() <= keep + 1)
        return std::u16string(text);
    return std::u16string(text.substr(0, keep)) + u"..";
}

// A file's error: the text of the key with the display name.
void ReportError(const char16_t* key, const char16_t* english, const char16_t* name) {
    ShowMessageBox(FormatText(key, english, name).c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
}

// The overload with an error code does not throw. A path that cannot be examined counts as not
// existing.
bool FileExists(const std::u16string& path) {
    std::error_code ec;
    return std::filesystem::exists(plat::ToNativePath(path), ec);
}

// 0 when a new file can be made in the folder (one is made and removed
// again: the permission bits do not tell it for every user and file
// system), else the system's error.
int FolderRefusesFiles(const std::u16string& folder) {
    const std::u16string probe = plat::MakeUniqueName(folder, u".orbisca-", u".tmp");
    if (probe.empty())
        return EIO;
    plat::CFile file;
    // Exclusive creation fails if the name is taken after all, so an existing file is not opened
    // and then removed as the probe. An open that fails without an error number is told as EIO,
    // since 0 would mean that the folder is fine.
    if (!file.Open(probe, plat::CFile::modeWrite | plat::CFile::modeCreate | plat::CFile::modeExclusive, 0600))
        return file.LastError() ? file.LastError() : EIO;
    file.Close();
    plat::RemoveFile(probe);
    return 0;
}

}  // namespace

// Joins affix, source name and number with dots and puts the folder before and the extension after
// them. With the affix "big" as prefix, name and number chosen and index 7, "/a/cat.png" and
// ".jpg" give "/a/big.cat.007.jpg"; as a suffix the affix moves behind the number. The index is
// the file's place in the list, counted from 0.
std::u16string BatchOutputPath(const BatchNaming& naming, const char16_t* source, size_t index,
                               const char16_t* extension) {
    const std::u16string_view src = source ? source : u"";
    std::u16string folder = naming.sourceFolder ? std::u16string(plat::PathDirectory(src)) : Cut(naming.folder, 1021);
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    std::u16string_view file = plat::PathFileName(src);
    const std::u16string_view ext = plat::PathExtension(file);
    // The extension comes without its dot, so one more character is taken off the name.
    if (!ext.empty())
        file.remove_suffix(ext.size() + 1);
    std::vector<std::u16string> parts;
    if (naming.prefix && !naming.affix.empty())
        parts.push_back(naming.affix);
    // With neither name nor number chosen the source name is used all the same; otherwise the
    // files of a run would share one output name.
    if (naming.sourceName || !naming.number)
        parts.emplace_back(file);
    if (naming.number) {
        char digits[24];
        // Three digits are a minimum, not a limit: 7 becomes "007" and 1234 stays "1234", so
        // longer lists keep distinct numbers.
        std::snprintf(digits, sizeof digits, "%03zu", index);
        parts.push_back(plat::FromUtf8(digits));
    }
    if (!naming.prefix && !naming.affix.empty())
        parts.push_back(naming.affix);
    std::u16string name;
    for (const std::u16string& p : parts)
        name += (name.empty() ? u"" : u".") + p;
    return folder + name + extension;
}

// Shortens the stem and leaves the extension whole, so that the file type still shows in the list
// and in the messages. A stem of 50 characters keeps its first 37, then come the two dots and the
// extension.
void BatchDisplayName(const char16_t* path, char16_t* out, size_t units) {
    std::u16string_view file = plat::PathFileName(path ? path : u"");
    const std::u16string_view ext = plat::PathExtension(file);
    std::u16string_view stem = file;
    if (!ext.empty())
        stem.remove_suffix(ext.size() + 1);
    std::u16string name = Cut(stem, 37);
    if (!ext.empty())
        name += u"." + std::u16string(ext);
    Copy(out, units, name);
}

// ------------------------------------------------------------------ dialog

CBatchDlg::CBatchDlg() { m_files.reserve(32); }

// The menu is a member that the window also knows as a top-level sprite, so it is taken from the
// window before it is destroyed. The scheme's steps have to be freed by hand, because the smart
// pointer deletes just the list object.
CBatchDlg::~CBatchDlg() {
    if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(&m_menu);
    if (m_pScheme)
        FreeSchemeSteps(m_pScheme.get());
    ReleaseExifData(&m_exif);  // the last source's
    DropStaged();
}

void CBatchDlg::Release(int32_t flag) {
    // The pointer is reset after the steps are freed, so the destructor, which makes the same
    // test, does not free them a second time.
    if (m_pScheme) {
        FreeSchemeSteps(m_pScheme.get());
        m_pScheme.reset();
    }
    CAlgorithmDialog::Release(flag);
}

// Null when the control is missing or of another kind, so callers test the result before they use
// it.
CFlatSimpleList* CBatchDlg::List() const { return dynamic_cast<CFlatSimpleList*>(GetControl(kList)); }

// State 1 is the file in work, 2 done and -1 failed. A waiting file has state 0 and falls through
// to no icon.
const Bitmap32* CBatchDlg::StateIcon(int32_t state) const {
    if (state == 1)
        return m_icons.At(kIconRunning);
    if (state == 2)
        return m_icons.At(kIconDone);
    if (state == -1)
        return m_icons.At(kIconFailed);
    return nullptr;
}

// Refuses an empty path, one that is too long and one already in the list. The return value is the
// sole sign of it; no message is shown here.
bool CBatchDlg::AddFile(const char16_t* path) {
    if (!path || !*path)
        return false;
    // A path the entry cannot hold whole is refused: a cut one names another file.
    const std::u16string full = path;
    if (full.size() > 1021)
        return false;
    // Linux paths differ by case: only the exact path is a duplicate.
    for (const auto& e : m_files)
        if (full == e->path)
            return false;
    auto entry = std::make_unique<BatchFileEntry>();
    Copy(entry->path, std::size(entry->path), full);
    BatchDisplayName(path, entry->displayName, std::size(entry->displayName));
    // DrawProgress walks m_files on the render thread, and push_back may move the array. The entry
    // is filled in beforehand, so the lock is held just for the insertion.
    CDrawLock lock(this);
    m_files.push_back(std::move(entry));
    return true;
}

bool CBatchDlg::OnInitDialog() {
    BindDocument();
    // A binding ties a control to a field: UpdateData(true) reads the controls into the fields,
    // UpdateData(false) writes the fields back. Code that changes a bound field therefore needs
    // the second call for the change to show.
    BindValue(kOverSource, &m_bOverSource, kBindUnsigned);
    BindValue(kSourceName, &m_bSourceName, kBindUnsigned);
    BindValue(kNumber, &m_bNumber, kBindUnsigned);
    BindValue(kSourceFolder, &m_bSourceFolder, kBindUnsigned);
    BindValue(kFolderEdit, &m_folder, kBindString);
    BindValue(kAffixEdit, &m_affix, kBindString);
    if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kFolderEdit)))
        e->m_nMaxLength = 1000;
    // The affix becomes part of every output name: a "/" in it would lead
    // the files out of the chosen folder.
    if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kAffixEdit))) {
        e->m_nMaxLength = 32;
        e->m_nFilterMode = CEditSprite::kFilterFileName;
    }

    if (!m_pWindow || !m_menu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    for (int32_t id : {kFormatButton, kPresetButton, kAffixButton, kResizeModeButton, kAlgorithmButton})
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id)))
            b->m_bDropMark = 1;

    m_presets.Load();
    // A built-in preset is added behind the loaded ones, so the list is not empty even if nothing
    // could be loaded. It also becomes the chosen one, which is why its index and its options are
    // stored together below.
    JpegPreset preset;
    // Cut to 29 gives at most 31 characters, either 30 left whole or 29 plus the dots, which with
    // the closing zero fills the 32 units of the name.
    Copy(preset.name, 32, Cut(LookupText(u"Defaultjpgpreset") ? LookupText(u"Defaultjpgpreset") : u"Default", 29));
    preset.options.metadataMode = 2;
    preset.options.quality = 95;
    preset.options.chromaMode = kJpegChromaFull;
    preset.options.outputFlags = kJpegWriteFile;
    m_presets.m_records.push_back(preset);
    m_nPreset = int32_t(m_presets.m_records.size()) - 1;
    m_jpegOptions = preset.options;

    const CSkinPaths& paths = UIResources().skinPaths;
    const std::u16string& basic = paths.basicFolder;
    m_icons.Clear();
    // The order of these loads sets the icon numbers used above. The close strip is taken from the
    // skin folder if it is there, else from the basic one, and the count check makes sure that the
    // failed icon's index exists.
    if (!m_icons.AppendStrip(plat::JoinPath(basic, u"add.png").c_str(), 12) ||
        !m_icons.AppendFile(plat::JoinPath(basic, u"sub.png").c_str()) ||
        !m_icons.AppendStrip(plat::JoinPath(basic, u"menuicon.png").c_str(), 16) ||
        !(m_icons.AppendStrip(plat::JoinPath(paths.skinFolder, u"close.png").c_str(), 19) ||
          m_icons.AppendStrip(plat::JoinPath(basic, u"close.png").c_str(), 19)) ||
        m_icons.Count() <= kIconFailed)
        return false;
    // The template holds a placeholder that just marks where the add and remove panel goes.
    // Without the placeholder the dialog opens without the panel.
    if (CDialogControl* place = GetControl(kPanelPlace)) {
        const plat::Rect r = place->m_rect;
        if (!m_panel.Create(this, m_pWindow, kPanelId, r, 2))
            return false;
        AddChild(&m_panel);
        if (!m_panel.AddItem(kAddItem, plat::Rect{0, 0, 30, 30}, PanelItem::kButton, u"", LookupText(u"Addfile"),
                             m_icons.At(0)) ||
            !m_panel.AddItem(kRemoveItem, plat::Rect{30, 0, 60, 30}, PanelItem::kButton, u"",
                             LookupText(u"DelFile"), m_icons.At(1)))
            return false;
    }
    if (auto* e = dynamic_cast<CEditSprite*>(GetControl(kResizeValue))) {
        e->m_nFilterMode = CEditSprite::kFilterListed;
        // Digits alone and at most 8 of them keep the value below 100000000, which fits the
        // unsigned field. The real limits depend on the resize mode and are tested in BuildScheme.
        Copy(e->m_szAllowed, std::size(e->m_szAllowed), u"0123456789");
        e->m_nMaxLength = 8;
    }
    BindValue(kResizeValue, &m_nResizeValue, kBindUnsigned);
    if (CDialogControl* strip = GetControl(kStrip))
        m_stripRect = strip->m_rect;
    if (auto* s = dynamic_cast<CSliderSprite*>(GetControl(kGrainSlider))) {
        s->m_nMax = 100;
        s->m_nMin = 0;
        s->m_nScale = 1;
        // The same 15 is used by BuildScheme when there is no slider to read.
        s->m_nValue = 15;
        s->UpdateValueLabel();
    }
    RefreshControls();
    RebuildList();
    // Comes last, once the filters and bindings are in place, and puts the starting values of the
    // fields into the controls.
    UpdateData(false);
    return true;
}

void CBatchDlg::OnShow() {
    if (CDialogControl* edit = GetControl(kResizeValue); edit && m_pWindow)
        m_pWindow->SetFocusSprite(edit, false);
}

// Brings captions, enabled states and alpha in line with the current choices. It reads the fields
// and not the controls, so after a change made by the user UpdateData(true) has to run first.
void CBatchDlg::RefreshControls() {
    auto caption = [&](int32_t id, const char16_t* text) {
        if (auto* b = dynamic_cast<CSButton*>(GetControl(id)))
            b->SetCaption(text ? text : u"");
    };
    caption(kFormatButton, LookupText(kFormatKeys[std::clamp(m_nFormat, 0, 2)]));
    caption(kResizeModeButton, LookupText(kResizeKeys[std::clamp(m_nResizeMode, 0, 3)]));
    caption(kAlgorithmButton, LookupText(kAlgorithmKeys[std::clamp(m_nAlgorithm, 0, 3)]));
    caption(kAffixButton, LookupText(m_nAffixPos == 1 ? u"AsPrefix" : u"AsSubfix"));
    if (m_nPreset >= 0 && size_t(m_nPreset) < m_presets.m_records.size())
        caption(kPresetButton, m_presets.m_records[size_t(m_nPreset)].name);
    CFlatSimpleList* list = List();
    for (const DialogItemInfo& item : m_items) {
        // Control 2 is passed over, so a run does not switch it off with the rest and the user can
        // still ask for a stop.
        if (!item.sprite || item.controlId == 2 || item.controlId < 0)
            continue;
        int32_t enabled = 1;
        if (m_bRunning)
            enabled = 0;
        else if (item.controlId == kPresetButton)
            enabled = m_nFormat == 0;
        else if (item.controlId == kFolderEdit || item.controlId == kFolderButton)
            enabled = !m_bSourceFolder;
        const int32_t id = item.controlId;
        const bool faint = m_bRunning && (id == kFormatButton || id == kPresetButton || id == kAffixButton ||
                                          id == kResizeModeButton || id == kAlgorithmButton || id == kFolderButton);
        const int32_t alpha = faint ? kRunningButtonAlpha : 255;
        // Controls that already have the right state are left alone, so a refresh does not redraw
        // the whole dialog's children.
        if (item.sprite->m_bEnabled != enabled || item.sprite->m_nAlpha.load() != alpha) {
            item.sprite->m_bEnabled = enabled;
            item.sprite->m_nAlpha = alpha;
            item.sprite->m_bDirty = 1;
        }
    }
    // The two panel items are set by their own calls, as they belong to the panel and not to the
    // dialog's controls. Removing also needs a selected row.
    m_panel.SetItemEnabled(kAddItem, !m_bRunning);
    m_panel.SetItemEnabled(kRemoveItem, !m_bRunning && list && list->m_nSelected >= 0);
    m_bDirty = 1;
}

void CBatchDlg::RebuildList() {
    CFlatSimpleList* list = List();
    if (!list)
        return;
    list->RemoveAllItems();
    // The failed mark is shown while a run goes on. In a list rebuilt outside a run, a failed file
    // appears without an icon, though its entry keeps the state -1.
    for (const auto& e : m_files)
        list->AddItem(e->displayName, StateIcon(e->state == -1 && !m_bRunning ? 0 : e->state));
}

// Stores the state and fills the list anew so that the icon changes. Scrolling to the row has to
// follow the rebuild, because that removes the rows first.
void CBatchDlg::SetState(size_t index, int32_t state) {
    if (index >= m_files.size())
        return;
    m_files[index]->state = state;
    RebuildList();
    if (CFlatSimpleList* list = List()) {
        // The file being converted stays in view, however long the list.
        if (state == 1)
            list->EnsureRowVisible(int32_t(index));
        list->m_bDirty = 1;
    }
}

// One menu serves five buttons, so it is emptied before each use. The ids are grouped by hundreds,
// 400 for the format up to 800 for the algorithm, and OnMenuItem tells from the id alone which
// setting was meant.
void CBatchDlg::OpenMenu(int32_t buttonId) {
    CDialogControl* button = GetControl(buttonId);
    if (!button || !m_pWindow || m_bRunning)
        return;
    m_menu.Release(0);
    auto add = [&](uint32_t id, const char16_t* key, bool checked) {
        m_menu.AddItem(key, id, LookupText(key), nullptr, nullptr, nullptr);
        if (checked)
            m_menu.CheckItem(id, 1);
    };
    switch (buttonId) {
    case kFormatButton:
        for (uint32_t i = 0; i < 3; ++i)
            add(400 + i, kFormatKeys[i], false);
        break;
    case kAffixButton:
        add(500, u"AsSubfix", false);
        add(501, u"AsPrefix", false);
        break;
    case kPresetButton:
        // The limit of 100 keeps the preset ids within 600 to 699; the next one would be read as a
        // resize mode.
        for (size_t i = 0; i < m_presets.m_records.size() && i < 100; ++i)
            m_menu.AddItem(nullptr, uint32_t(600 + i), m_presets.m_records[i].name, nullptr, nullptr, nullptr);
        break;
    case kResizeModeButton:
        for (uint32_t i = 0; i < 4; ++i)
            add(700 + i, kResizeKeys[i], int32_t(i) == m_nResizeMode);
        break;
    case kAlgorithmButton:
        for (uint32_t i = 0; i < 3; ++i)
            add(800 + i, kAlgorithmKeys[i], int32_t(i) == m_nAlgorithm);
        break;
    default:
        return;
    }
    // The menu opens at the button's upper right corner, turned from the button's own coordinates
    // into those of the window.
    plat::Point at{button->Width(), 0};
    button->PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_menu, at, true, false, this);
}

// Maps an id back to its setting: 701 sets m_nResizeMode to 1, the long side. Ids outside the
// known ranges change nothing, and a preset id is also checked against the number of presets.
void CBatchDlg::OnMenuItem(uint32_t id) {
    if (id >= 400 && id <= 402)
        m_nFormat = int32_t(id - 400);
    else if (id == 500 || id == 501)
        m_nAffixPos = int32_t(id - 500);
    else if (id >= 600 && id < 700 && id - 600 < m_presets.m_records.size()) {
        m_nPreset = int32_t(id - 600);
        // The options are copied out of the preset. SaveResult later writes paths and picture
        // pointers into m_jpegOptions, and the preset's own record stays free of them.
        m_jpegOptions = m_presets.m_records[size_t(m_nPreset)].options;
    } else if (id >= 700 && id <= 703)
        m_nResizeMode = int32_t(id - 700);
    else if (id >= 800 && id <= 802)
        m_nAlgorithm = int32_t(id - 800);
    RefreshControls();
}

void CBatchDlg::AddFiles() {
    if (m_bRunning)
        return;
    std::u16string filter = LookupText(u"AllSupportFile") ? LookupText(u"AllSupportFile") : u"Pictures";
    std::u16string patterns;
    // Collects the extensions of the readable formats into one pattern list such as "*.jpg;*.png".
    // The bar in the call below parts it from the name shown to the user.
    for (const ImageFormatRow& row : ImageFormats())
        if (row.canRead)
            for (const char* ext : row.extensions)
                patterns += (patterns.empty() ? u"*." : u";*.") + plat::FromUtf8(ext);
    std::vector<std::u16string> paths;
    if (!ShowOpenFiles(filter + u"|" + patterns, m_folder, true, paths))
        return;
    // Files that AddFile turns down, such as those already listed, are left out without stopping
    // the others.
    for (const std::u16string& p : paths)
        AddFile(p.c_str());
    RebuildList();
    RefreshControls();
}

void CBatchDlg::RemoveSelected() {
    CFlatSimpleList* list = List();
    if (m_bRunning || !list || list->m_nSelected < 0 || size_t(list->m_nSelected) >= m_files.size())
        return;
    {
        // Erasing shifts the entries that follow while the render thread may be walking them,
        // hence the lock. It is released before the list control is filled again.
        CDrawLock lock(this);
        m_files.erase(m_files.begin() + list->m_nSelected);
    }
    RebuildList();
    RefreshControls();
}

void CBatchDlg::ChooseFolder() {
    // Reads the controls first, because the UpdateData(false) at the end writes the bound fields
    // back and would otherwise undo what the user has typed since the last read.
    UpdateData(true);
    std::u16string folder;
    if (!ShowChooseFolder(LookupText(u"SelectFolder") ? LookupText(u"SelectFolder") : u"", m_folder, folder))
        return;
    // Strips closing slashes, "/home/x//" to "/home/x", but leaves the root "/" as it is.
    while (folder.size() > 1 && folder.back() == u'/')
        folder.pop_back();
    m_folder = folder;
    UpdateData(false);
}

void CBatchDlg::OnSchemeCommand(int32_t id) {
    if (id == kSchemeTip) {
        ShowMessageBox(LookupText(u"schemetip"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return;
    }
    // The old scheme goes before the file dialog opens. Dropping a scheme is then complete at this
    // point, and a load that is cancelled or fails leaves no scheme at all.
    if (m_pScheme) {
        FreeSchemeSteps(m_pScheme.get());
        m_pScheme.reset();
    }
    if (id != kLoadScheme)
        return;
    std::vector<std::u16string> paths;
    const std::u16string folder = plat::JoinPath(plat::ProgramFolder(), u"Schemes");
    if (!ShowOpenFiles(u"Scheme|*.zkscm", folder, false, paths) || paths.empty())
        return;
    auto list = std::make_unique<SchemeStepList>();
    // The list joins the dialog after it has loaded in full. On failure its steps are freed by
    // hand, as the smart pointer would delete the list object alone.
    if (!LoadScheme(list.get(), paths[0].c_str())) {
        FreeSchemeSteps(list.get());
        ShowMessageBox(LookupText(u"FailedToLoadScheme"), MB_ICON_ERROR, MB_BUTTONS_OK);
        return;
    }
    m_pScheme = std::move(list);
}

// Handles the dialog's own commands and then passes the message on in any case. The base class
// needs it as well: it turns a completion word into the call of OnRunDone that keeps the run
// going.
int32_t CBatchDlg::OnSpriteMessage(SpriteMessage* message) {
    if (!message)
        return CAlgorithmDialog::OnSpriteMessage(message);
    const int32_t word = int32_t(message->wparam);
    switch (message->code) {
    case SM_COMMAND:
        if (word == kPresetButton || word == kFormatButton || word == kAffixButton || word == kResizeModeButton ||
            word == kAlgorithmButton)
            OpenMenu(word);
        else if (word == kFolderButton)
            ChooseFolder();
        else if (word == kPresetTip)
            ShowMessageBox(LookupText(u"jpgpresettip"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        else if (word == kLoadScheme || word == kSchemeTip || word == kDropScheme)
            OnSchemeCommand(word);
        break;
    case SM_SELECTION_CHANGED:
        RefreshControls();
        break;
    case SM_MENU_ITEM:
        OnMenuItem(uint32_t(word));
        break;
    case SM_PANEL_ITEM_CLICK:
        if (word == kAddItem)
            AddFiles();
        else if (word == kRemoveItem)
            RemoveSelected();
        break;
    case SM_CHECK_TOGGLED:
        if (message->data == GetControl(kSourceFolder) || word == kSourceFolder) {
            // The changed check box is read into m_bSourceFolder first, since RefreshControls uses
            // that field to enable the folder controls.
            UpdateData(true);
            RefreshControls();
        }
        break;
    case SM_ALGORITHM:
        if (word >= 0 && word < 1000) {
            m_nFilePercent = std::clamp(word, 0, 100);
            // The total counts 100 for a file. The third file, index 2, at 50 percent gives 250;
            // for a list of four files the strip then shows 250 / 4 = 62.
            m_nTotal = m_nCurrent * 100 + m_nFilePercent;
            m_bStripChanged = 1;
        }
        break;
    default:
        break;
    }
    return CAlgorithmDialog::OnSpriteMessage(message);
}

// Checks the size, gathers the choices and prepares the scheme for the whole run. False means that
// the user has been told why and that the run must not start.
bool CBatchDlg::BuildScheme() {
    const uint32_t v = m_nResizeValue;
    const bool percent = m_nResizeMode == 0;
    const char16_t* refusal = nullptr;
    // A percentage may be 1 to 1200, a size in pixels 10 to 20000. Both limits are tested on the
    // unsigned value, so nothing below 0 can occur.
    if (percent ? v > 1200 : v >= 20001)
        refusal = u"eTooLarge";
    else if (percent ? v < 1 : v <= 9)  // percent 0 would make empty pictures
        refusal = u"eTooSmall";
    if (refusal) {
        ShowMessageBox(LookupText(refusal), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return false;
    }
    BatchResizeChoice choice;
    choice.sizeMode = kResizeSizeModes[std::clamp(m_nResizeMode, 0, 3)];
    choice.value = int32_t(v);
    if (auto* s = dynamic_cast<CSliderSprite*>(GetControl(kGrainSlider)))
        choice.grain = int32_t(s->GetScaledValue());
    else
        choice.grain = 15;
    choice.enlargeMode = kAlgorithmModes[std::clamp(m_nAlgorithm, 0, 3)];
    if (auto* box = GetControl(kNoiseCheck)) {
        char16_t value[8] = {};
        box->GetValue(value, 8);
        choice.noiseReduction = value[0] == u'1';
    }
    // Kept beyond this call, because ProcessFrom works out the target size of each loaded file
    // from the same choice.
    m_choice = choice;
    // A scheme loaded by the user is passed on with its steps; without one an empty list is made
    // for the resize alone.
    if (!m_pScheme)
        m_pScheme = std::make_unique<SchemeStepList>();
    if (!BuildBatchResizeList(m_pScheme.get(), choice)) {
        ShowMessageBox(LookupText(u"Errinbat"), MB_ICON_ERROR, MB_BUTTONS_OK);
        return false;
    }
    return true;
}

// Finds out before the first file is touched whether the outputs can be written, so that a long
// run does not fail file by file for one bad folder. It asks TargetPath for the same paths that
// SaveResult will use.
bool CBatchDlg::CheckOutputFolders() {
    // The folders the files go to: the output folder for those not written
    // beside their source, and the source folders (beside it or over it).
    bool intoFolder = false;
    std::vector<std::u16string> folders;
    for (size_t i = 0; i < m_files.size(); ++i) {
        ImageFileType type;
        const std::u16string out = TargetPath(i, type);
        const bool beside = m_bSourceFolder || out == m_files[i]->path;
        intoFolder = intoFolder || !beside;
        std::u16string folder(plat::PathDirectory(out));
        // A source that is gone is told for its file alone.
        if (beside && !plat::DirectoryExists(folder))
            continue;
        // A folder shared by many files is entered once, so it is probed once and a refusal is
        // reported once.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(std::move(folder));
    }
    // A relative or empty folder would name a place the user never chose.
    const std::u16string& chosen = m_folder;
    if (intoFolder && (chosen.empty() || chosen[0] != u'/' || !plat::DirectoryExists(chosen))) {
        ShowMessageBox(FormatText(u"pathnotfind", u"The folder %s cannot be found.", chosen).c_str(), MB_ICON_ERROR,
                       MB_BUTTONS_OK);
        return false;
    }
    // The first folder that refuses ends the check; the folders behind it are not tried.
    for (const std::u16string& folder : folders)
        if (const int error = FolderRefusesFiles(folder)) {
            ShowMessageBox(FormatText(u"foldernotwritable", u"No file can be written into the folder %s: %s", folder,
                                      plat::ErrorText(error))
                               .c_str(),
                           MB_ICON_ERROR, MB_BUTTONS_OK);
            return false;
        }
    return true;
}

// Nothing is marked as running until both checks have passed, so a refusal leaves the dialog ready
// for another try. Permission to overwrite is taken back here, as it holds for one run. The files'
// states are kept, and ProcessFrom uses them to skip files already dealt with.
void CBatchDlg::OnOK() {
    UpdateData(true);
    if (!CheckOutputFolders() || !BuildScheme())
        return;
    m_bRunning = 1;
    m_nFilePercent = 0;
    m_nCurrent = 0;
    m_bOverwriteAllowed = 0;
    m_bCancelRequested = 0;
    RefreshControls();
    ProcessFrom(0);
}

void CBatchDlg::Finish(int32_t code) {
    // The run works on m_source, m_work and the operations, which are members of this dialog, so
    // the thread must be idle before the dialog may end.
    WaitForAlgorithmIdle(m_pWindow);
    CSprite* self = this;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
    EndDialog(code);
}

void CBatchDlg::OnCancel() {
    if (!m_bRunning) {
        if (OwnRunBusy(this))
            theAlgorithmThread.m_bCancel = 1;
        Finish(2);
        return;
    }
    // During a run the request is just noted. ProcessFrom looks at it before it takes the next
    // file, so the file in work is still converted and saved.
    m_bCancelRequested = 1;
}

void CBatchDlg::MakeThumbnail(BatchFileEntry& entry) {
    // The 10 pixels are the margin above and below the picture, 5 each; DrawProgress places it at
    // the strip's top plus 5.
    const int32_t h = m_stripRect.Height() - 10;
    if (h <= 0 || !m_source.HasPixels())
        return;
    OwnedBitmap32 full;
    // The conversion is tried on the empty bitmap first and, if that fails, again on one created
    // with the source's size. If both fail the file merely has no thumbnail, and its conversion
    // goes on.
    if (!m_source.ToBitmap32Plain(&full) && !(full.Create(m_source.width, m_source.height) &&
                                              m_source.ToBitmap32Plain(&full)))
        return;
    // A source of 3000 x 2000 with h = 50 becomes 75 wide. The product is formed in 64 bits, and a
    // very narrow picture still gets one column.
    const uint32_t w = std::max<uint32_t>(1, uint32_t(uint64_t(m_source.width) * uint32_t(h) / m_source.height));
    OwnedBitmap32 small;
    if (!full.ScaleTo(&small, w, uint32_t(h), 3, nullptr))
        return;
    CDrawLock lock(this);  // the strip draws the thumbnails
    entry.thumbnail.CopyFrom(&small);
}

bool CBatchDlg::LoadSource(BatchFileEntry& entry, ImageLoadReport* report) {
    // Taken before the read: written over, the source is replaced only while it is this file.
    m_bSourceRead = plat::IdentityOf(entry.path, &m_sourceRead);
    CZKDoc doc;
    if (!doc.OpenImage(entry.path, report))
        return false;
    ReadExif(&m_exif, entry.path);
    // The document is local and ends with this function, so the pixels are copied into m_source,
    // where the run can read them afterwards.
    CZKLayer* layer = doc.CurrentLayer();
    if (!layer || !m_source.CopyFrom(&layer->pixels) || !m_source.HasPixels())
        return false;
    // Loading counts as the first 20 percent of a file. The scheme then covers 20 to 80 and the
    // JPEG step 80 to 100.
    m_nFilePercent = 20;
    m_nTotal = m_nCurrent * 100 + 20;
    m_bStripChanged = 1;
    return true;
}

// Looks for the next file that can be converted, starts its run and returns; the loop goes on past
// files that are finished or refused before a run. OnRunDone brings control back here through
// Next, with the following index. When no file is left the dialog is closed.
void CBatchDlg::ProcessFrom(size_t index) {
    m_bStripChanged = 1;
    m_nFilePercent = 0;
    m_nTotal = int32_t(index) * 100;
    m_nCurrent = int32_t(index);
    for (size_t i = index; i < m_files.size(); ++i) {
        if (m_bCancelRequested) {
            if (OwnRunBusy(this))
                theAlgorithmThread.m_bCancel = 1;
            m_bRunning = 0;
            Finish(2);
            return;
        }
        BatchFileEntry& e = *m_files[i];
        // Files done or failed earlier are passed over, but the counters move on as if they had
        // been processed, so the percentage still reaches the end.
        if (e.state == 2 || e.state == -1) {
            m_nCurrent = int32_t(i + 1);
            m_nFilePercent = 0;
            m_nTotal = int32_t(i + 1) * 100;
            continue;
        }
        m_nCurrent = int32_t(i);
        SetState(i, 1);
        m_szOutput[0] = 0;
        e.picture = nullptr;
        e.raw = ImageTypeFromExtension(e.path) == IMAGE_FILE_RAW;
        // The program reads and writes 8 bits of each sample: a source of
        // wider samples written over would lose the rest of them for good.
        ImageFileType unused;
        ImageHeader header;
        // Two conditions must meet: the target is the source itself and its header tells of more
        // than 8 bits. A deep source converted into another file passes.
        if (TargetPath(i, unused) == e.path && ProbeImageFile(e.path, &header) && header.bitsPerSample > 8) {
            ShowMessageBox(FormatText(u"batchdeepsource",
                                      u"\"%s\" holds %d bits per channel and would be written over with 8; it was "
                                      u"left as it is. Convert it into another file instead.",
                                      e.displayName, int32_t(header.bitsPerSample))
                               .c_str(),
                           MB_ICON_ERROR, MB_BUTTONS_OK);
            SetState(i, -1);
            continue;
        }
        ImageLoadReport report;
        const bool loaded = LoadSource(e, &report);
        if (!loaded || report.damaged) {
            // A picture read only in part is not converted: its output (or
            // the source written over) would hold the missing part as filler.
            if (loaded)
                ShowMessageBox(FormatText(u"batchdamaged", u"\"%s\" is damaged and was not converted: %s",
                                          e.displayName, plat::FromUtf8(report.problem))
                                   .c_str(),
                               MB_ICON_ERROR, MB_BUTTONS_OK);
            else
                ReportError(u"ErrOpeninbat", u"Cannot open the file \"%s\".", e.displayName);
            SetState(i, -1);
            continue;
        }
        // A size the enlarger does not make (1200 percent of a large photo)
        // is told with the size, not as an error of the processing.
        int64_t width = 0, height = 0;
        // The size is worked out from the loaded picture before any step runs. The clamps below
        // fit the 64-bit numbers to the %d of the message.
        if (!BatchResizeTarget(m_choice, m_source.width, m_source.height, &width, &height)) {
            ShowMessageBox(FormatText(u"batchsizerefused",
                                      u"\"%s\" would become %d x %d pixels, a size that cannot be made; it was not "
                                      u"converted.",
                                      e.displayName, int32_t(std::clamp<int64_t>(width, 0, INT32_MAX)),
                                      int32_t(std::clamp<int64_t>(height, 0, INT32_MAX)))
                               .c_str(),
                           MB_ICON_ERROR, MB_BUTTONS_OK);
            SetState(i, -1);
            continue;
        }
        e.picture = &m_source;
        MakeThumbnail(e);
        m_schemeOp.m_nProgressFrom = 20;
        m_schemeOp.m_nProgressTo = 80;
        m_schemeOp.m_nOpacity = 100;
        // The request id holds the stage and the file: 1003 is the scheme run for index 3, 2003
        // its JPEG run. A run that cannot be started sends no completion, so OnRunDone is called
        // here with result 0 and the chain goes on.
        if (!StartOwnRun(&m_schemeOp, &m_source, &m_work, m_pScheme.get(), int32_t(1000 + i)))
            OnRunDone(int32_t(1000 + i), 0);
        return;
    }
    // Reached when the last file has been dealt with, and at once for an empty list.
    m_bRunning = 0;
    m_nCurrent = int32_t(m_files.size());
    Finish(UpdateData(true) ? 1 : 2);
}

void CBatchDlg::Next(size_t index, int32_t state) {
    SetState(index, state);
    m_nCurrent = int32_t(index + 1);
    ProcessFrom(index + 1);
}

// Sorts completions by their id. After 1003 the picture of index 3 is ready and SaveResult writes
// it; after 2003 its JPEG file has been encoded and just needs to be put in place. Ids below 1000
// or with an index beyond the list are ignored.
void CBatchDlg::OnRunDone(int32_t requestId, int32_t result) {
    const size_t index = size_t(requestId % 1000);
    if (requestId < 1000 || index >= m_files.size())
        return;
    BatchFileEntry& e = *m_files[index];
    if (result == 0) {
        // The JPEG step failing is the file not being written.
        if (requestId < 2000) {
            ReportError(u"Errinbat", u"An error occurred while processing \"%s\".", e.displayName);
        } else {
            // The half-written staged file is given up before the user is told, and the target
            // keeps its old content.
            DropStaged();
            ReportNotSaved(index, m_jpegOp.m_writeError);
        }
        Next(index, -1);
        return;
    }
    if (requestId < 2000) {
        SaveResult(index);
        return;
    }
    Next(index, CommitStaged(index) ? 2 : -1);
}

// Gives up the staged output that has not been committed. It is called on the failure paths,
// before a new save begins and from the destructor, so that no leftover file stays beside a
// target.
void CBatchDlg::DropStaged() { m_staged.Abandon(); }

bool CBatchDlg::CommitStaged(size_t index) {
    // A run may report success and yet leave no file, so the staged one is looked for before it
    // takes the target's place.
    if (!plat::FileExists(m_staged.Staged())) {
        DropStaged();
        ReportNotSaved(index, {});
        return false;
    }
    // Metadata mode 1 of a JPEG asks for the converted form; other modes and formats get the tags
    // alone.
    const bool full = ImageTypeFromExtension(m_szOutput) == IMAGE_FILE_JPEG && m_jpegOptions.metadataMode == 1;
    const StagedSaveResult result =
        m_staged.Commit(&m_exif, full ? StagedMetadata::kConverted : StagedMetadata::kTags);
    // The picture is in place here, just without a part of its metadata. The user is told, and the
    // file still counts as done.
    if (result == StagedSaveResult::kSavedWithoutPacket)
        InformPacketLeftOut(m_files[index]->displayName);
    if (result == StagedSaveResult::kSaved || result == StagedSaveResult::kSavedWithoutPacket)
        return true;
    // The target is as it was: a result without its metadata is not written.
    ReportNotSaved(index, plat::ToUtf8(plat::ErrorText(m_staged.Cause())));
    return false;
}

// Picks the most telling message: a refusal by the staged save comes first, then the given reason,
// and with neither a plain text that names the file.
void CBatchDlg::ReportNotSaved(size_t index, const std::string& why) const {
    const std::u16string refusal =
        SaveRefusalText(m_staged.Result(), plat::PathFileName(m_staged.Target()), m_staged.Cause());
    const char16_t* name = m_files[index]->displayName;
    if (!refusal.empty())
        ShowMessageBox(refusal.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
    else if (why.empty())
        ReportError(u"ErrBatSave", u"\"%s\" could not be saved.", name);
    else
        ShowMessageBox(FormatText(u"batchnotsaved", u"\"%s\" could not be saved: %s", name, plat::FromUtf8(why)).c_str(),
                       MB_ICON_ERROR, MB_BUTTONS_OK);
}

// Gives the output path and its format for one file. The answer depends on the index and on the
// settings, and as the list and the controls are locked during a run, the calls before loading and
// at saving agree.
std::u16string CBatchDlg::TargetPath(size_t index, ImageFileType& type) const {
    const BatchFileEntry& e = *m_files[index];
    const ImageFileType sourceType = ImageTypeFromExtension(e.path);
    // A RAW source is never written over: it gets the chosen format.
    if (m_bOverSource && sourceType != IMAGE_FILE_RAW) {
        type = sourceType;
        return e.path;
    }
    const int32_t f = std::clamp(m_nFormat, 0, 2);
    type = kFormatTypes[f];
    return BatchOutputPath(Naming(), e.path, index, kFormatExtensions[f]);
}

BatchNaming CBatchDlg::Naming() const {
    BatchNaming n;
    n.sourceName = m_bSourceName != 0;
    n.number = m_bNumber != 0;
    n.sourceFolder = m_bSourceFolder != 0;
    // 1 is what menu id 501, the prefix, stores; another value puts the affix at the end.
    n.prefix = m_nAffixPos == 1;
    n.affix = m_affix;
    n.folder = m_folder;
    return n;
}

// Writes the finished picture of one file. JPEG is handed to the algorithm thread and completed by
// OnRunDone; the other formats are saved here and now. Either way the data goes into a staged file
// first, and CommitStaged puts it in the target's place.
void CBatchDlg::SaveResult(size_t index) {
    BatchFileEntry& e = *m_files[index];
    if (!e.path[0]) {
        ReportError(u"IgnoreNoFileinbat", u"\"%s\" has no file; it is skipped.", e.displayName);
        Next(index, -1);
        return;
    }
    ImageFileType type;
    const std::u16string out = TargetPath(index, type);
    // The two tests differ on purpose: a path can equal the source merely by the chosen names,
    // without the user having asked to replace the source. That case is still put to the user
    // below.
    const bool overSource = out == e.path && m_bOverSource;
    Copy(m_szOutput, std::size(m_szOutput), out);

    // Any existing target but the source chosen to be replaced is asked about once per run.
    if (!overSource && !m_bOverwriteAllowed && (out == e.path || FileExists(out))) {
        // Yes holds for the rest of the run, so the question says so.
        const std::u16string question =
            FormatText(u"batchoverwrite",
                       u"\"%s\" already exists. Replace it and every other file of this run that already exists? "
                       u"No stops the run.",
                       std::u16string(plat::PathFileName(out)));
        if (ShowMessageBox(question.c_str(), MB_ICON_WARNING, MB_BUTTONS_YESNO) != MB_RESULT_YES) {
            // No stops the run but leaves the dialog open. The file keeps state 1, so a later OK
            // takes it up again, while those already done are skipped.
            m_bRunning = 0;
            RefreshControls();
            m_bStripChanged = 1;
            return;
        }
        m_bOverwriteAllowed = 1;
    }

    // The scheme's result is brought down to 8 bits per sample, the form that both ways of saving
    // below take.
    if (!m_work.HasPixels() || !m_work.ToBitmap32(&m_picture8) || !m_picture8.HasPixels()) {
        ReportError(u"ErrBatSave", u"\"%s\" could not be saved.", e.displayName);
        Next(index, -1);
        return;
    }
    // Every result is encoded into a file beside its target and written over
    // the target once, with its metadata: a disk with room for one copy but
    // not two leaves the target as it was (the source, when written over)
    // and the file failed, never a result without its metadata counted done.
    // A read-only target is refused, and a source written over is replaced
    // only while it is the file read.
    DropStaged();
    std::string why;
    // The identity taken before the read is passed along just when the source itself is replaced.
    // For another target, or if no identity could be read, it is null.
    const plat::FileIdentity* read = out == e.path && m_bSourceRead ? &m_sourceRead : nullptr;
    if (!BeginStagedSave(m_staged, out, read, &why) ||
        (type == IMAGE_FILE_JPEG && !SetJpegOutputPath(&m_jpegOptions, m_staged.Staged(), &why))) {
        ReportNotSaved(index, why);
        DropStaged();
        Next(index, -1);
        return;
    }
    if (type == IMAGE_FILE_JPEG) {
        m_jpegOptions.outputFlags = kJpegWriteFile;
        // The options hold bare pointers that the thread uses after this function has returned, so
        // they point at members and not at locals.
        m_jpegOptions.source = &m_picture8;
        m_jpegOptions.extra = &m_picture8;
        m_jpegOptions.work = &m_jpegResult;
        m_jpegOp.m_nProgressFrom = 80;
        m_jpegOp.m_nProgressTo = 100;
        if (!StartOwnRun(&m_jpegOp, nullptr, nullptr, &m_jpegOptions, int32_t(2000 + index)))
            OnRunDone(int32_t(2000 + index), 0);
        return;
    }
    // BMP, PNG, and a source of another type written over in its own format;
    // the formats that hold transparency keep it, and every one that carries
    // EXIF gets the source's.
    const ImageFormatRow* format = ImageFormatFromExtension(m_szOutput);
    // The channel is kept when the format can hold it and the picture really has transparent
    // pixels.
    const bool alpha = format && format->keepsAlpha && m_picture8.HasTransparency();
    const bool saved = m_picture8.SaveFile(m_staged.Staged().c_str(), alpha, 72, &why) != 0;
    if (!saved)
        DropStaged();
    // A staged file is committed just after a complete save; the result decides between state 2
    // and -1.
    const bool done = saved && CommitStaged(index);
    Next(index, done ? 2 : -1);
    if (!saved)
        ReportNotSaved(index, why);
}

// ------------------------------------------------------------------ drawing

bool CBatchDlg::Draw(uint32_t now) {
    // The base draws first, since the strip is laid over the finished frame. The strip is also
    // drawn when just the progress has changed.
    const bool drew = CDialogSprite::Draw(now);
    if (!m_backBuffer.HasPixels())
        return drew;
    if (drew || m_bProgressChanged || m_bStripChanged) {
        DrawProgress();
        return true;
    }
    return false;
}

void CBatchDlg::DrawProgress() {
    const plat::Rect r = m_stripRect;
    Bitmap32& bb = m_backBuffer;
    if (RectIsEmpty(r) || r.left < 0 || r.top < 0 || uint32_t(r.right) > bb.width || uint32_t(r.bottom) > bb.height)
        return;
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* row = bb.Row32(uint32_t(y));
        for (int32_t x = r.left; x < r.right; ++x) {
            uint32_t p = row[x];
            uint32_t a = p >> 24;
            if (a == 0) {
                p |= 0xFF000000u;
                a = 255;
            }
            uint32_t out = p & 0xFF000000u;
            for (int s = 0; s < 24; s += 8) {
                const uint32_t c = (p >> s) & 0xFF;
                // Takes away up to half of a channel, in step with alpha. A value of 200 becomes
                // 100 at alpha 255 and 150 at alpha 128, so the strip reads as a dark band over
                // the background.
                out |= (c - std::min(c, c * a / 255 / 2)) << s;
            }
            row[x] = out;
        }
    }
    const size_t count = m_files.size();
    if (m_bRunning && count > 0) {
        int32_t right = r.right;
        plat::Rect clip = r;
        // After the last file m_nCurrent equals the number of files, so it is held to the last
        // valid index.
        const size_t current = std::min(size_t(std::max(0, m_nCurrent.load())), count - 1);
        // Goes from the current file back to the first and from the right edge to the left, until
        // the edge is passed. The test comes before the decrement, so the unsigned index does not
        // run below 0.
        for (size_t i = current + 1; i-- > 0 && right > 0;) {
            const Bitmap32& t = m_files[i]->thumbnail;
            if (!t.HasPixels())
                continue;
            int32_t w = int32_t(t.width);
            // The newest picture slides in from the right: 80 wide at 50 percent it starts 40 from
            // the edge and the clip cuts off the rest. The older ones move left with it.
            if (i == current)
                w = w * std::clamp(m_nFilePercent.load(), 0, 100) / 100;
            AlphaBlendOnto(&bb, &t, right - w, r.top + 5, false, &clip, 100);
            clip = r;
            right -= w + 10;
        }
    }
    if (count > 0) {
        const Bitmap32List& digits = UIResources().skinImages.digits;
        char text[16];
        // The mean over the list, with at least two digits: 5 is shown as "05" and 100 takes three
        // cells.
        std::snprintf(text, sizeof text, "%02d", int(m_nTotal.load() / int32_t(count)));
        const int32_t y = r.top + (r.Height() - 27) / 2;
        const uint32_t grey = 0xFF000000u | kStripGrey * 0x010101u;
        const int32_t sign = r.right - kReadoutMargin - kSignWidth;
        // With the strip's right edge at 300 the sign starts at 265, two digits start at 220 and
        // three at 200. The sign stays put while the number grows.
        int32_t x = sign - kSignGap - kDigitPitch * int32_t(std::strlen(text));
        for (const char* c = text; *c; ++c, x += kDigitPitch)
            if (const Bitmap32* d = digits.At(size_t(*c - '0'))) {
                plat::Rect clip = r;
                for (uint32_t dy = 0; dy < d->height; ++dy)
                    for (uint32_t dx = 0; dx < d->width; ++dx) {
                        const int32_t px = x + int32_t(dx), py = y + int32_t(dy);
                        if (px < clip.left || px >= clip.right || py < clip.top || py >= clip.bottom)
                            continue;
                        // The digit's red channel is its coverage.
                        const uint32_t cover = (d->Row32(dy)[dx] >> 16) & 0xFF;
                        uint32_t& p = bb.Row32(uint32_t(py))[px];
                        uint32_t out = p & 0xFF000000u;
                        for (int s = 0; s < 24; s += 8) {
                            const uint32_t c0 = (p >> s) & 0xFF;
                            // Coverage 255 gives the strip's grey of 230, 0 leaves the background,
                            // and values between them smooth the digit's edge.
                            out |= ((c0 * (255 - cover) + kStripGrey * cover) / 255) << s;
                        }
                        p = out;
                    }
            }
        // The percent sign is drawn by hand: a square of 4 pixels at the upper left, one at the
        // lower right, and a diagonal that climbs from y + 26 at the left to y + 2 at the right.
        FillRectAlpha(&bb, plat::Rect{sign, y + 2, sign + 4, y + 6}, grey, 255);
        FillRectAlpha(&bb, plat::Rect{sign + 20, y + 22, sign + 24, y + 26}, grey, 255);
        for (int32_t k = 0; k <= 24; ++k) {
            const int32_t px = sign + k, py = y + 26 - k;
            if (px >= r.left && px < r.right && py >= r.top && py < r.bottom)
                bb.Row32(uint32_t(py))[px] = grey;
        }
    }
    // Both flags are cleared after the strip has been painted; Draw paints it again when one of
    // them is set or the base redraws the frame.
    m_bProgressChanged = 0;
    m_bStripChanged = 0;
    plat::Rect dirty = r;
    MarkDirty(dirty, 1);
}
