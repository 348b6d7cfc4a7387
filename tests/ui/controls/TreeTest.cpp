// The tree control on the headless window.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/Tip.h"
#include "ui/controls/Tree.h"
#include "ui/support/ControlsFixture.h"

namespace {

// A page that answers the tree's child query.
class CQueryPage : public uitest::CFillSprite {
public:
    // Records the query and returns the preset answer: 0 lets the tree handle the press itself, 1
    // takes it away from the tree.
    int32_t OnChildQuery(uint32_t code, uint64_t wparam, uint64_t lparam) override {
        queries.push_back({code, wparam, lparam});
        return answer;
    }
    struct Query {
        uint32_t code;
        // The position packs y into the bits above the low 16 and x into the low 16, with y
        // counted from the top of the row.
        uint64_t row, position;
    };
    std::vector<Query> queries;
    int32_t answer = 0;
};

// Makes a node and hands it to the parent; callers keep the returned pointer only to refer to it
// and do not delete it. A null text is allowed, as the sort test uses it.
CTreeNode* Node(CTreeNode* parent, const char16_t* text) {
    auto* n = new CTreeNode;
    n->SetText(text);
    parent->AppendChild(n);
    return n;
}

// Holds a root with six children, of which only Alpha has children of its own (One and Two). That
// gives six rows while Alpha is collapsed and eight once it is expanded and the rows are rebuilt.
class TreeTest : public uitest::ControlsFixture {
protected:
    // The nodes are built here but the tree is not, so a test can expand Alpha or add nodes before
    // MakeTree builds the rows.
    void SetUp() override {
        ControlsFixture::SetUp();
        alpha = Node(&root, u"Alpha");
        Node(alpha, u"One");
        Node(alpha, u"Two");
        for (const char16_t* t : {u"Beta", u"Gamma", u"Delta", u"Epsilon", u"Zeta"})
            Node(&root, t);
    }
    // The tree goes before the window and page that the base class takes down. It may already be
    // null, since one test destroys it itself. The animation setting is global, so it is switched
    // back on for the tests that follow.
    void TearDown() override {
        SetAnimationSetting(1);
        if (tree)
            tree->Detach();
        tree.reset();
        ControlsFixture::TearDown();
    }
    // The default rectangle gives a view of 200 by 100 pixels, five rows high. The root is set
    // after placing, and one frame is drawn so that tests start from a tree that has been
    // rendered.
    void MakeTree(CSprite* parent, plat::Rect rect = {20, 20, 220, 120}) {
        tree = std::make_unique<CSTree>();
        ASSERT_TRUE(tree->Create(parent, nullptr, 5, rect, 2));
        parent->AddChild(tree.get());
        tree->SetRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        tree->SetRoot(&root);
        driver->Frames(1);
    }
    // Rows are 20 pixels high, so the middle of row 2 at scroll 5 is 2 * 20 + 10 - 5 = 45. The
    // default x lies to the right of the expand box.
    plat::Point RowPoint(int32_t row, int32_t x = 60) {
        return driver->ClientPoint(tree.get(), plat::Point{x, row * 20 + 10 - tree->m_nScroll});
    }
    // The clock first moves past the double-click time, so this press cannot pair with an earlier
    // one.
    void ClickAt(plat::Point p) {
        wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        wnd->DispatchPending();
    }
    // Message events keep their code in the flags field. Without a sprite given, the fixture's
    // page is searched.
    std::vector<uitest::Event> Codes(uint32_t code, uitest::CFillSprite* on = nullptr) {
        std::vector<uitest::Event> out;
        for (const auto& e : (on ? on : page.get())->Of("msg"))
            if (e.flags == code)
                out.push_back(e);
        return out;
    }
    std::vector<std::u16string> RowTexts() {
        std::vector<std::u16string> out;
        for (const TreeRow& r : tree->m_rows)
            out.push_back(r.node->text);
        return out;
    }

    // The rows point at nodes below this root, so it has to outlive the tree.
    CTreeNode root;
    CTreeNode* alpha = nullptr;
    std::unique_ptr<CSTree> tree;
};

TEST_F(TreeTest, RootWithoutChildrenShowsNothing) {
    CTreeNode empty;
    tree = std::make_unique<CSTree>();
    ASSERT_TRUE(tree->Create(page.get(), nullptr, 5, plat::Rect{20, 20, 220, 120}, 2));
    page->AddChild(tree.get());
    tree->SetRect(20, 20, 200, 100);
    tree->SetRoot(&empty);
    driver->Frames(2);
    EXPECT_EQ(tree->RowCount(), 0);
    EXPECT_FALSE(tree->ScrollBarShown());
    // A sample every 7 pixels is enough to show that nothing was painted.
    for (int32_t y = 0; y < 100; y += 7)
        for (int32_t x = 0; x < 200; x += 7)
            ASSERT_EQ(tree->m_backBuffer.Row32(uint32_t(y))[x] >> 24, 0u);
    // With no rows the keys must neither select anything nor post a message, not even the one for
    // going back.
    for (int key : {plat::VK_DOWN, plat::VK_UP, plat::VK_HOME, plat::VK_BACK, plat::VK_ADD})
        tree->OnKeyDown(key, 1, 0);
    wnd->DispatchPending();
    EXPECT_TRUE(page->Of("msg").empty());
    EXPECT_EQ(tree->m_nSelected, -1);
}

TEST_F(TreeTest, RowsIndentTwelvePerLevelAfterTheBoxColumn) {
    alpha->expanded = 1;
    MakeTree(page.get());
    ASSERT_EQ(RowTexts(), (std::vector<std::u16string>{u"Alpha", u"One", u"Two", u"Beta", u"Gamma", u"Delta",
                                                       u"Epsilon", u"Zeta"}));
    // The column is as wide as the skin's picture, so the expected positions are worked out from
    // it. With a box of 9, for example, Alpha's text would start at 12 + 9 + 1 + 4 = 26 and One's
    // at 24 + 9 + 4 = 37.
    const int32_t box = int32_t(tree->m_pExpandedImage->width);
    EXPECT_EQ(tree->m_rows[0].depth, 1);
    EXPECT_EQ(tree->m_rows[0].rowLeft, 12);            // a parent: its box starts the row
    EXPECT_EQ(tree->m_rows[0].boxRight, 12 + box + 1);
    EXPECT_EQ(tree->m_rows[0].textX, 12 + box + 1 + 4);
    EXPECT_EQ(tree->m_rows[1].depth, 2);
    EXPECT_EQ(tree->m_rows[1].rowLeft, 24 + box);      // a leaf: after the empty box column
    EXPECT_EQ(tree->m_rows[1].textX, 24 + box + 4);
    EXPECT_EQ(tree->m_rows[3].rowLeft, 12 + box);
    EXPECT_TRUE(tree->ScrollBarShown());
    // Eight rows of 20 pixels make 160, of which the view shows 100.
    EXPECT_EQ(tree->m_scrollBar.m_nMax.load(), 160);
    EXPECT_EQ(tree->m_scrollBar.m_nPage.load(), 100);
}

TEST_F(TreeTest, ExpandBoxesFadeInWithTheTree) {
    MakeTree(page.get());
    EXPECT_EQ(tree->m_nAlpha.load(), 192);
    // At the tree's resting alpha of 192 the boxes are invisible.
    EXPECT_EQ(tree->BoxAlpha(0), 0);
    // Alpha's box starts at x 12, so 12 + 5 lies inside it, and y 10 is the middle of row 0.
    const plat::Point overBox = driver->ClientPoint(tree.get(), plat::Point{12 + 5, 10});
    driver->MoveTo(overBox);
    driver->Frames(20);
    EXPECT_GT(tree->m_nAlpha.load(), 250);
    tree->m_nAlpha = 255;  // the hover fade itself stops a step short of 255
    EXPECT_EQ(tree->m_nHoveredBox, 0);
    EXPECT_EQ(tree->BoxAlpha(0), 255);
    // With the tree at full alpha only the box under the mouse reaches 255; the other boxes stop
    // at 192.
    EXPECT_EQ(tree->BoxAlpha(1), 192);
}

TEST_F(TreeTest, ClickSelectsAMoveOfFivePixelsDragsTheContent) {
    MakeTree(page.get());
    const plat::Point p = RowPoint(2);
    wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
    driver->MoveTo(p);
    driver->Press(p);
    // Moving up by 5 scrolls the content by 5. Six rows make 120 pixels against a view of 100, so
    // there are 20 to scroll and the move is not clamped.
    driver->MoveTo(plat::Point{p.x, p.y - 5});
    driver->Release(plat::Point{p.x, p.y - 5});
    wnd->DispatchPending();
    EXPECT_EQ(tree->m_nSelected, -1);
    EXPECT_EQ(tree->m_nScroll, 5);
    EXPECT_TRUE(Codes(SM_SELECTION_CHANGED).empty());

    ClickAt(RowPoint(2));  // a click without a move
    EXPECT_EQ(tree->m_nSelected, 2);
    const auto changed = Codes(SM_SELECTION_CHANGED);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].wparam, 2u);
    // Besides the row in wparam, the message carries the node's address in lparam.
    EXPECT_EQ(changed[0].lparam, uint64_t(reinterpret_cast<uintptr_t>(root.children[2])));

    // A press on the expand box toggles; the owner rebuilds on code 2.
    ClickAt(driver->ClientPoint(tree.get(), plat::Point{12 + 5, 10 - tree->m_nScroll}));
    ASSERT_EQ(Codes(SM_TREE_TOGGLE).size(), 1u);
    EXPECT_EQ(alpha->expanded, 1);
    // The toggle flips the node's flag at once, but the row list stays as it was until it is
    // rebuilt: six rows and Alpha's two children make 8.
    tree->RebuildRows();
    EXPECT_EQ(tree->RowCount(), 8);
}

TEST_F(TreeTest, KeysWrapAndStep) {
    MakeTree(page.get());
    SetAnimationSetting(0);
    // Each step starts from the row the one before it left, so their order matters. Up goes from
    // no selection to the last row, and both arrows wrap between 0 and 5. A page is 100 / 20 = 5
    // rows, which takes Page Down from 0 to 5 and Page Up back.
    struct Step {
        int key;
        int32_t selected;
    } steps[] = {{plat::VK_UP, 5},   {plat::VK_DOWN, 0}, {plat::VK_UP, 5},   {plat::VK_DOWN, 0},
                 {plat::VK_NEXT, 5}, {plat::VK_PRIOR, 0}, {plat::VK_END, 5}, {plat::VK_HOME, 0}};
    for (const Step& s : steps) {
        tree->OnKeyDown(s.key, 1, 0);
        EXPECT_EQ(tree->m_nSelected, s.selected) << s.key;
    }
    tree->OnKeyDown(plat::VK_ADD, 1, 0);  // expands the selected Alpha
    EXPECT_EQ(alpha->expanded, 1);
    // Alpha is already expanded, so this key changes nothing and posts nothing; the two toggles
    // counted below are the first expansion and the collapse.
    tree->OnKeyDown(plat::VK_ADD, 1, 0);
    tree->OnKeyDown(189, 1, 0);
    EXPECT_EQ(alpha->expanded, 0);
    tree->OnKeyDown(plat::VK_BACK, 1, 0);
    wnd->DispatchPending();
    EXPECT_EQ(Codes(SM_TREE_TOGGLE).size(), 2u);
    EXPECT_EQ(Codes(SM_TREE_BACK).size(), 1u);
    // Down from no selection starts at row 0.
    tree->SelectRow(-1, false, false);
    tree->OnKeyDown(plat::VK_DOWN, 1, 0);
    EXPECT_EQ(tree->m_nSelected, 0);
}

TEST_F(TreeTest, ReselectingPostsAgainOnlyWithoutShowSelection) {
    MakeTree(page.get());
    tree->SelectRow(1, false, false);
    // Selecting the selected row again posts nothing as long as the selection is shown.
    tree->SelectRow(1, false, false);
    wnd->DispatchPending();
    EXPECT_EQ(Codes(SM_SELECTION_CHANGED).size(), 1u);
    tree->m_bShowSelection = 0;
    tree->SelectRow(1, false, false);
    wnd->DispatchPending();
    // The events are not cleared in between, so the counts add up: one from the first selection
    // and one from this repeat.
    EXPECT_EQ(Codes(SM_SELECTION_CHANGED).size(), 2u);
    // The selected node of a row that is gone is cleared, with code 3.
    tree->m_nSelected = 40;
    EXPECT_EQ(tree->GetSelectedNode(), nullptr);
    wnd->DispatchPending();
    const auto changed = Codes(SM_SELECTION_CHANGED);
    ASSERT_EQ(changed.size(), 3u);
    // The row travels as an unsigned 64-bit value, so it is cast back to compare with -1.
    EXPECT_EQ(int64_t(changed[2].wparam), -1);
}

TEST_F(TreeTest, SelectionBarMovesHalfwayWithTheAnimationSetting) {
    MakeTree(page.get());
    tree->SelectRow(0, false, false);
    driver->Frames(1);
    tree->SelectRow(4, false, true);
    // Selecting only sets the goal; the bar moves when a frame is drawn. Row 4 lies at 80, and
    // each frame covers half of the remaining way: 0, 40, 60.
    EXPECT_EQ(tree->m_nBarTop, 0);
    driver->Frames(1);
    EXPECT_EQ(tree->m_nBarTop, 40);
    driver->Frames(1);
    EXPECT_EQ(tree->m_nBarTop, 60);
    SetAnimationSetting(0);
    tree->SelectRow(1, false, true);
    driver->Frames(1);
    // With animations off the bar jumps straight to row 1, at 20.
    EXPECT_EQ(tree->m_nBarTop, 20);
}

TEST_F(TreeTest, CutRowShowsItsTextAsATipOnceUnderlined) {
    Node(&root, u"A rather long name that the narrow tree cannot show whole");
    MakeTree(page.get(), plat::Rect{20, 20, 140, 200});
    const int32_t last = tree->RowCount() - 1;
    const plat::Point p = RowPoint(last);
    driver->MoveTo(p);
    driver->Frames(1);  // hovered: the underline finds the text cut
    EXPECT_EQ(tree->m_rows[size_t(last)].textFits, 0);
    // Whether the text is cut is known only after the hovered row was drawn, so a second,
    // one-pixel move is needed to bring up the tip.
    driver->MoveTo(plat::Point{p.x + 1, p.y});
    auto* tip = dynamic_cast<CSTip*>(window->m_pTip.get());
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->m_bVisible.load());
    EXPECT_EQ(std::u16string(tip->Text()), u"A rather long name that the narrow tree cannot show whole");
    driver->MoveTo(RowPoint(1));
    driver->Frames(1);
    EXPECT_FALSE(tip->m_bVisible.load());
}

TEST_F(TreeTest, ParentAnsweringTheChildQueryTakesThePress) {
    auto owner = AddChild<CQueryPage>(page.get(), plat::Rect{0, 0, 400, 300});
    // The query goes to the tree's parent, so this sprite takes the place of the fixture's page as
    // the top-level sprite.
    page->Detach();
    window->AddTopLevelSprite(owner.get());
    MakeTree(owner.get());
    owner->answer = 1;
    ClickAt(RowPoint(1, 50));
    ASSERT_FALSE(owner->queries.empty());
    EXPECT_EQ(owner->queries[0].code, 881u);
    EXPECT_EQ(owner->queries[0].row, 1u);
    // The click is at y 30 in the tree, 10 below the top of row 1, and at x 50.
    EXPECT_EQ(owner->queries[0].position, 10u * 65536 + 50);
    EXPECT_EQ(tree->m_nSelected, -1);
    owner->answer = 0;
    ClickAt(RowPoint(1, 50));
    EXPECT_EQ(tree->m_nSelected, 1);
    // The owner is a local and dies before TearDown runs, so the tree has to leave it here.
    tree->Detach();
    tree.reset();
    owner->Detach();
}

TEST_F(TreeTest, DoubleClickWheelAndCollapsedBranches) {
    alpha->expanded = 1;
    MakeTree(page.get());
    const plat::Point p = RowPoint(3);
    wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
    driver->MoveTo(p);
    // The clock is not moved between the two clicks, so they make a double click, which is
    // reported once.
    for (int i = 0; i < 2; ++i) {
        driver->Press(p);
        driver->Release(p);
    }
    wnd->DispatchPending();
    const auto dbl = Codes(SM_TREE_DBLCLK);
    ASSERT_EQ(dbl.size(), 1u);
    EXPECT_EQ(dbl[0].wparam, 3u);

    tree->OnMouseWheel({10, 10}, -120);
    EXPECT_EQ(tree->m_nScroll, 60);  // clamped to 160 - 100
    // The wheel's delta is taken as pixels: 60 - 30 = 30.
    tree->OnMouseWheel({10, 10}, 30);
    EXPECT_EQ(tree->m_nScroll, 30);

    ASSERT_TRUE(alpha->children[0]->textImage.HasPixels());
    alpha->expanded = 0;
    tree->RebuildRows();
    EXPECT_EQ(tree->RowCount(), 6);
    // Rebuilding drops the text images of nodes that no longer have a row.
    EXPECT_FALSE(alpha->children[0]->textImage.HasPixels());
    EXPECT_FALSE(alpha->children[1]->textImage.HasPixels());
}

TEST(TreeNodes, SortOrdersAndClearing) {
    CTreeNode root;
    CTreeNode* b = Node(&root, u"beta");
    CTreeNode* a = Node(&root, u"Alpha");
    CTreeNode* none = Node(&root, nullptr);
    // The largest unsigned key must sort last; compared as a signed number it would be -1 and come
    // first.
    b->sortKey = 0xFFFFFFFFu;
    a->sortKey = 7;
    none->sortKey = 8;
    // A copy is sorted, so the root's own order is left alone.
    std::vector<CTreeNode*> v = root.children;
    std::sort(v.begin(), v.end(), CompareTreeNodesByText);
    // A node without text comes before those that have one.
    EXPECT_EQ(v, (std::vector<CTreeNode*>{none, a, b}));
    std::sort(v.begin(), v.end(), CompareTreeNodesByKey);
    EXPECT_EQ(v, (std::vector<CTreeNode*>{a, none, b}));
    Node(a, u"child");
    // The root has depth 0, so a grandchild has 2.
    EXPECT_EQ(a->children[0]->Depth(), 2);
    a->expanded = 1;
    // Removing the children keeps the node's own text and expanded flag, while Clear also drops
    // the text.
    a->RemoveChildren();
    EXPECT_TRUE(a->children.empty());
    EXPECT_EQ(std::u16string(a->text), u"Alpha");
    EXPECT_EQ(a->expanded, 1);
    root.Clear();
    EXPECT_TRUE(root.children.empty());
    EXPECT_EQ(root.text, nullptr);
}

// Rows rebuilt on one thread while another renders frames and the mouse
// hovers: the drawn positions and the rows are shared under the tree's lock.
TEST_F(TreeTest, RowsRebuiltWhileFramesDrawAndTheMouseHovers) {
    // The extra children make each rebuild switch between 6 and 38 rows, so a reader with an old
    // row count would be far off.
    for (int i = 0; i < 30; ++i)
        Node(alpha, plat::Format(u"A long child name number %d that is cut at the edge", i).c_str());
    MakeTree(page.get(), plat::Rect{20, 20, 140, 300});
    std::atomic<bool> stop{false};
    std::thread render([&] {
        uint32_t now = 5000;
        while (!stop.load())
            window->RenderFrame(now += 30);
    });
    for (int i = 0; i < 200; ++i) {
        alpha->expanded = i % 2;
        tree->RebuildRows();
        driver->MoveTo(RowPoint(i % 12));
        // Some rounds ask for a row that is not there: in round 6 Alpha is collapsed, leaving rows
        // 0 to 5, and row 6 is selected.
        tree->SelectRow(i % 7, true, true);
    }
    // The thread uses locals of this test by reference, and destroying a thread that was not
    // joined ends the program, so it is stopped and joined before the checks.
    stop = true;
    render.join();
    wnd->DispatchPending();
    EXPECT_GT(tree->RowCount(), 0);
}

}  // namespace
