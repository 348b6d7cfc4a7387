// The edit view under the real render thread (std::thread inside the window):
// the tool draws its overlay on this thread, the canvas is rendered again and
// scrolled here, while frames copy the display, outline and overlay images.
// Under the thread sanitizer this shows that they share nothing unguarded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "editor/support/EditorFixtures.h"

namespace {

TEST(EditViewThreads, TheOverlayIsDrawnOnThisThreadWhileFramesAreDrawn) {
    setenv("ORBISCA_DPI", "96", 1);
    plat::CHeadlessWindow wnd(uitest::HeadlessOfSize(800, 600));
    auto window = std::make_unique<CRenderWindow>();
    ASSERT_TRUE(window->Create(&wnd, plat::WindowOptions{}));
    window->SetReady(true);

    CZKDoc doc;
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 900, 700, 20000, 30000, 40000));
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 300, 200, 50000, 10000, 5000, 30000));
    ASSERT_TRUE(edtest::SelectRect(&doc, plat::Rect{100, 100, 400, 300}));
    edtest::CRecordingTool tool;
    {
        CSEditView view;
        view.m_pDoc = &doc;
        ASSERT_TRUE(view.Create(nullptr, window.get(), 1, plat::Rect{0, 0, 800, 600}, 1));
        window->AddTopLevelSprite(&view);
        view.ZoomToFit();
        view.SetCurrentTool(&tool);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        int step = 0;
        while (std::chrono::steady_clock::now() < end) {
            ++step;
            view.InvalidateOverlay();
            if (step % 3 == 0)
                view.DocumentChanged();
            if (step % 5 == 0)
                view.ScrollTo(plat::Point{step % 200, step % 150});
            if (step % 7 == 0)
                view.ZoomAround(step % 2 ? 1.0 : 0.5, plat::Point{300, 300});
            wnd.DispatchPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        view.FlushUpdates();
        EXPECT_TRUE(uitest::DispatchUntilPresented(wnd));
        view.SetCurrentTool(nullptr);
        window->RemoveTopLevelSprite(&view);
        view.Release(1);
    }
    window.reset();
    EXPECT_GT(tool.overlayDraws, 0);
    EXPECT_EQ(tool.foreignDraws, 0) << "DrawOverlay ran off the user-interface thread";
    unsetenv("ORBISCA_DPI");
}

}  // namespace
