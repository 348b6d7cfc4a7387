/*
 * Builds and relists the tree of folder nodes, and supplies what the tree control and the path bar
 * show of it. BuildFolderRoots and AppendMountNode both go through AppendTopLevel, which hands
 * each new node to ListSubFolders; that reads the disk and makes, keeps or deletes the nodes
 * below. A node stores only its own segment, so a path is put together by walking the parent links
 * up to a top-level node. Because relisting can delete nodes, a pointer held across it has to be
 * looked up with FindLiveNode before it is used again.
 */
#include "album/FolderTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "album/PhotoFileOps.h"
#include "imagecore/ImageFile.h"
#include "imagecore/OwnedString.h"
#include "platform/FolderList.h"
#include "platform/Folders.h"
#include "platform/MountPoints.h"
#include "platform/Path.h"
#include "shell/AppData.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

// --- nodes ---

CFolderNode* CFolderNode::Make(std::u16string segment, const char16_t* shown, int32_t type, const Bitmap32* image) {
    // An allocation failure ends in null, with the half-built node deleted. On success the caller
    // owns the node until AppendChild accepts it.
    auto* node = new (std::nothrow) CFolderNode;
    if (!node)
        return nullptr;
    try {
        node->segment = std::move(segment);
    } catch (const std::bad_alloc&) {
        delete node;
        return nullptr;
    }
    if (!node->SetText(shown)) {
        delete node;
        return nullptr;
    }
    node->type = type;
    node->icon = image;
    return node;
}

// Type 0 is none of the Type values, so DrawRowExtra draws no picture count for a cleared node.
void CFolderNode::Clear() {
    CTreeNode::Clear();
    type = 0;
    listed = 0;
    segment.clear();
    segment.shrink_to_fit();
}

// The first walk sums the lengths; the second fills the string from its end, since it meets the
// deepest segment first. With "/home/" and "a/" the size is 8: "a/" goes in at 6, then "/home/" at
// 0.
std::u16string CFolderNode::GetPath() const {
    size_t size = 0;
    for (const CFolderNode* n = this; n; n = n->Parent())
        size += n->segment.size();
    std::u16string path(size, u'\0');
    for (const CFolderNode* n = this; n; n = n->Parent()) {
        size -= n->segment.size();
        path.replace(size, n->segment.size(), n->segment);
    }
    return path;
}

std::u16string_view CFolderNode::Name() const {
    std::u16string_view name = segment;
    // A lone "/" keeps its slash, so the node of the root file system still has a name.
    if (!name.empty() && name.back() == u'/' && name.size() > 1)
        name.remove_suffix(1);
    return name;
}

// The node's own mark counts as well as an ancestor's, so a child unmarked below a marked folder
// still gives true.
bool CFolderNode::IsCheckedOrInherited() const {
    for (const CFolderNode* n = this; n; n = n->Parent())
        if (n->checked)
            return true;
    return false;
}

// Only nodes already in the tree are reached; ListSubFolders copies the mark to those it makes
// later.
void CFolderNode::SetCheckedTree(uint8_t value) {
    checked = value;
    for (size_t i = 0; i < children.size(); ++i)
        Child(i)->SetCheckedTree(value);
}

bool CFolderNode::IsAncestorOf(const CFolderNode* node) const {
    // The walk starts at the parent, so a node is not its own ancestor, and a null node gives
    // false.
    for (const CFolderNode* n = node ? node->Parent() : nullptr; n; n = n->Parent())
        if (n == this)
            return true;
    return false;
}

// --- listing ---

std::u16string ShownFolderName(std::u16string_view name) {
    if (name.size() < CFolderNode::kShownLimit)
        return std::u16string(name);
    // A name of 128 units becomes 125 units and two dots, 127 in all; one of 127 units is shown
    // whole.
    return std::u16string(name.substr(0, CFolderNode::kShownLimit - 3)) + u"..";
}

bool IsExistingFolder(std::u16string_view path) {
    if (path.empty())
        return false;
    struct stat st {};
    return stat(plat::ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

bool AppendTopLevel(CFolderNode& root, std::u16string path, const char16_t* shown, int32_t type,
                    const Bitmap32* image, const Bitmap32List& images) {
    if (path.empty())
        return false;
    // Paths are made by joining segments: without the slash, "/media/usb" and "a/" would run
    // together as "/media/usba/".
    if (path.back() != u'/')
        path += u'/';
    CFolderNode* node = CFolderNode::Make(std::move(path), shown, type, image);
    if (!node)
        return false;
    if (!root.AppendChild(node)) {
        delete node;
        return false;
    }
    // Top-level nodes carry no parent, so every path walk stops at them.
    node->parent = nullptr;
    // A folder that cannot be read still gets its top-level node, just without children.
    ListSubFolders(node, 1, images);
    return true;
}

int32_t MountType(plat::MountKind kind) {
    switch (kind) {
    case plat::MountKind::kRemovable: return CFolderNode::kRemovable;
    case plat::MountKind::kNetwork: return CFolderNode::kNetwork;
    case plat::MountKind::kOptical: return CFolderNode::kOptical;
    default: return CFolderNode::kFixed;
    }
}

const Bitmap32* MountImage(int32_t type, const Bitmap32List& images) {
    switch (type) {
    case CFolderNode::kRemovable: return images.At(kFolderImageRemovable);
    case CFolderNode::kOptical: return images.At(kFolderImageOptical);
    case CFolderNode::kNetwork: return nullptr;
    default: return images.At(kFolderImageFixed);
    }
}

}  // namespace

bool AppendMountNode(CFolderNode& root, const plat::MountPoint& mount, const Bitmap32List& images) {
    const int32_t type = MountType(mount.kind);
    return AppendTopLevel(root, mount.path, plat::MountDisplayText(mount).c_str(), type, MountImage(type, images),
                          images);
}

bool BuildFolderRoots(CFolderNode& root, const Bitmap32List& images, bool fixedOnly) {
    root.ClearRecursive();
    if (!fixedOnly) {
        const struct {
            std::u16string path;
            const char16_t* key;
        } special[] = {{plat::DesktopFolder(), u"Desktop"},
                       {plat::DocumentsFolder(), u"Documents"},
                       {plat::PicturesFolder(), u"Pictures"}};
        for (const auto& s : special)
            if (IsExistingFolder(s.path))
                AppendTopLevel(root, s.path, LookupText(s.key), CFolderNode::kFolder, images.At(kFolderImageFolder),
                               images);
        // Favourites are not tested for existence, so one whose folder is missing still gets a
        // childless node. The result is ignored, and an entry that cannot be added does not stop
        // the rest.
        for (const FavouriteEntry& fav : AppData().favourites)
            AppendTopLevel(root, fav.path, fav.name, CFolderNode::kFolder, images.At(kFolderImageFolder), images);
    }
    for (const plat::MountPoint& mount : plat::ListMounts())
        if (!fixedOnly || mount.kind == plat::MountKind::kFixed)
            AppendMountNode(root, mount, images);
    return true;
}

void ListSubFolders(CFolderNode* node, int32_t depth, const Bitmap32List& images) {
    if (!node)
        return;
    std::vector<plat::FolderEntry> entries;
    const bool read = plat::ListFolder(node->GetPath(), entries);
    node->imageCount = 0;
    if (!read) {
        node->RemoveChildren();
        return;
    }
    // Children of folders still there are kept, with what is listed and
    // expanded below them; the current folder may be one of them.
    std::vector<CTreeNode*> old;
    // The list is emptied so that the children are appended again in the order of the entries just
    // read. A child taken back has its slot in `old` set to null; whatever is still there at the
    // end is deleted.
    old.swap(node->children);
    std::vector<CTreeNode*> kept;
    bool full = false;
    for (const plat::FolderEntry& entry : entries) {
        if (!entry.isFolder) {
            // Pictures are handled before `full` is tested, so the count stays complete even after
            // a child could not be appended.
            if (ImageTypeFromExtension(entry.name.c_str()) != IMAGE_FILE_OTHER) {
                ++node->imageCount;
                node->icon = images.At(kFolderImagePhotos);
            }
            continue;
        }
        // Dot folders belong to tools and the system (".git", caches).
        if (entry.name[0] == u'.' || full)
            continue;
        CFolderNode* child = nullptr;
        for (CTreeNode*& o : old)
            if (o && static_cast<CFolderNode*>(o)->Name() == entry.name) {
                child = static_cast<CFolderNode*>(o);
                if (node->AppendChild(child))
                    o = nullptr;
                else
                    full = true;
                break;
            }
        if (child) {
            // Depth counts the levels still to read: with 2, this node's folders are listed with 1
            // and theirs are not. At depth 1 a kept child stays as it was listed before.
            if (depth - 1 > 0)
                ListSubFolders(child, depth - 1, images);
            continue;
        }
        try {
            child = CFolderNode::Make(entry.name + u'/', ShownFolderName(entry.name).c_str(), CFolderNode::kFolder,
                                      images.At(kFolderImageFolder));
        } catch (const std::bad_alloc&) {
        }
        if (!child || !node->AppendChild(child)) {
            delete child;
            full = true;
            continue;
        }
        // A new folder takes its parent's mark, while a kept child keeps its own.
        child->checked = node->checked;
        if (depth - 1 > 0)
            ListSubFolders(child, depth - 1, images);
    }
    for (CTreeNode* o : old)
        if (o) {
            o->Clear();
            delete o;
        }
    node->listed = 1;
}

CFolderNode* FindLiveNode(CFolderNode& root, const void* node) {
    if (!node)
        return nullptr;
    // The given pointer is only compared, never dereferenced, so it may point to a node already
    // deleted. The root itself is not among the candidates.
    std::vector<CTreeNode*> pending(root.children.begin(), root.children.end());
    while (!pending.empty()) {
        CTreeNode* n = pending.back();
        pending.pop_back();
        if (n == node)
            return static_cast<CFolderNode*>(n);
        pending.insert(pending.end(), n->children.begin(), n->children.end());
    }
    return nullptr;
}

// --- the tree control ---

void CSFolderTree::DrawRowExtra(int32_t row, int32_t top) {
    if (row < 0 || row >= RowCount())
        return;
    const TreeRow& r = m_rows[size_t(row)];
    const auto* node = static_cast<const CFolderNode*>(r.node);
    if (node->type != CFolderNode::kFolder || node->imageCount < 1)
        return;
    const Bitmap32List& digits = UIResources().skinImages.smallDigits;
    std::vector<size_t> cells;
    // From 100 pictures on, cell 10 stands alone. Below that each digit has its cell: 47 draws
    // cells 4 and 7 at boxRight + 3 and + 8, and 5 draws one cell at + 6.
    if (node->imageCount >= 100) {
        cells.push_back(10);
    } else {
        if (node->imageCount >= 10)
            cells.push_back(size_t(node->imageCount / 10));
        cells.push_back(size_t(node->imageCount % 10));
    }
    int32_t x = r.boxRight + (cells.size() == 1 ? 6 : 3);
    for (size_t cell : cells) {
        if (const Bitmap32* digit = digits.At(cell))
            DrawTextGrey(*digit, x, top + 7, TextGrey());
        x += 5;
    }
}

int32_t CSFolderTree::OnDragOver(plat::Point point) {
    if (OverScrollBar(point))
        return 0;
    const int32_t row = RowFromPoint(point);
    {
        CDrawLock g(this);
        // An unchanged row returns 0 without marking the control dirty, so dragging within one row
        // causes no redraw.
        if (row == m_nHovered)
            return 0;
        m_nHovered = row;
        m_bDirty = 1;
    }
    return row >= 0 ? 1 : 0;
}

int32_t CSFolderTree::OnDropFiles(plat::Point point, const plat::DropFiles* drop) {
    if (!drop || OverScrollBar(point))
        return 0;
    CTreeNode* node = nullptr;
    {
        // The lock covers only the row lookup. It is released before the file operation, which can
        // wait on questions and would otherwise hold up the render thread.
        CDrawLock g(this);
        const int32_t row = RowFromPoint(point);
        if (row < 0)
            return 0;
        node = m_rows[size_t(row)].node;
    }
    // Pictures only, moved between fixed storage and copied otherwise, with
    // the conflict questions and the progress of the grid's file operations.
    DropPhotosInto(drop->files, static_cast<CFolderNode*>(node)->GetPath(), m_pWindow);
    return 1;
}

// --- the path bar ---

std::u16string CSFolderTag::GetNodeText(const CTreeNode* node) {
    const auto* folder = static_cast<const CFolderNode*>(node);
    std::u16string text(folder->Name());
    if (text.size() > 127)
        text = text.substr(0, 125) + u"..";
    // An empty name is shown as one space, so the text is never empty.
    return text.empty() ? u" " : text;
}
