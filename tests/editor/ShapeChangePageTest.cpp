// The shape change tool through the whole program on a document page: its
// option panel built at start (and the start failing without its buttons),
// a drag across the picture that pushes it, the one "Shape" step that leaving
// records and undoes, the reset button, and the step that holds a warp which
// finished on the algorithm thread after the release.
#include <gtest/gtest.h>

#include <filesystem>

#include "editor/ShapeChangeTool.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "editor/support/ShapeChangeFixture.h"
#include "engine/AlgorithmThread.h"
#include "imagecore/PixelStreams.h"
#include "platform/MessageBox.h"
#include "shell/Application.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"

// A test changes the step once per turn of the driver's loop: the history
// panel's selection message of each change comes back to the page.
namespace {

using uitest::CUiDriver;
using Step = CUiDriver::Step;

// The same tool goes by two numbers: its row for ToolAt, and the id that its toolbar item and its
// option panel's id are built on.
constexpr size_t kShapeRow = 4;
constexpr int32_t kShapeId = 7;

class ShapeChangePage : public edtest::DocumentApp {
protected:
    // The skin paths are shared by the whole process, so a test that changed them must not leave
    // them to the next one. An empty savedPaths means that nothing was changed.
    void TearDown() override {
        if (!savedPaths.basicFolder.empty())
            UIResources().skinPaths = savedPaths;
        DocumentApp::TearDown();
    }
    // The cast is unchecked and relies on the shape change tool standing in row kShapeRow.
    CShapeChangeTool& Tool() const { return *static_cast<CShapeChangeTool*>(ToolAt(kShapeRow)); }
    // Fills in page, which the later steps and helpers use, so it must come before them in a step
    // list. The click takes effect as the loop turns, hence the wait in Picked that follows it.
    Step OpenAndPick() {
        return CUiDriver::Act([this] {
            page = OpenDocumentPage(picture.c_str(), nullptr, 0);
            ASSERT_NE(page, nullptr);
            ClickAt(ToolItem(page, kShapeId));
        });
    }
    Step Picked() {
        return CUiDriver::WaitFor([this] { return page && page->m_view.m_pTool == &Tool(); });
    }
    // Every warp taken: no run out, none pending.
    Step Settled() {
        // A run that is out still has to be taken by the tool, and a pending one has yet to start,
        // so an idle thread alone would not be enough. The thread's flag is read with load()
        // because the thread shares it.
        return CUiDriver::WaitFor([this] {
            return !Tool().m_bRunOut && !Tool().m_bRunPending && !theAlgorithmThread.m_bBusy.load();
        });
    }
    // The client point of a canvas point.
    plat::Point Canvas(int32_t x, int32_t y) const {
        // Two mappings in a row, canvas to overlay and overlay to client, let the tests name
        // picture pixels whatever the zoom.
        const CSEditView& v = page->m_view;
        const plat::Point a = v.CanvasToOverlay(plat::Point{x, y});
        return AreaPoint(page, a.x, a.y);
    }
    // A drag with the left button along canvas points.
    void Drag(std::initializer_list<plat::Point> canvasPath) {
        // The path must not be empty, since its first point is read here. The loop visits that
        // point again, so the first move after the press covers no distance.
        const plat::Point first = Canvas(canvasPath.begin()->x, canvasPath.begin()->y);
        driver->MoveTo(first);
        driver->Press(first);
        plat::Point last = first;
        for (const plat::Point& c : canvasPath) {
            last = Canvas(c.x, c.y);
            driver->MoveTo(last);
        }
        driver->Release(last);
    }
    // The red and blue of the first layer's pixel (working space).
    bool Red(int32_t x, int32_t y) const {
        // A pixel is four 16-bit words with blue first and red third. Comparing the two instead of
        // testing exact values tolerates the blending of a warp and the rounding of a recorded
        // step.
        const uint16_t* p = page->m_doc.layers[0]->pixels.Row(uint32_t(y)) + size_t(x) * 4;
        return p[2] > p[0];
    }
    void ClickPanelItem(int32_t id) {
        CPanelSprite& panel = Tool().m_panel;
        const PanelItem* item = panel.FindItem(id);
        ASSERT_NE(item, nullptr);
        // Aims at the middle of the item's rectangle, which is in panel coordinates and has to be
        // turned into a client point for the driver.
        ClickAt(driver->ClientPoint(&panel, plat::Point{(item->rect.left + item->rect.right) / 2,
                                                        (item->rect.top + item->rect.bottom) / 2}));
    }
    // The page counts as saved, so the window closes without the question.
    Step SavedAndClosed() {
        return CUiDriver::Act([this] {
            page->MarkSaved();
            wnd->PostMessage(plat::WM_CLOSE);
        });
    }
    std::u16string LastStepText() const {
        // An empty history gives an empty text, as back() must not be called on an empty
        // container.
        return page->m_history.entries.empty() ? u"" : page->m_history.entries.back().description;
    }

    CSkinPaths savedPaths;
    // Null until the step of OpenAndPick has run; Picked checks for that before it reads the view.
    CDocumentPage* page = nullptr;
};

// Runs the program twice: once to inspect the finished panel, then with one picture missing to see
// the start fail.
TEST_F(ShapeChangePage, TheStartBuildsTheOptionPanelAndFailsWithoutItsButtons) {
    const int code = Run({}, {Started(), CUiDriver::Act([this] {
                                  CShapeChangeTool& tool = Tool();
                                  ASSERT_EQ(tool.m_pOptionPanel, &tool.m_panel);
                                  EXPECT_EQ(tool.m_panel.m_nId, kToolPanelIdBase + kShapeId);
                                  ASSERT_EQ(tool.m_panel.ItemCount(), 3u);
                                  ASSERT_EQ(tool.m_buttons.Count(), 2u);
                                  // The three items stand side by side, each 35 wide, from 0 to
                                  // 105. They carry a picture and a tip but no caption, and the
                                  // tips are compared with the string table instead of fixed
                                  // words.
                                  const struct {
                                      int32_t id, left, right;
                                      const char16_t* tipKey;
                                      uint32_t side;
                                  } items[] = {{30001, 0, 35, u"setbrush", 30},
                                               {30002, 35, 70, u"undoredo", 24},
                                               {30003, 70, 105, u"resetorg", 24}};
                                  for (const auto& e : items) {
                                      const PanelItem* item = tool.m_panel.FindItem(e.id);
                                      ASSERT_NE(item, nullptr);
                                      EXPECT_EQ(item->rect.left, e.left);
                                      EXPECT_EQ(item->rect.right, e.right);
                                      EXPECT_EQ(item->rect.top, 5);
                                      EXPECT_EQ(item->rect.bottom, 35);
                                      EXPECT_EQ(item->caption[0], 0);
                                      EXPECT_EQ(std::u16string(item->tip), LookupText(e.tipKey));
                                      EXPECT_EQ(item->picture.width, e.side);
                                  }
                              }),
                              Close()});
    EXPECT_EQ(code, 0);

    // The basic folder without "undoreset.png".
    namespace fs = std::filesystem;
    // A reference, so that the new folder set below reaches the resources which the second run
    // reads.
    CSkinPaths& paths = UIResources().skinPaths;
    savedPaths = paths;
    const fs::path source = plat::ToUtf8(paths.basicFolder), target = root + "/basic.copy";
    fs::create_directories(target);
    // All the other entries are linked into the copy, so that the failure can only come from the
    // one missing picture.
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.path().filename() != "undoreset.png")
            fs::create_symlink(entry.path(), target / entry.path().filename());
    paths.basicFolder = plat::FromUtf8(target.string());
    // No steps are passed, because the start fails before any could run.
    EXPECT_EQ(Run({}), kExitStartFailed);
    const std::vector<std::u16string> shown = plat::TakeRecordedMessageBoxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], u"Tools init failed");
}

TEST_F(ShapeChangePage, ADragPushesThePictureAndLeavingRecordsOneStepThatUndoes) {
    const int code = Run(
        {},
        {Started(), OpenAndPick(), Picked(), CUiDriver::Act([this] {
             EXPECT_EQ(Tool().m_brush.size, 333);  // 1600 x 1000
             // The starting state has to be checked: this point lies 50 pixels inside the blue
             // half, so red there later can only come from the drag.
             ASSERT_FALSE(Red(850, 500));
             // From the red half into the blue one, across the border at 800.
             Drag({{700, 500}, {740, 500}, {780, 500}, {820, 500}, {860, 500}, {900, 500}});
         }),
         Settled(), CUiDriver::Act([this] {
             EXPECT_TRUE(Red(850, 500)) << "the red half was pushed to the right";
             // This point is 400 pixels beyond the end of the drag and shows that the push stays
             // local.
             EXPECT_FALSE(Red(1300, 500));
             EXPECT_EQ(page->m_history.entries.size(), 1u) << "no step while the tool is current";
             Shot("shape-change-drag.png");
             // Picking the item for no tool leaves the shape change tool, and leaving is what
             // records the step.
             ClickAt(ToolItem(page, CDocumentPage::kNoToolItem));
         }),
         CUiDriver::WaitFor([this] { return page->m_view.m_pTool == nullptr; }), CUiDriver::Act([this] {
             // Entry 0 is the opened picture and entry 1 the whole visit to the tool.
             ASSERT_EQ(page->m_history.entries.size(), 2u);
             EXPECT_EQ(LastStepText(), LookupText(u"hisShape"));
             EXPECT_TRUE(page->HasUnsavedChanges());
             page->GoToStep(0);
             EXPECT_FALSE(Red(850, 500)) << "the step goes back";
         }),
         CUiDriver::Act([this] {
             // Kept in a step of its own, since the history may change only once per turn of the
             // loop.
             page->GoToStep(1);
             EXPECT_TRUE(Red(850, 500));
         }),
         CUiDriver::Act([this] {
             // Leaving without a push records nothing.
             ClickAt(ToolItem(page, kShapeId));
         }),
         Picked(), CUiDriver::Act([this] { ClickAt(ToolItem(page, CDocumentPage::kNoToolItem)); }),
         CUiDriver::WaitFor([this] { return page->m_view.m_pTool == nullptr; }),
         CUiDriver::Act([this] { EXPECT_EQ(page->m_history.entries.size(), 2u); }), SavedAndClosed()});
    EXPECT_EQ(code, 0);
}

TEST_F(ShapeChangePage, ResetReturnsToTheLastStepAndWarpsTheReplayedLayer) {
    // Two strokes at y = 300 are reset, the first when its warps are done and the second while
    // they may still run. A third stroke at y = 600 then shows that the tool can go on with the
    // layer it got from the reset.
    const int code = Run(
        {},
        {Started(), OpenAndPick(), Picked(), CUiDriver::Act([this] { Drag({{700, 300}, {800, 300}, {900, 300}}); }),
         Settled(), CUiDriver::Act([this] {
             ASSERT_TRUE(Red(850, 300));
             ClickPanelItem(CShapeChangeTool::kResetItem);
         }),
         CUiDriver::WaitFor([this] { return !Red(850, 300); }), CUiDriver::Act([this] {
             // A stroke whose warps still run when the reset comes.
             CShapeChangeTool& tool = Tool();
             CSEditView& view = page->m_view;
             plat::Point last = view.CanvasToOverlay(plat::Point{700, 300});
             // The handlers are called directly instead of through the driver, so the loop does
             // not turn between the stroke and the reset and no completion message can be handled
             // in between.
             tool.OnLButtonDown(1, last);
             for (int32_t x = 720; x <= 900; x += 20) {
                 const plat::Point next = view.CanvasToOverlay(plat::Point{x, 300});
                 tool.OnMouseMove(1, last, next);
                 last = next;
             }
             tool.OnLButtonUp(1, last);
             SpriteMessage click;
             click.code = SM_PANEL_ITEM_CLICK;
             click.wparam = CShapeChangeTool::kResetItem;
             tool.OnPanelMessage(&click);
             // By the time the reset returns, the algorithm thread must have let go of the tool's
             // mesh; otherwise a late warp could write over the replayed picture.
             EXPECT_FALSE(theAlgorithmThread.m_pAlgorithm.load() == &tool.m_mesh);
             EXPECT_FALSE(Red(850, 300));
         }),
         Settled(), CUiDriver::Act([this] {
             EXPECT_FALSE(Red(850, 300)) << "the late completions changed nothing";
             CShapeChangeTool& tool = Tool();
             EXPECT_EQ(page->m_view.m_pTool, &tool) << "the tool stays";
             // Going back to a step replaces the layer, so the tool has to take up the new pointer
             // and refill its own canvas from it. With m_bWarped at 0, leaving now would have
             // nothing to record.
             EXPECT_EQ(tool.m_pLayer, page->m_doc.layers[0]) << "the replayed layer is the target";
             EXPECT_TRUE(edtest::SamePixels(tool.m_canvas, page->m_doc.layers[0]->pixels));
             EXPECT_EQ(tool.m_bWarped, 0);
             Drag({{700, 600}, {800, 600}, {900, 600}});
         }),
         Settled(), CUiDriver::Act([this] {
             EXPECT_TRUE(Red(850, 600)) << "the replayed layer is pushed";
             EXPECT_FALSE(Red(850, 300));
             ClickAt(ToolItem(page, CDocumentPage::kNoToolItem));
         }),
         CUiDriver::WaitFor([this] { return page->m_view.m_pTool == nullptr; }), CUiDriver::Act([this] {
             // Three strokes but one new entry: the reset strokes leave no step behind.
             ASSERT_EQ(page->m_history.entries.size(), 2u);
             page->GoToStep(0);
         }),
         CUiDriver::Act([this] {
             page->GoToStep(1);
             // The recorded step holds the third stroke without a trace of the two that were
             // reset.
             EXPECT_TRUE(Red(850, 600));
             EXPECT_FALSE(Red(850, 300));
         }),
         SavedAndClosed()});
    EXPECT_EQ(code, 0);
}

TEST_F(ShapeChangePage, TheStepHoldsTheWarpThatFinishedAfterTheRelease) {
    // Declared outside the step list because several steps share it; they capture it by reference,
    // and it outlives the run.
    OwnedBitmap64 warped;
    const int code = Run(
        {},
        {Started(), OpenAndPick(), Picked(), CUiDriver::Act([&] {
             // Press, moves and release inside one turn of the loop: the
             // warps run while the tool is left.
             CShapeChangeTool& tool = Tool();
             CSEditView& view = page->m_view;
             plat::Point last = view.CanvasToOverlay(plat::Point{700, 500});
             tool.OnLButtonDown(1, last);
             for (int32_t x = 710; x <= 900; x += 10) {
                 const plat::Point next = view.CanvasToOverlay(plat::Point{x, 500});
                 tool.OnMouseMove(1, last, next);
                 last = next;
             }
             tool.OnLButtonUp(1, last);
             // No message has been handled since the press, so the tool cannot have taken all of
             // its warps yet.
             EXPECT_TRUE(tool.m_bRunOut || tool.m_bRunPending);
             // The expected picture: every push warped from the stroke's start.
             ASSERT_TRUE(warped.CopyFrom(&tool.m_before));
             // A separate transform run on this thread, since the tool's own m_mesh may be at work
             // on the algorithm thread. The nodes already hold the pushes of all 20 moves, so one
             // run gives the final picture.
             CMeshTransform warp;
             ASSERT_TRUE(warp.SetMesh(tool.m_nodes.get(), tool.m_nSpacing, tool.m_nColumns, tool.m_nRows));
             warp.m_pSource = &tool.m_before;
             warp.m_pTarget = &warped;
             ASSERT_EQ(warp.Run(), 1);
             // Leaving has to finish the outstanding warp before it records. The checks below
             // follow at once, without a wait, so a step taken too early would show as a different
             // picture.
             DeactivateCurrentTool(page);
             EXPECT_FALSE(theAlgorithmThread.m_pAlgorithm.load() == &tool.m_mesh);
             ASSERT_EQ(page->m_history.entries.size(), 2u);
             EXPECT_EQ(LastStepText(), LookupText(u"hisShape"));
             EXPECT_TRUE(edtest::SamePixels(page->m_doc.layers[0]->pixels, warped));
         }),
         Settled(), CUiDriver::Act([&] {
             // The late completion messages changed nothing; the step replays the warp.
             EXPECT_TRUE(edtest::SamePixels(page->m_doc.layers[0]->pixels, warped));
             page->GoToStep(0);
             EXPECT_FALSE(edtest::SamePixels(page->m_doc.layers[0]->pixels, warped));
         }),
         CUiDriver::Act([&] {
             page->GoToStep(1);
             // The step keeps the picture as the history's records do (luma and chroma words).
             OwnedBitmap64 recorded;
             // A copy, so that warped keeps the exact pixels.
             ASSERT_TRUE(recorded.CopyFrom(&warped));
             // Each pixel goes through the packed form and back, which can lose precision. The
             // layer replayed from the history has been through the same, so it is compared with
             // this picture and not with warped.
             for (size_t i = 0; i < size_t(recorded.width) * recorded.height; ++i)
                 UnpackPixelWord(PackPixelWord(recorded.pixels + i * 4), recorded.pixels + i * 4);
             EXPECT_TRUE(edtest::SamePixels(page->m_doc.layers[0]->pixels, recorded));
         }),
         SavedAndClosed()});
    EXPECT_EQ(code, 0);
}

}  // namespace
