// Writes the seed corpora of the project, history, picture backup, picture
// file, EXIF, rotation, raw RGB cache, probe, settings and XMP text fuzz harnesses
// (tests/fuzz/corpus/<Name>/) from the writers and fixture generators, when
// ORBISCA_WRITE_FUZZ_SEEDS names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_imagecore --gtest_filter='FuzzSeeds.*'
#include "imagecore/DocRecords.h"
#include "imagecore/PixelStreams.h"
#include "imagecore/metadata/PngChunks.h"
#include "imagecore/UndoHistory.h"

#include "imagecore/codecs/CxMemFile.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/PhotoTails.h"
#include "imagecore/support/TestDng.h"
#include "imagecore/support/TestDocuments.h"
#include "imagecore/support/TestJpeg.h"
#include "imagecore/support/TestPng.h"
#include "imagecore/support/TestTiff.h"
#include "imagecore/support/XmpPackets.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fuzz_seeds_test {

namespace {

using Bytes = std::vector<uint8_t>;

// Gives an empty string when the variable is unset or empty, which the tests take as the sign to
// skip. Otherwise the named folder exists on return, so WriteSeed can write into it at once.
std::string SeedFolder(const std::string& name) {
    const char* root = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    if (!root || !*root)
        return {};
    const std::string folder = std::string(root) + "/" + name;
    // Creates missing parent folders too and accepts a folder that is already there, so a second
    // run writes over the same corpus.
    std::filesystem::create_directories(folder);
    return folder;
}

// The ASSERTs leave only this helper: a seed that fails is recorded against the running test,
// which still goes on to its next seed.
void WriteSeed(const std::string& folder, const std::string& name, const Bytes& bytes) {
    // The size is checked before the write, so a seed of 20000 bytes or more is reported and never
    // reaches the corpus.
    ASSERT_LT(bytes.size(), 20000u) << name;
    ASSERT_TRUE(testjpeg::WriteBytes(folder + "/" + name, bytes));
}

// The seed is the flag as four bytes in the machine's byte order, then the serialized document.
// EXPECT is used because ASSERT needs a function that returns void; after a failure the bytes
// gathered so far are still returned.
Bytes Project(CZKDoc* doc, uint32_t flag) {
    CRecordMemFile out;
    EXPECT_TRUE(out.Write(&flag, 4));
    EXPECT_EQ(doc->Serialize(&out, 0, 1), 1);
    return out.Bytes();
}

TEST(FuzzSeeds, Zkdoc) {
    const std::string folder = SeedFolder("Zkdoc");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    CZKDoc rich, two, empty;
    ASSERT_TRUE(testdoc::MakeRichDocument(&rich));
    ASSERT_TRUE(testdoc::MakeDocument(&two, 2, 5, 3));
    two.layers[1]->pixels.pixels[3] = 0x4000;  // an alpha plane
    // The flag is 1 here and 0 in the two seeds below, so the corpus starts with both values of
    // the leading four bytes.
    WriteSeed(folder, "rich.zkdoc", Project(&rich, 1));
    WriteSeed(folder, "two-layers.zkdoc", Project(&two, 0));
    WriteSeed(folder, "empty.zkdoc", Project(&empty, 0));
}

TEST(FuzzSeeds, History) {
    const std::string folder = SeedFolder("History");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    TempFolder temp;
    const std::string file = temp / "history.dat";
    // The history steps below put their data into this file. It starts out empty, so what is read
    // back at the end is their data alone.
    ASSERT_TRUE(testjpeg::WriteBytes(file, {}));
    CZKDoc doc;
    ASSERT_TRUE(testdoc::MakeDocument(&doc, 2, 4, 3));
    auto* text = new CTextLayer;
    ASSERT_TRUE(testdoc::MakeSolid(&text->pixels, 2, 2, 9, 9, 9, 0x8000));
    // Pushed behind the two layers of MakeDocument, the text layer gets index 2, the index that
    // the last step names.
    doc.layers.push_back(text);
    CUndoHistory history;
    history.document = &doc;
    plat::StrCopy(history.historyPath, kHistoryPathLength, plat::FromUtf8(file));
    const HistoryRect rect{1, 0, 3, 2};
    // The document step comes first so that it becomes entry 0: the snapshot-only seed takes just
    // the first entry and relies on this order.
    ASSERT_EQ(history.AddHistoryStep(kStepDocument, -1, u"open", 0, 0, nullptr, 0), 1);
    ASSERT_EQ(history.AddHistoryStep(kStepLayer, 1, u"paint", 1, 3, "xyz", 3), 1);
    // The rectangle goes in as the step's extra bytes, by address and size, the same way as the
    // three bytes "xyz" of the step before.
    ASSERT_EQ(history.AddHistoryStep(kStepLayerRect, 0, u"brush", 0, 0, &rect, sizeof rect), 1);
    ASSERT_EQ(history.AddHistoryStep(kStepLayerProperties, -1, u"props", 0, 0, nullptr, 0), 1);
    ASSERT_EQ(history.AddHistoryStep(kStepLayer, 2, u"text", 0, 0, nullptr, 0), 1);

    const Bytes data = testjpeg::ReadBytes(file);
    // Lays out a seed as one count byte, that many entries, then the whole history file. With five
    // entries the first byte is 5; the cast to one byte limits a seed to 255 entries. The file's
    // data is not cut to the count, so the snapshot-only seed also carries the data of steps whose
    // entries it leaves out.
    auto seed = [&](size_t count) {
        Bytes bytes{uint8_t(count)};
        for (size_t i = 0; i < count; ++i) {
            // Entries are copied as they lie in memory, padding included. The seeds therefore
            // depend on the layout of HistoryEntry and have to be written again when that struct
            // changes.
            const auto* e = reinterpret_cast<const uint8_t*>(&history.entries[i]);
            bytes.insert(bytes.end(), e, e + sizeof(HistoryEntry));
        }
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    };
    WriteSeed(folder, "all-types", seed(history.entries.size()));
    WriteSeed(folder, "snapshot-only", seed(1));
}

TEST(FuzzSeeds, PixelBackup) {
    const std::string folder = SeedFolder("PixelBackup");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    // The smallest picture there is, and one with two different odd sides; the sides also give the
    // seeds their names, "1x1" and "13x7".
    for (auto [w, h] : {std::pair{1u, 1u}, std::pair{13u, 7u}}) {
        OwnedBitmap64 picture;
        ASSERT_TRUE(testdoc::MakePicture(&picture, w, h, 3, true));
        CRecordMemFile out;
        ASSERT_EQ(WritePixels64Lossless(&picture, &out), 1);
        WriteSeed(folder, std::to_string(w) + "x" + std::to_string(h), out.Bytes());
    }
}

// A small picture in a codec image of `bits` (8: a grey palette).
bool CodecPicture(CxImage* image, uint32_t w, uint32_t h, uint32_t bits) {
    if (!image->Allocate(w, h, bits, CXIMAGE_FORMAT_BMP))
        return false;
    if (bits == 8)
        image->SetGreyPalette();
    // Each pixel gets its colour from its place. In a picture of 13 x 5 the largest is at (12, 4):
    // 0xB43C24 + 0x2444 = 0xB46068, so no byte carries into the next and the value stays within 24
    // bits.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            image->PutPixelColor(int32_t(x), int32_t(y), x * 0x0F0503u + y * 0x000911u);
    return true;
}

Bytes Encoded(CxImage& image, int32_t format) {
    CxMemFile out;
    EXPECT_TRUE(out.Open());
    EXPECT_TRUE(image.EncodeAs(&out, format));
    const uint8_t* bytes = out.GetBuffer(false);
    // The pointer leads into the memory file's own buffer, so the bytes are copied out while that
    // file is still alive.
    return Bytes(bytes, bytes + out.Size());
}

Bytes Jpeg(uint32_t w, uint32_t h, int quality = 80, bool subsampling = true) {
    Bitmap32 picture;
    EXPECT_TRUE(testjpeg::MakePicture(&picture, w, h));
    Bytes bytes = testjpeg::Encode(picture, quality, subsampling);
    // A plain Bitmap32 is released by hand, and only after the encoder has read its pixels.
    ReleasePixels(&picture);
    return bytes;
}

// A photo-like JPEG with an EXIF block of camera fields and a thumbnail.
Bytes JpegWithExif(bool bigEndian) {
    // The block's byte order is the only thing that varies, so the little-endian and the
    // big-endian seed hold the same fields and can be compared.
    testexif::TiffBlock block(bigEndian);
    block.Ascii(block.kMain, 271, "Orbisca Camera");
    block.Ascii(block.kMain, 272, "Model 7");
    block.Short(block.kMain, 274, 6);
    block.Ascii(block.kMain, 306, "2019:08:07 06:05:04");
    block.Ascii(block.kMain, 53089, "holiday beach");
    block.Rational(block.kExif, 33434, 1, 250);
    block.Short(block.kExif, 34855, 200);
    // A negative exposure bias: the cast keeps the bits of -7 (0xFFFFFFF9), and the last argument,
    // 10, is the TIFF type for signed rationals, so a reader gets -7/10. As an unsigned rational
    // the same bits would be a huge number.
    block.Rational(block.kExif, 37380, uint32_t(-7), 10, 10);
    block.Short(block.kExif, 40961, 1);
    block.Add(block.kGps, 1, 2, 2, {'N', 0});
    // Degrees, minutes and seconds as three fractions: 48/1, 51/1 and 2406/100, which is 48° 51'
    // 24.06", north by the entry above.
    block.Rationals3(block.kGps, 2, {48, 1, 51, 1, 2406, 100});
    block.Thumbnail(Jpeg(16, 8));
    return testexif::JpegWithBlock(block.Build());
}

// An XMP packet with a rating, keywords and the copies of orientation and
// size that a result's packet must not keep.
std::string XmpPacket() {
    // The three bytes in the begin attribute are the UTF-8 byte order mark, by which a reader can
    // tell the packet's encoding. The trailer follows the root element with no padding, so a
    // longer text has no spare room inside the packet.
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
           "xmlns:tiff='http://ns.adobe.com/tiff/1.0/' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
           "xmlns:dc='http://purl.org/dc/elements/1.1/' xmp:Rating='5' tiff:Orientation='6' "
           "exif:PixelXDimension='4000'><dc:subject><rdf:Bag><rdf:li>holiday</rdf:li><rdf:li>beach</rdf:li>"
           "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// The JPEG with its frame header claiming other sides: a small file that
// takes the paths of a large photo (the EXIF thumbnail, the DC-only decode).
Bytes ClaimingSize(Bytes jpeg, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // After the marker come two bytes of length and one of precision, then the height at
            // offset 5 and the width at offset 7, high byte first. A height of 1200 is written as
            // 04 B0, a width of 2400 as 09 60.
            jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
            return jpeg;
        }
    // Only the baseline marker FF C0 is looked for. A progressive JPEG, whose frame header is FF
    // C2, can end here: the test fails and the bytes come back unchanged.
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

TEST(FuzzSeeds, PictureFiles) {
    const std::string jpegs = SeedFolder("JpegFile"), bmps = SeedFolder("BmpFile"), icons = SeedFolder("IcoFile"),
                      raws = SeedFolder("RawFile"), exif = SeedFolder("Exif"), rotate = SeedFolder("JpegRotate"),
                      probe = SeedFolder("Probe"), rgb = SeedFolder("RawRgb");
    // One check covers all eight folders, since they hang on the same variable: either all the
    // names are empty or none is.
    if (jpegs.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    // Two ways of storing colour: the first with subsampled chroma at the default quality, the
    // second with chroma at full resolution, hence the name 444.jpg.
    const Bytes small = Jpeg(40, 24), full = Jpeg(24, 16, 95, false);
    // Wide enough for the DC-only thumbnail of 4 pixels, with a thumbnail inside.
    const Bytes camera = testjpeg::WithSegment(Jpeg(64, 48), testjpeg::ExifSegment(Jpeg(16, 12), 6));
    WriteSeed(jpegs, "small.jpg", small);
    WriteSeed(jpegs, "444.jpg", full);
    WriteSeed(jpegs, "camera.jpg", camera);
    WriteSeed(jpegs, "camera-claims-2400x1200.jpg", ClaimingSize(camera, 2400, 1200));
    WriteSeed(exif, "little-endian.jpg", JpegWithExif(false));
    WriteSeed(exif, "big-endian.jpg", JpegWithExif(true));
    WriteSeed(exif, "orientation.jpg", camera);
    // A block built without any field, for the reader's path through a directory that lists
    // nothing.
    WriteSeed(exif, "no-entries.jpg", testexif::JpegWithBlock(testexif::TiffBlock(false).Build()));
    WriteSeed(exif, "xmp.jpg", testjpeg::WithSegment(JpegWithExif(false), testexif::XmpApp1(XmpPacket())));
    WriteSeed(rotate, "camera.jpg", camera);
    WriteSeed(rotate, "444.jpg", full);
    WriteSeed(probe, "small.jpg", small);
    WriteSeed(probe, "exif.jpg", JpegWithExif(false));

    // With 13 pixels a row, each depth needs padding to the four-byte rows of a BMP: 2 bytes
    // become 4, 7 become 8, 13 become 16 and 39 become 40. At 1 and 4 bits the last pixel also
    // ends inside a byte.
    for (uint32_t bits : {1u, 4u, 8u, 24u}) {
        CxImage image(CXIMAGE_FORMAT_BMP);
        ASSERT_TRUE(CodecPicture(&image, 13, 5, bits));
        WriteSeed(bmps, "bits" + std::to_string(bits) + ".bmp", Encoded(image, CXIMAGE_FORMAT_BMP));
        WriteSeed(icons, "bits" + std::to_string(bits) + ".ico", Encoded(image, CXIMAGE_FORMAT_ICO));
        if (bits == 24)
            WriteSeed(probe, "24.bmp", Encoded(image, CXIMAGE_FORMAT_BMP));
    }
    testpng::Fixture png;
    // The rows are sized from the fixture's own width, height and format, so this has to come
    // after any change to those fields.
    png.rows.assign(testpng::RowBytes(png) * png.height, 0x5A);
    WriteSeed(probe, "rgb.png", testpng::Write(png));

    TempFolder temp;
    // This writer, like WriteRawRgb below, takes a path and not a buffer, so its output goes
    // through the temporary folder and is read back.
    ASSERT_TRUE(WriteLinearDng(temp / "photo.dng", MakePreviewJpeg(), -0.7));
    WriteSeed(raws, "linear.dng", testjpeg::ReadBytes(temp / "photo.dng"));
    WriteSeed(probe, "linear.dng", testjpeg::ReadBytes(temp / "photo.dng"));

    Bitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 7, 3));
    ASSERT_EQ(picture.WriteRawRgb(plat::FromUtf8(temp / "cache.rgb").c_str()), 1);
    ReleasePixels(&picture);
    WriteSeed(rgb, "7x3.rgb", testjpeg::ReadBytes(temp / "cache.rgb"));
}

// What the walk of a JPEG's markers and the turn meet in phones' and cameras'
// files: stray and fill bytes between segments, a progressive picture, a
// motion photo's video and an MPO's second picture after the picture, an HDR
// photo's gain map (of a part block row, then a video) and a camera's large
// preview listed by the picture's MP index.
TEST(FuzzSeeds, JpegTails) {
    const std::string walk = SeedFolder("JpegSegments"), rotate = SeedFolder("JpegRotate");
    if (walk.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const Bytes camera = testjpeg::WithSegment(Jpeg(40, 24), testjpeg::ExifSegment(Jpeg(16, 12), 6));
    Bytes stray = camera;
    // A lone zero, a stuffed FF 00, a restart marker FF D0 outside any scan, and two FF. The last
    // two run into the FF of the next segment's marker, where the standard allows any number of
    // fill bytes.
    const Bytes between = {0x00, 0xFF, 0x00, 0xFF, 0xD0, 0xFF, 0xFF};
    // Offset 2 is just behind the start-of-image marker, so the file is still recognised as a JPEG
    // before the walk meets the stray bytes.
    stray.insert(stray.begin() + 2, between.begin(), between.end());
    const Bytes motion = testtail::MotionPhoto(camera, testtail::Mp4(300));
    const Bytes mpo = testtail::Mpo(Jpeg(40, 24), Jpeg(40, 24, 80, false));
    // An empty result means that the pair could not be built; without this check it would be
    // written as an empty seed.
    ASSERT_FALSE(mpo.empty());
    WriteSeed(walk, "stray.jpg", stray);
    WriteSeed(walk, "progressive.jpg", testjpeg::Progressive(camera));
    WriteSeed(walk, "motion.jpg", motion);
    WriteSeed(walk, "pair.mpo", mpo);
    WriteSeed(rotate, "motion.jpg", motion);
    WriteSeed(rotate, "pair.mpo", mpo);
    // Both parts are made before the picture because its XMP packet states their lengths. The gain
    // map's 12 rows are one full row of 8 x 8 blocks and half of another.
    const Bytes gainMap = testtail::GainMap(16, 12), video = testtail::Mp4(200);
    Bytes hdr = testtail::WithPicturesAfter(
        testjpeg::WithSegment(Jpeg(32, 16), testexif::XmpApp1(testtail::GainMapPacket(gainMap.size(), video.size()))),
        testtail::kMpPrimary, {{testtail::kMpUndefined, gainMap}});
    // The video goes behind the gain map, at the very end of the file. Anything added between or
    // after the two would no longer agree with the lengths in the packet.
    hdr.insert(hdr.end(), video.begin(), video.end());
    WriteSeed(rotate, "gain-map.jpg", hdr);
    WriteSeed(rotate, "large-preview.jpg",
              testtail::WithPicturesAfter(Jpeg(32, 16), testtail::kMpPrimary,
                                          {{testtail::kMpLargePreview, Jpeg(16, 8)}}));
}

// The layouts a metadata rewrite meets: a scan's TIFF with its artist in its
// first directory (after its pixels or before them) and a file of two pages;
// a PNG's XMP packet deflated, as it is, and deflated but damaged, long
// deflated texts: a comment, and EXIF as converters write it, and more
// empty chunks before its title than a head holds; a text before IHDR, a
// chunk type of no letters, and chunks cut before IEND.
TEST(FuzzSeeds, MetadataLayouts) {
    const std::string tiff = SeedFolder("TiffDirectory"), png = SeedFolder("PngChunks"), exif = SeedFolder("Exif");
    if (tiff.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    WriteSeed(tiff, "scan-directory-after.tif", testtiff::ScanWithArtist(false));
    WriteSeed(tiff, "scan-directory-first.tif", testtiff::ScanWithArtist(true));
    WriteSeed(exif, "scan-artist.tif", testtiff::ScanWithArtist(true));
    testtiff::Page page;
    page.rows.assign(testtiff::RowBytes(page) * page.height, 0x33);
    TempFolder temp;
    ASSERT_TRUE(testtiff::Write(temp / "pages.tif", {page, page}));
    WriteSeed(tiff, "two-pages.tif", testjpeg::ReadBytes(temp / "pages.tif"));

    const std::string packet = testexif::PaddedPacket(3000);
    // The same packet goes in deflated here and plain below, so the two seeds differ in how the
    // text is stored and not in what it says.
    const Bytes deflated = testpng::WithXmp(packet, true);
    WriteSeed(png, "xmp-deflated.png", deflated);
    WriteSeed(exif, "xmp-deflated.png", deflated);
    WriteSeed(png, "xmp-plain.png", testpng::WithXmp(packet, false));
    // The deflated stream's middle overwritten.
    Bytes damaged = deflated;
    const auto keyword = std::search(damaged.begin(), damaged.end(), std::begin("XML:com.adobe.xmp"),
                                     std::end("XML:com.adobe.xmp"));
    ASSERT_NE(keyword, damaged.end());
    // The keyword and its zero byte take 18 bytes. With an empty language and translated keyword,
    // four more precede the deflated data, so offset 30 lies 8 bytes inside it. The chunk's length
    // still holds, which leaves the chunks after it readable; its CRC is not computed anew.
    std::fill_n(keyword + 30, 8, 0xFF);
    WriteSeed(png, "xmp-damaged.png", damaged);
    // One repeated letter deflates to well under 1 KB, so the file stays below WriteSeed's limit
    // while a reader has to inflate 200000 characters.
    const Bytes comment = testpng::WithTexts({{"Comment", std::string(200000, 'c'), true}});
    WriteSeed(png, "comment-deflated-long.png", comment);
    WriteSeed(exif, "comment-deflated-long.png", comment);
    testexif::TiffBlock block(false);
    block.Ascii(testexif::TiffBlock::kMain, 315, "Old Artist Name");
    // Six bytes, "Exif" and two zeros, stand before the TIFF block just as they do in a JPEG's
    // EXIF segment.
    Bytes exifBlock = {'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiffBlock = block.Build();
    exifBlock.insert(exifBlock.end(), tiffBlock.begin(), tiffBlock.end());
    WriteSeed(png, "exif-text-deflated-long.png",
              testpng::WithTexts({{"Raw profile type exif", testpng::RawProfile("exif", exifBlock, 150000), true}}));
    Bytes manyChunks = testpng::WithTexts({{"Title", "after the empty chunks"}}), empty;
    // An empty chunk is 12 bytes: length, type and CRC, four each. The loop therefore stops at
    // exactly 200 chunks more than kMaxPngHeadChunks. WriteSeed's limit leaves room for 1666
    // chunks in all, so a much higher bound would make this seed too large.
    for (const Bytes one = EmptyPngChunk(PngChunkType("prVt")); empty.size() < 12 * (kMaxPngHeadChunks + 200);)
        empty.insert(empty.end(), one.begin(), one.end());
    ASSERT_TRUE(InsertPngChunks(manyChunks, empty));
    WriteSeed(png, "empty-chunks-past-the-bound.png", manyChunks);
    Bytes textFirst = testpng::WithTexts({{"Title", "a text before IHDR"}});
    const Bytes text = EmptyPngChunk(PngChunkType("tEXt"));
    // Offset 8 is the end of the PNG signature, so the text chunk takes the place where IHDR has
    // to be.
    textFirst.insert(textFirst.begin() + 8, text.begin(), text.end());
    WriteSeed(png, "text-before-ihdr.png", textFirst);
    Bytes noLetters = testpng::WithTexts({{"Title", "a chunk type of no letters"}});
    const Bytes digit = EmptyPngChunk(0x61623164);  // "ab1d"
    // Offset 33 is just behind IHDR: 8 bytes of signature, then 4 of length, 4 of type, 13 of data
    // and 4 of CRC. The header stays intact and the odd chunk is the first one after it.
    noLetters.insert(noLetters.begin() + 33, digit.begin(), digit.end());
    WriteSeed(png, "chunk-type-of-no-letters.png", noLetters);
    const Bytes whole = testpng::WithTexts({{"Title", "cut before IEND"}});
    // IEND carries no data and is 12 bytes long, so the cut falls exactly between two chunks and
    // leaves none of them damaged.
    WriteSeed(png, "cut-before-iend.png", Bytes(whole.begin(), whole.end() - 12));
}

// XMP packets as programs write them, for the text edit: attribute and
// element forms, arrays and structures, comments, CDATA and instructions
// that look like properties, another prefix for a namespace and a prefix for
// another namespace, UTF-16 and UTF-32 with and without their marks, a
// packet without trailer and one with a DOCTYPE; text before the trailer, a
// comment never closed, a JPEG main part naming its extension, and an HDR
// photo's container directory.
TEST(FuzzSeeds, XmpText) {
    const std::string folder = SeedFolder("XmpText");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string ns = testxmp::kNamespaces;
    // One value stands in single quotes and the others in double quotes, and the artist holds an
    // entity: its text is "Old & Co", five characters shorter than in the file.
    const std::string attributes = testxmp::Packet(
        "  <rdf:Description rdf:about=\"\"" + ns +
            "\n    tiff:Orientation=\"6\"\n    tiff:Artist='Old &amp; Co'\n    xmp:CreatorTool=\"Cam\"/>\n",
        400);
    // The last description binds t to the TIFF namespace and dc to a foreign one. There t:Artist
    // is the TIFF artist and dc:creator is not the Dublin Core creator, so an edit that goes by
    // prefix instead of namespace changes the wrong property. The date is split between CDATA and
    // a character reference and reads "20201".
    const std::string elements = testxmp::Packet(
        "  <rdf:Description rdf:about=\"\"" + ns +
            ">\n   <tiff:Orientation>6</tiff:Orientation>\n   <tiff:Artist/>\n"
            "   <dc:creator><rdf:Seq><rdf:li>Old</rdf:li></rdf:Seq></dc:creator>\n"
            "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c)</rdf:li></rdf:Alt></dc:rights>\n"
            "   <xmp:CreatorTool rdf:resource=\"http://example.com/\"/>\n"
            "   <exif:Flash rdf:parseType=\"Resource\"><exif:Fired>False</exif:Fired></exif:Flash>\n"
            "   <!-- <tiff:Artist>x</tiff:Artist> --><?pi <tiff:Artist/>?>\n"
            "   <exif:DateTimeOriginal><![CDATA[2020]]>&#x31;</exif:DateTimeOriginal>\n"
            "  </rdf:Description>\n"
            "  <rdf:Description rdf:about=\"\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\""
            " xmlns:dc=\"http://example.com/not-dc/\" t:Artist=\"Old\" dc:creator=\"Kept\"/>\n",
        400);
    // The length is taken from written because UTF-16 and UTF-32 text is full of zero bytes, at
    // which a C string would end. A conversion that fails gives no bytes, and g_free accepts the
    // null pointer.
    const auto converted = [](const std::string& text, const char* to) {
        gsize written = 0;
        gchar* out = g_convert(text.data(), gssize(text.size()), to, "UTF-8", nullptr, &written, nullptr);
        const std::string result = out ? std::string(out, written) : std::string();
        g_free(out);
        return Bytes(result.begin(), result.end());
    };
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    WriteSeed(folder, "attributes.xmp", bytes(attributes));
    WriteSeed(folder, "elements.xmp", bytes(elements));
    WriteSeed(folder, "no-trailer.xmp", bytes(testxmp::Packet(testxmp::ManyPropertiesDescription(3), 0, false)));
    WriteSeed(folder, "utf16be.xmp", converted(elements, "UTF-16BE"));
    // A target named with its byte order writes no mark of its own. The UTF-8 mark put in front is
    // converted like any other character and becomes FF FE at the start of the seed.
    WriteSeed(folder, "utf16le-mark.xmp", converted("\xEF\xBB\xBF" + attributes, "UTF-16LE"));
    WriteSeed(folder, "utf32be.xmp", converted(attributes, "UTF-32BE"));
    // The entity's value is a property's name, so the text "tiff:Artist" turns up before the
    // packet has even begun.
    WriteSeed(folder, "doctype.xmp", bytes("<!DOCTYPE x [<!ENTITY a 'tiff:Artist'>]>" + attributes));
    // The closing tag is 12 characters long, so rootEnd is the place just behind the root element,
    // and the added text lands between it and the trailer.
    const size_t rootEnd = elements.find("</x:xmpmeta>") + 12;
    WriteSeed(folder, "text-before-trailer.xmp",
              bytes(elements.substr(0, rootEnd) + "\nwritten by a camera" + elements.substr(rootEnd)));
    const size_t creator = elements.find("<dc:creator>");
    WriteSeed(folder, "comment-never-closed.xmp",
              bytes(elements.substr(0, creator) + "<!-- " + elements.substr(creator)));
    WriteSeed(folder, "extension-name.xmp", bytes(testexif::ExtendedPacket(2).main));
    // The packet alone: it states lengths for a gain map and a video, but neither follows it in
    // the seed.
    WriteSeed(folder, "container-directory.xmp", bytes(testtail::GainMapPacket(31738, 1024)));
}

TEST(FuzzSeeds, Settings) {
    const std::string folder = SeedFolder("Settings");
    if (folder.empty())
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    TempFolder temp;
    // The store is still alive when its file is read at the end of the test, so the seed is
    // complete only if each write has reached the disk by the time it returns.
    plat::CSettingsStore store(plat::FromUtf8(temp / "settings.conf"));
    ASSERT_TRUE(store.WriteDword(u"Program", u"Animation", 1));
    ASSERT_TRUE(store.WriteString(u"Program", u"Language", u"Deutsch"));
    // A backslash, a quote, a line break and a letter outside ASCII in one value, under a section
    // and a key with spaces: the characters most likely to need care in a line-based text file.
    ASSERT_TRUE(store.WriteString(u"Last Path", u"Save JPG", u"C:\\x\"y\n\u00e9"));
    WriteSeed(folder, "settings.conf", testjpeg::ReadBytes(temp / "settings.conf"));
}

}  // namespace

}  // namespace fuzz_seeds_test
