// The selection tools through the whole program on a document page: picked
// from the tool bar, a rectangle dragged with the mouse, Shift held before
// the press to add, the polygon closed by a double click, an ellipse and a
// freehand path.
#include <gtest/gtest.h>

#include "editor/SelectTools.h"
#include "editor/ToolSet.h"
#include "editor/support/DocumentApp.h"
#include "platform/WindowMessages.h"

namespace {

using uitest::CUiDriver;

class SelectToolsPageTest : public edtest::DocumentApp {
protected:
    // Does no bounds or null check, so call it only once a selection exists and with a point on
    // the canvas.
    uint8_t Sel(int32_t x, int32_t y) const { return page->m_doc.selection.Row(uint32_t(y))[x]; }
    // Points are canvas pixels, converted at each event. The stop halfway gives the tool a move
    // between press and release: from (20, 30) to (120, 90) it is (70, 60).
    void Drag(plat::Point from, plat::Point to) {
        driver->MoveTo(CanvasPoint(page, from.x, from.y));
        driver->Press(CanvasPoint(page, from.x, from.y));
        driver->MoveTo(CanvasPoint(page, (from.x + to.x) / 2, (from.y + to.y) / 2));
        driver->MoveTo(CanvasPoint(page, to.x, to.y));
        driver->Release(CanvasPoint(page, to.x, to.y));
    }
    CDocumentPage* page = nullptr;
};

// One run carries its state through all the tools: each selection is the starting point of the
// next. Every action is followed by a WaitFor on its result, since reading the mask straight after
// the input could see the old one.
TEST_F(SelectToolsPageTest, ARectangleDragSelectsShiftAddsAndAPolygonCloses) {
    const int code = Run(
        {},
        {Started(), OpenPicture(page), CUiDriver::Act([&] {
             ShowActualSize(page);
             // The position on the tool bar is not the tool's index: item 2 is ToolAt(11), 1 is
             // ToolAt(0), 15 is ToolAt(12) and 13 is ToolAt(10). Each pick is awaited before the
             // canvas is used.
             ClickAt(ToolItem(page, 2));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == ToolAt(11); }),
         CUiDriver::Act([&] { Drag({20, 30}, {120, 90}); }),
         CUiDriver::WaitFor([&] { return page->m_doc.selection.HasPixels() && page->m_view.m_badge.m_bVisible.load(); }),
         CUiDriver::Act([&] {
             EXPECT_EQ(Sel(70, 60), 255);
             EXPECT_EQ(Sel(150, 60), 0);
             // The far edges' pixels are partly covered.
             EXPECT_EQ(page->m_view.m_badge.m_nSelWidth, 101);
             // Both ends count: columns 20 to 120 make 101 and rows 30 to 90 make 61.
             EXPECT_EQ(page->m_view.m_badge.m_nSelHeight, 61);
             EXPECT_EQ(page->m_history.entries.size(), 1u) << "a selection records no step";
             Shot("select-rectangle.png");
             // Shift has to be down before the press for the drag to add, and is let go afterwards
             // so that the polygon replaces the selection.
             driver->KeyDown(plat::VK_SHIFT);
             Drag({200, 150}, {260, 200});
             driver->KeyUp(plat::VK_SHIFT);
         }),
         CUiDriver::WaitFor([&] { return Sel(230, 170) == 255; }), CUiDriver::Act([&] {
             EXPECT_EQ(Sel(70, 60), 255) << "added to";
             EXPECT_TRUE(page->m_doc.areas.empty()) << "adding stores no last area";
             // The polygon: three clicks and a double click on the fourth corner.
             ClickAt(ToolItem(page, 1));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == ToolAt(0); }), CUiDriver::Act([&] {
             for (plat::Point p : {plat::Point{300, 40}, plat::Point{400, 40}, plat::Point{400, 140}})
                 ClickAt(CanvasPoint(page, p.x, p.y));
             driver->MoveTo(CanvasPoint(page, 300, 140));
         }),
         CUiDriver::Act([&] {
             Shot("select-polygon-drawing.png");
             const plat::Point last = CanvasPoint(page, 300, 140);
             // Two press and release pairs at one point form the double click, which sets the
             // fourth corner and closes the outline.
             driver->Press(last);
             driver->Release(last);
             driver->Press(last);
             driver->Release(last);
         }),
         CUiDriver::WaitFor([&] { return Sel(350, 90) == 255; }), CUiDriver::Act([&] {
             EXPECT_EQ(Sel(70, 60), 0) << "a new selection replaces";
             // The replaced rectangles are what is stored here, as one area; the first drag had
             // nothing to store and the Shift drag only added.
             ASSERT_EQ(page->m_doc.areas.size(), 1u);
             EXPECT_EQ(page->m_areas.list.m_root.children.size(), 1u) << "the last area is listed";
             Shot("select-polygon.png");
             ClickAt(ToolItem(page, 15));  // the ellipse
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == ToolAt(12); }),
         CUiDriver::Act([&] { Drag({500, 100}, {700, 200}); }),
         CUiDriver::WaitFor([&] { return Sel(600, 150) == 255; }), CUiDriver::Act([&] {
             EXPECT_EQ(Sel(350, 90), 0);
             // The ellipse has its centre at (600, 150) and half-axes of 100 and 50. For (505,
             // 105) the sum is 0.95² + 0.9², about 1.71, which is above 1 and so outside.
             EXPECT_EQ(Sel(505, 105), 0) << "outside the ellipse, inside its box";
             // Four ninths of 255 is 113.3, stored as 113: the edge pixel is partly covered.
             EXPECT_EQ(Sel(700, 150), 113) << "the right end, in ninths";
             ClickAt(ToolItem(page, 13));  // freehand
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == ToolAt(10); }), CUiDriver::Act([&] {
             driver->MoveTo(CanvasPoint(page, 900, 100));
             driver->Press(CanvasPoint(page, 900, 100));
             // Only three sides are drawn. (950, 150) gets selected because the release joins
             // (900, 200) back to the start at (900, 100).
             for (plat::Point p : {plat::Point{1000, 100}, plat::Point{1000, 200}, plat::Point{900, 200}})
                 driver->MoveTo(CanvasPoint(page, p.x, p.y));
             driver->Release(CanvasPoint(page, 900, 200));
         }),
         CUiDriver::WaitFor([&] { return Sel(950, 150) == 255; }), CUiDriver::Act([&] {
             EXPECT_EQ(Sel(600, 150), 0) << "replaced";
             // Still the single entry present after the first drag: none of the later selections
             // recorded a step either.
             EXPECT_EQ(page->m_history.entries.size(), 1u);
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
