// An enlarger tab in the whole program, as a photo on the command line opens
// it on a 1280 x 800 desktop. The main window's tab frame composes its own
// pixels only in the tiles that reach its border, so its middle is the page's
// to cover: the left column, whose title bands are translucent, must look the
// same in every 64-pixel tile of the window, hovered or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "album/AlbumPage.h"
#include "enlarger/EnlargerPage.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/File.h"
#include "shell/AlbumHooks.h"
#include "shell/support/AppFixture.h"

namespace {

using uitest::CUiDriver;

class EnlargerTab : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        savedHooks = MainAlbumHooks();
        RegisterAlbum();
        RegisterEnlargerPage();
        screen.workArea = screen.screen = plat::Rect{0, 0, 1280, 800};
        std::filesystem::create_directories(root + "/photos");
        const std::vector<uint8_t> jpeg = testexif::PlainJpeg(320, 240, 5);
        photo = Home("photos/p1.jpg");
        ASSERT_TRUE(plat::WriteFileAtomic(photo, jpeg.data(), jpeg.size()));
    }
    void TearDown() override {
        AppFixture::TearDown();
        MainAlbumHooks() = savedHooks;
    }
    CEnlargerPage* Page() {
        CSTabFrame* tabs = window ? window->TabFrame() : nullptr;
        return tabs && tabs->PageCount() == 2 ? dynamic_cast<CEnlargerPage*>(tabs->Page(1)) : nullptr;
    }
    bool Settled() {
        CEnlargerPage* page = Page();
        return page && !theAlgorithmThread.m_bBusy.load() && !page->m_bRunning && page->m_view.HasDisplay();
    }
    // The column as composed: every pixel opaque (nothing of the cleared tile
    // shows through), and each band's second row, beside its title, one colour.
    void ExpectColumnEven(const char* when) {
        SCOPED_TRACE(when);
        CEnlargerPage* page = Page();
        ASSERT_NE(page, nullptr);
        plat::Rect column{0, 0, page->m_frames.Width(), page->Height()};
        page->RectToWindow(column);
        std::ostringstream seen;
        int see = 3;
        for (int32_t y = column.top; y < column.bottom; ++y)
            for (int32_t x = column.left; x < column.right; ++x)
                if (const uint32_t p = driver->ComposedPixel(x, y); p >> 24 != 0xFF && see-- > 0)
                    seen << " (" << x << ", " << y << ") " << std::hex << std::showbase << p << std::dec;
        EXPECT_EQ(seen.str(), "") << "translucent pixels of the column reach the window";

        const CSVerticalFrames& frames = page->m_frames;
        for (const FrameSlot& slot : frames.m_frames) {
            const int32_t bw = frames.Width(), tw = int32_t(slot.frame->m_titleImage.width);
            const int32_t titleLeft = CSVerticalFrames::kMargin + (bw - 2 * CSVerticalFrames::kMargin - tw) / 2;
            plat::Point first{CSVerticalFrames::kMargin, slot.bandY + 1};
            frames.PointToWindow(first);
            const uint32_t expected = driver->ComposedPixel(first.x, first.y);
            for (int32_t x = CSVerticalFrames::kMargin; x < bw - CSVerticalFrames::kMargin - 1; ++x) {
                if (x >= titleLeft && x < titleLeft + tw)
                    continue;
                plat::Point p{x, slot.bandY + 1};
                frames.PointToWindow(p);
                ASSERT_EQ(driver->ComposedPixel(p.x, p.y), expected)
                    << plat::ToUtf8(slot.frame->Title()) << " band at window x " << p.x;
            }
        }
    }

    AlbumHooks savedHooks;
    std::u16string photo;
};

TEST_F(EnlargerTab, TheLeftColumnLooksTheSameInEveryTile) {
    const int code = Run({photo}, {Started(), CUiDriver::WaitFor([this] { return Settled(); }),
                                   CUiDriver::Act([this] {
                                       ASSERT_EQ(Page()->m_frames.m_frames.size(), 2u);
                                       ASSERT_TRUE(Page()->m_frames.m_frames[1].open);
                                       driver->Frames(2);
                                       ExpectColumnEven("as opened");
                                       // The pointer over the option page's band.
                                       const CSVerticalFrames& frames = Page()->m_frames;
                                       driver->MoveTo(driver->ClientPoint(
                                           &frames, plat::Point{frames.Width() / 2, frames.m_frames[1].bandY + 10}));
                                       driver->Frames(2);
                                       EXPECT_EQ(frames.m_nHoveredBand.load(), 1);
                                       ExpectColumnEven("hovered");
                                   }),
                                   Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
