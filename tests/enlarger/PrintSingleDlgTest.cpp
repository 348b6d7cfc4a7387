// The single print dialog: the starting size and the edits' rules, the
// placement's device rectangle, and pages read back from the PDF file (the
// 300-ppi reduction, an equal width, a size beyond the picture, placement
// from the values of the moment); then Print on an enlarger page end to end.
#include <gtest/gtest.h>

#include <memory>

#include "PageFixture.h"
#include "PrintFixture.h"
#include "enlarger/PrintSingleDlg.h"
#include "ui/controls/Edit.h"
#include "support/ScopedEnv.h"

namespace printtest {
namespace {

class SinglePrint : public PrintFixture {
protected:
    // A dialog on the Letter printer (or the PDF file) for a w x h picture.
    std::unique_ptr<CSinglePrintDlg> Open(uint32_t w, uint32_t h) {
        source = std::make_unique<OwnedBitmap64>();
        enlargertest::FillPicture(*source, w, h, 0);
        for (uint64_t i = 0; i < source->pixelCount; ++i) {
            source->pixels[i * 4 + 2] = 40000;  // reddish, opaque
            source->pixels[i * 4 + 3] = 65535;
        }
        auto d = std::make_unique<CSinglePrintDlg>();
        EXPECT_TRUE(source->ToBitmap32(&d->m_picture));
        d->m_pSource = source.get();
        plat::Rect rect{};
        EXPECT_EQ(d->CreateFromTemplate(CSinglePrintDlg::kTemplateId, rect), 1) << plat::ToUtf8(d->LastError());
        opened = d->OnInitDialog();
        return d;
    }
    static void Type(CSinglePrintDlg& d, bool width, const char16_t* text) {
        (width ? d.m_pWidthEdit : d.m_pHeightEdit)->SetText(text);
        d.OnSizeEdited(width);
    }
    static std::u16string Text(const CEditSprite* e) { return e->GetText(); }

    std::unique_ptr<OwnedBitmap64> source;
    bool opened = false;
};

TEST_F(SinglePrint, StartsFillingThePaperWidthCentred) {
    chooser.destination = 1;
    chooser.media = 1;
    auto d = Open(3000, 2000);
    ASSERT_TRUE(opened);
    EXPECT_DOUBLE_EQ(d->m_fPrintWidth, 8.0);
    EXPECT_DOUBLE_EQ(d->m_fPrintHeight, 5.33);
    EXPECT_EQ(Text(d->m_pWidthEdit), u"8");
    EXPECT_EQ(Text(d->m_pHeightEdit), u"5.33");
    EXPECT_EQ(d->m_nHorizontal, 1);
    EXPECT_EQ(d->m_nVertical, 1);
    const plat::Rect r = d->DeviceRect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, 2400);
    EXPECT_EQ(r.top, 775);
    EXPECT_EQ(r.bottom, 775 + 1599);
    d->Detach();
}

TEST_F(SinglePrint, TypedSizesFollowTheAspectAndStopAtTheMaximum) {
    chooser.destination = 1;
    chooser.media = 1;
    auto d = Open(3000, 2000);
    ASSERT_TRUE(opened);
    const struct {
        bool width;
        const char16_t* typed;
        double w, h;
        const char16_t* widthText;
        const char16_t* heightText;
    } cases[] = {
        {true, u"4", 4, 2.66, u"4", u"2.66"},         // the typed edit keeps what was typed
        {false, u"2", 3, 2, u"3", u"2"},
        {true, u"12", 8, 5.33, u"8", u"5.33"},        // above the maximum: both rewritten
        {false, u"9", 8, 5.33, u"8", u"5.33"},
        {true, u"0", 8, 5.33, u"0", u"5.33"},         // no size: nothing changes
        {true, u".", 8, 5.33, u".", u"5.33"},
        {true, u"0.1", 8, 5.33, u"0.1", u"5.33"},
    };
    for (const auto& c : cases) {
        Type(*d, c.width, c.typed);
        EXPECT_DOUBLE_EQ(d->m_fPrintWidth, c.w) << plat::ToUtf8(c.typed);
        EXPECT_DOUBLE_EQ(d->m_fPrintHeight, c.h) << plat::ToUtf8(c.typed);
        EXPECT_EQ(Text(d->m_pWidthEdit), c.widthText) << plat::ToUtf8(c.typed);
        EXPECT_EQ(Text(d->m_pHeightEdit), c.heightText) << plat::ToUtf8(c.typed);
    }
    d->Detach();
}

TEST_F(SinglePrint, RightAndBottomEndAtThePrintableAreaOnScreenAndInDots) {
    chooser.destination = 1;
    chooser.media = 1;
    auto d = Open(3000, 2000);
    ASSERT_TRUE(opened);
    d->SetPlacement(true, 2);
    d->SetPlacement(false, 2);
    const plat::Rect r = d->DeviceRect();
    EXPECT_EQ(r.right, 2400);   // 8 inches at 300 dpi
    EXPECT_EQ(r.bottom, 3150);  // 10.5 inches
    EXPECT_EQ(r.top, 3150 - 1599);
    // On screen the picture's lower right corner is the paper's.
    d->m_nAlpha = 255;
    d->SetVisible(true);
    driver->Frames(2);
    const plat::Rect paper = d->PaperRect();
    uint32_t inside = 0, above = 0;
    {
        // The dialog's own lock alone: the detach below takes the frame lock, which goes first.
        std::lock_guard<plat::CRecursiveLock> own(d->m_lock);
        inside = d->m_backBuffer.Row32(uint32_t(paper.bottom - 2))[paper.right - 2];
        above = d->m_backBuffer.Row32(uint32_t(paper.top + 2))[paper.right - 2];
    }
    EXPECT_GT((inside >> 16) & 0xFF, 150u);  // the red picture
    EXPECT_LT(inside & 0xFF, 60u);
    // The light paper: the face pulled towards (230, 230, 230) by its opacity.
    EXPECT_EQ(above & 0xFF, (above >> 16) & 0xFF);
    EXPECT_GT(above & 0xFF, 0xB0u);
    d->Detach();
}

TEST_F(SinglePrint, OkPrintsThe300PpiPictureWhereThePlacementIsNow) {
    const std::string pdf = ChoosePdfFile("single.pdf");
    auto d = Open(3000, 2000);
    ASSERT_TRUE(opened);
    // Changed after the last drawing: the page must still follow it.
    d->SetPlacement(true, 0);
    d->SetPlacement(false, 2);
    d->OnOK();
    EXPECT_EQ(d->m_nEndCode.load(), 1);
    EXPECT_FALSE(d->m_print.HasDC());
    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.widthPt, 612, 0.5);  // the Letter sheet; the margins lie inside it
    EXPECT_NEAR(info.heightPt, 792, 0.5);
    const std::vector<PdfImage> images = ReadPdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 2400);
    EXPECT_EQ(images[0].height, 1599);
    // 20 dpi: the printable area is 160 x 210 pixels, 5 in from the sheet's
    // edges; the picture fills its width down to its bottom.
    const plat::Rect box = InkBox(RasterisePage(pdf, 1, 20, folder.Path() + "/single"));
    EXPECT_NEAR(box.left, 5, 1);
    EXPECT_NEAR(box.right, 165, 1);
    EXPECT_NEAR(box.top, 215 - 5.33 * 20, 1.5);
    EXPECT_NEAR(box.bottom, 215, 1);
    d->Detach();
}

TEST_F(SinglePrint, AnEqualWidthPrintsTheOpenersPictureAndALargerSizeItsOwnPixels) {
    const struct {
        uint32_t w, h;
        const char16_t* width;  // typed, or null for the starting size
    } cases[] = {
        {2400, 1600, nullptr},  // 8 inches at 300 ppi: the picture as it came
        {600, 400, nullptr},    // 8 inches would need 2400 pixels: sent at 600
        {600, 400, u"1"},       // 1 inch: reduced to 300 x 200
    };
    for (const auto& c : cases) {
        const std::string pdf = ChoosePdfFile("size" + std::to_string(&c - cases) + ".pdf");
        auto d = Open(c.w, c.h);
        ASSERT_TRUE(opened);
        if (c.width)
            Type(*d, true, c.width);
        const uint8_t* before = d->m_picture.pixels;
        d->OnOK();
        const std::vector<PdfImage> images = ReadPdfImages(pdf);
        ASSERT_EQ(images.size(), 1u) << c.w;
        const uint32_t tw = uint32_t(d->m_fPrintWidth * 300), th = uint32_t(d->m_fPrintHeight * 300);
        const bool reduced = tw < c.w;
        EXPECT_EQ(uint32_t(images[0].width), reduced ? tw : c.w) << c.w;
        EXPECT_EQ(uint32_t(images[0].height), reduced ? th : c.h) << c.w;
        if (!reduced) {
            EXPECT_EQ(d->m_picture.pixels, before) << c.w;
        }
        // The page shows the print size either way.
        const plat::Rect box = InkBox(RasterisePage(pdf, 1, 20, folder.Path() + "/size"));
        EXPECT_NEAR(box.right - box.left, d->m_fPrintWidth * 20, 1.5) << c.w;
        d->Detach();
    }
}

TEST_F(SinglePrint, ACancelledPrinterChoiceNeverShowsTheDialog) {
    chooser.cancel = true;
    auto d = Open(300, 200);
    EXPECT_FALSE(opened);
    EXPECT_EQ(chooser.calls, 1);
    d->Detach();
}

class PrintFromPage : public enlargertest::PageFixture {
protected:
    void SetUp() override {
        PageFixture::SetUp();
    }
    void TearDown() override {
        PageFixture::TearDown();
    }
    TempFolder folder;
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", folder.Path() + "/data"};
    CFakePrintSystem printers;
    CScriptedChooser chooser;
    CScriptedFileDialogs files;
};

TEST_F(PrintFromPage, PrintWritesOnePageWithThePictureAtItsPrintSize) {
    ASSERT_TRUE(MakePage(300, 200));
    Settle();
    page->m_view.SetTargetSize(600, 400);
    Settle();
    const std::string pdf = folder.Path() + "/page.pdf";
    files.saveAnswers = {plat::FromUtf8(pdf)};
    CSinglePrintDlg* shown = nullptr;
    driver->RunLoop(
        [&] {
            page->OnPrint();
            return 0;
        },
        {uitest::CUiDriver::WaitFor([&] {
             shown = dynamic_cast<CSinglePrintDlg*>(window->TopModal());
             return shown != nullptr;
         }),
         uitest::CUiDriver::Act([&] {
             shown->m_pWidthEdit->SetText(u"1");
             shown->OnSizeEdited(true);
             shown->OnOK();
         })},
        [&] {
            if (auto* top = dynamic_cast<CDialogSprite*>(window->TopModal()))
                top->EndDialog(2);
        });
    EXPECT_TRUE(boxes.boxes.empty());
    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.widthPt, 612, 0.5);
    EXPECT_NEAR(info.heightPt, 792, 0.5);
    const std::vector<PdfImage> images = ReadPdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 300);  // 1 x 0.66 inches at 300 ppi
    EXPECT_EQ(images[0].height, 198);
    // Centred: at 20 dpi, 20 x 13 pixels in the middle of the sheet's 170 x 220.
    const plat::Rect box = InkBox(RasterisePage(pdf, 1, 20, folder.Path() + "/page"));
    EXPECT_NEAR((box.left + box.right) / 2.0, 85, 1.5);
    EXPECT_NEAR((box.top + box.bottom) / 2.0, 110, 1.5);
    EXPECT_NEAR(box.right - box.left, 20, 1.5);
}

}  // namespace
}  // namespace printtest
