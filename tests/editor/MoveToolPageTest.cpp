// The move tool through the whole program on a document page: the selected
// pixels of an added layer dragged and merged back as one "Move" step, a
// whole layer nudged with the arrows, and each step undone from the history.
#include <gtest/gtest.h>

#include "editor/MoveTool.h"
#include "editor/support/DocumentApp.h"
#include "editor/support/EditorFixtures.h"
#include "platform/WindowMessages.h"
#include "ui/MessageBoxService.h"

namespace {

using uitest::CUiDriver;

// Drives the move tool by clicks, drags and keys in the running program and checks what reaches
// the document and its history. The Act steps build on one another: the selection decides whether
// pixels are lifted or the whole layer moves, and leaving the tool ends each move. A WaitFor
// stands between a click on a tool item and the checks, until the view has taken up or dropped the
// tool.
class MoveToolPageTest : public edtest::DocumentApp {
protected:
    // Takes canvas coordinates, and the point must lie inside layer 1: with the layer at (100,
    // 100), (165, 152) reads row 52, pixel 65, fourth channel.
    uint16_t AlphaAt(int32_t x, int32_t y) const {
        const CZKLayer* layer = page->m_doc.layers[1];
        return layer->pixels.Row(uint32_t(y - layer->y))[size_t(x - layer->x) * 4 + 3];
    }
    // Reads the end of the list whatever step is current, and needs at least one entry.
    const HistoryEntry& LastStep() const { return page->m_history.entries.back(); }
    // The cast is unchecked, so slot 7 must stay the move tool's; the click that picks it uses
    // item 10, a different numbering.
    CMoveTool* Tool() const { return static_cast<CMoveTool*>(ToolAt(7)); }
    // Null until OpenPicture fills it in through the reference.
    CDocumentPage* page = nullptr;
};

TEST_F(MoveToolPageTest, DraggedPixelsAndANudgedLayerGoBackWithTheirSteps) {
    boxes.answers = {MB_RESULT_YES, MB_RESULT_NO};  // close the program, without saving
    const int code = Run(
        {},
        {Started(), OpenPicture(page), CUiDriver::Act([&] {
             // A green layer at (100, 100) with its own step, and a selection inside it.
             ASSERT_TRUE(edtest::AddSolidLayer(&page->m_doc, 200, 100, 0, 0xFFFF, 0));
             page->m_doc.layers[1]->x = 100;
             page->m_doc.layers[1]->y = 100;
             // Recorded after the layer is placed, so that going back to this step (index 1)
             // brings back (100, 100) too.
             ASSERT_TRUE(page->m_history.AddHistoryStep(kStepDocument, -1, u"Layer", 0, 0, nullptr, 0));
             ASSERT_TRUE(edtest::SelectRect(&page->m_doc, plat::Rect{120, 120, 160, 150}));
             ShowActualSize(page);
             ClickAt(ToolItem(page, 10));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == Tool(); }), CUiDriver::Act([&] {
             ASSERT_EQ(Tool()->m_nKind, CMoveTool::kLifted);
             ASSERT_EQ(page->m_doc.layers.size(), 3u);
             driver->MoveTo(CanvasPoint(page, 130, 130));
             driver->Press(CanvasPoint(page, 130, 130));
             // Two moves that add up to (10, 5), which takes the lifted pixels from (120, 120) to
             // (130, 125).
             driver->MoveTo(CanvasPoint(page, 135, 132));
             driver->MoveTo(CanvasPoint(page, 140, 135));
             driver->Release(CanvasPoint(page, 140, 135));
         }),
         CUiDriver::Act([&] {
             EXPECT_EQ(page->m_doc.layers[2]->x, 130);
             EXPECT_EQ(page->m_doc.layers[2]->y, 125);
             EXPECT_EQ(page->m_doc.selection.Row(125)[130], 255) << "the outline went along";
             EXPECT_EQ(page->m_doc.selection.Row(121)[121], 0);
             Shot("move-lifted.png");
             ClickAt(ToolItem(page, CDocumentPage::kNoToolItem));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == nullptr; }), CUiDriver::Act([&] {
             ASSERT_EQ(page->m_doc.layers.size(), 2u) << "merged down";
             ASSERT_EQ(page->m_history.entries.size(), 3u);
             EXPECT_EQ(LastStep().type, kStepLayer);
             EXPECT_EQ(std::u16string(LastStep().description), u"Move");
             EXPECT_EQ(AlphaAt(121, 121), 0) << "lifted away";
             // The moved pixels cover 130..169 by 125..154, so this point lies under them, while
             // (121, 121) is in the hole they left.
             EXPECT_EQ(AlphaAt(165, 152), 0xFFFF);
             // The history row before the move restores the layer.
             page->GoToStep(1);
             EXPECT_EQ(page->m_doc.layers.size(), 2u);
             EXPECT_EQ(AlphaAt(121, 121), 0xFFFF);
             // Without a selection the whole layer moves.
             ReleasePixels(&page->m_doc.selection);
             ClickAt(ToolItem(page, 10));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == Tool(); }), CUiDriver::Act([&] {
             ASSERT_EQ(Tool()->m_nKind, CMoveTool::kLayer);
             driver->MoveTo(CanvasPoint(page, 400, 400));
             driver->Key(plat::VK_RIGHT);
             driver->Key(plat::VK_DOWN);
         }),
         CUiDriver::Act([&] {
             EXPECT_EQ(page->m_doc.layers[1]->x, 101);
             EXPECT_EQ(page->m_doc.layers[1]->y, 101);
             ClickAt(ToolItem(page, CDocumentPage::kNoToolItem));
         }),
         CUiDriver::WaitFor([&] { return page->m_view.m_pTool == nullptr; }), CUiDriver::Act([&] {
             ASSERT_EQ(page->m_history.entries.size(), 3u) << "the undone move's step was replaced";
             // A nudge changes only the layer's position, hence another step type than the lift,
             // which changed pixels.
             EXPECT_EQ(LastStep().type, kStepLayerProperties);
             EXPECT_EQ(std::u16string(LastStep().description), u"Move");
             page->GoToStep(1);
             EXPECT_EQ(page->m_doc.layers[1]->x, 100);
             EXPECT_EQ(page->m_doc.layers[1]->y, 100);
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
