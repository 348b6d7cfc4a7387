// The scroll bar and the vertical frames on the headless window.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "ui/controls/ScrollBar.h"
#include "ui/controls/TabPage.h"
#include "ui/controls/VerticalFrames.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Checks a scroll bar's drawing, arrows, thumb and paging, and a stack of collapsible frames that
// share one control's height, all through simulated mouse input and a fake clock. The scroll bar
// tests set the range, page and position directly, run a frame, then compare positions and message
// counts. The frame tests start from two pages that do not fit open together and follow which one
// gives way after clicks on the bands and after resizing. In both, a frame is run after a change
// before the resulting layout is used.
class ScrollBarTest : public uitest::ControlsFixture {
protected:
    std::unique_ptr<CSScrollBar> Bar(plat::Rect rect, int32_t maximum = 1000, int32_t pageSize = 100,
                                     int32_t pos = 0) {
        auto bar = Control<CSScrollBar>(5, rect, 0);
        bar->m_nMax = maximum;
        bar->m_nPage = pageSize;
        bar->m_nPos = pos;
        driver->Frames(1);
        return bar;
    }
    size_t Count(uint32_t code) { return Messages(code).size(); }
    // Takes a distance along the bar's long side and stays 8 pixels in from the other edge. More
    // than 20 pixels of width counts as horizontal, which holds for the upright bars here because
    // they are 17 wide.
    plat::Point At(const CSprite* bar, int32_t along) {
        return driver->ClientPoint(bar, bar->Width() > 20 ? plat::Point{along, 8} : plat::Point{8, along});
    }
};

TEST_F(ScrollBarTest, TwentyPixelsWideIsVerticalAndTheHorizontalBarIsTheImageTurned) {
    // Range and page are 0 because the reference picture below is only the stretched bar image,
    // with no thumb on it.
    auto vertical = Bar({100, 100, 120, 300}, 0, 0);
    auto horizontal = Bar({200, 100, 400, 121}, 0, 0);
    EXPECT_FALSE(vertical->IsHorizontal());
    EXPECT_TRUE(horizontal->IsHorizontal());
    EXPECT_EQ(horizontal->Length(), 200);
    OwnedBitmap32 upright;
    // The horizontal bar's 200 by 21 pixels with the sides swapped.
    ASSERT_TRUE(upright.Create(21, 200));
    StretchNineSlice(&upright, &UIResources().skinImages.scrollBar, 0, 0);
    std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
    // Column x of the bar is row x of the upright image, and its top row is the upright's right
    // edge: y = 0 reads column 20, y = 20 reads column 0. Every third column is compared.
    for (uint32_t x = 0; x < 200; x += 3)
        for (uint32_t y = 0; y < 21; ++y)
            ASSERT_EQ(horizontal->m_backBuffer.Row32(y)[x], upright.Row32(x)[20 - y]) << x << "," << y;
}

TEST_F(ScrollBarTest, HeldDownArrowStepsAboutFiveTimesASecond) {
    auto bar = Bar({100, 100, 117, 230});
    // The bar is 130 long with a 15 pixel arrow at each end, so 125 lies in the second arrow,
    // which covers 115 to 130.
    driver->MoveTo(At(bar.get(), 125));
    driver->Press(At(bar.get(), 125));
    EXPECT_EQ(bar->m_nPressedPart.load(), 2);
    driver->Frames(33);  // one second of frames on the fake clock
    EXPECT_EQ(Count(SM_SCROLL_ARROW_2), 5u);
    EXPECT_EQ(Count(SM_SCROLL_ARROW), 0u);
    EXPECT_EQ(bar->m_nPos.load(), 0);  // the owner moves the position
    driver->Release(At(bar.get(), 125));
    // Another 600 ms would bring about three more steps if the release did not stop the repeat.
    driver->Frames(20);
    EXPECT_EQ(Count(SM_SCROLL_ARROW_2), 5u);
}

// Each press of an arrow steps, however soon after the last: a press that
// comes as a double-click message, or before the held arrow's next step was due.
TEST_F(ScrollBarTest, EveryPressOfAnArrowSteps) {
    auto bar = Bar({100, 100, 117, 230});
    const plat::Point up = At(bar.get(), 5), down = At(bar.get(), 125);
    for (const int framesApart : {0, 4, 10, 20}) {  // 0, 120, 300 and 600 ms
        for (const bool first : {true, false}) {
            const plat::Point p = first ? up : down;
            // Counts run on through all passes, so each pass compares with its own starting
            // values.
            const size_t back = Count(SM_SCROLL_ARROW), forward = Count(SM_SCROLL_ARROW_2);
            // Separates this pair from the one before, so that its first press is never taken as a
            // double-click.
            wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
            driver->MoveTo(p);
            driver->Press(p);
            driver->Release(p);
            // With 0 frames the first press and release are over before any frame has run, and the
            // step must still be counted.
            driver->Frames(framesApart);
            driver->Press(p);
            driver->Frames(1);
            driver->Release(p);
            driver->Frames(1);
            EXPECT_EQ(Count(SM_SCROLL_ARROW) - back, first ? 2u : 0u) << framesApart;
            EXPECT_EQ(Count(SM_SCROLL_ARROW_2) - forward, first ? 0u : 2u) << framesApart;
        }
    }
    // Three gaps (0, 120 and 300 ms) times two arrows; the 600 ms pairs are too far apart.
    EXPECT_EQ(Recording().doubleClicks, 6);  // the pairs within the double-click time
}

TEST_F(ScrollBarTest, ThumbDragStopsAtMaximumLessPage) {
    auto bar = Bar({100, 100, 117, 230});  // track of 100 pixels, thumb 15..25
    // The thumb is 100 * 100 / 1000 = 10 pixels long and starts right after the first arrow.
    EXPECT_EQ(bar->m_nThumbStart.load(), 15);
    EXPECT_EQ(bar->m_nThumbEnd.load(), 25);
    driver->MoveTo(At(bar.get(), 20));
    driver->Press(At(bar.get(), 20));
    EXPECT_TRUE(bar->m_bDragging);
    // Five pixels into the track, at 10 units a pixel.
    EXPECT_EQ(bar->m_nPressValue, 50);
    driver->MoveTo(At(bar.get(), 60));
    // Pixel 60 stands for (60 - 15) * 10 = 450; less the 50 at the press, the position is 400.
    EXPECT_EQ(bar->m_nPos.load(), 400);
    driver->MoveTo(At(bar.get(), 400));  // far past the end of the bar
    EXPECT_EQ(bar->m_nPos.load(), 900);
    EXPECT_EQ(Count(SM_SCROLLED), 2u);
    driver->Release(At(bar.get(), 400));
    EXPECT_FALSE(bar->m_bDragging);
    driver->Frames(1);
    // 15 + 900 * 100 / 1000 = 105, so the thumb's end touches the second arrow at 115.
    EXPECT_EQ(bar->m_nThumbStart.load(), 105);
    EXPECT_EQ(bar->m_nThumbEnd.load(), 115);
}

TEST_F(ScrollBarTest, PagingStopsAtTheEndsOfTheRange) {
    auto bar = Bar({100, 100, 117, 230}, 1000, 100, 50);  // thumb 20..30
    driver->MoveTo(At(bar.get(), 17));
    driver->Press(At(bar.get(), 17));
    driver->Release(At(bar.get(), 17));
    // A page back from 50 would be -50 and stops at 0.
    EXPECT_EQ(bar->m_nPos.load(), 0);
    bar->m_nPos = 850;
    // The thumb has to be at its new place before the press, or 112 would not be judged against
    // 100..110.
    driver->Frames(1);
    driver->MoveTo(At(bar.get(), 112));  // thumb 100..110
    driver->Press(At(bar.get(), 112));
    driver->Release(At(bar.get(), 112));
    // A page on from 850 would be 950; the limit is 1000 - 100. Setting m_nPos directly sent no
    // message, so the total below is 2.
    EXPECT_EQ(bar->m_nPos.load(), 900);
    EXPECT_EQ(Count(SM_SCROLLED), 2u);
}

TEST_F(ScrollBarTest, BarsNoLongerThanTheirArrowsHaveNoThumb) {
    // At 30 the two arrows leave a track of 0 pixels, and at 20 and 1 less than that, so there is
    // no length to divide by.
    for (int32_t length : {30, 20, 1}) {
        auto bar = Bar({100, 100, 117, 100 + length}, 1000, 100, 300);
        EXPECT_EQ(bar->ValueAt({8, 15}), 0) << length;
        EXPECT_EQ(bar->ValueAt({8, 29}), 0) << length;
        EXPECT_EQ(bar->m_nThumbStart.load(), 0) << length;
        EXPECT_EQ(bar->m_nThumbEnd.load(), 0) << length;
    }
}

class VerticalFramesTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        frames = std::make_unique<CSVerticalFrames>();
        ASSERT_TRUE(frames->Create(page.get(), nullptr, 9, plat::Rect{10, 10, 310, 500}, 0));
        page->AddChild(frames.get());
        // The arguments after the page are its priority and its open height. The two pages with
        // their bands need 628 pixels and the control has 490, so only one can be open.
        ASSERT_EQ(frames->AddFrame(&size, 1, 180), 0);
        ASSERT_EQ(frames->AddFrame(&option, 5, 400), 1);
        driver->Frames(1);
    }
    void ClickBand(int32_t index) {
        // Ten pixels down is the middle of the 20 pixel band. A click on it toggles the frame.
        const plat::Point p = driver->ClientPoint(frames.get(), {100, frames->m_frames[size_t(index)].bandY + 10});
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        driver->Frames(1);
    }
    bool Open(int32_t index) const { return frames->m_frames[size_t(index)].open; }

    CSTabPage size{u"Size"};
    CSTabPage option{u"Options"};
    // Declared after the pages, so it is destroyed first, while the pages added to it still exist.
    std::unique_ptr<CSVerticalFrames> frames;
};

TEST_F(VerticalFramesTest, ShortControlOpensTheHigherPriorityFrame) {
    EXPECT_EQ(size.m_nId, 1);
    EXPECT_EQ(option.m_nId, 2);
    // Adding a page a second time returns its existing index and makes no new frame.
    EXPECT_EQ(frames->AddFrame(&option, 5, 400), 1);
    EXPECT_EQ(frames->m_frames.size(), 2u);
    EXPECT_FALSE(Open(0));
    EXPECT_TRUE(Open(1));
    EXPECT_FALSE(size.m_bVisible.load());
    EXPECT_TRUE(option.m_bVisible.load());
    // The closed first frame takes up only its band, so the second band follows at 28 and its page
    // 20 pixels lower.
    EXPECT_EQ(frames->m_frames[1].bandY, 28);
    EXPECT_EQ(option.m_rect.top, 48);
    EXPECT_EQ(option.Width(), 300 - 16);
    EXPECT_EQ(option.Height(), 400);
    EXPECT_TRUE(size.m_titleImage.HasPixels());
}

TEST_F(VerticalFramesTest, OpeningTheOtherFrameByItsBandClosesTheFirst) {
    ClickBand(0);
    EXPECT_TRUE(Open(0));
    EXPECT_FALSE(Open(1));
    EXPECT_TRUE(size.m_bVisible.load());
    EXPECT_FALSE(option.m_bVisible.load());
    EXPECT_EQ(size.m_rect.top, 28);
    // The open page starts at 28 and is 180 high: 28 + 180 = 208.
    EXPECT_EQ(frames->m_frames[1].bandY, 208);
}

TEST_F(VerticalFramesTest, ClosingTheOnlyOpenFrameLeavesTheOthers) {
    ClickBand(1);
    // The first frame would fit now, but closing one does not open another.
    EXPECT_FALSE(Open(0));
    EXPECT_FALSE(Open(1));
    EXPECT_FALSE(option.m_bVisible.load());
    EXPECT_EQ(frames->m_frames[1].bandY, 28);
    // A tall control opens both by their priorities.
    frames->SetRect(10, 10, 300, 680);
    // Both open take 28 + 180 + 20 + 400 = 628 pixels, which now fit.
    EXPECT_TRUE(Open(0));
    EXPECT_TRUE(Open(1));
}

TEST_F(VerticalFramesTest, ResizingNeverLeavesFramesPastTheControl) {
    ClickBand(0);  // the size page open, the option page closed
    frames->SetRect(10, 10, 300, 500);
    // Resizing lays the frames out by priority again, so the page opened by the click gives way to
    // the one with priority 5.
    EXPECT_FALSE(Open(0));
    EXPECT_TRUE(Open(1));
    EXPECT_LE(option.m_rect.bottom, frames->Height());
}

}  // namespace
