// The flat list and the editor panels built on it, on the headless window.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imagecore/Document.h"
#include "imagecore/SavedArea.h"
#include "imagecore/UndoHistory.h"
#include "platform/Text.h"
#include "ui/controls/EditorPanels.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/Tip.h"
#include "ui/support/ControlsFixture.h"

namespace {

// The lists are locals of each test and join the page through AddChild, so a test detaches its
// list before the list goes out of scope. The helpers read the rows and the posted selection
// messages, which tells what is shown apart from what the parent was told.
class FlatSimpleListTest : public uitest::ControlsFixture {
protected:
    void TearDown() override {
        // One test installs the history panel's hook. Clearing it here keeps the hook from staying
        // installed for the tests that follow.
        InstallRefreshHistoryPanelHook(nullptr);
        ControlsFixture::TearDown();
    }
    void CreateList(CFlatSimpleList& list, int32_t id = 7) {
        ASSERT_TRUE(list.Create(page.get(), nullptr, id, plat::Rect{20, 20, 220, 220}, 2));
        page->AddChild(&list);
        // Create takes the edges of the rectangle, while SetRect takes a position with a width and
        // height. Both describe the same 200 by 200 pixels.
        list.SetRect(20, 20, 200, 200);
    }
    // Reads the laid-out rows and not the root's children, so it gives the texts in the order of
    // display.
    std::vector<std::u16string> Texts(const CFlatSimpleList& list) {
        std::vector<std::u16string> out;
        for (const TreeRow& r : list.m_rows)
            out.push_back(r.node->text);
        return out;
    }
    size_t Selections() { return Messages(SM_SELECTION_CHANGED).size(); }
};

TEST_F(FlatSimpleListTest, FirstItemInstallsTheRootAndItemsAreNotIndented) {
    CFlatSimpleList list;
    CreateList(list);
    OwnedBitmap32 icon;
    ASSERT_EQ(icon.Create(10, 10), 1);
    std::memset(icon.pixels, 0xFF, icon.byteSize);
    EXPECT_EQ(list.AddItem(u"First", nullptr), 0);
    EXPECT_EQ(list.m_pRoot, &list.m_root);
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.AddItem(u"Second", &icon), 1);
    EXPECT_EQ(Texts(list), (std::vector<std::u16string>{u"First", u"Second"}));
    driver->Frames(1);
    const int32_t box = int32_t(list.m_pExpandedImage->width);
    EXPECT_EQ(list.m_rows[0].depth, 0);
    // The width of the expand image stays free to the left of each item, although a flat list has
    // nothing to expand.
    EXPECT_EQ(list.m_rows[0].rowLeft, box);
    EXPECT_EQ(list.m_rows[0].textX, box + 4);
    EXPECT_EQ(list.m_rows[1].iconDrawn, 1);
    // The icon is 10 pixels wide, followed by 1 pixel and the same gap of 4 as in a row without an
    // icon.
    EXPECT_EQ(list.m_rows[1].textX, box + 10 + 1 + 4);
    // The three samples lie in the top row, the rightmost column and the bottom left corner, and
    // all have the colour of the frame.
    EXPECT_EQ(list.m_backBuffer.Row32(0)[50], 0x40FFFFFFu);
    EXPECT_EQ(list.m_backBuffer.Row32(120)[199], 0x40FFFFFFu);
    EXPECT_EQ(list.m_backBuffer.Row32(199)[0], 0x40FFFFFFu);
    list.Detach();
}

// A text too wide for its row ends in ".." at the right edge, as the other
// lists cut theirs, and the tip still shows it whole; a wider list shows it
// whole again.
TEST_F(FlatSimpleListTest, AWideTextIsCutWithDotsAndShownWholeAsATip) {
    CFlatSimpleList list;
    CreateList(list);
    list.SetRect(20, 20, 120, 200);
    const std::u16string wide = u"a-very-long-tag-from-elsewhere-in-the-index";
    list.AddItem(u"sea", nullptr);
    list.AddItem(wide.c_str(), nullptr);
    driver->Frames(1);
    // The space for a text ends 2 pixels before the list's right edge. The row is looked up at
    // each call, so the value follows a change of the list's width.
    const auto room = [&](int32_t row) { return list.Width() - 2 - list.m_rows[size_t(row)].textX; };
    const CTreeNode* shortNode = list.m_rows[0].node;
    const CTreeNode* wideNode = list.m_rows[1].node;
    EXPECT_EQ(shortNode->textCut, 0);
    EXPECT_EQ(wideNode->textCut, 1);
    EXPECT_LE(int32_t(wideNode->textImage.width), room(1));

    // Rows are 20 pixels high, so 1 * 20 + 10 is the middle of the second row.
    const plat::Point p = driver->ClientPoint(&list, plat::Point{40, 1 * 20 + 10});
    driver->MoveTo(p);
    driver->Frames(1);  // hovered: the underline finds the text cut
    // The tip needs another mouse move after the frame, because drawing the hovered row is what
    // finds the text cut.
    driver->MoveTo(plat::Point{p.x + 1, p.y});
    auto* tip = dynamic_cast<CSTip*>(window->m_pTip.get());
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->m_bVisible.load());
    EXPECT_EQ(std::u16string(tip->Text()), wide);

    list.SetRect(20, 20, 600, 200);
    driver->Frames(1);
    EXPECT_EQ(wideNode->textCut, 0);
    EXPECT_LT(int32_t(wideNode->textImage.width), room(1));
    list.Detach();
}

TEST_F(FlatSimpleListTest, RemovingAllItemsPostsNothingAndLeavesNoSelection) {
    CFlatSimpleList list;
    CreateList(list);
    list.RemoveAllItems();  // before any item: installs the root
    EXPECT_EQ(list.m_pRoot, &list.m_root);
    for (const char16_t* t : {u"a", u"b", u"c"})
        list.AddItem(t, nullptr);
    // Selecting a row posts one message, which is counted after dispatch. It is the baseline for
    // showing that the removal adds none.
    list.SelectRow(1, false, false);
    wnd->DispatchPending();
    EXPECT_EQ(Selections(), 1u);
    list.RemoveAllItems();
    wnd->DispatchPending();
    EXPECT_EQ(Selections(), 1u);
    // Minus one means no selection. The old index 1 would point past the end of the emptied list.
    EXPECT_EQ(list.m_nSelected, -1);
    EXPECT_EQ(list.RowCount(), 0);
    EXPECT_TRUE(list.m_root.children.empty());
    // Draws the list once with no rows, the case left after everything is removed.
    driver->Frames(1);
    list.Detach();
}

TEST_F(FlatSimpleListTest, HistoryPanelListsTheStepsOfTheUndoHistory) {
    CHistoryPanel panel;
    CreateList(panel.list);
    ASSERT_TRUE(panel.buttons.Create(page.get(), nullptr, 8, plat::Rect{20, 230, 220, 260}, 2));
    page->AddChild(&panel.buttons);
    ASSERT_EQ(panel.buttons.AddItem(CHistoryPanel::kMarkedStepsItem, plat::Rect{0, 0, 40, 30}, PanelItem::kButton,
                                    u"x", nullptr, nullptr),
              1);
    // The marker is the icon of steps whose extraFlag is set. The checks compare its address, so
    // its pixels do not matter.
    ASSERT_EQ(panel.marker.Create(8, 8), 1);
    CUndoHistory history;
    for (const char16_t* text : {u"Open", u"Brush", u"Crop"}) {
        HistoryEntry entry{};
        plat::StrCopy(entry.description, kHistoryTextLength, text);
        entry.type = kStepDocument;
        entry.layerId = -1;
        // Only "Brush" starts with B, so exactly one of the three steps is marked.
        entry.extraFlag = text[0] == u'B';
        ASSERT_EQ(history.AppendHistoryEntry(entry), 1);
    }
    // The current step is an index from 0, so 2 is "Crop" and becomes the selected row.
    history.current = 2;
    history.panel = &panel;
    InstallHistoryPanelHook();
    RefreshHistoryPanel(history.panel, &history);  // as the history does after a step
    EXPECT_EQ(Texts(panel.list), (std::vector<std::u16string>{u"Open", u"Brush", u"Crop"}));
    EXPECT_EQ(panel.list.m_root.children[0]->icon, nullptr);
    EXPECT_EQ(panel.list.m_root.children[1]->icon, &panel.marker);
    EXPECT_EQ(panel.list.m_nSelected, 2);
    EXPECT_EQ(panel.buttons.FindItem(CHistoryPanel::kMarkedStepsItem)->enabled, 1);

    // This was the only marked step, so clearing it must disable the button at the next refresh.
    history.entries[1].extraFlag = 0;
    history.current = 0;
    RefreshHistoryPanel(history.panel, &history);
    EXPECT_EQ(panel.list.m_nSelected, 0);
    EXPECT_EQ(panel.buttons.FindItem(CHistoryPanel::kMarkedStepsItem)->enabled, 0);
    driver->Frames(1);
    panel.list.Detach();
    panel.buttons.Detach();
}

TEST_F(FlatSimpleListTest, SavedAreaPanelShowsThumbnailsAndKeepsAnAreaAFailedSaveNamed) {
    CSavedAreaPanel panel;
    CreateList(panel.list);
    CZKDoc doc;
    panel.document = &doc;
    // The refresh reports false while the document has no saved areas.
    EXPECT_FALSE(RefreshSavedAreaList(&panel));  // no areas
    doc.width = 400;
    doc.height = 300;
    ASSERT_EQ(doc.selection.Create(400, 300), 1);
    std::memset(doc.selection.pixels, 0, doc.selection.byteSize);
    // A single selected pixel at column 200 of row 100 makes the bounds of the saved area easy to
    // check.
    doc.selection.Row(100)[200] = 255;
    // The two lengths lie on either side of the limit. Thirty characters are kept whole, while 31
    // become 29 and two dots.
    const std::u16string thirtyOne(31, u'n'), thirty(30, u'm');
    EXPECT_TRUE(FindOrAddSavedArea(&panel, thirtyOne.c_str()));
    EXPECT_TRUE(FindOrAddSavedArea(&panel, thirty.c_str()));
    ASSERT_EQ(doc.areas.size(), 2u);
    EXPECT_EQ(std::u16string(doc.areas[0]->name), std::u16string(29, u'n') + u"..");
    EXPECT_EQ(std::u16string(doc.areas[1]->name), thirty);
    // The mask is cut to the bounds of the selection, so one pixel gives a left edge of 200 and a
    // width of 1.
    EXPECT_EQ(doc.areas[0]->left, 200);
    EXPECT_EQ(doc.areas[0]->mask.width, 1u);
    ASSERT_EQ(panel.list.RowCount(), 2);
    EXPECT_EQ(panel.list.m_rows[0].node->icon, &doc.areas[0]->image);
    // The 400 by 300 document is shown at a tenth of its size, which keeps its proportions.
    EXPECT_EQ(doc.areas[0]->image.width, 40u);
    EXPECT_EQ(doc.areas[0]->image.height, 30u);

    std::memset(doc.selection.pixels, 0, doc.selection.byteSize);
    // The name exists already and the selection is now empty. The call still returns true and must
    // not replace the old mask with nothing.
    EXPECT_TRUE(FindOrAddSavedArea(&panel, thirty.c_str()));  // nothing to save: the area stays
    ASSERT_EQ(doc.areas.size(), 2u);
    EXPECT_EQ(doc.areas[1]->left, 200);
    EXPECT_EQ(Texts(panel.list), (std::vector<std::u16string>{std::u16string(29, u'n') + u"..", thirty}));

    Plane8 mask;
    // Expands the cropped mask to the size of the document again, so the pixel must be back at its
    // old place.
    ASSERT_EQ(mask.CopyAreaMask(400, 300, doc.areas[1]), 1);
    EXPECT_EQ(mask.Row(100)[200], 255);
    ReleasePixels(&mask);
    driver->Frames(1);
    // The rows' icons point into the areas of doc, which is destroyed before the panel because it
    // is declared later. The list leaves the page before that happens.
    panel.list.Detach();
}

}  // namespace
