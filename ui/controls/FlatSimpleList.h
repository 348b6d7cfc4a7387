// The list box of the sprite user interface: a tree that owns a hidden root
// and shows the root's children as one flat column of rows, each a text and
// an optional icon, framed by a faint one-pixel border; a text too wide for
// its row ends in "..". Dialog templates make every list box one. Selection,
// scrolling, keys and messages are the tree's: a click posts
// SM_SELECTION_CHANGED (row, item node), a double-click SM_TREE_DBLCLK.
//
// Threads: as the tree; the items change under the list's draw lock.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/controls/Tree.h"

class CFlatSimpleList : public CSTree {
public:
    CFlatSimpleList() = default;
    ~CFlatSimpleList() override;

    // Appends an item with a copy of the text and the icon (not owned; the
    // caller keeps it alive while the list shows it). The new item's index, or
    // 0 when it cannot be made.
    int32_t AddItem(const char16_t* text, const Bitmap32* icon);
    // Deletes every item and clears the selection without telling the parent.
    void RemoveAllItems();
    bool Draw(uint32_t now) override;
    // A row's text is cut with ".." at the list's right edge (or the scroll
    // bar's); the tip still shows it whole.
    int32_t TextRoom(int32_t textX) const override;

    CTreeNode m_root;  // its children are the items; they have no parent link, so no indent
};
