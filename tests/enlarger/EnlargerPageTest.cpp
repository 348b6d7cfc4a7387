// The enlarger page: creation with its buttons and the guide, the progress it
// follows, its own runs' completions, the restart cycle, closing, the final
// run and the crop.
#include <gtest/gtest.h>

#include "PageFixture.h"
#include "platform/Text.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"

namespace enlargertest {
namespace {

using EnlargerPage = PageFixture;

// Drives an enlarger page without a real screen and checks what its preview and final runs leave
// in the view, the progress and the message boxes. A test builds the page with MakePage, lets the
// first preview finish with Settle, then sends algorithm messages itself or puts a CFakeOperation
// on the shared theAlgorithmThread. AlgorithmNotifySprite decides who owns a run, so it is set
// before StartAlgorithm. WaitWhileBusy ends the work but not its report: the page reacts to a
// completion when driver->Frames delivers it. Box texts are compared through the string table, or
// with the key itself where the table has no entry.
std::u16string TextOf(const char16_t* key) { return LookupText(key) ? LookupText(key) : key; }

TEST_F(EnlargerPage, CreationMakesTheGuideAndShowsTheFirstPreview) {
    ASSERT_TRUE(MakePage(64, 48));
    EXPECT_NE(page->m_nFlags & kPageFilter, 0u);
    // Checked before Settle, so the guide has to be there when creation returns and not after the
    // first preview.
    EXPECT_EQ(page->m_guide.width, 64u) << "the preparation made the guide";
    EXPECT_EQ(page->m_guide.height, 48u);
    Settle();
    EXPECT_GE(page->previews, 1);
    EXPECT_TRUE(page->m_view.HasDisplay()) << "the first preview (factor 1) is shown";
    EXPECT_EQ(page->m_view.m_display.width, 64u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(EnlargerPage, ButtonSetsOfTheModes) {
    struct Case {
        int32_t mode;
        std::vector<std::pair<int32_t, int32_t>> items;  // id, width
    };
    // The three widths of mode 0 add up to 83 + 84 + 83 = 250, the width of the one button in mode
    // 1, so both rows are equally wide.
    const Case cases[] = {{0, {{1, 83}, {5, 84}, {3, 83}}}, {1, {{1, 250}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(MakePage(32, 32, c.mode));
        ASSERT_EQ(page->m_buttons.ItemCount(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(page->m_buttons.m_items[i]->id, c.items[i].first);
            EXPECT_EQ(page->m_buttons.m_items[i]->rect.Width(), c.items[i].second);
        }
        ClosePageNow();
    }
}

TEST_F(EnlargerPage, ProgressOnlyRisesUntilReset) {
    ASSERT_TRUE(MakePage(32, 32));
    Settle();
    page->m_progress.Show(1);
    std::vector<int32_t> shown;
    // 20 comes after 30 and must leave 30 standing, 50 raises it, and 0 is the reset that may
    // bring it down.
    for (int word : {30, 20, 50, 0}) {
        Send(page.get(), MSG_ALGORITHM, word);
        shown.push_back(page->m_nPercent);
    }
    EXPECT_EQ(shown, (std::vector<int32_t>{30, 30, 50, 0}));
}

TEST_F(EnlargerPage, AFailedRunIsReportedAndThePageStays) {
    ASSERT_TRUE(MakePage(32, 32));
    Settle();
    // Words from 1000 up announce the end of a run, 1000 plus the run's number, and smaller ones
    // are percentages. The final 0 is the result, so this is run 0 ending in failure.
    Send(page.get(), MSG_ALGORITHM, 1000, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, TextOf(u"unexpect"));
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
}

// Three changes while the page's own preview runs: it is cancelled, its
// picture is not shown, and one new preview starts.
TEST_F(EnlargerPage, ChangesDuringARunGiveOneRestart) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    page->m_view.ComputeArea();  // drops the shown preview
    ASSERT_FALSE(page->m_view.HasDisplay());
    // The second argument holds the operation at a gate until open is set or the run is cancelled,
    // which keeps the thread busy for as long as the test needs.
    CFakeOperation running(1, true);
    // Makes the page the owner of this run. With another sprite here the request would leave the
    // run alone, as AnotherOwnersRunIsLeftAlone shows.
    AlgorithmNotifySprite = page.get();
    ASSERT_EQ(StartAlgorithm(&running, nullptr, nullptr, nullptr, 0), 1);
    running.WaitStarted();
    const int before = page->previews;
    for (int i = 0; i < 3; ++i)
        page->RequestPreview();
    EXPECT_EQ(page->previews, before);
    // The pending restart is a flag and not a count, which is how three requests end in one new
    // preview.
    EXPECT_EQ(page->m_bRestartPending, 1);
    // The gate is never opened in this test, so this wait can end only because the requests
    // cancelled the run.
    theAlgorithmThread.WaitWhileBusy();
    EXPECT_EQ(running.cancelled.load(), 1);
    driver->Frames(1);  // the cancelled run's completion
    EXPECT_EQ(page->previews, before + 1);
    EXPECT_EQ(page->m_bRestartPending, 0);
    Settle();
    EXPECT_TRUE(page->m_view.HasDisplay()) << "the new preview is shown";
}

// A run's completion that arrives after the page handed over the next run is
// stale: the next run is writing the result, so nothing is shown until its
// own completion.
TEST_F(EnlargerPage, AStaleCompletionShowsNothing) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    page->m_view.ComputeArea();  // drops the shown preview
    // The runs below bypass RequestPreview, so the source cut and the result picture they work on
    // have to be prepared by hand.
    ASSERT_TRUE(page->m_view.CutPreviewSource());
    ASSERT_EQ(page->m_view.m_previewResult.Create(64, 48), 1);
    // The first operation runs straight through; the second stops at its gate, so the first
    // completion is handled while the second run is still under way.
    CFakeOperation first, second(1, true);
    ASSERT_EQ(page->StartOwnRun(&first, &page->m_view.m_previewSource, &page->m_view.m_previewResult, nullptr), 1);
    theAlgorithmThread.WaitWhileBusy();  // its completion waits in the queue
    ASSERT_EQ(page->StartOwnRun(&second, &page->m_view.m_previewSource, &page->m_view.m_previewResult, nullptr), 1);
    second.WaitStarted();
    driver->Frames(1);
    EXPECT_FALSE(page->m_view.HasDisplay()) << "the first completion is not shown";
    // A stale completion must not clear the running flag either, since the second run still
    // belongs to the page.
    EXPECT_EQ(page->m_bRunning, 1);
    second.open = 1;
    theAlgorithmThread.WaitWhileBusy();
    driver->Frames(1);
    EXPECT_TRUE(page->m_view.HasDisplay());
    EXPECT_EQ(page->m_bRunning, 0);
}

// A preview request meeting another owner's run neither cancels it nor is lost.
TEST_F(EnlargerPage, AnotherOwnersRunIsLeftAlone) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    auto other = AddSprite(plat::Rect{0, 0, 10, 10}, 1);
    CFakeOperation running(1, true);
    AlgorithmNotifySprite = other.get();
    // Run number 7 makes this run's completion word 1007, which the end of the test looks for.
    ASSERT_EQ(StartAlgorithm(&running, nullptr, nullptr, nullptr, 7), 1);
    running.WaitStarted();
    EXPECT_TRUE(page->CanClose()) << "closing does not wait for another owner";
    EXPECT_EQ(theAlgorithmThread.m_bCancel.load(), 0);
    const int before = page->previews;
    // RequestPreview blocks until the thread is free, so the gate has to be opened from a second
    // thread. The 20 ms let the request meet the run while it is still held.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        running.open = 1;
    });
    page->RequestPreview();
    opener.join();
    EXPECT_EQ(running.cancelled.load(), 0);
    EXPECT_EQ(page->previews, before + 1) << "started once the thread was free";
    Settle();
    std::vector<uint64_t> completions;
    // The other owner may receive percentages as well; they lie below 1000 and are left out.
    for (const auto& e : other->Of("msg"))
        if (e.wparam >= 1000)
            completions.push_back(e.wparam);
    EXPECT_EQ(completions, std::vector<uint64_t>{1007}) << "only its own completion reached the other owner";
    EXPECT_TRUE(page->m_view.HasDisplay());
}

TEST_F(EnlargerPage, ClosingDuringItsPreviewWaitsForIt) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    CFakeOperation running(1, true);
    AlgorithmNotifySprite = page.get();
    ASSERT_EQ(StartAlgorithm(&running, nullptr, nullptr, nullptr, 0), 1);
    running.WaitStarted();
    EXPECT_TRUE(page->CanClose());
    // The gate stayed shut, so CanClose must have cancelled the run and then waited for the thread
    // before it returned true.
    EXPECT_EQ(running.cancelled.load(), 1);
    EXPECT_EQ(theAlgorithmThread.m_bBusy.load(), 0);
}

TEST_F(EnlargerPage, FinalSideLimit) {
    ASSERT_TRUE(MakePage(100, 50));
    Settle();
    // 20000 is the largest side allowed. The refused size goes first and leaves nothing shown, so
    // the display seen after 20000 comes from that size.
    for (int32_t target : {20001, 20000}) {
        SCOPED_TRACE(target);
        boxes.boxes.clear();
        page->m_view.SetTargetSize(target, target / 2);
        Settle();
        if (target == 20001) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, TextOf(u"outofSize"));
            EXPECT_FALSE(page->m_view.HasDisplay());
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_TRUE(page->m_view.HasDisplay());
        }
    }
}

TEST_F(EnlargerPage, CropGuideOnlyFromAGuideOfTheSource) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    ASSERT_TRUE(page->CropGuideToPreview());
    const plat::Rect a = page->m_view.m_area;
    EXPECT_EQ(int32_t(page->m_previewGuide.width), a.Width());
    // The first pixel of the cut must be the guide's pixel at the top left corner of the shown
    // area, which proves the offset and not just the size.
    EXPECT_EQ(page->m_previewGuide.Row32(0)[0], page->m_guide.Row32(uint32_t(a.top))[a.left]);
    // A guide of another picture (a crop whose preparation was cancelled).
    OwnedBitmap32 other;
    ASSERT_TRUE(other.Create(10, 10));
    // The page now holds a 10 by 10 guide while its source is 64 by 48, and a cut from it would
    // not match the preview.
    TakePixels<Bitmap32>(&page->m_guide, &other);
    EXPECT_FALSE(page->CropGuideToPreview());
}

TEST_F(EnlargerPage, CropSetsFactorOneWithoutAPreview) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    const int before = page->previews;
    // The right and bottom edges are exclusive: 40 - 10 = 30 wide and 25 - 5 = 20 high.
    page->ApplyCrop(plat::Rect{10, 5, 40, 25});
    EXPECT_EQ(page->m_workingSource.width, 30u);
    EXPECT_EQ(page->m_workingSource.height, 20u);
    // Row is indexed by channel, four to a pixel, so column 10 of the layer starts at 10 * 4.
    EXPECT_EQ(page->m_workingSource.Row(0)[0], page->m_pLayerPixels->Row(5)[10 * 4]);
    EXPECT_EQ(page->m_view.m_nTargetWidth, 30);
    EXPECT_EQ(page->m_view.SourceW(), 30);
    EXPECT_EQ(page->m_guide.width, 30u) << "the guide was made again";
    EXPECT_EQ(page->previews, before);
    EXPECT_FALSE(page->m_view.HasDisplay());
}

TEST_F(EnlargerPage, CancellingTheFinalRunReportsAndSavesNothing) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    wnd->SetSynchronous(false);  // the key waits for the dialog's loop
    driver->Key(plat::VK_ESCAPE);
    // OnSave runs the final enlargement behind a dialog with its own loop, and that loop picks up
    // the Escape queued above.
    page->OnSave();
    wnd->SetSynchronous(true);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, TextOf(u"unexpect"));
    // Cancelling shows the same text as a failed run but with the information icon, where a
    // failure has the error icon.
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_INFORMATION);
}

TEST_F(EnlargerPage, SaveDuringAPreviewWaitsAndKeepsItShown) {
    ASSERT_TRUE(MakePage(64, 48));
    Settle();
    page->m_view.ComputeArea();
    // No Settle follows here, so the next size change and the final run meet a page that has just
    // asked for a preview.
    page->RequestPreview();
    OwnedBitmap64 result;
    page->m_view.SetTargetSize(128, 96);  // the final run enlarges two times
    Settle();
    EXPECT_TRUE(page->MakeFinal(&result));
    EXPECT_EQ(result.width, 128u);
    EXPECT_EQ(result.height, 96u);
    Settle();
    EXPECT_TRUE(page->m_view.HasDisplay());
}

}  // namespace
}  // namespace enlargertest
