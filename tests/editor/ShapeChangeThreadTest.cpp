// The shape change tool's warps on the algorithm thread while the view is
// drawn on the render thread: a stroke of many moves, and the press,
// Deactivate and swap that come while a warp runs, each of which takes that
// warp first. Under the thread sanitizer this shows that the warp shares no
// image with the user-interface or render thread unguarded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "editor/support/ShapeChangeFixture.h"
#include "engine/AlgorithmThread.h"
#include "ui/SpriteMessage.h"

namespace {

using edtest::SamePixels;

// The picture is the warp of the tool's grid from the source (the before-stroke image).
void ExpectWarpOf(CShapeChangeTool& tool, const Bitmap64& picture, Bitmap64* source = nullptr) {
    if (!source)
        source = &tool.m_before;
    OwnedBitmap64 expected;
    ASSERT_TRUE(expected.CopyFrom(source));
    CMeshTransform warp;
    ASSERT_TRUE(warp.SetMesh(tool.m_nodes.get(), tool.m_nSpacing, tool.m_nColumns, tool.m_nRows));
    warp.m_pSource = source;
    warp.m_pTarget = &expected;
    ASSERT_EQ(warp.Run(), 1);
    EXPECT_TRUE(SamePixels(picture, expected));
}

TEST(ShapeChangeThreads, AStrokeOfManyMovesWhileTheViewIsDrawn) {
    setenv("ORBISCA_DPI", "96", 1);
    plat::CHeadlessWindow wnd(uitest::HeadlessOfSize(800, 600));
    auto window = std::make_unique<CRenderWindow>();
    ASSERT_TRUE(window->Create(&wnd, plat::WindowOptions{}));
    window->SetReady(true);
    ASSERT_EQ(theAlgorithmThread.CreateThread(2), 1);

    CZKDoc doc;
    ASSERT_TRUE(edtest::AddPatternLayer(&doc, 700, 500));
    CShapeChangeTool tool;
    {
        CSEditView view;
        view.m_pDoc = &doc;
        ASSERT_TRUE(view.Create(nullptr, window.get(), 1, plat::Rect{0, 0, 800, 600}, 1));
        window->AddTopLevelSprite(&view);
        view.ZoomToFit();
        tool.m_pView = &view;
        ASSERT_EQ(tool.Activate(), 1);
        view.SetCurrentTool(&tool);
        const plat::Point start = view.CanvasToOverlay(plat::Point{200, 250});
        tool.OnLButtonDown(1, start);
        plat::Point last = start;
        // The completions arrive through the window's queue while frames are drawn.
        for (int step = 1; step <= 120; ++step) {
            const plat::Point next = view.CanvasToOverlay(plat::Point{200 + 2 * step, 250 + (step % 20) - 10});
            tool.OnMouseMove(1, last, next);
            last = next;
            wnd.DispatchPending();
            if (step % 10 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        tool.OnLButtonUp(1, last);
        // The last completions arrive by themselves.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while ((tool.m_bRunOut || tool.m_bRunPending) && std::chrono::steady_clock::now() < end) {
            wnd.DispatchPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(tool.m_bRunOut, 0u);
        EXPECT_EQ(tool.m_bRunPending, 0u);
        EXPECT_EQ(tool.m_bWarped, 1);
        ExpectWarpOf(tool, doc.layers[0]->pixels);
        view.FlushUpdates();
        tool.Deactivate();
        view.SetCurrentTool(nullptr);
        window->RemoveTopLevelSprite(&view);
        view.Release(1);
    }
    theAlgorithmThread.Shutdown();
    window.reset();
    unsetenv("ORBISCA_DPI");
}

class ShapeChangeWhileWarping : public edtest::ShapeChangeFixture {
protected:
    // A press and one long move: a warp of a large part of the picture runs.
    void StartWarping() {
        tool.OnLButtonDown(1, view->CanvasToOverlay(plat::Point{300, 300}));
        tool.OnMouseMove(1, view->CanvasToOverlay(plat::Point{300, 300}), view->CanvasToOverlay(plat::Point{340, 300}));
        ASSERT_EQ(tool.m_bRunOut, 1u);
    }
    void DeliverStaleCompletion() {
        SpriteMessage message;
        message.code = SM_ALGORITHM;
        message.wparam = 1000 + CShapeChangeTool::kWarpRequest;
        tool.OnPanelMessage(&message);
    }
};

TEST_F(ShapeChangeWhileWarping, APressTakesTheRunningWarpAndItsLateMessageChangesNothing) {
    Start(1200, 900, 0.5);
    StartWarping();
    tool.OnLButtonUp(1, view->CanvasToOverlay(plat::Point{340, 300}));
    tool.OnLButtonDown(1, view->CanvasToOverlay(plat::Point{500, 500}));
    EXPECT_FALSE(tool.WarpRunning());
    EXPECT_EQ(tool.m_bRunOut, 0u);
    EXPECT_EQ(tool.m_bWarped, 1);
    EXPECT_TRUE(SamePixels(tool.m_before, doc.layers[0]->pixels)) << "the new stroke starts from the warped picture";
    OwnedBitmap64 now;
    ASSERT_TRUE(now.CopyFrom(&doc.layers[0]->pixels));
    DeliverStaleCompletion();
    Frame();
    EXPECT_FALSE(theAlgorithmThread.m_bBusy.load()) << "no run started";
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, now));
    EXPECT_TRUE(SamePixels(tool.m_canvas, now));
    tool.OnLButtonUp(1, view->CanvasToOverlay(plat::Point{500, 500}));
}

TEST_F(ShapeChangeWhileWarping, DeactivateTakesTheRunningWarpBeforeItFreesItsImages) {
    Start(1200, 900, 0.5);
    StartWarping();
    // A second move while the first runs: pending, and run by Deactivate.
    tool.OnMouseMove(1, view->CanvasToOverlay(plat::Point{340, 300}), view->CanvasToOverlay(plat::Point{360, 320}));
    tool.OnLButtonUp(1, view->CanvasToOverlay(plat::Point{360, 320}));
    OwnedBitmap64 before;
    ASSERT_TRUE(before.CopyFrom(&tool.m_before));
    std::unique_ptr<MeshNode[]> nodes(new MeshNode[size_t(tool.m_nColumns) * size_t(tool.m_nRows)]);
    std::copy_n(tool.m_nodes.get(), size_t(tool.m_nColumns) * size_t(tool.m_nRows), nodes.get());
    const int32_t spacing = tool.m_nSpacing, columns = tool.m_nColumns, rows = tool.m_nRows;
    tool.Deactivate();
    EXPECT_FALSE(tool.WarpRunning());
    EXPECT_FALSE(tool.m_before.HasPixels());
    EXPECT_EQ(tool.m_bRunOut, 0u);
    EXPECT_EQ(tool.m_bRunPending, 0u);
    // The layer holds the warp of every push.
    OwnedBitmap64 expected;
    ASSERT_TRUE(expected.CopyFrom(&before));
    CMeshTransform warp;
    ASSERT_TRUE(warp.SetMesh(nodes.get(), spacing, columns, rows));
    warp.m_pSource = &before;
    warp.m_pTarget = &expected;
    ASSERT_EQ(warp.Run(), 1);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected));
    DeliverStaleCompletion();
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected));
    view->SetCurrentTool(nullptr);
}

TEST_F(ShapeChangeWhileWarping, SwapTakesTheRunningWarpFirst) {
    Start(1200, 900, 0.5);
    OwnedBitmap64 original;
    ASSERT_TRUE(original.CopyFrom(&doc.layers[0]->pixels));
    StartWarping();
    tool.OnLButtonUp(1, view->CanvasToOverlay(plat::Point{340, 300}));
    tool.SwapLastStroke();
    EXPECT_FALSE(tool.WarpRunning());
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, original));
    ExpectWarpOf(tool, tool.m_before, &original);  // the warped picture waits to be swapped back
    DeliverStaleCompletion();
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, original));
}

}  // namespace
