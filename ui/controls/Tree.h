// The tree control: a scrolling column of 20-pixel rows, one per visible node
// of a tree of CTreeNode objects, indented 12 pixels per level, with expand
// boxes that fade in with the tree's hover opacity, optional icons, an
// animated selection bar, hover underlining, a tip with the full text of rows
// cut at the right edge, drag-to-scroll, the wheel, a scroll bar and keys. It
// tells an input parent about toggles (SM_TREE_TOGGLE), selection changes
// (SM_SELECTION_CHANGED), Backspace (SM_TREE_BACK) and double-clicks
// (SM_TREE_DBLCLK); before a press starts a click or drag it asks the parent
// with child query 881 whether it takes the press. The owner builds the
// nodes and keeps them: the tree never deletes a node.
//
// Threads: the user-interface thread changes the rows, the selection and the
// hover under the draw lock (frame lock, then the tree's own lock); the render
// thread draws under the same locks and writes each row's drawn positions
// (text fits, text position, box column), which the mouse reads under them.
// Text is rendered under the tree's lock and then the skin lock.
#pragma once

#include <cstdint>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/controls/MoveOverSprite.h"
#include "ui/controls/ScrollBar.h"

class CTreeNode {
public:
    CTreeNode() = default;
    CTreeNode(const CTreeNode&) = delete;
    CTreeNode& operator=(const CTreeNode&) = delete;

    // Clears and deletes every child; the node keeps its own text and state.
    virtual void RemoveChildren();
    // Clears and deletes every child, collapses, frees the text image and the text.
    virtual void Clear();
    virtual ~CTreeNode();

    // As Clear, recursing directly; used before a root is rebuilt.
    void ClearRecursive();
    // Frees the text images of the node's whole subtree below it.
    void DropChildTextImages();
    // A copy of the text (null: none); false when memory runs out.
    bool SetText(const char16_t* text);
    // Appends an owned child and makes this node its parent; false (the child
    // not taken) when the list cannot grow.
    bool AppendChild(CTreeNode* child);
    int32_t Depth() const;

    CTreeNode* parent = nullptr;
    std::vector<CTreeNode*> children;  // owned, in display order
    int32_t expanded = 0;
    char16_t* text = nullptr;          // owned (imagecore/OwnedString.h); may be null
    uint32_t sortKey = 0;
    Bitmap32 textImage;                // coverage mask of the text, made on demand
    int32_t textLimit = 0;             // the width the image was cut to with ".." (0: none)
    uint8_t textCut = 0;               // the image holds the text cut, not whole
    const Bitmap32* icon = nullptr;    // not owned
};

// Sort orders for arrays of node pointers (std::sort comparators).
bool CompareTreeNodesByText(const CTreeNode* a, const CTreeNode* b);
bool CompareTreeNodesByKey(const CTreeNode* a, const CTreeNode* b);

struct TreeRow {
    CTreeNode* node = nullptr;
    int32_t depth = 0;       // ancestors of the node
    uint8_t iconDrawn = 0;
    uint8_t boxDrawn = 0;
    int32_t boxRight = 0;    // x just right of the expand box column
    int32_t rowLeft = 0;     // a press left of it hits no row
    uint8_t textFits = 1;    // the text ended before the right edge when last underlined
    int32_t textX = 0;
    int32_t textTop = 0;
};

class CSTree : public CMoveOverSprite {
public:
    static constexpr int32_t kIndent = 12;
    static constexpr int32_t kScrollBarWidth = 17;
    static constexpr int32_t kScrollBarId = 9;
    static constexpr uint32_t kChildQueryPress = 881;
    static constexpr int32_t kDragDistance = 5;
    static constexpr int32_t kNoBar = -100;

    CSTree();
    ~CSTree() override;

    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseWheel(plat::Point point, int32_t delta) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnLButtonDblClk(plat::Point point, uint32_t flags) override;
    void OnChar(uint32_t, uint32_t, uint32_t) override {}
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(int32_t, uint32_t) override {}
    bool CanFocus() override { return true; }
    void OnCaptureLost() override;
    // A drag's hover row (set by a subclass's OnDragOver) goes with the drag.
    void OnDragLeave() override;
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    void GetValue(char16_t* buffer, size_t size) override;
    void SetValue(const char16_t*) override {}
    // After each row is drawn, with its index and top; nothing here.
    virtual void DrawRowExtra(int32_t row, int32_t top);
    // Draws one row; non-zero when the row lies wholly below the back buffer.
    virtual int32_t DrawRow(int32_t row);

    void SetRoot(CTreeNode* root);
    void RebuildRows();
    void AddRows(CTreeNode* node);
    void SelectRow(int32_t row, bool ensureVisible, bool animate);
    void SelectNode(CTreeNode* node, bool ensureVisible);
    // The node's row, or -1 when no row shows it.
    int32_t RowOfNode(CTreeNode* node);
    // Moves the highlight to the node's row after the rows were rebuilt,
    // without a selection message: the selection itself did not change.
    void KeepNodeSelected(CTreeNode* node);
    CTreeNode* GetSelectedNode();
    void ToggleExpand(int32_t row);
    int32_t RowFromPoint(plat::Point point) const;
    void EnsureRowVisible(int32_t row);
    void UpdateScrollBar();

    // The global alpha of a row's expand box at the tree's current opacity.
    int32_t BoxAlpha(int32_t row) const;
    // Draws the selection bar (content coordinates) into the back buffer.
    void DrawBar(int32_t top, int32_t strength, int32_t height);
    // Renders a node's text image when it is missing (cut to the width it was
    // last fitted to); false when it cannot.
    bool EnsureTextImage(CTreeNode* node);
    // The width a row's text may take when it starts at `textX`, cut with ".."
    // beyond it; 0 (here) lets it run past the edge, where the tip shows it whole.
    virtual int32_t TextRoom(int32_t textX) const;

    int32_t RowCount() const { return int32_t(m_rows.size()); }
    int32_t ContentHeight() const { return RowCount() * m_nRowHeight; }
    bool ScrollBarShown() const { return m_scrollBar.m_bVisible.load() != 0; }
    // The parent when it takes sprite messages, else null.
    CMessageSprite* InputParent() const;

    CTreeNode* m_pRoot = nullptr;
    std::vector<TreeRow> m_rows;
    const Bitmap32* m_pExpandedImage = nullptr;
    const Bitmap32* m_pCollapsedImage = nullptr;
    int32_t m_bClickWaveOnSelect = 1;
    int32_t m_nScroll = 0;
    int32_t m_nRowHeight = 20;
    int32_t m_nSelected = -1;
    int32_t m_nBarTop = kNoBar;
    int32_t m_nHovered = -1;
    int32_t m_nHoveredBox = -1;
    int32_t m_nBarStart = kNoBar;
    int32_t m_bShowSelection = 1;
    int32_t m_bClickOnEmptyClears = 0;
    CSScrollBar m_scrollBar;
    int32_t m_nPressScroll = 0;
    plat::Point m_pressPoint;
    int32_t m_bPressed = 0;

protected:
    void Notify(uint32_t code, uint64_t wparam, uint64_t lparam, void* data);
    bool OverScrollBar(plat::Point point) const;
    // Text grey of the rows, hover underline grey and bar colour (no alpha).
    static uint32_t TextGrey();
    static uint32_t Grey(int slot);
    // Blends a coverage mask in a grey; the pixel's alpha rises to the coverage.
    void DrawTextGrey(const Bitmap32& mask, int32_t x, int32_t y, uint32_t grey);

    int32_t m_nBarProgress = 0;  // this frame's progress of the bar movement (render thread)
};
