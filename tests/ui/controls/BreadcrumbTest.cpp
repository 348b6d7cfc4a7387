// The breadcrumb bar: fitting and squeezing the path, clicks on segments, the
// sibling menu after hovering, blank names and the chevrons of a 20-pixel bar.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/controls/Breadcrumb.h"
#include "ui/controls/Tree.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Builds a small folder tree and a breadcrumb bar on the fixture's page, then reads the bar's
// segments and pixels or the messages that reach the page. One bar exists at a time.
class BreadcrumbTest : public uitest::ControlsFixture {
protected:
    // A chain of nodes under a root; returns the deepest.
    CTreeNode* Chain(const std::vector<std::u16string>& names) {
        // At least one name is needed, since the first becomes the root. Root is the one node the
        // test holds an owning pointer to; the rest are reached through their parent.
        root = std::make_unique<CTreeNode>();
        root->SetText(names[0].c_str());
        CTreeNode* at = root.get();
        for (size_t i = 1; i < names.size(); ++i)
            at = Child(at, names[i]);
        return at;
    }
    CTreeNode* Child(CTreeNode* parent, const std::u16string& name) {
        auto* node = new CTreeNode;
        node->SetText(name.c_str());
        EXPECT_TRUE(parent->AppendChild(node));
        return node;
    }
    CSTreeTag* Bar(int32_t width, int32_t height = 20) {
        // Calling this again destroys the previous bar, so a pointer returned earlier must not be
        // used afterwards.
        bar = std::make_unique<CSTreeTag>();
        EXPECT_TRUE(bar->Create(page.get(), nullptr, 5, plat::Rect{10, 10, 10 + width, 10 + height}, 0));
        page->AddChild(bar.get());
        bar->SetRect(10, 10, width, height);
        return bar.get();
    }
    void TearDown() override {
        // The bar leaves the page before it is destroyed, and it goes before the tree because its
        // segments point at the nodes. The page and windows go last, in the base class.
        if (bar)
            bar->Detach();
        bar.reset();
        root.reset();
        ControlsFixture::TearDown();
    }
    std::vector<uint64_t> Picks() {
        // One frame delivers the messages still queued. The events are cleared afterwards, so each
        // call returns just the picks made since the previous one, as node addresses.
        driver->Frames(1);
        std::vector<uint64_t> out;
        for (const uitest::Event& e : Messages(SM_BREADCRUMB_PICK))
            out.push_back(e.lparam);
        page->events.clear();
        return out;
    }
    // The point is in the bar's own coordinates, ready to be passed straight to its mouse
    // handlers.
    plat::Point SegmentMiddle(int32_t i) const {
        const TagSegment& s = bar->m_segments[size_t(i)];
        return {s.x + s.width / 2, bar->Height() / 2};
    }

    std::unique_ptr<CTreeNode> root;
    std::unique_ptr<CSTreeTag> bar;
};

TEST_F(BreadcrumbTest, FiveShortFoldersAllShowRootAtTheLeft) {
    CTreeNode* leaf = Chain({u"home", u"ann", u"pics", u"2024", u"trip"});
    Bar(600)->SetCurrentNode(leaf);
    driver->Frames(1);
    ASSERT_EQ(bar->m_nVisible, 5);
    // Segments are stored from the current node upwards: index 0 is the leaf and the highest index
    // the root. On screen the order is reversed, so the loop below walks down from 4 while x grows
    // from 0.
    EXPECT_EQ(bar->m_segments[4].node, root.get());
    EXPECT_EQ(bar->m_segments[4].x, 0);
    int32_t x = 0;
    for (int32_t i = 4; i >= 0; --i) {
        EXPECT_EQ(bar->m_segments[size_t(i)].x, x);
        EXPECT_EQ(bar->m_segments[size_t(i)].width, int32_t(bar->m_segments[size_t(i)].textImage->width) + 10);
        x += bar->m_segments[size_t(i)].width;
    }
}

TEST_F(BreadcrumbTest, LongNamesAreSqueezedToThreeAndNeverBelowTen) {
    const std::u16string longName(60, u'W');
    CTreeNode* leaf = Chain({u"root", longName + u"1", longName + u"2", longName + u"3"});
    Bar(400)->SetCurrentNode(leaf);
    driver->Frames(1);
    // Four nodes are in the path but three fit the limit, so the root is dropped and the nearest
    // three stay.
    ASSERT_EQ(bar->m_nVisible, 3);
    int32_t sum = 0;
    for (int32_t i = 0; i < 3; ++i) {
        sum += bar->m_segments[size_t(i)].width;
        EXPECT_LT(bar->m_segments[size_t(i)].width, int32_t(bar->m_segments[size_t(i)].textImage->width) + 10);
    }
    EXPECT_LE(sum, 400);
    // Rounding may cost a few pixels but no more: the squeezed widths must add up to between 389
    // and 400.
    EXPECT_GT(sum, 400 - 4 * 3);
    // The cut is marked by two dots after the text, on its last row.
    const TagSegment& current = bar->m_segments[0];
    // A cut segment gives up 18 pixels, 8 at its right end and 10 beside the text. The text
    // therefore takes all the remaining room, and the centring term on the next line comes to
    // zero, so left equals current.x.
    const int32_t columns = current.width - 18;
    const int32_t left = current.x + (current.width - 8 - columns - 10) / 2;
    const int32_t row = (20 - 14) / 2 + int32_t(current.textImage->height) - 1;
    EXPECT_EQ(bar->m_backBuffer.Row32(uint32_t(row))[left + columns + 4], SkinGrey(128));

    // A bar too narrow for anything: every width stops at 10.
    Bar(20)->SetCurrentNode(leaf);
    // Checked before any frame is rendered, so the layout must be finished when SetCurrentNode
    // returns. Three widths of 10 make 30 pixels in a 20-pixel bar, and the frame that follows
    // draws them in that state.
    ASSERT_EQ(bar->m_nVisible, 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(bar->m_segments[size_t(i)].width, 10);
    driver->Frames(1);
}

TEST_F(BreadcrumbTest, CurrentSegmentDoesNothingAndAParentIsPicked) {
    CTreeNode* leaf = Chain({u"home", u"ann", u"pics"});
    Bar(600)->SetCurrentNode(leaf);
    driver->Frames(1);
    // Segment 0 is the folder already shown, so pressing and releasing on it sends no pick. The
    // same pair on segment 1 picks its parent.
    bar->OnLButtonDown(SegmentMiddle(0), 0);
    bar->OnLButtonUp(SegmentMiddle(0), 0);
    EXPECT_TRUE(Picks().empty());
    bar->OnLButtonDown(SegmentMiddle(1), 0);
    bar->OnLButtonUp(SegmentMiddle(1), 0);
    EXPECT_EQ(Picks(), (std::vector<uint64_t>{reinterpret_cast<uint64_t>(leaf->parent)}));
    EXPECT_EQ(bar->m_nPressed.load(), -1);
}

TEST_F(BreadcrumbTest, HoveringOpensTheSiblingMenu) {
    CTreeNode* only = Chain({u"home", u"single", u"pics"});
    Bar(600)->SetCurrentNode(only);
    driver->Frames(1);
    // "pics" is the only child of "single": hovering it for ten frames opens nothing.
    bar->m_nHovered = 0;
    // Eleven frames are enough to open a menu where there are siblings, as the second half shows
    // with 9 + 2, so an empty menu here is due to the lack of siblings and not to the time.
    driver->Frames(11);
    EXPECT_EQ(bar->m_menu.ItemCount(), 0u);

    CTreeNode* parent = only->parent;
    CTreeNode* second = Child(parent, u"second");
    Child(parent, u"third");
    bar->SetCurrentNode(second);
    driver->Frames(1);
    // The hovered index is set directly, without moving the mouse. Opening the menu puts it back
    // to -1.
    bar->m_nHovered = 0;
    driver->Frames(9);
    EXPECT_EQ(bar->m_menu.ItemCount(), 0u);  // the glow is not at 100 yet
    driver->Frames(2);
    // Two siblings, a separator and the current node make four entries. A command id is the
    // child's position plus one, whatever the menu order: "second" is listed last but keeps id 2.
    ASSERT_EQ(bar->m_menu.ItemCount(), 4u);
    EXPECT_EQ(std::u16string(bar->m_menu.Item(0)->caption), u"pics");
    EXPECT_EQ(bar->m_menu.Item(0)->commandId, 1u);
    EXPECT_EQ(std::u16string(bar->m_menu.Item(1)->caption), u"third");
    EXPECT_EQ(bar->m_menu.Item(1)->commandId, 3u);
    EXPECT_EQ(bar->m_menu.Item(2)->separator, 1);
    EXPECT_EQ(std::u16string(bar->m_menu.Item(3)->caption), u"second");
    EXPECT_EQ(bar->m_menu.Item(3)->commandId, 2u);
    EXPECT_EQ(bar->m_nHovered.load(), -1);
    // A choice goes to the parent as a pick of that child.
    page->events.clear();
    // Id 3 maps back to children[2], "third". Id 4 is one past the three children and must be
    // ignored.
    SpriteMessage choice{nullptr, bar.get(), SM_MENU_ITEM, 0, 3, 0};
    bar->OnSpriteMessage(&choice);
    EXPECT_EQ(Picks(), (std::vector<uint64_t>{reinterpret_cast<uint64_t>(parent->children[2])}));
    SpriteMessage outOfRange{nullptr, bar.get(), SM_MENU_ITEM, 0, 4, 0};
    bar->OnSpriteMessage(&outOfRange);
    EXPECT_TRUE(Picks().empty());
}

TEST_F(BreadcrumbTest, EmptyNameIsABlankSegmentAndChevronsSitInATwentyPixelBar) {
    CTreeNode* leaf = Chain({u"home", u"", u"pics"});
    Bar(600)->SetCurrentNode(leaf);
    driver->Frames(1);
    ASSERT_EQ(bar->m_nVisible, 3);
    // An empty name is replaced by a single space, which gives the segment some text width on top
    // of the 10 pixels of margin.
    EXPECT_EQ(bar->GetNodeText(leaf->parent), u" ");
    EXPECT_GT(bar->m_segments[1].width, 10);
    // Every segment but the current one ends with a chevron of three 2 x 2
    // squares, y0 = (20 - 6) / 2.
    const uint32_t grey = SkinGrey(128);
    for (int32_t i = 1; i < 3; ++i) {
        const TagSegment& s = bar->m_segments[size_t(i)];
        const int32_t x0 = s.x + s.width - 7;
        // The six points are the upper left and lower right pixels of the three squares, which
        // start at rows 7, 9 and 11; the middle one is shifted two pixels to the right to form the
        // tip.
        for (const plat::Point p : {plat::Point{x0, 7}, plat::Point{x0 + 1, 8}, plat::Point{x0 + 2, 9},
                                    plat::Point{x0 + 3, 10}, plat::Point{x0, 11}, plat::Point{x0 + 1, 12}})
            EXPECT_EQ(bar->m_backBuffer.Row32(uint32_t(p.y))[p.x], grey) << i << ": " << p.x << "," << p.y;
    }
    const TagSegment& current = bar->m_segments[0];
    // The current segment has no chevron, so the same spot in it is still an untouched zero pixel.
    EXPECT_EQ(bar->m_backBuffer.Row32(7)[current.x + current.width - 7], 0u);
}

}  // namespace
