// Saves and loads of the enlarger that take long, made slow by holding the
// window's busy work at a percent (the driver's gate): the busy indicator
// shows how far the work has come, over a window drawn without the file
// chooser that led to the save, and a close asked for meanwhile (by the
// window manager or the window's own close button) is answered once the work
// has ended and nothing covers the window. The work runs on a
// thread of its own beside the window's, which ThreadSanitizer watches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MainRoadFixture.h"
#include "enlarger/JpgSaveDlg.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/support/TestDocuments.h"
#include "platform/WindowMessages.h"
#include "shell/FileDialogSprite.h"
#include "ui/Effects.h"
#include "ui/WindowFrame.h"
#include "ui/controls/Progress.h"
#include "ui/resources/StringTable.h"

namespace slow_work_test {
namespace {

using uitest::CUiDriver;

class SlowWork : public mainroad::MainRoad {
protected:
    // The busy indicator as the user sees it: shown, and the percent it shows.
    bool BusyShows(int32_t percent) {
        auto* busy = dynamic_cast<CSProgress*>(window->m_pBusy.get());
        return busy && busy->m_bVisible.load() && busy->LastValue() == percent;
    }
    // The close question was asked, and how often.
    size_t CloseQuestions() {
        size_t n = 0;
        for (const auto& box : boxes.boxes)
            n += box.text == LookupText(u"closeProgram");
        return n;
    }
    // The pixels of a rectangle (device pixels at scale 1) the screen shows otherwise than `before`.
    int32_t ChangedPixels(const std::vector<uint32_t>& before, const plat::Rect& r) {
        const std::vector<uint32_t> now = wnd->ReadScreen();
        const int32_t width = wnd->ClientSize().x;
        int32_t changed = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                changed += now[size_t(y) * width + x] != before[size_t(y) * width + x];
        return changed;
    }

    CFrame* Frame() { return dynamic_cast<CFrame*>(window->m_pFrame.get()); }
    // The pixels of the busy indicator (device pixels at scale 1) that the
    // screen shows otherwise than `before`, but where a click's wave fades.
    int32_t IndicatorChanges(const std::vector<uint32_t>& before) {
        std::vector<plat::Rect> waves;
        for (CSprite* s : window->TopLevelSprites())
            if (dynamic_cast<CClickWave*>(s))
                waves.push_back(s->m_rect);
        const plat::Rect r = window->m_pBusy->m_rect;
        const std::vector<uint32_t> now = wnd->ReadScreen();
        const int32_t width = wnd->ClientSize().x;
        int32_t changed = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                changed += now[size_t(y) * width + x] != before[size_t(y) * width + x] &&
                           std::none_of(waves.begin(), waves.end(), [&](const plat::Rect& w) {
                               return x >= w.left && x < w.right && y >= w.top && y < w.bottom;
                           });
        return changed;
    }

    // Armed when the work to hold is about to start: the photo's own load goes unheld.
    std::optional<uitest::CBusyWorkGate> gate;
};

// A save in another format, its file named in the program's own file
// chooser: the chooser is gone from the screen while the save runs, the busy
// indicator shows its percent, and a click on the window's close button
// under the save dialog meanwhile is asked once the file is written and the
// save dialog has gone.
TEST_F(SlowWork, ASaveShowsItsProgressAndAnswersACloseWhenItEnds) {
    const std::u16string out = Home("photos/slow.png");
    CDrawnFileDialogs drawn;
    IFileDialogService* scripted = nullptr;
    plat::Rect chooser;  // where the file chooser was, on the screen
    std::vector<uint32_t> withChooser;
    boxes.answers = {MB_RESULT_NO};  // the close question: the program stays
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    steps.push_back(CUiDriver::Act([&] {
        scripted = SetFileDialogService(&drawn);
        gate.emplace();
        ClickTile(CSaveDlg::kOtherTile);
    }));
    steps.push_back(CUiDriver::WaitFor([&] {
        auto* dialog = driver->TopModal<CFileDialogSprite>();
        return dialog && dialog->m_nAnimState == 0;
    }));
    steps.push_back(CUiDriver::Act([&] {
        auto* dialog = driver->TopModal<CFileDialogSprite>();
        chooser = plat::Rect{0, 0, dialog->Width(), dialog->Height()};
        dialog->RectToWindow(chooser);
        withChooser = wnd->ReadScreen();
        driver->TypeOver(dialog->GetControl(CFileDialogSprite::kNameEdit), out);
        driver->Click(dialog->GetControl(1));
    }));
    steps.push_back(CUiDriver::WaitFor([&] { return gate->Holding() && BusyShows(gate->HeldAt()); }));
    steps.push_back(CUiDriver::Act([&] {
        EXPECT_GT(gate->HeldAt(), 0);
        EXPECT_EQ(driver->TopModal<CFileDialogSprite>(), nullptr);
        EXPECT_GT(ChangedPixels(withChooser, chooser) * 3, chooser.Width() * chooser.Height());
        driver->Click(&Frame()->m_close);  // under the save dialog
    }));
    steps.push_back(CUiDriver::Pass(5));
    steps.push_back(CUiDriver::Act([&] {
        EXPECT_EQ(CloseQuestions(), 0u);
        EXPECT_FALSE(plat::FileExists(out));
        gate->Release();
    }));
    steps.push_back(CUiDriver::WaitFor([&] { return CloseQuestions() == 1; }));
    steps.push_back(CUiDriver::Act([&] {
        EXPECT_TRUE(plat::FileExists(out));
        EXPECT_TRUE(window->ModalStack().empty());
        EXPECT_EQ(window->m_pBusy->m_bVisible.load(), 0);
        EXPECT_EQ(Note(), "Saved as slow.png\nin " + plat::ToUtf8(Home("photos")));
        SetFileDialogService(scripted);
    }));
    steps.push_back(CUiDriver::Pass(5));
    steps.push_back(CUiDriver::Act([&] { EXPECT_EQ(CloseQuestions(), 1u); }));  // answered No: asked once
    steps.push_back(Close());
    Run({}, std::move(steps));
    EXPECT_EQ(Identify(plat::ToUtf8(out), "%m %w %h"), "PNG 240 160");
}

// A photo that takes long to load: the busy indicator shows how far the load
// has come, and a close asked for meanwhile, by the window manager or by the
// window's own close button (pressed twice), is asked once its tab is there.
TEST_F(SlowWork, ALoadShowsItsProgressAndAnswersACloseWhenItEnds) {
    // Neighbours that differ, so that the file is read in many pieces.
    OwnedBitmap64 picture;
    ASSERT_TRUE(testdoc::MakePicture(&picture, 256, 256));
    const std::u16string big = Home("photos/noise.png");
    ASSERT_EQ(SavePicture64(&picture, big.c_str(), false), 1);
    for (const bool button : {false, true}) {
        SCOPED_TRACE(button ? "the close button" : "the window manager");
        boxes.boxes.clear();
        boxes.answers = {MB_RESULT_NO};
        gate.emplace();
        Run({}, {Started(), Dispatched([&] { OpenImagePage(big.c_str(), kOpenFromFile, nullptr); }),
                 CUiDriver::WaitFor([&] { return gate->Holding() && BusyShows(gate->HeldAt()); }),
                 CUiDriver::Act([&] {
                     EXPECT_GT(gate->HeldAt(), 0);
                     EXPECT_EQ(Page(), nullptr);
                     if (!button) {
                         wnd->PostMessage(plat::WM_CLOSE);
                         return;
                     }
                     auto* frame = dynamic_cast<CFrame*>(window->m_pFrame.get());
                     ASSERT_NE(frame, nullptr);
                     driver->Click(&frame->m_close);
                     driver->Click(&frame->m_close);
                 }),
                 CUiDriver::Pass(5), CUiDriver::Act([&] {
                     EXPECT_EQ(CloseQuestions(), 0u);
                     gate->Release();
                 }),
                 CUiDriver::WaitFor([&] { return CloseQuestions() == 1; }), CUiDriver::Act([&] {
                     ASSERT_NE(Page(), nullptr);
                     EXPECT_EQ(Page()->m_doc.width, 256);
                     EXPECT_EQ(window->m_pBusy->m_bVisible.load(), 0);
                 }),
                 CUiDriver::WaitFor([this] { return Settled(); }), CUiDriver::Pass(5),
                 CUiDriver::Act([&] { EXPECT_EQ(CloseQuestions(), 1u); }), Close()});
        gate.reset();
    }
}

// The "Make final" box's run is long work too: a close the window manager
// asks for meanwhile is asked once the save dialog that follows the box has
// gone.
TEST_F(SlowWork, ACloseDuringMakeFinalIsAskedOnceTheBoxesHaveGone) {
    boxes.answers = {MB_RESULT_NO};
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    steps.resize(steps.size() - 2);  // up to the click on Save
    steps.push_back(Dispatched([&] {
        wnd->PostMessage(plat::WM_CLOSE);  // queued before the box opens: its loop takes it
        Page()->OnSave();
    }));
    steps.push_back(CUiDriver::WaitFor([&] { return driver->TopModal<CSaveDlg>() != nullptr; }));
    steps.push_back(CUiDriver::Pass(3));
    steps.push_back(CUiDriver::Act([&] {
        EXPECT_EQ(CloseQuestions(), 0u);
        driver->Key(plat::VK_ESCAPE);
    }));
    steps.push_back(CUiDriver::WaitFor([&] { return CloseQuestions() == 1; }));
    steps.push_back(CUiDriver::Act([&] { EXPECT_TRUE(window->ModalStack().empty()); }));
    steps.push_back(CUiDriver::Pass(5));
    steps.push_back(CUiDriver::Act([&] { EXPECT_EQ(CloseQuestions(), 1u); }));
    steps.push_back(Close());
    Run({}, std::move(steps));
}

// The JPEG dialog's save: the encoder writes beside the file on the algorithm
// thread, then the metadata go in and the file is put in place as the
// window's busy work (a lock of another program may keep it waiting): the
// busy indicator shows over the dialog meanwhile, and both dialogs close once
// it is written.
TEST_F(SlowWork, TheJpegDialogsSaveShowsThatItRuns) {
    const std::u16string out = Home("photos/slow.jpg");
    std::vector<uint32_t> before;
    std::vector<CUiDriver::Step> steps = ToTheSaveDialog();
    steps.push_back(CUiDriver::Act([this] { ClickTile(CSaveDlg::kJpegTile); }));
    steps.push_back(CUiDriver::WaitFor([this] {
        CJpgSaveDlg* jpeg = driver->TopModal<CJpgSaveDlg>();
        return jpeg && jpeg->m_bRunFinished;
    }));
    steps.push_back(CUiDriver::Act([&] {
        gate.emplace([](int32_t percent) { return percent == 0; });
        files.saveAnswers = {out};
        driver->Click(driver->TopModal<CJpgSaveDlg>()->GetControl(1));
    }));
    steps.push_back(CUiDriver::WaitFor([&] { return gate->Holding(); }));
    steps.push_back(CUiDriver::Act([&] {
        EXPECT_TRUE(window->IsBusy());
        EXPECT_NE(window->m_pBusy->m_bVisible.load(), 0);
        EXPECT_NE(driver->TopModal<CJpgSaveDlg>(), nullptr);
        EXPECT_FALSE(plat::FileExists(out));
    }));
    // Its rings turn on the screen: nothing covers them.
    steps.push_back(CUiDriver::Act([&] { before = wnd->ReadScreen(); }));
    steps.push_back(CUiDriver::Pass(2));
    steps.push_back(CUiDriver::Act([&] {
        EXPECT_GT(IndicatorChanges(before), 0);
        gate->Release();
    }));
    steps.push_back(CUiDriver::WaitFor([&] { return window->ModalStack().empty() && plat::FileExists(out); }));
    steps.push_back(CUiDriver::Act([&] { EXPECT_EQ(window->m_pBusy->m_bVisible.load(), 0); }));
    steps.push_back(NoMessages());
    steps.push_back(Close());
    Run({}, std::move(steps));
    EXPECT_EQ(Identify(plat::ToUtf8(out), "%m %w %h %[EXIF:Make]"), "JPEG 240 160 OrbiscaCam");
}

}  // namespace
}  // namespace slow_work_test
