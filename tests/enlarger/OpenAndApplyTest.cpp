// From a picture file to a result: a test-made JPEG opens as an enlarger tab
// through the shell, its preview appears and follows a pan, the final run
// has the full size;
// in an exchange mode the Apply button writes the result for the host.
#include <gtest/gtest.h>

#include <filesystem>

#include "EnlargerFixture.h"
#include "enlarger/EnlargerPage.h"
#include "enlarger/OptionPage.h"
#include "platform/Text.h"
#include "shell/ExchangeFile.h"
#include "shell/ProgramEnd.h"
#include "shell/support/TabsFixture.h"
#include "support/RunTool.h"

namespace enlargertest {
namespace {

// Starts at -1, a value the tests never expect, so that an end with code 0 can be told from no end
// at all.
int32_t g_endCode = -1;
void RecordEnd(int32_t code) { g_endCode = code; }

// Runs the enlarger page inside the shell's tab fixture, with the real algorithm thread but with
// the process end replaced by RecordEnd, so that a test goes on after the program would have
// ended.
class OpenAndApply : public shelltest::TabsFixture {
protected:
    void SetUp() override {
        TabsFixture::SetUp();
        RegisterEnlargerPage();
        // The thread object is a global shared between tests, so it is stopped before CreateThread
        // sets it up for this one.
        theAlgorithmThread.Shutdown();
        SetRenderWindowAlive(true);
        ASSERT_EQ(theAlgorithmThread.CreateThread(2), 1);
        previousEnd = InstallProcessEnd(&RecordEnd);
        g_endCode = -1;
    }
    void TearDown() override {
        // The pages close while the algorithm thread still exists and before the base fixture is
        // torn down.
        while (tabs->PageCount() > 0)
            ClosePage(tabs->Page(0));
        InstallProcessEnd(previousEnd);
        // The command line is global too: a page mode left in it would carry over into the next
        // test.
        MainCommandLine() = CommandLine{};
        theAlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
        TabsFixture::TearDown();
    }
    // A 120 x 80 JPEG of a smooth ramp.
    std::u16string MakeJpeg() {
        OwnedBitmap32 picture;
        EXPECT_TRUE(picture.Create(120, 80));
        // Each ramp stays inside its own byte: the last pixel has 119 * 2 = 238 and 79 * 3 = 237,
        // which gives 0xFF80EDEE.
        for (uint32_t y = 0; y < 80; ++y)
            for (uint32_t x = 0; x < 120; ++x)
                picture.Row32(y)[x] = 0xFF000000u | (x * 2) | ((y * 3) << 8) | (128u << 16);
        const std::u16string path = plat::FromUtf8(folder.File("ramp.jpg"));
        EXPECT_TRUE(picture.SaveFile(path.c_str(), false));
        return path;
    }
    // Returns null for a wrong tab count or another page type, so callers assert on the result
    // before they use it.
    CEnlargerPage* OpenedPage() {
        EXPECT_EQ(tabs->PageCount(), 1);
        return tabs->PageCount() == 1 ? dynamic_cast<CEnlargerPage*>(tabs->Page(0)) : nullptr;
    }
    // Alternates waiting for the thread with running a frame, because a frame may handle a
    // finished run and start the next; hence both flags must be clear. After 50 rounds it returns
    // without failing, and the caller's expectations have to judge the state.
    void Settle(CEnlargerPage* page) {
        for (int i = 0; i < 50; ++i) {
            theAlgorithmThread.WaitWhileBusy();
            driver->Frames(1);
            if (!theAlgorithmThread.m_bBusy && !page->m_bRunning)
                break;
        }
    }
    // Clicks a button of the page's bar.
    void ClickButton(CEnlargerPage* page, int32_t id) {
        PanelItem* item = page->m_buttons.FindItem(id);
        ASSERT_NE(item, nullptr);
        const plat::Point p = driver->ClientPoint(&page->m_buttons, plat::Point{(item->rect.left + item->rect.right) / 2,
                                                                                (item->rect.top + item->rect.bottom) / 2});
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        driver->Frames(2);
    }

    ProcessEnd previousEnd = nullptr;
};

TEST_F(OpenAndApply, APhotoOpensPreviewsAndEnlargesToTheFullSize) {
    OpenImagePage(MakeJpeg().c_str(), kOpenFromFile, nullptr);
    CEnlargerPage* page = OpenedPage();
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->m_pOptionPage, nullptr);
    page->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
    Settle(page);
    EXPECT_TRUE(page->m_view.HasDisplay());
    EXPECT_EQ(page->m_guide.width, 120u);

    // Ten times the 120 x 80 source, which fixes the scale of the pan below.
    page->m_view.SetTargetSize(1200, 800);
    Settle(page);
    EXPECT_TRUE(page->m_view.HasDisplay());

    // A drag on the view pans the area; the preview follows.
    const plat::Rect before = page->m_view.m_area;
    const plat::Point from = driver->ClientPoint(&page->m_view, plat::Point{300, 300});
    const plat::Point to{from.x - 100, from.y - 50};
    driver->MoveTo(from);
    driver->Press(from);
    driver->MoveTo(to);
    driver->Release(to);
    Settle(page);
    // The area is in source pixels and moves against the drag: 100 screen pixels left at 10x is 10
    // to the right, and 50 up is 5 down.
    EXPECT_EQ(page->m_view.m_area.left, before.left + 10);
    EXPECT_EQ(page->m_view.m_area.top, before.top + 5);
    EXPECT_TRUE(page->m_view.HasDisplay());

    OwnedBitmap64 result;
    ASSERT_TRUE(page->MakeFinal(&result));
    EXPECT_EQ(result.width, 1200u);
    EXPECT_EQ(result.height, 800u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(OpenAndApply, CancellingThePreparationLeavesNoTab) {
    // The file is made first, so that nothing but the opening follows the queued key.
    const std::u16string path = MakeJpeg();
    wnd->SetSynchronous(false);  // the key waits for the preparation dialog
    driver->Key(plat::VK_ESCAPE);
    OpenImagePage(path.c_str(), kOpenFromFile, nullptr);
    wnd->SetSynchronous(true);
    EXPECT_EQ(tabs->PageCount(), 0);
}

TEST_F(OpenAndApply, ApplyInAnExchangeModeWritesTheResult) {
    MainCommandLine().pageMode = 1;
    MainCommandLine().exchangePath = plat::FromUtf8(folder.File("host.exchange"));
    MainPageHost().pageMode = 1;
    OpenImagePage(MakeJpeg().c_str(), kOpenFromFile, nullptr);
    CEnlargerPage* page = OpenedPage();
    ASSERT_NE(page, nullptr);
    page->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
    // One and a half times the source on both sides, so the proportions hold.
    page->m_view.SetTargetSize(180, 120);
    Settle(page);
    ASSERT_EQ(page->m_buttons.ItemCount(), 1u);
    ClickButton(page, kEnlargerSave);
    // RecordEnd has replaced the -1 from SetUp.
    EXPECT_EQ(g_endCode, 0) << "the program ends after the result is written";
    const std::string written = folder.File("host.exchange.24bit.psd");
    ASSERT_TRUE(std::filesystem::exists(written));
    const ToolResult id = RunTool({"identify", "-format", "%w %h\\n", written});
    ASSERT_EQ(id.exitCode, 0) << id.output;
    // Searched for rather than compared whole, since identify prints a line for each image it
    // finds in a file.
    EXPECT_NE(id.output.find("180 120"), std::string::npos) << id.output;
}

}  // namespace
}  // namespace enlargertest
