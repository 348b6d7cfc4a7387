/*
 * Checks the project format by writing documents into memory, sometimes altering the bytes, and
 * reading them back. A project here is a 4-byte metadata flag followed by what CZKDoc::Serialize
 * writes: a header, a fixed-size path field, the selection's stream, the saved areas, then the
 * layers. ProjectBytes builds these bytes and ReadProject takes them apart, so tests that patch
 * bytes count offsets from that layout. Serialize's second argument picks writing (0) or reading
 * (1); the third says whether mask and areas take part. The last test covers the separate, shorter
 * list of layer properties.
 */
#include "imagecore/DocRecords.h"

#include "imagecore/PixelStreams.h"
#include "imagecore/codecs/CxImageDefs.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "imagecore/support/TestDocuments.h"
#include "imagecore/support/TestJpeg.h"

#include <gtest/gtest.h>

#include <string>

namespace doc_records_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the flag in front by hand because Serialize does not write it; that is the 4 in offsets
// such as 4 + sizeof(DocRecordHeader). EXPECT does not stop the helper, so after a failed write
// the caller still gets the bytes produced so far.
Bytes ProjectBytes(CZKDoc* doc, uint32_t metadataFlag = 0) {
    CRecordMemFile out;
    EXPECT_TRUE(out.Write(&metadataFlag, 4));
    EXPECT_EQ(doc->Serialize(&out, 0, 1), 1);
    return out.Bytes();
}

// Colours may differ by up to kPixelStreamPrecision, and a negative difference fails as well.
// Alpha is compared by its high byte, so 0x80FF and 0x8000 count as equal. The ASSERT in the loop
// leaves just this helper; the calling test goes on.
void ExpectSameLayer(const CZKLayer* a, const CZKLayer* b) {
    EXPECT_EQ(a->x, b->x);
    EXPECT_EQ(a->y, b->y);
    EXPECT_EQ(std::u16string(a->name), std::u16string(b->name));
    EXPECT_EQ(a->opacity, b->opacity);
    EXPECT_EQ(a->blend, b->blend);
    EXPECT_EQ(a->visible, b->visible);
    EXPECT_EQ(a->addedLayer, b->addedLayer);
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(a->IsText(), b->IsText());
    const int difference = testdoc::MaxColourDifference(a->pixels, b->pixels);
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, testdoc::kPixelStreamPrecision);
    for (uint64_t i = 0; i < uint64_t(a->pixels.width) * a->pixels.height; ++i)
        ASSERT_EQ(a->pixels.pixels[i * 4 + 3] >> 8, b->pixels.pixels[i * 4 + 3] >> 8);
}

TEST(DocRecords, ThreeLayerDocumentRoundTripsWithAreasAndMask) {
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeRichDocument(&doc));
    const Bytes bytes = ProjectBytes(&doc, 1);

    CZKDoc back;
    CRecordMemFile in(bytes.data(), bytes.size());
    uint32_t flag = 0;
    ASSERT_EQ(ReadProject(&in, &back, &flag), 1);
    EXPECT_EQ(flag, 1u);
    // The reader has to consume the stream exactly; stopping short would mean that a record's size
    // was misjudged.
    EXPECT_EQ(in.GetPosition(), int64_t(bytes.size()));
    EXPECT_EQ(back.width, 12u);
    EXPECT_EQ(back.height, 10u);
    EXPECT_EQ(back.currentLayer, 1u);
    EXPECT_EQ(back.modified, 1u);
    EXPECT_EQ(std::u16string(back.path), u"/photos/rich.zkdoc");
    ASSERT_EQ(back.layers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ExpectSameLayer(doc.layers[i], back.layers[i]);
    }
    // The record says a mask was there but carries none.
    EXPECT_FALSE(back.layers[1]->mask.pixels);
    const auto* text = dynamic_cast<const CTextLayer*>(back.layers[2]);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::u16string(text->text), u"Grüße, 世界");
    EXPECT_EQ(std::memcmp(&text->style, &static_cast<CTextLayer*>(doc.layers[2])->style, sizeof(TextStyle)), 0);

    ASSERT_TRUE(back.selection.pixels);
    EXPECT_EQ(std::memcmp(back.selection.pixels, doc.selection.pixels, 120), 0);
    ASSERT_EQ(back.areas.size(), 2u);
    for (size_t a = 0; a < 2; ++a) {
        EXPECT_EQ(std::u16string(back.areas[a]->name), std::u16string(doc.areas[a]->name));
        EXPECT_EQ(back.areas[a]->left, doc.areas[a]->left);
        EXPECT_EQ(back.areas[a]->top, doc.areas[a]->top);
        EXPECT_EQ(back.areas[a]->canvasWidth, 12u);
        ASSERT_EQ(back.areas[a]->mask.width, doc.areas[a]->mask.width);
        // At one byte per pixel, width * 2 covers the first two rows of the mask.
        EXPECT_EQ(std::memcmp(back.areas[a]->mask.pixels, doc.areas[a]->mask.pixels, doc.areas[a]->mask.width * 2), 0);
    }

    // Without areas: neither mask nor areas are written, and reading keeps
    // the reader's own.
    CRecordMemFile plain;
    ASSERT_EQ(doc.Serialize(&plain, 0, 0), 1);
    CRecordMemFile plainIn(plain.Bytes().data(), plain.Bytes().size());
    // Reads into a document that already holds content. The layers are replaced, still three and
    // not six, while areas and selection survive because the third argument is 0. This stream has
    // no flag in front, so indices 3 and 4 below fall directly in the header.
    ASSERT_EQ(back.Serialize(&plainIn, 1, 0), 1);
    EXPECT_EQ(plain.Bytes()[3], 0);
    EXPECT_EQ(plain.Bytes()[4], 0);
    EXPECT_EQ(back.areas.size(), 2u);
    EXPECT_TRUE(back.selection.pixels);
    EXPECT_EQ(back.layers.size(), 3u);
}

TEST(DocRecords, ProjectFileOnDisk) {
    TempFolder folder;
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeDocument(&doc, 2));
    const std::string path = folder / "p.zkdoc";
    ASSERT_TRUE(testjpeg::WriteBytes(path, ProjectBytes(&doc)));
    CZKDoc back;
    uint32_t flag = 7;
    EXPECT_EQ(ReadProjectFile(plat::FromUtf8(path).c_str(), &back, &flag), 1);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(back.layers.size(), 2u);
    EXPECT_EQ(ReadProjectFile(plat::FromUtf8(folder / "none.zkdoc").c_str(), &back, &flag), 0);
}

TEST(DocRecords, HeaderSizeThirteenIsRefusedAndLeavesTheDocumentEmpty) {
    CZKDoc doc, back;
    ASSERT_TRUE(testdoc::MakeRichDocument(&doc));
    Bytes bytes = ProjectBytes(&doc);
    // Skips the flag; byte 1 of the header holds its size.
    bytes[4 + 1] = 13;
    // The reader is filled first, so finding it empty afterwards shows that a refused header also
    // clears earlier content.
    ASSERT_TRUE(testdoc::MakeRichDocument(&back));
    CRecordMemFile in(bytes.data(), bytes.size());
    EXPECT_EQ(ReadProject(&in, &back, nullptr), 0);
    EXPECT_TRUE(back.layers.empty());
    EXPECT_TRUE(back.areas.empty());
    EXPECT_FALSE(back.selection.pixels);
}

TEST(DocRecords, ReadLayerKeepsItsIdAndLaterLayersGetLargerOnes) {
    CZKLayer layer;
    ASSERT_TRUE(testdoc::MakePicture(&layer.pixels, 3, 2));
    // Assigning the field moves no counter, so it is reading the record that must push new ids
    // past this value. Otherwise a layer created later could get the id of one already loaded.
    layer.id = PeekNextLayerId() + 1000;
    CRecordMemFile out;
    ASSERT_EQ(layer.Serialize(&out, 0), 1);
    CZKLayer back;
    CRecordMemFile in(out.Bytes().data(), out.Bytes().size());
    ASSERT_EQ(back.Serialize(&in, 1), 1);
    EXPECT_EQ(back.id, layer.id);
    CZKLayer later;
    EXPECT_GT(later.id, layer.id);
}

TEST(DocRecords, WriterRefusesValuesItsFieldsCannotHold) {
    struct Case {
        const char* what;
        void (*spoil)(CZKDoc*);
    };
    // Values past a field's range, in most rows by one: 255 layers added to the one already there
    // make 256. Serialize has to return 0 rather than store a truncated number; 65536 cut to 16
    // bits would be 0.
    const Case cases[] = {
        {"256 layers", [](CZKDoc* d) { ASSERT_TRUE(testdoc::MakeDocument(d, 255, 1, 1)); }},
        {"canvas wider than 65535", [](CZKDoc* d) { d->width = 65536; }},
        {"layer left of -32768", [](CZKDoc* d) { d->layers[0]->x = -32769; }},
        {"layer below 32767", [](CZKDoc* d) { d->layers[0]->y = 40000; }},
        {"layer wider than 65535", [](CZKDoc* d) { ASSERT_TRUE(d->layers[0]->pixels.Create(65536, 1)); }},
        {"256 saved areas", [](CZKDoc* d) {
             for (int i = 0; i < 256; ++i)
                 d->areas.push_back(new SavedArea);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZKDoc doc;
        ASSERT_TRUE(testdoc::MakeDocument(&doc, 1, 2, 2));
        c.spoil(&doc);
        CRecordMemFile out;
        EXPECT_EQ(doc.Serialize(&out, 0, 1), 0);
    }
}

TEST(DocRecords, TextReadFromFilesIsTerminated) {
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeRichDocument(&doc));
    Bytes bytes = ProjectBytes(&doc);
    // Fill the path, the first area's second name and every layer name with 'x'.
    auto fill = [&](size_t at, size_t units) {
        // Writes little-endian UTF-16 units and no terminator, so the reader has to end the string
        // itself.
        for (size_t i = 0; i < units; ++i) {
            bytes[at + 2 * i] = 'x';
            bytes[at + 2 * i + 1] = 0;
        }
    };
    const size_t path = 4 + sizeof(DocRecordHeader);
    fill(path, kDocPathLength);
    size_t at = path + kDocRecordPathBytes;
    // A plane stream opens with 8 bytes, the second four giving the payload length; skipping both
    // parts leads to the first area's head.
    at += 8 + GetLE32(bytes.data() + at + 4);  // the selection's plane stream
    fill(at + offsetof(AreaRecordHead, nameAgain), 32);
    CZKDoc back;
    CRecordMemFile in(bytes.data(), bytes.size());
    ASSERT_EQ(ReadProject(&in, &back, nullptr), 1);
    // The last unit gives way to the terminator; likewise 32 filled units in the area's name leave
    // 31 characters.
    EXPECT_EQ(std::u16string(back.path).size(), kDocPathLength - 1);
    EXPECT_EQ(std::u16string(back.areas[0]->name).size(), 31u);
}

TEST(DocRecords, TruncatedAndDamagedProjectsFailCleanly) {
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeRichDocument(&doc));
    const Bytes bytes = ProjectBytes(&doc);
    // Every cut but the last byte (the top layer's alpha flag, whose absence
    // reads as opaque) must fail and leave the document empty.
    for (size_t cut = 0; cut + 1 < bytes.size(); cut += (cut < 2200 ? 97 : 1)) {
        // Cuts below 2200 advance by 97 bytes, later ones by one: 0, 97, ... 2134, 2231, 2232 and
        // on. This keeps the number of reads low while the later records are tried byte by byte.
        CZKDoc back;
        CRecordMemFile in(bytes.data(), cut);
        ASSERT_EQ(ReadProject(&in, &back, nullptr), 0) << "cut at " << cut;
        ASSERT_TRUE(back.layers.empty());
    }
    // A damaged zlib payload: the selection mask.
    Bytes damaged = bytes;
    // Reaches the fourth payload byte: flag, header, path field, 8 bytes of stream head, then 3.
    // XOR with a nonzero value changes the byte whatever it held.
    damaged[4 + sizeof(DocRecordHeader) + kDocRecordPathBytes + 8 + 3] ^= 0x5A;
    CZKDoc back;
    CRecordMemFile in(damaged.data(), damaged.size());
    EXPECT_EQ(ReadProject(&in, &back, nullptr), 0);
    EXPECT_TRUE(back.layers.empty());
}

TEST(DocRecords, SelectionOfAnotherSizeThanTheCanvasIsRefused) {
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeRichDocument(&doc));
    // 5 x 5 against a 12 x 10 canvas. The writer accepts this, as ProjectBytes expects, so the
    // size check is the reader's.
    ASSERT_TRUE(doc.selection.Create(5, 5));
    const Bytes bytes = ProjectBytes(&doc);
    CZKDoc back;
    CRecordMemFile in(bytes.data(), bytes.size());
    EXPECT_EQ(ReadProject(&in, &back, nullptr), 0);
}

TEST(LayerProperties, RoundTripAndRefusals) {
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeRichDocument(&doc));
    CRecordMemFile out;
    ASSERT_EQ(WriteLayerProperties(&doc, &out), 1);
    // A 4-byte head, with the layer count in byte 0 and the current layer in byte 2, then 80 bytes
    // per layer: 244 for three.
    EXPECT_EQ(out.Bytes().size(), 4u + 3 * 80);

    CZKDoc other;
    ASSERT_TRUE(testdoc::MakeDocument(&other, 3, 12, 10));
    const uint32_t ids[3] = {other.layers[0]->id, other.layers[1]->id, other.layers[2]->id};
    CRecordMemFile in(out.Bytes().data(), out.Bytes().size());
    ASSERT_EQ(ReadLayerProperties(&other, &in), 1);
    EXPECT_EQ(other.currentLayer, 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(other.layers[i]->x, doc.layers[i]->x);
        EXPECT_EQ(other.layers[i]->opacity, doc.layers[i]->opacity);
        EXPECT_EQ(std::u16string(other.layers[i]->name), std::u16string(doc.layers[i]->name));
        EXPECT_EQ(other.layers[i]->id, ids[i]) << "ids are not taken";
    }

    // Another layer count, a current layer past the list or a short list
    // changes nothing.
    Bytes wrongCount = out.Bytes();
    wrongCount[0] = 2;
    Bytes wrongCurrent = out.Bytes();
    wrongCurrent[2] = 3;
    Bytes cut(out.Bytes().begin(), out.Bytes().end() - 1);
    for (const Bytes* list : {&wrongCount, &wrongCurrent, &cut}) {
        CZKDoc target;
        ASSERT_TRUE(testdoc::MakeDocument(&target, 3, 12, 10));
        CRecordMemFile file(list->data(), list->size());
        EXPECT_EQ(ReadLayerProperties(&target, &file), 0);
        // The cut list lacks just its last byte, so the records of layers 0 and 1 are complete,
        // yet they must not be applied: the list has to be validated as a whole before a layer
        // changes.
        EXPECT_EQ(target.layers[1]->x, 0);
        EXPECT_EQ(std::u16string(target.layers[0]->name), u"L0");
    }
}

}  // namespace

}  // namespace doc_records_test
