/*
 * Adds the album's behaviour to the generic photo list: input handling, menu commands, the hover
 * tip, and EXIF data filled in from index records. Input is routed by m_nViewMode and by whether
 * the full-page preview is showing. Menu picks arrive as SM_MENU_ITEM in OnSpriteMessage and run
 * through RunCommand, which calls the selection operations or posts to the album page. A drag of
 * the selection begins in OnMouseMove, lasts while m_bDragging is set and ends in OnLButtonUp.
 * Item metadata is read and written under CBothLoaderLocks.
 */
#include "album/AlbumPhotoList.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstring>

#include "album/AlbumPage.h"
#include "album/AlbumPreview.h"
#include "album/PhotoIndex.h"
#include "album/SearchCriteria.h"
#include "imagecore/Orientation.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/SpriteRegistry.h"
#include "ui/UnitFraction.h"
#include "ui/controls/DrawLock.h"
#include "ui/photos/ThumbnailLoader.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr int32_t kKeyA = 'A', kKeyC = 'C', kKeyV = 'V', kKeyX = 'X';
constexpr int32_t kKeyF5 = 0x74;

}  // namespace

// The _r variants fill a tm on the stack, so no static buffer is shared between callers. When the
// time cannot be converted the record stays all zero, and PhotoInfoTipText takes a year of 0 as no
// date.
SYSTEMTIME SystemTimeFromSeconds(int64_t seconds, int32_t ms, bool local) {
    SYSTEMTIME t{};
    const time_t s = time_t(seconds);
    tm parts{};
    if (!(local ? localtime_r(&s, &parts) : gmtime_r(&s, &parts)))
        return t;
    // tm counts years from 1900 and months from 0, the record holds plain numbers: second 0 in UTC
    // has tm_year 70 and tm_mon 0 and becomes year 1970, month 1, with weekday 4 for Thursday.
    t.wYear = uint16_t(parts.tm_year + 1900);
    t.wMonth = uint16_t(parts.tm_mon + 1);
    t.wDayOfWeek = uint16_t(parts.tm_wday);
    t.wDay = uint16_t(parts.tm_mday);
    t.wHour = uint16_t(parts.tm_hour);
    t.wMinute = uint16_t(parts.tm_min);
    t.wSecond = uint16_t(parts.tm_sec);
    t.wMilliseconds = uint16_t(ms);
    return t;
}

// Goes by way of seconds: timegm reads the fields as UTC, then localtime_r applies the zone and
// daylight rule of that day, carrying into day, month and year. In a zone two hours ahead, 23:30
// on the 31st comes out as 01:30 on the 1st.
SYSTEMTIME UtcToLocalTime(const SYSTEMTIME& utc) {
    tm parts{};
    parts.tm_year = utc.wYear - 1900;
    parts.tm_mon = utc.wMonth - 1;
    parts.tm_mday = utc.wDay;
    parts.tm_hour = utc.wHour;
    parts.tm_min = utc.wMinute;
    parts.tm_sec = utc.wSecond;
    return SystemTimeFromSeconds(int64_t(timegm(&parts)), utc.wMilliseconds, true);
}

CSAlbumPhotoList::CSAlbumPhotoList() { m_nRegistryId = RegisterSprite(this); }

CSAlbumPhotoList::~CSAlbumPhotoList() {
    // Release with a nonzero flag has already unregistered the sprite and zeroed the id, so this
    // does not happen twice.
    if (m_nRegistryId)
        UnregisterSprite(m_nRegistryId);
}

// A negative key state means the key is down. Without a window the key counts as not held.
bool CSAlbumPhotoList::CtrlHeld() const {
    return m_pWindow && m_pWindow->Wnd() && m_pWindow->Wnd()->GetKeyState(plat::VK_CONTROL) < 0;
}

bool CSAlbumPhotoList::ShiftHeld() const {
    return m_pWindow && m_pWindow->Wnd() && m_pWindow->Wnd()->GetKeyState(plat::VK_SHIFT) < 0;
}

bool CSAlbumPhotoList::OnCreate() {
    if (!CSPhotoList::OnCreate())
        return false;
    // A part that fails makes the whole creation fail, and the accelerators come last, so a list
    // left incomplete registers none. The 100 x 100 rectangle holds only until SetRect.
    if (!m_picView.Create(this, m_pWindow, kPicViewId, plat::Rect{0, 0, 100, 100}, 4))
        return false;
    m_picView.SetVisible(false);
    AddChild(&m_picView);
    if (!m_menu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    // The camera picture is required: a missing or empty camera.png ends the creation here.
    const std::u16string camera = plat::JoinPath(UIResources().skinPaths.skinFolder, u"camera.png");
    if (!m_camera.LoadFile(camera.c_str()) || !m_camera.HasPixels())
        return false;
    if (m_pWindow) {
        m_pWindow->AddAccelerator(this, plat::VK_ESCAPE);
        m_pWindow->AddAccelerator(this, plat::VK_F2);
        m_pWindow->AddAccelerator(this, kKeyF5);
    }
    return true;
}

void CSAlbumPhotoList::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSPhotoList::SetRect(x, y, width, height);
    // In a list 1000 wide the picture view spans x 5 to 860 and leaves the rest to the thumbnail
    // strip; OnMouseWheel splits at the same 860.
    m_picView.SetRect(5, 1, width - 145, height - 2);
    if (m_nViewMode == kViewerMode)
        LayoutStrip();
}

plat::Rect CSAlbumPhotoList::GetFocusRect() {
    if (m_nViewMode != kViewerMode)
        return plat::Rect{};
    const int32_t w = Width();
    // In the viewer only the strip column is framed: at width 1000 it runs from 870 to 982,
    // measured from the list's left edge.
    return plat::Rect{m_rect.left + w - kStripCellW - 20, m_rect.top, m_rect.left + w - 18, m_rect.bottom};
}

void CSAlbumPhotoList::Release(int32_t flag) {
    {
        // The viewer pictures are freed under the draw lock, so a frame in progress cannot read
        // pixels that have gone.
        CDrawLock g(this);
        ReleasePixels(&m_viewerImage);
        ReleasePixels(&m_previousViewerImage);
    }
    if (flag && m_nRegistryId) {
        UnregisterSprite(m_nRegistryId);
        m_nRegistryId = 0;
    }
    CSPhotoList::Release(flag);
}

void CSAlbumPhotoList::ClearBackground(const plat::Rect& area) {
    // An empty grid shows the album's flat background.
    if (ItemCount() == 0 && m_pAlbum)
        FillRectSolid(&m_backBuffer, area, m_pAlbum->BackgroundColour());
    else
        CSPhotoList::ClearBackground(area);
    // Clearing wipes the part of the camera inside the area, so just that part is blended back.
    // Without the clip, camera pixels outside the area would be blended over themselves and
    // translucent ones would grow stronger.
    const plat::Rect camera = FixedBackground();
    if (!RectIsEmpty(camera)) {
        plat::Rect clip = RectIntersect(area, camera);
        if (!RectIsEmpty(clip))
            AlphaBlendOnto(&m_backBuffer, &m_camera, camera.left, camera.top, false, &clip, 256);
    }
}

plat::Rect CSAlbumPhotoList::FixedBackground() const {
    // The camera sits in the bottom right corner of the view.
    if (!m_backBuffer.HasPixels() || !m_camera.HasPixels())
        return {};
    // A back buffer of 800 x 600 and a camera of 200 x 150 give 600, 450, 800, 600. Until both
    // have pixels the rectangle is empty and ClearBackground draws no camera.
    const int32_t right = int32_t(m_backBuffer.width), bottom = int32_t(m_backBuffer.height);
    return {right - int32_t(m_camera.width), bottom - int32_t(m_camera.height), right, bottom};
}

// --------------------------------------------------------------- input

void CSAlbumPhotoList::OnMouseWheel(plat::Point point, int32_t delta) {
    if (m_nViewMode == kViewerMode) {
        if (point.x <= Width() - 140) {
            plat::Point local = point;
            if (CMessageSprite* child = ForwardTarget(local))
                child->OnMouseWheel(local, delta);
            return;
        }
        CSPhotoList::OnMouseWheel(point, delta);
        return;
    }
    // Ctrl with the wheel moves one step along the modes 2, 3 and 4, upwards for a positive delta.
    // The turn is used up even at the ends of the range, so the grid does not scroll while Ctrl is
    // down.
    if (CtrlHeld()) {
        const int32_t mode = m_nViewMode;
        int32_t next = mode;
        if (mode == 2 && delta > 0)
            next = 3;
        else if (mode == 3)
            next = delta > 0 ? 4 : 2;
        else if (mode == 4 && delta < 0)
            next = 3;
        if (next != mode)
            SetViewMode(next);
        return;
    }
    CSPhotoList::OnMouseWheel(point, delta);
}

void CSAlbumPhotoList::OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) {
    // The full-page preview covers the grid: the keys the grid takes as
    // accelerators (Esc, F2, F5) are the preview's while it shows.
    if (m_pAlbum && m_pAlbum->m_preview.m_bVisible.load()) {
        m_pAlbum->m_preview.OnKeyDown(key, repeat, flags);
        return;
    }
    if (m_nViewMode == kViewerMode) {
        ViewerKey(key);
        return;
    }
    // The letter keys are used up even without Ctrl, so a plain A, C, V or X is not passed on to
    // the base class.
    const bool ctrl = CtrlHeld();
    switch (key) {
    case plat::VK_DELETE:
        // The argument is useTrash: holding Shift turns the trash off for this deletion.
        DeleteSelection(!ShiftHeld());
        return;
    case kKeyA:
        if (ctrl)
            SelectAll();
        return;
    case kKeyC:
        if (ctrl)
            CopySelection();
        return;
    case kKeyV:
        if (ctrl)
            PasteIntoFolder();
        return;
    case kKeyX:
        if (ctrl)
            CutSelection();
        return;
    case plat::VK_F2:
        RenameSelection();
        return;
    case kKeyF5:
        if (m_pAlbum)
            m_pAlbum->ListFolder();
        return;
    default:
        CSPhotoList::OnKeyDown(key, repeat, flags);
    }
}

void CSAlbumPhotoList::OnLButtonDown(plat::Point point, uint32_t flags) {
    if (m_nViewMode == kViewerMode) {
        // The press is passed on with flags 0, so the base class sees no Ctrl or Shift in them
        // while the viewer is open.
        CSPhotoList::OnLButtonDown(point, 0);
        return;
    }
    const int32_t index = ItemFromPoint(point);
    // The badge is tested before the base class sees the press, so a click on it opens the EXIF
    // dialog and the usual press handling does not run.
    if (const CPhotoItem* item = PhotoItem(index); item && RectContains(item->m_badgeRect, point)) {
        // The badge area of a folder takes the click and does nothing.
        ShowExifDialog(index);
        return;
    }
    CSPhotoList::OnLButtonDown(point, flags);
}

void CSAlbumPhotoList::OnLButtonUp(plat::Point point, uint32_t flags) {
    // A release that ends a drag returns early, so the base class does not take it for a click.
    // Released inside the grid, the drag just ends and no files are dropped.
    if (m_bDragging) {
        m_bDragging = false;
        if (m_pWindow)
            m_pWindow->ReleaseMouseCapture(this);
        // Released outside the grid: a drop of the selection there.
        if (point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= Height()) {
            plat::DropFiles drop;
            drop.files = CollectSelectedPaths(false);
            plat::Point at = point;
            PointToWindow(at);
            drop.point = at;
            if (m_pWindow && !drop.files.empty())
                m_pWindow->DropFilesAt(at, &drop);
        }
        if (m_pWindow)
            m_pWindow->EndDrag();
        return;
    }
    CSPhotoList::OnLButtonUp(point, flags);
    if (m_nViewMode != kViewerMode)
        return;
    // A click in the strip picks its photo.
    const int32_t first = FirstSelectedIndex();
    // The base class has just handled the click. If nothing is selected after it, the current
    // strip photo is selected again, so the viewer keeps a selected item.
    if (first < 0) {
        if (m_nCurrentStrip >= 0 && m_nCurrentStrip < int32_t(m_strip.size()))
            m_strip[size_t(m_nCurrentStrip)].item->m_bSelected = 1;
        return;
    }
    // Strip positions can differ from list indices, so the entry is looked up by itemIndex: with
    // two folders ahead of the photos, list item 5 sits at strip position 3. A click on the
    // current photo changes nothing.
    for (size_t i = 0; i < m_strip.size(); ++i)
        if (m_strip[i].itemIndex == first && int32_t(i) != m_nCurrentStrip) {
            SelectStripIndex(int32_t(i));
            break;
        }
}

void CSAlbumPhotoList::OnRButtonDown(plat::Point point, uint32_t flags) {
    if (m_nViewMode != kViewerMode) {
        const int32_t index = ItemFromPoint(point);
        const CListItem* item = Item(index);
        // A right click on an item that is already selected keeps the whole selection, so the
        // menu's command can act on all of it. Otherwise the selection changes first, with Ctrl
        // toggling and Shift taking a range.
        if (!item || !item->m_bSelected) {
            const int32_t mode = (flags & plat::MK_CONTROL) ? kSelectToggle
                                 : (flags & plat::MK_SHIFT) ? kSelectRange
                                                            : kSelectSingle;
            SelectItem(index, mode);
        }
    }
    // One menu object serves each right click, so it is released before it is filled again.
    m_menu.Release(0);
    BuildContextMenu(&m_menu);
    if (!m_pWindow)
        return;
    plat::Point at = point;
    PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_menu, at, true, true, this);
}

void CSAlbumPhotoList::OnMouseMove(plat::Point point, uint32_t flags) {
    if (m_bDragging) {
        // What lies under the pointer shows whether it takes the drop.
        if (m_pWindow) {
            PointToWindow(point);
            m_pWindow->DragOverPoint(point);
        }
        return;
    }
    if (m_nViewMode != kViewerMode) {
        plat::Point local = point;
        const CListItem* item = Item(ItemFromPoint(point));
        // A drag needs a press on a selected item with the left button still down, no child sprite
        // or scroll bar involved, no band selection running, and a travel of at least kClickSlop
        // along either axis. Shorter moves stay part of a click.
        if (!ForwardTarget(local) && !m_scrollBar.m_bDragging && item && item->m_bSelected &&
            (flags & plat::MK_LBUTTON) && m_nPressState != kPressBand &&
            m_nPressState == kPressed && (std::abs(point.x - m_pressPoint.x) >= kClickSlop ||
                                          std::abs(point.y - m_pressPoint.y) >= kClickSlop)) {
            if (DragOutSelection(point)) {
                OnCaptureLost();
                return;
            }
        }
    }
    CSPhotoList::OnMouseMove(point, flags);
}

bool CSAlbumPhotoList::DragOutSelection(plat::Point) {
    // Only photos can be dragged out: with nothing but folders selected this returns false and
    // OnMouseMove hands the move to the base class as usual.
    if (CollectSelectedPaths(false).empty())
        return false;
    m_bDragging = true;
    if (m_pWindow)
        m_pWindow->StartDrag(this);
    return true;
}

// --------------------------------------------------------------- commands

int32_t CSAlbumPhotoList::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_MENU_ITEM) {
        RunCommand(uint32_t(message->wparam));
    } else if (message->code == SM_LIST_HOVER && (m_nViewMode == 3 || m_nViewMode == 4)) {
        const bool previewShown = m_pAlbum && m_pAlbum->m_preview.m_bVisible.load();
        // The pointer may be out of date when the message arrives, so it is not followed here;
        // ShowPhotoInfoTip first looks it up among the list's items. While the preview covers the
        // grid a null item is passed, which hides the tip.
        auto* item = reinterpret_cast<CPhotoItem*>(message->lparam);
        if (previewShown)
            ShowPhotoInfoTip(this, 0, nullptr);
        else
            ShowPhotoInfoTip(this, int32_t(message->wparam), item);
    }
    return CSPhotoList::OnSpriteMessage(message);
}

void CSAlbumPhotoList::RunCommand(uint32_t id) {
    const int32_t first = FirstSelectedIndex();
    CPhotoItem* firstItem = PhotoItem(first);
    int32_t photos = 0;
    // Folders are left out of the count, so for kEdit one photo selected together with a folder
    // still opens as a single photo.
    for (int32_t i = 0; i < ItemCount(); ++i)
        if (PhotoItem(i)->m_bSelected && !PhotoItem(i)->IsFolder())
            ++photos;
    switch (id) {
    case kView:
        // Viewing is left to the album page, which is sent the list index and the item. With
        // nothing selected, or a folder first, the command does nothing.
        if (firstItem && !firstItem->IsFolder() && m_pAlbum)
            m_pAlbum->PostSpriteMessage(SM_LIST_ACTIVATE, uint64_t(int64_t(first)),
                                        reinterpret_cast<uint64_t>(firstItem), this);
        break;
    case kEdit:
        if (photos > 1)
            BatchConvertSelection();
        else
            OpenSelectedPhoto();
        break;
    case kBatch: BatchConvertSelection(); break;
    case kRotateLeft: RotateSelectionLossless(0); break;
    case kRotateRight: RotateSelectionLossless(1); break;
    case kRotateExif: RotateByExifOrientation(); break;
    case kRename: RenameSelection(); break;
    case kDelete: DeleteSelection(true); break;
    case kCopy: CopySelection(); break;
    case kCut: CutSelection(); break;
    case kPaste: PasteIntoFolder(); break;
    case kProperty: ShowExifDialog(first); break;
    case kTags: ShowTagDialog(first); break;
    case kPasteTags: PasteAsTags(); break;
    case kNewFolder:
        if (m_pAlbum)
            m_pAlbum->m_folderPage.PostSpriteMessage(SM_COMMAND, 18, 0, this);
        break;
    case kBatchPrint: BatchPrintSelection(); break;
    case kRefresh:
        if (m_pAlbum)
            m_pAlbum->ListFolder();
        break;
    case 2001:
    case 2002:
    case 2003:
        // These ids are the album page's to handle and are passed on to it unchanged.
        if (m_pAlbum)
            m_pAlbum->PostSpriteMessage(SM_MENU_ITEM, id, 0, this);
        break;
    default:
        break;
    }
}

void CSAlbumPhotoList::SelectAll() {
    if (m_nViewMode == kViewerMode)
        return;
    CDrawLock g(this);
    for (CListItem* entry : m_items) {
        auto* item = static_cast<CPhotoItem*>(entry);
        // Folders are deselected, even one picked before, so a following command on the selection
        // concerns photos only.
        item->m_bSelected = item->IsFolder() ? 0 : 1;
        item->m_bDirty = 1;
    }
}

void CSAlbumPhotoList::FillPreviewList(int32_t index, CSAlbumPreview& preview) {
    preview.ClearPaths();
    for (int32_t i = 0; i < ItemCount(); ++i) {
        const CPhotoItem* item = PhotoItem(i);
        if (item->m_nType < 0)
            continue;
        // The path is added before SetCurrent, which looks it up in the preview's list and loads
        // the photo at once. Items with a negative type are left out, so preview positions can
        // differ from list indices.
        preview.AddPath(item->m_szPath);
        if (i == index)
            preview.SetCurrent(item->m_szPath);
    }
}

CPhotoItem* CSAlbumPhotoList::AddPhotoItemFromIndex(int32_t type, const char16_t* path, const PhotoIndex* index) {
    if (type <= 0)
        return AddPhotoItemWithRecord(type, path, nullptr);
    // The record is copied out at once: the pointer lives only until the next append.
    PhotoRecord record{};
    // A null index means the program's own, and a null path is looked up as empty text.
    const uint8_t* found = (index ? *index : ThePhotoIndex()).FindPhotoRecord(path ? path : u"");
    if (found)
        record = ReadRecordHeader(found);
    return AddPhotoItemWithRecord(type, path, found ? &record : nullptr);
}

CPhotoItem* CSAlbumPhotoList::AddPhotoItemWithRecord(int32_t type, const char16_t* path, const PhotoRecord* record) {
    CPhotoItem* item = AddPhotoItem(type, path);
    if (!item || type <= 0)
        return item;
    struct stat info;
    // The file's times are read before the loader locks are taken, so a slow disk does not hold
    // those locks up.
    const bool stated = ::stat(plat::ToNativePath(path).c_str(), &info) == 0;
    CBothLoaderLocks locks;
    CExifData& m = item->Metadata(locks);
    if (record) {
        // A summary with a height is final: the loader leaves it alone.
        ReleaseExifData(&m);
        // Fields the record may lack start as not known. For the ISO value that is 0xFFFF, since
        // PhotoInfoTipText prints any other number.
        m.colourSpace = 0;
        m.exposureProgram = m.meteringMode = m.lightSource = m.flash = 0;
        m.isoSpeed = 0xFFFF;
        m.width = record->width;
        m.height = record->height;
        if (CameraData(*record)) {
            // The exposure field is packed: its two lowest bits hold the colour space, bits 6 and
            // 7 the flash. 0x41 gives colour space 1 and flash 1.
            m.colourSpace = record->exposure & 3;
            if (record->exposureDenominator != 0)
                m.exposureTime = ExifRational{record->exposureNumerator, record->exposureDenominator};
            m.flash = int16_t((record->exposure >> 6) & 3);
            // An iso50 of 8 stands for ISO 400, and an fNumber10 of 28 becomes 28/10, shown as
            // F2.8. Zero in either means not recorded.
            if (record->iso50 != 0)
                m.isoSpeed = uint16_t(record->iso50 * 50);
            if (record->fNumber10 != 0)
                m.fNumber = ExifRational{record->fNumber10, 10};
        }
        // The size and the date are the file's, camera data or not.
        m.fileSize = record->fileSize;
        if (RecordYear(*record) != 0) {
            SYSTEMTIME shot{};
            shot.wYear = uint16_t(RecordYear(*record));
            shot.wMonth = uint16_t(RecordMonth(*record));
            shot.wDay = uint16_t(RecordDay(*record));
            m.dateOriginal = m.dateDigitized = shot;
        }
    }
    // Kept in UTC and turned into local time only for display. If the file could not be examined
    // the field is left as it was.
    if (stated)
        m.fileTime =
            SystemTimeFromSeconds(int64_t(info.st_mtim.tv_sec), int32_t(info.st_mtim.tv_nsec / 1000000), false);
    return item;
}

int32_t CSAlbumPhotoList::SelectedTagRow() const {
    if (!m_pSearchTree)
        return -1;
    const int32_t row = m_pSearchTree->m_nSelected;
    // The row is checked against the current row count before it serves as an index. A row may
    // hold another kind of node, for which the cast yields null.
    if (row < 0 || row >= m_pSearchTree->RowCount())
        return -1;
    const auto* node = dynamic_cast<const CSearchNode*>(m_pSearchTree->m_rows[size_t(row)].node);
    return node && node->IsTagDrop() ? row : -1;
}

CTreeNode* CSAlbumPhotoList::TagBranchRoot() const {
    if (!m_pSearchTree || !m_pSearchTree->m_pRoot)
        return nullptr;
    // A branch is recognised by its children: the first one with a tag node directly beneath it is
    // returned, so a branch without such a child is not found.
    for (CTreeNode* branch : m_pSearchTree->m_pRoot->children)
        for (const CTreeNode* child : branch->children)
            if (const auto* node = dynamic_cast<const CSearchNode*>(child); node && node->IsTagDrop())
                return branch;
    return nullptr;
}

// --------------------------------------------------------------- the tip

std::u16string PhotoInfoTipText(CPhotoItem* item, int32_t& lines) {
    // Counts the rows below the caption; ShowPhotoInfoTip needs the number to place the tip.
    lines = 0;
    std::u16string text;
    std::u16string caption = item->m_szCaption;
    // Captions of up to 48 units stay whole; a longer one is cut to 47 units plus two dots, so 60
    // units become 49.
    if (caption.size() >= 49)
        caption = caption.substr(0, 47) + u"..";
    text += caption + u"\r\n";
    CBothLoaderLocks locks;
    CExifData& m = item->Metadata(locks);
    // A width of 0 means that no size is known, and then the file size is left out too. A 6000 x
    // 4000 photo whose orientation swaps the sides reads 4000x6000, and 1536 bytes read 1.5K.
    if (m.width != 0) {
        // The size as the photo is shown, upright.
        const bool turned = OrientationSwapsSides(m.orientation);
        text += plat::Format(u"%dx%d ", int32_t(turned ? m.height : m.width), int32_t(turned ? m.width : m.height));
        if (m.fileSize != 0)
            text += plat::Format(u"%.1fK", double(m.fileSize) / 1024.0);
        text += u"\r\n";
        ++lines;
    }
    std::u16string exposure;
    if (m.fNumber.denominator != 0)
        exposure += plat::Format(u"F%.1f ", double(m.fNumber.numerator) / double(m.fNumber.denominator));
    if (m.exposureTime.denominator != 0) {
        // Times above one second are shown as a decimal, 5/2 as 2.5. Others are shown as a
        // fraction, and the reduced pair is written back into the item's metadata, which is one
        // more reason to hold the loader locks here.
        const double q = double(m.exposureTime.numerator) / double(m.exposureTime.denominator);
        if (q > 1) {
            exposure += plat::Format(u"%.1f ", q);
        } else {
            int32_t n = int32_t(m.exposureTime.numerator), d = int32_t(m.exposureTime.denominator);
            ReduceToUnitFraction(n, d);
            m.exposureTime.numerator = uint32_t(n);
            m.exposureTime.denominator = uint32_t(d);
            exposure += plat::Format(u"%d/%d ", n, d);
        }
    }
    if (m.isoSpeed != 0xFFFF)
        exposure += plat::Format(u"ISO %d ", int32_t(m.isoSpeed));
    if (m.flash == 1)
        exposure += LookupText(u"exifFlash");
    if (!exposure.empty()) {
        text += exposure + u"\r\n";
        ++lines;
    }
    // Dates are shown as stored: a shooting time is the camera's clock, not UTC.
    if (m.dateOriginal.wYear != 0 || m.dateDigitized.wYear != 0) {
        const SYSTEMTIME& shot = m.dateOriginal.wYear != 0 ? m.dateOriginal : m.dateDigitized;
        text += FormatText(u"ShotTime", u"Taken: %d-%02d-%02d", int32_t(shot.wYear), int32_t(shot.wMonth),
                           int32_t(shot.wDay)) +
                u"\r\n";
        ++lines;
    }
    if (m.fileTime.wYear != 0) {
        // Unlike the shooting date, this one was stored in UTC by AddPhotoItemWithRecord and has
        // to be converted.
        const SYSTEMTIME local = UtcToLocalTime(m.fileTime);
        text += FormatText(u"LastModify", u"Modified: %d-%02d-%02d %02d:%02d", int32_t(local.wYear),
                           int32_t(local.wMonth), int32_t(local.wDay), int32_t(local.wHour), int32_t(local.wMinute));
        ++lines;
    }
    if (text.size() > 1024)
        text.resize(1024);
    return text;
}

void ShowPhotoInfoTip(CSAlbumPhotoList* list, int32_t show, CPhotoItem* item) {
    if (!list || !list->m_pWindow)
        return;
    CRenderWindow* window = list->m_pWindow;
    bool alive = false;
    // The item may have been deleted since the message was sent. It is compared with the list's
    // items before anything in it is read, so a pointer that is no longer listed is not followed.
    if (item)
        for (int32_t i = 0; i < list->ItemCount() && !alive; ++i)
            alive = list->PhotoItem(i) == item && IsSpriteIdAlive(item->m_nRegistryId);
    const CSprite* parent = list->m_pParent;
    // An unknown item, a hidden list or a hidden parent hides the tip, even when show is set.
    if (!alive || (parent && IsSpriteAlive(parent) && !parent->IsEffectivelyVisible()) || !list->m_bVisible.load()) {
        window->HideTooltip();
        return;
    }
    if (item->m_nType < 0)
        return;
    if (!show) {
        window->HideTooltip();
        return;
    }
    int32_t lines = 0;
    std::u16string text;
    text = PhotoInfoTipText(item, lines);
    // Lifted above the badge by 14 per counted line plus 10: with the badge top at 300 and 4 lines
    // the tip is placed at 234, before the change to window coordinates.
    plat::Point at{item->m_badgeRect.left, item->m_badgeRect.top - 14 * lines - 10};
    list->PointToWindow(at);
    window->ShowTooltip(at.x, at.y, text.c_str(), 0, false, list);
}
