// The main tab strip on a test window: "Go Album", the page a closed tab
// returns to, and files dropped on the tab titles.
#include <gtest/gtest.h>

#include <fstream>

#include "album/MainTabFrame.h"
#include "shell/PageOpen.h"
#include "shell/support/FakeImagePage.h"
#include "support/TempFolder.h"
#include "ui/AnimationSetting.h"
#include "ui/photos/PhotoFixtures.h"
#include "ui/support/ControlsFixture.h"

namespace {

class AlbumTab : public CSTabPage {
public:
    AlbumTab() : CSTabPage(u"Album") { m_nFlags |= kPageAlbum; }
};

class MainTabFrameTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        // Switches without the cross-fade, which waits for frames.
        savedAnimation = GetAnimationSetting();
        SetAnimationSetting(0);
        frame = std::make_unique<CSMainTabFrame>();
        ASSERT_TRUE(frame->Create(page.get(), nullptr, 100, plat::Rect{0, 0, 1000, 600}, 2));
        page->AddChild(frame.get());
        frame->SetRect(0, 0, 1000, 600);
        ASSERT_GE(frame->AddPage(&album), 0);
        MainPageHost() = PageHost{window.get(), frame.get(), 0};
    }
    void TearDown() override {
        MainPageHost() = PageHost{};
        for (int32_t i = frame->PageCount() - 1; i > 0; --i)
            Remove(frame->Page(i));
        frame->Detach();
        frame->Release(0);
        frame.reset();
        SetAnimationSetting(savedAnimation);
        ControlsFixture::TearDown();
    }
    CSTabPage* AddPicture(const char16_t* title) {
        auto* p = new shelltest::CFakeImagePage(title);
        p->m_bOwned = 1;
        EXPECT_GE(frame->AddPage(p), 0);
        return p;
    }
    // The frame lets the page go; deleting it is the caller's part.
    void Remove(CSTabPage* p) {
        frame->RemovePage(p);
        p->Release(1);
        delete p;
    }

    int32_t savedAnimation = 0;
    shelltest::CFakePageFactory factory;
    AlbumTab album;
    std::unique_ptr<CSMainTabFrame> frame;
};

TEST_F(MainTabFrameTest, TabsAreWiderAndGoAlbumShowsOnceTheAlbumTabScrolledAway) {
    int32_t left = 0, right = 0;
    frame->GetTabExtent(0, &left, &right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, int32_t(album.m_titleImage.width) + 65);
    EXPECT_EQ(frame->m_nTabLeft, 150);
    EXPECT_EQ(frame->m_nTabRight, 950);

    CSTabPage* picture = AddPicture(u"one.jpg");
    frame->SelectPage(picture, true);
    frame->m_nTargetScroll = right;
    frame->UpdateScrollButtons();
    EXPECT_TRUE(frame->m_goAlbum.m_bVisible);
    frame->m_nTargetScroll = right - 1;
    frame->UpdateScrollButtons();
    EXPECT_FALSE(frame->m_goAlbum.m_bVisible);

    frame->m_nTargetScroll = right;
    SpriteMessage go{nullptr, frame.get(), SM_COMMAND, 0, CSMainTabFrame::kGoAlbumId, 0};
    frame->OnSpriteMessage(&go);
    EXPECT_EQ(frame->Current(), 0);
    EXPECT_EQ(frame->m_nTargetScroll, 0);
}

TEST_F(MainTabFrameTest, ClosingTheCurrentTabReturnsToTheAlbumWithThreePages) {
    CSTabPage* first = AddPicture(u"one.jpg");
    CSTabPage* second = AddPicture(u"two.jpg");
    frame->SelectPage(first, true);
    frame->SelectPage(second, true);
    Remove(second);
    EXPECT_EQ(frame->Current(), 0) << "back to the album";

    // With the album and one other tab, the tab frame's own rule applies.
    CSTabPage* third = AddPicture(u"three.jpg");
    frame->SelectPage(third, true);
    frame->SelectPage(first, true);
    Remove(third);  // not the current one
    Remove(first);
    EXPECT_EQ(frame->Current(), 0);
    EXPECT_EQ(frame->PageCount(), 1);
}

// The shell closes pages through the tab frame it knows as a plain CSTabFrame.
TEST_F(MainTabFrameTest, ClosingATabThroughTheShellReturnsToTheAlbum) {
    CSTabPage* first = AddPicture(u"one.jpg");
    CSTabPage* second = AddPicture(u"two.jpg");
    frame->SelectPage(first, true);
    frame->SelectPage(second, true);
    EXPECT_EQ(ClosePage(second), 1);
    EXPECT_EQ(frame->PageCount(), 2);
    EXPECT_EQ(frame->Current(), 0) << "back to the album";
}

TEST_F(MainTabFrameTest, FilesDroppedOnTheTitlesOpenPictureTabsOnly) {
    TempFolder folder;
    const std::u16string photo = phototest::WriteJpeg(folder.Path(), "a.jpg", 8, 8, 10, 20, 30);
    ASSERT_FALSE(photo.empty());
    std::ofstream(folder / "notes.txt") << "text";
    plat::DropFiles drop;
    drop.files = {photo, plat::FromUtf8(folder / "notes.txt")};
    EXPECT_EQ(frame->OnDropFiles(plat::Point{400, 10}, &drop), 1);
    EXPECT_EQ(frame->PageCount(), 2);

    // While the current page runs an operation, drops are refused.
    frame->m_bSwitchAllowed = 0;
    EXPECT_EQ(frame->OnDropFiles(plat::Point{400, 10}, &drop), 0);
    EXPECT_EQ(frame->PageCount(), 2);
}

}  // namespace
