/*
 * Exercises a layered document: adding, selecting, deleting and merging layers, flattening them
 * into one record, and copying the whole. Layers are stored bottom to top and indexed from 0,
 * while AddLayer returns the new index plus one, or 0 on refusal. The sources are single-colour
 * records, so results can be worked out by hand. Side effects matter as much as pixels:
 * currentLayer has to follow its layer or be clamped to the list, and the modified flag is set,
 * left or reset depending on the call.
 */
#include "imagecore/Document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

constexpr uint64_t kWhite = 0xFFFFFFFFFFFFFFFFull;

// A w x h record of one colour.
struct Solid : OwnedBitmap64 {
    // Channels are stored as B, G, R, A with 16 bits each; alpha defaults to opaque.
    Solid(uint32_t w, uint32_t h, uint16_t b, uint16_t g, uint16_t r, uint16_t a = 0xFFFF) {
        Create(w, h);
        for (uint32_t i = 0; i < w * h; ++i) {
            pixels[i * 4] = b;
            pixels[i * 4 + 1] = g;
            pixels[i * 4 + 2] = r;
            pixels[i * 4 + 3] = a;
        }
    }
};

const uint16_t* At(const Bitmap64& b, uint32_t x, uint32_t y) { return b.Row(y) + size_t(x) * 4; }

// A document of n layers of the canvas size, each a distinct grey.
void MakeLayers(CZKDoc* doc, int n, uint32_t w = 4, uint32_t h = 4) {
    for (int i = 0; i < n; ++i) {
        // The record goes out of scope after each pass, so the document has to hold its own copy.
        // The first channel tells the layers apart: 1000, 2000, 3000.
        Solid s(w, h, uint16_t(1000 * (i + 1)), 0, 0);
        ASSERT_NE(doc->AddLayer(&s, u"L", -1), 0);
    }
}

TEST(Document, AddLayerFirstSetsTheCanvasLaterOnesAreCentred) {
    CZKDoc doc;
    // Eight characters and the terminator are 9 units, 18 bytes. The first layer must clear this
    // earlier path and leave the document unmodified.
    std::memcpy(doc.path, u"/old.jpg", 18);
    Solid base(301, 300, 0, 0, 0);
    EXPECT_EQ(doc.AddLayer(&base, u"Background", -1), 1);
    EXPECT_EQ(doc.width, 301u);
    EXPECT_EQ(doc.height, 300u);
    EXPECT_EQ(doc.layers[0]->addedLayer, 0u);
    EXPECT_EQ(doc.path[0], 0);
    EXPECT_EQ(doc.modified, 0u);
    EXPECT_EQ(doc.currentLayer, 0u);

    Solid small(100, 100, 1, 2, 3);
    EXPECT_EQ(doc.AddLayer(&small, u"Patch", -1), 2);
    const CZKLayer* patch = doc.layers[1];
    // Centred with the fraction dropped: (301 - 100) / 2 = 100.
    EXPECT_EQ(patch->x, 100);
    EXPECT_EQ(patch->y, 100);
    EXPECT_EQ(patch->addedLayer, 1u);
    EXPECT_EQ(std::u16string(patch->name), u"Patch");
    EXPECT_EQ(doc.currentLayer, 1u);
    EXPECT_EQ(doc.modified, 1u);
    EXPECT_NE(patch->pixels.pixels, small.pixels) << "the layer holds a copy";

    // A layer larger than the canvas lands at a negative position.
    Solid big(311, 300, 0, 0, 0);
    EXPECT_EQ(doc.AddLayer(&big, nullptr, -1), 3);
    // (301 - 311) / 2 = -5. A null name becomes an empty one.
    EXPECT_EQ(doc.layers[2]->x, -5);
    EXPECT_EQ(doc.layers[2]->name[0], 0);

    // A name is cut to the field.
    EXPECT_EQ(doc.AddLayer(&small, u"abcdefghijklmnopqrstuvwxyz0123456789", -1), 4);
    // 36 characters shrink to 31: the first 29 and two dots marking the cut.
    EXPECT_EQ(std::u16string(doc.layers[3]->name), u"abcdefghijklmnopqrstuvwxyz012..");

    Bitmap64 none;
    EXPECT_EQ(doc.AddLayer(&none, u"x", -1), 0);
    EXPECT_EQ(doc.AddLayer(nullptr, u"x", -1), 0);
    EXPECT_EQ(doc.layers.size(), 4u);
}

TEST(Document, AddLayerPositions) {
    struct Case { int position; int result; size_t at; };
    // The position is the index of the layer the new one goes directly above: with three layers, 0
    // gives index 1 and result 2. Values outside the list, such as 99 and -5, put it on top.
    for (Case c : {Case{0, 2, 1}, Case{1, 3, 2}, Case{2, 4, 3}, Case{99, 4, 3}, Case{-5, 4, 3}}) {
        SCOPED_TRACE(c.position);
        CZKDoc doc;
        MakeLayers(&doc, 3);
        doc.SelectLayer(0);
        Solid s(2, 2, 9, 9, 9);
        EXPECT_EQ(doc.AddLayer(&s, u"new", c.position), c.result);
        ASSERT_EQ(doc.layers.size(), 4u);
        EXPECT_EQ(std::u16string(doc.layers[c.at]->name), u"new");
        EXPECT_EQ(doc.currentLayer, c.at);
    }
}

TEST(Document, SelectAndDeleteLayerClamp) {
    CZKDoc doc;
    MakeLayers(&doc, 3);
    doc.modified = 0;
    // Adding made index 2 current, so 5 is clamped to the same layer and counts as no change.
    doc.SelectLayer(5);
    EXPECT_EQ(doc.currentLayer, 2u);
    EXPECT_EQ(doc.modified, 0u) << "already current";
    doc.SelectLayer(-3);
    EXPECT_EQ(doc.currentLayer, 0u);
    EXPECT_EQ(doc.modified, 1u);
    EXPECT_EQ(doc.CurrentLayer(), doc.layers[0]);

    doc.SelectLayer(2);
    CZKLayer* top = doc.layers[2];
    // Removing a layer below the current one lowers currentLayer from 2 to 1, so the same object
    // stays current.
    doc.DeleteLayer(0);
    EXPECT_EQ(doc.layers.size(), 2u);
    EXPECT_EQ(doc.currentLayer, 1u);
    EXPECT_EQ(doc.CurrentLayer(), top);

    doc.modified = 0;
    // Unlike SelectLayer, deletion does not clamp: with two layers left, 2 and -1 are ignored.
    doc.DeleteLayer(2);
    doc.DeleteLayer(-1);
    EXPECT_EQ(doc.layers.size(), 2u);
    EXPECT_EQ(doc.modified, 0u);

    doc.DeleteLayer(1);  // the current, last layer: re-clamped
    EXPECT_EQ(doc.currentLayer, 0u);
    EXPECT_EQ(doc.modified, 1u);
    doc.DeleteLayer(0);
    EXPECT_TRUE(doc.layers.empty());
    EXPECT_EQ(doc.CurrentLayer(), nullptr);
}

TEST(Document, FindLayerByPixels) {
    CZKDoc doc;
    MakeLayers(&doc, 3);
    // The result is a 0-based index, unlike AddLayer's, and -1 for a record that belongs to no
    // layer.
    EXPECT_EQ(doc.FindLayerByPixels(&doc.layers[1]->pixels), 1);
    Bitmap64 other;
    EXPECT_EQ(doc.FindLayerByPixels(&other), -1);
}

TEST(Document, CompositeOpaqueLayerCovers) {
    CZKDoc doc;
    Solid black(3, 2, 0, 0, 0);
    ASSERT_EQ(doc.AddLayer(&black, u"black", -1), 1);
    Bitmap64 out;
    ASSERT_EQ(doc.Composite(&out, kWhite), 1);
    ASSERT_EQ(out.width, 3u);
    ASSERT_EQ(out.height, 2u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(out.pixels[i * 4], 0);
        EXPECT_EQ(out.pixels[i * 4 + 1], 0);
        EXPECT_EQ(out.pixels[i * 4 + 2], 0);
        EXPECT_EQ(out.pixels[i * 4 + 3], 0xFFFF);
    }

    // Opacity 0 and hidden layers leave the background (B in the low bits).
    doc.layers[0]->opacity = 0;
    // The background's alpha is passed through as well: the top 16 bits come out as 0x7777.
    ASSERT_EQ(doc.Composite(&out, 0x7777000300020001ull), 1);
    EXPECT_EQ(At(out, 2, 1)[0], 1);
    EXPECT_EQ(At(out, 2, 1)[1], 2);
    EXPECT_EQ(At(out, 2, 1)[2], 3);
    EXPECT_EQ(At(out, 2, 1)[3], 0x7777);
    doc.layers[0]->opacity = 255;
    doc.layers[0]->visible = 0;
    ASSERT_EQ(doc.Composite(&out, kWhite), 1);
    EXPECT_EQ(At(out, 0, 0)[0], 65535);
    ReleasePixels(&out);
}

TEST(Document, CompositeClipsLayersAndUsesWeightsAndModes) {
    CZKDoc doc;
    Solid grey(4, 4, 30000, 30000, 30000);
    ASSERT_EQ(doc.AddLayer(&grey, u"base", -1), 1);
    Solid patch(2, 2, 50000, 10000, 0);
    ASSERT_EQ(doc.AddLayer(&patch, u"patch", -1), 2);
    // The patch covers canvas columns -1 and 0 and rows 3 and 4, which leaves (0, 3). Darken takes
    // the smaller value per channel: 50000, 10000, 0 over 30000 gives 30000, 10000, 0.
    doc.layers[1]->x = -1;  // only its right column lies in the canvas
    doc.layers[1]->y = 3;   // and only its top row
    doc.layers[1]->blend = kBlendDarken;
    Solid half(1, 1, 0, 0, 0, 0x80FF);
    ASSERT_EQ(doc.AddLayer(&half, u"half", -1), 3);
    doc.layers[2]->x = 2;
    doc.layers[2]->y = 0;

    Bitmap64 out;
    ASSERT_EQ(doc.Composite(&out, kWhite), 1);
    // Darken of the patch over grey at (0, 3) only.
    EXPECT_EQ(At(out, 0, 3)[0], 30000);
    EXPECT_EQ(At(out, 0, 3)[1], 10000);
    EXPECT_EQ(At(out, 0, 3)[2], 0);
    EXPECT_EQ(At(out, 1, 3)[1], 30000);
    EXPECT_EQ(At(out, 0, 2)[1], 30000);
    // Alpha high byte 0x80: weight 129 of 256 toward black.
    EXPECT_EQ(At(out, 2, 0)[0], 30000 + ((129 * -30000) >> 8));
    EXPECT_EQ(At(out, 3, 0)[0], 30000);
    ReleasePixels(&out);
}

TEST(Document, MergeDownOverTheBottomKeepsOnlyItsExtent) {
    CZKDoc doc;
    Solid white(4, 4, 65535, 65535, 65535);
    ASSERT_EQ(doc.AddLayer(&white, u"bottom", -1), 1);
    Solid black(4, 4, 0, 0, 0);
    ASSERT_EQ(doc.AddLayer(&black, u"top", -1), 2);
    doc.layers[1]->x = 2;  // partly outside the canvas
    doc.layers[1]->y = 2;
    const uint32_t bottomId = doc.layers[0]->id;
    // The bottom layer keeps its own opacity after the merge, and it must not be worked into the
    // pixels: uncovered white stays 65535.
    doc.layers[0]->opacity = 200;

    ASSERT_EQ(doc.MergeDown(1), 1);
    ASSERT_EQ(doc.layers.size(), 1u);
    const CZKLayer* m = doc.layers[0];
    EXPECT_EQ(m->id, bottomId);
    EXPECT_EQ(std::u16string(m->name), u"bottom");
    EXPECT_EQ(m->opacity, 200);
    EXPECT_EQ(m->addedLayer, 0u);
    EXPECT_EQ(m->x, 0);
    EXPECT_EQ(m->y, 0);
    ASSERT_EQ(m->pixels.width, 4u);
    ASSERT_EQ(m->pixels.height, 4u);
    EXPECT_EQ(At(m->pixels, 1, 1)[0], 65535);
    // Column 3 lies under the top layer but row 1 does not, so this pixel stays white; (2, 2) is
    // the first one covered.
    EXPECT_EQ(At(m->pixels, 3, 1)[0], 65535);
    EXPECT_EQ(At(m->pixels, 2, 2)[0], 0);
    EXPECT_EQ(At(m->pixels, 3, 3)[0], 0);
    EXPECT_EQ(At(m->pixels, 3, 3)[3], 65535);
    EXPECT_EQ(doc.currentLayer, 0u);
    EXPECT_EQ(doc.modified, 1u);
}

TEST(Document, MergeDownOfATransparentLayerDeletesIt) {
    CZKDoc doc;
    MakeLayers(&doc, 2);
    Solid clear(3, 3, 5, 5, 5, 0);
    ASSERT_EQ(doc.AddLayer(&clear, u"clear", -1), 3);
    CZKLayer* first = doc.layers[0];
    CZKLayer* second = doc.layers[1];
    // With alpha 0 throughout there is nothing to blend, so the upper layer is dropped and the
    // other two remain the same objects.
    ASSERT_EQ(doc.MergeDown(2), 1);
    ASSERT_EQ(doc.layers.size(), 2u);
    EXPECT_EQ(doc.layers[0], first);
    EXPECT_EQ(doc.layers[1], second);
    EXPECT_EQ(doc.currentLayer, 1u);

    // A lower layer (not the bottom) without visible pixels goes instead.
    Solid some(1, 1, 7, 7, 7);
    ASSERT_EQ(doc.AddLayer(&some, u"some", -1), 3);
    // Zeroing the bytes clears alpha too, leaving index 1 nothing visible. The merge then removes
    // it, and the upper object itself moves down to index 1.
    std::memset(second->pixels.pixels, 0, second->pixels.byteSize);
    CZKLayer* upper = doc.layers[2];
    ASSERT_EQ(doc.MergeDown(2), 1);
    ASSERT_EQ(doc.layers.size(), 2u);
    EXPECT_EQ(doc.layers[1], upper);

    // Index 0 has no layer beneath it, and 2 is past the end of the two that are left.
    EXPECT_EQ(doc.MergeDown(0), 0);
    EXPECT_EQ(doc.MergeDown(2), 0);
    EXPECT_EQ(doc.layers.size(), 2u);
}

TEST(Document, MergeDownOfUpperLayersSpansBothVisibleBounds) {
    CZKDoc doc;
    MakeLayers(&doc, 1, 10, 10);
    // Lower: 4 x 4 at (1, 1), visible only in its 2 x 2 top-left corner.
    Solid lower(4, 4, 100, 100, 100, 0);
    ASSERT_NE(doc.AddLayer(&lower, u"lower", -1), 0);
    CZKLayer* l = doc.layers[1];
    l->x = 1;
    l->y = 1;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            l->pixels.Row(y)[x * 4 + 3] = 0xFFFF;
    // Upper: 2 x 1 at (5, 6), opaque, half opacity.
    Solid upper(2, 1, 60000, 60000, 60000);
    ASSERT_NE(doc.AddLayer(&upper, u"upper", -1), 0);
    doc.layers[2]->x = 5;
    doc.layers[2]->y = 6;
    doc.layers[2]->opacity = 128;

    // The result spans the visible bounds of both layers: canvas columns and rows 1 to 2 from the
    // lower, columns 5 to 6 and row 6 from the upper, together 1 to 6. That is also why its
    // position is (1, 1).
    ASSERT_EQ(doc.MergeDown(2), 1);
    ASSERT_EQ(doc.layers.size(), 2u);
    const CZKLayer* m = doc.layers[1];
    EXPECT_EQ(std::u16string(m->name), u"lower");
    EXPECT_EQ(m->x, 1);
    EXPECT_EQ(m->y, 1);
    ASSERT_EQ(m->pixels.width, 6u);   // canvas columns 1 .. 6
    ASSERT_EQ(m->pixels.height, 6u);  // canvas rows 1 .. 6
    EXPECT_EQ(At(m->pixels, 0, 0)[0], 100);
    EXPECT_EQ(At(m->pixels, 0, 0)[3], 0xFFFF);
    // Merged (2, 2) is canvas (3, 3), still inside the lower layer's 4 x 4, so its colour survives
    // under alpha 0. Merged (5, 0) is canvas (6, 1), which lies in neither layer and stays zero.
    EXPECT_EQ(At(m->pixels, 2, 2)[3], 0) << "the lower layer's transparent pixel";
    EXPECT_EQ(At(m->pixels, 2, 2)[0], 100);
    EXPECT_EQ(At(m->pixels, 5, 0)[0], 0) << "no layer covers it";
    // This is canvas (5, 6). No lower pixel lies there, so the upper layer's opacity of 128 is not
    // applied and colour and alpha are taken as they are.
    EXPECT_EQ(At(m->pixels, 4, 5)[0], 60000) << "the upper pixel unchanged";
    EXPECT_EQ(At(m->pixels, 4, 5)[3], 0xFFFF);
    EXPECT_EQ(doc.currentLayer, 1u);
}

TEST(Document, ClearAndClearLayers) {
    CZKDoc doc;
    MakeLayers(&doc, 2);
    ASSERT_EQ(doc.selection.Create(4, 4), 1);
    std::memset(doc.selection.pixels, 1, 16);
    ASSERT_NE(FindOrAddSavedArea(&doc, u"a"), nullptr);
    doc.modified = 1;
    // Drops the layers and resets modified but leaves areas and selection, which Clear removes as
    // well.
    doc.ClearLayers();
    EXPECT_TRUE(doc.layers.empty());
    EXPECT_EQ(doc.areas.size(), 1u);
    EXPECT_TRUE(doc.selection.HasPixels());
    EXPECT_EQ(doc.modified, 0u);
    doc.modified = 1;
    doc.Clear();
    EXPECT_TRUE(doc.areas.empty());
    EXPECT_FALSE(doc.selection.HasPixels());
    EXPECT_EQ(doc.width, 4u) << "the canvas size stays";
    EXPECT_EQ(doc.modified, 0u);
}

TEST(Document, CopyFromIsDeepWithTextLayers) {
    CZKDoc src;
    MakeLayers(&src, 1, 5, 3);
    auto* text = new CTextLayer;
    Solid glyphs(2, 2, 1, 2, 3);
    ASSERT_EQ(text->pixels.CopyFrom(&glyphs), 1);
    std::memcpy(text->text, u"Title", 12);
    text->style.size = 44;
    text->style.colour[2] = 999;
    text->x = 3;
    std::memcpy(text->name, u"T", 4);
    // Appending directly bypasses AddLayer, so currentLayer has to be set by hand.
    src.layers.push_back(text);
    src.currentLayer = 1;
    ASSERT_EQ(src.selection.Create(5, 3), 1);
    std::memset(src.selection.pixels, 0, 15);
    src.selection.pixels[7] = 255;
    ASSERT_NE(FindOrAddSavedArea(&src, u"Spot"), nullptr);
    // An area can hold an image besides its mask, and the copy has to carry both.
    ASSERT_EQ(src.areas[0]->image.Create(1, 1), 1);
    const std::u16string longPath = u"/" + std::u16string(1030, u'p');
    // Fills the field up to the terminator. The copy treats so long a path as cut: it has 1023
    // units, the last two of them dots.
    std::memcpy(src.path, longPath.c_str(), (kDocPathLength - 1) * 2);
    src.path[kDocPathLength - 1] = 0;

    CZKDoc copy;
    MakeLayers(&copy, 3);  // replaced by the copy
    ASSERT_EQ(copy.CopyFrom(&src), 1);
    EXPECT_EQ(copy.width, 5u);
    EXPECT_EQ(copy.height, 3u);
    EXPECT_EQ(copy.currentLayer, 1u);
    ASSERT_EQ(copy.layers.size(), 2u);
    EXPECT_NE(copy.layers[0], src.layers[0]);
    EXPECT_NE(copy.layers[0]->pixels.pixels, src.layers[0]->pixels.pixels);
    // A copied layer gets an id of its own, whereas one read from a record keeps the stored id.
    EXPECT_NE(copy.layers[0]->id, src.layers[0]->id);
    // The cast gives null if the copy made a plain layer, which would lose the text and its style.
    const auto* t = dynamic_cast<const CTextLayer*>(copy.layers[1]);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->IsText());
    EXPECT_EQ(std::u16string(t->text), u"Title");
    EXPECT_EQ(t->style.size, 44);
    EXPECT_EQ(t->style.colour[2], 999);
    EXPECT_EQ(t->x, 3);
    EXPECT_EQ(At(t->pixels, 1, 1)[2], 3);
    ASSERT_TRUE(copy.selection.HasPixels());
    EXPECT_NE(copy.selection.pixels, src.selection.pixels);
    EXPECT_EQ(copy.selection.pixels[7], 255);
    ASSERT_EQ(copy.areas.size(), 1u);
    EXPECT_NE(copy.areas[0], src.areas[0]);
    EXPECT_EQ(std::u16string(copy.areas[0]->name), u"Spot");
    EXPECT_TRUE(copy.areas[0]->image.HasPixels());
    const std::u16string path(copy.path);
    EXPECT_EQ(path.size(), 1023u);
    EXPECT_EQ(path.substr(1021), u"..");

    // A layer kind the copy does not know fails.
    src.layers[0]->kind = 2;
    EXPECT_EQ(copy.CopyFrom(&src), 0);
    src.layers[0]->kind = 0;
    EXPECT_EQ(copy.CopyFrom(&copy), 1);
}

}  // namespace
