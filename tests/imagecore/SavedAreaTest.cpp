/*
 * Checks how a document's selection becomes a named saved area and what can then be done with that
 * area. FindOrAddSavedArea crops the selection to the box of its non-zero pixels and stores the
 * mask, its position and the canvas size in the document's list. The later tests mostly fill an
 * area by hand, then pass it to the thumbnail, mask placement and copy functions. Such areas live
 * on the stack, so those tests free the pixel planes themselves with ReleasePixels.
 */
#include "imagecore/SavedArea.h"

#include "imagecore/Document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A 10 x 8 canvas whose selection holds a 3 x 2 block at (4, 5).
void SelectBlock(CZKDoc* doc, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint8_t value) {
    doc->width = 10;
    doc->height = 8;
    // A failed ASSERT here returns only from this helper, so the calling test would carry on. Some
    // tests call the helper twice on one document, so Create also runs on a selection that already
    // has pixels.
    ASSERT_EQ(doc->selection.Create(10, 8), 1);
    // One byte for each of the 10 x 8 pixels. Clearing them keeps an earlier block from widening
    // the box of the next one.
    std::memset(doc->selection.pixels, 0, 80);
    // Nothing clips the block, so callers must keep x0 + w within 10 and y0 + h within 8.
    for (uint32_t y = y0; y < y0 + h; ++y)
        for (uint32_t x = x0; x < x0 + w; ++x)
            doc->selection.Row(y)[x] = value;
}

TEST(SavedArea, FindOrAddCutsTheSelectionToItsBox) {
    CZKDoc doc;
    SelectBlock(&doc, 4, 5, 3, 2, 200);
    SavedArea* area = FindOrAddSavedArea(&doc, u"Face");
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(doc.areas.size(), 1u);
    EXPECT_EQ(doc.areas[0], area);
    EXPECT_EQ(std::u16string(area->name), u"Face");
    EXPECT_EQ(area->left, 4);
    EXPECT_EQ(area->top, 5);
    EXPECT_EQ(area->mask.width, 3u);
    EXPECT_EQ(area->mask.height, 2u);
    // The mask starts at the box corner, so its first byte is canvas pixel (4, 5).
    EXPECT_EQ(area->mask.pixels[0], 200);
    EXPECT_EQ(area->canvasWidth, 10u);
    EXPECT_EQ(area->canvasHeight, 8u);
}

TEST(SavedArea, SameNameWithoutRegardToCaseIsReused) {
    CZKDoc doc;
    SelectBlock(&doc, 0, 0, 2, 2, 255);
    SavedArea* first = FindOrAddSavedArea(&doc, u"Lastarea");
    ASSERT_NE(first, nullptr);
    SelectBlock(&doc, 1, 1, 5, 1, 9);
    SavedArea* second = FindOrAddSavedArea(&doc, u"LASTAREA");
    EXPECT_EQ(second, first);
    ASSERT_EQ(doc.areas.size(), 1u);
    // Reuse also takes over the new spelling of the name, along with the new mask and position.
    EXPECT_EQ(std::u16string(second->name), u"LASTAREA");
    EXPECT_EQ(second->mask.width, 5u);
    EXPECT_EQ(second->left, 1);

    ASSERT_NE(FindOrAddSavedArea(&doc, u"Other"), nullptr);
    EXPECT_EQ(doc.areas.size(), 2u);
}

TEST(SavedArea, LongNamesAreCut) {
    CZKDoc doc;
    SelectBlock(&doc, 0, 0, 1, 1, 1);
    const std::u16string thirty(30, u'a');
    SavedArea* area = FindOrAddSavedArea(&doc, thirty.c_str());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(std::u16string(area->name), thirty);
    const std::u16string longer = u"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";  // 35
    area = FindOrAddSavedArea(&doc, longer.c_str());
    ASSERT_NE(area, nullptr);
    // The 35 characters become 29 plus two dots, 31 in all, while the name of 30 above stays
    // whole.
    EXPECT_EQ(std::u16string(area->name), std::u16string(29, u'b') + u"..");
}

TEST(SavedArea, NoSelectionAddsNothingAndKeepsAReusedArea) {
    CZKDoc doc;
    doc.width = 4;
    doc.height = 4;
    // The selection has not been created at this point, which must count as nothing selected.
    EXPECT_EQ(FindOrAddSavedArea(&doc, u"A"), nullptr);
    EXPECT_TRUE(doc.areas.empty());

    SelectBlock(&doc, 2, 2, 1, 1, 5);
    ASSERT_NE(FindOrAddSavedArea(&doc, u"A"), nullptr);
    ASSERT_NE(FindOrAddSavedArea(&doc, u"B"), nullptr);
    std::memset(doc.selection.pixels, 0, doc.selection.byteSize);  // an all-zero selection
    // "a" matches the stored "A", yet the call must fail before it touches that area's name,
    // position or mask.
    EXPECT_EQ(FindOrAddSavedArea(&doc, u"a"), nullptr);
    ASSERT_EQ(doc.areas.size(), 2u);
    EXPECT_EQ(std::u16string(doc.areas[0]->name), u"A");
    EXPECT_EQ(doc.areas[0]->left, 2);
    ASSERT_TRUE(doc.areas[0]->mask.pixels);
    EXPECT_EQ(doc.areas[0]->mask.pixels[0], 5);
    EXPECT_EQ(FindOrAddSavedArea(&doc, u"C"), nullptr);
    EXPECT_EQ(doc.areas.size(), 2u);
}

TEST(SavedArea, ThumbnailsFitFortyPixelsOnTheLongerSide) {
    struct Case {
        // The shorter side is scaled alike but never drops below 1: 10 x 1000 would give 10 * 40 /
        // 1000 = 0.4, and 1 is expected.
        uint32_t w, h, tw, th;
    } cases[] = {{4000, 3000, 40, 30}, {3000, 4000, 30, 40}, {10, 1000, 1, 40}, {1000, 10, 40, 1}, {40, 40, 40, 40}};
    for (const Case& c : cases) {
        SavedArea area;
        ASSERT_EQ(area.mask.Create(1, 1), 1);
        area.mask.pixels[0] = 255;
        ASSERT_EQ(MakeAreaThumbnail(&area, c.w, c.h), 1);
        EXPECT_EQ(area.image.width, c.tw) << c.w << " x " << c.h;
        EXPECT_EQ(area.image.height, c.th) << c.w << " x " << c.h;
        ReleasePixels(&area.mask);
        ReleasePixels(&area.image);
    }
    SavedArea none;
    EXPECT_EQ(MakeAreaThumbnail(&none, 0, 10), 0);
}

TEST(SavedArea, ThumbnailShowsTheAreaInItsPlace) {
    // An 80 x 80 document; the area is the 40 x 40 square at (40, 0), its left
    // half 200 and right half 100: the thumbnail's top-right quarter holds it.
    SavedArea area;
    ASSERT_EQ(area.mask.Create(40, 40), 1);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            area.mask.Row(y)[x] = x < 20 ? 200 : 100;
    area.left = 40;
    ASSERT_EQ(MakeAreaThumbnail(&area, 80, 80), 1);
    EXPECT_EQ(area.image.Row32(0)[0], 0u);            // outside: transparent
    // Each thumbnail pixel covers 2 x 2 document pixels. Column 25 is document x 50, area column
    // 10, so it shows 200 (0xC8); column 35 is area column 30, so 100 (0x64).
    EXPECT_EQ(area.image.Row32(5)[25], 0xFFC8C8C8u);  // the left half of the area
    EXPECT_EQ(area.image.Row32(5)[35], 0xFF646464u);
    EXPECT_EQ(area.image.Row32(25)[35], 0u);
    // A one-pixel mask: the pixel's thumbnail cell averages it with the outside away.
    SavedArea dot;
    ASSERT_EQ(dot.mask.Create(1, 1), 1);
    dot.mask.pixels[0] = 90;
    dot.left = 3;
    dot.top = 2;
    ASSERT_EQ(MakeAreaThumbnail(&dot, 80, 80), 1);
    // Cell (1, 1) covers document x 2 to 3 and y 2 to 3, of which only (3, 2) is set. The result
    // is the full 90 (0x5A), not a quarter of it.
    EXPECT_EQ(dot.image.Row32(1)[1], 0xFF5A5A5Au);
    EXPECT_EQ(dot.image.Row32(0)[0], 0u);
    for (SavedArea* a : {&area, &dot}) {
        ReleasePixels(&a->mask);
        ReleasePixels(&a->image);
    }
}

TEST(SavedArea, CopyAreaMaskPlacesAndClips) {
    SavedArea area;
    ASSERT_EQ(area.mask.Create(3, 2), 1);
    std::memset(area.mask.pixels, 7, 6);
    // Mask column 0 falls at x = -1 and mask row 1 at y = 4, both outside the 4 x 4 plane. Columns
    // 1 and 2 of row 0 remain, at bytes 12 and 13.
    area.left = -1;
    area.top = 3;
    Plane8 plane;
    ASSERT_EQ(plane.CopyAreaMask(4, 4, &area), 1);
    const uint8_t want[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 7, 0, 0};
    EXPECT_EQ(std::memcmp(plane.pixels, want, 16), 0);
    EXPECT_EQ(plane.CopyAreaMask(4, 4, nullptr), 0);
    ReleasePixels(&plane);
    ReleasePixels(&area.mask);
}

TEST(SavedArea, OnePixelSelectionGivesAOneByOneArea) {
    CZKDoc doc;
    // The last pixel of the canvas with the smallest non-zero value: both the far edges and a
    // value of 1 must count as selected.
    SelectBlock(&doc, 9, 7, 1, 1, 1);
    SavedArea* area = FindOrAddSavedArea(&doc, u"Dot");
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->mask.width, 1u);
    EXPECT_EQ(area->mask.height, 1u);
    EXPECT_EQ(area->left, 9);
    EXPECT_EQ(area->top, 7);
}

TEST(SavedArea, CopyIsDeepAndDeleteTakesNull) {
    SavedArea area;
    ASSERT_EQ(area.mask.Create(2, 3), 1);
    std::memset(area.mask.pixels, 4, 6);
    ASSERT_EQ(area.image.Create(2, 2), 1);
    std::memset(area.image.pixels, 8, 16);
    // Eight bytes are three UTF-16 units and the terminator.
    std::memcpy(area.name, u"Sel", 8);
    area.left = -3;
    area.top = 7;
    area.canvasWidth = 50;
    area.canvasHeight = 40;
    SavedArea* copy = CopySavedArea(&area);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->mask.pixels, area.mask.pixels);
    EXPECT_EQ(copy->mask.pixels[5], 4);
    EXPECT_EQ(copy->image.pixels[15], 8);
    EXPECT_EQ(std::u16string(copy->name), u"Sel");
    EXPECT_EQ(copy->left, -3);
    EXPECT_EQ(copy->top, 7);
    EXPECT_EQ(copy->canvasWidth, 50u);
    EXPECT_EQ(copy->canvasHeight, 40u);
    // The copy goes first; the original's planes are released afterwards, which works only because
    // the two share no pixels.
    DeleteSavedArea(copy);
    DeleteSavedArea(nullptr);
    ReleasePixels(&area.mask);
    ReleasePixels(&area.image);
}

}  // namespace
