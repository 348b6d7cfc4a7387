// The move tool on an edit view in a headless window: what it decides to
// move, the lift's alpha split, the nudge step by zoom, the right button, the
// outline past the edge and the merge when it is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "editor/EditView.h"
#include "editor/MoveTool.h"
#include "editor/support/EditorFixtures.h"
#include "platform/MessageBox.h"
#include "platform/WindowMessages.h"

namespace {

using edtest::AddSolidLayer;
using edtest::SelectRect;

// A 40 x 30 opaque background at zoom 1 in an area of its size.
class MoveToolTest : public edtest::ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        ASSERT_TRUE(AddSolidLayer(&doc, 40, 30, 0, 0, 0));
        Show(40, 30, 1);
        // Drops boxes recorded so far, so that a test counts only its own.
        plat::TakeRecordedMessageBoxes();
    }
    void TearDown() override {
        // The view holds a pointer to the tool member, so it lets go before the fixture is torn
        // down.
        view->SetCurrentTool(nullptr);
        ViewFixture::TearDown();
    }
    // An added red layer of w x h at (x, y), current.
    void AddLayer(uint32_t w, uint32_t h, int32_t x, int32_t y, uint16_t alpha = 0xFFFF) {
        ASSERT_TRUE(AddSolidLayer(&doc, w, h, 0, 0, 0xFFFF, alpha));
        // The helper chooses a position of its own, so the wanted one is set after the layer
        // exists.
        doc.layers.back()->x = x;
        doc.layers.back()->y = y;
    }
    // The tool needs its view before it can decide what to move. A refused activation leaves the
    // view without the tool, and the caller gets the tool's own answer.
    int32_t Activate() {
        tool.m_pView = view.get();
        const int32_t accepted = tool.Activate();
        if (accepted)
            view->SetCurrentTool(&tool);
        return accepted;
    }
    // Canvas coordinates, which must lie inside the layer: (12, 12) on a layer at (5, 5) is row 7,
    // value 7 * 4 + 3 = 31.
    uint16_t AlphaAt(const CZKLayer* layer, int32_t x, int32_t y) const {
        return layer->pixels.Row(uint32_t(y - layer->y))[size_t(x - layer->x) * 4 + 3];
    }

    CMoveTool tool;
};

TEST_F(MoveToolTest, WhatMoves) {
    // The order matters: the loop adds a layer from kAdded on and selects pixels from
    // kAddedSelected on.
    enum Setup { kBackground, kBackgroundSelected, kAdded, kAddedSelected, kAddedOverTransparent };
    const struct {
        const char* name;
        Setup setup;
        int32_t kind;
    } cases[] = {
        {"background without a selection", kBackground, CMoveTool::kNothing},
        {"background with a selection", kBackgroundSelected, CMoveTool::kOutline},
        {"added layer without a selection", kAdded, CMoveTool::kLayer},
        {"added layer with a selection over opaque pixels", kAddedSelected, CMoveTool::kLifted},
        {"selection over transparent pixels only", kAddedOverTransparent, CMoveTool::kOutline},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the bare background, so added layers go from the top down and the
        // selection is emptied.
        while (doc.layers.size() > 1)
            doc.DeleteLayer(int(doc.layers.size()) - 1);
        doc.SelectLayer(0);
        ReleasePixels(&doc.selection);
        if (c.setup >= kAdded)
            AddLayer(10, 10, 5, 5, c.setup == kAddedOverTransparent ? 0 : 0xFFFF);
        if (c.setup == kBackgroundSelected || c.setup >= kAddedSelected) {
            // This rectangle lies inside the added layer, which covers 5..14 both ways, so only
            // the layer's alpha separates the last two cases.
            ASSERT_TRUE(SelectRect(&doc, plat::Rect{8, 8, 12, 12}));
        }
        // Counted before the tool is activated, because a lift adds a layer at once.
        const size_t layers = doc.layers.size();
        EXPECT_EQ(Activate(), c.kind == CMoveTool::kNothing ? 0 : 1);
        EXPECT_EQ(tool.m_nKind, c.kind);
        // A refusal tells the user with exactly one message box; an accepted move is silent.
        EXPECT_EQ(plat::TakeRecordedMessageBoxes().size(), c.kind == CMoveTool::kNothing ? 1u : 0u);
        EXPECT_EQ(doc.layers.size(), layers + (c.kind == CMoveTool::kLifted ? 1 : 0));
        if (c.kind == CMoveTool::kLifted) {
            EXPECT_EQ(std::u16string(doc.CurrentLayer()->name), u"Temp");
            EXPECT_EQ(doc.currentLayer, 2u);
            EXPECT_EQ(tool.m_pMovedLayer, doc.layers[2]);
            EXPECT_EQ(tool.m_pMovedLayer->x, 8);
            // The lifted layer is only as wide as the selection: 12 - 8 = 4.
            EXPECT_EQ(tool.m_pMovedLayer->pixels.width, 4u);
        }
        if (c.kind != CMoveTool::kNothing) {
            tool.Deactivate();
            view->SetCurrentTool(nullptr);
        }
        EXPECT_EQ(doc.layers.size(), layers) << "a lift is merged back";
    }
}

TEST_F(MoveToolTest, LiftingHalfSelectedPixelsSplitsTheirAlpha) {
    AddLayer(10, 10, 5, 5);
    // The selection covers the whole canvas, but the lift takes only its overlap with the layer,
    // so the new layer starts at (5, 5).
    ASSERT_TRUE(SelectRect(&doc, plat::Rect{0, 0, 40, 30}, 128));
    ASSERT_EQ(Activate(), 1);
    ASSERT_EQ(tool.m_nKind, CMoveTool::kLifted);
    // 128 * 65535 / 255 = 32896 goes up and 32639 stays, so the two halves add up to the full
    // alpha.
    const uint16_t up = uint16_t(128 * 65535 / 255);
    EXPECT_EQ(AlphaAt(doc.layers[2], 7, 7), up);
    EXPECT_EQ(AlphaAt(doc.layers[1], 7, 7), 65535 - up);
    // A drag of (4, 3) takes the lifted half along with the outline.
    tool.OnLButtonDown(1, {20, 10});
    tool.OnMouseMove(1, {20, 10}, {24, 13});
    tool.OnLButtonUp(1, {24, 13});
    EXPECT_EQ(doc.layers[2]->x, 9);
    EXPECT_EQ(doc.layers[2]->y, 8);
    // The outline began at (0, 0), so after the drag its first selected pixel is (4, 3), still at
    // strength 128.
    EXPECT_EQ(doc.selection.Row(2)[3], 0);
    EXPECT_EQ(doc.selection.Row(3)[4], 128);
    tool.Deactivate();
    ASSERT_EQ(doc.layers.size(), 2u);
    // The lower half stays, the upper half arrives merged.
    EXPECT_NEAR(AlphaAt(doc.layers[1], 6, 6), 65535 - up, 1);
    // The moved half starts at (9, 8), so (12, 12) has both halves while (6, 6) has only the one
    // that stayed.
    EXPECT_GT(AlphaAt(doc.layers[1], 12, 12), 65535 - up) << "both halves overlap here";
}

TEST_F(MoveToolTest, ArrowsMoveOneDisplayPixelAndAtLeastOneCanvasPixel) {
    AddLayer(10, 10, 5, 5);
    ASSERT_EQ(Activate(), 1);
    ASSERT_EQ(tool.m_nKind, CMoveTool::kLayer);
    const struct {
        double zoom;
        // One display pixel is 1 / zoom canvas pixels: 4 at 0.25, and 2.5 cut to 2 at 0.4. At 2.0
        // it would be half a pixel, so the step is raised to 1. Another key moves nothing, yet
        // OnKeyDown still returns 1.
        int32_t key, dx, dy;
    } cases[] = {{0.25, plat::VK_RIGHT, 4, 0}, {0.25, plat::VK_UP, 0, -4}, {2.0, plat::VK_LEFT, -1, 0},
                 {2.0, plat::VK_DOWN, 0, 1}, {0.4, plat::VK_RIGHT, 2, 0}, {1.0, 'A', 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << " " << c.key);
        view->m_dZoom = c.zoom;
        // The layer is not put back between cases, so each one measures from where the last left
        // it.
        const int32_t x = doc.layers[1]->x, y = doc.layers[1]->y;
        EXPECT_EQ(tool.OnKeyDown(c.key), 1);
        EXPECT_EQ(doc.layers[1]->x - x, c.dx);
        EXPECT_EQ(doc.layers[1]->y - y, c.dy);
    }
}

TEST_F(MoveToolTest, TheRightButtonMovesNothing) {
    AddLayer(10, 10, 5, 5);
    ASSERT_EQ(Activate(), 1);
    tool.OnLButtonDown(0, {10, 10});
    // Neither move may drag, whichever button flag it carries, because the press before them came
    // with flag 0 and started nothing.
    tool.OnMouseMove(1, {10, 10}, {20, 20});
    tool.OnMouseMove(0, {10, 10}, {20, 20});
    tool.OnLButtonUp(0, {20, 20});
    EXPECT_EQ(doc.layers[1]->x, 5);
    EXPECT_EQ(tool.m_bDragging, 0);
    EXPECT_FALSE(view->HoldsCapture());
}

TEST_F(MoveToolTest, AnOutlinePastTheEdgeDropsWhatLeaves) {
    ASSERT_TRUE(SelectRect(&doc, plat::Rect{30, 0, 40, 10}));
    ASSERT_EQ(Activate(), 1);
    ASSERT_EQ(tool.m_nKind, CMoveTool::kOutline);
    tool.OnLButtonDown(1, {35, 5});
    // The capture keeps the drag going past the window: the next point, x = 41, is already outside
    // the 40-pixel view.
    EXPECT_TRUE(view->HoldsCapture());
    tool.OnMouseMove(1, {35, 5}, {41, 8});
    EXPECT_EQ(doc.selection.width, 40u);
    EXPECT_EQ(doc.selection.Row(3)[35], 0);
    // Moved by (6, 3), the outline would cover 36..45 by 3..12; columns from 40 on are cut off and
    // the mask keeps its width.
    EXPECT_EQ(doc.selection.Row(3)[36], 255);
    EXPECT_EQ(doc.selection.Row(12)[39], 255);
    EXPECT_EQ(doc.selection.Row(2)[39], 0);
    // The reference stays: moving back brings the whole outline back.
    tool.OnMouseMove(1, {41, 8}, {35, 5});
    tool.OnLButtonUp(1, {35, 5});
    EXPECT_FALSE(view->HoldsCapture());
    EXPECT_EQ(doc.selection.Row(0)[30], 255);
    EXPECT_EQ(doc.selection.Row(9)[39], 255);
    // Further than the canvas is wide, so no selected pixel is left in any row.
    tool.MoveOutline({-50, 0});
    for (uint32_t y = 0; y < 30; ++y)
        EXPECT_EQ(std::count(doc.selection.Row(y), doc.selection.Row(y) + 40, 0), 40);
    EXPECT_EQ(doc.layers[0]->x, 0) << "the pixels stay";
    tool.Deactivate();
}

}  // namespace
