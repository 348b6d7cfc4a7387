// Pictures of the album page and of its preview, composed on the headless
// window, for a person to look at; written only when ORBISCA_WRITE_SHOTS
// names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_album --gtest_filter='AlbumShots.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "album/AlbumPage.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "ui/AnimationSetting.h"
#include "ui/support/ControlsFixture.h"

namespace {

class AlbumShots : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        const char* folder = std::getenv("ORBISCA_WRITE_SHOTS");
        if (!folder || !*folder)
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        out = folder;
        std::filesystem::create_directories(out);
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        savedSettings = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(settings.Path() + "/user.conf"));
    }
    void TearDown() override {
        if (out.empty())
            return;
        if (album) {
            album->Detach();
            album->Release(0);
            album.reset();
        }
        plat::UserSettings().SetPath(savedSettings);
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
    }
    // A sky, a sun and a hill.
    void WritePhoto(const std::string& name, double sunX) {
        OwnedBitmap32 image;
        ASSERT_TRUE(image.Create(900, 600));
        for (uint32_t y = 0; y < 600; ++y)
            for (uint32_t x = 0; x < 900; ++x) {
                uint8_t* p = image.pixels + (size_t(y) * 900 + x) * 4;
                const bool sun = std::hypot(double(x) - sunX, double(y) - 180) < 70;
                const bool hill = y > 420 + 60 * std::sin(x / 120.0);
                p[0] = uint8_t(hill ? 20 : sun ? 40 : 230 - y / 4);
                p[1] = uint8_t(hill ? 120 : sun ? 200 : 160 - y / 8);
                p[2] = uint8_t(hill ? 30 : sun ? 250 : 60 + y / 10);
                p[3] = 255;
            }
        ASSERT_TRUE(image.SaveFile(plat::FromUtf8(photos / name).c_str(), false));
    }
    void Save(const std::string& name) {
        for (int i = 0; i < 4; ++i)
            Frame(1000 + 40 * i);
        const plat::Rect area{0, 40, 1000, 700};
        OwnedBitmap32 shot;
        ASSERT_TRUE(shot.Create(uint32_t(area.Width()), uint32_t(area.Height())));
        {
            std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
            for (int32_t y = 0; y < area.Height(); ++y)
                for (int32_t x = 0; x < area.Width(); ++x)
                    shot.Row32(uint32_t(y))[x] = Composed(area.left + x, area.top + y) | 0xFF000000u;
        }
        EXPECT_TRUE(shot.SaveFile(plat::FromUtf8(out + "/" + name).c_str(), false));
    }

    std::string out;
    TempFolder settings, photos;
    std::u16string savedSettings;
    std::unique_ptr<CSAlbumPage> album;
};

TEST_F(AlbumShots, PageAndPreview) {
    WritePhoto("morning.png", 250);
    WritePhoto("noon.png", 450);
    WritePhoto("evening.png", 650);
    album = std::make_unique<CSAlbumPage>(u"Album");
    ASSERT_TRUE(album->Create(page.get(), nullptr, 7, plat::Rect{0, 0, 1000, 660}, 1));
    page->AddChild(album.get());
    album->SetRect(0, 0, 1000, 660);
    album->m_list.m_bAnimatePositions = 0;
    ASSERT_TRUE(album->m_folderPage.InitFolderTree());
    ASSERT_TRUE(album->m_folderPage.GoToPath(plat::FromUtf8(photos.Path() + "/")));
    driver->Frame();
    Save("album-page.png");

    CPhotoItem* item = album->m_list.PhotoItem(album->m_list.ItemCount() - 1);
    ASSERT_NE(item, nullptr);
    album->OpenItem(album->m_list.ItemCount() - 1, item);
    Save("album-preview.png");
    album->m_preview.ZoomStep(true, plat::Point{450, 300});
    album->m_preview.ZoomStep(true, plat::Point{450, 300});
    Save("album-preview-zoomed.png");
}

}  // namespace
