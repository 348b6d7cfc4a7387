/*
 * Shows the open part of a node tree as a flat list of rows with a scroll bar, a sliding selection
 * bar and expand boxes. RebuildRows walks the nodes below the root and fills m_rows; drawing,
 * mouse and keys then work with row indexes into that list. Selection, hover and scroll state is
 * shared with the render thread and changed under CDrawLock, with m_bDirty asking for a new
 * picture. Notify reports selections, toggles and double-clicks to an input parent. Toggling
 * changes only the node's flag, so the rows follow at the next RebuildRows.
 */
#include "ui/controls/Tree.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imagecore/OwnedString.h"
#include "platform/Cursor.h"
#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Width of the box column when the skin gives no box pictures, so that texts still line up.
constexpr int32_t kBoxColumnWithoutImages = 16;
constexpr int32_t kOemPlus = 187;
constexpr int32_t kOemMinus = 189;

}  // namespace

// ------------------------------------------------------------------ nodes

CTreeNode::~CTreeNode() {
    // A node owns its children, so deleting one node deletes everything below it.
    ClearRecursive();
}

// Deletes everything below the node but keeps its own text and expanded flag. Tree rows hold plain
// node pointers, so a tree showing these children must drop or rebuild its rows before it uses
// them again.
void CTreeNode::RemoveChildren() {
    for (CTreeNode* child : children) {
        child->Clear();
        delete child;
    }
    children.clear();
}

void CTreeNode::Clear() {
    RemoveChildren();
    expanded = 0;
    ReleasePixels(&textImage);
    FreeOwnedString(&text);
}

// Empties the subtree from the bottom up. The destructor of each child calls this again and finds
// no children left.
void CTreeNode::ClearRecursive() {
    for (CTreeNode* child : children) {
        child->ClearRecursive();
        delete child;
    }
    children.clear();
    expanded = 0;
    ReleasePixels(&textImage);
    FreeOwnedString(&text);
}

// Frees only the pictures, at every depth below the node; EnsureTextImage renders them again from
// the kept texts when they are needed.
void CTreeNode::DropChildTextImages() {
    for (CTreeNode* child : children) {
        ReleasePixels(&child->textImage);
        child->DropChildTextImages();
    }
}

bool CTreeNode::SetText(const char16_t* value) {
    SetOwnedString(&text, value);
    // The picture shows the old text, so it goes too. A null value counts as success; false means
    // that the copy of a real text could not be made.
    ReleasePixels(&textImage);
    return !value || text;
}

bool CTreeNode::AppendChild(CTreeNode* child) {
    if (!child)
        return false;
    try {
        children.push_back(child);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The parent is set only once the child is in the list, so after a failure the child is
    // unchanged and still the caller's to delete.
    child->parent = this;
    return true;
}

// Counts the steps up to the root: the root is 0 and its children are 1, so the top rows are
// already indented once.
int32_t CTreeNode::Depth() const {
    int32_t depth = 0;
    for (const CTreeNode* p = parent; p; p = p->parent)
        ++depth;
    return depth;
}

bool CompareTreeNodesByText(const CTreeNode* a, const CTreeNode* b) {
    // A node without text sorts before one with text, and two without are equal, which keeps the
    // order consistent for sorting.
    if (!a->text || !b->text)
        return !a->text && b->text;
    return plat::StrCompareNoCase(a->text, b->text) < 0;
}

bool CompareTreeNodesByKey(const CTreeNode* a, const CTreeNode* b) { return a->sortKey < b->sortKey; }

// ------------------------------------------------------------------ tree

CSTree::CSTree() = default;

CSTree::~CSTree() {
    Detach();
    // The scroll bar is a member and not a heap object, so it leaves the child list before the
    // members are destroyed.
    RemoveChild(&m_scrollBar);
}

CMessageSprite* CSTree::InputParent() const {
    return m_pParent && m_pParent->IsInput() ? static_cast<CMessageSprite*>(m_pParent) : nullptr;
}

void CSTree::Notify(uint32_t code, uint64_t wparam, uint64_t lparam, void* data) {
    // Without an input parent the message is dropped.
    if (InputParent())
        PostSpriteMessageTo(m_pParent, code, wparam, lparam, data);
}

bool CSTree::OnCreate() {
    if (!m_scrollBar.Create(this, m_pWindow, kScrollBarId, plat::Rect{0, 0, kScrollBarWidth, 100}, 2))
        return false;
    m_scrollBar.m_bVisible = 0;
    AddChild(&m_scrollBar);
    const Bitmap32List& icons = UIResources().skinImages.icons;
    // Both pictures are borrowed from the skin's icon list. DrawRow copes with a null one by
    // falling back to the fixed column width.
    m_pCollapsedImage = icons.At(kIconExpand);
    m_pExpandedImage = icons.At(kIconExpand + 1);
    return true;
}

void CSTree::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSprite::SetRect(x, y, width, height);
    MarkAllDirty();
    m_bDirty = 1;
    m_scrollBar.SetRect(width - kScrollBarWidth, 0, kScrollBarWidth, height);
    UpdateScrollBar();
}

void CSTree::Release(int32_t flag) {
    CMoveOverSprite::Release(flag);
    // Only the rows go; the nodes are not deleted here.
    CDrawLock g(this);
    m_rows.clear();
}

void CSTree::GetValue(char16_t* buffer, size_t size) {
    if (buffer && size)
        plat::StrCopy(buffer, size, u"0");
}

// ------------------------------------------------------------------ rows

void CSTree::SetRoot(CTreeNode* root) {
    {
        CDrawLock g(this);
        m_pRoot = root;
    }
    RebuildRows();
    // The old selection is an index into the former tree's rows, so it means nothing under the new
    // root.
    SelectRow(-1, false, false);
}

// Fills the row list anew from the expanded flags. The selection stays the same index, which may
// now stand for another node; KeepNodeSelected puts it back on a given one.
void CSTree::RebuildRows() {
    {
        CDrawLock g(this);
        m_rows.clear();
        if (!m_pRoot)
            return;
    }
    AddRows(m_pRoot);
    MarkAllDirty();
    m_bDirty = 1;
    UpdateScrollBar();
}

// Renders the text once and keeps the picture until it is released. textLimit is the width the
// text was fitted to, and textCut records whether it had to be shortened, which DrawRow uses for
// the tooltip.
bool CSTree::EnsureTextImage(CTreeNode* node) {
    if (node->textImage.HasPixels())
        return true;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    int32_t cut = 0;
    const int ok = RenderText(UIResources().skinImages, node->text ? node->text : u"", &node->textImage, nullptr, 0,
                              node->textLimit, &cut);
    node->textCut = cut ? 1 : 0;
    return ok != 0;
}

// Gives 0 for any x, so in this class DrawRow leaves a picture made with a textLimit of 0 alone.
int32_t CSTree::TextRoom(int32_t) const { return 0; }

// Adds the rows depth first, each parent directly before its children. The root gets no row and
// counts as open whatever its flag says. The lock is taken row by row, so a frame may be drawn
// between two rows of a long list.
void CSTree::AddRows(CTreeNode* node) {
    if (!node)
        return;
    if (node != m_pRoot && !node->expanded) {
        CDrawLock g(this);
        // Nothing below a closed node is shown, so its pictures need not be kept.
        node->DropChildTextImages();
        return;
    }
    for (CTreeNode* child : node->children) {
        TreeRow row;
        row.node = child;
        row.depth = child->Depth();
        {
            CDrawLock g(this);
            // A node whose text cannot be rendered is left out together with everything below it.
            if (!EnsureTextImage(child))
                continue;
            try {
                m_rows.push_back(row);
            } catch (const std::bad_alloc&) {
                return;
            }
        }
        AddRows(child);
    }
}

// Moves the selection and reports it to the parent. A row outside the list is stored all the same
// and reported with a null node; GetSelectedNode clears such an index later.
void CSTree::SelectRow(int32_t row, bool ensureVisible, bool animate) {
    CTreeNode* node = nullptr;
    {
        CDrawLock g(this);
        if (row == -1 && m_nSelected != -1) {
            m_nSelected = -1;
            m_nBarTop = m_nBarStart = kNoBar;
            Notify(SM_SELECTION_CHANGED, uint64_t(int64_t(-1)), 0, this);
            m_bDirty = 1;
            return;
        }
        // Choosing the selected row again is silent, except while the selection is not shown: then
        // each choice is reported.
        if (row == m_nSelected && m_bShowSelection)
            return;
        // This must read m_nSelected before the next line replaces it. With rows of 20, going from
        // row 2 to row 5 starts the bar at 40 and Draw moves it to 100; without animation it
        // starts at 100 at once.
        m_nBarTop = m_nBarStart = m_nRowHeight * (animate ? m_nSelected : row);
        m_nSelected = row;
        if (row >= 0 && row < RowCount())
            node = m_rows[size_t(row)].node;
        m_bDirty = 1;
    }
    Notify(SM_SELECTION_CHANGED, uint64_t(int64_t(row)), uint64_t(reinterpret_cast<uintptr_t>(node)), this);
    if (ensureVisible)
        EnsureRowVisible(row);
}

int32_t CSTree::RowOfNode(CTreeNode* node) {
    CDrawLock g(this);
    for (size_t i = 0; i < m_rows.size() && node; ++i)
        if (m_rows[i].node == node)
            return int32_t(i);
    return -1;
}

// A node inside a closed branch has no row, so RowOfNode gives -1 and the selection is cleared.
void CSTree::SelectNode(CTreeNode* node, bool ensureVisible) { SelectRow(RowOfNode(node), ensureVisible, true); }

// Used after the rows have changed: finds the node's new index and puts the bar there at once,
// with no message and no sliding. A node that no longer has a row leaves nothing selected.
void CSTree::KeepNodeSelected(CTreeNode* node) {
    CDrawLock g(this);
    m_nSelected = RowOfNode(node);
    m_nBarTop = m_nBarStart = m_nSelected >= 0 ? m_nRowHeight * m_nSelected : kNoBar;
    m_bDirty = 1;
}

CTreeNode* CSTree::GetSelectedNode() {
    {
        CDrawLock g(this);
        if (m_nSelected >= 0 && m_nSelected < RowCount())
            return m_rows[size_t(m_nSelected)].node;
        if (m_nSelected == -1)
            return nullptr;
    }
    // The index lies outside the rows, as after a rebuild with fewer of them. It is cleared here,
    // so this query can post SM_SELECTION_CHANGED.
    SelectRow(-1, false, false);
    return nullptr;
}

void CSTree::ToggleExpand(int32_t row) {
    CTreeNode* node = nullptr;
    {
        CDrawLock g(this);
        if (row < 0 || row >= RowCount())
            return;
        node = m_rows[size_t(row)].node;
        // Only the flag changes here. The rows stay as they are until RebuildRows runs, and the
        // message tells the parent which node was toggled.
        node->expanded = !node->expanded;
        m_bDirty = 1;
    }
    Notify(SM_TREE_TOGGLE, uint64_t(int64_t(row)), uint64_t(reinterpret_cast<uintptr_t>(node)), this);
}

// With rows of 20 and a scroll of 30, y = 15 is 45 in the content and so row 2. The caller holds
// the draw lock, since m_rows is read.
int32_t CSTree::RowFromPoint(plat::Point point) const {
    if (m_nRowHeight <= 0)
        return -1;
    const int64_t y = int64_t(point.y) + m_nScroll;
    // Division rounds towards zero, so -5 / 20 would otherwise hit row 0.
    if (y < 0)
        return -1;
    const int64_t row = y / m_nRowHeight;
    if (row >= RowCount() || point.x < m_rows[size_t(row)].rowLeft)
        return -1;
    return int32_t(row);
}

void CSTree::EnsureRowVisible(int32_t row) {
    {
        CDrawLock g(this);
        const int32_t view = Height();
        const int32_t y = row * m_nRowHeight - m_nScroll;
        // A row counts as visible while at least half of it shows at the lower edge: in a view of
        // 200 with rows of 20, a top of up to 190 passes.
        if (y >= 0 && y <= view - m_nRowHeight / 2)
            return;
        // Puts the row's top in the middle: row 30 of height 20 in a view of 200 gives 600 - 100 =
        // 500, which is then limited to the content.
        m_nScroll += y - view / 2;
        if (m_nScroll > ContentHeight() - view)
            m_nScroll = ContentHeight() - int32_t(m_backBuffer.height);
        m_nScroll = std::max(m_nScroll, 0);
        m_bDirty = 1;
    }
    UpdateScrollBar();
}

void CSTree::UpdateScrollBar() {
    const int32_t view = Height();
    if (view <= 32) {
        m_scrollBar.SetVisible(false);
        return;
    }
    int32_t content, scroll;
    {
        CDrawLock g(this);
        content = ContentHeight();
        // The final limit for the scroll position, on which the drag and arrow code rely. Zero is
        // applied last, so content shorter than the view stays at the top.
        m_nScroll = std::max(0, std::min(m_nScroll, content - view));
        scroll = m_nScroll;
    }
    m_scrollBar.m_nMin = 0;
    m_scrollBar.m_nMax = content;
    m_scrollBar.m_nPage = view;
    m_scrollBar.m_nPos = scroll;
    m_scrollBar.m_bDirty = 1;
    m_scrollBar.SetVisible(view < content);
}

// ------------------------------------------------------------------ drawing

uint32_t CSTree::Grey(int slot) {
    const uint32_t c = SkinColour(slot);
    // Weighs red, green and blue 3 : 6 : 1, so 200, 100, 50 gives 125. The result has no alpha; a
    // caller that writes it as a pixel must add it.
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return SkinGrey((6 * g + 3 * r + b) / 10) & 0x00FFFFFFu;
}

uint32_t CSTree::TextGrey() { return Grey(kSkinGrey235); }

int32_t CSTree::BoxAlpha(int32_t row) const {
    // Boxes fade in over the upper part of the sprite's opacity: nothing at 192 or below, 192 at
    // full opacity, 255 for the hovered box. At 223 a plain box gets 192 * 31 / 63 = 94.
    const int32_t opacity = std::clamp(m_nAlpha.load(), 192, 255);
    return (row == m_nHoveredBox ? 255 : 192) * (opacity - 192) / (255 - 192);
}

void CSTree::DrawBar(int32_t top, int32_t strength, int32_t height) {
    Bitmap32* back = &m_backBuffer;
    if (!back->HasPixels() || m_nRowHeight <= 0)
        return;
    // A bar taller than a row grows fainter with its height. At strength 128 and rows of 20, a
    // height of 25 gives 192, 30 gives 128 and 40 gives 0.
    if (height > m_nRowHeight) {
        const int32_t k = ((height - m_nRowHeight) * 256) / m_nRowHeight;
        strength = strength * (256 - std::min(k, 256)) / 128;
    }
    const uint32_t alpha = strength >= 256 ? 0xFFu : uint32_t(strength) & 0xFF;
    const uint32_t colour = (SkinColour(kSkinAccent) & 0x00FFFFFFu) | (alpha << 24);
    const int32_t w = int32_t(back->width), h = int32_t(back->height);
    // Pixels are overwritten and not blended, so the bars have to be drawn before boxes, icons and
    // texts.
    const int32_t y0 = std::max(top - m_nScroll, 0), y1 = std::min(top - m_nScroll + height, h);
    for (int32_t y = y0; y < y1; ++y) {
        uint32_t* row = back->Row32(uint32_t(y));
        for (int32_t x = 1; x < w - 1; ++x)
            row[x] = colour;
    }
}

void CSTree::DrawTextGrey(const Bitmap32& mask, int32_t x, int32_t y, uint32_t grey) {
    Bitmap32* back = &m_backBuffer;
    const int32_t w = int32_t(back->width), h = int32_t(back->height);
    const uint32_t g = grey & 0xFF;
    for (int32_t j = 0; j < int32_t(mask.height); ++j) {
        const int32_t by = y + j;
        if (by < 0 || by >= h)
            continue;
        const uint8_t* src = mask.pixels + size_t(j) * mask.width * 4;
        uint8_t* dst = back->pixels + size_t(by) * back->width * 4;
        for (int32_t i = 0; i < int32_t(mask.width) && x + i < w; ++i) {
            // One byte of the mask is the coverage. With coverage 128, grey 235 over 55 gives (128
            // * 235 + 55 * 128) / 256 = 145.
            const uint32_t m = src[size_t(i) * 4];
            if (m == 0 || x + i < 0)
                continue;
            uint8_t* p = dst + size_t(x + i) * 4;
            for (int c = 0; c < 3; ++c)
                p[c] = uint8_t((m * g + p[c] * (256 - m)) / 256);
            // The buffer starts transparent, so alpha is raised to the coverage; where the bar is
            // already more opaque it stays.
            p[3] = uint8_t(std::max<uint32_t>(p[3], m));
        }
    }
}

bool CSTree::Draw(uint32_t now) {
    // The base class runs on every frame, and its result is returned when the tree itself has
    // nothing to redraw.
    const bool faded = CMoveOverSprite::Draw(now);
    m_nBarProgress = 0;
    const int32_t target = m_nSelected * m_nRowHeight;
    if (m_nSelected >= 0 && m_nBarTop != target) {
        const int32_t distance = std::abs(m_nBarTop - target);
        // Each frame halves the way: from 40 to 100 the bar passes 70, 85, 92, 96, 98 and 99. The
        // last pixel is set directly, because halving in integers would stay at 99.
        if (GetAnimationSetting() && distance > 1) {
            const int32_t span = std::abs(m_nBarStart - target);
            m_nBarTop = (m_nBarTop + target) / 2;
            // Progress uses the distance before this step: 0 in the first frame of a slide from 40
            // to 100, then 256 - 30 * 256 / 60 = 128.
            m_nBarProgress = span > 0 ? 256 - distance * 256 / span : 0;
        } else {
            m_nBarTop = target;
        }
        m_bDirty = 1;
    } else if (m_nSelected < 0) {
        // With a selection of -1 this lies one row above the list, where DrawBar clips it away.
        m_nBarTop = target;
    }
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return faded;
    std::memset(m_backBuffer.pixels, 0, m_backBuffer.byteSize);
    MarkAllDirty();
    if (m_bShowSelection) {
        DrawBar(m_nBarTop, 256, m_nRowHeight);
        const int32_t p = m_nBarProgress;
        // Two fainter bars close in on the target from both sides. At progress 128 with rows of 20
        // they are 30 high and stand 42 pixels above and below it.
        if (p > 0) {
            const int32_t height = m_nRowHeight + p * m_nRowHeight / 256;
            DrawBar(target - p / 3, 128, height);
            DrawBar(target + p / 3, 128, height);
        }
    }
    // A non-zero result means that the row starts below the buffer, so the rows after it need no
    // drawing.
    for (int32_t i = 0; i < RowCount(); ++i)
        if (DrawRow(i))
            break;
    return true;
}

// Paints one row and records in it the positions by which the mouse code finds its box and text.
// Those positions are therefore as old as the row's last drawing.
int32_t CSTree::DrawRow(int32_t index) {
    TreeRow& row = m_rows[size_t(index)];
    CTreeNode* node = row.node;
    // Where the text starts: after the indent, the box column and the icon.
    const Bitmap32* box = node->children.empty() ? nullptr : node->expanded ? m_pExpandedImage : m_pCollapsedImage;
    const bool icon = node->icon && node->icon->HasPixels();
    const int32_t left = row.depth * kIndent;
    const int32_t boxRight =
        left + (node->children.empty() ? (m_pExpandedImage ? int32_t(m_pExpandedImage->width) : kBoxColumnWithoutImages)
                : box                  ? int32_t(box->width) + 1
                                       : kBoxColumnWithoutImages);
    // A box 12 wide and an icon 16 wide put the text at left + 13 + 17 + 4 = left + 34.
    const int32_t textX = boxRight + (icon ? int32_t(node->icon->width) + 1 : 0) + 4;
    // A text fitted to another room (the list was resized) is cut again.
    const int32_t room = TextRoom(textX);
    if (room != node->textLimit) {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        ReleasePixels(&node->textImage);
        node->textLimit = room;
    }
    if (!EnsureTextImage(node))
        return 0;
    Bitmap32* back = &m_backBuffer;
    const int32_t bufW = int32_t(back->width), bufH = int32_t(back->height);
    const int32_t top = index * m_nRowHeight - m_nScroll;
    const int32_t textH = int32_t(node->textImage.height);
    // A text of 14 in a row of 20 leaves a margin of 3. Rows above the buffer are passed over with
    // 0; the first one below it returns 1 and ends the loop in Draw.
    const int32_t margin = (m_nRowHeight - textH) / 2;
    const int32_t textStart = top + margin, textEnd = top + m_nRowHeight - margin;
    if (textEnd <= 0)
        return 0;
    if (textStart >= bufH)
        return 1;
    if (left > bufW)
        return 0;
    // A row with children can be hit from its box on; one without only from the right edge of the
    // box column.
    row.rowLeft = node->children.empty() ? boxRight : left;
    if (box) {
        const int32_t alpha = BoxAlpha(index);
        if (alpha > 0)
            AlphaBlendOnto(back, box, left, top + (m_nRowHeight - int32_t(box->height)) / 2, true, nullptr, alpha);
    }
    row.boxDrawn = node->children.empty() ? row.boxDrawn : 1;
    row.boxRight = boxRight;
    if (icon) {
        AlphaBlendOnto(back, node->icon, boxRight, top + (m_nRowHeight - int32_t(node->icon->height)) / 2, true,
                       nullptr, 256);
        row.iconDrawn = 1;
    }
    row.textX = textX;
    row.textTop = std::max(textStart, 0);
    DrawTextGrey(node->textImage, row.textX, textStart, TextGrey());
    const int32_t lastLine = std::min(textStart + textH, bufH) - 1;
    // Underlines the hovered text, unless the row is selected or the pointer is on its box.
    // textFits is updated only here, and OnMouseMove offers the full text as a tooltip while it is
    // 0.
    if (index == m_nHovered && index != m_nSelected && index != m_nHoveredBox && lastLine >= 0) {
        const uint32_t grey = Grey(kSkinGrey140) | 0xFF000000u;
        uint32_t* line = back->Row32(uint32_t(lastLine));
        const int32_t end = row.textX + int32_t(node->textImage.width);
        for (int32_t i = std::max(row.textX, 0); i < std::min(end, bufW); ++i)
            line[i] = grey;
        row.textFits = end < bufW && !node->textCut ? 1 : 0;
    }
    DrawRowExtra(index, top);
    return 0;
}

// DrawRow calls this last, so anything drawn here lies over the row's bar, box and text.
void CSTree::DrawRowExtra(int32_t, int32_t) {}

// ------------------------------------------------------------------ mouse

bool CSTree::OverScrollBar(plat::Point point) const {
    return m_scrollBar.m_bVisible.load() && RectContains(m_scrollBar.m_rect, point);
}

// Updates the hovered row and box, shows or hides the tooltip and, while the button is down,
// scrolls by the distance dragged. Over the scroll bar only the base class sees the move.
void CSTree::OnMouseMove(plat::Point point, uint32_t flags) {
    CMoveOverSprite::OnMouseMove(point, flags);
    if (OverScrollBar(point))
        return;
    const bool inside = point.x >= 0 && point.y >= 0 && point.x < Width() && point.y < Height();
    if (!inside) {
        if (m_pWindow)
            m_pWindow->HideTooltip();
    } else {
        bool tip = false;
        plat::Point at;
        std::u16string text;
        {
            CDrawLock g(this);
            const int32_t row = RowFromPoint(point);
            if (row != m_nHovered) {
                m_nHovered = row;
                m_bDirty = 1;
            }
            if (row >= 0 && !m_rows[size_t(row)].textFits) {
                const TreeRow& r = m_rows[size_t(row)];
                tip = true;
                at = plat::Point{r.textX - 4, r.textTop - 4};
                // The text is copied because the row and its node may change once the lock is
                // released, before the tooltip is shown.
                text = r.node->text ? r.node->text : u"";
            }
            // For a row without children rowLeft equals boxRight, so no point lies between them
            // and no box is hovered.
            const int32_t box =
                row >= 0 && m_rows[size_t(row)].rowLeft < point.x && point.x < m_rows[size_t(row)].boxRight ? row
                                                                                                              : -1;
            if (box != m_nHoveredBox) {
                m_nHoveredBox = box;
                m_bDirty = 1;
            }
        }
        if (m_pWindow) {
            if (tip) {
                PointToWindow(at);
                m_pWindow->ShowTooltip(at.x, at.y, text.c_str(), 0, false, this);
            } else {
                m_pWindow->HideTooltip();
            }
        }
        // This has to follow the update above, since the cursor is chosen from the hovered row and
        // box.
        OnSetCursor(point);
    }
    if (m_bPressed) {
        {
            CDrawLock g(this);
            // Content follows the pointer: pressed at y = 100 with scroll 50, a move to 80 gives
            // 70. The value may leave the range until UpdateScrollBar limits it.
            m_nScroll = m_nPressScroll + m_pressPoint.y - point.y;
            m_bDirty = 1;
        }
        UpdateScrollBar();
    }
}

void CSTree::OnLButtonDown(plat::Point point, uint32_t flags) {
    if (m_pWindow)
        m_pWindow->HideTooltip();
    if (OverScrollBar(point)) {
        // The scroll bar expects the point relative to its own corner.
        m_scrollBar.OnLButtonDown(plat::Point{point.x - m_scrollBar.m_rect.left, point.y - m_scrollBar.m_rect.top},
                                  flags);
        return;
    }
    int32_t row, inRow;
    {
        CDrawLock g(this);
        row = RowFromPoint(point);
        inRow = m_nRowHeight > 0 ? int32_t((int64_t(point.y) + m_nScroll) % m_nRowHeight) : 0;
    }
    if (CMessageSprite* parent = InputParent(); parent && row >= 0) {
        // The parent may take the press for itself. It gets the offset inside the row in the upper
        // bits and x in the lower: 7 and 50 make 458802. After a non-zero answer no press is
        // recorded, so the release selects nothing.
        const uint64_t packed = uint64_t(uint32_t(inRow)) * 65536 + uint32_t(point.x);
        if (parent->OnChildQuery(kChildQueryPress, uint64_t(row), packed) != 0)
            return;
    }
    {
        CDrawLock g(this);
        m_pressPoint = point;
        m_nPressScroll = m_nScroll;
        m_bPressed = 1;
    }
    if (m_pWindow)
        m_pWindow->SetMouseCapture(this);
    CMessageSprite::OnLButtonDown(point, flags);
}

void CSTree::OnLButtonUp(plat::Point point, uint32_t flags) {
    // Only a release close to the press point on both axes is a click; anything further was a
    // scroll drag. Selection and toggling thus happen on release, not on press.
    if (m_bPressed && std::abs(point.x - m_pressPoint.x) < kDragDistance &&
        std::abs(point.y - m_pressPoint.y) < kDragDistance) {
        int32_t row;
        bool onBox;
        {
            CDrawLock g(this);
            row = RowFromPoint(point);
            // A click on the box toggles the branch and leaves the selection where it is.
            onBox = row >= 0 && m_rows[size_t(row)].boxDrawn && m_rows[size_t(row)].rowLeft < point.x &&
                    point.x < m_rows[size_t(row)].boxRight;
        }
        if (onBox) {
            ToggleExpand(row);
        } else if (row >= 0) {
            SelectRow(row, true, true);
            if (m_bClickWaveOnSelect && m_pWindow)
                m_pWindow->CreateClickWave();
        } else if (m_bClickOnEmptyClears) {
            SelectRow(-1, true, true);
        }
    }
    m_bPressed = 0;
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
    CMessageSprite::OnLButtonUp(point, flags);
}

void CSTree::OnCaptureLost() {
    m_bPressed = 0;
    // The hover capture went with it: the next move inside takes it again.
    m_bHovered = 0;
    if (m_pWindow)
        m_pWindow->ReleaseMouseCapture(this);
}

void CSTree::OnDragLeave() {
    CDrawLock g(this);
    if (m_nHovered >= 0) {
        m_nHovered = -1;
        m_bDirty = 1;
    }
}

void CSTree::OnLButtonDblClk(plat::Point point, uint32_t flags) {
    // The row is found from y alone, so a double-click left of the row's text counts too. Over the
    // scroll bar the tree sends no message.
    if (!ChildFromPoint(point) && m_nRowHeight > 0) {
        CTreeNode* node = nullptr;
        int64_t row = -1;
        {
            CDrawLock g(this);
            const int64_t y = int64_t(point.y) + m_nScroll;
            if (y >= 0 && y / m_nRowHeight < RowCount()) {
                row = y / m_nRowHeight;
                node = m_rows[size_t(row)].node;
            }
        }
        if (row >= 0)
            Notify(SM_TREE_DBLCLK, uint64_t(row), uint64_t(reinterpret_cast<uintptr_t>(node)), this);
    }
    // A row's second press is the double-click only, never a press anew.
    ForwardButton(&CMessageSprite::OnLButtonDblClk, point, flags);
}

bool CSTree::OnSetCursor(plat::Point point) {
    if (ChildFromPoint(point))
        return CMoveOverSprite::OnSetCursor(point);
    bool hand;
    {
        CDrawLock g(this);
        // The hand appears over a row but not over its expand box.
        hand = m_nHovered >= 0 && m_nHovered != m_nHoveredBox;
    }
    SetSpriteCursor(this, hand ? plat::IDC_HAND : 0);
    return true;
}

void CSTree::OnMouseWheel(plat::Point, int32_t delta) {
    {
        CDrawLock g(this);
        if (!m_backBuffer.HasPixels())
            return;
        // The wheel amount is taken as pixels: 120 moves the content by 120. The upper limit comes
        // first and zero last, so a short list stays at the top.
        m_nScroll -= delta;
        m_nScroll = std::min(m_nScroll, ContentHeight() - int32_t(m_backBuffer.height));
        m_nScroll = std::max(m_nScroll, 0);
        m_bDirty = 1;
    }
    UpdateScrollBar();
}

int32_t CSTree::OnSpriteMessage(SpriteMessage* message) {
    const uint32_t code = message->code;
    // An arrow moves a quarter of a row, 5 pixels for rows of 20; a moved scroll bar hands over
    // its position. UpdateScrollBar then limits the result and writes it back to the bar.
    if (code == SM_SCROLL_ARROW || code == SM_SCROLL_ARROW_2 || code == SM_SCROLLED) {
        {
            CDrawLock g(this);
            if (code == SM_SCROLL_ARROW && m_nScroll > 0)
                m_nScroll = std::max(0, m_nScroll - m_nRowHeight / 4);
            else if (code == SM_SCROLL_ARROW_2 && m_nScroll < ContentHeight() - int32_t(m_backBuffer.height))
                m_nScroll += m_nRowHeight / 4;
            else if (code == SM_SCROLLED)
                m_nScroll = m_scrollBar.m_nPos.load();
            m_bDirty = 1;
        }
        UpdateScrollBar();
    }
    return CMoveOverSprite::OnSpriteMessage(message);
}

// ------------------------------------------------------------------ keys

void CSTree::OnKeyDown(int32_t key, uint32_t, uint32_t) {
    int32_t rows, selected, page;
    CTreeNode* node = nullptr;
    {
        // The state is copied under the lock and acted on afterwards; SelectRow and ToggleExpand
        // check their row again under their own lock.
        CDrawLock g(this);
        rows = RowCount();
        selected = m_nSelected;
        page = m_nRowHeight > 0 ? Height() / m_nRowHeight : 0;
        if (selected >= 0 && selected < rows)
            node = m_rows[size_t(selected)].node;
    }
    // An empty list ignores every key, the back key included.
    if (rows == 0)
        return;
    switch (key) {
    case plat::VK_BACK: Notify(SM_TREE_BACK, 0, 0, nullptr); break;
    // A page is the number of whole rows in the view: 10 for a height of 200 and rows of 20.
    // Paging stops at the ends, while the up and down keys wrap round.
    case plat::VK_PRIOR: SelectRow(std::max(0, selected - page), true, true); break;
    case plat::VK_NEXT: SelectRow(std::min(rows - 1, selected + page), true, true); break;
    case plat::VK_END: SelectRow(rows - 1, true, true); break;
    case plat::VK_HOME: SelectRow(0, true, true); break;
    case plat::VK_UP: SelectRow(selected <= 0 ? rows - 1 : selected - 1, true, true); break;
    // From the last row, or with nothing selected, this goes to the first row.
    case plat::VK_DOWN: SelectRow(selected < 0 || selected >= rows - 1 ? 0 : selected + 1, true, true); break;
    case plat::VK_ADD:
    case kOemPlus:
        // Plus only opens and minus only closes, so repeating a key does not undo it; nodes
        // without children ignore both.
        if (node && !node->children.empty() && !node->expanded)
            ToggleExpand(selected);
        break;
    case plat::VK_SUBTRACT:
    case kOemMinus:
        if (node && !node->children.empty() && node->expanded)
            ToggleExpand(selected);
        break;
    default: break;
    }
}
