// The selection tools on an edit view in a headless window: the mode keys,
// the polygon's Shift constraint, right click, closing and double click, the
// freehand path, the rectangle and its square, the ellipse's mask and the
// combine arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "editor/EditView.h"
#include "editor/SelectTools.h"
#include "editor/ToolCursors.h"
#include "editor/support/EditorFixtures.h"
#include "filters/PolygonMask.h"
#include "imagecore/SavedArea.h"
#include "platform/WindowMessages.h"

namespace {

using edtest::AddSolidLayer;
using edtest::SelectRect;

// A 100 x 80 canvas shown at zoom 1 in an area of its size: area points are
// canvas points.
class SelectToolsTest : public edtest::ViewFixture {
protected:
    // The base fixture goes first because the layer is added to its document, and the view is
    // shown last, once the canvas has its size.
    void SetUp() override {
        ViewFixture::SetUp();
        ASSERT_TRUE(AddSolidLayer(&doc, 100, 80, 0, 0, 0));
        Show(100, 80, 1);
    }
    // The assertion returns from this helper alone: a failed activation marks the test as failed
    // but does not stop its body.
    void Use(CSelectTool& tool) {
        view->SetCurrentTool(&tool);
        ASSERT_EQ(tool.Activate(), 1);
    }
    // The key states the tools read.
    void Keys(bool shift, bool ctrl) {
        // Injected keys go through the window's queue, hence the dispatch. Tests that need the
        // mode brought up to date call OnModifierKeys afterwards.
        wnd->InjectKey(plat::VK_SHIFT, shift);
        wnd->InjectKey(plat::VK_CONTROL, ctrl);
        wnd->DispatchPending();
    }
    void TearDown() override {
        // The tools are locals of the test bodies, so the view gives up its tool pointer before
        // the base fixture tears down the rest.
        view->SetCurrentTool(nullptr);
        ViewFixture::TearDown();
    }
    // Reads the row with no check of bounds or pixels, so callers assert HasPixels first and pass
    // points on the canvas.
    uint8_t Sel(int32_t x, int32_t y) const { return doc.selection.Row(uint32_t(y))[x]; }
};

// Shift gives mode 1, Ctrl mode 2 and neither mode 0. With both held the mode stays as it was,
// which is why the last two cases begin at 1 and at 2.
TEST_F(SelectToolsTest, ModeKeysBetweenShapesOnly) {
    CRectSelTool tool;
    Use(tool);
    const struct {
        bool shift, ctrl;
        int32_t before, after;
    } cases[] = {{true, false, 0, 1}, {false, true, 0, 2}, {false, false, 2, 0}, {true, true, 1, 1}, {true, true, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shift << c.ctrl << c.before);
        tool.m_nMode = c.before;
        Keys(c.shift, c.ctrl);
        EXPECT_EQ(tool.OnModifierKeys(), 1);
        EXPECT_EQ(tool.m_nMode, c.after);
    }
    // The last case left mode 2. Going back to 0 first lets the check after the press tell ignored
    // keys from a left-over mode.
    Keys(false, false);
    tool.OnModifierKeys();
    tool.OnLButtonDown(1, {10, 10});
    Keys(true, false);
    tool.OnModifierKeys();
    Keys(false, true);
    tool.OnModifierKeys();
    EXPECT_EQ(tool.m_nMode, 0) << "keys during a shape change nothing";
    tool.OnLButtonUp(1, {10, 10});
    Keys(false, false);
}

// Shift goes down after the first click, so it cannot change the mode any more and constrains the
// next edge instead.
TEST_F(SelectToolsTest, ShiftConstrainsAModeZeroPolygon) {
    CPolygonSelTool tool;
    Use(tool);
    tool.OnLButtonDown(1, {50, 40});
    Keys(true, false);
    tool.OnModifierKeys();
    ASSERT_EQ(tool.m_nMode, 0);
    // Offsets are taken from the vertex (50, 40). For (80, 45) they are 30 and 5, so the edge
    // turns horizontal; 2 and 30 make it vertical. Nearer the diagonal x is kept and y moves as
    // far as x did, in its own direction: (20, 25) is 30 left and 15 up, so y becomes 40 - 30 =
    // 10.
    const struct {
        plat::Point to, expected;
    } cases[] = {{{80, 45}, {80, 40}}, {{52, 70}, {50, 70}}, {{70, 62}, {70, 60}},
                 {{70, 20}, {70, 20}}, {{30, 61}, {30, 60}}, {{20, 25}, {20, 10}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.x << "," << c.to.y);
        tool.OnMouseMove(0, {0, 0}, c.to);
        EXPECT_EQ(tool.m_current.x, c.expected.x);
        EXPECT_EQ(tool.m_current.y, c.expected.y);
    }
    // The click stores the constrained point, (80, 40), not the place of the mouse.
    tool.OnLButtonDown(1, {80, 45});
    ASSERT_EQ(tool.m_points.size(), 2u);
    EXPECT_EQ(tool.m_points[1].y, 40);
    Keys(false, false);
    tool.CancelOperation();
}

// A first argument of 0 in OnLButtonDown plays the right click here. With one vertex it neither
// adds nor removes a point.
TEST_F(SelectToolsTest, RightClickTakesBackAVertexButNotTheFirst) {
    CPolygonSelTool tool;
    Use(tool);
    tool.OnLButtonDown(1, {10, 10});
    tool.OnLButtonDown(0, {30, 30});
    EXPECT_EQ(tool.m_points.size(), 1u);
    tool.OnLButtonDown(1, {60, 10});
    tool.OnLButtonDown(1, {60, 60});
    // Of three vertices the last, (60, 60), goes. The loose end of the line jumps to the click, so
    // m_current is (40, 50) while (60, 10) is the last fixed vertex.
    tool.OnLButtonDown(0, {40, 50});
    ASSERT_EQ(tool.m_points.size(), 2u);
    EXPECT_EQ(tool.m_points[1].x, 60);
    EXPECT_EQ(tool.m_points[1].y, 10);
    EXPECT_EQ(tool.m_current.x, 40);
    tool.ClearPoints();
    tool.CancelOperation();
}

TEST_F(SelectToolsTest, AClickNearTheFirstPointOrADoubleClickClosesThePolygon) {
    for (bool doubleClick : {false, true}) {
        SCOPED_TRACE(doubleClick);
        CPolygonSelTool tool;
        Use(tool);
        // The first pass leaves a selection behind; without this release the HasPixels check of
        // the second pass could succeed on the old one.
        ReleasePixels(&doc.selection);
        tool.OnLButtonDown(1, {10, 10});
        EXPECT_EQ(tool.m_bInProgress, 1);
        EXPECT_EQ(tool.m_bGesture, 1);
        // The polygon spans several clicks, so the capture is held from the first vertex until the
        // shape closes.
        EXPECT_TRUE(view->HoldsCapture());
        tool.OnLButtonDown(1, {60, 10});
        tool.OnLButtonDown(1, {60, 60});
        if (doubleClick) {
            // The press before the double click adds (10, 60) as the fourth corner, which makes
            // the shape a square; the other branch closes after three corners.
            tool.OnLButtonDown(1, {10, 60});
            tool.OnLButtonDblClk(1, {10, 60});
        } else {
            tool.OnMouseMove(0, {0, 0}, {12, 8});
            EXPECT_EQ(view->m_pCursor, ToolCursor(CPolygonSelTool::kCloseCursor));
            tool.OnLButtonDown(1, {12, 8});  // within 2 pixels
        }
        EXPECT_EQ(tool.m_bInProgress, 0);
        EXPECT_FALSE(view->HoldsCapture());
        ASSERT_TRUE(doc.selection.HasPixels());
        EXPECT_EQ(Sel(40, 20), 255);
        // The triangle's long edge runs along x = y, so (20, 50) lies outside it but inside the
        // square.
        EXPECT_EQ(Sel(20, 50), doubleClick ? 255 : 0) << "the square or the triangle";
        EXPECT_EQ(Sel(80, 70), 0);
        // The tool dies at the end of this pass while the view lives on, so the view must let go
        // of it here.
        view->SetCurrentTool(nullptr);
    }
    // Three pixels away is a new vertex.
    CPolygonSelTool tool;
    Use(tool);
    tool.OnLButtonDown(1, {10, 10});
    tool.OnLButtonDown(1, {13, 10});
    EXPECT_EQ(tool.m_points.size(), 2u);
    tool.ClearPoints();
    tool.CancelOperation();
}

// A move counts from the last kept point, not from the last move: (12, 10) is one pixel from the
// skipped (11, 11) but two from (10, 10), so it is kept. (13, 11) is skipped in turn, which leaves
// five points.
TEST_F(SelectToolsTest, TheFreehandPathSkipsMovesOfOnePixel) {
    CFreeSelTool tool;
    Use(tool);
    tool.OnLButtonDown(1, {10, 10});
    for (plat::Point p : {plat::Point{11, 11}, plat::Point{12, 10}, plat::Point{13, 11}, plat::Point{13, 13},
                          plat::Point{40, 13}, plat::Point{40, 40}})
        tool.OnMouseMove(1, {0, 0}, p);
    ASSERT_EQ(tool.m_points.size(), 5u);
    EXPECT_EQ(tool.m_points[1].x, 12);
    EXPECT_EQ(tool.m_points[2].y, 13);
    EXPECT_EQ(tool.m_current.x, 40);
    // The release closes the path from (40, 40) back to (10, 10), along x = y. That puts (30, 20)
    // inside and (20, 35) outside.
    tool.OnLButtonUp(1, {40, 40});
    EXPECT_EQ(tool.m_bInProgress, 0);
    EXPECT_TRUE(tool.m_points.empty());
    ASSERT_TRUE(doc.selection.HasPixels());
    EXPECT_EQ(Sel(30, 20), 255);
    EXPECT_EQ(Sel(20, 35), 0);
}

// The press and move share x = 30, so no path is built. The release still drops the old selection
// and keeps it as an area 20 - 5 = 15 wide.
TEST_F(SelectToolsTest, AZeroWidthRectangleLeavesTheSelectionDroppedAsLastArea) {
    ASSERT_TRUE(SelectRect(&doc, plat::Rect{5, 5, 20, 20}));
    CRectSelTool tool;
    Use(tool);
    tool.OnLButtonDown(1, {30, 10});
    tool.OnMouseMove(1, {30, 10}, {30, 50});
    EXPECT_TRUE(tool.m_points.empty());
    tool.OnLButtonUp(1, {30, 50});
    EXPECT_FALSE(doc.selection.HasPixels());
    ASSERT_EQ(doc.areas.size(), 1u);
    EXPECT_EQ(doc.areas[0]->mask.width, 15u) << "the old selection's box";

    tool.OnLButtonDown(1, {30, 10});
    tool.OnMouseMove(1, {30, 10}, {60, 50});
    ASSERT_EQ(tool.m_points.size(), 5u);
    tool.OnLButtonUp(1, {60, 50});
    ASSERT_TRUE(doc.selection.HasPixels());
    EXPECT_EQ(Sel(45, 30), 255);
    EXPECT_EQ(Sel(70, 30), 0);
}

// With a selection present Shift means adding, so the shape follows the mouse freely. Without one
// the shorter side rules: (50, 40) to (80, 30) is 30 by 10, so right becomes 50 + 10 = 60; (45,
// 10) is 5 by 30, so top becomes 40 - 5 = 35.
TEST_F(SelectToolsTest, TheSquareOnlyWithoutASelection) {
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected);
        CRoundSelTool tool;
        Use(tool);
        if (selected)
            ASSERT_TRUE(SelectRect(&doc, plat::Rect{0, 0, 5, 5}));
        else
            ReleasePixels(&doc.selection);
        Keys(true, false);
        tool.OnModifierKeys();
        ASSERT_EQ(tool.m_nMode, 1);
        tool.OnLButtonDown(1, {50, 40});
        tool.OnMouseMove(1, {50, 40}, {80, 30});
        EXPECT_EQ(tool.m_nLeft, 50);
        EXPECT_EQ(tool.m_nRight, selected ? 80 : 60);
        EXPECT_EQ(tool.m_nTop, 30);
        tool.OnMouseMove(1, {50, 40}, {45, 10});
        EXPECT_EQ(tool.m_nLeft, 45);
        EXPECT_EQ(tool.m_nTop, selected ? 10 : 35);
        Keys(false, false);
        tool.OnLButtonUp(1, {45, 10});
        view->SetCurrentTool(nullptr);
    }
}

TEST_F(SelectToolsTest, ABigPathFillsInBandsAsInOnePiece) {
    // A wobbling star over a canvas of several bands, part of it off the canvas.
    CZKDoc big;
    ASSERT_TRUE(AddSolidLayer(&big, 700, 300, 0, 0, 0));
    // The fixture's view outlives the local document, so the pointer is set back at the end of the
    // test.
    view->m_pDoc = &big;
    CFreeSelTool tool;
    tool.m_pView = view.get();
    std::vector<int32_t> xy;
    for (int i = 0; i < 997; ++i) {
        const double t = i * 2 * 3.14159265 / 997, r = 170 + 90 * std::sin(t * 13);
        tool.m_points.push_back(plat::Point{int32_t(350 + 1.8 * r * std::cos(t)), int32_t(150 + r * std::sin(t))});
        xy.insert(xy.end(), {tool.m_points.back().x, tool.m_points.back().y});
    }
    // FillPolygonMask gets the first point again at the end, whereas the tool's own points stay
    // open; equal masks show that BuildMask closes the path itself.
    xy.insert(xy.end(), {xy[0], xy[1]});
    OwnedPlane8 banded, whole;
    ASSERT_EQ(tool.BuildMask(&banded), 1);
    ASSERT_TRUE(whole.Create(700, 300));
    ASSERT_EQ(FillPolygonMask(xy.data(), int32_t(xy.size() / 2), &whole), 0u);
    EXPECT_EQ(std::memcmp(banded.pixels, whole.pixels, 700 * 300), 0);
    // Two empty masks would also compare equal, so a minimum of fully selected pixels is required.
    EXPECT_GT(std::count(banded.pixels, banded.pixels + 700 * 300, uint8_t(255)), 30000);
    view->m_pDoc = &doc;
}

TEST(SelectEllipse, NinthsAtTheEdgesReachingRightAndBottom) {
    OwnedPlane8 mask;
    ASSERT_EQ(FillEllipseMask(&mask, 4, 4, 0, 0, 2, 2), 1);
    // Coverage is counted in ninths of a pixel: one gives 255 / 9 = 28.3, kept as 28, and four
    // give 113.3, kept as 113. Bounds 0 to 2 fill three columns and rows, since the right and
    // bottom edges count.
    const uint8_t expected[4][4] = {{28, 113, 28, 0}, {113, 255, 113, 0}, {28, 113, 28, 0}, {0, 0, 0, 0}};
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(mask.Row(y)[x], expected[y][x]) << x << "," << y;
    EXPECT_EQ(FillEllipseMask(&mask, 4, 4, 1, 1, 1, 3), 0) << "no width";
    // Bounds partly off the canvas.
    ASSERT_EQ(FillEllipseMask(&mask, 8, 8, -4, -4, 4, 4), 1);
    EXPECT_EQ(mask.Row(0)[0], 255);
    EXPECT_EQ(mask.Row(7)[7], 0);
}

TEST(SelectCombine, AddSubtractAndCopies) {
    const auto plane = [](uint32_t w, uint32_t h, uint8_t v, Plane8* p) {
        ASSERT_TRUE(p->Create(w, h));
        std::memset(p->pixels, v, size_t(w) * h);
    };
    // Adding fills part of what is left: 100 + 155 * 128 / 255 = 177.8, kept as 177. Subtracting
    // takes away 200 * 128 / 255 = 100.4, kept as 100, and leaves 100. With no selection, or one
    // of another size, the shape is taken as it is, whatever the mode.
    const struct {
        const char* name;
        int32_t mode;
        uint32_t selW;  // 0: no selection
        uint8_t sel, shape, expected;
    } cases[] = {
        {"add", 1, 4, 100, 128, 177},           {"add nothing", 1, 4, 100, 0, 100},
        {"subtract", 2, 4, 200, 128, 100},      {"subtract all", 2, 4, 200, 255, 0},
        {"subtract onto none", 2, 0, 0, 90, 90}, {"add onto another size", 1, 6, 100, 60, 60},
        {"replace", 0, 4, 100, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OwnedPlane8 selection, shape;
        if (c.selW)
            plane(c.selW, 3, c.sel, &selection);
        plane(4, 3, c.shape, &shape);
        ASSERT_TRUE(CombineSelection(&selection, shape, c.mode));
        EXPECT_EQ(selection.width, 4u);
        // The last pixel of the last row shows that the loop reaches the end of the plane.
        EXPECT_EQ(selection.Row(2)[3], c.expected);
    }
}

}  // namespace
