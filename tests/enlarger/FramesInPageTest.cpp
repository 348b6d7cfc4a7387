// The size and option frames in a created enlarger page, driven by the
// mouse and keyboard: 2x, a width typed in inches, another method from the
// menu and a crop with a locked ratio; the preview follows each change at
// the size the frame shows (after the crop, at its size).
#include <gtest/gtest.h>

#include <cstdlib>

#include "PageFixture.h"
#include "enlarger/CropDlg.h"
#include "enlarger/SizePage.h"

namespace enlargertest {
namespace {

class FramesInPage : public PageFixture {
protected:
    // Opens one frame of the column (the other may close to make room).
    void OpenFrame(int32_t index) {
        page->m_frames.Layout(index);
        driver->Frames(2);
    }
    void ClickAt(CSprite* sprite, plat::Point local) {
        const plat::Point p = driver->ClientPoint(sprite, local);
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        driver->Frames(2);
    }
    static int32_t CheckedFactor(CImageSizePage& size) {
        int32_t checked = 0;
        for (int32_t id = 1; id <= CImageSizePage::kZoomCount; ++id)
            if (size.m_zoomBar.FindItem(id)->checked)
                checked = id;
        return checked;
    }
    // The last preview enlarged its source by the target scale of the frame.
    void ExpectPreviewAtFrameSize() {
        const CImageSizePage& size = *page->m_pSizePage;
        EXPECT_EQ(page->m_view.m_nTargetWidth, size.m_nTargetWidth);
        EXPECT_EQ(page->m_view.m_nTargetHeight, size.m_nTargetHeight);
        const double scale = double(size.m_nTargetWidth) / size.m_nSourceWidth;
        EXPECT_NEAR(page->m_view.m_previewResult.width, page->m_view.m_previewSource.width * scale, 1.0);
        EXPECT_TRUE(page->m_view.HasDisplay());
    }
};

TEST_F(FramesInPage, ZoomTypedInchesMethodAndLockedCropEachGiveAPreview) {
    ASSERT_TRUE(MakePage(400, 300));
    ASSERT_NE(page->m_pSizePage, nullptr);
    CImageSizePage& size = *page->m_pSizePage;
    COptionPage& options = *page->m_pOptionPage;

    OpenFrame(0);
    int previews = page->previews;
    ClickAt(&size.m_zoomBar, plat::Point{5 * 39 + 19, 10});  // 2x
    Settle();
    EXPECT_EQ(size.m_nTargetWidth, 800);
    EXPECT_EQ(size.m_nTargetHeight, 600);
    EXPECT_GT(page->previews, previews);
    ExpectPreviewAtFrameSize();

    driver->Click(&size.m_unitButton);
    driver->Frames(2);
    ASSERT_EQ(window->TopModal(), &size.m_unitMenu);
    size.m_unitMenu.Choose(1, false);  // inches
    driver->Frames(2);
    EXPECT_EQ(size.m_nUnit, CImageSizePage::kInches);
    driver->Click(&size.m_widthEdit);
    size.m_widthEdit.SelectAll();
    previews = page->previews;
    wnd->InjectText(u"2");  // 600 pixels at 300 dpi
    driver->Frames(2);
    Settle();
    EXPECT_EQ(size.m_nTargetWidth, 600);
    EXPECT_EQ(size.m_nTargetHeight, 450);
    EXPECT_GT(page->previews, previews);
    ExpectPreviewAtFrameSize();

    OpenFrame(1);
    driver->Click(&options.m_methodButton);
    driver->Frames(2);
    ASSERT_EQ(window->TopModal(), &options.m_methodMenu);
    previews = page->previews;
    options.m_methodMenu.Choose(2, false);
    driver->Frames(2);
    Settle();
    EXPECT_EQ(options.Method(), 2);
    EXPECT_EQ(page->m_params.mode, 2);
    EXPECT_GT(page->previews, previews);
    ExpectPreviewAtFrameSize();

    // The crop dialog: lock 1:1 and drag the bottom-right handle to the middle.
    OpenFrame(0);
    uitest::CDriverTicker ticker;
    ASSERT_TRUE(ticker.Create(nullptr, window.get(), 0x7E57, plat::Rect{}, 0));
    int ticks = 0;
    bool cropped = false;
    ticker.onTick = [&] {
        auto* crop = dynamic_cast<CCropDlg*>(window->TopModal());
        if (crop && !cropped) {
            cropped = true;
            crop->GetControl(CLockRatioDlg::kLockBox)->SetValue(u"1");
            crop->GetControl(CLockRatioDlg::kRatioWidthEdit)->SetValue(u"1");
            crop->GetControl(CLockRatioDlg::kRatioHeightEdit)->SetValue(u"1");
            const plat::Point corner = crop->m_handles[7];
            const plat::Point middle{(crop->m_pictureRect.left + crop->m_pictureRect.right) / 2,
                                     (crop->m_pictureRect.top + crop->m_pictureRect.bottom) / 2};
            crop->OnLButtonDown(corner, 0);
            crop->OnMouseMove(middle, 0);
            crop->OnLButtonUp(middle, 0);
            crop->OnOK();
            return;
        }
        if (!cropped && ++ticks < 200)
            ticker.PostSpriteMessage(uitest::CDriverTicker::kTick, 0, 0);
        else if (crop)
            crop->EndDialog(uitest::CUiDriver::kGaveUp);
    };
    ticker.PostSpriteMessage(uitest::CDriverTicker::kTick, 0, 0);
    wnd->SetSynchronous(false);
    driver->Click(&size.m_cropButton);
    wnd->SetSynchronous(true);
    driver->Frames(2);
    ticker.onTick = nullptr;
    Settle();
    EXPECT_EQ(theAlgorithmThread.m_bBusy.load(), 0);
    ASSERT_TRUE(cropped);
    const int32_t w = int32_t(page->m_workingSource.width), h = int32_t(page->m_workingSource.height);
    EXPECT_LT(w, 400);
    EXPECT_LE(std::abs(w - h), 2) << w << " x " << h;
    EXPECT_EQ(size.m_nSourceWidth, w);
    EXPECT_EQ(size.m_nTargetWidth, w);
    EXPECT_EQ(size.m_nTargetHeight, h);
    EXPECT_EQ(CheckedFactor(size), 4);  // 1x
    // The view shows the new source at the frame's size, sampled directly until the next run.
    EXPECT_EQ(page->m_view.m_nTargetWidth, w);
    EXPECT_EQ(page->m_view.m_nTargetHeight, h);
    EXPECT_EQ(page->m_view.m_nSourceWidth, w);
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
}  // namespace enlargertest
