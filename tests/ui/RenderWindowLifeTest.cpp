#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "engine/EngineHooks.h"
#include "tests/ui/UiTestSupport.h"

namespace {

// A window whose dialog initialisation fails (as when the blend tables cannot be had).
class FailingInitWindow : public CRenderWindow {
public:
    bool OnInitDialog() override { return false; }
};

class RenderWindowLife : public ::testing::Test {
protected:
    void SetUp() override { setenv("ORBISCA_DPI", "96", 1); }
    void TearDown() override {
        SetRenderWindowAlive(true);  // lowered by the window's end
        unsetenv("ORBISCA_DPI");
    }

    plat::CHeadlessWindow wnd{uitest::HeadlessOfSize(200, 100)};
};

TEST_F(RenderWindowLife, FailedInitialisationLeavesNoWindowAndNoRunSignal) {
    FailingInitWindow window;
    window.SetRenderThreadEnabled(false);
    EXPECT_FALSE(window.Create(&wnd, plat::WindowOptions{}));
    EXPECT_FALSE(wnd.IsWindow());
    EXPECT_EQ(LiveRenderWindow.load(), nullptr);  // worker threads are told to end
}

// The modal loop runs until the window closes, as a modal dialog's does.
TEST_F(RenderWindowLife, ModalLoopEndsWhenTheWindowCloses) {
    CRenderWindow window;
    window.SetRenderThreadEnabled(false);
    ASSERT_TRUE(window.Create(&wnd, plat::WindowOptions{}));
    ASSERT_TRUE(wnd.PostMessage(plat::WM_CLOSE));
    // Should the loop not end, this ends it with a code the test rejects.
    std::atomic<bool> returned{false};
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!returned)
            wnd.PostQuitMessage(99);
    });
    const int code = window.RunModalLoop();
    returned = true;
    watchdog.join();
    EXPECT_NE(code, 99);
    EXPECT_FALSE(wnd.IsWindow());
}

}  // namespace
