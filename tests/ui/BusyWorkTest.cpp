// The window's busy work: while a work held at a percent runs, the busy
// indicator shows that percent; what the user clicks or types meanwhile is
// dropped, while input queued before the work and every other message wait
// for its end, in order; a close asked for meanwhile comes back once the work
// has ended and no popup is open; a quit stops the work. The work runs on a
// thread of its own beside the window's, which ThreadSanitizer watches.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "imagecore/codecs/CxFile.h"
#include "platform/WindowMessages.h"
#include "ui/WindowFrame.h"
#include "ui/controls/Progress.h"
#include "ui/support/ControlsFixture.h"

namespace busy_work_test {
namespace {

using uitest::CUiDriver;

constexpr uint32_t kLater = 0x7E01;  // a sprite message posted while the work runs

class BusyWorkTest : public uitest::ControlsFixture {
protected:
    // Runs the work as the window's busy work, the steps at its idle moments.
    bool Run(std::function<bool()> work, std::vector<CUiDriver::Step> steps) {
        bool result = false;
        driver->RunLoop(
            [&] {
                result = window->RunBusyWork(work);
                return 0;
            },
            std::move(steps), [] {});
        return result;
    }
    bool BusyShows(int32_t percent) {
        auto* busy = dynamic_cast<CSProgress*>(window->m_pBusy.get());
        return busy && busy->m_bVisible.load() && busy->LastValue() == percent;
    }
};

TEST_F(BusyWorkTest, InputIsDroppedTheRestWaitsAndACloseComesBackWhenTheWindowIsFree) {
    for (const bool popupOpen : {false, true}) {
        SCOPED_TRACE(popupOpen ? "a popup open" : "no popup");
        page->events.clear();
        const int closes = Recording().closes;
        auto popup = std::make_unique<uitest::CFillSprite>();
        ASSERT_TRUE(popup->Create(nullptr, window.get(), 9, plat::Rect{600, 400, 700, 500}, 50));
        if (popupOpen)
            window->PushModal(popup.get());
        uitest::CBusyWorkGate gate;
        wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
        wnd->SetSynchronous(false);
        wnd->InjectClick(10, 60);  // before the work: taken after it
        const bool result = Run(
            [] {
                CxReportProgress(1, 4);
                return true;
            },
            {CUiDriver::WaitFor([&] { return gate.Holding(); }), CUiDriver::Act([&] {
                 EXPECT_TRUE(BusyShows(25));
                 wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
                 wnd->InjectClick(20, 60);
                 wnd->InjectKeyPress('A');
                 page->PostSpriteMessage(kLater, 0, 0);
                 wnd->PostMessage(plat::WM_CLOSE);
             }),
             CUiDriver::Pass(3), CUiDriver::Act([&] {
                 EXPECT_TRUE(page->events.empty());
                 EXPECT_EQ(Recording().closes, closes);
                 gate.Release();
             })});
        EXPECT_TRUE(result);
        EXPECT_EQ(window->m_pBusy->m_bVisible.load(), 0);
        wnd->DispatchPending();
        if (popupOpen) {
            EXPECT_EQ(Recording().closes, closes);
            window->PopModal(popup.get());
            wnd->DispatchPending();
        }
        EXPECT_EQ(Recording().closes, closes + 1);
        // The click from before the work, where it lands; the one made during it nowhere.
        uitest::CFillSprite* taker = popupOpen ? popup.get() : page.get();
        ASSERT_EQ(taker->Of("ldown").size(), 1u);
        EXPECT_EQ(taker->Of("ldown")[0].point.x, 10 - taker->m_rect.left);
        EXPECT_TRUE(taker->Of("keydown").empty());
        ASSERT_EQ(page->Of("msg").size(), 1u);
        EXPECT_EQ(page->Of("msg")[0].flags, kLater);
        if (!popupOpen) {
            EXPECT_EQ(page->events.front().what, "ldown");  // in the order they came
        }
    }
}

// A click on the window's own close button during the work, under a box
// that dims the window, asks for the close once the window is free, also when
// released after the work; a press dragged off the button, or made elsewhere
// and released on it, is nothing.
TEST_F(BusyWorkTest, OnlyAClickOnTheCloseButtonAsksForTheClose) {
    auto* frame = dynamic_cast<CFrame*>(window->m_pFrame.get());
    ASSERT_NE(frame, nullptr);
    const plat::Point button = driver->Centre(&frame->m_close), away{500, 300};
    const struct {
        const char* name;
        plat::Point press, release;
        bool releasedAfter;
        int closes;
    } cases[] = {{"a click", button, button, false, 1},
                 {"released after the work", button, button, true, 1},
                 {"dragged off", button, away, false, 0},
                 {"dragged onto it", away, button, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int closes = Recording().closes;
        auto box = std::make_unique<uitest::CFillSprite>();
        ASSERT_TRUE(box->Create(nullptr, window.get(), 9, plat::Rect{300, 200, 700, 500}, 160));
        box->m_nFlags |= SF_DIMMING;
        box->m_bDimRequest = 1;
        window->AddTopLevelSprite(box.get());
        window->PushModal(box.get());
        ASSERT_NE(window->m_pBaseLayer->m_bVisible.load(), 0);  // the close button is seen dimmed
        uitest::CBusyWorkGate gate;
        Run(
            [] {
                CxReportProgress(1, 4);
                return true;
            },
            {CUiDriver::WaitFor([&] { return gate.Holding(); }), CUiDriver::Act([&] {
                 wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
                 driver->MoveTo(c.press);
                 driver->Press(c.press);
                 driver->MoveTo(c.release);
                 if (!c.releasedAfter)
                     driver->Release(c.release);
             }),
             CUiDriver::Pass(3), CUiDriver::Act([&] {
                 EXPECT_EQ(Recording().closes, closes);
                 gate.Release();
             })});
        if (c.releasedAfter)
            driver->Release(c.release);
        wnd->DispatchPending();
        EXPECT_EQ(Recording().closes, closes);  // the box is still open
        window->PopModal(box.get());
        wnd->DispatchPending();
        EXPECT_EQ(Recording().closes, closes + c.closes);
        window->RemoveTopLevelSprite(box.get());
    }
}

// Under a box that shows long work (the progress box), the box takes the
// clicks made on it, while a click on the window's close button beside it, or
// a close by the window manager, is kept until the work has ended and the box
// has gone.
TEST_F(BusyWorkTest, UnderABoxOfLongWorkACloseIsKept) {
    auto* frame = dynamic_cast<CFrame*>(window->m_pFrame.get());
    ASSERT_NE(frame, nullptr);
    for (const bool button : {true, false}) {
        SCOPED_TRACE(button ? "the close button" : "the window manager");
        const int closes = Recording().closes;
        auto box = std::make_unique<uitest::CFillSprite>();
        ASSERT_TRUE(box->Create(nullptr, window.get(), 9, plat::Rect{300, 200, 700, 500}, 160));
        window->AddTopLevelSprite(box.get());
        window->PushModal(box.get());
        {
            CLongWorkScope work(window.get());
            wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
            driver->Click(box.get());
            EXPECT_EQ(box->Of("ldown").size(), 1u);
            wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
            if (button)
                driver->Click(&frame->m_close);
            else
                EXPECT_TRUE(window->HoldClose(0));  // as the program's window answers WM_CLOSE
            EXPECT_EQ(box->Of("ldown").size(), 1u);
        }
        wnd->DispatchPending();
        EXPECT_EQ(Recording().closes, closes);
        window->PopModal(box.get());
        wnd->DispatchPending();
        EXPECT_EQ(Recording().closes, closes + 1);
        window->RemoveTopLevelSprite(box.get());
    }
}

// Input held through the work comes back as it came: a key pressed with
// Shift is still a Shift key (an accelerator of the plain key does not fire),
// whatever the keys did meanwhile, and dropped files still hold their names.
TEST_F(BusyWorkTest, HeldInputKeepsItsKeysAndFiles) {
    auto accelerated = AddSprite(plat::Rect{600, 60, 700, 100}, 2, uitest::Bgra(0, 255, 0, 255), true);
    window->AddAccelerator(accelerated.get(), 'A');
    uitest::CBusyWorkGate gate([](int32_t percent) { return percent == 0; });
    wnd->SetSynchronous(false);
    wnd->InjectKey(plat::VK_SHIFT, true);
    wnd->InjectKeyPress('A');
    wnd->InjectDrop({u"/photos/a.jpg", u"/photos/b.jpg"}, 10, 60);
    Run([] { return true; }, {CUiDriver::WaitFor([&] { return gate.Holding(); }), CUiDriver::Act([&] {
                                  wnd->InjectKey(plat::VK_SHIFT, false);
                                  gate.Release();
                              })});
    wnd->DispatchPending();
    EXPECT_TRUE(accelerated->Of("keydown").empty());
    ASSERT_EQ(page->Of("drop").size(), 1u);
    EXPECT_EQ(page->Of("drop")[0].wparam, 2u);
}

// A quit while the work runs stops it within its reads and rows (its thread's
// stop flag), and the work's result is what it came to.
TEST_F(BusyWorkTest, AQuitStopsTheWork) {
    uitest::CBusyWorkGate gate([](int32_t percent) { return percent == 0; });
    const bool result = Run(
        [] {
            while (!CxStopRequested())
                std::this_thread::yield();
            return false;
        },
        {CUiDriver::WaitFor([&] { return gate.Holding(); }), CUiDriver::Act([&] {
             wnd->PostQuitMessage(0);
             gate.Release();
         })});
    EXPECT_FALSE(result);
    EXPECT_EQ(window->m_pBusy->m_bVisible.load(), 0);
}

}  // namespace
}  // namespace busy_work_test
