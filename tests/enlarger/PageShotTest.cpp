// A picture of an enlarger page with its frames, buttons and a preview at
// two times, and of the progress dialog half way, composed on the headless
// window for a person to look at; written only when ORBISCA_WRITE_SHOTS
// names a folder:
//   ORBISCA_WRITE_SHOTS=/tmp/shots build/plain/test_enlarger --gtest_filter='PageShots.*'
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Landscape.h"
#include "PageFixture.h"
#include "enlarger/AlgorithmDialog.h"
#include "platform/Text.h"

namespace enlargertest {
namespace {

class PageShots : public PageFixture {
protected:
    void SetUp() override {
        out = ShotsFolder();
        if (out.empty())
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        PageFixture::SetUp();
    }
    void TearDown() override {
        if (!out.empty())
            PageFixture::TearDown();
    }
    void Save(const std::string& name) {
        driver->Frames(4);
        SaveShot(plat::Rect{0, 0, 1000, 700}, name, 0);
    }
    std::string out;
};

// The landscape as the document's only layer.
void Landscape(CZKDoc& doc) {
    OwnedBitmap64 picture;
    ASSERT_TRUE(PaintLandscape(picture, 1));
    doc.ClearLayers();
    ASSERT_TRUE(doc.AddLayer(&picture, u"", -1));
}

TEST_F(PageShots, PageAndProgressDialog) {
    page = std::make_unique<CCountingPage>(u"landscape");
    Landscape(page->m_doc);
    ASSERT_TRUE(page->Create(nullptr, window.get(), 7, plat::Rect{0, 40, 1000, 700}, 1));
    window->AddTopLevelSprite(page.get());
    page->SetRect(0, 40, 1000, 660);  // as the tab frame lays it out
    Settle();
    page->m_view.SetTargetSize(1800, 1200);
    Settle();
    page->m_progress.Show(1);
    Send(page.get(), MSG_ALGORITHM, 40);
    Save("enlarger-page.png");

    CFakeOperation op(1, true);
    CProgDlg dialog(&op, nullptr, u"Preparing the picture...", nullptr);
    plat::Rect rect{};
    ASSERT_EQ(dialog.CreateFromTemplate(CProgDlg::kTemplate, rect), 1);
    driver->RunModal(dialog, {[&] { op.WaitStarted(); },
                              [&] { Send(&dialog, MSG_ALGORITHM, 50); },
                              [&] { Save("progress-dialog.png"); },
                              [&] {
                                  op.open = 1;
                                  theAlgorithmThread.WaitWhileBusy();
                              }});
}

}  // namespace
}  // namespace enlargertest
