// The filter preview dialog over a fake operation (its views and modes, the
// zoom sync, Apply and Cancel through the temporary file, OK, a restart) and
// the blend dialog with the blend it applies to each result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "EnlargerFixture.h"
#include "enlarger/BlendDialog.h"
#include "enlarger/FilterDialog.h"
#include "imagecore/Document.h"
#include "imagecore/Layer.h"
#include "imagecore/Blend.h"
#include "platform/Text.h"
#include "ui/SpriteMessage.h"

namespace enlargertest {
namespace {

// Runs the filter dialog over a fake operation and checks what its views, runs, Apply, Cancel, OK
// and blending do to the caller's picture. The fake operation raises the values by 1, so a pixel
// tells how many results were built on one another: 100 becomes 101 after one run and 102 after an
// Apply and a second run. Open initialises the dialog without a modal loop for tests that call its
// methods directly, while RunModal feeds a list of steps to a dialog in its real loop for those
// that depend on messages. The runs share theAlgorithmThread, and the file that Apply writes goes
// to a folder made for the test.
bool Same(const plat::Rect& a, const plat::Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Runs the operation from the before image into its own picture.
class CFakeFilter : public CFilterDialog {
public:
    // Neither pointer is owned, so operation and picture must outlive the dialog. Both may be
    // null: without an operation or a picture StartRun starts nothing.
    CFakeFilter(CAlgorithm* op, Bitmap64* picture) : op_(op), picture_(picture) {}
    bool OnInitDialog() override {
        // The picture has to be bound before Rerun, since a run reads the before image and writes
        // to the current one.
        if (!CFilterDialog::OnInitDialog() || !UsePicture(picture_))
            return false;
        Rerun();
        return true;
    }
    void StartRun() override {
        // A run reads the kept start and never the last result, so running again without Apply
        // gives the same values and does not add up.
        if (op_ && m_pCurrentImage)
            StartOwnRun(op_, &m_beforeImage, m_pCurrentImage, nullptr, 0);
    }

private:
    CAlgorithm* op_;
    Bitmap64* picture_;
};

// Gives each test its own temporary folder through ORBISCA_TEMP_DIR and keeps the dialog under
// test in a member, so the helpers and the modal steps can reach it.
class FilterDialogTest : public EnlargerFixture {
protected:
    void SetUp() override {
        EnlargerFixture::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/orbisca-filter-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        temp = pattern;
        const char* old = getenv("ORBISCA_TEMP_DIR");
        // Copied at once, because the setenv below may invalidate the pointer getenv returned. An
        // empty copy stands for a variable that was not set.
        oldTemp = old ? old : "";
        setenv("ORBISCA_TEMP_DIR", temp.c_str(), 1);
    }
    void TearDown() override {
        // The dialog goes first, while its temporary folder and the fixture's window and thread
        // still exist.
        dialog.reset();
        if (oldTemp.empty())
            unsetenv("ORBISCA_TEMP_DIR");
        else
            setenv("ORBISCA_TEMP_DIR", oldTemp.c_str(), 1);
        std::filesystem::remove_all(temp);
        EnlargerFixture::TearDown();
    }
    // Builds and initialises the dialog without its modal loop; the first run is waited for.
    CFakeFilter& Open(CAlgorithm* op, Bitmap64* picture) {
        // A second call in one test replaces the dialog, so a reference from an earlier Open is no
        // longer valid.
        dialog = std::make_unique<CFakeFilter>(op, picture);
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CFilterBlendDlg::kTemplate, rect), 1);
        EXPECT_TRUE(dialog->OnInitDialog());
        theAlgorithmThread.WaitWhileBusy();
        return *dialog;
    }
    void RunAgain() {
        dialog->Rerun();
        theAlgorithmThread.WaitWhileBusy();
    }
    bool TempExists() const { return std::filesystem::exists(plat::ToUtf8(dialog->m_szTempFile)); }
    // Goes straight to the handler, without a queue. The data argument names the sprite the
    // message comes from, such as the view bar or one of the two views.
    int32_t Send(uint32_t code, uint64_t word, void* data) {
        SpriteMessage m{};
        m.code = code;
        m.wparam = word;
        m.data = data;
        m.target = dialog.get();
        return dialog->OnSpriteMessage(&m);
    }

    std::string temp, oldTemp;
    std::unique_ptr<CFakeFilter> dialog;
};

TEST_F(FilterDialogTest, ViewModesPlaceTheViewsAndPreviewNarrowsTheDialog) {
    OwnedBitmap64 picture;
    FillPicture(picture, 8, 6, 100);
    // Without an operation no run starts; this test is about the layout alone.
    CFakeFilter& d = Open(nullptr, &picture);
    ASSERT_EQ(d.m_nViewMode, 1);
    const plat::Rect a = d.m_viewArea;
    const int32_t aw = a.right - a.left, ah = a.bottom - a.top, wide = d.Width();
    EXPECT_EQ(a.left, d.m_nLeftWidth + 35);
    struct Case {
        int32_t mode;
        bool before, after;
        plat::Rect beforeRect, afterRect;
    };
    // Halves share their dividing edge, and an odd pixel goes to the second one: a width of 401
    // splits into 200 and 201. Mode 1 is the starting mode and comes last, so switching to it is a
    // real change.
    const Case cases[] = {
        {0, true, false, a, {}},
        {2, true, true, {a.left, a.top, a.left + aw / 2, a.bottom}, {a.left + aw / 2, a.top, a.right, a.bottom}},
        {3, true, true, {a.left, a.top, a.right, a.top + ah / 2}, {a.left, a.top + ah / 2, a.right, a.bottom}},
        {1, false, true, {}, a},
    };
    for (const Case& c : cases) {
        d.SetViewMode(c.mode);
        EXPECT_EQ(d.m_beforeView.m_bVisible.load() != 0, c.before) << c.mode;
        EXPECT_EQ(d.m_afterView.m_bVisible.load() != 0, c.after) << c.mode;
        if (c.before) {
            EXPECT_TRUE(Same(d.m_beforeView.m_rect, c.beforeRect)) << c.mode;
        }
        if (c.after) {
            EXPECT_TRUE(Same(d.m_afterView.m_rect, c.afterRect)) << c.mode;
        }
        EXPECT_EQ(d.m_viewBar.FindItem(CFilterDialog::kViewBefore + c.mode)->checked, 1);
        // The next mode's item stands for the unchecked ones; after mode 3 the remainder wraps
        // round to mode 0.
        EXPECT_EQ(d.m_viewBar.FindItem(CFilterDialog::kViewBefore + (c.mode + 1) % 4)->checked, 0);
    }
    // Through the bar: preview only, then back.
    Send(SM_PANEL_ITEM_CLICK, CFilterDialog::kViewPreview, &d.m_viewBar);
    EXPECT_EQ(d.m_nViewMode, 4);
    EXPECT_FALSE(d.m_beforeView.m_bVisible.load() || d.m_afterView.m_bVisible.load());
    // 35 past the left column is where the view area began, so the dialog now ends where the views
    // used to start.
    EXPECT_EQ(d.Width(), d.m_nLeftWidth + 35);
    Send(SM_PANEL_ITEM_CLICK, CFilterDialog::kViewCompH, &d.m_viewBar);
    EXPECT_EQ(d.m_nViewMode, 2);
    // The 35 before the views, their old width and 5 more after them: the dialog gets its full
    // width back from the narrow form.
    EXPECT_EQ(d.Width(), d.m_nLeftWidth + aw + 40);
    // One pixel of difference from the original width is accepted.
    EXPECT_GE(d.Width(), wide - 1);
    // No mask item without a document; a mode above 4 is ignored.
    EXPECT_EQ(d.m_viewBar.FindItem(CFilterDialog::kMaskItem), nullptr);
    d.SetViewMode(7);
    EXPECT_EQ(d.m_nViewMode, 2);
}

TEST_F(FilterDialogTest, ZoomingOneViewZoomsTheOther) {
    OwnedBitmap64 picture;
    FillPicture(picture, 400, 300, 100);
    CFakeFilter& d = Open(nullptr, &picture);
    d.SetViewMode(2);
    d.m_beforeView.SetZoom(2.0);
    d.m_beforeView.SetVisibleOrigin({50, 40});
    // The views do not know each other; the dialog copies zoom and origin from the view named as
    // the sender when this notice arrives.
    Send(SM_VIEW_CHANGED, CSPicView::kNoticeChanging, &d.m_beforeView);
    EXPECT_DOUBLE_EQ(d.m_afterView.Zoom(), 2.0);
    EXPECT_EQ(d.m_afterView.m_visible.left, d.m_beforeView.m_visible.left);
    EXPECT_EQ(d.m_afterView.m_visible.top, d.m_beforeView.m_visible.top);
    // The same the other way round, so neither view is fixed as the leading one.
    d.m_afterView.SetZoom(0.5);
    Send(SM_VIEW_CHANGED, CSPicView::kNoticeChanging, &d.m_afterView);
    EXPECT_DOUBLE_EQ(d.m_beforeView.Zoom(), 0.5);
}

TEST_F(FilterDialogTest, CancelAfterTwoAppliesRestoresTheStartExactly) {
    CFakeOperation op(1);
    OwnedBitmap64 picture;
    FillPicture(picture, 5, 4, 100);
    picture.pixels[7] = 12345;  // a value the lossy stream would not keep
    CFakeFilter& d = Open(&op, &picture);
    EXPECT_EQ(picture.pixels[0], 101);
    // Apply saves the start to the temporary file and takes the result as the new start, so the
    // next run goes from 101 to 102.
    d.Apply();
    EXPECT_TRUE(TempExists());
    EXPECT_EQ(d.m_beforeImage.pixels[0], 101) << "the result is the new start";
    RunAgain();
    EXPECT_EQ(picture.pixels[0], 102);
    // The second Apply must leave the first start recoverable. If the file then held the newer
    // start, Cancel would bring back 101 and not 100.
    d.Apply();
    RunAgain();
    EXPECT_EQ(picture.pixels[0], 103);
    d.OnCancel();
    EXPECT_EQ(d.m_nEndCode.load(), 2);
    EXPECT_EQ(picture.pixels[0], 100);
    EXPECT_EQ(picture.pixels[7], 12345);
    EXPECT_FALSE(TempExists());
    // Once closed, the dialog must no longer be the target of completions.
    EXPECT_EQ(AlgorithmNotifySprite.load(), nullptr);
}

TEST_F(FilterDialogTest, CancelWithoutApplyRestoresAndOkKeepsTheResult) {
    CFakeOperation op(1);
    OwnedBitmap64 picture;
    FillPicture(picture, 3, 3, 10);
    // Nothing was applied, so there is no file to read and the value goes from 11 back to 10 from
    // the kept start.
    Open(&op, &picture).OnCancel();
    EXPECT_EQ(picture.pixels[0], 10);

    CFakeFilter& d = Open(&op, &picture);
    d.Apply();
    ASSERT_TRUE(TempExists());
    RunAgain();
    d.OnOK();
    EXPECT_EQ(d.m_nEndCode.load(), 1);
    // Starts again from the restored 10: one run gives 11, Apply makes that the start, and the
    // second run gives 12, which OK keeps.
    EXPECT_EQ(picture.pixels[0], 12);
    EXPECT_FALSE(TempExists());
}

TEST_F(FilterDialogTest, WithoutAPictureApplyAndCancelDoNothing) {
    CFakeOperation op(1);
    // A missing picture does not make initialising fail; Open still expects it to succeed.
    CFakeFilter& d = Open(&op, nullptr);
    EXPECT_EQ(d.m_pCurrentImage, nullptr);
    d.Apply();
    EXPECT_FALSE(d.m_bTempWritten);
    d.OnCancel();
    EXPECT_EQ(d.m_nEndCode.load(), 2);
    EXPECT_EQ(op.runs.load(), 0);
}

TEST_F(FilterDialogTest, AFailedRunIsReportedAndTheDialogStays) {
    // The argument is the result the operation reports, and 0 means failure.
    CFakeOperation op(0);
    OwnedBitmap64 picture;
    FillPicture(picture, 2, 2, 1);
    dialog = std::make_unique<CFakeFilter>(&op, &picture);
    plat::Rect rect{};
    ASSERT_EQ(dialog->CreateFromTemplate(CFilterBlendDlg::kTemplate, rect), 1);
    // The steps run one after another inside the dialog's loop. The empty one leaves room for the
    // completion to be handled, so the box has been shown before OK closes the dialog.
    const int32_t code =
        driver->RunModal(*dialog, {[] { theAlgorithmThread.WaitWhileBusy(); }, [] {}, [&] { dialog->OnOK(); }});
    EXPECT_EQ(code, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"The enlargement failed.");
}

TEST_F(FilterDialogTest, AMaskChosenDuringARunRestartsItOnce) {
    CFakeOperation op(1, true);
    OwnedBitmap64 picture;
    FillPicture(picture, 4, 4, 50);
    dialog = std::make_unique<CFakeFilter>(&op, &picture);
    plat::Rect rect{};
    ASSERT_EQ(dialog->CreateFromTemplate(CFilterBlendDlg::kTemplate, rect), 1);
    // Starts at a value the flag never has, so a step that did not run would show up.
    int32_t pending = -1;
    // The order matters: the mask is chosen once the first run is known to be working, and the
    // gate opens after the cancel was seen. The empty steps between them let the cancelled run's
    // completion arrive and the restart begin.
    const int32_t code = driver->RunModal(
        *dialog, {[&] { op.WaitStarted(); },
                  [&] {
                      Send(SM_MENU_ITEM, CFilterDialog::kMaskAll, &dialog->m_maskMenu);
                      pending = dialog->m_bRestartPending;
                  },
                  // The restarted run may already wait at its gate: wait for the cancel only.
                  [&] {
                      while (!op.cancelled)
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                  },
                  [] {}, [] {},
                  [&] {
                      // The cancel ended the first run without opening the gate, so this lets the
                      // second one through.
                      op.open = 1;
                      theAlgorithmThread.WaitWhileBusy();
                  },
                  [] {}, [&] { dialog->OnOK(); }});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(op.cancelled.load(), 1);
    EXPECT_EQ(op.runs.load(), 2);
    EXPECT_EQ(dialog->m_bRestartPending, 0);
    // 51 and not 52: the restart begins from the kept start, and the cancelled run added nothing
    // to it.
    EXPECT_EQ(picture.pixels[15], 51) << "the second run finished";
}

TEST_F(FilterDialogTest, WithADocumentTheMaskFollowsTheMenu) {
    CZKDoc doc;
    OwnedBitmap64 layer;
    FillPicture(layer, 2, 1, 1000);
    ASSERT_EQ(doc.AddLayer(&layer, u"a", -1), 1);
    ASSERT_TRUE(doc.selection.Create(2, 1));
    // The first pixel lies outside the selection and the second fully inside, which gives the
    // mixing below one case of each.
    doc.selection.pixels[0] = 0;
    doc.selection.pixels[1] = 255;
    CFilterDialog d;
    ASSERT_TRUE(d.BindImages(&doc));
    EXPECT_EQ(d.m_pMask, &doc.selection);
    EXPECT_EQ(d.m_beforeImage.pixels[0], 1000);
    // A result is mixed back where the mask is empty.
    FillPicture(*d.m_pCurrentImage, 2, 1, 3000);
    d.BlendResultThroughMask();
    // Mask 0 brings the start value 1000 back and mask 255 keeps the result's 3000. Index 4 is the
    // first channel of the second pixel.
    EXPECT_EQ(d.m_pCurrentImage->pixels[0], 1000);
    EXPECT_EQ(d.m_pCurrentImage->pixels[4], 3000);
    d.OnMaskCommand(CFilterDialog::kMaskAll);
    EXPECT_EQ(d.m_pMask, nullptr);
    d.OnMaskCommand(CFilterDialog::kMaskAreaFirst + 3);  // no such area
    EXPECT_EQ(d.m_pMask, nullptr);
    // Returning from no mask must find the document's selection again, so switching it off does
    // not lose it.
    d.OnMaskCommand(CFilterDialog::kMaskSelection);
    EXPECT_EQ(d.m_pMask, &doc.selection);
}

// ------------------------------------------------------------------ blend

TEST_F(FilterDialogTest, BlendNormalAtHalfAveragesWithTheResultsAlpha) {
    CFilterDialog d;
    OwnedBitmap64 result;
    FillPicture(result, 2, 1, 1000);
    FillPicture(d.m_beforeImage, 2, 1, 3001);
    // Differs from the before image's 3001, so an alpha that was blended along with the colours
    // would be noticed.
    result.pixels[3] = 500;
    d.m_pCurrentImage = &result;
    d.m_nOpacity = 50;
    d.ApplyBlend();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(result.pixels[c], (3001 * 50 + 1000 * 50) / 100);
    EXPECT_EQ(result.pixels[3], 500);

    // Another size is not blended.
    OwnedBitmap64 other;
    // Three pixels against the two of the before image; the pixels have no counterpart to blend
    // with, so the result stays as it was.
    FillPicture(other, 3, 1, 1000);
    d.m_pCurrentImage = &other;
    d.ApplyBlend();
    EXPECT_EQ(other.pixels[0], 1000);
}

TEST_F(FilterDialogTest, BlendModesFollowThePixelBlend) {
    const uint16_t source[4] = {20000, 40000, 60000, 65535};
    const uint16_t filtered[4] = {50000, 10000, 30000, 30000};
    for (const BlendModeEntry& e : kBlendModes) {
        for (uint16_t opacity : {uint16_t(100), uint16_t(30)}) {
            CFilterDialog d;
            OwnedBitmap64 result;
            ASSERT_TRUE(result.Create(1, 1));
            ASSERT_TRUE(d.m_beforeImage.Create(1, 1));
            std::copy(source, source + 4, d.m_beforeImage.pixels);
            std::copy(filtered, filtered + 4, result.pixels);
            d.m_pCurrentImage = &result;
            d.m_nBlendMode = e.code;
            d.m_nOpacity = opacity;
            d.ApplyBlend();
            // Code 0 is the plain mix and uses the filtered colour as it is, so the copy made here
            // is already its answer.
            uint16_t o[4] = {filtered[0], filtered[1], filtered[2], filtered[3]};
            if (e.code != 0)
                BlendPixel64(source, filtered, o, e.code - 1);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(result.pixels[c], uint16_t((source[c] * (100 - opacity) + o[c] * opacity) / 100))
                    << plat::ToUtf8(e.key) << " " << opacity << " channel " << c;
            // Alpha comes from the filtered picture in all modes and opacities.
            EXPECT_EQ(result.pixels[3], filtered[3]);
        }
    }
    EXPECT_EQ(std::u16string(BlendModeKey(3)), u"bmnormal");
}

TEST_F(FilterDialogTest, TheBlendDialogReRunsOnlyOnAChange) {
    CFakeOperation op(1);
    OwnedBitmap64 picture;
    FillPicture(picture, 4, 4, 50);
    dialog = std::make_unique<CFakeFilter>(&op, &picture);
    plat::Rect rect{};
    ASSERT_EQ(dialog->CreateFromTemplate(CFilterBlendDlg::kTemplate, rect), 1);
    // Looks the blend dialog up afresh on each call and gives null while none is open, so no step
    // keeps a pointer to one that has closed.
    auto blend = [&]() -> CFilterBlendDlg* {
        for (CSprite* s : window->TopLevelSprites())
            if (auto* b = dynamic_cast<CFilterBlendDlg*>(s))
                return b;
        return nullptr;
    };
    // Waits for the worker so that the run count is settled before the dialog opens. The click is
    // posted and not sent, which lets this step return before the blend dialog takes over.
    auto openBlend = [&] {
        theAlgorithmThread.WaitWhileBusy();
        dialog->PostSpriteMessage(SM_PANEL_ITEM_CLICK, CFilterDialog::kBlendItem, 0, &dialog->m_viewBar);
    };
    std::u16string caption;
    int32_t runsAfterCancel = -1, runsAfterOk = -1;
    // Opens the blend dialog three times: a mode chosen and then cancelled, OK without a change,
    // and OK with mode 9. The empty steps give posted messages and closing dialogs time to be
    // handled.
    const int32_t code = driver->RunModal(
        *dialog,
        {openBlend, [] {}, [&] { ASSERT_NE(blend(), nullptr); }, [&] {
             // The mode menu's choice shows on the button, then Cancel keeps the old mode.
             blend()->PostSpriteMessage(SM_MENU_ITEM, kBlendMenuFirst + 5, 0, nullptr);
         },
         [] {}, [&] { caption = blend()->m_pModeButton->Caption(); }, [&] { blend()->EndDialog(2); }, [] {},
         [&] { runsAfterCancel = op.runs; }, openBlend, [] {}, [&] { blend()->OnOK(); }, [] {},
         [&] { runsAfterOk = op.runs; }, openBlend, [] {},
         [&] {
             blend()->m_nMode = 9;
             // Ends with 1, the code of OK, so the filter dialog takes over the mode set just
             // before.
             blend()->EndDialog(1);
         },
         [] {}, [] { theAlgorithmThread.WaitWhileBusy(); }, [] {}, [&] { dialog->OnOK(); }});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(caption, u"Multiply");
    // The one run is the first one from opening the filter dialog; neither Cancel nor an unchanged
    // OK adds to it.
    EXPECT_EQ(runsAfterCancel, 1);
    EXPECT_EQ(runsAfterOk, 1);
    // The change to mode 9 adds the second run, and it is the single step of the three that does.
    EXPECT_EQ(op.runs.load(), 2);
    EXPECT_EQ(dialog->m_nBlendMode, 9);
    EXPECT_EQ(dialog->m_nOpacity, 100);
}

}  // namespace
}  // namespace enlargertest
