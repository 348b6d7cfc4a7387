// The progress dialog and its base: a fake operation on the algorithm thread
// run through the modal dialog (success, failure, Esc, Enter), the bar's
// drawing, the blend through a selection mask, and a second owner's run that
// is waited for, never cancelled.
#include <gtest/gtest.h>

#include <thread>

#include "enlarger/AlgorithmDialog.h"
#include "EnlargerFixture.h"
#include "imagecore/Document.h"
#include "ui/SpriteMessage.h"

namespace enlargertest {
namespace {

class ProgressDialog : public EnlargerFixture {
protected:
    void TearDown() override {
        dialog.reset();  // before its window
        EnlargerFixture::TearDown();
    }
    // Builds the dialog as RunWithProgress does and runs it under the driver's script.
    int32_t Run(CFakeOperation& op, Bitmap64* picture, std::vector<std::function<void()>> steps = {}) {
        dialog = std::make_unique<CProgDlg>(&op, nullptr, u"busy", picture);
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CProgDlg::kTemplate, rect), 1);
        // The driver's ticks take no real time: the run is waited for, then
        // its completion is handled by the next tick.
        steps.push_back([] { theAlgorithmThread.WaitWhileBusy(); });
        return driver->RunModal(*dialog, std::move(steps));
    }
    std::unique_ptr<CProgDlg> dialog;
};

TEST_F(ProgressDialog, SuccessLeavesTheOutputInThePicture) {
    CFakeOperation op(1);
    OwnedBitmap64 picture;
    FillPicture(picture, 4, 3, 100);
    EXPECT_TRUE(RunWithProgress(&op, nullptr, u"busy", &picture));
    EXPECT_EQ(op.runs.load(), 1);
    EXPECT_EQ(picture.pixels[0], 101);
    EXPECT_EQ(picture.pixels[4 * 3 * 4 - 1], 101);
    EXPECT_EQ(AlgorithmNotifySprite.load(), nullptr);
}

TEST_F(ProgressDialog, FailureRestoresThePicture) {
    CFakeOperation op(0);
    OwnedBitmap64 picture;
    FillPicture(picture, 4, 3, 100);
    EXPECT_EQ(Run(op, &picture), 2);
    EXPECT_EQ(picture.pixels[0], 100);
    EXPECT_EQ(picture.pixels[4 * 3 * 4 - 1], 100);
}

TEST_F(ProgressDialog, EscStopsTheRunAndKeepsThePartialPicture) {
    CFakeOperation op(1, true);
    OwnedBitmap64 picture;
    FillPicture(picture, 4, 3, 100);
    EXPECT_EQ(Run(op, &picture, {[&] { op.WaitStarted(); }, [&] { driver->Key(plat::VK_ESCAPE); }}), 2);
    EXPECT_EQ(op.cancelled.load(), 1);
    EXPECT_TRUE(theAlgorithmThread.WaitWhileBusy(0)) << "the dialog waited for the run";
    EXPECT_EQ(picture.pixels[0], 101) << "the first row was written";
    EXPECT_EQ(picture.pixels[4 * 3 * 4 - 1], 100) << "the rest was not";
}

TEST_F(ProgressDialog, EnterIsIgnored) {
    CFakeOperation op(0, true);
    OwnedBitmap64 picture;
    FillPicture(picture, 2, 2, 7);
    int32_t during = -1;
    const int32_t code = Run(op, &picture,
                             {[&] { op.WaitStarted(); }, [&] { driver->Key(plat::VK_RETURN); }, [] {}, [] {},
                              [&] { during = dialog->m_nEndCode; },
                              [&] {
                                  op.open = 1;
                                  theAlgorithmThread.WaitWhileBusy();
                              }});
    EXPECT_EQ(during, 0) << "Enter did not end the dialog";
    EXPECT_EQ(code, 2) << "the failed run decides";
    EXPECT_EQ(picture.pixels[0], 7);
}

TEST_F(ProgressDialog, ProgressIsClampedAndACompletionResetsIt) {
    CProgDlg d(nullptr, nullptr, nullptr, nullptr);
    auto send = [&](int64_t word, int64_t result = 1) {
        SpriteMessage m{};
        m.code = MSG_ALGORITHM;
        m.wparam = uint64_t(word);
        m.lparam = result;
        d.OnSpriteMessage(&m);
    };
    send(150);
    EXPECT_EQ(d.m_nPercent.load(), 100);
    send(-5);
    EXPECT_EQ(d.m_nPercent.load(), 0);
    send(40);
    d.m_bProgressChanged = 0;
    send(1000);  // a completion
    EXPECT_EQ(d.m_nPercent.load(), 0);
    EXPECT_EQ(d.m_bProgressChanged.load(), 1);
}

TEST_F(ProgressDialog, BarLightsColumnsUpToThePercentWithStripes) {
    CProgDlg d(nullptr, nullptr, nullptr, nullptr);
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CProgDlg::kTemplate, rect), 1);
    ASSERT_TRUE(d.OnInitDialog());
    ASSERT_EQ(d.Width(), CProgDlg::kWidth);
    ASSERT_EQ(d.Height(), CProgDlg::kHeight);
    d.m_nPercent = 50;
    d.DrawProgress();
    auto grey = [&](int32_t k) { return d.m_backBuffer.Row32(50)[10 + k] & 0xFFu; };
    for (int32_t k : {0, 1, 4, 5, 139, 140, 141, 279}) {
        const uint32_t u = uint32_t(k * 128 / 280) + 64;
        const uint32_t expected = k > 140 ? 0 : k % 5 == 0 ? u / 2 : u;
        EXPECT_EQ(grey(k), expected) << "column " << k;
    }
    // Rows of the bar are alike; alpha is kept.
    EXPECT_EQ(d.m_backBuffer.Row32(40)[10 + 7], d.m_backBuffer.Row32(59)[10 + 7]);
    EXPECT_EQ(d.m_bProgressChanged.load(), 0);
}

TEST_F(ProgressDialog, BlendThroughMaskMixesTowardsTheBackup) {
    CZKDoc doc;
    doc.width = 3;
    doc.height = 1;
    OwnedPlane8 mask;
    ASSERT_TRUE(mask.Create(3, 1));
    mask.pixels[0] = 0;
    mask.pixels[1] = 128;
    mask.pixels[2] = 255;
    CProgDlg d(nullptr, nullptr, nullptr, nullptr);
    OwnedBitmap64 picture;
    FillPicture(picture, 3, 1, 1000);
    FillPicture(d.m_backup, 3, 1, 3000);
    d.m_pDoc = &doc;
    d.m_pPicture = &picture;
    BlendThroughMask(&d, &mask);
    EXPECT_EQ(picture.pixels[0], 3000);
    EXPECT_EQ(picture.pixels[3], 3000) << "alpha too where nothing is selected";
    EXPECT_EQ(picture.pixels[4], 1000 + 2000 * 127 / 255);
    EXPECT_EQ(picture.pixels[7], 1000) << "alpha stays in a partial blend";
    EXPECT_EQ(picture.pixels[8], 1000);

    // An operation that changed the size is never blended.
    OwnedBitmap64 larger;
    FillPicture(larger, 6, 1, 1000);
    d.m_pPicture = &larger;
    BlendThroughMask(&d, &mask);
    EXPECT_EQ(larger.pixels[0], 1000);
}

// Another owner's run is busy when the dialog starts: the dialog waits for it
// and runs its own; each owner gets only its own completion.
TEST_F(ProgressDialog, AnotherOwnersRunIsWaitedForNotCancelled) {
    auto other = AddSprite(plat::Rect{0, 0, 10, 10}, 1);
    other->m_nFlags |= SF_INPUT;
    CFakeOperation first(1, true);
    AlgorithmNotifySprite = other.get();
    ASSERT_EQ(StartAlgorithm(&first, nullptr, nullptr, nullptr, 7), 1);
    first.WaitStarted();
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        first.open = 1;
    });
    CFakeOperation mine(1);
    OwnedBitmap64 picture;
    FillPicture(picture, 2, 2, 5);
    const int32_t code = Run(mine, &picture);
    opener.join();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(first.cancelled.load(), 0);
    EXPECT_EQ(mine.runs.load(), 1);
    EXPECT_EQ(picture.pixels[0], 6);
    driver->Frames(3);
    std::vector<uint64_t> completions;
    for (const auto& e : other->Of("msg"))
        if (e.flags == MSG_ALGORITHM && e.wparam >= 1000)
            completions.push_back(e.wparam);
    EXPECT_EQ(completions, std::vector<uint64_t>{1007});
}

}  // namespace
}  // namespace enlargertest
