// Pictures of the crop dialog and of the size and option frames, composed on
// the headless window, for a person to look at; written only when
// ORBISCA_WRITE_SHOTS names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_enlarger --gtest_filter='EnlargerShots.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "enlarger/CropDlg.h"
#include "enlarger/BatchDialog.h"
#include "enlarger/BlendDialog.h"
#include "enlarger/EnlargerFrames.h"
#include "enlarger/FilterDialog.h"
#include "enlarger/HDRDialog.h"
#include "enlarger/Merge3DDlg.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "support/TempFolder.h"
#include "enlarger/SizePage.h"
#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "Landscape.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Composes the enlarger's dialogs and frames on the headless window and saves the areas they cover
// as PNG files. SetUp reads the output folder first and skips the test if there is none; otherwise
// it paints one landscape that the tests share as their picture. A test then builds a dialog from
// its template, initialises it, puts it by hand into the state to be shown and calls Save. The
// dialogs never enter a modal loop, so opacity, progress and visibility are written directly, and
// a dialog is detached before it goes out of scope.
class EnlargerShots : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        out = ShotsFolder();
        if (out.empty())
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        // The base fixture starts after the skip check, so a skipped test has nothing set up.
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        ASSERT_TRUE(enlargertest::PaintLandscape(picture, 1));
    }
    void TearDown() override {
        // GoogleTest calls TearDown after a skip in SetUp too. An empty folder name means the base
        // fixture was never started and must not be taken down.
        if (!out.empty()) {
            SetAnimationSetting(1);
            ControlsFixture::TearDown();
        }
    }
    void Save(const plat::Rect& area, const std::string& name) { SaveShot(area, name); }

    // Calls the handler directly instead of posting, so the effect is in place when this returns
    // and Save can follow at once.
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
    // Goes in empty and comes back as the area the dialog covers, which is the part of the window
    // saved below.
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CCropDlg::kTemplateId, rect), 1);
    d.m_pPicture = &picture;
    d.m_nRatioWidth = 900;
    d.m_nRatioHeight = 600;
    ASSERT_TRUE(d.OnInitDialog());
    // The crop is 860 - 300 = 560 by 375 - 60 = 315, a 16:9 shape inside the 900 by 600 picture.
    d.SetCrop(plat::Rect{300, 60, 860, 375});
    d.m_nAlpha = 255;
    d.SetVisible(true);
    Save(rect, "crop-dialog.png");
    d.Detach();
}

TEST_F(EnlargerShots, SizeAndOptionFrames) {
    CEnlargerPage enlarger(u"photo");
    plat::StrCopy(enlarger.m_doc.path, kDocPathLength, u"/pictures/photo.jpg");
    // Working source and layer are the same picture here, the state of a page that has not been
    // cropped.
    enlarger.m_pCurrentSource = &picture;
    enlarger.m_pLayerPixels = &picture;
    ASSERT_TRUE(enlarger.m_frames.Create(page.get(), nullptr, 1, plat::Rect{0, 0, 250, 650}, 2));
    page->AddChild(&enlarger.m_frames);
    ASSERT_TRUE(CreateEnlargerFrames(enlarger));
    Message(*enlarger.m_pSizePage, CImageSizePage::kUnitCommand + CImageSizePage::kInches);
    // The same 250 by 650 as the frames were created with, 40 lower because the area is given for
    // the window and the frames for the page.
    Save(plat::Rect{0, 40, 250, 690}, "enlarger-frames.png");
    // The frames are a member of the local enlarger, which ends with this test while the fixture's
    // page lives on and would keep a pointer to them.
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
    // Inverts the colours and leaves each fourth value, the alpha, alone. This comes after
    // UsePicture has kept the start, so the before and after views differ.
    for (uint32_t i = 0; i < result.pixelCount * 4; ++i)
        if (i % 4 != 3)
            result.pixels[i] = uint16_t(65535 - result.pixels[i]);
    d.ShowCurrent();
    d.SetViewMode(2);
    d.m_nPercent = 60;
    d.m_bProgressChanged = 1;
    d.m_nAlpha = 255;
    d.SetVisible(true);
    // Saves the dialog's current rectangle and not the one from the template, because a change of
    // view mode can change its width.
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

TEST_F(EnlargerShots, BatchDialogDuringARun) {
    CBatchDlg d;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CBatchDlg::kTemplate, rect), 1);
    ASSERT_TRUE(d.OnInitDialog());
    d.m_folder = u"/home/me/Pictures/big";
    for (const char16_t* name : {u"/p/harbour.jpg", u"/p/hill at dusk.png", u"/p/sun.jpg"})
        d.AddFile(name);
    OwnedBitmap32 small;
    // The conversion is tried on the empty bitmap first; if that fails, a 900 by 600 bitmap is
    // made and the conversion repeated.
    ASSERT_TRUE(picture.ToBitmap32Plain(&small) || (small.Create(900, 600) && picture.ToBitmap32Plain(&small)));
    // The first two files get a thumbnail and the third stays without one, so the list shows both
    // cases.
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(small.ScaleTo(&d.m_files[i]->thumbnail, 45, uint32_t(d.m_stripRect.Height() - 10), 3, nullptr));
    d.m_files[0]->state = 2;
    d.m_files[1]->state = 1;
    d.m_bRunning = 1;
    d.m_nCurrent = 1;
    d.m_nFilePercent = 60;
    // Agrees with the fields above: 100 for the first file and 60 for the current one.
    d.m_nTotal = 160;
    // The fields were written directly, so the controls and the list have to be brought up to date
    // by hand before the picture is taken.
    d.RefreshControls();
    d.RebuildList();
    d.UpdateData(false);
    d.m_nAlpha = 255;
    d.SetVisible(true);
    Save(rect, "batch-dialog.png");
    d.Detach();
}

// The landscape darkened or brightened, or a part of it, as a photo file.
std::u16string WriteLandscapePhoto(const OwnedBitmap64& picture, const std::string& path, double gain,
                                   uint32_t left = 0, uint32_t top = 0, uint32_t w = 0, uint32_t h = 0) {
    OwnedBitmap32 whole, part;
    if (!picture.ToBitmap32Plain(&whole) && !(whole.Create(picture.width, picture.height) &&
                                               picture.ToBitmap32Plain(&whole)))
        return u"";
    // The product is capped at 255 and then cut to a whole number: with gain 1.8 a value of 200
    // would give 360 and becomes 255, with 0.5 a value of 101 becomes 50.
    for (uint32_t i = 0; i < whole.pixelCount * 4; ++i)
        if (i % 4 != 3)
            whole.pixels[i] = uint8_t(std::min(255.0, whole.pixels[i] * gain));
    // A width or height of 0 stands for the whole picture. Otherwise the caller keeps left + w and
    // top + h inside it, as the row copy does not check; the stereo pair reaches 34 + 860 = 894 at
    // most.
    w = w ? w : whole.width;
    h = h ? h : whole.height;
    if (!part.Create(w, h))
        return u"";
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(part.Row32(y), whole.Row32(top + y) + left, size_t(w) * 4);
    const std::u16string out = plat::FromUtf8(path);
    // An empty path tells the caller that the photo could not be made.
    return part.SaveFile(out.c_str(), false) ? out : u"";
}

TEST_F(EnlargerShots, HdrAndStereoDialogs) {
    TempFolder folder;
    theAlgorithmThread.Shutdown();
    SetRenderWindowAlive(true);
    ASSERT_EQ(theAlgorithmThread.CreateThread(1), 1);
    {
        CHDRDialog d;
        const double gains[] = {0.5, 1.0, 1.8};
        for (int i = 0; i < 3; ++i) {
            const std::string name = "exposure" + std::to_string(i) + ".png";
            const std::u16string path = WriteLandscapePhoto(picture, folder.File(name), gains[i]);
            ASSERT_TRUE(d.AddSource(path.c_str(), plat::FromUtf8(name).c_str(), uint8_t(60 * (i + 1)), MergeSourceRecord{}));
        }
        plat::Rect rect{};
        ASSERT_EQ(d.CreateFromTemplate(CHDRDialog::kTemplateId, rect), 1);
        ASSERT_TRUE(d.OnInitDialog());
        // Initialising starts a run on the worker. The wait lets it finish and the frame after it
        // delivers the completion, so the saved picture has the merged result.
        theAlgorithmThread.WaitWhileBusy();
        driver->Frame();
        d.SetViewMode(2);
        d.m_nAlpha = 255;
        d.SetVisible(true);
        Save(d.m_rect, "hdr-dialog.png");
        d.Detach();
    }
    {
        C3DMergeDlg d;
        const std::u16string left = WriteLandscapePhoto(picture, folder.File("left.png"), 1.0, 20, 10, 860, 580);
        // Cut 14 pixels further right and 4 higher than the left photo, which gives the pair a
        // sideways shift and a small vertical error.
        const std::u16string right = WriteLandscapePhoto(picture, folder.File("right.png"), 1.0, 34, 6, 860, 580);
        plat::Rect rect{};
        ASSERT_EQ(d.CreateFromTemplate(C3DMergeDlg::kTemplateId, rect), 1);
        ASSERT_TRUE(d.LoadPair(left.c_str(), right.c_str()));
        ASSERT_TRUE(d.OnInitDialog());
        d.m_nAlpha = 255;
        d.SetVisible(true);
        Save(rect, "stereo-dialog.png");
        SpriteMessage m{};
        m.code = SM_PANEL_ITEM_CLICK;
        m.wparam = C3DMergeDlg::kSideBySideItem;
        // The message names the panel it comes from, which is how the dialog knows whose item was
        // clicked.
        m.data = &d.m_bar;
        m.target = &d;
        d.OnSpriteMessage(&m);
        Save(rect, "stereo-dialog-side-by-side.png");
        d.Detach();
    }
    theAlgorithmThread.Shutdown();
    // The dialogs are gone by now. The global is cleared after the worker has stopped, so it does
    // not keep pointing at one of them.
    AlgorithmNotifySprite = nullptr;
}

}  // namespace
