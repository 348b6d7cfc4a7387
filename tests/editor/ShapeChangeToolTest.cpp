// The shape change tool on an edit view: the brush and grid it sizes to the
// canvas, how the tip weights a push, the border that stays, strokes whose
// warps reach the layer, the pointer leaving the canvas, swap, and the added
// layer that grows to hold what was pushed out of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "editor/support/ShapeChangeFixture.h"
#include "filters/MeshTransform.h"
#include "platform/Thread.h"

namespace {

using edtest::SamePixels;

class ShapeChangeTool : public edtest::ShapeChangeFixture {
protected:
    // The area point of a canvas point.
    plat::Point At(int32_t x, int32_t y) const { return view->CanvasToOverlay(plat::Point{x, y}); }
    // A tip of side n, every value v.
    void FlatTip(uint32_t n, uint8_t v) {
        ReleasePixels(&tool.m_brush.tip);
        ASSERT_TRUE(tool.m_brush.tip.Create(n, n));
        std::memset(tool.m_brush.tip.pixels, v, size_t(n) * n);
    }
    // What the warp of the tool's grid makes of the before-stroke image, on one thread.
    void ExpectedWarp(OwnedBitmap64* out) {
        plat::ParallelismLimit one(1);
        ASSERT_TRUE(out->CopyFrom(&tool.m_before));
        CMeshTransform warp;
        ASSERT_TRUE(warp.SetMesh(tool.m_nodes.get(), tool.m_nSpacing, tool.m_nColumns, tool.m_nRows));
        warp.m_pSource = &tool.m_before;
        warp.m_pTarget = out;
        ASSERT_EQ(warp.Run(), 1);
    }
    double Moved() const {
        double sum = 0;
        for (int32_t i = 0; i < tool.m_nRows; ++i)
            for (int32_t j = 0; j < tool.m_nColumns; ++j)
                sum += std::fabs(tool.Node(j, i).dx) + std::fabs(tool.Node(j, i).dy);
        return sum;
    }
};

TEST_F(ShapeChangeTool, TheBrushAndTheGridFollowTheCanvas) {
    const struct {
        uint32_t w, h;
        int32_t size, spacing, columns, rows;
    } cases[] = {{3000, 2000, 666, 166, 19, 13}, {100, 40, 13, 4, 25, 10}, {8, 6, 2, 4, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        tool.Deactivate();
        view->SetCurrentTool(nullptr);
        doc.Clear();
        Start(c.w, c.h);
        EXPECT_EQ(tool.m_brush.size, c.size);
        EXPECT_EQ(tool.m_brush.softness, 50);
        EXPECT_EQ(tool.m_brush.opacity, 100);
        EXPECT_EQ(tool.m_nSpacing, c.spacing);
        EXPECT_EQ(tool.m_nColumns, c.columns);
        EXPECT_EQ(tool.m_nRows, c.rows);
        EXPECT_EQ(tool.m_pLayer, doc.layers[0]);
        EXPECT_TRUE(SamePixels(tool.m_canvas, doc.layers[0]->pixels));
    }
}

TEST_F(ShapeChangeTool, TheTipWeightsThePushAndTheBorderStays) {
    Start(100, 40);
    // Tip value v moves a point by (v / 2) / 256 of the push.
    for (const auto& [value, share] : {std::pair{1, 0.0}, std::pair{2, 1.0 / 256}, std::pair{255, 127.0 / 256}}) {
        SCOPED_TRACE(value);
        tool.OnLButtonDown(1, At(20, 20));
        FlatTip(9, uint8_t(value));
        tool.PushMesh(plat::Point{20, 20}, 2.0, -1.0);
        for (int32_t i = 0; i < tool.m_nRows; ++i)
            for (int32_t j = 0; j < tool.m_nColumns; ++j) {
                // Points whose tip position (j * 4 + 4 - 20) lies on the 9-pixel tip.
                const bool under = j >= 4 && j <= 6 && i >= 4 && i <= 6;
                EXPECT_DOUBLE_EQ(tool.Node(j, i).dx, under ? -2.0 * share : 0.0) << j << ", " << i;
                EXPECT_DOUBLE_EQ(tool.Node(j, i).dy, under ? 1.0 * share : 0.0) << j << ", " << i;
            }
        tool.OnLButtonUp(1, At(20, 20));
    }
    // A tip over the whole canvas pushed at every corner and across moves
    // every inner point and no point of the outer rows and columns.
    tool.OnLButtonDown(1, At(50, 20));
    FlatTip(400, 255);
    for (const plat::Point s : {plat::Point{0, 0}, plat::Point{99, 0}, plat::Point{0, 39}, plat::Point{99, 39}})
        tool.PushMesh(s, 3.0, 3.0);
    tool.PushAlongSegment(At(5, 5), At(95, 35));
    tool.FinishWarps(true);
    const int32_t C = tool.m_nColumns, R = tool.m_nRows;
    for (int32_t i = 0; i < R; ++i)
        for (int32_t j = 0; j < C; ++j) {
            const bool border = i == 0 || j == 0 || i == R - 1 || j == C - 1;
            const MeshNode& n = tool.Node(j, i);
            EXPECT_EQ(border, n.dx == 0 && n.dy == 0) << j << ", " << i;
        }
    // The picture's edge pixels stay where they were.
    const Bitmap64& now = doc.layers[0]->pixels;
    for (uint32_t x = 0; x < now.width; ++x)
        EXPECT_EQ(std::memcmp(now.Row(0) + x * 4, tool.m_before.Row(0) + x * 4, 8), 0) << x;
}

TEST_F(ShapeChangeTool, AStrokeWarpsTheLayerFromItsStateBeforeTheStroke) {
    Start(400, 300);
    OwnedBitmap64 original;
    ASSERT_TRUE(original.CopyFrom(&doc.layers[0]->pixels));
    // Many one-pixel steps: most ask while a warp runs and collapse into one.
    std::vector<plat::Point> path;
    for (int32_t x = 150; x <= 220; x += 2)
        path.push_back(At(x, 150 + (x - 150) / 4));
    Stroke(path);
    EXPECT_EQ(tool.m_bWarped, 1);
    EXPECT_EQ(tool.m_bRunOut, 0u);
    EXPECT_EQ(tool.m_bRunPending, 0u);
    EXPECT_TRUE(SamePixels(tool.m_before, original));
    EXPECT_FALSE(SamePixels(doc.layers[0]->pixels, original));
    OwnedBitmap64 expected;
    ExpectedWarp(&expected);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected)) << "every push reached the layer";
    EXPECT_TRUE(SamePixels(tool.m_canvas, expected));
    // The content under the brush went along: the pixel that was left of the
    // brush's path now shows further right. Pushes go against the grid's offsets.
    EXPECT_LT(tool.Node(185 / tool.m_nSpacing, 160 / tool.m_nSpacing).dx, 0.0);

    // A second stroke starts from the result of the first.
    OwnedBitmap64 afterFirst;
    ASSERT_TRUE(afterFirst.CopyFrom(&doc.layers[0]->pixels));
    Stroke({At(200, 100), At(200, 60)});
    EXPECT_TRUE(SamePixels(tool.m_before, afterFirst));
    ExpectedWarp(&expected);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected));
}

// The warp written out pixel by pixel: the offset interpolated between the
// four grid points of the pixel's cell, the before-stroke image sampled there
// with 8-bit weights, zero outside it.
uint16_t ReferenceSample(const Bitmap64& p, int64_t x, int64_t y, int c) {
    return x < 0 || y < 0 || x >= int64_t(p.width) || y >= int64_t(p.height) ? 0 : p.Row(uint32_t(y))[x * 4 + c];
}

TEST_F(ShapeChangeTool, TheWarpFollowsItsFormulaAtAnyThreadCount) {
    Start(400, 300);
    Stroke({At(120, 100), At(160, 140), At(260, 150), At(200, 220)});
    const Bitmap64& before = tool.m_before;
    const int32_t s = tool.m_nSpacing;
    const double sd = s;
    size_t differ = 0;
    for (int32_t i = 0; i + 1 < tool.m_nRows; ++i)
        for (int32_t j = 0; j + 1 < tool.m_nColumns; ++j) {
            const MeshNode &na = tool.Node(j, i), &nb = tool.Node(j + 1, i), &nc = tool.Node(j, i + 1),
                           &nd = tool.Node(j + 1, i + 1);
            for (int32_t y = i * s; y < std::min((i + 1) * s, 300); ++y)
                for (int32_t x = j * s; x < std::min((j + 1) * s, 400); ++x) {
                    const double u = x - j * s, v = y - i * s;
                    const double dx = ((u * nd.dx + (sd - u) * nc.dx) / sd * v + (u * nb.dx + (sd - u) * na.dx) / sd * (sd - v)) / sd;
                    const double dy = ((u * nd.dy + (sd - u) * nc.dy) / sd * v + (u * nb.dy + (sd - u) * na.dy) / sd * (sd - v)) / sd;
                    const double sx = x + dx, sy = y + dy, fx0 = std::floor(sx), fy0 = std::floor(sy);
                    const int64_t ix = int64_t(fx0), iy = int64_t(fy0);
                    const uint32_t fx = std::min<uint32_t>(uint32_t((sx - fx0) * 256), 256);
                    const uint32_t fy = std::min<uint32_t>(uint32_t((sy - fy0) * 256), 256);
                    for (int c = 0; c < 4; ++c) {
                        const uint32_t top = (ReferenceSample(before, ix, iy, c) * (256 - fx) + ReferenceSample(before, ix + 1, iy, c) * fx) >> 8;
                        const uint32_t bottom = (ReferenceSample(before, ix, iy + 1, c) * (256 - fx) + ReferenceSample(before, ix + 1, iy + 1, c) * fx) >> 8;
                        const uint16_t want = uint16_t((bottom * fy + top * (256 - fy)) >> 8);
                        differ += doc.layers[0]->pixels.Row(uint32_t(y))[x * 4 + c] != want;
                    }
                }
        }
    EXPECT_EQ(differ, 0u);
    OwnedBitmap64 oneThread;
    ExpectedWarp(&oneThread);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, oneThread));
}

TEST_F(ShapeChangeTool, APushThatReturnsToZeroLeavesNoTrace) {
    Start(400, 300);
    OwnedBitmap64 original;
    ASSERT_TRUE(original.CopyFrom(&doc.layers[0]->pixels));
    // Out and back along the same pixels: with a flat tip every offset comes
    // back to exactly zero, and the cells the first warp moved are restored.
    tool.OnLButtonDown(1, At(200, 150));
    FlatTip(41, 255);
    tool.OnMouseMove(1, At(200, 150), At(201, 150));
    tool.FinishWarps(true);
    EXPECT_FALSE(SamePixels(doc.layers[0]->pixels, original));
    tool.OnMouseMove(1, At(201, 150), At(200, 150));
    tool.OnLButtonUp(1, At(200, 150));
    tool.FinishWarps(true);
    EXPECT_EQ(Moved(), 0.0);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, original));
}

TEST_F(ShapeChangeTool, APointerLeavingTheCanvasWithTheButtonHeldGoesOnPushing) {
    Start(300, 200);
    tool.OnLButtonDown(1, At(150, 100));
    tool.OnMouseMove(1, At(150, 100), At(200, 100));
    EXPECT_EQ(tool.m_last.x, At(200, 100).x);
    EXPECT_EQ(tool.m_bGesture, 1);
    EXPECT_TRUE(view->HoldsCapture());
    const double inside = Moved();
    ASSERT_GT(inside, 0.0);
    // Off the canvas (right of it, still in the area): the arrow, no capture,
    // and the push goes on along the path.
    tool.OnMouseMove(1, At(200, 100), At(320, 100));
    EXPECT_EQ(tool.m_last.x, -1);
    EXPECT_EQ(tool.m_last.y, -1);
    EXPECT_EQ(tool.m_bGesture, 0);
    EXPECT_FALSE(view->HoldsCapture());
    EXPECT_GT(Moved(), inside);
    const double outside = Moved();
    // Back on the canvas the capture is taken again.
    tool.OnMouseMove(1, At(320, 100), At(250, 120));
    EXPECT_EQ(tool.m_bGesture, 1);
    EXPECT_TRUE(view->HoldsCapture());
    EXPECT_NE(Moved(), outside);
    tool.OnLButtonUp(1, At(250, 120));
    tool.FinishWarps(true);
    OwnedBitmap64 expected;
    ExpectedWarp(&expected);
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, expected));
    // Without a stroke a move only moves the cursor.
    const double after = Moved();
    tool.OnMouseMove(0, At(250, 120), At(100, 50));
    EXPECT_EQ(Moved(), after);
}

TEST_F(ShapeChangeTool, SwapTwiceRestoresTheStroke) {
    Start(300, 200);
    OwnedBitmap64 original, stroked;
    ASSERT_TRUE(original.CopyFrom(&doc.layers[0]->pixels));
    tool.SwapLastStroke();  // no stroke yet: nothing to swap
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, original));
    Stroke({At(100, 100), At(140, 110), At(180, 90)});
    ASSERT_TRUE(stroked.CopyFrom(&doc.layers[0]->pixels));
    ASSERT_FALSE(SamePixels(stroked, original));
    tool.SwapLastStroke();
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, original));
    tool.SwapLastStroke();
    EXPECT_TRUE(SamePixels(doc.layers[0]->pixels, stroked));
}

// An added layer of 20 x 20 at (10, 10) on a 100 x 60 canvas, opaque grey.
class StoreInLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(layer.pixels.Create(20, 20));
        std::fill_n(layer.pixels.pixels, size_t(20) * 20 * 4, uint16_t(0x8000));
        layer.x = layer.y = 10;
        ASSERT_TRUE(canvas.Create(100, 60));
        std::memset(canvas.pixels, 0, canvas.byteSize);
    }
    void Paint(const plat::Rect& r, uint16_t v) {
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                std::fill_n(canvas.Row(uint32_t(y)) + size_t(x) * 4, 4, v);
    }
    // Left, top, right, bottom of the layer on the canvas.
    std::array<int32_t, 4> Rect() const {
        return {layer.x, layer.y, layer.x + int32_t(layer.pixels.width), layer.y + int32_t(layer.pixels.height)};
    }
    uint16_t At(int32_t x, int32_t y) const { return layer.pixels.Row(uint32_t(y - layer.y))[size_t(x - layer.x) * 4]; }

    CZKLayer layer;
    OwnedBitmap64 canvas;
};

TEST_F(StoreInLayer, TheLayerGrowsToHoldThePushedPixelsAndNeverShrinks) {
    // Content pushed out of the layer to the left and below.
    Paint(plat::Rect{4, 12, 20, 36}, 0x4000);
    ASSERT_TRUE(CShapeChangeTool::StoreCanvasImageInLayer(&layer, &canvas));
    EXPECT_EQ(Rect(), (std::array<int32_t, 4>{4, 10, 30, 36}));
    EXPECT_EQ(At(4, 12), 0x4000);
    EXPECT_EQ(At(25, 20), 0) << "a part of the old rectangle that is now empty stays in it";
    // Everything gone: the rectangle stays as it is.
    std::memset(canvas.pixels, 0, canvas.byteSize);
    ASSERT_TRUE(CShapeChangeTool::StoreCanvasImageInLayer(&layer, &canvas));
    EXPECT_EQ(Rect(), (std::array<int32_t, 4>{4, 10, 30, 36}));
    EXPECT_EQ(At(4, 12), 0);
}

TEST_F(StoreInLayer, OnlyTheChangedPlacesAreCopiedAndGrowthLooksOnlyThere) {
    Paint(plat::Rect{10, 10, 30, 30}, 0x8000);
    Paint(plat::Rect{12, 12, 14, 14}, 0x1111);  // changed
    Paint(plat::Rect{26, 26, 28, 28}, 0x2222);  // said to be unchanged
    const std::vector<plat::Rect> changed{plat::Rect{8, 8, 16, 16}};
    ASSERT_TRUE(CShapeChangeTool::StoreCanvasImageInLayer(&layer, &canvas, &changed));
    EXPECT_EQ(Rect(), (std::array<int32_t, 4>{10, 10, 30, 30}));
    EXPECT_EQ(At(12, 12), 0x1111);
    EXPECT_EQ(At(26, 26), 0x8000);
    // A changed place outside the rectangle grows it.
    Paint(plat::Rect{40, 40, 42, 44}, 0x3333);
    const std::vector<plat::Rect> outside{plat::Rect{36, 36, 48, 48}};
    ASSERT_TRUE(CShapeChangeTool::StoreCanvasImageInLayer(&layer, &canvas, &outside));
    EXPECT_EQ(Rect(), (std::array<int32_t, 4>{10, 10, 42, 44}));
    EXPECT_EQ(At(41, 43), 0x3333);
    EXPECT_EQ(At(26, 26), 0x2222) << "a rebuilt layer takes the whole canvas image";
}

TEST_F(StoreInLayer, PixelsBeyondTheCanvasEdgeStay) {
    // A layer hanging over the left and bottom edges.
    layer.x = -6;
    layer.y = 50;
    for (uint32_t i = 0; i < 20 * 20; ++i)
        layer.pixels.pixels[i * 4] = uint16_t(i + 1);
    Paint(plat::Rect{0, 30, 5, 60}, 0x7777);
    ASSERT_TRUE(CShapeChangeTool::StoreCanvasImageInLayer(&layer, &canvas));
    EXPECT_EQ(Rect(), (std::array<int32_t, 4>{-6, 30, 14, 70}));
    EXPECT_EQ(At(-6, 50), 1) << "left of the canvas";
    EXPECT_EQ(At(3, 65), uint16_t(15 * 20 + 9 + 1)) << "below the canvas";
    EXPECT_EQ(At(2, 40), 0x7777);
    EXPECT_EQ(At(10, 55), 0) << "inside the canvas the image counts";
}

TEST_F(ShapeChangeTool, AnAddedLayerIsWarpedOnTheCanvasAndGrows) {
    ASSERT_TRUE(edtest::AddPatternLayer(&doc, 300, 200));
    ASSERT_TRUE(edtest::AddPatternLayer(&doc, 60, 40));  // centred: (120, 80)-(180, 120)
    doc.SelectLayer(1);
    CZKLayer* added = doc.layers[1];
    Start(300, 200);
    EXPECT_EQ(tool.m_pLayer, added);
    EXPECT_TRUE(tool.m_bExpanded);
    EXPECT_EQ(tool.m_canvas.width, 300u);
    EXPECT_EQ(tool.m_canvas.Row(0)[3], 0) << "transparent outside the layer";
    // Drag the layer's right edge outward: it grows to hold the pushed pixels.
    Stroke({At(170, 100), At(200, 100), At(230, 100)});
    EXPECT_EQ(added->x, 120);
    EXPECT_GT(int32_t(added->pixels.width), 60);
    const int32_t grown = int32_t(added->pixels.width);
    // Pushed back in: it never shrinks.
    Stroke({At(240, 100), At(150, 100)});
    EXPECT_GE(int32_t(added->pixels.width), grown);
    EXPECT_EQ(doc.layers[0]->pixels.width, 300u);
}

}  // namespace
