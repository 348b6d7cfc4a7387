// The transform tool: refused on the layer a document opened with, its three
// modes, when leaving asks, the free corners' convex rule, corners beyond the
// canvas, the preview's step, a refused change put back exactly, and through
// the driver on a document page an applied corner drag, an unchanged frame,
// a cancelled run and the undo step.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/CropTools.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "engine/AlgorithmThread.h"
#include "enlarger/AlgorithmDialog.h"
#include "platform/Thread.h"
#include "imagecore/Layer.h"
#include "imagecore/UndoHistory.h"
#include "platform/WindowMessages.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

using uitest::CUiDriver;

// Drives the tool directly on a view, without a page. The 80 by 60 layer is centred on the 400 by
// 300 document, so it starts at 160, 120 and its frame ends at 240, 180. Most numbers below derive
// from this.
class TransformToolTest : public edtest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        tool.m_pView = view.get();
        ASSERT_TRUE(edtest::AddSolidLayer(&doc, 400, 300, 100, 100, 100));
        ASSERT_TRUE(edtest::AddSolidLayer(&doc, 80, 60, 1000, 2000, 3000));
        Show(900, 600, 1.0);
    }
    void Click(int32_t item) {
        SpriteMessage m;
        m.code = SM_PANEL_ITEM_CLICK;
        m.wparam = uint64_t(item);
        tool.OnPanelMessage(&m);
    }
    // Stands in for a press on a handle: it fills in what the tool would have noted at that
    // moment, the part hit, the point, the angle and the corners, and then runs the real move and
    // release. The press point is stored in canvas coordinates, while the handlers get view
    // coordinates.
    void Drag(int32_t part, plat::Point from, plat::Point to) {
        tool.m_nHitPart = part;
        tool.m_press = from;
        tool.m_dPressAngle = tool.m_frame.angle;
        std::copy(tool.m_frame.corners, tool.m_frame.corners + 4, tool.m_pressCorners);
        tool.m_bDragging = 1;
        tool.OnMouseMove(1, view->CanvasToOverlay(from), view->CanvasToOverlay(to));
        tool.OnLButtonUp(1, view->CanvasToOverlay(to));
    }
    CZKLayer* Added() const { return doc.layers[1]; }

    // Declared before the tool, so it is destroyed after it and can still answer if the tool asks
    // something on its way out.
    uitest::CScriptedMessageBoxes boxes;
    CTransTool tool;
};

TEST_F(TransformToolTest, TheLayerADocumentOpenedWithCannotBeTransformed) {
    // Layer 0 is the one the document opened with. Activation fails with a message there, and
    // succeeds without a second one once the added layer is selected.
    doc.SelectLayer(0);
    EXPECT_EQ(tool.Activate(), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LookupText(u"toolCannotTrans"));
    doc.SelectLayer(1);
    ASSERT_EQ(tool.Activate(), 1);
    EXPECT_EQ(tool.m_bFrameShown, 1);
    // The frame is the layer's outer edges.
    EXPECT_EQ(tool.m_frame.corners[CCropTool::kTL].x, 160);
    EXPECT_EQ(tool.m_frame.corners[CCropTool::kTL].y, 120);
    EXPECT_EQ(tool.m_frame.corners[CCropTool::kBR].x, 240);
    EXPECT_EQ(tool.m_frame.corners[CCropTool::kBR].y, 180);
}

// Clicks through the three modes and checks that exactly one item is marked each time and that the
// two flags agree with it.
TEST_F(TransformToolTest, TheThreeModesAndTheirChecks) {
    OwnedBitmap32 icon;
    ASSERT_TRUE(icon.Create(24, 24));
    // The tool is initialised here because the test reads the option panel's items and the images
    // loaded for them.
    ASSERT_EQ(tool.InitTool(11, &icon, u"Transform"), 1);
    ASSERT_EQ(tool.m_images.Count(), 4u);
    ASSERT_EQ(tool.Activate(), 1);
    const auto checks = [&] {
        return std::vector<int>{tool.m_panel.FindItem(CTransTool::kKeepRatioItem)->checked,
                                tool.m_panel.FindItem(CTransTool::kKeepShapeItem)->checked,
                                tool.m_panel.FindItem(CTransTool::kFreeItem)->checked};
    };
    EXPECT_EQ(checks(), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(tool.m_bRatioLock, 1);
    EXPECT_DOUBLE_EQ(tool.m_dRatio, 80.0 / 60.0);
    Click(CTransTool::kKeepShapeItem);
    EXPECT_EQ(checks(), (std::vector<int>{0, 1, 0}));
    // Keeping the shape has no flag of its own: it is the state in which both the ratio lock and
    // the free corners are off.
    EXPECT_EQ(tool.m_bRatioLock + tool.m_bFreeCorners, 0);
    Click(CTransTool::kFreeItem);
    EXPECT_EQ(checks(), (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(tool.m_bFreeCorners, 1);
    EXPECT_EQ(tool.m_frame.corners[CCropTool::kBR].x, 240) << "a mode leaves the frame";
    Click(CTransTool::kKeepRatioItem);
    EXPECT_EQ(checks(), (std::vector<int>{1, 0, 0}));
    tool.Deactivate();
    ReleaseTools();
}

// Leaving asks about a difference from the starting frame, not about whether a drag took place.
TEST_F(TransformToolTest, LeavingUnchangedAsksNothing) {
    ASSERT_EQ(tool.Activate(), 1);
    tool.Deactivate();
    EXPECT_TRUE(boxes.boxes.empty());
    // A corner dragged away and back: the preview goes, the layer is its own again.
    ASSERT_EQ(tool.Activate(), 1);
    // The corner moves by 40 and 30, which fits the locked ratio of 4 to 3, so the preview is 280
    // - 160 = 120 wide.
    Drag(CCropTool::kPartBottomRight, {240, 180}, {280, 210});
    EXPECT_EQ(Added()->pixels.width, 120u);
    // Back at the starting frame there is nothing to confirm, yet the layer still holds rendered
    // preview pixels. Leaving must put the original 80 wide bitmap and its position back.
    Drag(CCropTool::kPartBottomRight, {280, 210}, {240, 180});
    tool.Deactivate();
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(Added()->pixels.width, 80u);
    EXPECT_EQ(Added()->x, 160);
    EXPECT_EQ(Added()->pixels.Row(0)[2], 3000);
}

// In free mode a corner may not cross the diagonal between its neighbours, nor come closer to it
// than a tenth of its length, so the frame stays convex.
TEST_F(TransformToolTest, AFreeCornerStopsATenthOfTheDiagonalShortOfIt) {
    ASSERT_EQ(tool.Activate(), 1);
    Click(CTransTool::kFreeItem);
    // The top-left corner pulled across the other diagonal, far beyond it.
    Drag(CCropTool::kPartTopLeft, {160, 120}, {300, 260});
    const plat::Point* c = tool.m_frame.corners;
    EXPECT_EQ(c[CCropTool::kTR].x, 240);
    EXPECT_EQ(c[CCropTool::kBL].y, 180);
    // The diagonal runs from the top-right to the bottom-left corner: 80 across and 60 down, so it
    // is 100 long and the limit is 10.
    const double d = std::hypot(double(c[2].x - c[1].x), double(c[2].y - c[1].y));
    // The signed distance of the top-left corner from that diagonal, positive on its own side. It
    // is 48 at the start and would be -148 at the pointer's target. The corner must stop between
    // 10 and 11.5, which leaves room for whole-pixel positions.
    const double s = ((c[2].x - c[1].x) * double(c[0].y - c[1].y) - (c[2].y - c[1].y) * double(c[0].x - c[1].x)) / d;
    EXPECT_GE(s, d / 10);
    EXPECT_LT(s, d / 10 + 1.5) << "the last convex position, not short of it";
    // Corners beyond the canvas are allowed.
    Click(CTransTool::kKeepShapeItem);
    // Ends 120 pixels to the right of the 400 wide canvas. The frame must keep that position, and
    // the preview layer must reach past the edge too.
    Drag(CCropTool::kPartBottomRight, {240, 180}, {520, 390});
    EXPECT_EQ(tool.m_frame.corners[CCropTool::kBR].x, 520);
    EXPECT_GT(int64_t(Added()->x) + Added()->pixels.width, 400);
    tool.m_initial[0] = tool.m_initial[1] = {};
}

TEST_F(TransformToolTest, ThePreviewStepFollowsTheZoom) {
    // The step is the inverse of the zoom with a floor of 2: a zoom of 0.2 gives 5, while 1.0 and
    // 2.0 both give 2.
    EXPECT_EQ(CTransTool::PreviewStep(1.0), 2);
    EXPECT_EQ(CTransTool::PreviewStep(0.2), 5);
    EXPECT_EQ(CTransTool::PreviewStep(2.0), 2);
    // The preview keeps its blocks: a flat layer stays flat at any step.
    ASSERT_EQ(tool.Activate(), 1);
    Show(900, 600, 0.2);
    Drag(CCropTool::kPartBottomRight, {240, 180}, {300, 220});
    EXPECT_EQ(tool.m_params.sampleStep, 5);
    const CZKLayer& layer = *Added();
    EXPECT_EQ(layer.pixels.width, 140u);
    // Samples the middle of the preview, four values to a pixel. With a flat layer the third
    // channel must still be exactly 3000, however coarse the step.
    EXPECT_EQ(layer.pixels.Row(layer.pixels.height / 2)[layer.pixels.width / 2 * 4 + 2], 3000);
    tool.m_initial[0] = tool.m_initial[1] = {};
}

// Renders the same distorted frame three ways, with the usual threads, with one thread and through
// CShapeTransform directly, and requires identical bytes.
TEST_F(TransformToolTest, ThePreviewIsTheFiltersRenderAtAnyThreadCount) {
    // A layer with detail, turned and pulled out of shape.
    CZKLayer& layer = *Added();
    for (uint32_t y = 0; y < layer.pixels.height; ++y)
        for (uint32_t x = 0; x < layer.pixels.width; ++x)
            layer.pixels.Row(y)[x * 4 + 1] = uint16_t((x * 977 + y * 131) & 0xFFFF);
    ASSERT_EQ(tool.Activate(), 1);
    Click(CTransTool::kFreeItem);
    Show(900, 600, 1 / 3.0);
    Drag(CCropTool::kPartTopRight, {240, 120}, {290, 90});
    ASSERT_EQ(tool.m_params.sampleStep, 3);
    OwnedBitmap64 threaded;
    // Keeps the first preview, because the next render writes into the same layer.
    ASSERT_TRUE(threaded.CopyFrom(&layer.pixels));
    {
        // The limit holds for this block alone, so the render inside it runs on a single thread
        // with the parameters unchanged.
        plat::ParallelismLimit one(1);
        ASSERT_TRUE(tool.RenderTransform(false));
    }
    ASSERT_EQ(layer.pixels.byteSize, threaded.byteSize);
    EXPECT_EQ(std::memcmp(layer.pixels.pixels, threaded.pixels, threaded.byteSize), 0);
    CShapeTransform op;
    op.m_params = tool.m_params;
    OwnedBitmap64 reference;
    ASSERT_TRUE(reference.Create(uint32_t(op.m_params.targetWidth), uint32_t(op.m_params.targetHeight)));
    // Cleared first so that a pixel the render doesn't write still has a known value when the
    // bytes are compared.
    std::memset(reference.pixels, 0, reference.byteSize);
    ASSERT_TRUE(op.PrepareMapping());
    // Reads from the tool's saved original, not from the layer, which already holds a transformed
    // preview.
    ASSERT_TRUE(op.Render(&tool.m_saved, &reference));
    ASSERT_EQ(reference.byteSize, threaded.byteSize);
    EXPECT_EQ(std::memcmp(reference.pixels, threaded.pixels, threaded.byteSize), 0);
    tool.m_initial[0] = tool.m_initial[1] = {};
}

TEST_F(TransformToolTest, NoToTheQuestionRestoresPositionAndPixels) {
    // One odd value in an otherwise flat layer, at column 5 of row 3, so that restored pixels
    // which are shifted or freshly filled would not pass as the originals.
    Added()->pixels.Row(3)[5 * 4] = 4321;
    OwnedBitmap64 before;
    ASSERT_TRUE(before.CopyFrom(&Added()->pixels));
    ASSERT_EQ(tool.Activate(), 1);
    // A plain move by 50 and 20 takes the layer from 160 to 210. That alone is enough for leaving
    // to ask, and No must undo it.
    Drag(CCropTool::kPartMove, {200, 150}, {250, 170});
    EXPECT_EQ(Added()->x, 210);
    boxes.answers = {MB_RESULT_NO};
    tool.Deactivate();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LookupText(u"confirmtrans"));
    EXPECT_EQ(Added()->x, 160);
    EXPECT_EQ(Added()->y, 120);
    ASSERT_EQ(Added()->pixels.byteSize, before.byteSize);
    EXPECT_EQ(std::memcmp(Added()->pixels.pixels, before.pixels, before.byteSize), 0);
}

// Through the whole program: a document page, an added layer, the tool bar.
class TransformDriverTest : public edtest::DocumentApp {
protected:
    // Opens a page, adds the layer and picks the transform tool from the tool bar. The added layer
    // gets a history step of its own, so going one step back from a transform arrives at a
    // document that still has both layers.
    CUiDriver::Step Prepare(uint32_t w, uint32_t h) {
        return CUiDriver::Act([this, w, h] {
            page = OpenDocumentPage(picture.c_str(), nullptr, 0);
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(edtest::AddSolidLayer(&page->m_doc, w, h, 0x1000, 0x8000, 0xF000));
            ASSERT_EQ(page->m_history.AddHistoryStep(kStepDocument, 0, u"Layer", 0, 0, nullptr, 0), 1);
            page->m_view.DocumentChanged();
            ClickAt(ToolItem(page, 11));
        });
    }
    // The tool bar goes by the tool's id, 11, while ToolAt takes the position in the table, 8.
    CTransTool* Tool() const { return static_cast<CTransTool*>(ToolAt(8)); }
    CZKLayer* Layer() const { return page->m_doc.layers[1]; }
    CDocumentPage* page = nullptr;
    // Raised as the last act of a dispatched step. The step after it waits for the value, so it
    // can't begin before that work has finished.
    int done = 0;
};

TEST_F(TransformDriverTest, ACornerDragIsAppliedAndUndone) {
    plat::Point start, end;
    const int code = Run(
        {},
        {Started(), Prepare(400, 300), CUiDriver::WaitFor([&] { return page->m_view.m_pTool == Tool(); }),
         CUiDriver::Act([&] {
             EXPECT_TRUE(theAlgorithmThread.IsRunning()) << "the final run goes to the algorithm thread";
             // The layer is centred on a picture 1600 pixels wide: (1600 - 400) / 2 = 600.
             EXPECT_EQ(Layer()->x, 600);
             // The bottom-right handle, dragged by the pointer.
             start = page->m_view.CanvasToOverlay(Tool()->m_frame.corners[CCropTool::kBR]);
             end = plat::Point{start.x + 60, start.y + 30};
             driver->MoveTo(AreaPoint(page, 10, 10));  // leaves the tool bar's hover
         }),
         CUiDriver::Act([&] { driver->MoveTo(AreaPoint(page, start.x, start.y)); }),
         CUiDriver::Act([&] {
             // The pointer has to rest on the handle before the press, since the part hit is
             // already settled by the move.
             EXPECT_EQ(Tool()->m_nHitPart, CCropTool::kPartBottomRight) ;
             driver->Press(AreaPoint(page, start.x, start.y));
             driver->MoveTo(AreaPoint(page, end.x, end.y));
             driver->Release(AreaPoint(page, end.x, end.y));
         }),
         CUiDriver::WaitFor([&] { return Tool()->m_bDragging == 0; }),
         CUiDriver::Act([&] {
             EXPECT_GT(Layer()->pixels.width, 400u) << "the preview";
             Shot("transform-preview.png");
         }),
         Dispatched([&] {
             const size_t steps = page->m_history.entries.size();
             // Runs the final transform in place of the preview. It must add exactly one step for
             // the layer, and leaving afterwards has nothing to ask.
             ASSERT_EQ(Tool()->Apply(), 1);
             ASSERT_EQ(page->m_history.entries.size(), steps + 1);
             EXPECT_EQ(std::u16string(page->m_history.entries.back().description), u"Transform");
             EXPECT_EQ(page->m_history.entries.back().type, kStepLayer);
             const uint32_t w = Layer()->pixels.width;
             EXPECT_GT(w, 400u);
             // Dragging the bottom-right corner leaves the top-left one in place, so the layer
             // grows while its position stays.
             EXPECT_EQ(Layer()->x, 600);
             EXPECT_EQ(Layer()->pixels.Row(Layer()->pixels.height / 2)[w / 2 * 4 + 2], 0xF000);
             DeactivateCurrentTool(page);
             EXPECT_TRUE(boxes.boxes.empty()) << "applied: nothing to ask";
             done = 1;
         }),
         CUiDriver::WaitFor([&] { return done == 1; }), CUiDriver::Act([&] {
             // One step back is the state Prepare recorded, with the added layer at its original
             // width of 400.
             page->GoToStep(page->CurrentIndex() - 1);
             ASSERT_EQ(page->m_doc.LayerCount(), 2u);
             EXPECT_EQ(Layer()->pixels.width, 400u);
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

TEST_F(TransformDriverTest, AnUnchangedFrameKeepsTheLayerAndAFailedRunRestoresIt) {
    OwnedBitmap64 before;
    const int code = Run(
        {},
        {Started(), Prepare(300, 200), CUiDriver::WaitFor([&] { return page->m_view.m_pTool == Tool(); }),
         Dispatched([&] {
             // Applying an untouched frame succeeds and must return the same position and size,
             // (1600 - 300) / 2 = 650 across, with no edge lost to resampling.
             ASSERT_EQ(Tool()->Apply(), 1);
             EXPECT_EQ(Layer()->x, 650);
             EXPECT_EQ(Layer()->y, 400);
             ASSERT_EQ(Layer()->pixels.width, 300u);
             ASSERT_EQ(Layer()->pixels.height, 200u);
             // Flat to every edge: no transparent column or row.
             for (uint32_t y : {0u, 199u})
                 for (uint32_t x : {0u, 150u, 299u}) {
                     const uint16_t* p = Layer()->pixels.Row(y) + size_t(x) * 4;
                     // Colour and opacity are both checked at the corners and edge middles, where
                     // blending with the transparent surroundings would show first.
                     EXPECT_EQ(p[2], 0xF000) << x << "," << y;
                     EXPECT_EQ(p[3], 0xFFFF) << x << "," << y;
                 }
             DeactivateCurrentTool(page);
             done = 1;
         }),
         CUiDriver::WaitFor([&] { return done == 1; }),
         // A frame one pixel high: the final run fails, and the layer is put back.
         CUiDriver::Act([&] {
             ASSERT_TRUE(before.CopyFrom(&Layer()->pixels));
             page->PickTool(11);
             ASSERT_EQ(page->m_view.m_pTool, Tool());
             // The ratio lock is switched off so that a frame 300 wide and 1 high can be set at
             // all.
             Tool()->m_bRatioLock = 0;
             Tool()->m_nHitPart = CCropTool::kPartNone;
             ASSERT_TRUE(Tool()->SetFrame({650, 400}, {950, 401}, false, 0, 0));
             Tool()->OnFrameChanged();
         }),
         Dispatched([&] {
             const size_t steps = page->m_history.entries.size();
             // The failed run reports 0, records no step and leaves the layer with its old
             // position and bytes, not with the preview of the flat frame.
             EXPECT_EQ(Tool()->Apply(), 0);
             EXPECT_EQ(page->m_history.entries.size(), steps);
             EXPECT_EQ(Layer()->x, 650);
             EXPECT_EQ(Layer()->y, 400);
             ASSERT_EQ(Layer()->pixels.byteSize, before.byteSize);
             EXPECT_EQ(std::memcmp(Layer()->pixels.pixels, before.pixels, before.byteSize), 0);
             // A value other than the first step's 1, so that the wait below can't be met by the
             // earlier result.
             done = 2;
         }),
         CUiDriver::WaitFor([&] { return done == 2; }), Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
