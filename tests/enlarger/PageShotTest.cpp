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

#include "PageFixture.h"
#include "enlarger/AlgorithmDialog.h"
#include "platform/Text.h"

namespace enlargertest {
namespace {

class PageShots : public PageFixture {
protected:
    void SetUp() override {
        const char* folder = std::getenv("ORBISCA_WRITE_SHOTS");
        if (!folder || !*folder)
            GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
        out = folder;
        std::filesystem::create_directories(out);
        PageFixture::SetUp();
    }
    void TearDown() override {
        if (!out.empty())
            PageFixture::TearDown();
    }
    void Save(const std::string& name) {
        driver->Frames(4);
        OwnedBitmap32 shot;
        const plat::Rect area{0, 0, 1000, 700};
        ASSERT_TRUE(shot.Create(uint32_t(area.Width()), uint32_t(area.Height())));
        {
            std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
            for (int32_t y = 0; y < area.Height(); ++y)
                for (int32_t x = 0; x < area.Width(); ++x)
                    shot.Row32(uint32_t(y))[x] = Composed(x, y) | 0xFF000000u;
        }
        EXPECT_TRUE(shot.SaveFile(plat::FromUtf8(out + "/" + name).c_str(), false));
    }
    std::string out;
};

// A sky, a sun and a hill.
void Landscape(CZKDoc& doc) {
    OwnedBitmap64 picture;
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
