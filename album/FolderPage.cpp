/*
 * Runs the folder column: a tree of folders, a row of buttons, a path bar and a back and forward
 * history. Buttons, menu and path bar all lead to GoToPath, which opens the tree down to a folder
 * and selects its node; the tree's selection message then reaches SelectFolder, which updates
 * history, path bar, album list and stored folder. m_root holds the nodes, while the tree, the
 * path bar and m_pCurrent merely point at them. Code that changes nodes must therefore detach or
 * rebuild these, and on a live page it does so under CDrawLock.
 */
#include "album/FolderPage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "album/AlbumPage.h"
#include "platform/FileOps.h"
#include "platform/MountPoints.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

}  // namespace

CSFolderPage::CSFolderPage(const char16_t* title) : CSTabPage(title) {}

CSFolderPage::~CSFolderPage() {
    // The tree points at the nodes: it lets go of them first.
    m_tree.SetRoot(nullptr);
    m_pathBar.m_pCurrent = nullptr;
    m_root.ClearRecursive();
}

bool CSFolderPage::OnCreate() {
    if (!CSTabPage::OnCreate())
        return false;
    if (!m_tree.Create(this, nullptr, kTreeId, plat::Rect{0, 23, 100, 100}, 2))
        return false;
    AddChild(&m_tree);
    // The rectangles are starting places. SetRect later moves the new-folder and favourites
    // buttons to the right edge, while the first three stay where they are put here.
    const struct {
        CSButton* button;
        int32_t id;
        const char16_t* image;
        plat::Rect rect;
        const char16_t* tip;
    } buttons[] = {{&m_back, kBackId, u"prev.png", {0, 0, 20, 20}, nullptr},
                   {&m_forward, kForwardId, u"next.png", {20, 0, 40, 20}, nullptr},
                   {&m_up, kUpId, u"up.png", {45, 0, 65, 20}, nullptr},
                   {&m_newFolder, kNewFolderId, u"newfolder.png", {50, 0, 70, 20}, u"newfolder"},
                   {&m_favourites, kFavouritesId, u"fav.png", {70, 0, 90, 20}, u"favtip"}};
    for (const auto& b : buttons) {
        if (!b.button->Create(this, nullptr, b.id, b.rect, 2, u"", b.image, 0))
            return false;
        if (b.tip)
            plat::StrCopy(b.button->m_szTip, CSButton::kTipUnits, LookupText(b.tip));
        AddChild(b.button);
    }
    if (!m_pathBar.Create(this, nullptr, kPathBarId, plat::Rect{2, 80, 98, 100}, 2))
        return false;
    // Hidden until SelectFolder has a folder to show in it.
    m_pathBar.SetVisible(false);
    AddChild(&m_pathBar);
    // The menu gets the window and no parent, and it is not added as a child, because it pops up
    // over the page and is not laid out with it.
    if (!m_favMenu.Create(nullptr, m_pWindow, kFavMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;
    UpdateButtons();
    return true;
}

// At a height of 400 the tree covers 23 to 378 and the path bar 380 to 400, which leaves room for
// the lines that Draw puts at 21 and 379. A very small page clamps the sizes to 0 and not below.
void CSFolderPage::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSTabPage::SetRect(x, y, width, height);
    m_tree.SetRect(0, 23, width, std::max(height - 45, 0));
    m_newFolder.SetRect(width - 40, 0, 20, 20);
    m_favourites.SetRect(width - 20, 0, 20, 20);
    m_pathBar.SetRect(2, height - 20, std::max(width - 4, 0), 20);
}

bool CSFolderPage::Draw(uint32_t now) {
    if (!m_bDirty) {
        // Timed here, run on the user-interface thread, which owns the nodes.
        if (now - m_nLastCheck > kMountCheckMs) {
            // The first pass only starts the clock; a check is posted once a full interval has
            // gone by after it.
            if (m_bChecked)
                PostSpriteMessage(kMountCheckMessage, 0, 0);
            m_bChecked = 1;
            m_nLastCheck = now;
        }
        return false;
    }
    Bitmap32* back = &m_backBuffer;
    if (!back->HasPixels())
        return false;
    // Zero pixels are fully transparent, so only the two separator lines are drawn by the page
    // itself.
    std::memset(back->pixels, 0, size_t(back->width) * back->height * 4);
    const int32_t w = int32_t(back->width), h = int32_t(back->height);
    FillRectAlpha(back, plat::Rect{0, 21, w, 22}, 0x505050, 255);
    if (h - 21 >= 0)
        FillRectAlpha(back, plat::Rect{0, h - 21, w, h - 20}, 0x505050, 255);
    return true;
}

// The tree and the path bar let go of the nodes before these are cleared; otherwise both would
// hold pointers to deleted memory.
void CSFolderPage::Release(int32_t flag) {
    m_tree.SetRoot(nullptr);
    m_pathBar.SetCurrentNode(nullptr);
    m_pathBar.Release(0);
    m_pathBar.m_pMenuNode = nullptr;
    m_pCurrent = nullptr;
    m_root.ClearRecursive();
    m_images.Free();
    m_favMenu.Release(0);
    CSTabPage::Release(flag);
}

int32_t CSFolderPage::OnSpriteMessage(SpriteMessage* message) {
    switch (message->code) {
    case SM_COMMAND:
        OnCommand(int32_t(message->wparam));
        break;
    case SM_TREE_TOGGLE:
        // Rows may have changed since the message was posted: only a node still in the tree counts.
        OnExpandToggled(FindLiveNode(m_root, reinterpret_cast<void*>(uintptr_t(message->lparam))));
        break;
    case SM_SELECTION_CHANGED:
        if (message->data == &m_tree) {
            CFolderNode* node = FindLiveNode(m_root, reinterpret_cast<void*>(uintptr_t(message->lparam)));
            // A null node has two meanings: with -1 the selection was really dropped, otherwise
            // the message names a node that is gone by now. In the second case the current folder
            // stays.
            if (node || int64_t(message->wparam) == -1)
                SelectFolder(node);
        }
        break;
    case SM_TREE_BACK:
        OnCommand(kBackId);
        break;
    case SM_MENU_ITEM:
        OnFavouriteMenu(uint32_t(message->wparam));
        break;
    case SM_BREADCRUMB_PICK:
        if (CFolderNode* node = FindLiveNode(m_root, reinterpret_cast<void*>(uintptr_t(message->lparam)))) {
            const std::u16string path = node->GetPath();
            if (!path.empty())
                GoToPath(path);
        }
        break;
    case kMountCheckMessage:
        // This test runs at every interval, while the tree is only looked at when the system
        // reports a change.
        if (plat::MountsChanged())
            RefreshDrives();
        break;
    default:
        break;
    }
    return CSTabPage::OnSpriteMessage(message);
}

// --- the tree ---

bool CSFolderPage::InitFolderTree() {
    const std::u16string skin = UIResources().skinPaths.skinFolder;
    m_images.Free();
    // The strip must reach past the index of the expanded image, because both images are fetched
    // by index just below.
    if (!m_images.LoadStrip(plat::JoinPath(skin, u"foldertree.png").c_str(), 16) ||
        m_images.Count() <= kFolderImageExpanded)
        return false;
    m_tree.m_pExpandedImage = m_images.At(kFolderImageExpanded);
    m_tree.m_pCollapsedImage = m_images.At(kFolderImageCollapsed);
    WriteLog("Init Root Folder");
    // The tree stays detached while the roots are built and is given the new root only after the
    // history and the current node have been reset.
    m_tree.SetRoot(nullptr);
    {
        CDrawLock g(&m_tree);
        BuildFolderRoots(m_root, m_images, false);
    }
    m_history.clear();
    m_nHistoryIndex = -1;
    m_pCurrent = nullptr;
    UpdateButtons();
    m_tree.SetRoot(&m_root);
    WriteLog("Goto Path");
    // Reopens the folder that SelectFolder stored last. If it no longer exists, GoToPath returns
    // false and the tree simply starts without a selection.
    if (AppData().currentFolder[0])
        GoToPath(AppData().currentFolder);
    WriteLog("Folder Init over");
    return true;
}

// Expects a target that ends in a slash, as GoToPath makes it. With mounts / and /media/stick/,
// the target /media/stick/a/ matches both and gets the second, which is longer. Returns null when
// no top node leads to the target.
CFolderNode* CSFolderPage::TopLevelFor(const std::u16string& target) {
    // Special folders and favourites first, in order; then the mount holding
    // the target, the longest, so a stick is reached under its own node.
    CFolderNode* mount = nullptr;
    for (size_t i = 0; i < m_root.children.size(); ++i) {
        CFolderNode* node = m_root.Child(i);
        if (!target.starts_with(node->segment))
            continue;
        if (node->type == CFolderNode::kFolder)
            return node;
        if (!mount || node->segment.size() > mount->segment.size())
            mount = node;
    }
    return mount;
}

// Walks down one level at a time and reads a level from disk only when the node has no children
// yet. For /data/a/b/ below /data/ it takes /data/a/ and then /data/a/b/. The closing slash keeps
// /data/a/ from matching /data/ab/. Returns null as soon as no child fits.
CFolderNode* CSFolderPage::FindNodeForPath(CFolderNode* node, const std::u16string& target) {
    while (node) {
        if (node->children.empty())
            ListSubFolders(node, 1, m_images);
        CFolderNode* next = nullptr;
        for (size_t i = 0; i < node->children.size() && !next; ++i)
            if (target.starts_with(node->Child(i)->GetPath()))
                next = node->Child(i);
        if (!next)
            return nullptr;
        // The child's path is known to be a prefix of the target, so equal length means it is the
        // target itself.
        if (next->GetPath().size() >= target.size()) {
            if (next->children.empty())
                ListSubFolders(next, 1, m_images);
            return next;
        }
        node = next;
    }
    return nullptr;
}

// Opens the tree down to the folder and selects it; false means the folder does not exist or the
// tree has no way to it, and the selection is then left alone.
bool CSFolderPage::GoToPath(const std::u16string& path) {
    if (!IsExistingFolder(path))
        return false;
    WriteLog("Path check OK");
    std::u16string target = path;
    if (target.back() != u'/')
        target += u'/';
    // The rows point at the nodes: they are rebuilt before the render thread
    // may draw again.
    CDrawLock g(&m_tree);
    CFolderNode* top = TopLevelFor(target);
    if (!top)
        return false;
    CFolderNode* found = top;
    // The top node's path is a prefix of the target, so equal sizes mean that the top node is the
    // folder sought and nothing has to be opened.
    if (top->segment.size() != target.size()) {
        found = FindNodeForPath(top, target);
        if (!found)
            return false;
        // Opens every node above the found one. As in OnExpandToggled, the children of an open
        // node have their own subfolders read in advance. A folder that has none stays empty and
        // is read again next time.
        for (CFolderNode* a = found->Parent(); a; a = a->Parent()) {
            a->expanded = 1;
            for (size_t i = 0; i < a->children.size(); ++i)
                if (a->Child(i)->children.empty())
                    ListSubFolders(a->Child(i), 1, m_images);
        }
    }
    m_tree.RebuildRows();
    // SelectFolder is not called here: it follows from the tree's selection message. On return
    // m_pCurrent and the history may still describe the previous folder.
    m_tree.SelectNode(found, true);
    WriteLog("Path Go to OK");
    return true;
}

// Makes a node the current folder. Choosing the same node again does nothing, so it neither lists
// the folder anew nor adds to the history. Null hides the path bar and leaves history and album
// list as they are.
void CSFolderPage::SelectFolder(CFolderNode* node) {
    if (node == m_pCurrent)
        return;
    m_pCurrent = node;
    if (!node) {
        m_pathBar.SetVisible(false);
        return;
    }
    const std::u16string path = node->GetPath();
    ShowBusy();
    if (m_pAlbum)
        m_pAlbum->m_watcher.SetFolder(path);
    // History: a step back or forward to a neighbour moves the index; another
    // folder drops what followed the current entry.
    const int32_t n = int32_t(m_history.size());
    int32_t& i = m_nHistoryIndex;
    bool known = false;
    if (i >= 0) {
        // Neighbours are recognised by path, not by what caused the move, so clicking the previous
        // folder in the tree counts as a step back.
        if (i > 0 && m_history[size_t(i - 1)] == path) {
            --i;
            known = true;
        } else if (i < n - 1 && m_history[size_t(i + 1)] == path) {
            ++i;
            known = true;
        } else if (n > 0 && m_history[size_t(n - 1)] == path) {
            // Jumps to the newest entry: in A, B, C at A, choosing C moves the index from 0 to 2
            // and drops nothing.
            i = n - 1;
            known = true;
        } else if (i < n && m_history[size_t(i)] == path) {
            // The entry's own folder chosen again, for instance after the selection had been
            // dropped, adds no second entry.
            known = true;
        }
    }
    // With A, B, C and the index at B, choosing D cuts the list to A, B and appends, which gives
    // A, B, D with the index at 2. At the newest entry nothing is cut.
    if (!known) {
        if (i != -1 && i + 1 < n)
            m_history.resize(size_t(i + 1));
        m_history.push_back(path);
        i = int32_t(m_history.size()) - 1;
    }
    if (m_pathBar.m_pCurrent != node)
        m_pathBar.SetCurrentNode(node);
    m_pathBar.SetVisible(true);
    // Comes after the history has settled, since the back and forward states are worked out from
    // it.
    UpdateButtons();
    if (m_pList) {
        // The previous folder's items leave the list before ListFolder brings in the new ones.
        m_pList->DetachAllItems();
        m_pList->FreeDetachedItems();
    }
    if (m_pAlbum)
        m_pAlbum->ListFolder();
    // A path too long for the field is not cut, as a cut path would name another folder; the one
    // stored before stays.
    if (path.size() < std::size(AppData().currentFolder))
        plat::StrCopy(AppData().currentFolder, std::size(AppData().currentFolder), path);
    HideBusy();
}

// Reads the current folder's subfolders again. The rows are rebuilt under the same lock, and the
// node is kept selected without a new selection message, so SelectFolder does not run.
void CSFolderPage::RefreshCurrentNode() {
    if (!m_pCurrent)
        return;
    CDrawLock g(&m_tree);
    ListSubFolders(m_pCurrent, 1, m_images);
    m_tree.RebuildRows();
    m_tree.KeepNodeSelected(m_pCurrent);
}

void CSFolderPage::RelistCurrentFolder() {
    // Nothing current, nothing to list: a pick whose selection is still on
    // its way holds.
    if (!m_pCurrent)
        return;
    // The album's listing refreshes this node as well.
    if (m_pAlbum)
        m_pAlbum->ListFolder();
    else
        RefreshCurrentNode();
}

// Follows a click that opened or closed a node. Null comes from a message whose node has left the
// tree, and is ignored.
void CSFolderPage::OnExpandToggled(CFolderNode* node) {
    if (!node)
        return;
    CTreeNode* remembered = m_tree.GetSelectedNode();
    ShowBusy();
    {
        CDrawLock g(&m_tree);
        CTreeNode* select = remembered;
        if (node->expanded) {
            for (size_t i = 0; i < node->children.size(); ++i)
                if (node->Child(i)->children.empty())
                    ListSubFolders(node->Child(i), 1, m_images);
        } else if (node->IsAncestorOf(static_cast<CFolderNode*>(remembered))) {
            // Closing a node above the selected one hides the selected row, so the selection moves
            // up to the closed node.
            select = node;
        }
        m_tree.RebuildRows();
        // An unchanged selection is only restored. When it moved to the closed node, it is made as
        // a real selection, so the current folder follows.
        if (select == remembered)
            m_tree.KeepNodeSelected(remembered);
        else
            m_tree.SelectNode(select, false);
    }
    HideBusy();
}

void CSFolderPage::RefreshDrives() {
    // Without images the tree has not been set up, and there are no icons for new nodes.
    if (!m_images.Count())
        return;
    const std::vector<plat::MountPoint> mounts = plat::ListMounts();
    // Mount nodes are matched by their exact path: a favourite or special
    // folder on a mount is never taken for it.
    std::vector<CFolderNode*> gone;
    for (size_t i = 0; i < m_root.children.size(); ++i) {
        CFolderNode* node = m_root.Child(i);
        if (node->type == CFolderNode::kFolder)
            continue;
        if (std::none_of(mounts.begin(), mounts.end(), [&](const plat::MountPoint& m) { return m.path == node->segment; }))
            gone.push_back(node);
    }
    std::vector<const plat::MountPoint*> added;
    for (const plat::MountPoint& m : mounts) {
        // Only removable mounts are added while the program runs, whereas the search above removes
        // any mount node that has left the table, whatever its kind.
        if (m.kind != plat::MountKind::kRemovable)
            continue;
        bool present = false;
        for (size_t i = 0; i < m_root.children.size(); ++i)
            present |= m_root.Child(i)->type != CFolderNode::kFolder && m_root.Child(i)->segment == m.path;
        if (!present)
            added.push_back(&m);
    }
    // The system's table often only looks changed: then the tree, the current
    // folder and the grid stay exactly as they are.
    if (gone.empty() && added.empty())
        return;
    // Copied as text now, because the node it comes from may be deleted below.
    const std::u16string remembered = m_pCurrent ? m_pCurrent->GetPath() : std::u16string();
    bool currentGone = false;
    // The current folder is lost when it is the vanished mount itself or lies anywhere below it.
    for (const CFolderNode* node : gone)
        currentGone |= node == m_pCurrent || node->IsAncestorOf(m_pCurrent);
    {
        // The rows and the path bar point at nodes this may delete: the rows
        // are rebuilt before the render thread may draw again, and no
        // selection change is posted, so the current folder is kept.
        CDrawLock g(&m_tree);
        m_pathBar.SetCurrentNode(nullptr);
        m_pathBar.Release(0);
        m_pathBar.m_pMenuNode = nullptr;
        for (CFolderNode* node : gone) {
            // The node is taken out of the root's children before it is deleted, so the root never
            // holds a dead pointer.
            m_root.children.erase(std::find(m_root.children.begin(), m_root.children.end(), node));
            node->Clear();
            delete node;
        }
        for (const plat::MountPoint* m : added)
            AppendMountNode(m_root, *m, m_images);
        if (currentGone)
            m_pCurrent = nullptr;
        m_tree.RebuildRows();
        m_tree.KeepNodeSelected(m_pCurrent);
    }
    // The history starts again from the current folder.
    m_history.clear();
    m_nHistoryIndex = -1;
    if (m_pCurrent) {
        // When the current folder survived, it becomes the single entry, so the back and forward
        // buttons are both disabled.
        m_history.push_back(remembered);
        m_nHistoryIndex = 0;
        m_pathBar.SetCurrentNode(m_pCurrent);
        UpdateButtons();
        return;
    }
    m_pathBar.SetVisible(false);
    UpdateButtons();
    // The folder may still be reached another way (its mount point's own folder).
    if (!remembered.empty())
        GoToPath(remembered);
}

// --- commands ---

void CSFolderPage::UpdateButtons() {
    // An index of -1 stands for an empty history. With three entries and the index at 2, back is
    // enabled and forward is not.
    const int32_t n = int32_t(m_history.size()), i = m_nHistoryIndex;
    const struct {
        CSButton* button;
        bool enabled;
    } states[] = {{&m_back, i > 0},
                  {&m_forward, i != -1 && i < n - 1},
                  {&m_up, m_pCurrent && m_pCurrent->Parent()},
                  {&m_favourites, m_pCurrent != nullptr}};
    for (const auto& s : states) {
        s.button->m_bEnabled = s.enabled ? 1 : 0;
        s.button->m_nAlpha = s.enabled ? 255 : 100;
        s.button->MarkAllDirty();
    }
}

void CSFolderPage::OnCommand(int32_t id) {
    const int32_t n = int32_t(m_history.size()), i = m_nHistoryIndex;
    switch (id) {
    case kBackId:
        // Checked again here because the tree's own back message arrives whatever the button's
        // state. The index is not moved: SelectFolder does that once the folder is really
        // selected, so a folder that cannot be reached leaves the history alone.
        if (i > 0 && i <= n && !m_history[size_t(i - 1)].empty())
            GoToPath(m_history[size_t(i - 1)]);
        break;
    case kForwardId:
        if (n > i + 1 && i >= 0 && !m_history[size_t(i + 1)].empty())
            GoToPath(m_history[size_t(i + 1)]);
        break;
    case kUpId:
        if (m_pCurrent && m_pCurrent->Parent())
            GoToPath(m_pCurrent->Parent()->GetPath());
        break;
    case kFavouritesId:
        OnFavouritesButton();
        break;
    case kNewFolderId:
        NewFolder();
        break;
    default:
        break;
    }
}

// Gives the point at the page's right edge just below the button row, in window coordinates and
// packed into one value for InputString.
int64_t CSFolderPage::InputPosition() const {
    plat::Point at{Width(), 20};
    PointToWindow(at);
    return PackPosition(at.x, at.y);
}

void CSFolderPage::NewFolder() {
    if (!m_pCurrent)
        return;
    char16_t name[kNameUnits + 1] = {};
    if (!InputString(name, kNameUnits, LookupText(u"New folder"), LookupText(u"New Folder Tip"), InputPosition()))
        return;
    // A confirmed but empty name creates nothing. The folder is listed again in either case, and
    // also after a failed creation.
    if (name[0])
        CreateSubFolder(name);
    RelistCurrentFolder();
}

bool CSFolderPage::CreateSubFolder(const std::u16string& name) {
    if (!m_pCurrent)
        return false;
    // One folder name only: nothing that leaves the current folder.
    if (!plat::IsAcceptableNewName(name)) {
        ShowMessageBox(FormatText(u"badfoldername", u"The name %s cannot be a folder name.", name).c_str(),
                       MB_ICON_ERROR, MB_BUTTONS_OK);
        return false;
    }
    // The current path ends in a slash, so the name can simply be appended.
    const std::u16string path = m_pCurrent->GetPath() + name;
    // The mode is narrowed by the process's umask. A name that already exists makes the call fail
    // too, and the user is told by the message below.
    if (mkdir(plat::ToNativePath(path).c_str(), 0777) != 0) {
        // Saved at once, because the calls that build the message may overwrite errno.
        const int error = errno;
        ShowMessageBox(FormatText(u"foldernotmade", u"The folder %s cannot be created: %s", path,
                                  plat::ErrorText(error))
                           .c_str(),
                       MB_ICON_ERROR, MB_BUTTONS_OK);
        return false;
    }
    return true;
}

void CSFolderPage::ShowBusy() {
    if (!m_pWindow)
        return;
    // A square of 90 units in the middle of the page: at 300 by 500 it spans 105 to 195 across and
    // 205 to 295 down, before the conversion to window coordinates.
    plat::Rect r{Width() / 2 - 45, Height() / 2 - 45, Width() / 2 + 45, Height() / 2 + 45};
    RectToWindow(r);
    m_pWindow->ShowBusyIndicator(r);
}

void CSFolderPage::HideBusy() {
    if (m_pWindow)
        m_pWindow->HideBusyIndicator();
}

// --- the folder column's frame ---

void CTabFolderFrame::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    // The title band sits at the bottom; the pages fill the rest and lay out their own controls.
    m_nHeaderTop = height - kHeaderBand;
    m_nHeaderBottom = height;
    // Stands between the header values above and the loop below, which places the pages in
    // m_content.
    CSTabFrame::SetRect(x, y, width, height);
    for (CSTabPage* page : m_pages)
        page->SetRect(m_content.left, m_content.top, m_content.Width(), m_content.Height());
}

const Bitmap32* CTabFolderFrame::GetBackground() {
    // The frame sits on a page of an outer tab frame, so that frame is two parents up. Using its
    // background lets both look like one surface; without such a frame, the own background is
    // used.
    auto* outer = m_pParent ? dynamic_cast<CSTabFrame*>(m_pParent->m_pParent) : nullptr;
    return outer ? outer->GetBackground() : CSTabFrame::GetBackground();
}
