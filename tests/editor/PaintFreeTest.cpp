// The free paint tool's pixels on an edit view: the colour, the alpha it
// lays, erasing with Shift, two passes in one stroke, a layer off the stroke.
#include <gtest/gtest.h>

#include <vector>

#include "editor/support/PaintFixtures.h"
#include "imagecore/Layer.h"
#include "platform/WindowMessages.h"

namespace {

// Paints strokes with the free paint tool and compares the layer's 16-bit pixels with values
// worked out from the stroke's mask. A test makes a canvas, attaches the tool to the current
// layer, sets the brush, strokes and then reads the pixels. Copying a layer's pixels out and back
// lets different strokes start from the same picture.
class PaintFreeTest : public edtest::PaintViewFixture {
protected:
    // Points at the four channels in the order of WorkingColour's bgra, alpha last. The canvas
    // point must lie inside the layer.
    const uint16_t* Pixel(size_t layer, int32_t x, int32_t y) const {
        const CZKLayer* l = doc.layers[layer];
        return l->pixels.Row(uint32_t(y - l->y)) + size_t(x - l->x) * 4;
    }
    std::vector<uint16_t> Pixels(size_t layer) const {
        const Bitmap64& p = doc.layers[layer]->pixels;
        return std::vector<uint16_t>(p.pixels, p.pixels + size_t(p.width) * p.height * 4);
    }
    // Copies without checking the length, so the values must come from Pixels on a layer of the
    // same size.
    void PutPixels(size_t layer, const std::vector<uint16_t>& v) {
        std::copy(v.begin(), v.end(), doc.layers[layer]->pixels.pixels);
    }
    void Brush(int32_t size, int32_t softness, int32_t opacity) {
        paint.m_brush.size = size;
        paint.m_brush.softness = softness;
        paint.m_brush.opacity = opacity;
        // The stroke uses the built tip, so new fields mean nothing until it is rebuilt.
        ASSERT_TRUE(paint.m_brush.BuildTip());
    }
    // The key state is injected and a frame run before the tool is told to look at the modifier
    // keys.
    void Shift(bool down) {
        wnd->InjectKey(plat::VK_SHIFT, down);
        Frame();
        paint.OnModifierKeys();
    }

    CFreePaintTool paint;
};

TEST_F(PaintFreeTest, AFirstUsePaintsWhiteAndOpacity100LaysTheColourExactly) {
    MakeCanvas(60, 60, 0, 0, 0, 0);  // transparent black
    ASSERT_EQ(Attach(&paint), 1);
    EXPECT_EQ(paint.m_colour.bgra[0], 0xFFFF);
    EXPECT_EQ(paint.m_colour.bgra[1], 0xFFFF);
    EXPECT_EQ(paint.m_colour.bgra[2], 0xFFFF);
    Brush(8, 0, 100);
    Stroke({{30, 30}});
    EXPECT_EQ(Pixel(0, 30, 30)[0], 0xFFFF);
    // Mask value 255 times 256, hence 0xFF00 and not 0xFFFF.
    EXPECT_EQ(Pixel(0, 30, 30)[3], 0xFF00);

    // The fourth value does not set the alpha that is laid: it is 0 here and the pixel still gets
    // 0xFF00.
    paint.m_colour = WorkingColour{{0x1234, 0x5678, 0x9ABC, 0}};
    Stroke({{10, 10}});
    const uint16_t* p = Pixel(0, 10, 10);
    EXPECT_EQ(p[0], 0x1234);
    EXPECT_EQ(p[1], 0x5678);
    EXPECT_EQ(p[2], 0x9ABC);
    EXPECT_EQ(p[3], 0xFF00) << "a fully covered transparent pixel becomes 0xFF00";
    // The rim is partly covered: alpha m * 256, colour mixed over the before-image.
    const uint8_t m = Mask(10, 6);
    // The formulas below show something only on a partly covered pixel, so the point must really
    // be on the rim.
    ASSERT_GT(m, 0);
    ASSERT_LT(m, 255);
    EXPECT_EQ(Pixel(0, 10, 6)[3], m * 256);
    // The before-image is 0, so only the colour's share is left: a mask of 128 would give 128 *
    // 39612 / 255 = 19883.
    EXPECT_EQ(Pixel(0, 10, 6)[2], m * 0x9ABC / 255);
    EXPECT_EQ(Pixel(0, 30, 10)[3], 0) << "untouched";
    EXPECT_EQ(doc.modified, 1u);
}

TEST_F(PaintFreeTest, ShiftErasesAnAddedLayerAndPaintsTheBackground) {
    MakeCanvas(60, 60, 0x8000, 0x8000, 0x8000);
    // Marks the bottom layer as the background, where Shift does not erase.
    doc.layers[0]->addedLayer = 0;
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 60, 60, 0x1000, 0x2000, 0x3000));
    doc.SelectLayer(1);
    ASSERT_EQ(Attach(&paint), 1);
    Brush(10, 0, 100);
    Shift(true);
    EXPECT_EQ(paint.m_bErase, 1u);
    EXPECT_EQ(paint.m_nCursor, uint32_t(kPaintCursorArrow));
    Stroke({{30, 30}});
    const uint16_t* p = Pixel(1, 30, 30);
    EXPECT_EQ(p[3], 0) << "the centre is erased";
    EXPECT_EQ(p[0], 0x1000);
    EXPECT_EQ(p[2], 0x3000) << "colours stay";
    const uint8_t m = Mask(30, 25);
    ASSERT_GT(m, 0);
    ASSERT_LT(m, 255);
    // Erasing keeps the uncovered share: a mask of 128 would leave 127 * 65535 / 255 = 32639.
    EXPECT_EQ(Pixel(1, 30, 25)[3], (255 - m) * 0xFFFF / 255);

    // On the background Shift keeps the field, but the tool paints.
    paint.Deactivate();
    doc.SelectLayer(0);
    ASSERT_EQ(Attach(&paint), 1);
    Brush(10, 0, 100);
    Shift(true);
    EXPECT_EQ(paint.m_bErase, 1u);
    Stroke({{30, 30}});
    EXPECT_EQ(Pixel(0, 30, 30)[0], paint.m_colour.bgra[0]);
    // Painting does not lower an opaque pixel to 0xFF00.
    EXPECT_EQ(Pixel(0, 30, 30)[3], 0xFFFF);
    Shift(false);
    EXPECT_EQ(paint.m_bErase, 1u) << "unchanged on the background";
    EXPECT_EQ(paint.m_nCursor, uint32_t(kPaintCursorArrow));
}

TEST_F(PaintFreeTest, TwoPassesPaintAsOneAndEraseMore) {
    MakeCanvas(80, 60, 0x8000, 0x8000, 0x8000);
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 80, 60, 0x4000, 0x4000, 0x4000));
    doc.SelectLayer(1);
    ASSERT_EQ(Attach(&paint), 1);
    paint.m_colour = WorkingColour{{0xFFFF, 0, 0x2000, 0}};
    // Soft and below full opacity on purpose: full cover would erase everything in the first pass
    // and leave the second nothing to take.
    Brush(12, 80, 70);
    const std::vector<uint16_t> start = Pixels(1);
    Stroke({{20, 30}, {50, 30}});
    const std::vector<uint16_t> once = Pixels(1);
    // Without this the longer stroke would start on top of the first one's paint.
    PutPixels(1, start);
    Stroke({{20, 30}, {50, 30}, {20, 30}});
    EXPECT_EQ(Pixels(1), once) << "painting reads the before-image";

    PutPixels(1, start);
    Shift(true);
    ASSERT_EQ(paint.m_bErase, 1u);
    Stroke({{20, 30}, {50, 30}});
    // Halfway along the line, so the way back crosses it a second time.
    const uint16_t alphaOnce = Pixel(1, 35, 30)[3];
    PutPixels(1, start);
    Stroke({{20, 30}, {50, 30}, {20, 30}});
    EXPECT_LT(Pixel(1, 35, 30)[3], alphaOnce) << "erasing reads the current alpha";
}

TEST_F(PaintFreeTest, AStrokeOffTheLayerChangesNoPixel) {
    MakeCanvas(100, 100);
    ASSERT_TRUE(edtest::AddSolidLayer(&doc, 20, 20, 0x1111, 0x2222, 0x3333));
    doc.SelectLayer(1);
    // Centred by the helper: (100 - 20) / 2 = 40. The stroke ends at x = 20, so an 8-pixel brush
    // stays well short of the layer.
    ASSERT_EQ(doc.layers[1]->x, 40);
    ASSERT_EQ(Attach(&paint), 1);
    Brush(8, 0, 100);
    const std::vector<uint16_t> start = Pixels(1);
    Stroke({{5, 5}, {20, 8}});
    EXPECT_EQ(Pixels(1), start);
    EXPECT_GT(paint.m_stroke.right, paint.m_stroke.left) << "the stroke still has its rectangle";
    // Without a layer the modifier keys change nothing.
    paint.m_bErase = 0;
    doc.ClearLayers();
    // With no layers left the call still returns 1, and the flag cleared above must stay 0.
    EXPECT_EQ(paint.OnModifierKeys(), 1);
    EXPECT_EQ(paint.m_bErase, 0u);
}

}  // namespace
