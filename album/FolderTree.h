// The folder tree of the album: folder nodes, their listing, and the tree and
// path-bar controls that show them. The top level holds the special folders
// (Desktop, Documents, Pictures), the favourites and the mounted file
// systems; below them each folder's sub-folders, listed one level ahead of
// what is shown. Names and paths are kept whole and compared exactly: two
// spellings of a name are two folders here.
//
// User-interface thread. The nodes change under the tree's draw lock, since
// the render thread draws the rows that point at them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/controls/Breadcrumb.h"
#include "ui/controls/Tree.h"

// Cells of the folder image strip "foldertree.png" (16 pixels each).
enum FolderImage : size_t {
    kFolderImageFixed = 0,
    kFolderImageOptical = 1,
    kFolderImageRemovable = 3,
    kFolderImageFolder = 4,
    kFolderImagePhotos = 5,
    kFolderImageCollapsed = 6,
    kFolderImageExpanded = 7,
};

class CFolderNode : public CTreeNode {
public:
    // A folder, or a mount point by its kind.
    enum Type : int32_t { kFolder = 1, kRemovable = 2, kFixed = 3, kNetwork = 4, kOptical = 5 };
    static constexpr size_t kShownLimit = 128;  // names this long show 125 units and ".."

    CFolderNode() = default;
    // A node with its segment ("name/", or a full path for a top-level node) and shown text.
    static CFolderNode* Make(std::u16string segment, const char16_t* shown, int32_t type, const Bitmap32* image);

    // Frees the children and the text (the base's), then forgets the folder.
    void Clear() override;

    // The top-level node's path and the segments down to this node; ends with '/'.
    std::u16string GetPath() const;
    CFolderNode* Parent() const { return static_cast<CFolderNode*>(parent); }
    CFolderNode* Child(size_t i) const { return static_cast<CFolderNode*>(children[i]); }
    // The folder's own name (the segment without its '/').
    std::u16string_view Name() const;
    bool IsCheckedOrInherited() const;
    // Sets the mark on the node and on every listed descendant.
    void SetCheckedTree(uint8_t value);
    // True when the node lies below this one.
    bool IsAncestorOf(const CFolderNode* node) const;

    int32_t type = kFolder;
    int32_t listed = 0;
    int32_t imageCount = 0;
    std::u16string segment;
    uint8_t checked = 0;
};

// What the tree shows for a folder name: names of 128 units or more are cut
// to 125 and "..".
std::u16string ShownFolderName(std::u16string_view name);
// True when the path names an existing folder (links followed).
bool IsExistingFolder(std::u16string_view path);
// Rebuilds the root's top-level nodes, each listed one level deep: the special
// folders and favourites (unless fixed only), then the mounts (only fixed
// ones with fixed only). Always true.
bool BuildFolderRoots(CFolderNode& root, const Bitmap32List& images, bool fixedOnly);
namespace plat { struct MountPoint; }
// Appends a top-level node for the mount, listed one level deep.
bool AppendMountNode(CFolderNode& root, const plat::MountPoint& mount, const Bitmap32List& images);
// Lists the node's sub-folders to `depth` levels, counting its pictures. A
// folder that cannot be read keeps no children and stays unlisted.
void ListSubFolders(CFolderNode* node, int32_t depth, const Bitmap32List& images);
// The node among the root's children (at any depth) that is this pointer;
// null when it is no longer in the tree.
CFolderNode* FindLiveNode(CFolderNode& root, const void* node);

// The tree control of the folder page: a picture count over each folder's
// icon, and image files dropped on a row copied or moved there.
class CSFolderTree : public CSTree {
public:
    void DrawRowExtra(int32_t row, int32_t top) override;
    // The row under the point becomes the hover row; 1 when that changed to a row.
    int32_t OnDragOver(plat::Point point) override;
    int32_t OnDropFiles(plat::Point point, const plat::DropFiles* drop) override;
};

// The path bar: each node's segment without its '/'.
class CSFolderTag : public CSTreeTag {
public:
    std::u16string GetNodeText(const CTreeNode* node) override;
};
