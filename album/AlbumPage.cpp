/*
 * Ties a folder column, a photo grid, a tile panel, a preview and pop-up menus together into one
 * tab page. Tile clicks, menu choices and folder changes arrive as messages in OnSpriteMessage,
 * which opens items, changes the sort or view mode, or passes the id on to the grid, the album
 * commands or the program commands. The callbacks for folder watching and save recovery only post
 * to the page, so listing and message boxes run where its messages are handled. A listing detaches
 * the grid's items, takes back those whose files still exist and frees the rest; while the grid is
 * in viewer mode it is put off until RestoreListLayout. RegisterAlbum gives the main window the
 * functions that make the page and start its folder tree, and has to run before the window uses
 * them.
 */
#include "album/AlbumPage.h"

#include "album/EditorMenu.h"
#include "album/MainTabFrame.h"

#include <cstddef>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <unordered_map>
#include <utility>
#include <iterator>

#include "imagecore/ImageFile.h"
#include "platform/Clipboard.h"
#include "platform/DesktopOpen.h"
#include "platform/FolderScan.h"
#include "platform/InPlaceJournal.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/AlbumHooks.h"
#include "shell/AboutBox.h"
#include "shell/AppData.h"
#include "shell/LanguageSelect.h"
#include "shell/MainWindow.h"
#include "shell/ServerThread.h"
#include "shell/SettingsDialog.h"
#include "shell/UpdateDialog.h"
#include "shell/RegistrySettings.h"
#include "ui/RenderWindow.h"
#include "ui/Clipboard.h"
#include "ui/ClipboardPicture.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

SYSTEMTIME UtcTime(int64_t seconds, int32_t ms) { return SystemTimeFromSeconds(seconds, ms, false); }

// The album page told when the recovery of a save cut short is done.
std::atomic<CSAlbumPage*> g_putBackPage{nullptr};

// On the journal's thread: the photo is no longer busy, and there may be
// something to tell.
void TellAlbumOfPutBack() {
    // Null until a page has got far enough in OnCreate to register, and again once that page is
    // destroyed; nothing is posted then. Notices from before that are asked for by the message
    // InitFolderTree posts.
    if (CSAlbumPage* page = g_putBackPage.load())
        CSprite::PostSpriteMessageTo(page, SM_FOLDER_CHANGED, CSAlbumPage::kPutBackDone, 0, nullptr);
}

// Copies the image onto the target at x, y, clipped.
void CopyAt(Bitmap32& target, const Bitmap32* image, uint32_t x, uint32_t y) {
    if (!image || !image->pixels)
        return;
    for (uint32_t row = 0; row < image->height && y + row < target.height; ++row) {
        // The test against x comes before the subtraction because the values are unsigned: with a
        // target 110 wide, x = 90 leaves 20 pixels of a 32-pixel image, while x = 120 would wrap
        // to a huge width instead of giving 0.
        const uint32_t w = std::min(image->width, target.width > x ? target.width - x : 0);
        // Rows are taken to lie without gaps, four bytes to a pixel, in both pictures. The size_t
        // casts come before the multiplications so that large pictures do not overflow 32 bits.
        std::memcpy(target.pixels + (size_t(y + row) * target.width + x) * 4,
                    image->pixels + size_t(row) * image->width * 4, size_t(w) * 4);
    }
}

}  // namespace

// --- the album page ---

CSAlbumPage::CSAlbumPage(const char16_t* title) : CSTabPage(title), m_folderPage(LookupText(u"FolderTab")) {
    m_nFlags |= kPageAlbum;
}

CSAlbumPage::~CSAlbumPage() {
    // The watcher may still be posting to this page: it ends first.
    m_watcher.Stop();
    // The exchange clears the pointer only if it still names this page, so a page registered later
    // keeps its place. It needs a local variable because a failed exchange writes the value it
    // found into it.
    CSAlbumPage* self = this;
    g_putBackPage.compare_exchange_strong(self, nullptr);
}

// Relists by detaching every item, scanning the folder, and taking back or adding one item for
// each folder or image found. Items whose files have not changed place thus survive a relist. When
// the scan fails it returns before anything is added or freed.
bool CSAlbumPage::ListFolderInto(CSPhotoList& list, const std::u16string& folder, bool showParent) {
    list.DetachAllItems();
    std::vector<plat::FolderStat> entries;
    if (!plat::ScanFolder(folder, entries))
        return false;
    // This item's path is the folder with ".." behind it, such as "/home/pics/..", the form
    // ParentFolder takes apart again.
    if (showParent)
        list.ReuseOrAddItem(CPhotoItem::kFolderType, (folder + u"..").c_str(), SYSTEMTIME{});
    // The list looks each path up from the front of its detached items: taking
    // the entries in that order finds every kept item first, so a relist of a
    // large folder stays linear.
    std::unordered_map<std::u16string_view, size_t> detachedAt;
    // The keys are views of the detached items' own paths, so the map may be used only while those
    // items live. It is built after the ".." item has been handled and before the loop below takes
    // others. For a path held twice, emplace keeps the first index.
    detachedAt.reserve(list.m_detached.size());
    for (size_t i = 0; i < list.m_detached.size(); ++i)
        detachedAt.emplace(list.m_detached[i]->m_szPath, i);
    // Holds pointers into entries, which must not grow or be reordered from here on.
    std::vector<std::pair<size_t, const plat::FolderStat*>> order;
    order.reserve(entries.size());
    for (const plat::FolderStat& entry : entries) {
        const std::u16string path = folder + entry.name;
        const auto it = detachedAt.find(path);
        // An entry without a detached item gets the largest index, which sorts it behind all kept
        // ones.
        order.emplace_back(it == detachedAt.end() ? SIZE_MAX : it->second, &entry);
    }
    // With a, b, c detached at 0, 1, 2 and a scan that yields c, x, a, the order becomes a, c, x.
    // Being stable, the sort leaves new entries in the order of the scan.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [at, item] : order) {
        const plat::FolderStat& entry = *item;
        const std::u16string path = folder + entry.name;
        int32_t type = CPhotoItem::kFolderType;
        if (entry.isFolder) {
            // The dot rule covers folders only; a file whose name begins with a dot is judged by
            // its extension like any other.
            if (entry.name[0] == u'.')
                continue;  // hidden folders of tools and the system
        } else {
            // A negative type means the extension is no image type known here, so the file gets no
            // item.
            type = ImageTypeFromExtension(path.c_str());
            if (type < 0)
                continue;
        }
        list.ReuseOrAddItem(type, path.c_str(), UtcTime(entry.lastWriteSec, entry.lastWriteMs), entry.size,
                            entry.busy);
    }
    // Whatever is still detached matched no entry of this scan. Pointers to such items must not be
    // followed after this, which is why SM_LIST_ACTIVATE checks its item first.
    list.FreeDetachedItems();
    list.Sort();
    return true;
}

// Brings the grid and the folder page's current node up to date. If the folder cannot be read the
// grid is left empty, and the node is refreshed all the same.
void CSAlbumPage::ListFolder() {
    if (m_list.m_nViewMode == CSAlbumPhotoList::kViewerMode) {
        // The viewer works on the grid's items, so they are not replaced under it;
        // RestoreListLayout makes up for the listing when the viewer closes.
        m_bRelistPending = 1;
        return;
    }
    if (CFolderNode* node = m_folderPage.CurrentNode())
        ListFolderInto(m_list, node->GetPath(), node->Parent() != nullptr);
    m_folderPage.RefreshCurrentNode();
    m_bRelistPending = 0;
}

// Strips the "..", then the slashes, then the last name: "/home/pics/.." becomes "/home/pics/",
// "/home/pics" and finally "/home/", with the closing slash that ListFolderInto expects.
std::u16string CSAlbumPage::ParentFolder(const std::u16string& dotDotPath) {
    std::u16string path = dotDotPath;
    if (path.size() >= 2 && path.compare(path.size() - 2, 2, u"..") == 0)
        path.resize(path.size() - 2);
    // Stops at one character so that the root stays "/" and does not become empty; the result for
    // "/.." is then "/" as well.
    while (path.size() > 1 && path.back() == u'/')
        path.pop_back();
    const size_t slash = path.rfind(u'/');
    // A path without a slash has no parent to name and comes back unchanged.
    if (slash == std::u16string::npos)
        return dotDotPath;
    return path.substr(0, slash + 1);  // "/" above a top-level folder
}

// Folders move the folder page to another place, photos open in the preview. A null item does
// nothing, and a photo also needs an index that is not negative, since the preview list is filled
// from it.
void CSAlbumPage::OpenItem(int32_t index, CPhotoItem* item) {
    if (!item)
        return;
    if (item->IsFolder()) {
        // Item paths of folders carry no closing slash, while folder paths elsewhere on the page
        // end with one, so it is added before going there.
        std::u16string target = item->m_szPath;
        if (std::u16string_view(item->m_szCaption) == u"..")
            target = ParentFolder(target);
        else if (!target.empty() && target.back() != u'/')
            target += u'/';
        if (!target.empty())
            m_folderPage.GoToPath(target);
        return;
    }
    if (index < 0 || item->m_nType == 9)
        return;
    m_list.FillPreviewList(index, m_preview);
    const plat::Rect client{0, 0, Width(), Height()};
    // The preview grows from the thumbnail's place to the fitted rectangle, widened by one pixel
    // on each side.
    plat::Rect end = m_preview.FitRect(client);
    end = plat::Rect{end.left - 1, end.top - 1, end.right + 1, end.bottom + 1};
    m_preview.OpenFrom(ThumbnailRect(*item), end, client);
}

// Item positions count from the top left of the scrolled content. An item at y = 900 in a grid
// scrolled by 600 whose top edge is at 36 stands at 900 - 600 + 36 = 336 on the page.
plat::Rect CSAlbumPage::ThumbnailRect(const CPhotoItem& item) const {
    const int32_t left = item.m_nX - m_list.m_nScrollX + m_list.m_rect.left;
    const int32_t top = item.m_nY - m_list.m_nScrollY + m_list.m_rect.top;
    return plat::Rect{left, top, left + item.m_nWidth, top + item.m_nHeight};
}

// Creates the children from the folder column to the menus and stops with false at the first
// failure. The rectangles given here are placeholders until SetRect lays the page out. The stored
// sort and view mode are applied last, when the grid and the panel tiles they affect exist.
bool CSAlbumPage::OnCreate() {
    if (!CSTabPage::OnCreate())
        return false;
    if (!m_folderFrame.Create(this, nullptr, kFolderFrameId, plat::Rect{0, 0, 100, 100}, 1))
        return false;
    AddChild(&m_folderFrame);
    // Both pointers are set before the page joins the frame, so that they are there from its first
    // use on.
    m_folderPage.m_pAlbum = this;
    m_folderPage.m_pList = &m_list;
    if (m_folderFrame.AddPage(&m_folderPage) < 0)
        return false;
    if (!m_list.Create(this, nullptr, kListId, plat::Rect{0, 0, 100, 100}, 2))
        return false;
    m_list.m_pAlbum = this;
    AddChild(&m_list);

    // The callback does nothing but post. The parameter 0 marks a plain folder change: list again,
    // with no recovery notices to show.
    m_watcher.Start([this] { CSprite::PostSpriteMessageTo(this, SM_FOLDER_CHANGED, 0, 0, nullptr); });
    // From here on the recovery listener can reach this page; the destructor withdraws the
    // pointer.
    g_putBackPage.store(this);

    const std::u16string skin = UIResources().skinPaths.skinFolder;
    m_images.Free();
    if (!m_images.LoadStrip(plat::JoinPath(skin, u"albumtools.png").c_str(), 32) || m_images.Count() < 11 ||
        !m_images.AppendFile(plat::JoinPath(skin, u"message.png").c_str()))
        return false;
    if (!m_panel.Create(this, nullptr, kPanelId, plat::Rect{0, 0, 100, 100}, 3) || !FillPanel())
        return false;
    AddChild(&m_panel);
    if (!m_returnButton.Create(this, nullptr, kReturnId, plat::Rect{0, 0, 64, 64}, 2, u"", u"returnlist.png", 0))
        return false;
    plat::StrCopy(m_returnButton.m_szTip, std::size(m_returnButton.m_szTip), LookupText(u"returnlist"));
    m_returnButton.SetVisible(false);
    AddChild(&m_returnButton);
    if (!m_preview.Create(this, nullptr, kPreviewId, plat::Rect{0, 0, 100, 100}, 4))
        return false;
    m_preview.SetVisible(false);
    AddChild(&m_preview);
    // The menus belong to the window, shown by its pop-up operation.
    if (!m_mainMenu.Create(nullptr, m_pWindow, kMainMenuId, plat::Rect{0, 0, 100, 100}, 201) ||
        !m_photoMenu.Create(nullptr, m_pWindow, kPhotoMenuId, plat::Rect{0, 0, 100, 100}, 202) ||
        !m_systemMenu.Create(nullptr, m_pWindow, kSystemMenuId, plat::Rect{0, 0, 100, 100}, 202) ||
        !m_multiMenu.Create(nullptr, m_pWindow, kMultiMenuId, plat::Rect{0, 0, 100, 100}, 202))
        return false;

    // Stored values outside their ranges fall back to the defaults.
    uint32_t sort = RegReadDword(kRegAlbumSort);
    if (sort > 2)
        sort = kRegAlbumSort.defaultValue;
    uint32_t mode = RegReadDword(kRegAlbumViewMode);
    if (mode < 1 || mode > 4)
        mode = kRegAlbumViewMode.defaultValue;
    if (int32_t(sort) != m_list.m_nSortMode) {
        m_list.m_nSortMode = int32_t(sort);
        m_list.Sort();
    }
    m_list.SetViewMode(int32_t(mode));
    UpdatePanelIcons();
    UpdatePanelStates();
    GiveGridTheKeys();
    return true;
}

bool CSAlbumPage::OnActivate() {
    GiveGridTheKeys();
    return true;
}

void CSAlbumPage::GiveGridTheKeys() {
    const CSprite* focus = m_pWindow ? m_pWindow->FocusSprite() : nullptr;
    if (m_pWindow && !(focus && focus->IsWithin(this)))
        m_pWindow->SetFocusSprite(&m_list, false);
}

// The watcher ends before the base class takes the page down. The destructor stops it once more,
// so Stop has to bear a second call.
void CSAlbumPage::Release(int32_t flag) {
    m_watcher.Stop();
    CSTabPage::Release(flag);
}

// Chooses the layout by whether the folder column is visible. With the default column of 300, a
// page of 1200 by 800 gives the grid 900 by 764 at (300, 36) and the panel 900 by 36 above it.
void CSAlbumPage::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSTabPage::SetRect(x, y, width, height);
    const int32_t left = m_nLeftWidth;
    if (m_folderFrame.m_bVisible.load()) {
        m_folderFrame.SetRect(0, 0, left, height);
        m_list.SetRect(left, kPanelHeight, width - left, height - kPanelHeight);
        m_panel.SetRect(left, 0, width - left, kPanelHeight);
    } else {
        // The grid's viewer mode: the column gives way, the panel stacks at the lower left.
        m_list.SetRect(kViewerListLeft, 0, width - kViewerListLeft, height);
        m_panel.SetRect(20, height - 140, 70, kPanelHeight);
    }
    m_returnButton.SetRect(23, height - 70, 64, 64);
    // Has to come after the panel's SetRect, because it picks the arrangement of the tiles from
    // the panel's size.
    LayoutPanelItems();
}

void CSAlbumPage::RestoreListLayout() {
    const int32_t left = m_nLeftWidth, width = Width(), height = Height();
    m_list.SetRect(left, kPanelHeight - 1, width - left, height - (kPanelHeight - 1));
    m_panel.SetRect(left, 0, width - left, kPanelHeight - 1);
    // Must be visible again, or the next SetRect would take the viewer's branch and undo this
    // layout.
    m_folderFrame.SetVisible(true);
    LayoutPanelItems();
    m_panel.SetVisible(true);
    // The grid must have left viewer mode by now; otherwise ListFolder would only note the listing
    // as pending again.
    if (m_bRelistPending)
        ListFolder();
}

bool CSAlbumPage::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    // Fills all rows as one run, which relies on the back buffer having no gaps between them.
    std::fill_n(m_backBuffer.Row32(0), size_t(m_backBuffer.width) * m_backBuffer.height, BackgroundColour());
    MarkAllDirty();
    return true;
}

// Adds the tiles with provisional rectangles, of which only the sizes hint at the final ones;
// LayoutPanelItems sets the real places by tile id. False as soon as one tile cannot be added.
bool CSAlbumPage::FillPanel() {
    auto tile = [&](int32_t id, const plat::Rect& rect, const Bitmap32* image, const char16_t* tipKey) {
        return m_panel.AddImageTile(id, rect, image, tipKey ? LookupText(tipKey) : u"") != 0;
    };
    // The open tile's picture is put together here: the 32-pixel icon at the left and the label
    // centred in the remaining 78 of 110 columns. Zeroing it first keeps leftover memory from
    // showing where neither draws.
    OwnedBitmap32 open;
    if (!open.Create(110, 32))
        return false;
    std::memset(open.pixels, 0, size_t(open.width) * open.height * 4);
    CopyAt(open, m_images.At(2), 0, 0);
    DrawTextCentered(&open, LookupText(u"devit"), plat::Rect{32, 0, 110, 32}, 0xFFE6E6E6);
    if (!tile(kTileMenu, {0, 0, 70, 35}, m_images.At(0), u"menu") ||
        !tile(kTileView, {0, 0, 35, 35}, m_images.At(1), u"AlbumView") ||
        !tile(kTileOpen, {0, 0, 115, 35}, &open, nullptr) ||
        !tile(kTileBatch, {0, 0, 35, 35}, m_images.At(3), u"BatchTool"))
        return false;
    // The sort and view mode tiles start without a picture, since theirs depends on the current
    // modes and comes from UpdatePanelIcons.
    if (!m_panel.AddItem(kTileNews, {0, 0, 35, 35}, PanelItem::kButton, u"", u"", m_images.At(12)) ||
        !m_panel.AddItem(kTileSort, {0, 0, 35, 35}, PanelItem::kButton, u"", LookupText(u"Sort"), nullptr) ||
        !m_panel.AddItem(kTileViewMode, {0, 0, 35, 35}, PanelItem::kButton, u"", LookupText(u"ListSizeChange"),
                         nullptr))
        return false;
    // Hidden until ShowServerNews has something to tell.
    m_panel.SetItemShown(kTileNews, 0);
    return true;
}

void CSAlbumPage::LayoutPanelItems() {
    const int32_t w = m_panel.Width(), h = m_panel.m_rect.bottom - m_panel.m_rect.top;
    auto place = [&](int32_t id, plat::Rect r) {
        // A tile that was never added is passed over, so the lists below may name ids the panel
        // lacks.
        if (PanelItem* item = m_panel.FindItem(id))
            item->rect = r;
    };
    // A panel 36 high counts as wide from 137 pixels on. The viewer's panel is 70 wide and gets
    // the stacked arrangement.
    if (w > h + 100) {
        place(kTileMenu, {0, 0, 70, 35});
        place(kTileView, {70, 0, 105, 35});
        place(kTileOpen, {110, 0, 225, 35});
        place(kTileBatch, {225, 0, 260, 35});
        place(kTileNews, {305, 0, 340, 35});
        // These two hang on the right edge: in a panel 900 wide they take 830 to 865 and 865 to
        // 900.
        place(kTileSort, {w - 70, 0, w - 35, 35});
        place(kTileViewMode, {w - 35, 0, w, 35});
    } else {
        // Tiles not named in this branch keep the rectangles they had.
        place(kTileMenu, {0, 0, 105, 35});
        place(kTileView, {150, 0, 180, 35});
        place(kTileOpen, {0, 35, 105, 70});
    }
    m_panel.MarkAllDirty();
}

void CSAlbumPage::UpdatePanelIcons() {
    const int32_t mode = m_list.m_nViewMode;
    // View modes 2, 3 and 4 show cells 7, 6 and 5; sort modes 0, 1 and 2 show cells 8, 9 and 10.
    // Any other value leaves the tile's picture as it is.
    if (mode >= 2 && mode <= 4)
        m_panel.SetItemImage(kTileViewMode, m_images.At(size_t(9 - mode)));
    const int32_t sort = m_list.m_nSortMode;
    if (sort >= 0 && sort <= 2)
        m_panel.SetItemImage(kTileSort, m_images.At(size_t(8 + sort)));
}

// Folders in the selection do not count: two folders and one photo selected make one photo. It has
// to run whenever the selection or the items change, as after a selection message or a relist.
void CSAlbumPage::UpdatePanelStates() {
    int32_t photos = 0;
    for (int32_t i = 0; i < m_list.ItemCount(); ++i)
        if (CPhotoItem* item = m_list.PhotoItem(i); item->m_bSelected && !item->IsFolder())
            ++photos;
    m_panel.SetItemEnabled(kTileView, photos == 1);
    m_panel.SetItemEnabled(kTileOpen, photos >= 1);
    m_panel.SetItemEnabled(kTileBatch, photos >= 1);
}

void CSAlbumPage::SaveViewSettings() {
    RegWriteDword(kRegAlbumSort.section, kRegAlbumSort.name, uint32_t(m_list.m_nSortMode));
    // The viewer is a passing state, so the mode stored before it stays in the registry and the
    // next start opens with a list.
    if (m_list.m_nViewMode != CSAlbumPhotoList::kViewerMode)
        RegWriteDword(kRegAlbumViewMode.section, kRegAlbumViewMode.name, uint32_t(m_list.m_nViewMode));
}

void CSAlbumPage::BuildMainMenu() {
    // The menus are emptied and built anew for each showing, so that checks and enabled entries
    // match the grid and the clipboard of that moment.
    m_mainMenu.Release(0);
    m_photoMenu.Release(0);
    m_systemMenu.Release(0);
    // The photo menu holds the grid's own context entries, enabled for what is selected.
    const auto separator = [&] { m_mainMenu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr); };
    m_list.BuildContextMenu(&m_photoMenu);
    m_mainMenu.AddItem(nullptr, 1006, LookupText(u"albumphotomenu"), nullptr, nullptr, &m_photoMenu);
    FillEditorMenu(&m_systemMenu, kMenuHelp);
    m_mainMenu.AddItem(nullptr, 1007, LookupText(u"albumsysmenu"), nullptr, nullptr, &m_systemMenu);
    separator();
    m_mainMenu.AddItem(nullptr, 1101, LookupText(u"menuPasteEdit"), nullptr, nullptr, nullptr);
    // Pasting is offered for a picture on the clipboard and also for copied files.
    m_mainMenu.EnableItem(1101, HasClipboardPicture() || GetClipboardSize(plat::CF_HDROP) > 0);
    separator();
    const int32_t mode = m_list.m_nViewMode, sort = m_list.m_nSortMode;
    // The ids are tied to the arithmetic in OnSpriteMessage: 1003 to 1005 stand for view modes 2
    // to 4, and 1008 to 1010 for sort modes 0 to 2. An id of 0 stands for a separator.
    const struct {
        uint32_t id;
        const char16_t* key;
        bool checked;
    } choices[] = {{1003, u"menuViewList", mode == 2}, {1004, u"menuViewThumb", mode == 3},
                   {1005, u"menuViewThumbBig", mode == 4}, {0, nullptr, false},
                   {1008, u"menuSortName", sort == 0}, {1009, u"menuSortDate", sort == 1},
                   {1010, u"menuSortModify", sort == 2}};
    for (const auto& c : choices) {
        if (!c.id) {
            separator();
            continue;
        }
        m_mainMenu.AddItem(nullptr, c.id, LookupText(c.key), nullptr, nullptr, nullptr);
        m_mainMenu.CheckItem(c.id, c.checked);
    }
    separator();
    FillEditorMenu(&m_systemMenu, kMenuHelp);
    m_mainMenu.AddItem(u"X", 21002, LookupText(u"menuExit"), nullptr, nullptr, nullptr);
}

void CSAlbumPage::ShowMainMenu() {
    BuildMainMenu();
    if (!m_pWindow)
        return;
    // Given in the panel's coordinates, level with the lower edge of its top row of tiles, and
    // turned into window coordinates before the menu opens.
    plat::Point at{105, 35};
    m_panel.PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_mainMenu, at, true, true, this);
}

void CSAlbumPage::BuildMultiPhotoMenu() {
    m_multiMenu.Release(0);
    m_multiMenu.AddItem(nullptr, 2001, LookupText(u"menuMultiNr"), nullptr, nullptr, nullptr);
    m_multiMenu.AddItem(nullptr, 2002, LookupText(u"menuMultiHDR"), nullptr, nullptr, nullptr);
    m_multiMenu.AddItem(nullptr, 2003, LookupText(u"menuMulti3D"), nullptr, nullptr, nullptr);
}

void CSAlbumPage::ShowMultiPhotoMenu() {
    BuildMultiPhotoMenu();
    if (!m_pWindow)
        return;
    plat::Point at{280, 35};
    m_panel.PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_multiMenu, at, true, true, this);
}

// Tried before RunProgramCommand; false passes the id on to it.
bool CSAlbumPage::RunAlbumCommand(uint32_t id) {
    switch (id) {
    case 1001:  // the folder page is always the folder column's current page
        return true;
    case 1101:
        PasteAsNewImage();
        return true;
    case 1102:
        OpenProject();
        return true;
    case 2001:  // the multi-photo merges
        MergeNoise();
        return true;
    case 2002:
        MergeHDR();
        return true;
    case 2003:
        Merge3D();
        return true;
    default:
        return false;
    }
}

bool CSAlbumPage::RunProgramCommand(uint32_t id) {
    // Null when there is no window or it is of another class. The help command then does nothing,
    // yet still counts as handled.
    auto* main = dynamic_cast<CDunmereDlg*>(m_pWindow);
    switch (id) {
    case 21002:
        // Ends the program without the close question.
        if (m_pWindow && m_pWindow->Wnd())
            m_pWindow->Wnd()->DestroyWindow();
        return true;
    case 21003:
        ShowAboutBox(m_pWindow);
        return true;
    case 21004:
        if (main)
            main->OpenHelpPdf();
        return true;
    case 21006:
        ShowSettingsDialog();
        return true;
    case 21007:
        ShowUpdateDialog(0);
        return true;
    case 21010:  // back to the default skin at the next start
        SetSkin(u"");
        return true;
    case 21011:
        SetSkin(u"bright");
        return true;
    case 21500:
        SetLanguage(AppData().languages, u"");
        return true;
    default:
        if (id > 21500 && id <= 21599) {
            // Id 21501 is the first language and 21599 the ninety-ninth. An id past the end of the
            // list changes nothing but is still reported as handled.
            const size_t n = id - 21501;
            if (n < AppData().languages.size())
                SetLanguage(AppData().languages, AppData().languages[n].name);
            return true;
        }
        return false;
    }
}

void CSAlbumPage::ShowServerNews(const std::u16string& title, const std::u16string& text,
                                 const std::u16string& link) {
    // Kept before the tile is looked up, so the text and link are stored even if the panel has no
    // news tile.
    m_newsText = text;
    m_newsLink = link;
    if (PanelItem* tile = m_panel.FindItem(kTileNews)) {
        std::u16string tip = title;
        // A title of 255 characters or more is cut to 253 plus two dots, 255 in all, so a title of
        // 300 loses its last 47.
        if (tip.size() >= 255)
            tip = tip.substr(0, 253) + u"..";
        plat::StrCopy(tile->tip, std::size(tile->tip), tip);
    }
    m_panel.SetItemShown(kTileNews, 1);
}

bool CSAlbumPage::IsWebLink(const std::u16string& link) {
    auto starts = [&](std::u16string_view scheme) {
        return link.size() > scheme.size() && plat::StrCompareNoCase(link.substr(0, scheme.size()), scheme) == 0;
    };
    return starts(u"http://") || starts(u"https://");
}

void CSAlbumPage::OpenServerNews() {
    // A link of up to four characters counts as none, and the text is only shown with an OK
    // button.
    if (m_newsLink.size() <= 4) {
        ShowMessageBox(m_newsText.c_str(), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return;
    }
    // The question comes first and the link is tested after a Yes; one that is no web address is
    // then silently not opened.
    if (ShowMessageBox(m_newsText.c_str(), MB_ICON_QUESTION, MB_BUTTONS_YESNO) == MB_RESULT_YES && IsWebLink(m_newsLink))
        plat::OpenWithDefaultApplication(m_newsLink);
}

void CSAlbumPage::SetSort(int32_t sort) {
    if (sort != m_list.m_nSortMode) {
        m_list.m_nSortMode = sort;
        m_list.Sort();
    }
    UpdatePanelIcons();
}

void CSAlbumPage::SetViewMode(int32_t mode) {
    m_list.SetViewMode(mode);
    UpdatePanelIcons();
}

// Handles the page's own messages and afterwards passes them to the base class. The exception is a
// grid command, whose result is returned straight from the grid.
int32_t CSAlbumPage::OnSpriteMessage(SpriteMessage* message) {
    const uint64_t id = message->wparam;
    switch (message->code) {
    case SM_MENU_ITEM:
        if ((id >= 101 && id <= 198) || id == CSAlbumPhotoList::kRefresh) {
            message->data = this;
            return m_list.OnSpriteMessage(message);
        }
        if (id >= 1003 && id <= 1005) {
            // Subtracting 1001 turns 1003, 1004 and 1005 into view modes 2, 3 and 4.
            SetViewMode(int32_t(id - 1001));
            SaveViewSettings();
        } else if (id >= 1008 && id <= 1010) {
            SetSort(int32_t(id - 1008));
            SaveViewSettings();
        } else if (!RunAlbumCommand(uint32_t(id)))
            RunProgramCommand(uint32_t(id));
        break;
    case SM_COMMAND:
        if (id == kReturnId && m_list.m_nViewMode == CSAlbumPhotoList::kViewerMode)
            m_list.CloseViewer();
        break;
    case SM_PAGE_SELECTED:
        ListFolder();
        break;
    case SM_LIST_SELECT:
        UpdatePanelStates();
        break;
    case SM_LIST_ACTIVATE: {
        // The item posted may be gone by now: only the one still at its index opens.
        const int32_t index = int32_t(int64_t(message->wparam));
        CPhotoItem* item = m_list.PhotoItem(index);
        // The posted pointer is compared as a number and never followed, so it does no harm if its
        // item was freed by a relist in the meantime.
        if (item && reinterpret_cast<uint64_t>(item) == message->lparam)
            OpenItem(index, item);
        break;
    }
    case SM_PANEL_ITEM_CLICK:
        if (id == kTileMenu) {
            ShowMainMenu();
        } else if (id == kTileNews) {
            OpenServerNews();
        } else if (id == kTileView) {
            const int32_t index = m_list.FirstSelectedIndex();
            OpenItem(index, m_list.PhotoItem(index));
        } else if (id == kTileOpen || id == kTileBatch || id == kTilePrint) {
            // Posted to the grid as its own menu commands, so a tile and the matching context
            // entry run the same code. All three ids lie in the 101 to 198 range that the grid
            // handles.
            m_list.PostSpriteMessage(SM_MENU_ITEM, id == kTileOpen ? 102 : id == kTileBatch ? 103 : 131, 0, this);
        } else if (id == kTileMulti) {
            ShowMultiPhotoMenu();
        } else if (id == kTileViewMode) {
            const int32_t mode = m_list.m_nViewMode;
            if (mode >= 2 && mode <= 4)
                m_list.SetViewMode(mode == 4 ? 2 : mode + 1);
            SaveViewSettings();
            UpdatePanelIcons();
        } else if (id == kTileSort) {
            const int32_t sort = m_list.m_nSortMode;
            if (sort >= 0 && sort <= 2)
                SetSort((sort + 1) % 3);
            SaveViewSettings();
            UpdatePanelIcons();
        }
        break;
    case SM_FOLDER_CHANGED:
        // A watcher's 0 only relists, kPutBackDone relists and shows the notices, and kPutBackTold
        // only shows the notices.
        if (message->wparam != kPutBackTold) {
            m_folderPage.RelistCurrentFolder();
            UpdatePanelStates();
        }
        if (message->wparam == kPutBackDone || message->wparam == kPutBackTold)
            ShowPutBackNotices();
        break;
    default:
        break;
    }
    return CSTabPage::OnSpriteMessage(message);
}

// --- registration with the main window ---

namespace {

// Gives null instead of throwing when memory runs out, so the caller has to test the result.
CSTabPage* MakeAlbumPage(const char16_t* title) { return new (std::nothrow) CSAlbumPage(title); }
CSTabFrame* MakeMainTabFrame() { return new (std::nothrow) CSMainTabFrame; }

// The cast is unchecked: the page handed in must be one made by MakeAlbumPage and not null.
bool InitFolderTree(CSTabPage* page) {
    auto* album = static_cast<CSAlbumPage*>(page);
    // What the start's recovery did before the page could be told is told once it runs.
    album->PostSpriteMessage(SM_FOLDER_CHANGED, CSAlbumPage::kPutBackTold, 0, nullptr);
    return album->m_folderPage.InitFolderTree();
}

}  // namespace

// Shows one message box after another, one for each notice taken. The kind decides the text first;
// for the remaining kind it depends on whether a copy of the new photo was kept too, which is then
// named as well.
void CSAlbumPage::ShowPutBackNotices() {
    for (const plat::PutBackNotice& notice : plat::TakePutBackNotices()) {
        std::u16string text;
        if (notice.kind == plat::PutBackNotice::kWrittenSince)
            text = FormatText(u"putbackwritten",
                              u"A save of \"%s\" was cut short, and another program has written the photo since: it "
                              u"was left as it is. The photo as it was before that save is kept as \"%s\".",
                              notice.photo, notice.oldCopy);
        else if (notice.kind == plat::PutBackNotice::kCannotTell)
            text = FormatText(u"putbackcannottell",
                              u"A save of \"%s\" was cut short, and the file it had written was removed since, so "
                              u"whether the photo holds what that save wrote or what another program wrote cannot be "
                              u"told: it was left as it is. The photo as it was before that save is kept as \"%s\".",
                              notice.photo, notice.oldCopy);
        else if (notice.newCopy.empty())
            text = FormatText(u"putbacknotfound",
                              u"A save of \"%s\" was cut short, and the photo was not found in its folder since: "
                              u"another file may have taken its name, or it was moved. The photo as it was before "
                              u"that save is kept as \"%s\". Other names of the photo may hold a half-written "
                              u"picture until their folder is opened here.",
                              notice.photo, notice.oldCopy);
        else
            text = FormatText(u"putbacknotfoundnew",
                              u"A save of \"%s\" was cut short, and the photo was not found in its folder since: "
                              u"another file may have taken its name, or it was moved. The photo as it was before "
                              u"that save is kept as \"%s\", and the photo as that save would have made it, as "
                              u"\"%s\". Other names of the photo may hold a half-written picture until their folder "
                              u"is opened here.",
                              notice.photo, notice.oldCopy, notice.newCopy);
        ShowMessageBox(text.c_str(), MB_ICON_INFORMATION, MB_BUTTONS_OK);
    }
}

void RegisterAlbum() {
    // Set before any page exists, which is why the listener has to cope with a null page.
    plat::SetPutBackListener(&TellAlbumOfPutBack);
    AlbumHooks& hooks = MainAlbumHooks();
    hooks.makeMainTabFrame = &MakeMainTabFrame;
    hooks.makeAlbumPage = &MakeAlbumPage;
    hooks.initFolderTree = &InitFolderTree;
    // The main window hands the service's news on through this, while it lives.
    hooks.showServerNews = [](CSTabPage* page, const StartupNews& news) {
        static_cast<CSAlbumPage*>(page)->ShowServerNews(NewsTooltip(news), NewsMessage(news), NewsLink(news));
    };
}
