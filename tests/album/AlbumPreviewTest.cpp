// The album's photo preview on a test window with photos the tests write:
// fitting, the zoom steps and their anchor, stepping through the folder with
// its cross-fade, clicks and swipes, and photos that cannot be loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "album/AlbumPreview.h"
#include "platform/Cursor.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "ui/support/ControlsFixture.h"

namespace album_preview_test {

namespace {

std::vector<int32_t> Edges(const plat::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

class AlbumPreviewTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        ASSERT_TRUE(preview.Create(page.get(), nullptr, 109, plat::Rect{0, 0, 800, 600}, 4));
        page->AddChild(&preview);
        preview.SetVisible(false);
    }
    void TearDown() override {
        preview.Detach();
        preview.Release(0);
        ControlsFixture::TearDown();
    }
    // A photo of one colour (B, G, R) written as PNG.
    std::u16string Photo(const std::string& name, uint32_t w, uint32_t h, uint32_t bgr) {
        OwnedBitmap32 image;
        EXPECT_TRUE(image.Create(w, h));
        std::fill(image.Row32(0), image.Row32(0) + size_t(w) * h, bgr | 0xFF000000u);
        const std::u16string path = plat::FromUtf8(folder / name);
        EXPECT_TRUE(image.SaveFile(path.c_str(), false));
        return path;
    }
    std::u16string Broken(const std::string& name) {
        std::ofstream(folder / name) << "not a picture";
        return plat::FromUtf8(folder / name);
    }
    void Open(const std::vector<std::u16string>& paths, size_t current) {
        preview.ClearPaths();
        for (size_t i = 0; i < paths.size(); ++i) {
            preview.AddPath(paths[i]);
            if (i == current)
                preview.SetCurrent(paths[i]);
        }
        const plat::Rect client{0, 0, 800, 600};
        preview.OpenFrom(plat::Rect{10, 10, 60, 60}, preview.FitRect(client), client);
    }
    uint32_t Centre() { return preview.m_backBuffer.Row32(300)[400] & 0xFFFFFFu; }
    void Click(int32_t x0, int32_t x1) {
        preview.OnMouseMove(plat::Point{x0, 300}, 0);
        preview.OnLButtonDown(plat::Point{x0, 300}, 0);
        preview.OnLButtonUp(plat::Point{x1, 300}, 0);
    }

    TempFolder folder;
    CSAlbumPreview preview;
};

TEST_F(AlbumPreviewTest, FitsWithoutEnlargingAndZoomsInStepsAroundTheAnchor) {
    // No photo: the area less its border.
    EXPECT_EQ(Edges(preview.FitRect({0, 0, 800, 600})), (std::vector<int32_t>{1, 1, 799, 599}));

    Open({Photo("small.png", 200, 100, 0x0000FF)}, 0);
    EXPECT_EQ(Edges(preview.FitRect({0, 0, 800, 600})), (std::vector<int32_t>{300, 250, 500, 350}));
    EXPECT_DOUBLE_EQ(preview.m_dZoom, 1.0);
    preview.ZoomStep(false, plat::Point{100, 50});  // shown whole: no smaller than 100 %
    EXPECT_DOUBLE_EQ(preview.m_dZoom, 1.0);
    driver->Frames(1);
    EXPECT_EQ(preview.m_backBuffer.Row32(300)[250] & 0xFFFFFFu, 0u);
    preview.ZoomStep(true, plat::Point{100, 50});  // twice the size: drawn again
    driver->Frames(1);
    EXPECT_EQ(preview.m_backBuffer.Row32(300)[250] & 0xFFFFFFu, 0x0000FFu);

    Open({Photo("large.png", 1600, 1200, 0x00FF00)}, 0);
    EXPECT_EQ(Edges(preview.FitRect({0, 0, 800, 600})), (std::vector<int32_t>{1, 1, 798, 599}));
    EXPECT_DOUBLE_EQ(preview.m_dZoom, 0.5);
    EXPECT_EQ(preview.ImagePointAt(plat::Point{100, 50}).x, 200);

    // The anchor comes to the middle of the view.
    preview.ZoomStep(true, plat::Point{800, 600});
    EXPECT_DOUBLE_EQ(preview.m_dZoom, 0.66666666666);
    EXPECT_EQ(Edges(preview.m_view), (std::vector<int32_t>{200, 150, 1400, 1050}));
    std::vector<double> zooms;
    for (int i = 0; i < 14; ++i) {
        preview.ZoomStep(true, plat::Point{800, 600});
        zooms.push_back(preview.m_dZoom);
    }
    EXPECT_EQ(zooms, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 20, 20, 20}));
    // Near an edge the view stays inside the photo.
    preview.ZoomStep(false, plat::Point{1599, 1199});
    EXPECT_DOUBLE_EQ(preview.m_dZoom, 10);
    EXPECT_EQ(preview.m_view.right, 1600);
    EXPECT_EQ(preview.m_view.bottom, 1200);
    for (int i = 0; i < 20; ++i)
        preview.ZoomStep(false, plat::Point{800, 600});
    EXPECT_DOUBLE_EQ(preview.m_dZoom, 0.5);  // out until the whole photo shows, no further
}

TEST(AlbumPreviewGrowth, WeightsEaseInCubically) {
    std::vector<int32_t> weights;
    for (int32_t i = 0; i <= CSAlbumPreview::kGrowSteps; ++i)
        weights.push_back(CSAlbumPreview::GrowWeight(i));
    EXPECT_EQ(weights, (std::vector<int32_t>{0, 0, 4, 13, 32, 62, 108, 171, 256}));
}

TEST_F(AlbumPreviewTest, SteppingWrapsAndCrossFadesOverFourFrames) {
    const std::u16string first = Photo("1.png", 400, 300, 0x0000FF), second = Photo("2.png", 400, 300, 0xFF0000),
                         third = Photo("3.png", 400, 300, 0x00FF00);
    Open({first, second, third}, 0);
    driver->Frames(1);
    ASSERT_EQ(Centre(), 0x0000FFu);

    preview.Navigate(true);
    EXPECT_EQ(preview.m_nState, CSAlbumPreview::kCrossFading);
    std::vector<uint32_t> frames;
    for (int i = 0; i < 5; ++i) {
        driver->Frames(1);
        frames.push_back(Centre());
    }
    // Old x (4 - step) + new x step, over four; then the new photo alone.
    EXPECT_EQ(frames, (std::vector<uint32_t>{0x0000FF, 0x3F00BF, 0x7F007F, 0xBF003F, 0xFF0000}));
    EXPECT_EQ(preview.m_nState, CSAlbumPreview::kShowing);
    EXPECT_FALSE(preview.m_oldFrame.HasPixels() || preview.m_newFrame.HasPixels());

    preview.Navigate(true);
    EXPECT_EQ(preview.m_nCurrent, 2);
    preview.Navigate(true);  // after the last, the first
    EXPECT_EQ(preview.m_nCurrent, 0);
    preview.Navigate(false);  // before the first, the last
    EXPECT_EQ(preview.m_nCurrent, 2);

    // One photo: no side zones, and the arrow keys do nothing.
    Open({first}, 0);
    preview.OnKeyDown(39, 0, 0);
    EXPECT_EQ(preview.m_nCurrent, 0);
    EXPECT_EQ(preview.ZoneAt(plat::Point{5, 300}), CSAlbumPreview::kZoneWhole);
}

TEST_F(AlbumPreviewTest, ClicksAndSwipes) {
    const std::vector<std::u16string> photos = {Photo("1.png", 400, 300, 0x0000FF), Photo("2.png", 400, 300, 0xFF0000),
                                                Photo("3.png", 400, 300, 0x00FF00)};
    const struct {
        int32_t from, to;
        int32_t current;  // after the release
        bool open;
    } cases[] = {
        {400, 403, 0, false},  // a click on the photo shown whole closes
        {400, 450, 0, true},   // 50 px: neither click nor swipe
        {400, 300, 1, true},   // 100 px to the left: the next photo
        {400, 500, 2, true},   // 100 px to the right: the previous one
        {20, 21, 2, true},     // the left zone: previous
        {790, 790, 1, true},   // the right zone: next
    };
    for (const auto& c : cases) {
        Open(photos, 0);
        EXPECT_TRUE(preview.m_bVisible.load());
        Click(c.from, c.to);
        EXPECT_EQ(preview.m_nCurrent, c.current) << c.from << " -> " << c.to;
        EXPECT_EQ(preview.m_bVisible.load() != 0, c.open) << c.from << " -> " << c.to;
        EXPECT_TRUE(window->CaptureStack().empty());
    }
    // The cursor tells the side zones: arrows with their tips outward.
    Open(photos, 0);
    const int32_t hotX[] = {4, 27};
    const int32_t xs[] = {20, 790};
    for (int side = 0; side < 2; ++side) {
        preview.OnMouseMove(plat::Point{xs[side], 300}, 0);
        const plat::CCursor* cursor = window->Wnd()->GetCursor();
        ASSERT_NE(cursor, nullptr);
        EXPECT_FALSE(cursor->IsSystem());
        EXPECT_EQ(cursor->HotX(), hotX[side]);
    }
    preview.OnMouseMove(plat::Point{400, 300}, 0);
    EXPECT_EQ(window->Wnd()->GetCursor(), nullptr);

    // The right button closes.
    preview.OnRButtonDown(plat::Point{400, 300}, 0);
    EXPECT_FALSE(preview.m_bVisible.load());
}

TEST_F(AlbumPreviewTest, APhotoThatCannotBeLoadedShowsNothingStale) {
    const std::u16string good = Photo("good.png", 400, 300, 0x0000FF), other = Photo("other.png", 400, 300, 0xFF0000);
    const std::u16string broken = Broken("broken.jpg");
    Open({good}, 0);
    ASSERT_TRUE(preview.HasPhoto());
    preview.Close();

    // Opening a photo that fails leaves no photo, not the last one, and says why.
    Open({good, broken}, 1);
    EXPECT_FALSE(preview.HasPhoto());
    EXPECT_EQ(plat::ToUtf8(preview.Notice()).rfind("broken.jpg cannot be read: ", 0), 0u) << plat::ToUtf8(preview.Notice());
    driver->Frames(1);
    EXPECT_EQ(preview.m_backBuffer.Row32(100)[400] & 0xFFFFFFu, 0u);  // the shade
    EXPECT_NE(Centre(), 0u);                                           // the notice
    Click(400, 400);  // the left button does nothing without a photo
    EXPECT_TRUE(preview.m_bVisible.load());
    preview.OnKeyDown(27, 0, 0);
    EXPECT_FALSE(preview.m_bVisible.load());

    // Stepping steps over it, both ways; the notice goes with the photo that loads.
    Open({good, broken, other}, 0);
    preview.Navigate(true);
    EXPECT_EQ(preview.m_nCurrent, 2);
    EXPECT_EQ(preview.m_nPhotoW, 400);
    EXPECT_EQ(preview.Notice(), u"");
    preview.Navigate(false);
    EXPECT_EQ(preview.m_nCurrent, 0);
    // Nothing else can be read: the photo and index shown stay.
    Open({good, broken}, 0);
    preview.Navigate(true);
    EXPECT_EQ(preview.m_nCurrent, 0);
    EXPECT_EQ(preview.m_nPhotoW, 400);
    EXPECT_EQ(preview.m_nState, CSAlbumPreview::kShowing);
}

// The program's arrangement: a render thread draws while this thread, the
// user-interface thread, opens, zooms, steps and closes.
TEST_F(AlbumPreviewTest, RenderThreadDrawsWhileTheInterfaceChangesTheView) {
    const std::vector<std::u16string> photos = {Photo("1.png", 900, 700, 0x0000FF), Photo("2.png", 400, 300, 0xFF0000)};
    const uint32_t base = wnd->Now();
    std::atomic<bool> stop{false};
    std::thread render([&] {
        for (uint32_t i = 0; !stop.load(); ++i)
            window->RenderFrame(base + i);
    });
    for (int round = 0; round < 3; ++round) {
        Open(photos, 0);
        preview.ZoomStep(true, plat::Point{450, 350});
        preview.OnMouseMove(plat::Point{400, 300}, 0);
        preview.Navigate(true);
        preview.Navigate(false);
        preview.OnKeyDown(27, 0, 0);
    }
    stop = true;
    render.join();
    EXPECT_FALSE(preview.m_bVisible.load());
    EXPECT_EQ(preview.m_nCurrent, 0);
}

TEST_F(AlbumPreviewTest, PathsDifferingInCaseAreDifferentPhotos) {
    const std::u16string lower = Photo("a.png", 40, 30, 0x0000FF), upper = Photo("A.png", 50, 30, 0xFF0000);
    Open({lower, upper}, 1);
    EXPECT_EQ(preview.m_nCurrent, 1);
    EXPECT_EQ(preview.m_nPhotoW, 50);
    // An unknown path keeps the index and loads the entry there.
    preview.SetCurrent(plat::FromUtf8(folder / "missing.png"));
    EXPECT_EQ(preview.m_nCurrent, 1);
    EXPECT_EQ(preview.m_nPhotoW, 50);
}

}  // namespace

}  // namespace album_preview_test
