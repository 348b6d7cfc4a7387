// Pictures of the printer choice, the single print dialog and the batch print
// dialog with arranged pages, for a person to look at; written only when
// ORBISCA_WRITE_SHOTS names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_enlarger --gtest_filter='PrintShots.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "PrintFixture.h"
#include "enlarger/PrintBatchDlg.h"
#include "enlarger/PrintSetupDlg.h"
#include "enlarger/PrintSingleDlg.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"

namespace printtest {
namespace {

class PrintShots : public PrintFixture {
protected:
    void SetUp() override {
        const char* folderName = std::getenv("ORBISCA_WRITE_SHOTS");
        if (!folderName || !*folderName)
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        out = folderName;
        std::filesystem::create_directories(out);
        PrintFixture::SetUp();
        chooser.destination = 1;
        chooser.media = 1;
        // A sky, a sun and a hill.
        ASSERT_TRUE(picture.Create(1800, 1200));
        for (uint32_t y = 0; y < 1200; ++y)
            for (uint32_t x = 0; x < 1800; ++x) {
                uint16_t* p = picture.Row(y) + 4 * x;
                const bool sun = std::hypot(double(x) - 1300, double(y) - 360) < 140;
                const bool hill = y > 840 + 120 * std::sin(x / 240.0);
                p[0] = hill ? 3000 : sun ? 8000 : uint16_t(60000 - y * 25);
                p[1] = hill ? 20000 : sun ? 50000 : uint16_t(30000 - y * 10);
                p[2] = hill ? 4000 : sun ? 64000 : uint16_t(8000 + y * 5);
                p[3] = 0xFFFF;
            }
    }
    void TearDown() override {
        if (!out.empty())
            PrintFixture::TearDown();
    }
    void Save(const plat::Rect& area, const std::string& name) {
        for (int i = 0; i < 6; ++i)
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

    std::string out;
    OwnedBitmap64 picture;
};

TEST_F(PrintShots, PrinterAndSinglePrintDialogs) {
    const std::vector<plat::PrintDestination> all = PrintDestinations();
    CPrintSetupDlg setup(all);
    plat::Rect setupRect{};
    ASSERT_EQ(setup.CreateFromTemplate(CPrintSetupDlg::kTemplateId, setupRect), 1);
    ASSERT_TRUE(setup.OnInitDialog());
    setup.m_pDestinationList->SelectRow(1, false, false);
    setup.ShowDestination(1);
    setup.m_nAlpha = 255;
    setup.SetVisible(true);
    Save(setupRect, "printer-dialog.png");
    setup.Detach();

    CSinglePrintDlg d;
    ASSERT_TRUE(picture.ToBitmap32(&d.m_picture));
    d.m_pSource = &picture;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CSinglePrintDlg::kTemplateId, rect), 1);
    ASSERT_TRUE(d.OnInitDialog());
    d.m_pWidthEdit->SetText(u"6");
    d.OnSizeEdited(true);
    d.SetPlacement(false, 0);
    d.m_nAlpha = 255;
    d.SetVisible(true);
    Save(rect, "single-print-dialog.png");
    d.Detach();
}

TEST_F(PrintShots, BatchPrintDialogWithPages) {
    PaperSizePresets sizes;
    sizes.m_presets.resize(3);
    const struct {
        const char16_t* name;
        double w, h;
    } named[] = {{u"Wallet", 2.5, 3.5}, {u"4 x 6", 4, 6}, {u"5 x 7", 5, 7}};
    for (size_t i = 0; i < 3; ++i) {
        plat::StrCopy(sizes.m_presets[i].name, 32, named[i].name);
        sizes.m_presets[i].width = named[i].w;
        sizes.m_presets[i].height = named[i].h;
    }
    ASSERT_TRUE(sizes.Save());
    OwnedBitmap32 small;
    ASSERT_TRUE(picture.ToBitmap32(&small));
    std::vector<std::u16string> paths;
    for (const char* name : {"harbour.png", "hill at dusk.png", "sun.png"}) {
        paths.push_back(plat::FromUtf8(folder.Path() + "/" + name));
        ASSERT_TRUE(small.SaveFile(paths.back().c_str(), false));
    }
    CBatchPrintDlg d;
    for (const std::u16string& p : paths)
        ASSERT_TRUE(d.AddPhoto(p.c_str()));
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CBatchPrintDlg::kTemplateId, rect), 1);
    ASSERT_TRUE(d.OnInitDialog());
    const struct {
        int32_t sizeRow, photo;
    } copies[] = {{2, 0}, {2, 0}, {3, 1}, {1, 2}, {1, 2}, {1, 2}, {2, 1}, {3, 0}};
    for (const auto& c : copies) {
        d.m_pSizeList->SelectRow(c.sizeRow, false, false);
        int32_t row = 0;
        for (size_t i = 0; i < d.m_rows.size(); ++i)
            if (d.m_rows[i].kind == 1 && d.m_rows[i].photoIndex == c.photo)
                row = int32_t(i);
        d.m_pCopyList->SelectRow(row, false, false);
        d.AddCopies(false);
    }
    d.m_pSizeList->SelectRow(2, false, false);
    d.m_pCopyList->SelectRow(1, false, false);
    d.AutoArrange();
    d.UpdateControls();
    d.m_nAlpha = 255;
    d.SetVisible(true);
    Save(rect, "batch-print-dialog.png");
    // While the copies are prepared the pages fade and the progress shows.
    d.m_nState = CBatchPrintDlg::kPreparing;
    d.m_nPercent = 40;
    d.UpdateControls();
    d.MarkAllDirty();
    Save(rect, "batch-print-preparing.png");
    d.m_nState = CBatchPrintDlg::kIdle;
    d.Detach();
}

}  // namespace
}  // namespace printtest
