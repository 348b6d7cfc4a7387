// The icon tool bar with the picture view's four buttons.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ui/controls/Button.h"
#include "ui/controls/ToolBar.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Builds a tool bar with four picture buttons and checks where the buttons land, what a click
// posts, and the limits on tips, items and missing pictures. PictureViewBar adds the items before
// Create, then places the bar with SetRect, which lays the buttons out as a row or a column.
class ToolBarTest : public uitest::ControlsFixture {
protected:
    std::unique_ptr<CSToolBar> PictureViewBar(plat::Rect rect) {
        auto bar = std::make_unique<CSToolBar>();
        bar->AddItem(0, u"Zoom in", 0);
        bar->AddItem(1, u"Zoom out", 0);
        bar->AddItem(3, u"Real size", 1);
        bar->AddItem(4, u"Best fit", 0);
        EXPECT_TRUE(bar->Create(page.get(), rect));
        page->AddChild(bar.get());
        bar->SetRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        return bar;
    }
};

TEST_F(ToolBarTest, PictureViewButtonsArePlacedAndPostTheirCommands) {
    auto bar = PictureViewBar({100, 100, 230, 124});
    EXPECT_EQ(bar->GetPreferredLength(), 130u);
    // Buttons are 24 wide, and the third argument of AddItem, set for item 2, puts a gap of 10
    // before it: 24 + 24 + 10 = 58. The last button ends at 82 + 24 = 106, the m_nLength checked
    // below.
    const int32_t lefts[] = {0, 24, 58, 82};
    // A command is 65536 plus the button's id, which is the icon index plus 1: icon 3 gives 65540.
    const uint64_t commands[] = {65537, 65538, 65540, 65541};
    for (size_t i = 0; i < 4; ++i) {
        CSButton* button = bar->m_items[i].button;
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->m_rect.left, lefts[i]);
        EXPECT_EQ(button->m_rect.top, 0);
        EXPECT_EQ(button->Width(), 24);
        EXPECT_EQ(button->Height(), 24);
        EXPECT_EQ(button->m_image.width, 28u);
        EXPECT_EQ(button->m_image.height, 28u);
        EXPECT_EQ(button->m_nId, bar->m_items[i].iconIndex + 1);
        page->events.clear();
        driver->Click(button);
        driver->Frames(1);
        const auto got = Messages(SM_COMMAND);
        ASSERT_EQ(got.size(), 1u) << i;
        EXPECT_EQ(got[0].wparam, commands[i]);
    }
    EXPECT_EQ(bar->m_nLength, 106u);
    EXPECT_EQ(std::u16string(bar->m_items[2].button->TipText()), u"Real size");
}

TEST_F(ToolBarTest, ColumnWhenTallerThanWide) {
    auto bar = PictureViewBar({100, 100, 30, 300});
    bar->SetRect(100, 100, 30, 200);
    // In a column the buttons take the bar's width of 30 as their side, so two of them and the gap
    // of 10 give 70.
    EXPECT_EQ(bar->m_items[2].button->m_rect.top, 70);
    EXPECT_EQ(bar->m_items[2].button->m_rect.left, 0);
    EXPECT_EQ(bar->m_items[3].button->Width(), 30);
}

TEST_F(ToolBarTest, LongTipIsCutAndTheThirtyThirdItemIsDropped) {
    CSToolBar bar;
    const std::u16string tip(200, u't');
    for (int i = 0; i < 33; ++i)
        bar.AddItem(i % 5, tip.c_str(), 0);
    EXPECT_EQ(bar.m_items.size(), 32u);
    // A cut tip keeps 125 characters and gains two dots, 127 in all.
    EXPECT_EQ(std::u16string(bar.m_items[0].tooltip), std::u16string(125, u't') + u"..");
}

TEST_F(ToolBarTest, CreateFailsWithoutTheStripInEitherFolder) {
    CSkinPaths& paths = UIResources().skinPaths;
    const std::u16string skin = paths.skinFolder, basic = paths.basicFolder;
    paths.skinFolder = u"/nonexistent/skin";
    paths.basicFolder = u"/nonexistent/basic";
    CSToolBar bar;
    bar.AddItem(0, u"Zoom in", 0);
    const bool created = bar.Create(page.get(), {0, 0, 30, 24});
    // The paths belong to the shared resources and outlive this bar, so they are put back before
    // anything is checked.
    paths.skinFolder = skin;
    paths.basicFolder = basic;
    EXPECT_FALSE(created);
    EXPECT_EQ(bar.m_items[0].button, nullptr);
}

}  // namespace
