// The paint tool base on an edit view: stored brush values, the stroke's
// geometry in the mask, how a stroke ends, refusals and the brush cursor.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "editor/support/PaintFixtures.h"
#include "imagecore/Layer.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

using edtest::CProbePaintTool;

// These tests call the tool's handlers directly on a view, with no program or driver around them,
// so the probe's counters can be checked after each single event.
class PaintToolTest : public edtest::PaintViewFixture {
protected:
    // The tip's radial profile: coverage at distance k from the centre.
    int32_t Profile(const PaintBrush& b, int32_t k) const {
        // For a tip 9 wide, h is 4 and R is 5: distances 0 to 4 read columns 4 to 8 of the middle
        // row, and from 5 on the profile is 0.
        const int32_t N = int32_t(b.tip.width), h = N / 2, R = N - h;
        return k < R ? b.tip.Row(uint32_t(N / 2))[h + k] : 0;
    }
    // Has to come after Attach, which loads the tool's stored values and would replace these.
    void SetBrush(CPaintTool& t, int32_t size, int32_t softness, int32_t opacity) {
        t.m_brush.size = size;
        t.m_brush.softness = softness;
        t.m_brush.opacity = opacity;
        ASSERT_TRUE(t.m_brush.BuildTip());
    }
    std::vector<uint8_t> MaskCopy() const {
        return std::vector<uint8_t>(tool->m_mask.pixels, tool->m_mask.pixels + tool->m_mask.width * tool->m_mask.height);
    }
};

TEST_F(PaintToolTest, StoredBrushValuesAreBroughtIntoRange) {
    MakeCanvas(100, 100);  // L = 12
    // An empty optional means that the value is not stored at all, so the tool's default applies.
    struct Case {
        std::optional<uint32_t> size, opacity, soft;
        int32_t wantSize, wantOpacity, wantSoft;
    };
    // Sizes end up within 1 to 12, opacity within 1 to 100 and softness within 0 to 100. The two
    // huge values go opposite ways: 0xFFFFFFFF as a size gives the maximum, 12, while uint32_t(-5)
    // as a softness counts as negative and gives 0.
    const Case cases[] = {
        {{}, {}, {}, 8, 100, 50},
        {0xFFFFFFFFu, {}, {}, 12, 100, 50},
        {8, 70, 20, 8, 70, 20},
        {30, {}, {}, 12, 100, 50},
        {0, 0, uint32_t(-5), 1, 1, 0},
        {12, 300, 500, 12, 100, 100},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A name of its own for each case keeps the values one case stores from reaching the next.
        // The single digit is enough for ten cases.
        const std::u16string name = u"Case" + std::u16string(1, char16_t(u'0' + n++));
        SCOPED_TRACE(plat::ToUtf8(name));
        if (c.size)
            RegWriteDword(kRegPaintSettings, Name(u"PaintSize_", name.c_str()).c_str(), *c.size);
        if (c.opacity)
            RegWriteDword(kRegPaintSettings, Name(u"PaintOpacity_", name.c_str()).c_str(), *c.opacity);
        if (c.soft)
            RegWriteDword(kRegPaintSettings, Name(u"PaintSoft_", name.c_str()).c_str(), *c.soft);
        CProbePaintTool probe(name.c_str());
        ASSERT_EQ(Attach(&probe), 1);
        EXPECT_EQ(probe.m_brush.size, c.wantSize);
        EXPECT_EQ(probe.m_brush.opacity, c.wantOpacity);
        EXPECT_EQ(probe.m_brush.softness, c.wantSoft);
        probe.Deactivate();
        // The probe dies at the end of this pass, so the view must let go of it first.
        view->SetCurrentTool(nullptr);
        // Deactivation writes back the corrected values, including those that were not stored
        // before.
        EXPECT_EQ(RegReadDword(kRegPaintSettings, Name(u"PaintSize_", name.c_str()).c_str(), 0), uint32_t(c.wantSize));
        EXPECT_EQ(RegReadDword(kRegPaintSettings, Name(u"PaintSoft_", name.c_str()).c_str(), 0), uint32_t(c.wantSoft));
    }
    // A tool without a settings name: its own defaults, nothing stored.
    CProbePaintTool unnamed(u"");
    ASSERT_EQ(Attach(&unnamed), 1);
    EXPECT_EQ(unnamed.m_brush.size, 6);
    EXPECT_EQ(unnamed.m_brush.softness, 40);
    EXPECT_EQ(unnamed.m_brush.opacity, 100);
    unnamed.Deactivate();
    // 777 is not a value the tool would write, so getting it back shows that nothing was stored
    // under the bare prefix.
    for (const char16_t* prefix : {u"PaintSize_", u"PaintOpacity_", u"PaintSoft_"})
        EXPECT_EQ(RegReadDword(kRegPaintSettings, prefix, 777), 777u);
}

TEST_F(PaintToolTest, AClickLaysTheRadialProfileScaledByTheOpacity) {
    MakeCanvas(60, 60);
    CProbePaintTool probe;
    ASSERT_EQ(Attach(&probe), 1);
    SetBrush(probe, 8, 50, 50);
    Stroke({{30, 30}});
    EXPECT_EQ(probe.applies, 1);
    EXPECT_EQ(probe.ends, 1);
    const int32_t N = int32_t(probe.m_brush.tip.width), h = N / 2, R = N - h;
    // Goes a little past the tip's edge, where the profile is 0, to show that the mask stays empty
    // there.
    for (int32_t k = 0; k <= R + 2; ++k) {
        SCOPED_TRACE(k);
        // Multiplying before dividing matters in whole numbers: full coverage gives 255 * 50 / 100
        // = 127.
        const int32_t want = Profile(probe.m_brush, k) * 50 / 100;
        EXPECT_EQ(Mask(30 + k, 30), want);
        EXPECT_EQ(Mask(30, 30 - k), want);
        // The tip reaches only h pixels to the left of its centre, so larger distances are checked
        // to the right and upwards only.
        if (30 - k >= 30 - h) {
            EXPECT_EQ(Mask(30 - k, 30), want);
        }
    }
    // For a tip 9 wide these would be 26 and 36, though the last covered column is 34: the right
    // and bottom edges lie beyond the painted pixels.
    EXPECT_EQ(probe.m_segment.left, 30 - h);
    EXPECT_EQ(probe.m_segment.right, 31 + R);
    EXPECT_EQ(probe.m_stroke.top, 30 - h);
    EXPECT_EQ(probe.m_stroke.bottom, 31 + R);
}

TEST_F(PaintToolTest, ASecondPassKeepsTheMasksMaximum) {
    MakeCanvas(80, 60);
    CProbePaintTool probe;
    ASSERT_EQ(Attach(&probe), 1);
    SetBrush(probe, 10, 60, 80);
    Stroke({{20, 30}, {50, 34}});
    const std::vector<uint8_t> once = MaskCopy();
    const plat::Rect onceRect = probe.m_stroke;
    // Goes over the same path three times. Were coverage added up, the soft edges would grow
    // darker than after one pass.
    Stroke({{20, 30}, {50, 34}, {20, 30}, {50, 34}});
    EXPECT_EQ(MaskCopy(), once);
    EXPECT_EQ(probe.m_stroke.left, onceRect.left);
    EXPECT_EQ(probe.m_stroke.right, onceRect.right);
    EXPECT_EQ(probe.ends, 2);
}

TEST_F(PaintToolTest, AStrokeGoesOnAfterLeavingTheCanvasAndEndsWithoutTheButton) {
    MakeCanvas(60, 60);
    // The view is wider than the canvas, so x 80 is a real place in the view and yet off the
    // canvas.
    Show(120, 60, 1.0);  // room right of the canvas
    CProbePaintTool probe;
    ASSERT_EQ(Attach(&probe), 1);
    SetBrush(probe, 4, 0, 100);
    tool->OnLButtonDown(1, At(40, 30));
    tool->OnMouseMove(1, At(40, 30), At(80, 30));  // off the canvas: nothing painted
    EXPECT_EQ(probe.applies, 1);
    // A segment is painted only if it starts on the canvas, so the way back in paints nothing, not
    // even at its end point.
    tool->OnMouseMove(1, At(80, 30), At(50, 30));  // back, from outside: nothing yet
    EXPECT_EQ(probe.applies, 1);
    EXPECT_EQ(probe.m_bStrokeActive, 1u);
    EXPECT_EQ(Mask(50, 30), 0);
    tool->OnMouseMove(1, At(50, 30), At(50, 40));
    EXPECT_EQ(probe.applies, 2);
    // Halfway down the segment, with a hard brush at full opacity, the mask is at its maximum.
    EXPECT_EQ(Mask(50, 35), 255);
    EXPECT_EQ(probe.ends, 0);
    // A move that reports no button ends the stroke without painting its own segment, so the count
    // of applies stays at 2.
    tool->OnMouseMove(0, At(50, 40), At(51, 40));  // the button went up elsewhere
    EXPECT_EQ(probe.ends, 1);
    EXPECT_EQ(probe.m_bStrokeActive, 0u);
    EXPECT_EQ(probe.applies, 2);
}

TEST_F(PaintToolTest, EveryEndReleasesTheCaptureBeforeEndStroke) {
    MakeCanvas(60, 60);
    CProbePaintTool probe;
    ASSERT_EQ(Attach(&probe), 1);
    const std::vector<std::pair<const char*, std::function<void()>>> ends = {
        {"release", [&] { tool->OnLButtonUp(1, At(22, 20)); }},
        {"move without the button", [&] { tool->OnMouseMove(0, At(22, 20), At(23, 21)); }},
        {"cancel", [&] { tool->CancelOperation(); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        // Both start at the opposite of what is expected, so the checks below fail if EndStroke is
        // never called.
        probe.gestureAtEnd = -1;
        probe.captureAtEnd = true;
        tool->OnLButtonDown(1, At(20, 20));
        tool->OnMouseMove(1, At(20, 20), At(22, 20));
        ASSERT_EQ(probe.m_bGesture, 1);
        ASSERT_TRUE(view->HoldsCapture());
        end();
        EXPECT_EQ(probe.m_bStrokeActive, 0u);
        // These two were noted by the probe inside EndStroke, which shows the order: the gesture
        // and the capture are already gone by then.
        EXPECT_EQ(probe.gestureAtEnd, 0);
        EXPECT_FALSE(probe.captureAtEnd);
        EXPECT_FALSE(view->HoldsCapture());
        EXPECT_EQ(probe.m_bGesture, 0);
    }
    EXPECT_EQ(probe.ends, 3);
    EXPECT_EQ(probe.m_lastPointer.x, -1) << "cancel hides the cursor";
    // A right press starts nothing.
    tool->OnLButtonDown(0, At(30, 30));
    EXPECT_EQ(probe.m_bStrokeActive, 0u);
    EXPECT_FALSE(view->HoldsCapture());
    EXPECT_EQ(probe.ends, 3);
}

TEST_F(PaintToolTest, AHiddenOrMissingLayerRefuses) {
    uitest::CScriptedMessageBoxes boxes;
    CProbePaintTool probe;
    // No layer at all: refused without a word.
    view->SetCurrentTool(&probe);
    // Attach is not used here, so the tool is set by hand on both the view and the fixture.
    tool = &probe;
    EXPECT_EQ(probe.Activate(), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    MakeCanvas(40, 40);
    doc.layers[0]->visible = 0;
    EXPECT_EQ(probe.Activate(), 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, std::u16string(LookupText(u"paintinvisible")));
    EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
    // A layer gone by the press: the view drops the tool, nothing is painted.
    doc.layers[0]->visible = 1;
    ASSERT_EQ(probe.Activate(), 1);
    // The second layer keeps the document from being empty once the first, on which the tool was
    // activated, is deleted.
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 40, 40, 0, 0, 0));
    doc.DeleteLayer(0);
    probe.OnLButtonDown(1, At(10, 10));
    EXPECT_EQ(view->m_pTool, nullptr);
    EXPECT_EQ(probe.m_bStrokeActive, 0u);
    EXPECT_EQ(probe.applies, 0);
}

TEST_F(PaintToolTest, TheCursorFollowsTheZoomAndFadesDuringAStroke) {
    MakeCanvas(60, 60);
    CProbePaintTool probe;
    ASSERT_EQ(Attach(&probe), 1);
    SetBrush(probe, 8, 0, 100);
    probe.BuildCursorImage(false);
    ASSERT_EQ(probe.m_cursorImage.width, 9u);
    // The tip's coverage becomes the alpha of a white pixel: 255 gives 0xFFFFFFFF and 0 gives
    // 0x00FFFFFF.
    for (uint32_t i = 0; i < 9; ++i)
        for (uint32_t j = 0; j < 9; ++j)
            ASSERT_EQ(probe.m_cursorImage.Row32(i)[j], (uint32_t(probe.m_brush.tip.Row(i)[j]) << 24) | 0xFFFFFFu);
    OwnedBitmap32 overlay;
    ASSERT_TRUE(overlay.Create(60, 60));
    const auto alphaAt = [&](int32_t x, int32_t y) { return overlay.Row32(uint32_t(y))[x] >> 24; };
    probe.OnMouseMove(0, At(10, 10), At(20, 25));
    probe.DrawOverlay(&overlay);
    // At rest the cursor is drawn at a quarter of its strength, 255 * 64 / 256 = 63; during a
    // stroke it drops to 31.
    EXPECT_EQ(alphaAt(20, 25), (255u * 64) >> 8);
    EXPECT_EQ(overlay.Row32(25)[20] & 0xFFFFFFu, 0xFFFFFFu);
    // Five pixels above the pointer, just past the 4 that a tip 9 wide reaches.
    EXPECT_EQ(alphaAt(20, 20), 0u);
    probe.OnLButtonDown(1, At(20, 25));
    probe.DrawOverlay(&overlay);
    // The same bitmap is drawn on again, so falling from 63 to 31 also shows that a drawing
    // replaces the previous cursor instead of adding to it.
    EXPECT_EQ(alphaAt(20, 25), (255u * 32) >> 8);
    probe.OnLButtonUp(1, At(20, 25));
    // Column 0 shows the cursor; after a cancel it is gone.
    probe.m_lastPointer = plat::Point{0, 30};
    probe.DrawOverlay(&overlay);
    EXPECT_GT(alphaAt(0, 30), 0u);
    probe.CancelOperation();
    probe.DrawOverlay(&overlay);
    // Cancel sets the pointer's x to -1. A cursor still drawn there would reach into column 0, so
    // an empty pixel proves that it is skipped.
    EXPECT_EQ(alphaAt(0, 30), 0u);
    // A new zoom rebuilds the image at the next drawing.
    view->m_dZoom = 0.5;
    probe.DrawOverlay(&overlay);
    EXPECT_EQ(probe.m_cursorImage.width, 4u);
    // The tool keeps the zoom its image was built for. 0.5 has an exact binary form, so plain
    // equality holds.
    EXPECT_EQ(probe.m_dCursorZoom, 0.5);
}

}  // namespace
