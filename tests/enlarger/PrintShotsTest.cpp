// Pictures of the printer choice, the single print dialog and the batch print
// dialog with arranged pages, for a person to look at; written only when
// ORBISCA_WRITE_SHOTS names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_enlarger --gtest_filter='PrintShots.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Landscape.h"
#include "PrintFixture.h"
#include "enlarger/PrintBatchDlg.h"
#include "enlarger/PrintSetupDlg.h"
#include "enlarger/PrintSingleDlg.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"

namespace printtest {
namespace {

// Drives three print dialogs by hand into a presentable state and saves a picture of each; the
// tests check only that the setup steps succeed, not how the pictures look. Each dialog goes
// through the same order: its data is filled in, CreateFromTemplate gives the rectangle later used
// for the shot, OnInitDialog runs, controls are set through their handlers, and Detach comes last.
// The fixture supplies the landscape picture and a scripted printer choice. With no shots folder
// named, every test is skipped before the base fixture is set up.
class PrintShots : public PrintFixture {
protected:
    void SetUp() override {
        out = ShotsFolder();
        if (out.empty())
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        PrintFixture::SetUp();
        // Destination 0 would be the PDF file, which asks for a file name; 1 is the fake office
        // printer, and its medium 1 is Letter.
        chooser.destination = 1;
        chooser.media = 1;
        ASSERT_TRUE(enlargertest::PaintLandscape(picture, 2));
    }
    // GoogleTest calls TearDown even after a skip in SetUp, so an empty folder name marks a base
    // fixture that was not set up and must not be torn down.
    void TearDown() override {
        if (!out.empty())
            PrintFixture::TearDown();
    }
    void Save(const plat::Rect& area, const std::string& name) { SaveShot(area, name, 6); }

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
    // Called directly because the list's selection message is still queued, and the shot needs the
    // printer's papers now.
    setup.ShowDestination(1);
    setup.m_nAlpha = 255;
    setup.SetVisible(true);
    Save(setupRect, "printer-dialog.png");
    setup.Detach();

    CSinglePrintDlg d;
    ASSERT_TRUE(picture.ToBitmap32(&d.m_picture));
    // Points at the fixture's picture, which must outlive the dialog.
    d.m_pSource = &picture;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CSinglePrintDlg::kTemplateId, rect), 1);
    ASSERT_TRUE(d.OnInitDialog());
    d.m_pWidthEdit->SetText(u"6");
    d.OnSizeEdited(true);
    // False selects the vertical placement and 0 its top.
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
    // The presets are not handed to the dialog, so they must be saved before it is created.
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
        // Photo indexes are not row numbers, so the row is looked up again for each copy; with no
        // match it stays 0.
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
    // The preparing state was set by hand with no job behind it, so it is put back before Detach.
    d.m_nState = CBatchPrintDlg::kIdle;
    d.Detach();
}

}  // namespace
}  // namespace printtest
