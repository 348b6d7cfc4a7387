// A result's metadata written around its picture data: a JPEG's segments
// before its first scan and a PNG's chunks are rewritten, the scans and the
// IDAT run copied from the staged file as they are, so a result of any size
// gets its EXIF in the memory its metadata takes. Results are read back by
// exiftool and ImageMagick.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "imagecore/OwnedString.h"
#include "imagecore/StagedSave.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/PhotoTails.h"
#include "imagecore/support/PngTiffFiles.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "imagecore/support/TestJpeg.h"
#include "imagecore/support/TestPng.h"
#include "imagecore/support/TestTiff.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace exif_rewrite_test {

namespace {

struct Record {
    Record() { InitExifData(&r); }
    ~Record() { ReleaseExifData(&r); }
    CExifData r;
};

// The bytes that hold the picture: a JPEG's from its first scan on, a PNG's
// IDAT data, a TIFF's strips or tiles of every page.
std::vector<uint8_t> PictureData(const std::string& path) {
    if (path.ends_with(".tif"))
        return testtiff::RawPictureData(path);
    const std::vector<uint8_t> bytes = testjpeg::ReadBytes(path);
    if (path.ends_with(".png"))
        return testpngtiff::PngChunks(bytes, "IDAT");
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    if (!ListJpegSegments(bytes.data(), bytes.size(), segments, &scanAt))
        return {};
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(scanAt), bytes.end());
}

std::string RunOk(const std::vector<std::string>& args) {
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

// What `exiftool -validate` finds wrong with the file, but tags it asks for
// that neither the photo nor the staged picture has.
std::set<std::string> Warnings(const std::string& path) {
    std::set<std::string> warnings;
    std::istringstream lines(RunOk({"exiftool", "-validate", "-warning", "-a", path}));
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("Warning") && line.find("Missing required") == std::string::npos)
            warnings.insert(line);
    return warnings;
}

bool Holds(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The record's fields written over the photo as the EXIF dialog writes
// them: staged beside it, committed only over the file read.
StagedSaveResult EditPhoto(const std::string& path, CExifData* record, int* cause = nullptr,
                           MetadataEditRefusal* refusal = nullptr) {
    const std::u16string wide = plat::FromUtf8(path);
    plat::FileIdentity read;
    CStagedSave save;
    if (!plat::IdentityOf(wide, &read) || !save.Begin(wide, &read))
        return StagedSaveResult::kFailed;
    const StagedSaveResult result = save.Commit(record, StagedMetadata::kEdit);
    if (cause)
        *cause = save.Cause();
    if (refusal)
        *refusal = save.Refusal();
    return result;
}

// A noisy picture (it does not compress: many IDAT chunks, a long scan; the
// JPEG progressive, of many scans), as a result is staged before its metadata.
std::string Staged(const std::string& path) {
    RunOk({"convert", "-size", "320x240", "xc:", "+noise", "Random", "-interlace",
         path.ends_with(".jpg") ? "Plane" : "None", path});
    return path;
}

}  // namespace

TEST(ExifRewriteTest, AResultGetsItsMetadataAroundItsPictureDataCopiedAsItIs) {
    TempFolder temp("exifrewrite");
    for (const char* ext : {".jpg", ".png", ".tif"}) {
        SCOPED_TRACE(ext);
        const std::string photo = temp.Path() + "/photo" + ext;
        Staged(photo);
        RunOk({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", "-XMP-xmp:Rating=4",
               "-GPSLatitude=12.5", "-GPSLatitudeRef=N", photo});
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, plat::FromUtf8(photo).c_str()));

        const std::string staged = Staged(temp.Path() + "/staged" + ext);
        const std::vector<uint8_t> stagedBytes = testjpeg::ReadBytes(staged);
        ASSERT_GT(stagedBytes.size(), 100000u);
        // Far less than the file is read: the picture data stays on disk.
        CExifPropertyImage image;
        EXPECT_TRUE(image.LoadForRewrite(plat::FromUtf8(staged).c_str(), 4096));

        const std::string result = temp.Path() + "/result" + ext;
        ASSERT_EQ(WriteExifTags(&record.r, plat::FromUtf8(result).c_str(), plat::FromUtf8(staged).c_str()), 1);
        EXPECT_TRUE(testjpeg::ReadBytes(staged) == stagedBytes) << "the staged file is left as it was";
        EXPECT_TRUE(PictureData(result) == PictureData(staged));
        EXPECT_FALSE(PictureData(result).empty());
        EXPECT_EQ(RunOk({"exiftool", "-s3", "-IFD0:Make", "-XMP-xmp:Rating", "-GPS:GPSLatitudeRef", result}),
                  "Camera\n4\nNorth\n");
        // A PNG result's EXIF chunk draws minor warnings of its own.
        if (std::string(ext) != ".png") {
            EXPECT_EQ(Warnings(result), std::set<std::string>());
        }
        EXPECT_EQ(RunOk({"identify", "-format", "%#", result}), RunOk({"identify", "-format", "%#", staged}));
        if (std::string(ext) == ".tif") {
            RunOk({"tiffinfo", result});
            RunOk({"tiffdump", result});
        }
    }
}

// A TIFF's metadata goes after its picture data, which stays where it is:
// tiles, strips, a colour map, later pages and either byte order come
// through, and the picture is never read.
TEST(ExifRewriteTest, ATiffKeepsItsPicturesAndPagesWhenItsMetadataGoesAfterThem) {
    TempFolder temp("exifrewritetiff");
    testtiff::Page tiled;
    tiled.width = 64, tiled.height = 48, tiled.samples = 3, tiled.tileSide = 16;
    tiled.photometric = PHOTOMETRIC_RGB, tiled.compression = COMPRESSION_ADOBE_DEFLATE;
    testtiff::Page palette;
    palette.width = 40, palette.height = 30, palette.rowsPerStrip = 1, palette.photometric = PHOTOMETRIC_PALETTE;
    for (uint32_t i = 0; i < 3 * 256; ++i)
        palette.colourMap.push_back(uint16_t(i * 85));
    for (testtiff::Page* page : {&tiled, &palette})
        for (size_t i = 0; i < testtiff::RowBytes(*page) * page->height; ++i)
            page->rows.push_back(uint8_t(i * 7 + i / 13));
    const struct {
        const char* name;
        std::vector<testtiff::Page> pages;
        bool bigEndian;
    } cases[] = {{"tiled, two pages", {tiled, palette}, false}, {"palette strips, big-endian", {palette}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = temp.Path() + "/written.tif", staged = temp.Path() + "/staged.tif";
        ASSERT_TRUE(testtiff::Write(written, c.pages));
        RunOk({"tiffcp", c.bigEndian ? "-B" : "-L", written, staged});
        const std::vector<uint8_t> stagedBytes = testjpeg::ReadBytes(staged);

        CExifPropertyImage image;
        ASSERT_TRUE(image.LoadForRewrite(plat::FromUtf8(staged).c_str(), 4096));
        const std::string packet = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta "
                                   "xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                                   "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                                   "xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='3'/></rdf:RDF>"
                                   "</x:xmpmeta><?xpacket end='w'?>";
        ASSERT_TRUE(image.SetItem(271, EXIF_TYPE_ASCII, "Camera", 7));
        ASSERT_TRUE(image.SetItem(1, EXIF_TYPE_ASCII, "N", 2));
        ASSERT_TRUE(image.SetItem(kExifTagXmpPacket, EXIF_TYPE_BYTE, packet.data(), uint32_t(packet.size())));
        const std::string result = temp.Path() + "/result.tif";
        ASSERT_TRUE(image.Save(plat::FromUtf8(result).c_str()));

        EXPECT_TRUE(testjpeg::ReadBytes(staged) == stagedBytes) << "the staged file is left as it was";
        EXPECT_TRUE(PictureData(result) == PictureData(staged));
        EXPECT_FALSE(PictureData(result).empty());
        EXPECT_EQ(RunOk({"identify", "-format", "%#\n", result}), RunOk({"identify", "-format", "%#\n", staged}));
        EXPECT_EQ(RunOk({"exiftool", "-s3", "-IFD0:Make", "-GPS:GPSLatitudeRef", "-XMP-xmp:Rating", result}),
                  "Camera\nNorth\n3\n");
        // What exiftool finds odd in libtiff's own pages, and no more.
        EXPECT_EQ(Warnings(result), Warnings(staged));
        RunOk({"tiffinfo", "-D", result});
    }
}

// An edit of a TIFF whose metadata is its first directory (a scan's artist
// and description, in whatever place the writer put them): what the edit
// removes or replaces is gone from the file, the pictures stay as they are,
// and one edit after another does not grow the file. The picture is not read
// to do so.
TEST(ExifRewriteTest, AnEditOfATiffLeavesNothingItRemovedInTheFile) {
    TempFolder temp("exifrewriteedit");
    testtiff::Page page;
    page.width = 40, page.height = 30, page.rowsPerStrip = 7;
    for (size_t i = 0; i < testtiff::RowBytes(page) * page.height; ++i)
        page.rows.push_back(uint8_t(i * 11 + i / 9));
    const std::string pages = temp.Path() + "/pages.tif";
    ASSERT_TRUE(testtiff::Write(pages, {page, page}));
    RunOk({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Artist=Old Artist Name",
           "-IFD0:ImageDescription=Old scanner description", pages});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"directory after the pixels", testtiff::ScanWithArtist(false)},
        {"directory before the pixels", testtiff::ScanWithArtist(true)},
        {"two pages", testjpeg::ReadBytes(pages)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.Path() + "/photo.tif";
        ASSERT_TRUE(testjpeg::WriteBytes(path, c.bytes));
        const std::vector<uint8_t> pictures = PictureData(path);
        ASSERT_FALSE(pictures.empty());
        const std::set<std::string> warnings = Warnings(path);
        std::vector<size_t> sizes;
        for (int edit = 1; edit <= 3; ++edit) {
            Record record;
            ASSERT_TRUE(ReadExif(&record.r, plat::FromUtf8(path).c_str()));
            SetOwnedString(&record.r.artist, u"");
            SetOwnedString(&record.r.description, plat::FromUtf8("Edit number " + std::to_string(edit)).c_str());
            ASSERT_EQ(EditPhoto(path, &record.r), StagedSaveResult::kSaved);
            const std::vector<uint8_t> bytes = testjpeg::ReadBytes(path);
            EXPECT_FALSE(Holds(bytes, "Old Artist Name")) << "edit " << edit;
            EXPECT_FALSE(Holds(bytes, "Old scanner description")) << "edit " << edit;
            EXPECT_FALSE(Holds(bytes, "Edit number " + std::to_string(edit - 1))) << "edit " << edit;
            EXPECT_TRUE(PictureData(path) == pictures) << "edit " << edit;
            sizes.push_back(bytes.size());
        }
        EXPECT_EQ(sizes[1], sizes[0]);
        EXPECT_EQ(sizes[2], sizes[0]);
        if (std::string(c.name) == "directory after the pixels") {
            EXPECT_LE(sizes[0], c.bytes.size()) << "the old directory is cut off";
        }
        EXPECT_EQ(RunOk({"exiftool", "-s3", "-IFD0:ImageDescription", "-IFD0:Artist", path}), "Edit number 3\n");
        EXPECT_EQ(Warnings(path), warnings);
        RunOk({"tiffinfo", "-D", path});
        CExifPropertyImage image;
        EXPECT_TRUE(image.LoadForRewrite(plat::FromUtf8(path).c_str(), 4096)) << "read whole";
    }
}

// A PNG's texts stored deflated (its XMP packet, a long comment, its EXIF
// as converters write it) are read here, whatever they inflate to up to the
// bound every packet has, where exiv2 would refuse the file whole: the
// photo's EXIF is read, the packet reaches a result, and an edit of the
// photo keeps the chunks as the file has them, the EXIF in the text that
// holds it, however long. A packet past the bound is told, and an edit that
// would leave its copies of a field refused with that cause, the photo
// untouched; one that does not inflate is told and kept as it is.
TEST(ExifRewriteTest, APngsDeflatedTextsAreReadWholeOrTold) {
    TempFolder temp("exifrewritepng");
    const std::string longPacket = testexif::PaddedPacket(300000);
    testexif::TiffBlock exif(false);
    exif.Ascii(testexif::TiffBlock::kMain, 315, "Old Artist Name");
    const auto exifBlock = [](const testexif::TiffBlock& block) {
        std::vector<uint8_t> bytes = {'E', 'x', 'i', 'f', 0, 0};
        const std::vector<uint8_t> tiff = block.Build();
        bytes.insert(bytes.end(), tiff.begin(), tiff.end());
        return bytes;
    };
    // With a user comment longer than an EXIF block may be written.
    testexif::TiffBlock longExif = exif;
    std::vector<uint8_t> comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0};
    comment.resize(70000, 'c');
    longExif.Add(testexif::TiffBlock::kExif, 37510, 7, uint32_t(comment.size()), comment);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        bool packet;       // a packet is read whole
        bool leftOut;      // told as not read whole
        bool refused;      // an edit of the artist is refused for the packet's length
        const char* kept;  // the type of the chunks an edit keeps as they were
    } cases[] = {
        {"packet of 300 KB", testpng::WithXmp(longPacket, true), true, false, false, "iTXt"},
        {"packet past the bound", testpng::WithXmp(testexif::PaddedPacket(kMaxXmpPacketBytes + 1), true), false,
         true, true, nullptr},
        {"packet damaged", testpng::WithXmp(longPacket, true), false, true, false, "iTXt"},
        {"comment of 300 KB", testpng::WithTexts({{"Comment", std::string(300000, 'c'), true}}), false, false, false,
         "zTXt"},
        {"EXIF's text of 200 KB", testpng::WithTexts({{"Raw profile type exif",
                                                       testpng::RawProfile("exif", exifBlock(exif), 200000), true}}),
         false, false, false, nullptr},
        {"EXIF longer than a JPEG's block", testpng::WithTexts({{"Raw profile type exif",
                                                                 testpng::RawProfile("exif", exifBlock(longExif)), true}}),
         false, false, false, nullptr},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(temp.Path() + "/" + std::to_string(paths.size()) + ".png");
        ASSERT_TRUE(testjpeg::WriteBytes(paths.back(), c.bytes));
    }
    // The EXIF where exiftool puts it, but for the cases that hold their own.
    std::vector<std::string> tagging = {"exiftool", "-q", "-q", "-overwrite_original", "-EXIF:Artist=Old Artist Name"};
    tagging.insert(tagging.end(), paths.begin(), paths.end() - 2);
    RunOk(tagging);
    // The damaged packet's deflated bytes overwritten, its chunk's CRC made good.
    std::vector<uint8_t> damaged = testjpeg::ReadBytes(paths[2]);
    const std::string keyword = "iTXtXML:com.adobe.xmp";
    const auto chunk = std::search(damaged.begin(), damaged.end(), keyword.begin(), keyword.end());
    ASSERT_NE(chunk, damaged.end());
    std::fill_n(chunk + 40, 16, 0xFF);
    const size_t length = size_t(chunk[-4]) << 24 | size_t(chunk[-3]) << 16 | size_t(chunk[-2]) << 8 | chunk[-1];
    const uint32_t crc = uint32_t(crc32(0, &*chunk, uInt(length + 4)));
    for (int i = 0; i < 4; ++i)
        chunk[std::ptrdiff_t(length + 4 + i)] = uint8_t(crc >> (24 - 8 * i));
    ASSERT_TRUE(testjpeg::WriteBytes(paths[2], damaged));

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::string& path = paths[i];
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> before = testjpeg::ReadBytes(path);
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, plat::FromUtf8(path).c_str()));
        ASSERT_NE(record.r.artist, nullptr) << "the EXIF is read beside the texts";
        EXPECT_EQ(plat::ToUtf8(record.r.artist), "Old Artist Name");
        EXPECT_EQ(record.r.xmpPacketLeftOut, c.leftOut);
        const auto packet = std::find_if(record.r.tags.begin(), record.r.tags.end(),
                                         [](const ExifTagItem* item) { return item->tagId == kExifTagXmpPacket; });
        EXPECT_EQ(packet != record.r.tags.end() && (*packet)->length == longPacket.size(), c.packet);

        const std::string result = temp.Path() + "/result.png";
        ASSERT_TRUE(testpngtiff::WritePng(result));
        EXPECT_EQ(WriteExifTags(&record.r, plat::FromUtf8(result).c_str()), c.leftOut ? kExifWrittenWithoutPacket : 1);
        EXPECT_EQ(RunOk({"exiftool", "-s3", "-EXIF:Artist", "-XMP-xmp:Rating", result}),
                  c.packet ? "Old Artist Name\n3\n" : "Old Artist Name\n");

        SetOwnedString(&record.r.artist, u"");
        MetadataEditRefusal refusal = MetadataEditRefusal::kNone;
        const StagedSaveResult edit = EditPhoto(path, &record.r, nullptr, &refusal);
        if (c.refused) {
            EXPECT_EQ(edit, StagedSaveResult::kFailed);
            EXPECT_EQ(refusal, MetadataEditRefusal::kPacketTooLong);
            EXPECT_TRUE(testjpeg::ReadBytes(path) == before) << "the photo is left as it was";
            continue;
        }
        EXPECT_EQ(edit, StagedSaveResult::kSaved);
        const std::vector<uint8_t> after = testjpeg::ReadBytes(path);
        if (c.kept) {
            const std::vector<uint8_t> kept = testpngtiff::PngChunks(before, c.kept);
            EXPECT_NE(std::search(after.begin(), after.end(), kept.begin(), kept.end()), after.end())
                << "the chunks are kept as they were";
        }
        EXPECT_TRUE(PictureData(path) == testpngtiff::PngChunks(before, "IDAT"));
        EXPECT_EQ(RunOk({"exiftool", "-q", "-q", "-s3", "-EXIF:Artist", "-XMP-xmp:Rating", path}), c.packet ? "3\n" : "");
        Record again;
        ASSERT_TRUE(ReadExif(&again.r, plat::FromUtf8(path).c_str()));
        EXPECT_EQ(again.r.artist, nullptr);
        EXPECT_EQ(again.r.xmpPacketLeftOut, c.leftOut);
    }
}

// A TIFF whose directories this does not move (BigTIFF, which exiv2 does
// not read either; pictures in sub-directories; a photo with metadata of its
// own, whose old copy would stay in the file unseen) is read whole, as any
// other file.
TEST(ExifRewriteTest, ATiffThatCannotBeWalkedIsReadWhole) {
    TempFolder temp("exifrewritewhole");
    testtiff::Page page;
    page.width = 64, page.height = 64;
    page.rows.assign(64 * 64, 0x40);
    const std::string plain = temp.Path() + "/plain.tif", big = temp.Path() + "/big.tif";
    ASSERT_TRUE(testtiff::Write(plain, {page}));
    RunOk({"tiffcp", "-8", plain, big});
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(64, 64, 64 * 64);
    entries.push_back(testtiff::Long(TIFFTAG_SUBIFD, testtiff::kRawDataOffset));
    const std::string sub = temp.Path() + "/sub.tif";
    testjpeg::WriteBytes(sub, testtiff::Assemble(entries, std::vector<uint8_t>(64 * 64, 0x40)));
    const std::string photo = temp.Path() + "/photo.tif", packet = temp.Path() + "/packet.tif";
    std::filesystem::copy_file(plain, photo);
    RunOk({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", "-GPSLatitude=12.5", photo});
    std::filesystem::copy_file(plain, packet);
    RunOk({"exiftool", "-q", "-q", "-overwrite_original", "-XMP-xmp:Rating=4", packet});
    for (const std::string& path : {big, sub, photo, packet}) {
        SCOPED_TRACE(path);
        CExifPropertyImage image;
        errno = 0;
        EXPECT_FALSE(image.LoadForRewrite(plat::FromUtf8(path).c_str(), 4096));
        EXPECT_EQ(errno, EFBIG);
    }
    for (const std::string& path : {sub, photo, packet}) {
        CExifPropertyImage image;
        EXPECT_TRUE(image.LoadForRewrite(plat::FromUtf8(path).c_str())) << path;
    }
}

// A result named as a JPEG, PNG or TIFF whose content is another format's is
// not handed to exiv2's writer of that format (its EPS writer crashes on
// some files): by its content it carries no EXIF, and it stays as it was.
TEST(ExifRewriteTest, AFileOfAnotherFormatIsNotRewritten) {
    TempFolder temp("exifrewriteother");
    const std::string eps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\nnewpath 0 0 moveto 10 10 lineto stroke\n";
    const std::string gif = temp.Path() + "/picture.gif";
    RunOk({"convert", "-size", "8x8", "xc:red", gif});
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"eps.jpg", std::vector<uint8_t>(eps.begin(), eps.end())},
        {"gif.png", testjpeg::ReadBytes(gif)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = temp.Path() + "/" + c.name;
        testjpeg::WriteBytes(path, c.bytes);
        CExifPropertyImage image;
        errno = 0;
        EXPECT_FALSE(image.LoadForRewrite(plat::FromUtf8(path).c_str()));
        EXPECT_EQ(errno, EINVAL);
        Record record;
        SetOwnedString(&record.r.artist, u"Ann");
        EXPECT_EQ(WriteExifTags(&record.r, plat::FromUtf8(path).c_str()), 1);
        EXPECT_TRUE(testjpeg::ReadBytes(path) == c.bytes);
    }
}

// The staged file cut short between the read and the write (a full disk
// or another program): the write fails with the cause and leaves nothing.
TEST(ExifRewriteTest, APictureCutShortBeforeTheWriteFailsWithItsCause) {
    TempFolder temp("exifrewritecut");
    for (const char* ext : {".jpg", ".png", ".tif"}) {
        SCOPED_TRACE(ext);
        const std::string staged = Staged(temp.Path() + "/staged" + ext);
        CExifPropertyImage image;
        ASSERT_TRUE(image.LoadForRewrite(plat::FromUtf8(staged).c_str()));
        ASSERT_TRUE(image.SetItem(271, EXIF_TYPE_ASCII, "Camera", 7));
        ASSERT_EQ(truncate(staged.c_str(), 50000), 0);
        const std::string result = temp.Path() + "/result" + ext;
        errno = 0;
        EXPECT_FALSE(image.Save(plat::FromUtf8(result).c_str()));
        EXPECT_EQ(errno, EIO);
        EXPECT_FALSE(std::filesystem::exists(result));
        std::filesystem::remove(staged);
        EXPECT_TRUE(std::filesystem::is_empty(temp.Path())) << "a temporary file is left";
    }
}

// An edit rewrites the items of the fields it changed and no other: what the
// record cannot hold as the photo has it (a text past 2,047 bytes, one in
// Latin-1 or with a second part after a zero byte, a date it cannot read, an
// APEX value beside the field it gives) stays as the photo has it, whether
// the user tags the photo or edits another field in the dialog.
TEST(ExifRewriteTest, AnEditLeavesTheItemsOfFieldsItDidNotChangeAsTheyWere) {
    TempFolder temp("exifrewriteunchanged");
    const std::string path = temp.Path() + "/photo.jpg";
    testexif::TiffBlock block(false);
    block.Ascii(block.kMain, 270, std::string(3000, 'd'));
    block.Ascii(block.kMain, 271, "Caf\xE9");
    const std::string copyright("Photographer\0Editor", 20);
    block.Add(block.kMain, 33432, 2, uint32_t(copyright.size()),
              std::vector<uint8_t>(copyright.begin(), copyright.end()));
    block.Ascii(block.kExif, 36867, "1979:05:01 10:00:00");  // before 1980: the record reads no date
    block.Rational(block.kExif, 37377, 8, 1, 10);             // 1/256 s, without ExposureTime
    block.Rational(block.kExif, 37378, 3, 1);                 // f/2.8, without FNumber
    const std::vector<uint8_t> original = testexif::JpegWithBlock(block.Build());

    const auto tag = [&] {
        Record record;
        return AddPhotoTag(&record.r, plat::FromUtf8(path).c_str(), u"beach") == ADD_TAG_WRITTEN;
    };
    const auto editArtist = [&] {
        Record record;
        if (!ReadExif(&record.r, plat::FromUtf8(path).c_str()))
            return false;
        SetOwnedString(&record.r.artist, u"Ann");
        return EditPhoto(path, &record.r) == StagedSaveResult::kSaved;
    };
    const struct {
        const char* name;
        std::function<bool()> edit;
        char16_t* CExifData::*field;  // the field the edit writes
        std::u16string written;
    } edits[] = {
        {"a tag", tag, &CExifData::photoTags, u"beach"},
        {"the artist", editArtist, &CExifData::artist, u"Ann"},
    };
    // The items as exiftool reads them, Latin-1 as Latin-1: a Make rewritten
    // in UTF-8 would read as "CafÃ©".
    const auto items = [](const std::string& file) {
        return RunOk({"exiftool", "-charset", "exif=latin", "-s3", "-IFD0:Make", "-IFD0:Copyright",
                      "-ExifIFD:DateTimeOriginal", "-ExifIFD:ShutterSpeedValue", "-ExifIFD:ApertureValue",
                      "-ExifIFD:ExposureTime", "-ExifIFD:FNumber", "-IFD0:ImageDescription", file});
    };
    const std::string photo = temp.Path() + "/original.jpg";
    ASSERT_TRUE(testjpeg::WriteBytes(photo, original));
    const std::string expected = items(photo);
    ASSERT_TRUE(expected.starts_with("Caf\xC3\xA9\nPhotographer"));
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        ASSERT_TRUE(testjpeg::WriteBytes(path, original));
        ASSERT_TRUE(edit.edit());
        EXPECT_EQ(items(path), expected);
        Record back;
        ASSERT_TRUE(ReadExif(&back.r, plat::FromUtf8(path).c_str()));
        ASSERT_NE(back.r.*edit.field, nullptr);
        EXPECT_EQ(std::u16string(back.r.*edit.field), edit.written);
    }
}

// A multi-picture file keeps its later pictures where its first picture's
// index says they are: an edit that changes the first picture's length moves
// them, before the index or after it, and the index follows, also when the
// first picture has lost its end marker. Here the EXIF segment lies after
// the index, as some cameras write it, and the edit writes a longer one
// before it.
TEST(ExifRewriteTest, AnEditOfAMultiPictureFileKeepsItsIndexRight) {
    TempFolder temp("exifrewritempo");
    Bitmap32 left, right;
    ASSERT_TRUE(testjpeg::MakePicture(&left, 64, 48, 3));
    ASSERT_TRUE(testjpeg::MakePicture(&right, 64, 48, 4));
    std::vector<uint8_t> mpo = testtail::Mpo(testjpeg::Encode(left, 90, true), testjpeg::Encode(right, 90, true));
    ReleasePixels(&left);
    ReleasePixels(&right);
    ASSERT_FALSE(mpo.empty());
    MpoIndex index;
    ASSERT_EQ(FindMpoIndex(mpo.data(), mpo.size(), &index), MpoIndexFound::kFound);
    ASSERT_EQ(index.entries.size(), 2u);
    ASSERT_LT(index.entries[1].size, mpo.size());
    const std::vector<uint8_t> second(mpo.end() - index.entries[1].size, mpo.end());
    testexif::TiffBlock block(false);
    block.Ascii(block.kMain, 271, "Camera");
    const std::vector<uint8_t> exif = testexif::ExifApp1(block.Build());
    const uint8_t* indexSegment = mpo.data() + index.header - 8;  // FF E2, length, "MPF\0"
    const size_t afterIndex = index.header - 8 + 2 + plat::GetBE16(indexSegment + 2);
    mpo.insert(mpo.begin() + std::ptrdiff_t(afterIndex), exif.begin(), exif.end());
    plat::PutLE32(mpo.data() + index.entries[0].sizeAt, index.entries[0].size + uint32_t(exif.size()));
    plat::PutLE32(mpo.data() + index.entries[1].startAt, index.entries[1].start + uint32_t(exif.size()));
    const std::string path = temp.Path() + "/pair.jpg";
    // The pictures' lengths and starts, and the second picture's bytes.
    const auto pictures = [&] {
        return RunOk({"exiftool", "-T", "-a", "-n", "-MPImageLength", "-MPImageStart", path});
    };
    Record record;
    for (const bool endMarker : {true, false}) {
        SCOPED_TRACE(endMarker ? "with its end marker" : "without");
        std::vector<uint8_t> pair = mpo;
        if (!endMarker) {
            const size_t end = pair.size() - second.size();
            ASSERT_EQ(pair[end - 2], 0xFF);
            ASSERT_EQ(pair[end - 1], 0xD9);
            pair.erase(pair.begin() + std::ptrdiff_t(end - 2), pair.begin() + std::ptrdiff_t(end));
            plat::PutLE32(pair.data() + index.entries[0].sizeAt, plat::GetLE32(pair.data() + index.entries[0].sizeAt) - 2);
            plat::PutLE32(pair.data() + index.entries[1].startAt, plat::GetLE32(pair.data() + index.entries[1].startAt) - 2);
        }
        ASSERT_TRUE(testjpeg::WriteBytes(path, pair));
        const std::string first = std::to_string(pair.size() - second.size());
        ASSERT_EQ(pictures(), first + "\t" + std::to_string(second.size()) + "\t0\t" + first + "\n");
        ASSERT_TRUE(RunOk({"exiftool", "-b", "-MPImage2", path}) == std::string(second.begin(), second.end()));

        ASSERT_TRUE(ReadExif(&record.r, plat::FromUtf8(path).c_str()));
        SetOwnedString(&record.r.artist, u"Someone who took the pair");
        ASSERT_EQ(EditPhoto(path, &record.r), StagedSaveResult::kSaved);
        const std::vector<uint8_t> edited = testjpeg::ReadBytes(path);
        ASSERT_GT(edited.size(), pair.size());
        ASSERT_TRUE(std::equal(second.rbegin(), second.rend(), edited.rbegin())) << "the second picture is kept";
        const std::string moved = std::to_string(edited.size() - second.size());
        EXPECT_EQ(pictures(), moved + "\t" + std::to_string(second.size()) + "\t0\t" + moved + "\n");
        EXPECT_TRUE(RunOk({"exiftool", "-b", "-MPImage2", path}) == std::string(second.begin(), second.end()));
        EXPECT_EQ(RunOk({"exiftool", "-s3", "-IFD0:Artist", path}), "Someone who took the pair\n");
    }

    // An index that names a second picture inside the first cannot follow:
    // the photo stays as it was, and the edit fails.
    plat::PutLE32(mpo.data() + index.entries[1].startAt, 100);
    ASSERT_TRUE(testjpeg::WriteBytes(path, mpo));
    EXPECT_EQ(EditPhoto(path, &record.r), StagedSaveResult::kFailed);
    EXPECT_EQ(testjpeg::ReadBytes(path), mpo);
}

}  // namespace exif_rewrite_test
