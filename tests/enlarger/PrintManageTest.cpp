// The print manager and the printer choice: inches of the printable area, the
// destinations offered, the PDF pages read back by poppler's tools (page
// size, pictures, placement), a printer's job, and pictures left unchanged.
#include <gtest/gtest.h>

#include <cstring>

#include "PrintFixture.h"
#include "enlarger/PrintSetupDlg.h"
#include "ui/controls/FlatSimpleList.h"

namespace printtest {
namespace {

class PrintManage : public PrintFixture {};

// A picture whose left half is red and right half blue, on an opaque grey edge.
void HalfAndHalf(OwnedBitmap32& p, uint32_t w, uint32_t h) {
    ASSERT_TRUE(p.Create(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.Row32(y)[x] = x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
}

TEST(PrintInches, TheWidenedSinglePrecisionConstant) {
    CPrintManage m;
    m.m_devMode.dmPaperWidth = 2032;
    m.m_devMode.dmPaperLength = 2540;
    double w = 0, h = 0;
    m.GetPaperInches(w, h);
    // 20.32 / 2.5399999618530273 and 25.4 / 2.5399999618530273.
    EXPECT_NEAR(w, 8.00000012015, 1e-10);
    EXPECT_NEAR(h, 10.00000015018, 1e-10);
    EXPECT_EQ(CPrintManage::TenthMmToInches(2540), h);
}

TEST_F(PrintManage, TheChoiceOffersThePdfFileFirstAndRecordsThePrintableArea) {
    chooser.destination = 1;
    chooser.media = 1;
    CPrintManage m;
    ASSERT_TRUE(m.SelectPrinter());
    EXPECT_EQ(chooser.offered, 2u);
    EXPECT_TRUE(files.saveRequests.empty());  // a printer needs no file name
    EXPECT_EQ(m.m_devMode.dmPaperWidth, 2032);
    EXPECT_EQ(m.m_devMode.dmPaperLength, 2667);
    EXPECT_EQ(m.m_devMode.dmPrintQuality, 300);
    EXPECT_EQ(m.m_devMode.dmYResolution, 300);

    chooser.cancel = true;
    EXPECT_FALSE(m.SelectPrinter());
    EXPECT_FALSE(m.HasDC());
    EXPECT_TRUE(m.StartPrintDoc());  // nothing to print to: nothing happens

    // The PDF file asks for its name; a cancelled save-as cancels the choice.
    chooser.cancel = false;
    chooser.destination = 0;
    EXPECT_FALSE(m.SelectPrinter());
    ASSERT_EQ(files.saveRequests.size(), 1u);
    EXPECT_EQ(files.saveRequests[0].defaultExt, u"pdf");
    EXPECT_TRUE(files.saveRequests[0].askOverwrite);
    EXPECT_FALSE(m.HasDC());
}

TEST_F(PrintManage, APdfFileIsTheSheetWithThePictureAtItsPixelsInTheRectangle) {
    const std::string pdf = ChoosePdfFile("out.pdf");
    CPrintManage m;
    ASSERT_TRUE(m.SelectPrinter());
    OwnedBitmap32 picture;
    HalfAndHalf(picture, 60, 40);
    OwnedBitmap32 before;
    ASSERT_TRUE(before.CopyFrom(&picture));
    ASSERT_TRUE(m.StartPrintDoc());
    // Two pages of the same picture: the second must come out as the first.
    for (int page = 0; page < 2; ++page) {
        ASSERT_TRUE(m.StartPage());
        ASSERT_TRUE(m.PrintPixelBuffer(&picture, plat::Rect{300, 600, 900, 1000}));
        ASSERT_TRUE(m.EndPage());
    }
    ASSERT_TRUE(m.EndDoc());
    EXPECT_EQ(std::memcmp(before.pixels, picture.pixels, picture.byteSize), 0);

    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 2);
    EXPECT_NEAR(info.widthPt, 612, 0.5);  // the Letter sheet, 8.5 x 11 inches
    EXPECT_NEAR(info.heightPt, 792, 0.5);
    const std::vector<PdfImage> images = ReadPdfImages(pdf);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 60);
    EXPECT_EQ(images[0].height, 40);

    // At 50 dpi the rectangle of 300 dpi dots is (50, 100) to (150, 167) in
    // the printable area, which starts a quarter inch (12.5 pixels) in.
    const Raster one = RasterisePage(pdf, 1, 50, folder.Path() + "/p1");
    const Raster two = RasterisePage(pdf, 2, 50, folder.Path() + "/p2");
    const plat::Rect box = InkBox(one);
    EXPECT_NEAR(box.left, 62.5, 1);
    EXPECT_NEAR(box.top, 112.5, 1);
    EXPECT_NEAR(box.right, 162.5, 1);
    EXPECT_NEAR(box.bottom, 179.5, 1);
    const uint8_t* left = one.At(82, 142);
    const uint8_t* right = one.At(142, 142);
    EXPECT_GT(left[0], 200);  // red on the left, as sent, not turned over
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
    EXPECT_EQ(one.rgb, two.rgb);
}

// The page of a PDF file is the chosen paper, as pdfinfo reads it.
TEST_F(PrintManage, APdfFilesPageIsThePaper) {
    const struct {
        size_t media;
        double widthPt, heightPt;
    } papers[] = {{0, 612, 792}, {1, 595.3, 841.9}, {2, 612, 1008}, {3, 841.9, 1190.6}};
    for (const auto& paper : papers) {
        const std::string pdf = ChoosePdfFile("paper" + std::to_string(paper.media) + ".pdf");
        chooser.media = paper.media;
        CPrintManage m;
        ASSERT_TRUE(m.SelectPrinter());
        OwnedBitmap32 picture;
        HalfAndHalf(picture, 8, 8);
        ASSERT_TRUE(m.StartPrintDoc());
        ASSERT_TRUE(m.StartPage());
        ASSERT_TRUE(m.PrintPixelBuffer(&picture, plat::Rect{0, 0, 300, 300}));
        ASSERT_TRUE(m.EndPage());
        ASSERT_TRUE(m.EndDoc());
        const PdfInfo info = ReadPdfInfo(pdf);
        EXPECT_NEAR(info.widthPt, paper.widthPt, 0.5) << paper.media;
        EXPECT_NEAR(info.heightPt, paper.heightPt, 0.5) << paper.media;
    }
}

TEST_F(PrintManage, APrinterGetsTheWholeSheetAsOneJobUnderTheDocumentName) {
    chooser.destination = 1;
    chooser.media = 1;
    CPrintManage m;
    ASSERT_TRUE(m.SelectPrinter());
    OwnedBitmap32 picture;
    HalfAndHalf(picture, 30, 30);
    ASSERT_TRUE(m.StartPrintDoc());
    m.StartPage();
    ASSERT_TRUE(m.PrintPixelBuffer(&picture, plat::Rect{0, 0, 300, 300}));
    m.EndPage();
    ASSERT_TRUE(m.EndDoc());
    ASSERT_EQ(printers.jobs.size(), 1u);
    EXPECT_EQ(printers.jobs[0].destination, "office");
    EXPECT_EQ(printers.jobs[0].title, "Orbisca print");
    EXPECT_FALSE(plat::FileExists(plat::FromUtf8(printers.jobs[0].path)));  // the spooled copy is gone
    const std::string copy = folder.Path() + "/job.pdf";
    ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(copy), printers.jobs[0].bytes.data(),
                                      printers.jobs[0].bytes.size()));
    const PdfInfo info = ReadPdfInfo(copy);
    EXPECT_EQ(info.pages, 1);
    EXPECT_NEAR(info.widthPt, 612, 0.5);  // the Letter sheet
    EXPECT_NEAR(info.heightPt, 792, 0.5);
    // The printable area starts a quarter inch in: at 40 dpi, 10 pixels.
    const plat::Rect box = InkBox(RasterisePage(copy, 1, 40, folder.Path() + "/job"));
    EXPECT_NEAR(box.left, 10, 1);
    EXPECT_NEAR(box.top, 10, 1);
    EXPECT_NEAR(box.right, 50, 1);

    // A refused job is told to the user, not taken for printed.
    printers.refuse = true;
    ASSERT_TRUE(m.SelectPrinter());
    ASSERT_TRUE(m.StartPrintDoc());
    m.StartPage();
    m.PrintPixelBuffer(&picture, plat::Rect{0, 0, 300, 300});
    m.EndPage();
    EXPECT_FALSE(m.EndDoc());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    EXPECT_EQ(boxes.boxes[0].text, u"The printer office did not take the job: refused");
}

TEST_F(PrintManage, AFileThatCannotBeWrittenIsToldToTheUser) {
    ChoosePdfFile("out.pdf");
    CPrintManage m;
    ASSERT_TRUE(m.SelectPrinter());
    // A file stands where the folder should be: the write fails.
    ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(folder.Path() + "/gone"), "x", 1));
    m.m_pdfPath = plat::FromUtf8(folder.Path() + "/gone/out.pdf");
    ASSERT_TRUE(m.StartPrintDoc());
    m.StartPage();
    m.EndPage();
    EXPECT_FALSE(m.EndDoc());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    // The file and the system's reason, not an unexplained error.
    EXPECT_EQ(boxes.boxes[0].text, u"The file could not be saved: " + m.m_pdfPath + u": Not a directory");
}

TEST_F(PrintManage, ThePrinterDialogShowsEachDestinationsPaperWithItsDefault) {
    const std::vector<plat::PrintDestination> all = PrintDestinations();
    ASSERT_EQ(all.size(), 2u);
    CPrintSetupDlg d(all);
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CPrintSetupDlg::kTemplateId, rect), 1) << plat::ToUtf8(d.LastError());
    ASSERT_TRUE(d.OnInitDialog());
    EXPECT_EQ(d.m_pDestinationList->RowCount(), 2);
    EXPECT_EQ(d.m_pMediaList->RowCount(), int32_t(all[0].media.size()));
    d.m_pDestinationList->SelectRow(1, false, false);
    d.m_pMediaList->SelectRow(0, false, false);
    d.OnOK();  // the list's selection messages are still queued
    EXPECT_EQ(d.m_nDestination, 1u);
    EXPECT_EQ(d.m_pMediaList->RowCount(), 2);
    EXPECT_EQ(d.m_nMedia, 1u);  // the printer's default, shown when it was chosen
    EXPECT_EQ(d.m_nEndCode.load(), 1);
    EXPECT_EQ(PrintMediaText(all[1].media[1]), u"Letter  8.5x11in");
    plat::PrintMedia custom;
    custom.name = "Photo 10x15";
    EXPECT_EQ(PrintMediaText(custom), u"Photo 10x15");
    d.Detach();
}

}  // namespace
}  // namespace printtest
