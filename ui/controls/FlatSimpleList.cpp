/*
 * Keeps the items as children of an owned root node and lets the tree base show them as rows.
 * Items change under the draw lock, and the rows are rebuilt after it is let go. The first add or
 * clear hands the root to the tree; Draw lets the base paint first and then puts the border over
 * its back buffer.
 */
#include "ui/controls/FlatSimpleList.h"

#include <algorithm>
#include <new>

#include "ui/controls/DrawLock.h"

namespace {

constexpr uint32_t kBorder = 0x40FFFFFFu;

}  // namespace

CFlatSimpleList::~CFlatSimpleList() {
    // Out of the render thread's reach before the items go.
    Detach();
    CDrawLock g(this);
    m_rows.clear();
    m_root.ClearRecursive();
}

int32_t CFlatSimpleList::AddItem(const char16_t* text, const Bitmap32* icon) {
    auto* item = new (std::nothrow) CTreeNode;
    if (!item)
        return 0;
    if (!item->SetText(text)) {
        delete item;
        return 0;
    }
    item->icon = icon;
    int32_t index;
    bool installed;
    {
        CDrawLock g(this);
        try {
            // Until this succeeds the node belongs to nobody else, so on a failed allocation it is
            // deleted here and the list stays as it was.
            m_root.children.push_back(item);
        } catch (const std::bad_alloc&) {
            delete item;
            return 0;
        }
        index = int32_t(m_root.children.size()) - 1;
        installed = m_pRoot != nullptr;
    }
    if (installed)
        RebuildRows();
    else
        SetRoot(&m_root);
    return index;
}

void CFlatSimpleList::RemoveAllItems() {
    bool installed;
    {
        CDrawLock g(this);
        // The rows go with the items, so that no frame draws a deleted item.
        m_rows.clear();
        m_root.Clear();
        installed = m_pRoot != nullptr;
    }
    if (!installed)
        SetRoot(&m_root);
    {
        CDrawLock g(this);
        m_nSelected = -1;
        m_nBarTop = m_nBarStart = kNoBar;
    }
    RebuildRows();
}

bool CFlatSimpleList::Draw(uint32_t now) {
    const bool drew = CSTree::Draw(now);
    Bitmap32* back = &m_backBuffer;
    if (!drew || !back->HasPixels())
        return drew;
    const uint32_t w = back->width, h = back->height;
    for (uint32_t x = 0; x < w; ++x)
        back->Row32(0)[x] = back->Row32(h - 1)[x] = kBorder;
    for (uint32_t y = 0; y < h; ++y)
        back->Row32(y)[0] = back->Row32(y)[w - 1] = kBorder;
    return true;
}

int32_t CFlatSimpleList::TextRoom(int32_t textX) const {
    // Width 200 and textX 24 leave 174 without a scroll bar; the floor of 1 keeps the room
    // positive in a very narrow list.
    const int32_t right = Width() - 2 - (ScrollBarShown() ? kScrollBarWidth : 0);
    return std::max(right - textX, 1);
}
