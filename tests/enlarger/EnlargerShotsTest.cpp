// Pictures of the crop dialog and of the size and option frames, composed on
// the headless window, for a person to look at; written only when
// ORBISCA_WRITE_SHOTS names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_enlarger --gtest_filter='EnlargerShots.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "enlarger/CropDlg.h"
#include "enlarger/BlendDialog.h"
#include "enlarger/EnlargerFrames.h"
#include "enlarger/FilterDialog.h"
#include "enlarger/SizePage.h"
#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/support/ControlsFixture.h"

namespace {

class EnlargerShots : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        const char* folder = std::getenv("ORBISCA_WRITE_SHOTS");
        if (!folder || !*folder)
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        out = folder;
        std::filesystem::create_directories(out);
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        // A sky, a sun and a hill, so the darkened outside shows.
        ASSERT_TRUE(picture.Create(900, 600));
        for (uint32_t y = 0; y < 600; ++y)
            for (uint32_t x = 0; x < 900; ++x) {
                uint16_t* p = picture.Row(y) + 4 * x;
                const bool sun = std::hypot(double(x) - 650, double(y) - 180) < 70;
                const bool hill = y > 420 + 60 * std::sin(x / 120.0);
                p[0] = hill ? 3000 : sun ? 8000 : uint16_t(60000 - y * 50);
                p[1] = hill ? 20000 : sun ? 50000 : uint16_t(30000 - y * 20);
                p[2] = hill ? 4000 : sun ? 64000 : uint16_t(8000 + y * 10);
                p[3] = 0xFFFF;
            }
    }
    void TearDown() override {
        if (!out.empty()) {
            SetAnimationSetting(1);
            ControlsFixture::TearDown();
        }
    }
    void Save(const plat::Rect& area, const std::string& name) {
        for (int i = 0; i < 4; ++i)
            Frame(1000 + 40 * i);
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

    static void Message(CMessageSprite& to, uint32_t id) {
        SpriteMessage m;
        m.code = SM_MENU_ITEM;
        m.wparam = id;
        m.target = &to;
        to.OnSpriteMessage(&m);
    }

    std::string out;
    OwnedBitmap64 picture;
};

TEST_F(EnlargerShots, CropDialog) {
    CCropDlg d;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CCropDlg::kTemplateId, rect), 1);
    d.m_pPicture = &picture;
    d.m_nRatioWidth = 900;
    d.m_nRatioHeight = 600;
    ASSERT_TRUE(d.OnInitDialog());
    d.SetCrop(plat::Rect{300, 60, 860, 375});
    d.m_nAlpha = 255;
    d.SetVisible(true);
    Save(rect, "crop-dialog.png");
    d.Detach();
}

TEST_F(EnlargerShots, SizeAndOptionFrames) {
    CEnlargerPage enlarger(u"photo");
    plat::StrCopy(enlarger.m_doc.path, kDocPathLength, u"/pictures/photo.jpg");
    enlarger.m_pCurrentSource = &picture;
    enlarger.m_pLayerPixels = &picture;
    ASSERT_TRUE(enlarger.m_frames.Create(page.get(), nullptr, 1, plat::Rect{0, 0, 250, 650}, 2));
    page->AddChild(&enlarger.m_frames);
    ASSERT_TRUE(CreateEnlargerFrames(enlarger));
    Message(*enlarger.m_pSizePage, CImageSizePage::kUnitCommand + CImageSizePage::kInches);
    Save(plat::Rect{0, 40, 250, 690}, "enlarger-frames.png");
    page->RemoveChild(&enlarger.m_frames);
}

TEST_F(EnlargerShots, FilterAndBlendDialogs) {
    CFilterDialog d;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CFilterBlendDlg::kTemplate, rect), 1);
    ASSERT_TRUE(d.OnInitDialog());
    OwnedBitmap64 result;
    ASSERT_TRUE(result.CopyFrom(&picture));
    ASSERT_TRUE(d.UsePicture(&result));
    for (uint32_t i = 0; i < result.pixelCount * 4; ++i)
        if (i % 4 != 3)
            result.pixels[i] = uint16_t(65535 - result.pixels[i]);
    d.SetViewMode(2);
    d.m_nPercent = 60;
    d.m_bProgressChanged = 1;
    d.m_nAlpha = 255;
    d.SetVisible(true);
    Save(d.m_rect, "filter-dialog.png");

    CFilterBlendDlg blend(7, 60);
    plat::Rect blendRect{};
    ASSERT_EQ(blend.CreateFromTemplate(CFilterBlendDlg::kTemplate, blendRect), 1);
    ASSERT_TRUE(blend.OnInitDialog());
    blend.m_nAlpha = 255;
    blend.SetVisible(true);
    Save(blendRect, "blend-dialog.png");
    blend.Detach();
    d.Detach();
}

}  // namespace
