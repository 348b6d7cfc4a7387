// The size and option frames on a stand-in page: zoom factors on the longer
// side, typed sides in every unit with their limits, the resolution that only
// converts, the zoom marks, the JPEG warning, the method menu and a preview
// request for every change.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enlarger/EnlargerFrames.h"
#include "enlarger/OptionPage.h"
#include "enlarger/SizePage.h"
#include "platform/Text.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ControlsFixture.h"

namespace {

// The page as the frames see it: sizes only, and a record of what they asked.
class CFakeFrameOwner : public CEnlargerFrameOwner {
public:
    Bitmap64* FrameCurrentSource() override { return &source; }
    // Falls back to the source, so only a test that needs a layer of another size has to set one.
    Bitmap64* FrameLayerPixels() override { return layer ? layer : &source; }
    std::u16string FrameDocumentPath() override { return path; }
    void FrameTargetSize(int32_t w, int32_t h) override { targets.push_back({w, h}); }
    // Stores the grain as it reads at the moment of the request, or 0 without a callback. A page
    // that asked before updating its own value would be caught with the old grain.
    void FrameRequestPreview() override { requests.push_back(grainAtRequest ? grainAtRequest() : 0); }
    void FrameApplyCrop(const plat::Rect& crop) override { crops.push_back(crop); }

    Bitmap64 source;  // only the sides are read
    Bitmap64* layer = nullptr;
    std::u16string path = u"/pictures/photo.png";
    std::vector<plat::Point> targets;
    std::vector<int32_t> requests;
    std::function<int32_t()> grainAtRequest;
    std::vector<plat::Rect> crops;
};

// The owner is declared before the pages, which keep a pointer to it, so it outlives them.
class FramesTest : public uitest::ControlsFixture {
protected:
    void TearDown() override {
        // The pages are children of the window page that the base fixture manages, so they go
        // before it is torn down.
        sizePage.reset();
        optionPage.reset();
        ControlsFixture::TearDown();
    }
    // The owner's sides and the owner pointer are set before Create, so the page finds them when
    // it builds its controls. A second call destroys the page before it, and references from
    // earlier calls are then no longer valid.
    CImageSizePage& SizePage(uint32_t w, uint32_t h) {
        owner.source.width = w;
        owner.source.height = h;
        sizePage = std::make_unique<CImageSizePage>(u"Size");
        sizePage->m_pOwner = &owner;
        EXPECT_TRUE(sizePage->Create(page.get(), nullptr, 1, plat::Rect{0, 0, 240, 180}, 2));
        page->AddChild(sizePage.get());
        return *sizePage;
    }
    // The path is given to the owner first, because the page decides on its JPEG warning from it.
    // As with the size page, a new call ends the life of the page returned earlier.
    COptionPage& OptionPage(const char16_t* path) {
        owner.path = path;
        optionPage = std::make_unique<COptionPage>(u"Options");
        optionPage->m_pOwner = &owner;
        EXPECT_TRUE(optionPage->Create(page.get(), nullptr, 2, plat::Rect{0, 200, 240, 600}, 2));
        page->AddChild(optionPage.get());
        return *optionPage;
    }
    // Data carries the control that sent the message, which is how the pages tell one edit or bar
    // from another.
    static void Message(CMessageSprite& to, uint32_t code, uint64_t wparam, void* data = nullptr) {
        SpriteMessage m;
        m.code = code;
        m.wparam = wparam;
        m.data = data;
        m.target = &to;
        to.OnSpriteMessage(&m);
    }
    // Text typed into an edit of the size page, as its change message tells it.
    static void Type(CImageSizePage& p, CEditSprite& edit, const char16_t* text) {
        edit.SetText(text);
        Message(p, SM_EDIT_CHANGED, plat::StrLen(text), &edit);
    }
    // Gives the id of the checked factor, 0 if none is checked and -1 if more than one is, so a
    // mark left behind fails the comparison.
    static int32_t CheckedZoom(CImageSizePage& p) {
        int32_t checked = 0;
        for (int32_t id = 1; id <= CImageSizePage::kZoomCount; ++id)
            if (p.m_zoomBar.FindItem(id)->checked)
                checked = checked ? -1 : id;
        return checked;
    }

    CFakeFrameOwner owner;
    std::unique_ptr<CImageSizePage> sizePage;
    std::unique_ptr<COptionPage> optionPage;
};

TEST_F(FramesTest, ZoomFactorsSetTheLongerSide) {
    struct Case {
        uint32_t w, h;
        int32_t item;
        int32_t tw, th;
    };
    // The factor is applied to the longer side, and the other side follows from the result,
    // rounded down. 4000 / 3 gives 1333, and 1333 * 3000 / 4000 = 999.75 gives 999, not 1000. For
    // 3000 x 4000, 8x would be 32000 high; held to 20000, the width is 20000 * 3000 / 4000 =
    // 15000. For 5000 x 3, 1250 * 3 / 5000 = 0.75 would give 0 and is raised to 1.
    const Case cases[] = {
        {4000, 3000, 6, 8000, 6000},    // 2x
        {3000, 4000, 12, 15000, 20000}, // 8x, the height clamped
        {5000, 3, 1, 1250, 1},          // 1/4: a derived side stays at least 1
        {20, 20, 1, 10, 10},            // equal sides: the height, at least 10
        {4000, 3000, 2, 1333, 999},     // 1/3
    };
    for (const Case& c : cases) {
        CImageSizePage& p = SizePage(c.w, c.h);
        owner.targets.clear();
        Message(p, SM_PANEL_ITEM_CLICK, uint64_t(c.item), &p.m_zoomBar);
        EXPECT_EQ(p.m_nTargetWidth, c.tw) << c.w << "x" << c.h << " item " << c.item;
        EXPECT_EQ(p.m_nTargetHeight, c.th) << c.w << "x" << c.h << " item " << c.item;
        // A click reports the new size to the owner exactly once, although it rewrites both edits.
        ASSERT_EQ(owner.targets.size(), 1u);
        EXPECT_EQ(owner.targets[0].x, c.tw);
        EXPECT_EQ(p.m_widthEdit.GetText(), plat::Format(u"%d", c.tw));
    }
    // The captions and the mark of the chosen factor.
    CImageSizePage& p = SizePage(4000, 3000);
    EXPECT_EQ(CheckedZoom(p), 4);  // 1x
    const char16_t* captions[] = {u"1/4", u"1/3", u"1/2", u"1x", u"1.5x", u"2x", u"2.5x", u"3x", u"4x", u"5x",
                                  u"6x", u"8x"};
    // Item ids start at 1 while the caption table starts at 0.
    for (int32_t id = 1; id <= 12; ++id)
        EXPECT_EQ(plat::StrCompare(p.m_zoomBar.FindItem(id)->caption, captions[id - 1]), 0) << id;
}

TEST_F(FramesTest, TypedSidesInEveryUnitWithinTheLimits) {
    CImageSizePage& p = SizePage(4000, 3000);
    Message(p, SM_MENU_ITEM, CImageSizePage::kUnitCommand + CImageSizePage::kInches);
    // 4000 pixels at the starting resolution of 300 are 13.33 inches.
    EXPECT_EQ(p.m_widthEdit.GetText(), u"13.33");
    EXPECT_EQ(p.m_resolutionEdit.m_bEnabled, 1);
    EXPECT_TRUE(owner.targets.empty());  // a unit changes no size

    // 12.5 * 300 = 3750 pixels wide, and 3750 * 3 / 4 = 2812.5 is cut to 2812. The height edit
    // then shows 2812 / 300 = 9.37.
    Type(p, p.m_widthEdit, u"12.5");  // at 300 dpi
    EXPECT_EQ(p.m_nTargetWidth, 3750);
    EXPECT_EQ(p.m_nTargetHeight, 2812);
    // The edit being typed into keeps its text, since reformatting it at every key would disturb
    // the typing. Only the other side is rewritten.
    EXPECT_EQ(p.m_widthEdit.GetText(), u"12.5");  // as typed
    EXPECT_EQ(p.m_heightEdit.GetText(), u"9.37");
    p.OnLButtonDown(plat::Point{200, 170}, 0);  // any press in the frame rewrites the texts
    EXPECT_EQ(p.m_widthEdit.GetText(), u"12.50");
    EXPECT_EQ(CheckedZoom(p), 0);  // 0.9375 is no factor

    Type(p, p.m_resolutionEdit, u"150");  // only converts
    EXPECT_EQ(p.m_nResolution, 150);
    // The same pixels at half the resolution: 3750 / 150 = 25.00 and 2812 / 150 = 18.746, shown as
    // 18.75. The target size itself stays as it was.
    EXPECT_EQ(p.m_widthEdit.GetText(), u"25.00");
    EXPECT_EQ(p.m_heightEdit.GetText(), u"18.75");
    EXPECT_EQ(p.m_nTargetWidth, 3750);
    Type(p, p.m_resolutionEdit, u"6400");
    // Both values lie outside the accepted resolutions, so the last good one, 150, stays in force.
    Type(p, p.m_resolutionEdit, u"49");
    EXPECT_EQ(p.m_nResolution, 150);

    Message(p, SM_MENU_ITEM, CImageSizePage::kUnitCommand + CImageSizePage::kCentimetres);
    Type(p, p.m_widthEdit, u"2.54");  // one inch at 150 dpi
    EXPECT_EQ(p.m_nTargetWidth, 150);

    Message(p, SM_MENU_ITEM, CImageSizePage::kUnitCommand + CImageSizePage::kPixels);
    EXPECT_EQ(p.m_resolutionEdit.m_bEnabled, 0);
    const size_t calls = owner.targets.size();
    struct Typed {
        const char16_t* text;
        bool height;
        int32_t tw, th;  // after; unchanged when refused
    };
    // The rows build on one another, since a refused text leaves the size of the row before. 19999
    // * 3 / 4 gives 14999. Typed sides go from 10 to 19999, so 20000 is refused here although a
    // zoom factor may reach it. A height of 6000 gives a width of 8000. The derived side may fall
    // below 10: a width of 10 gives 7.5, cut to 7.
    const Typed typed[] = {
        {u"19999", false, 19999, 14999},
        {u"20000", false, 19999, 14999},
        {u"9", false, 19999, 14999},
        {u"99999999", false, 19999, 14999},
        {u"6000", true, 8000, 6000},
        {u"10", false, 10, 7},
    };
    size_t expectedCalls = calls;
    for (const Typed& t : typed) {
        const int32_t before = p.m_nTargetWidth;
        Type(p, t.height ? p.m_heightEdit : p.m_widthEdit, t.text);
        EXPECT_EQ(p.m_nTargetWidth, t.tw) << plat::ToUtf8(t.text);
        EXPECT_EQ(p.m_nTargetHeight, t.th) << plat::ToUtf8(t.text);
        // A refused text must not reach the owner. The width rows are counted by a change of width
        // and the height row as it stands, which makes three calls for the six rows.
        if (before != t.tw || t.height)
            ++expectedCalls;
    }
    EXPECT_EQ(owner.targets.size(), expectedCalls);
    Type(p, p.m_widthEdit, u"8000");
    // Brings the factor marks up to date before they are read; typing 8000 gives twice the source
    // width of 4000.
    p.Refresh();
    EXPECT_EQ(CheckedZoom(p), 6);  // 2x within 0.0001
}

TEST_F(FramesTest, TheUnitMenuListsThreeUnitsWithTheCurrentOneMarked) {
    CImageSizePage& p = SizePage(400, 300);
    Message(p, SM_MENU_ITEM, CImageSizePage::kUnitCommand + CImageSizePage::kCentimetres);
    // Pressing the unit button fills the menu and opens it without waiting for a choice, so the
    // items can be read here while the menu is the top modal sprite.
    Message(p, SM_COMMAND, CImageSizePage::kUnitButton, &p.m_unitButton);
    ASSERT_EQ(p.m_unitMenu.ItemCount(), 3u);
    EXPECT_EQ(p.m_unitMenu.Item(2)->checked, 1);
    EXPECT_EQ(p.m_unitMenu.Item(0)->checked, 0);
    // The button shows the short name of the unit and the menu the long one, from two different
    // entries of the string table.
    EXPECT_EQ(plat::StrCompare(p.m_unitButton.Caption(), LookupText(u"eCMShort")), 0);
    EXPECT_EQ(plat::StrCompare(p.m_unitMenu.Item(2)->caption, LookupText(u"eCM")), 0);
    EXPECT_EQ(window->TopModal(), &p.m_unitMenu);
}

TEST_F(FramesTest, TheJpegWarningShowsUntilNoiseReductionIsChecked) {
    // The upper-case extension counts as JPEG too.
    COptionPage& jpeg = OptionPage(u"/pictures/Photo.JPG");
    EXPECT_EQ(jpeg.m_bWarningShown.load(), 1);
    jpeg.m_noiseBox.SetValue(u"1");
    // The page hides the warning and asks for a preview in answer to this message, so the box gets
    // its value first.
    Message(jpeg, SM_CHECK_TOGGLED, COptionPage::kNoiseBox, &jpeg.m_noiseBox);
    EXPECT_EQ(jpeg.m_bWarningShown.load(), 0);
    EXPECT_EQ(jpeg.NoiseReduction(), 1);
    EXPECT_EQ(owner.requests.size(), 1u);
    Frame();

    COptionPage& png = OptionPage(u"/pictures/photo.png");
    EXPECT_EQ(png.m_bWarningShown.load(), 0);
    EXPECT_EQ(png.Grain(), 15);
    EXPECT_EQ(png.Method(), 0);
    EXPECT_EQ(plat::StrCompare(png.m_methodButton.Caption(), LookupText(u"algorithmv3")), 0);
}

TEST_F(FramesTest, EveryMethodChoiceAndGrainChangeAsksForAPreview) {
    COptionPage& p = OptionPage(u"/pictures/photo.png");
    // Lets the owner read the page's grain from inside the request, which the check on the last
    // request relies on.
    owner.grainAtRequest = [&] { return p.Grain(); };
    Message(p, SM_COMMAND, COptionPage::kMethodButton, &p.m_methodButton);
    ASSERT_EQ(p.m_methodMenu.ItemCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p.m_methodMenu.Item(i)->commandId, COptionPage::kMethodCommand + i);
        EXPECT_EQ(p.m_methodMenu.Item(i)->checked, i == 0 ? 1 : 0);
    }
    Message(p, SM_MENU_ITEM, COptionPage::kMethodCommand + 0);  // the same method again
    // Picking the current method again still asks for a preview; the choice is not compared with
    // the old one.
    EXPECT_EQ(owner.requests.size(), 1u);
    Message(p, SM_MENU_ITEM, COptionPage::kMethodCommand + 3);
    EXPECT_EQ(p.Method(), 3);
    EXPECT_EQ(plat::StrCompare(p.m_methodButton.Caption(), LookupText(u"algorithmbicubic")), 0);
    // The marks are set when the menu is opened, so it is opened again before they are read.
    Message(p, SM_COMMAND, COptionPage::kMethodButton, &p.m_methodButton);
    EXPECT_EQ(p.m_methodMenu.Item(3)->checked, 1);
    EXPECT_EQ(p.m_methodMenu.Item(0)->checked, 0);

    // The slider's change reaches the page with the new grain readable.
    p.m_grainSlider.SetScaledValue(40, true);
    Frame();
    // Two requests from the method choices and one from the slider. The count is taken after a
    // frame has run, so a change that arrives through the message queue is included.
    ASSERT_EQ(owner.requests.size(), 3u);
    EXPECT_EQ(owner.requests.back(), 40);
}

TEST_F(FramesTest, TheCropButtonShowsTheWholeLayerAndHandsTheRectangleOver) {
    OwnedBitmap64 layer;
    ASSERT_TRUE(layer.Create(400, 300));
    owner.layer = &layer;
    CImageSizePage& p = SizePage(100, 80);  // the current source: an earlier crop
    // The dialog's own loop takes the queued Enter: OK on the whole layer. A
    // ticker ends the dialog after a while should Enter not, so nothing hangs.
    uitest::CDriverTicker ticker;
    ASSERT_TRUE(ticker.Create(nullptr, window.get(), 0x7E57, plat::Rect{}, 0));
    int ticks = 0;
    // Each of the first 29 ticks posts the next one, which keeps the dialog's loop supplied with
    // messages. The 30th ends whatever dialog is on top with kGaveUp.
    ticker.onTick = [&] {
        if (++ticks < 30) {
            ticker.PostSpriteMessage(uitest::CDriverTicker::kTick, 0, 0);
        } else if (auto* dialog = dynamic_cast<CDialogSprite*>(window->TopModal())) {
            dialog->EndDialog(uitest::CUiDriver::kGaveUp);
        }
    };
    // With synchronous handling off, Enter waits in the queue until the dialog's own loop runs.
    // Handled at once, it would arrive before there is a dialog to take it.
    wnd->SetSynchronous(false);
    wnd->InjectKeyPress(13);
    ticker.PostSpriteMessage(uitest::CDriverTicker::kTick, 0, 0);
    // Returns only when the crop dialog has ended, so Enter and the first tick must be queued
    // before it.
    Message(p, SM_COMMAND, CImageSizePage::kCropButton, &p.m_cropButton);
    wnd->SetSynchronous(true);
    // The callback refers to ticks, which is destroyed before the ticker, so it is removed while
    // both still exist.
    ticker.onTick = nullptr;
    ASSERT_EQ(owner.crops.size(), 1u);
    // The rectangle is in pixels of the 400 x 300 layer, not of the 100 x 80 source, so an earlier
    // crop can be widened again.
    EXPECT_EQ(owner.crops[0].right, 400);
    EXPECT_EQ(owner.crops[0].bottom, 300);
    EXPECT_EQ(owner.crops[0].left, 0);
}

// The frames in a page that is not created: the page's column and sources
// only, no preview can be cut, so nothing runs.
TEST_F(FramesTest, InAPageTheFramesDriveItsViewAndOptions) {
    OwnedBitmap64 layer;
    ASSERT_TRUE(layer.Create(400, 300));
    CEnlargerPage enlarger(u"photo");
    // The path is set before the frames are created, because the option frame reads it for its
    // warning; ".jpeg" counts like ".jpg".
    plat::StrCopy(enlarger.m_doc.path, kDocPathLength, u"/pictures/photo.jpeg");
    enlarger.m_pCurrentSource = &layer;
    enlarger.m_pLayerPixels = &layer;
    ASSERT_TRUE(enlarger.m_frames.Create(page.get(), nullptr, 1, plat::Rect{0, 0, 250, 636}, 2));
    page->AddChild(&enlarger.m_frames);
    ASSERT_TRUE(CreateEnlargerFrames(enlarger));
    ASSERT_NE(enlarger.m_pSizePage, nullptr);
    ASSERT_NE(enlarger.m_pOptionPage, nullptr);
    EXPECT_EQ(plat::StrCompare(enlarger.m_pSizePage->Title(), LookupText(u"ImageSizePage")), 0);
    // Creating the frames also writes their starting values into the page's options, so a preview
    // has them before the user touches a control.
    EXPECT_EQ(enlarger.m_options.grain, 15);
    EXPECT_EQ(enlarger.m_options.method, 0);
    EXPECT_EQ(enlarger.m_pOptionPage->m_bWarningShown.load(), 1);

    CImageSizePage& size = *enlarger.m_pSizePage;
    Message(size, SM_PANEL_ITEM_CLICK, 6, &size.m_zoomBar);  // 2x
    EXPECT_EQ(enlarger.m_view.m_nTargetWidth, 800);
    EXPECT_EQ(enlarger.m_view.m_nTargetHeight, 600);

    COptionPage& options = *enlarger.m_pOptionPage;
    Message(options, SM_MENU_ITEM, COptionPage::kMethodCommand + 3);
    options.m_noiseBox.SetValue(u"1");
    Message(options, SM_CHECK_TOGGLED, COptionPage::kNoiseBox, &options.m_noiseBox);
    EXPECT_EQ(enlarger.m_options.method, 3);
    EXPECT_EQ(enlarger.m_options.noiseReduction, 1);
    // A restarted preview reads the page's options: they hold the new grain.
    options.m_grainSlider.SetScaledValue(40, true);
    Frame();
    EXPECT_EQ(enlarger.m_options.grain, 40);

    // After a crop the 2x target is dropped: the source becomes 120 x 90 and the target the same
    // size, so the mark goes back to item 4, which is 1x.
    ResetSizeFrameAfterCrop(enlarger, 120, 90);
    EXPECT_EQ(size.m_nSourceWidth, 120);
    EXPECT_EQ(size.m_nTargetHeight, 90);
    EXPECT_EQ(CheckedZoom(size), 4);
    // The enlarger is a local and dies at the end of the test, while the parent page lives on
    // until TearDown. Left in place, the parent would keep a pointer to destroyed frames.
    page->RemoveChild(&enlarger.m_frames);
}

}  // namespace
