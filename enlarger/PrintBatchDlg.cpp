/*
 * Lets the user collect photos, give each one copies in named or custom sizes, and page through
 * the arranged result. Photos own their copies, and a copy names its size by index into the
 * presets, or -1 for a custom one. The two lists on screen are rebuilt from that data, with
 * m_sizeRows and m_rows translating a row back to what it stands for. A change to photos or copies
 * is made under the draw lock together with ClearLayout. After it come FillCopyList and then
 * UpdateControls, which reads the rows and the count that the fill produced.
 */
#include "enlarger/PrintBatchDlg.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "enlarger/KeyText.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/Resample.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "shell/FileDialogs.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/StaticText.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Frames of batchprint.png.
enum : size_t {
    // The values index the strip directly, so they must keep the order of its cells.
    kIconAddPhoto = 0,
    kIconRemove = 1,
    kIconAddCopy = 2,
    kIconAddAll = 3,
    kIconSaveSize = 4,
    kIconNamedSize = 5,
    kIconCustomSize = 6,
    kIconDeleteSize = 7,
    kIconNext = 8,
    kIconPrevious = 9,
    kIconFullPage = 10,
};
constexpr uint32_t kIconSize = 16;
const char16_t* const kCropKeys[4] = {u"dlgCropCrop", u"dlgCropLeave", u"dlgCropSmart", u"dlgCropCAR"};


// The thumbnail's centred square at 22 x 22 for the copy list.
bool MakeListIcon(const Bitmap32& thumbnail, Bitmap32* icon) {
    // The shorter side decides the square and the rest is cut equally. A 120 x 80 thumbnail gives
    // side 80 and the square from (20, 0) to (100, 80). An odd remainder leaves the extra pixel on
    // the right or at the bottom.
    const uint32_t side = std::min(thumbnail.width, thumbnail.height);
    PixelRect square;
    square.left = int32_t((thumbnail.width - side) / 2);
    square.top = int32_t((thumbnail.height - side) / 2);
    square.right = square.left + int32_t(side);
    square.bottom = square.top + int32_t(side);
    return thumbnail.ScaleTo(icon, 22, 22, 4, &square) != 0;
}

// Returns null for a raw or unknown type, judged by the extension, and for a file without a usable
// picture. The name is left to the caller. The photo lives on the heap, so the plain pointer that
// each copy holds to it stays good while m_photos grows or loses other photos.
std::unique_ptr<BatchPrintPhoto> LoadPhoto(const char16_t* path, int thumbnailSize) {
    const int type = int(ImageTypeFromExtension(path));
    if (type == IMAGE_FILE_RAW || type == IMAGE_FILE_OTHER)
        return nullptr;
    auto photo = std::make_unique<BatchPrintPhoto>();
    ThumbnailContext context;
    // A file that cannot be read, or is too large to be, has no picture to print.
    if (LoadThumbnail(&context, path, thumbnailSize, &photo->thumbnail, false) == kThumbnailFailed ||
        !ThumbnailShowsPicture(context) || !photo->thumbnail.HasPixels() ||
        !MakeListIcon(photo->thumbnail, &photo->icon))
        return nullptr;
    photo->path = path;
    return photo;
}

// "All supported pictures" with the extensions of every readable format.
std::u16string OpenFilter() {
    std::u16string patterns;
    // Raw formats are left out to match LoadPhoto, which refuses them. Extensions jpg and png give
    // the pattern "*.jpg;*.png" after the bar.
    for (const ImageFormatRow& row : ImageFormats())
        if (row.canRead && row.fileType != IMAGE_FILE_RAW)
            for (const char* ext : row.extensions)
                patterns += (patterns.empty() ? u"*." : u";*.") + plat::FromUtf8(ext);
    return std::u16string(KeyText(TextKey(u"AllSupportFile"))) + u"|" + patterns;
}

void Inform(const char16_t* key, int32_t icon) { ShowMessageBox(KeyText(key), icon, MB_BUTTONS_OK); }

}  // namespace

CBatchPrintDlg::CBatchPrintDlg() = default;

CBatchPrintDlg::~CBatchPrintDlg() {
    // The menu is a member of this dialog but a top-level sprite of the window, so the window has
    // to let go of it before the member is destroyed.
    if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(&m_menu);
}

// Adds a photo without looking for duplicates and without touching the list on screen;
// OnInitDialog fills the list from the photos present by then. The file is decoded before the lock
// is taken, so drawing does not wait for it.
bool CBatchPrintDlg::AddPhoto(const char16_t* path) {
    if (!path)
        return false;
    std::unique_ptr<BatchPrintPhoto> photo = LoadPhoto(path, 120);
    if (!photo)
        return false;
    photo->name = std::u16string(plat::PathTitle(path));
    CDrawLock lock(this);
    ClearLayout();
    m_photos.push_back(std::move(photo));
    return true;
}

void CBatchPrintDlg::Release(int32_t flag) {
    {
        CDrawLock lock(this);
        // The layout goes before the photos and copies it was made from, all under one lock, so a
        // draw cannot find it half taken down.
        ClearLayout();
        m_photos.clear();
        m_rows.clear();
    }
    CAlgorithmDialog::Release(flag);
}

// The order matters. The printer comes first because its paper decides which sizes are listed and
// how the preview is scaled. The icons and control pointers come next because BuildPanel uses
// both. The fills come last, followed by UpdateControls. A refused printer, a missing control or a
// short icon strip returns false.
bool CBatchPrintDlg::OnInitDialog() {
    if (!m_print.SelectPrinter())
        return false;
    double pw = 0, ph = 0;
    m_print.GetPaperInches(pw, ph);
    m_layout.SetPaper(m_print.m_devMode.dmPaperWidth, m_print.m_devMode.dmPaperLength, pw, ph);
    BindDocument();
    const CSkinPaths& paths = UIResources().skinPaths;
    m_icons.Clear();
    if ((!m_icons.LoadStrip(plat::JoinPath(paths.skinFolder, u"batchprint.png").c_str(), kIconSize) &&
         !m_icons.LoadStrip(plat::JoinPath(paths.basicFolder, u"batchprint.png").c_str(), kIconSize)) ||
        m_icons.Count() < 11)
        return false;
    // A cast gives null both for a missing control and for one of another type, so the test below
    // covers both cases.
    m_pCropButton = dynamic_cast<CSButton*>(GetControl(kCropButton));
    m_pSizeList = dynamic_cast<CFlatSimpleList*>(GetControl(kSizeList));
    m_pCopyList = dynamic_cast<CFlatSimpleList*>(GetControl(kCopyList));
    m_pWidthEdit = dynamic_cast<CEditSprite*>(GetControl(kWidthEdit));
    m_pHeightEdit = dynamic_cast<CEditSprite*>(GetControl(kHeightEdit));
    m_pPageCounter = dynamic_cast<CSStaticText*>(GetControl(kPageCounter));
    if (!m_pCropButton || !m_pSizeList || !m_pCopyList || !m_pWidthEdit || !m_pHeightEdit || !m_pPageCounter ||
        !GetControl(kPreview) || !BuildPanel())
        return false;
    m_pCropButton->m_bDropMark = 1;
    // Leaves two pixels beyond the 22 pixel icons made by MakeListIcon.
    m_pCopyList->m_nRowHeight = 24;
    // A failed read keeps the list as it was: empty.
    m_sizes.Load();
    // Sorting is only possible here, before copies refer to sizes by index. Sizes saved later are
    // appended for the same reason.
    m_sizes.SortByArea();
    for (CEditSprite* edit : {m_pWidthEdit, m_pHeightEdit}) {
        edit->m_nFilterMode = CEditSprite::kFilterListed;
        // The filter limits the characters, not the value: "0" can still be typed, so
        // ReadCustomSize checks again.
        plat::StrCopy(edit->m_szAllowed, 256, u"0123456789.");
        edit->m_nMaxLength = 8;
    }
    // The menu is created once; a second initialisation finds its window set and keeps it.
    if (!m_menu.m_pWindow && !m_menu.Create(nullptr, m_pWindow, kCropButton, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    SetupPreview();
    for (auto [id, frame] : {std::pair{int32_t(kPreviousButton), size_t(kIconPrevious)},
                             std::pair{int32_t(kNextButton), size_t(kIconNext)}})
        if (auto* button = dynamic_cast<CSButton*>(GetControl(id))) {
            // The button's own lock is held while its picture is replaced. A template without one
            // of these buttons is accepted and the button skipped.
            std::lock_guard<plat::CRecursiveLock> own(button->m_lock);
            button->m_image.CopyFrom(m_icons.At(frame));
            button->m_bDirty = 1;
        }
    UpdateCropCaption();
    FillSizeList();
    FillCopyList();
    UpdateControls();
    return true;
}

// Needs m_pWidthEdit and the icons already in place. The panel becomes a child only after all its
// items were added.
bool CBatchPrintDlg::BuildPanel() {
    CDialogControl* area = GetControl(kPanelArea);
    if (!area || !m_panel.Create(this, m_pWindow, kPanelId, area->m_rect, 2))
        return false;
    const int32_t w = m_panel.Width();
    // The distance from the panel's top to the width field, which lines the size buttons up with
    // it. With the field at 230 and the panel at 40, d is 190, and save, delete and full page sit
    // at 160, 190 and 220.
    const int32_t d = m_pWidthEdit->m_rect.top - m_panel.m_rect.top;
    const struct {
        int32_t id;
        size_t icon;
        const char16_t* tip;
        int32_t top;
    } items[] = {
        {kAddPhoto, kIconAddPhoto, u"dlgAddPhoto", 0},
        {kRemoveCopy, kIconRemove, u"dlgRemoveCopy", 30},
        {kAddCopy, kIconAddCopy, u"dlgAddCopy", 80},
        {kAddCopyAll, kIconAddAll, u"dlgAddCopyAll", 110},
        {kSaveSize, kIconSaveSize, u"dlgSavePapersize", d - 30},
        {kDeleteSize, kIconDeleteSize, u"dlgDeleteSizePreset", d},
        {kFullPageCopy, kIconFullPage, u"addfullcopy", d + 30},
    };
    for (const auto& item : items)
        if (!m_panel.AddItem(item.id, plat::Rect{0, item.top, w, item.top + 30}, PanelItem::kButton, u"",
                             KeyText(item.tip), m_icons.At(item.icon)))
            return false;
    AddChild(&m_panel);
    return true;
}

// Scales a page to the full height of the preview and counts how many fit side by side. With a
// height of 297 and a paper of 2100 x 2970 the scale is 0.1 and a page is 210 wide. If the gap
// makes that a slot of 220, a width of 700 holds 3 pages, and the remaining 40 is trimmed as 20 on
// each side. Call it again if the paper changes.
void CBatchPrintDlg::SetupPreview() {
    plat::Rect r = GetControl(kPreview)->m_rect;
    CDrawLock lock(this);
    m_fScale = double(r.bottom - r.top) / std::max<int32_t>(m_layout.m_nPaperLength, 1);
    const int32_t slot = int32_t(m_layout.m_nPaperWidth * m_fScale) + kPageGap;
    const int32_t width = r.right - r.left;
    m_nPagesPerView = std::max(width / slot, 1);
    const int32_t rest = width % slot;
    r.left += rest / 2;
    r.right -= rest / 2;
    m_previewRect = r;
}

// Starts on the custom row, the one that allows typing in the width and height fields, and puts
// the focus in the first of them.
void CBatchPrintDlg::OnShow() {
    if (m_pSizeList)
        m_pSizeList->SelectRow(0, true, false);
    if (m_pWidthEdit && m_pWindow)
        m_pWindow->SetFocusSprite(m_pWidthEdit, false);
}

// ------------------------------------------------------------------ lists

int32_t CBatchPrintDlg::SizeOfRow(int32_t row) const {
    // Row 0 is the custom entry, so named sizes start at row 1. With presets 0, 1 and 2 where 1
    // does not fit the paper, m_sizeRows holds 0 and 2, and row 2 gives preset 2. The custom row,
    // no selection and a row past the end give -1.
    return row >= 1 && size_t(row) <= m_sizeRows.size() ? m_sizeRows[size_t(row - 1)] : -1;
}

int32_t CBatchPrintDlg::SelectedSizeRow() const { return m_pSizeList ? m_pSizeList->m_nSelected : -1; }

int32_t CBatchPrintDlg::SelectedCopyRow() const {
    const int32_t row = m_pCopyList ? m_pCopyList->m_nSelected : -1;
    // Checked against m_rows, so a result of 0 or more can index it directly.
    return row >= 0 && size_t(row) < m_rows.size() ? row : -1;
}

void CBatchPrintDlg::FillSizeList() {
    if (!m_pSizeList)
        return;
    m_pSizeList->RemoveAllItems();
    m_sizeRows.clear();
    m_pSizeList->AddItem(KeyText(TextKey(u"dlgCustomPrintSize")), m_icons.At(kIconCustomSize));
    for (size_t i = 0; i < m_sizes.m_presets.size(); ++i) {
        const PaperSizePreset& p = m_sizes.m_presets[i];
        // Sizes too large for the paper are skipped, which is why a row number is not a preset
        // index. AddCopies relies on this and does not test a named size again.
        if (!SizeFitsPaper(p.width, p.height, m_layout.m_fPaperWidth, m_layout.m_fPaperHeight))
            continue;
        m_pSizeList->AddItem(p.name, m_icons.At(kIconNamedSize));
        m_sizeRows.push_back(int32_t(i));
    }
}

// Each AddItem is paired with one push_back, so that row numbers in the list and in m_rows agree;
// keep them together. A photo with copies of size 3, custom, 3 and 1 gives its own row, one custom
// row, then size 1 with (1) and size 3 with (2), and adds 4 to m_nCopyCount.
void CBatchPrintDlg::FillCopyList() {
    if (!m_pCopyList)
        return;
    // Read before m_rows is cleared. The selection follows the photo, not the row, and lands on
    // the photo's own row. After a photo was removed, its index means the next one, and if it was
    // the last, nothing is selected.
    const int32_t before = SelectedCopyRow();
    const int32_t selectedPhoto = before >= 0 ? m_rows[size_t(before)].photoIndex : -1;
    m_pCopyList->RemoveAllItems();
    m_rows.clear();
    m_nCopyCount = 0;
    int32_t reselect = -1;
    for (size_t p = 0; p < m_photos.size(); ++p) {
        BatchPrintPhoto& photo = *m_photos[p];
        if (int32_t(p) == selectedPhoto)
            reselect = int32_t(m_rows.size());
        m_pCopyList->AddItem(photo.name.c_str(), &photo.icon);
        m_rows.push_back(CopyListRow{1, -1, int32_t(p), 0, 0});
        std::map<int32_t, int32_t> named;  // size index -> copies, in size order
        for (const ::PrintCopy& copy : photo.copies) {
            ++m_nCopyCount;
            if (copy.sizeIndex >= 0) {
                ++named[copy.sizeIndex];
                continue;
            }
            const std::u16string text = plat::FormatChecked(LookupText(u"CustomizeCopy"), u"Custom copy (%.2f x %.2f)",
                                                            copy.width, copy.height);
            m_pCopyList->AddItem(text.c_str(), m_icons.At(kIconCustomSize));
            m_rows.push_back(CopyListRow{0, -1, int32_t(p), copy.width, copy.height});
        }
        for (const auto& [index, count] : named) {
            const bool known = size_t(index) < m_sizes.m_presets.size();
            const std::u16string name = known ? m_sizes.m_presets[size_t(index)].name : u"?";
            m_pCopyList->AddItem(plat::Format(u"%s(%d)", name, count).c_str(), m_icons.At(kIconNamedSize));
            const double w = known ? m_sizes.m_presets[size_t(index)].width : 0;
            const double h = known ? m_sizes.m_presets[size_t(index)].height : 0;
            m_rows.push_back(CopyListRow{0, index, int32_t(p), w, h});
        }
    }
    m_pCopyList->SelectRow(reselect, reselect >= 0, false);
}

void CBatchPrintDlg::SetEnabled(int32_t controlId, bool enabled) {
    CDialogControl* control = GetControl(controlId);
    // An unchanged state returns early, so UpdateControls can be called freely without repainting
    // every control.
    if (!control || control->m_bEnabled == int32_t(enabled))
        return;
    control->m_bEnabled = enabled ? 1 : 0;
    control->MarkAllDirty();
}

// Derives what is enabled from the state, the two selections, the edit fields and the page
// numbers. Call it after a change to one of these. While the dialog is not idle, the panel items
// and the controls set through SetEnabled are off.
void CBatchPrintDlg::UpdateControls() {
    const bool idle = m_nState == kIdle;
    const int32_t sizeRow = SelectedSizeRow(), copyRow = SelectedCopyRow();
    const bool custom = sizeRow == 0;
    const bool edits = m_pWidthEdit && m_pHeightEdit && !m_pWidthEdit->GetText().empty() &&
                       !m_pHeightEdit->GetText().empty();
    m_panel.SetItemEnabled(kAddPhoto, idle);
    m_panel.SetItemEnabled(kRemoveCopy, idle && copyRow >= 0);
    m_panel.SetItemEnabled(kAddCopy, idle && copyRow >= 0 && sizeRow >= 0);
    m_panel.SetItemEnabled(kAddCopyAll, idle && sizeRow >= 0);
    m_panel.SetItemEnabled(kSaveSize, idle && custom && edits);
    m_panel.SetItemEnabled(kDeleteSize, idle && sizeRow >= 1);
    m_panel.SetItemEnabled(kFullPageCopy, idle);
    SetEnabled(kWidthEdit, idle && custom);
    SetEnabled(kHeightEdit, idle && custom);
    SetEnabled(kArrangeButton, idle && m_nCopyCount > 0);
    const int32_t pages = m_layout.m_nPages;
    SetEnabled(kPreviousButton, idle && m_nFirstPage > 0);
    // With 5 pages and 2 in view, the first page can advance to index 3, where the counter reads 4
    // to 5 of 5.
    SetEnabled(kNextButton, idle && m_nFirstPage + m_nPagesPerView < pages);
    SetEnabled(1, idle && pages > 0);
    // The crop method stays open to change, shown faint while busy.
    if (m_pCropButton && m_pCropButton->m_nAlpha.exchange(idle ? 255 : 100) != (idle ? 255 : 100))
        m_pCropButton->MarkAllDirty();
    if (m_pPageCounter) {
        const int32_t last = std::min(m_nFirstPage + m_nPagesPerView, pages);
        m_pPageCounter->SetText(pages > 0 ? plat::FormatChecked(LookupText(u"pagescount"), u"Pages %d to %d of %d",
                                                                m_nFirstPage + 1, last, pages)
                                                .c_str()
                                          : u"");
    }
    m_bRedraw = 1;
}

// ---------------------------------------------------------------- changes

void CBatchPrintDlg::ClearLayout() {
    m_layout.Clear();
    m_nFirstPage = 0;
    m_fScroll = 0;
    m_bRedraw = 1;
}

void CBatchPrintDlg::BrowsePhotos() {
    std::vector<std::u16string> paths;
    if (!ShowOpenFiles(OpenFilter(), u"", true, paths))
        return;
    // A file already listed under exactly the same path is skipped, as is one that LoadPhoto
    // refuses. The layout is cleared only when a photo is really added, so cancelling or choosing
    // known files keeps the arranged pages.
    for (std::u16string path : paths) {
        if (path.size() > 1022)
            path = path.substr(0, 1021) + u"..";
        const bool listed = std::any_of(m_photos.begin(), m_photos.end(),
                                        [&](const auto& p) { return p->path == path; });
        if (listed)
            continue;
        std::unique_ptr<BatchPrintPhoto> photo = LoadPhoto(path.c_str(), 100);
        if (!photo)
            continue;
        photo->name = std::u16string(plat::PathTitle(path));
        // A name of 50 units is cut to 37 plus two dots, 39 in all.
        if (photo->name.size() > 38)
            photo->name = photo->name.substr(0, 37) + u"..";
        CDrawLock lock(this);
        ClearLayout();
        m_photos.push_back(std::move(photo));
    }
    FillCopyList();
    UpdateControls();
}

// Both fields must hold a finite number above zero. The outputs may already be changed when the
// result is false, so use them only after true.
bool CBatchPrintDlg::ReadCustomSize(double& w, double& h) const {
    if (!m_pWidthEdit || !m_pHeightEdit)
        return false;
    const std::u16string a = m_pWidthEdit->GetText(), b = m_pHeightEdit->GetText();
    return !a.empty() && !b.empty() && plat::ParseDouble(a, w) && plat::ParseDouble(b, h) && w > 0 && h > 0 &&
           std::isfinite(w) && std::isfinite(h);
}

// Adds one copy to each photo when `all` is set, otherwise to the photo that owns the selected
// row, whether that is the photo's own row or one of its copies. The copy stores width and height
// besides the index, so it still has a size when its preset is deleted.
void CBatchPrintDlg::AddCopies(bool all) {
    const int32_t sizeRow = SelectedSizeRow();
    double w = 0, h = 0;
    int32_t index = -1;
    if (sizeRow == 0) {
        if (!ReadCustomSize(w, h))
            return;
        if (!SizeFitsPaper(w, h, m_layout.m_fPaperWidth, m_layout.m_fPaperHeight)) {
            Inform(TextKey(u"Cannotfitin"), MB_ICON_INFORMATION);
            return;
        }
    } else if (sizeRow > 0 && SizeOfRow(sizeRow) >= 0) {
        index = SizeOfRow(sizeRow);
        w = m_sizes.m_presets[size_t(index)].width;
        h = m_sizes.m_presets[size_t(index)].height;
    } else {
        return;
    }
    const int32_t copyRow = SelectedCopyRow();
    // Past this point copyRow is a real row unless `all` is set, and then the loop below does not
    // look at it.
    if (!all && copyRow < 0)
        return;
    {
        CDrawLock lock(this);
        ClearLayout();
        for (size_t p = 0; p < m_photos.size(); ++p) {
            if (!all && int32_t(p) != m_rows[size_t(copyRow)].photoIndex)
                continue;
            ::PrintCopy copy;
            copy.sizeIndex = index;
            copy.width = w;
            copy.height = h;
            copy.photo = m_photos[p].get();
            m_photos[p]->copies.push_back(copy);
        }
    }
    FillCopyList();
    UpdateControls();
}

// A photo's row removes the photo with all its copies. A copy row removes a single copy, so a
// named row showing (3) shows (2) afterwards.
void CBatchPrintDlg::RemoveRow() {
    const int32_t row = SelectedCopyRow();
    if (row < 0)
        return;
    const CopyListRow r = m_rows[size_t(row)];
    if (r.photoIndex < 0 || size_t(r.photoIndex) >= m_photos.size())
        return;
    {
        CDrawLock lock(this);
        ClearLayout();
        if (r.kind == 1) {
            m_photos.erase(m_photos.begin() + r.photoIndex);
        } else {
            std::vector<::PrintCopy>& copies = m_photos[size_t(r.photoIndex)]->copies;
            const auto same = [&](const ::PrintCopy& c) {
                if (r.sizeIndex >= 0)
                    return c.sizeIndex == r.sizeIndex;
                // Custom copies match either way round: a row of 4 x 6 also finds a copy of 6 x 4.
                // Equality is exact because the row's numbers were taken from a copy.
                return c.sizeIndex < 0 && ((c.width == r.width && c.height == r.height) ||
                                           (c.width == r.height && c.height == r.width));
            };
            if (auto it = std::find_if(copies.begin(), copies.end(), same); it != copies.end())
                copies.erase(it);
        }
    }
    FillCopyList();
    UpdateControls();
}

// Does nothing when a preset has this size already, also when turned: 6 x 4 counts as 4 x 6. An
// existing name gets the new size in place and a new name goes to the end, so the indexes held by
// copies stay right. Copies already made keep their own width and height, so the layout is left
// alone.
void CBatchPrintDlg::SaveCustomSize() {
    double w = 0, h = 0;
    if (!ReadCustomSize(w, h))
        return;
    for (const PaperSizePreset& p : m_sizes.m_presets)
        if ((p.width == w && p.height == h) || (p.width == h && p.height == w))
            return;
    char16_t name[32] = {};
    plat::Point at{0, 0};
    if (m_pWidthEdit)
        m_pWidthEdit->PointToWindow(at);
    if (!InputString(name, 31, KeyText(TextKey(u"dlgPreset")), KeyText(TextKey(u"Give a name")),
                     PackPosition(at.x, at.y)))
        return;
    auto named = std::find_if(m_sizes.m_presets.begin(), m_sizes.m_presets.end(),
                              [&](const PaperSizePreset& p) { return plat::StrCompare(p.name, name) == 0; });
    {
        CDrawLock lock(this);
        if (named != m_sizes.m_presets.end()) {
            named->width = w;
            named->height = h;
        } else {
            PaperSizePreset preset;
            preset.width = w;
            preset.height = h;
            plat::StrCopy(preset.name, 32, name);
            m_sizes.m_presets.push_back(preset);
        }
    }
    m_sizes.Save();
    FillSizeList();
    UpdateControls();
}

void CBatchPrintDlg::DeleteSizePreset() {
    const int32_t index = SizeOfRow(SelectedSizeRow());
    if (index < 0)
        return;
    {
        CDrawLock lock(this);
        m_sizes.m_presets.erase(m_sizes.m_presets.begin() + index);
        // The copies of the sizes after it name them by index: they move down
        // with them, and copies of the deleted size become custom ones.
        ClearLayout();
        for (auto& photo : m_photos)
            for (::PrintCopy& copy : photo->copies)
                if (copy.sizeIndex == index)
                    copy.sizeIndex = -1;
                else if (copy.sizeIndex > index)
                    --copy.sizeIndex;
    }
    m_sizes.Save();
    FillSizeList();
    FillCopyList();
    UpdateControls();
}

// Fills in the custom fields and then goes the ordinary way, so the fields must be set before
// AddCopies reads them back. With no row selected, every photo gets a copy.
void CBatchPrintDlg::AddFullPageCopy() {
    if (m_pSizeList)
        m_pSizeList->SelectRow(0, true, false);
    // Taking off 0.01 keeps the size inside the paper even after %g rounds it to six digits: 8.5 x
    // 11 becomes 8.49 x 10.99.
    for (auto [edit, value] : {std::pair{m_pWidthEdit, m_layout.m_fPaperWidth - 0.01},
                               std::pair{m_pHeightEdit, m_layout.m_fPaperHeight - 0.01}})
        if (edit) {
            edit->SetText(plat::Format(u"%g", value).c_str());
            edit->MoveCaretToEnd();
        }
    AddCopies(SelectedCopyRow() < 0);
}

void CBatchPrintDlg::ShowCropMenu() {
    if (!m_pCropButton || !m_pWindow)
        return;
    m_menu.Release(0);
    // The command is the base plus the index into kCropKeys, and OnSpriteMessage subtracts the
    // base again to get the method.
    for (uint32_t i = 0; i < 3; ++i)
        m_menu.AddItem(kCropKeys[i], kCropMenuFirst + i, KeyText(kCropKeys[i]), nullptr, nullptr, nullptr);
    plat::Point corner{m_pCropButton->Width(), 0};
    m_pCropButton->PointToWindow(corner);
    m_pWindow->PopupMenuAt(&m_menu, corner, true, true, this);
}

void CBatchPrintDlg::UpdateCropCaption() {
    if (m_pCropButton)
        m_pCropButton->SetCaption(KeyText(kCropKeys[std::clamp(m_nCropMethod, 0, 3)]));
}

int32_t CBatchPrintDlg::OnSpriteMessage(SpriteMessage* message) {
    // Taken once on entry. Actions that change photos, copies, sizes or pages are ignored while
    // the dialog is busy, even if their message still arrives; the crop method is not held back.
    const bool idle = m_nState == kIdle;
    if (!message)
        return CAlgorithmDialog::OnSpriteMessage(message);
    switch (message->code) {
    case SM_COMMAND: {
        const int32_t id = int32_t(message->wparam);
        if (id == kArrangeButton && idle)
            AutoArrange();
        else if (id == kCropButton)
            ShowCropMenu();
        else if ((id == kPreviousButton || id == kNextButton) && idle) {
            {
                // The paging steps by one page, not by a whole view, within the same limits that
                // UpdateControls uses to enable the buttons. The lock is released before the
                // controls are updated.
                CDrawLock lock(this);
                if (id == kPreviousButton && m_nFirstPage > 0)
                    --m_nFirstPage;
                else if (id == kNextButton && m_nFirstPage + m_nPagesPerView < m_layout.m_nPages)
                    ++m_nFirstPage;
            }
            UpdateControls();
        }
        break;
    }
    case SM_SELECTION_CHANGED:
    case SM_EDIT_CHANGED:
        if (idle)
            UpdateControls();
        break;
    case SM_MENU_ITEM:
        if (message->wparam >= kCropMenuFirst && message->wparam <= kCropMenuFirst + 4) {
            // An offset of 4 is brought down to 3, the last index of kCropKeys.
            m_nCropMethod = std::min(int32_t(message->wparam - kCropMenuFirst), 3);
            UpdateCropCaption();
            UpdateControls();
        }
        break;
    case SM_PANEL_ITEM_CLICK:
        if (!idle)
            break;
        switch (int32_t(message->wparam)) {
        case kAddPhoto:
            BrowsePhotos();
            break;
        case kRemoveCopy:
            RemoveRow();
            break;
        case kAddCopy:
            AddCopies(false);
            break;
        case kAddCopyAll:
            AddCopies(true);
            break;
        case kSaveSize:
            SaveCustomSize();
            break;
        case kDeleteSize:
            DeleteSizePreset();
            break;
        case kFullPageCopy:
            AddFullPageCopy();
            break;
        default:
            break;
        }
        break;
    case SM_TREE_DBLCLK:
        // A double click works like the add button when a photo or copy is selected and like the
        // add-to-all button when none is.
        if (idle)
            AddCopies(SelectedCopyRow() < 0);
        break;
    case SM_ALGORITHM:
        if (int32_t(message->wparam) < 1000)
            m_bRedraw = 1;
        break;
    default:
        break;
    }
    // The base class sees each message too, including those handled above.
    return CAlgorithmDialog::OnSpriteMessage(message);
}
