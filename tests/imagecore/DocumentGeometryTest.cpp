/*
 * Checks turns, crops and perspective crops with pixels that carry their own source coordinates,
 * so that after an operation Origin tells where a pixel came from. The first tests work on single
 * records, the fixture then crops a document whose layers, selection and saved areas have to move
 * together, and the last tests straighten a quadrilateral. Crop rectangles include both ends,
 * whereas the perspective output size is the distance between corners. Refusals return 0, and the
 * tests check that sizes then stay as they were.
 */
#include "imagecore/DocumentGeometry.h"

#include "imagecore/Document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Pixel (x, y) of a numbered record holds x, y, x + 100 y, 0xFFFF.
void Number(Bitmap64* b, uint32_t w, uint32_t h) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = b->Row(y) + size_t(x) * 4;
            p[0] = uint16_t(x);
            p[1] = uint16_t(y);
            p[2] = uint16_t(x + 100 * y);
            p[3] = 0xFFFF;
        }
}

// The fill sits in a function of its own because gtest's ASSERT macros need a function returning
// void and cannot be used in a constructor.
struct Numbered : OwnedBitmap64 {
    Numbered(uint32_t w, uint32_t h) { Number(this, w, h); }
};

// Takes a copy, so the state before an in-place change can be compared later. It reads the rows as
// one contiguous run of four values per pixel.
std::vector<uint16_t> PixelsOf(const Bitmap64& b) {
    return std::vector<uint16_t>(b.pixels, b.pixels + size_t(b.width) * b.height * 4);
}

// The source (x, y) a pixel was numbered with.
std::pair<int, int> Origin(const Bitmap64& b, uint32_t x, uint32_t y) {
    const uint16_t* p = b.Row(y) + size_t(x) * 4;
    return {p[0], p[1]};
}

TEST(DocGeometryTurns, QuarterTurnsMirrorAndFlip) {
    Numbered b(3, 2);
    const auto original = PixelsOf(b);
    ASSERT_EQ(b.Rotate90(), 1);
    ASSERT_EQ(b.width, 2u);
    ASSERT_EQ(b.height, 3u);
    EXPECT_EQ(b.pixelCount, 6u);
    // Clockwise: the old bottom-left is the new top-left, the old top-left the new top-right.
    EXPECT_EQ(Origin(b, 0, 0), std::make_pair(0, 1));
    // A clockwise turn takes new (x, y) from old (y, height - 1 - x). With the old height 2, (1,
    // 0) comes from (0, 0) and (1, 2) from (2, 0).
    EXPECT_EQ(Origin(b, 1, 0), std::make_pair(0, 0));
    EXPECT_EQ(Origin(b, 1, 2), std::make_pair(2, 0));
    ASSERT_EQ(b.Rotate270(), 1);
    EXPECT_EQ(PixelsOf(b), original) << "90 then 270";

    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(b.Rotate90(), 1);
    EXPECT_EQ(b.width, 3u);
    EXPECT_EQ(PixelsOf(b), original) << "four turns";

    ASSERT_EQ(b.Rotate270(), 1);
    // The opposite turn brings the old top-right corner to the top-left. The Rotate90 that follows
    // undoes it, so the mirror checks start from the 3 x 2 original.
    EXPECT_EQ(Origin(b, 0, 0), std::make_pair(2, 0));
    ASSERT_EQ(b.Rotate90(), 1);

    ASSERT_EQ(b.MirrorHorizontal(), 1);
    EXPECT_EQ(Origin(b, 0, 1), std::make_pair(2, 1));
    ASSERT_EQ(b.MirrorHorizontal(), 1);
    ASSERT_EQ(b.FlipVertical(), 1);
    EXPECT_EQ(Origin(b, 2, 0), std::make_pair(2, 1));
    ASSERT_EQ(b.FlipVertical(), 1);
    EXPECT_EQ(PixelsOf(b), original);

    Bitmap64 empty;
    EXPECT_EQ(empty.Rotate90(), 0);
    EXPECT_EQ(empty.FlipVertical(), 0);
}

TEST(DocGeometryCropTo, NormalisesAndClipsTheRectangle) {
    Numbered b(6, 5);
    CropRect r{4, 3, 1, 1};  // reversed
    // The caller's rectangle is rewritten with the ordered, clipped values. Both ends count, so
    // columns 1 to 4 give width 4 and rows 1 to 3 give height 3.
    ASSERT_EQ(b.CropTo(&r), 1);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 1);
    EXPECT_EQ(r.right, 4);
    EXPECT_EQ(r.bottom, 3);
    ASSERT_EQ(b.width, 4u);
    ASSERT_EQ(b.height, 3u);
    EXPECT_EQ(b.pixelCount, 12u);
    EXPECT_EQ(Origin(b, 0, 0), std::make_pair(1, 1));
    EXPECT_EQ(Origin(b, 3, 2), std::make_pair(4, 3));

    // A rectangle reaching beyond the record is clipped to it.
    CropRect beyond{-5, 2, 100, 100};
    ASSERT_EQ(b.CropTo(&beyond), 1);
    EXPECT_EQ(beyond.left, 0);
    EXPECT_EQ(beyond.right, 3);
    EXPECT_EQ(beyond.bottom, 2);
    ASSERT_EQ(b.width, 4u);
    ASSERT_EQ(b.height, 1u);
    // The record was already cropped at (1, 1), so its row 2 is original row 3.
    EXPECT_EQ(Origin(b, 0, 0), std::make_pair(1, 3));

    // One wholly outside is refused and changes nothing.
    CropRect outside{10, 0, 12, 0};
    EXPECT_EQ(b.CropTo(&outside), 0);
    EXPECT_EQ(b.width, 4u);

    Plane8 p;
    ASSERT_EQ(p.Create(5, 4), 1);
    for (uint32_t i = 0; i < 20; ++i)
        p.pixels[i] = uint8_t(i);
    p.pixelCount = 77;  // Plane8 keeps this field
    CropRect pr{2, 1, 30, 2};
    ASSERT_EQ(p.CropTo(&pr), 1);
    EXPECT_EQ(p.width, 3u);
    EXPECT_EQ(p.height, 2u);
    EXPECT_EQ(p.byteSize, 6u);
    EXPECT_EQ(p.pixelCount, 77u);
    // Values equal x + 5 * y. Columns 2 to 4 of rows 1 and 2 remain, so the first is 5 + 2 = 7 and
    // the last 10 + 4 = 14.
    EXPECT_EQ(p.pixels[0], 7);
    EXPECT_EQ(p.pixels[5], 14);
    CropRect none{-3, -3, -1, -1};
    EXPECT_EQ(p.CropTo(&none), 0);
    ReleasePixels(&p);
}

// A 10 x 6 canvas with three layers and a selection in its left half.
struct DocGeometryCropDocument : testing::Test {
    // AddLayer centres a new layer, so the positions are overwritten by hand. The modified flag is
    // reset last because adding layers sets it, and a later test expects a crop to leave it at 0.
    void SetUp() override {
        Numbered base(10, 6);
        ASSERT_EQ(doc.AddLayer(&base, u"base", -1), 1);
        Numbered left(4, 2);
        ASSERT_EQ(doc.AddLayer(&left, u"left", -1), 2);
        doc.layers[1]->x = -10;  // columns -10 .. -7: outside the canvas
        doc.layers[1]->y = 0;
        Numbered right(8, 3);
        ASSERT_EQ(doc.AddLayer(&right, u"right", -1), 3);
        doc.layers[2]->x = 2;
        doc.layers[2]->y = 1;
        ASSERT_EQ(doc.selection.Create(10, 6), 1);
        std::memset(doc.selection.pixels, 0, 60);
        doc.selection.Row(2)[1] = 255;
        doc.modified = 0;
    }
    CZKDoc doc;
};

TEST_F(DocGeometryCropDocument, WholeCanvasChangesNothing) {
    // Reversed, but once ordered it is the full canvas. Nothing is cropped then, so even the layer
    // lying wholly outside stays, which a real crop would remove.
    CropRect r{9, 5, 0, 0};
    EXPECT_EQ(CropDocument(&doc, &r), 1);
    CropRect larger{-4, -4, 40, 40};
    EXPECT_EQ(CropDocument(&doc, &larger), 1);
    EXPECT_EQ(doc.width, 10u);
    EXPECT_EQ(doc.layers.size(), 3u);
    EXPECT_EQ(doc.layers[1]->x, -10);
    EXPECT_TRUE(doc.selection.HasPixels());
}

TEST_F(DocGeometryCropDocument, OneColumnKeepsTheLayersCoveringIt) {
    doc.SelectLayer(2);
    CropRect r{5, 0, 5, 5};
    ASSERT_EQ(CropDocument(&doc, &r), 1);
    EXPECT_EQ(doc.width, 1u);
    EXPECT_EQ(doc.height, 6u);
    ASSERT_EQ(doc.layers.size(), 2u);  // "left" covers no column of the canvas
    EXPECT_EQ(std::u16string(doc.layers[0]->name), u"base");
    EXPECT_EQ(doc.layers[0]->pixels.width, 1u);
    EXPECT_EQ(doc.layers[0]->pixels.height, 6u);
    EXPECT_EQ(Origin(doc.layers[0]->pixels, 0, 4), std::make_pair(5, 4));
    // Canvas column 5 is this layer's column 5 - 2 = 3, which becomes its single column. Its rows
    // are not cut, so y stays 1.
    const CZKLayer* right = doc.layers[1];
    EXPECT_EQ(right->x, 0);  // 2 - 5 below 0
    EXPECT_EQ(right->y, 1);
    EXPECT_EQ(right->pixels.width, 1u);
    EXPECT_EQ(right->pixels.height, 3u);
    EXPECT_EQ(Origin(right->pixels, 0, 0), std::make_pair(3, 0));
    EXPECT_EQ(doc.currentLayer, 1u) << "the current layer follows its layer";
    EXPECT_FALSE(doc.selection.HasPixels()) << "the selection lay outside: freed";
    EXPECT_EQ(doc.modified, 0u);
}

TEST_F(DocGeometryCropDocument, LayerPositionsMoveWithTheCrop) {
    doc.layers[1]->x = -10;
    // Will span canvas columns -10 to 19. Cropping at 5 cuts 15 columns from its left and leaves
    // the layer's columns 15 to 29.
    Numbered wide(30, 2);
    ASSERT_NE(doc.AddLayer(&wide, u"wide", -1), 0);
    doc.layers[3]->x = -10;
    Numbered late(2, 2);
    ASSERT_NE(doc.AddLayer(&late, u"late", -1), 0);
    doc.layers[4]->x = 20;
    doc.width = 40;  // a canvas wide enough for the layer at 20
    ASSERT_EQ(doc.selection.Create(40, 6), 1);
    std::memset(doc.selection.pixels, 0, 240);
    doc.selection.Row(3)[7] = 9;
    CropRect r{5, 0, 39, 5};
    ASSERT_EQ(CropDocument(&doc, &r), 1);
    const CZKLayer* wideLayer = nullptr;
    const CZKLayer* lateLayer = nullptr;
    // Looked up by name, since the crop drops the layer outside the canvas and the indices above
    // it shift.
    for (const CZKLayer* l : doc.layers) {
        if (std::u16string(l->name) == u"wide") wideLayer = l;
        if (std::u16string(l->name) == u"late") lateLayer = l;
    }
    ASSERT_NE(wideLayer, nullptr);
    ASSERT_NE(lateLayer, nullptr);
    EXPECT_EQ(wideLayer->x, 0);  // -10 -> 0
    EXPECT_EQ(wideLayer->pixels.width, 15u);
    EXPECT_EQ(Origin(wideLayer->pixels, 0, 0), std::make_pair(15, 0));
    EXPECT_EQ(lateLayer->x, 15);  // 20 -> 15
    EXPECT_EQ(lateLayer->pixels.width, 2u);
    ASSERT_TRUE(doc.selection.HasPixels());
    EXPECT_EQ(doc.selection.width, 35u);
    EXPECT_EQ(doc.selection.Row(3)[2], 9);
}

TEST_F(DocGeometryCropDocument, SavedAreasAreCroppedOrDeleted) {
    doc.selection.Row(4)[8] = 7;  // area box: columns 1 .. 8, rows 2 .. 4
    // The area is the bounding box of the current selection with its mask, so the selection has to
    // be prepared before each call.
    ASSERT_NE(FindOrAddSavedArea(&doc, u"box"), nullptr);
    std::memset(doc.selection.pixels, 0, 60);
    doc.selection.Row(0)[0] = 1;
    ASSERT_NE(FindOrAddSavedArea(&doc, u"corner"), nullptr);
    CropRect r{4, 1, 9, 5};
    ASSERT_EQ(CropDocument(&doc, &r), 1);
    ASSERT_EQ(doc.areas.size(), 1u);
    const SavedArea* box = doc.areas[0];
    EXPECT_EQ(std::u16string(box->name), u"box");
    EXPECT_EQ(box->left, 0);
    EXPECT_EQ(box->top, 1);
    // The box is clipped but not tightened. The one set pixel left, canvas (8, 4), now sits at
    // column 4 of row 2, yet the mask keeps its 5 x 3 size. The top becomes 2 - 1 = 1.
    EXPECT_EQ(box->mask.width, 5u);  // columns 4 .. 8
    EXPECT_EQ(box->mask.height, 3u);
    EXPECT_EQ(box->mask.Row(2)[4], 7);
}

TEST_F(DocGeometryCropDocument, NothingChangesWhenNoLayerWouldRemain) {
    // At column 50 the layers lie outside the 10-column canvas. The crop has to find out that none
    // would remain before it touches anything; layer 0 keeping its width shows that.
    for (CZKLayer* l : doc.layers)
        l->x = 50;
    CropRect r{0, 0, 3, 3};
    EXPECT_EQ(CropDocument(&doc, &r), 0);
    ASSERT_EQ(doc.layers.size(), 3u);
    EXPECT_EQ(doc.layers[0]->pixels.width, 10u);
    EXPECT_EQ(doc.width, 10u);
    EXPECT_TRUE(doc.selection.HasPixels());

    CropRect outside{20, 0, 30, 5};
    EXPECT_EQ(CropDocument(&doc, &outside), 0);
    EXPECT_EQ(doc.width, 10u);
}

TEST(DocGeometryPerspective, UprightRectangleCopiesThePixels) {
    CZKDoc doc;
    Numbered layer(100, 50);
    ASSERT_EQ(doc.AddLayer(&layer, u"photo", -1), 1);
    ASSERT_EQ(doc.selection.Create(100, 50), 1);
    std::memset(doc.selection.pixels, 3, 5000);
    ASSERT_NE(FindOrAddSavedArea(&doc, u"all"), nullptr);
    doc.layers[0]->pixels.Row(0)[3] = 0;  // the result is opaque whatever the source alpha

    PerspectiveTransform t;
    // Corner order is top-left, top-right, bottom-left, bottom-right. The output measures 99 x 49,
    // the corner distances, not the 100 x 50 pixels an inclusive crop would keep.
    const CornerSet corners{{{0, 0}, {99, 0}, {0, 49}, {99, 49}}};
    ASSERT_EQ(PerspectiveCrop(&t, &doc, &corners), 1);
    EXPECT_EQ(t.outputWidth, 99);
    EXPECT_EQ(t.outputHeight, 49);
    const Bitmap64& p = doc.layers[0]->pixels;
    ASSERT_EQ(p.width, 99u);
    ASSERT_EQ(p.height, 49u);
    EXPECT_EQ(doc.width, 99u);
    EXPECT_EQ(doc.height, 49u);
    for (uint32_t y = 0; y < 49; y += 7)
        for (uint32_t x = 0; x < 99; x += 7)
            ASSERT_EQ(Origin(p, x, y), std::make_pair(int(x), int(y)));
    EXPECT_EQ(p.Row(0)[3], 0xFFFF);
    // Selection and areas described the old canvas and are discarded. Unlike CropDocument, this
    // operation sets modified.
    EXPECT_FALSE(doc.selection.HasPixels());
    EXPECT_TRUE(doc.areas.empty());
    EXPECT_EQ(doc.modified, 1u);

    double x, y;
    // The transform stays usable after the crop and maps the unit square onto the quadrilateral:
    // (1, 1) is its bottom-right corner.
    PerspectiveMap(&t, 1, 1, &x, &y);
    EXPECT_DOUBLE_EQ(x, 99);
    EXPECT_DOUBLE_EQ(y, 49);
}

TEST(DocGeometryPerspective, RefusesSmallResultsAndLayers) {
    CZKDoc doc;
    Numbered layer(20, 20);
    ASSERT_EQ(doc.AddLayer(&layer, u"photo", -1), 1);
    doc.modified = 0;
    PerspectiveTransform t;
    // Five pixels is the smallest accepted side: 4 is refused in either direction, and 5 x 5
    // passes.
    const CornerSet narrow{{{0, 0}, {4, 0}, {0, 10}, {4, 10}}};  // 4 wide
    EXPECT_EQ(PerspectiveCrop(&t, &doc, &narrow), 0);
    const CornerSet low{{{0, 0}, {10, 0}, {0, 4}, {10, 4}}};
    EXPECT_EQ(PerspectiveCrop(&t, &doc, &low), 0);
    EXPECT_EQ(doc.layers[0]->pixels.width, 20u);
    EXPECT_EQ(doc.modified, 0u);
    const CornerSet five{{{0, 0}, {5, 0}, {0, 5}, {5, 5}}};
    EXPECT_EQ(PerspectiveCrop(&t, &doc, &five), 1);
    EXPECT_EQ(doc.width, 5u);

    // A layer one pixel wide has no 2 x 2 neighbourhood.
    CZKDoc thin;
    Numbered column(1, 30);
    ASSERT_EQ(thin.AddLayer(&column, u"thin", -1), 1);
    // These corners give 10 x 20, large enough in itself, so the refusals below come from the thin
    // layer and from having no layer.
    const CornerSet tall{{{0, 0}, {10, 0}, {0, 20}, {10, 20}}};
    EXPECT_EQ(PerspectiveCrop(&t, &thin, &tall), 0);
    EXPECT_EQ(thin.layers[0]->pixels.width, 1u);

    CZKDoc empty;
    EXPECT_EQ(PerspectiveCrop(&t, &empty, &tall), 0);
}

TEST(DocGeometryPerspective, PointsBeyondTheLayerSampleItsEdge) {
    CZKDoc doc;
    Numbered layer(4, 4);
    ASSERT_EQ(doc.AddLayer(&layer, u"small", -1), 1);
    PerspectiveTransform t;
    // The output is 200 + 50 by 100 + 50 pixels although the layer is 4 x 4. Output (0, 0) maps to
    // (-50, -50) and takes the nearest edge pixel, (0, 0); the far end takes (3, 3).
    const CornerSet far{{{-50, -50}, {200, -50}, {-50, 100}, {200, 100}}};
    ASSERT_EQ(PerspectiveCrop(&t, &doc, &far), 1);
    const Bitmap64& p = doc.layers[0]->pixels;
    ASSERT_EQ(p.width, 250u);
    ASSERT_EQ(p.height, 150u);
    EXPECT_EQ(Origin(p, 0, 0), std::make_pair(0, 0));
    EXPECT_EQ(Origin(p, 249, 149), std::make_pair(3, 3));
    EXPECT_EQ(Origin(p, 249, 0), std::make_pair(3, 0));
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < p.width; ++x) {
            const uint16_t* q = p.Row(y) + size_t(x) * 4;
            ASSERT_LE(q[0], 3);  // only values of the layer, never a blend beyond it
            ASSERT_LE(q[1], 3);
        }
}

}  // namespace
