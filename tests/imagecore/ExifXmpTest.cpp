// A photo's XMP packet and the EXIF directory's required tags through the
// writes of the record: a result made from the photo (WriteExifTags) and an
// edit of the photo itself (WriteExif in place). The photos are given their
// metadata by exiftool and every file is read back by exiftool, a reader that
// is not ours.
#include "imagecore/ExifData.h"
#include "imagecore/ExifProperties.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/OwnedString.h"
#include "platform/Text.h"
#include "support/ExifBlocks.h"
#include "support/PngTiffFiles.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "support/TestJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace exif_xmp_test {

namespace {

using Tags = std::map<std::string, std::string>;

// Every tag exiftool reads, as "Group:Tag" -> value (numbers as numbers).
Tags ReadTags(const std::string& path) {
    const ToolResult r = RunTool({"exiftool", "-G1", "-S", "-n", "-a", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    Tags tags;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t close = line.find("] "), colon = line.find(": ", close);
        if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos)
            continue;
        tags[line.substr(1, close - 1) + ":" + line.substr(close + 2, colon - close - 2)] = line.substr(colon + 2);
    }
    return tags;
}

std::string Value(const Tags& tags, const std::string& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? "(absent)" : it->second;
}

// The packet exactly as the file holds it (without exiftool's warnings about
// a packet it cannot parse).
std::string XmpBytes(const std::string& path) {
    const ToolResult r = RunTool({"exiftool", "-q", "-q", "-b", "-XMP", path});
    return r.exitCode == 0 ? r.output : "exiftool failed";
}

struct Record {
    Record() { InitExifData(&r); }
    ~Record() { ReleaseExifData(&r); }
    CExifData r;
};

const ExifTagItem* FindTag(const CExifData& record, uint32_t id) {
    for (const ExifTagItem* item : record.tags)
        if (item->tagId == id)
            return item;
    return nullptr;
}

class ExifXmpTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return temp_.Path() + "/" + name; }
    std::u16string WPath(const std::string& name) const { return plat::FromUtf8(Path(name)); }

    // A picture of the type the name ends in, without metadata.
    std::string Plain(const std::string& name) const {
        const std::string path = Path(name);
        const std::string ext = name.substr(name.rfind('.') + 1);
        if (ext == "jpg")
            EXPECT_TRUE(testjpeg::WriteBytes(path, testexif::PlainJpeg(48, 32)));
        else if (ext == "png")
            EXPECT_TRUE(testpngtiff::WritePng(path));
        else
            EXPECT_TRUE(testpngtiff::WriteTiff(path));
        return path;
    }

    // A photo as a camera and a cataloguing program leave it: turned by its
    // EXIF orientation, of EXIF version 2.31, with a rating and keywords in
    // its XMP packet and the packet's copies of orientation, size, colour
    // space and profile name.
    std::string Photo(const std::string& name) const {
        const std::string path = Plain(name);
        const ToolResult r = RunTool(
            {"exiftool", "-q", "-q", "-overwrite_original", "-n", "-IFD0:Make=Camera", "-Orientation=6",
             "-ExifVersion=0231", "-FlashpixVersion=0100", "-ComponentsConfiguration=1 2 3 0",
             "-XMP-xmp:Rating=5", "-XMP-dc:Subject=holiday", "-XMP-dc:Subject=beach", "-XMP-tiff:Orientation=6",
             "-XMP-exif:ExifImageWidth=4000", "-XMP-exif:ExifImageHeight=3000", "-XMP-tiff:ImageWidth=4000",
             "-XMP-tiff:ImageHeight=3000", "-XMP-exif:ColorSpace=65535",
             "-XMP-photoshop:ICCProfileName=Adobe RGB (1998)", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }

    TempFolder temp_{"exifxmp"};
};

}  // namespace

// The editor's save over the photo, a batch over its sources and the
// enlarger's results: a result of any type that carries metadata keeps the
// source's packet, and the packet says what the result is.
TEST_F(ExifXmpTest, AResultKeepsThePacketAndItAgreesWithTheResult) {
    const struct {
        const char* source;
        const char* result;
    } cases[] = {{"a.jpg", "a-out.jpg"}, {"b.png", "b-out.png"}, {"c.tif", "c-out.tif"},
                 {"d.tif", "d-out.jpg"}, {"e.jpg", "e-out.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.result);
        const std::string source = Photo(c.source);
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(c.source).c_str()));
        EXPECT_NE(FindTag(record.r, 700), nullptr) << "the record holds the packet";
        const std::string result = Plain(c.result);
        ASSERT_EQ(WriteExifTags(&record.r, WPath(c.result).c_str()), 1);

        const Tags tags = ReadTags(result);
        EXPECT_EQ(Value(tags, "XMP-xmp:Rating"), "5");
        EXPECT_EQ(Value(tags, "XMP-dc:Subject"), "holiday, beach");
        EXPECT_EQ(Value(tags, "IFD0:Make"), "Camera");
        // Written upright and converted to sRGB, at its own size and dpi.
        EXPECT_EQ(Value(tags, "IFD0:Orientation"), "1");
        EXPECT_EQ(Value(tags, "XMP-tiff:Orientation"), "1");
        EXPECT_EQ(Value(tags, "XMP-exif:ColorSpace"), "1");
        for (const char* stale : {"XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight", "XMP-tiff:ImageWidth",
                                  "XMP-tiff:ImageHeight", "XMP-photoshop:ICCProfileName"})
            EXPECT_EQ(Value(tags, stale), "(absent)") << stale;
        // The EXIF directory has what the standard requires of it.
        EXPECT_EQ(Value(tags, "ExifIFD:ExifVersion"), "0232");
        EXPECT_EQ(Value(tags, "ExifIFD:FlashpixVersion"), "0100");
        const bool jpeg = std::string(c.result).ends_with(".jpg");
        EXPECT_EQ(Value(tags, "ExifIFD:ComponentsConfiguration"), jpeg ? "1 2 3 0" : "(absent)");

        // The source is read, never written.
        EXPECT_EQ(Value(ReadTags(source), "XMP-tiff:Orientation"), "6");
    }
}

// The album's EXIF dialog and photo tags edit the photo itself: its packet
// goes back byte for byte, and so do its own EXIF version tags.
TEST_F(ExifXmpTest, AnEditOfThePhotoLeavesItsPacketAsItWas) {
    for (const char* name : {"a.jpg", "b.png", "c.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = Photo(name);
        const std::string packet = XmpBytes(path);
        ASSERT_NE(packet.find("Image::ExifTool"), std::string::npos);
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(name).c_str()));
        SetOwnedString(&record.r.artist, u"Someone");
        ASSERT_EQ(WriteExif(WPath(name).c_str(), &record.r, EXIF_WRITE_IN_PLACE), 1);
        Record tagged;
        ASSERT_EQ(AddPhotoTag(&tagged.r, WPath(name).c_str(), u"sea"), ADD_TAG_WRITTEN);

        const Tags tags = ReadTags(path);
        EXPECT_TRUE(XmpBytes(path) == packet) << "the packet now says it was written by "
                                              << Value(tags, "XMP-x:XMPToolkit");
        EXPECT_EQ(Value(tags, "IFD0:Artist"), "Someone");
        EXPECT_EQ(Value(tags, "IFD0:Orientation"), "6");
        EXPECT_EQ(Value(tags, "ExifIFD:ExifVersion"), "0231");
        EXPECT_EQ(Value(tags, "ExifIFD:FlashpixVersion"), "0100");
    }
}

// Fields the user edits lose their copies in the packet, which programs
// that prefer the packet would go on showing; the copies of the fields left
// alone stay.
TEST_F(ExifXmpTest, AnEditedFieldsCopiesInThePacketGoAndTheOthersStay) {
    for (const char* name : {"a.jpg", "b.png", "c.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = Photo(name);
        const ToolResult made = RunTool(
            {"exiftool", "-q", "-q", "-overwrite_original", "-n", "-IFD0:Artist=Old", "-XMP-dc:Creator=Old",
             "-XMP-tiff:Artist=Old", "-IFD0:ImageDescription=Harbour", "-XMP-dc:Description=Harbour",
             "-ExifIFD:DateTimeOriginal=2020:01:02 03:04:05", "-XMP-exif:DateTimeOriginal=2020:01:02 03:04:05",
             "-ExifIFD:ISO=200", "-XMP-exif:ISO=200", "-ExifIFD:FNumber=2.8", "-XMP-exif:FNumber=2.8",
             "-XMP-tiff:Make=Camera", path});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(name).c_str()));
        SetOwnedString(&record.r.artist, u"Someone");
        record.r.fNumber = {4, 1};
        ASSERT_EQ(WriteExif(WPath(name).c_str(), &record.r, EXIF_WRITE_IN_PLACE), 1);

        const Tags tags = ReadTags(path);
        EXPECT_EQ(Value(tags, "IFD0:Artist"), "Someone");
        EXPECT_EQ(Value(tags, "XMP-dc:Creator"), "(absent)");
        EXPECT_EQ(Value(tags, "XMP-tiff:Artist"), "(absent)");
        EXPECT_EQ(Value(tags, "ExifIFD:FNumber"), "4");
        EXPECT_EQ(Value(tags, "XMP-exif:FNumber"), "(absent)");
        EXPECT_EQ(Value(tags, "XMP-dc:Description"), "Harbour");
        EXPECT_EQ(Value(tags, "XMP-exif:DateTimeOriginal"), "2020:01:02 03:04:05");
        EXPECT_EQ(Value(tags, "XMP-exif:ISO"), "200");
        EXPECT_EQ(Value(tags, "XMP-tiff:Make"), "Camera");
        EXPECT_EQ(Value(tags, "XMP-xmp:Rating"), "5");
        EXPECT_EQ(Value(tags, "XMP-dc:Subject"), "holiday, beach");
    }
}

// A packet longer than a JPEG's XMP segment holds goes into a JPEG result
// as a main part and an extension; one the toolkit cannot parse cannot be
// split, so a JPEG result goes without it and the caller is told. An
// unreadable packet goes into every other result byte for byte, as the
// photo has it (it cannot be fixed, and it may hold what the user keeps).
// Everything else is written.
TEST_F(ExifXmpTest, APacketTooLongForAJpegIsSplitAndAnUnreadableOneKeptOrTold) {
    const std::string unreadable = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><unclosed";
    const std::string camera = Plain("camera.jpg");
    ASSERT_EQ(RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", camera}).exitCode, 0);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("broken.jpg"),
                                     testjpeg::WithSegment(testjpeg::ReadBytes(camera), testexif::XmpApp1(unreadable))));

    // 65504 bytes is the most a JPEG's segment takes.
    const std::string packetFile = Path("long.xmp");
    for (size_t size : {size_t(65504), size_t(65505), size_t(300000)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(testjpeg::WriteBytes(packetFile, [&] {
            const std::string packet = testexif::PaddedPacket(size);
            return std::vector<uint8_t>(packet.begin(), packet.end());
        }()));
        const std::string source = Plain("long.png");
        ASSERT_EQ(RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", "-XMP<=" + packetFile,
                           source})
                      .exitCode,
                  0);
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath("long.png").c_str()));
        ASSERT_NE(FindTag(record.r, 700), nullptr);
        EXPECT_EQ(FindTag(record.r, 700)->length, size);
        for (const char* name : {"long-out.jpg", "long-out.png"}) {
            SCOPED_TRACE(name);
            Plain(name);
            ASSERT_EQ(WriteExifTags(&record.r, WPath(name).c_str()), 1);
            const Tags tags = ReadTags(Path(name));
            EXPECT_EQ(Value(tags, "IFD0:Make"), "Camera");
            EXPECT_EQ(Value(tags, "XMP-xmp:Rating"), "3");
            EXPECT_EQ(Value(tags, "ExifTool:Warning"), "(absent)");
        }
    }

    Record record;
    ASSERT_TRUE(ReadExif(&record.r, WPath("broken.jpg").c_str()));
    for (const char* name : {"broken-out.jpg", "broken-out.png", "broken-out.tif"}) {
        SCOPED_TRACE(name);
        Plain(name);
        ASSERT_EQ(WriteExifTags(&record.r, WPath(name).c_str()), 1);
        const Tags tags = ReadTags(Path(name));
        EXPECT_EQ(Value(tags, "IFD0:Make"), "Camera");
        EXPECT_EQ(Value(tags, "IFD0:Orientation"), "1");
        EXPECT_EQ(XmpBytes(Path(name)), unreadable);
    }

    // Too long for the segment and not to be parsed: kept where it fits, told where not.
    const std::string longUnreadable = unreadable + std::string(70000, ' ');
    ASSERT_TRUE(testjpeg::WriteBytes(packetFile, std::vector<uint8_t>(longUnreadable.begin(), longUnreadable.end())));
    const std::string source = Plain("unparsed.png");
    ASSERT_EQ(
        RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", "-XMP<=" + packetFile, source})
            .exitCode,
        0);
    const std::string sourcePacket = XmpBytes(source);
    ASSERT_GT(sourcePacket.size(), 65504u);
    Record unparsed;
    ASSERT_TRUE(ReadExif(&unparsed.r, WPath("unparsed.png").c_str()));
    for (const char* name : {"unparsed-out.jpg", "unparsed-out.tif"}) {
        SCOPED_TRACE(name);
        Plain(name);
        const bool jpeg = std::string(name).ends_with(".jpg");
        ASSERT_EQ(WriteExifTags(&unparsed.r, WPath(name).c_str()), jpeg ? kExifWrittenWithoutPacket : 1);
        EXPECT_EQ(Value(ReadTags(Path(name)), "IFD0:Make"), "Camera");
        EXPECT_TRUE(XmpBytes(Path(name)) == (jpeg ? "" : sourcePacket));
    }
}

// Photo editors and catalogues write packets far longer than a JPEG's
// segment: a JPEG keeps them as a main part and an extension named by its
// digest. Such a packet is read whole from any photo, goes whole into every
// result (split again in a JPEG) and stays whole through an edit of the photo.
TEST_F(ExifXmpTest, ALongPacketIsReadAndWrittenWhole) {
    const std::string captionFile = Path("caption.txt");
    const std::string caption(200000, 'x');
    ASSERT_TRUE(testjpeg::WriteBytes(captionFile, std::vector<uint8_t>(caption.begin(), caption.end())));
    const auto longPhoto = [&](const std::string& name) {
        const std::string path = Plain(name);
        const ToolResult r = RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera",
                                      "-XMP-dc:Description<=" + captionFile, "-XMP-xmp:Rating=3",
                                      "-XMP-dc:Subject=holiday", "-XMP-dc:Subject=beach", "-XMP-dc:Creator=Old", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    };
    // Every value of a packet as exiftool reads it, both parts joined.
    const auto expectWhole = [&](const std::string& path) {
        const Tags tags = ReadTags(path);
        EXPECT_EQ(Value(tags, "XMP-xmp:Rating"), "3");
        EXPECT_EQ(Value(tags, "XMP-dc:Subject"), "holiday, beach");
        EXPECT_EQ(Value(tags, "ExifTool:Warning"), "(absent)");
        EXPECT_TRUE(Value(tags, "XMP-dc:Description") == caption) << "the long caption is missing or cut";
        // A JPEG's main part fits its segment; the extension is the one it names.
        if (path.ends_with(".jpg")) {
            EXPECT_LE(XmpBytes(path).size(), 65504u);
            EXPECT_EQ(Value(tags, "XMP-xmpNote:HasExtendedXMP").size(), 32u);
        }
    };

    for (const char* source : {"a.jpg", "b.png", "c.tif"}) {
        SCOPED_TRACE(source);
        expectWhole(longPhoto(source));
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(source).c_str()));
        ASSERT_NE(FindTag(record.r, 700), nullptr);
        EXPECT_GT(FindTag(record.r, 700)->length, caption.size());
        EXPECT_FALSE(record.r.xmpPacketLeftOut);
        for (const char* result : {"out.jpg", "out.png", "out.tif"}) {
            SCOPED_TRACE(result);
            Plain(result);
            ASSERT_EQ(WriteExifTags(&record.r, WPath(result).c_str()), 1);
            expectWhole(Path(result));
            // And reads back whole here.
            Record again;
            ASSERT_TRUE(ReadExif(&again.r, WPath(result).c_str()));
            EXPECT_FALSE(again.r.xmpPacketLeftOut);
            ASSERT_NE(FindTag(again.r, 700), nullptr);
            EXPECT_GT(FindTag(again.r, 700)->length, caption.size());
        }
        // An edit that leaves the packet alone keeps it, extension and all;
        // one that takes a field's copy out of the packet writes it anew.
        Record tagged;
        ASSERT_EQ(AddPhotoTag(&tagged.r, WPath(source).c_str(), u"sea"), ADD_TAG_WRITTEN);
        expectWhole(Path(source));
        SetOwnedString(&record.r.artist, u"Someone");
        ASSERT_EQ(WriteExif(WPath(source).c_str(), &record.r, EXIF_WRITE_IN_PLACE), 1);
        expectWhole(Path(source));
        EXPECT_EQ(Value(ReadTags(Path(source)), "XMP-dc:Creator"), "(absent)");
    }
}

// What cannot be kept whole is told: a packet beyond the bound, and a JPEG's
// extension that is missing a piece.
TEST_F(ExifXmpTest, APacketThatCannotBeKeptWholeIsTold) {
    const std::string packetFile = Path("huge.xmp");
    const std::string huge = testexif::PaddedPacket(kMaxXmpPacketBytes + 1);
    ASSERT_TRUE(testjpeg::WriteBytes(packetFile, std::vector<uint8_t>(huge.begin(), huge.end())));
    const std::string hugePng = Plain("huge.png");
    ASSERT_EQ(
        RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", "-XMP<=" + packetFile, hugePng})
            .exitCode,
        0);

    const std::string captionFile = Path("caption.txt");
    const std::string caption(100000, 'x');
    ASSERT_TRUE(testjpeg::WriteBytes(captionFile, std::vector<uint8_t>(caption.begin(), caption.end())));
    const std::string cut = Plain("cut.jpg");
    ASSERT_EQ(RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera",
                       "-XMP-dc:Description<=" + captionFile, "-XMP-xmp:Rating=3", cut})
                  .exitCode,
              0);
    std::vector<uint8_t> bytes = testjpeg::ReadBytes(cut);
    std::vector<JpegSegment> segments;
    ASSERT_TRUE(ListJpegSegments(bytes.data(), bytes.size(), segments));
    const auto piece = std::find_if(segments.begin(), segments.end(),
                                    [&](const JpegSegment& s) { return IsXmpExtensionSegment(bytes.data(), s); });
    ASSERT_NE(piece, segments.end());
    bytes.erase(bytes.begin() + std::ptrdiff_t(piece->offset), bytes.begin() + std::ptrdiff_t(piece->offset + piece->size));
    ASSERT_TRUE(testjpeg::WriteBytes(cut, bytes));

    for (const char* source : {"huge.png", "cut.jpg"}) {
        SCOPED_TRACE(source);
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(source).c_str()));
        EXPECT_TRUE(record.r.xmpPacketLeftOut);
        Plain("out.png");
        ASSERT_EQ(WriteExifTags(&record.r, WPath("out.png").c_str()), kExifWrittenWithoutPacket);
        EXPECT_EQ(Value(ReadTags(Path("out.png")), "IFD0:Make"), "Camera");
    }
}

// A lossless turn stores the photo as it is shown. The packet's copy of the
// orientation then says upright too, or programs that read the packet turn
// the photo again; a packet without one stays byte for byte.
TEST_F(ExifXmpTest, ALosslessTurnLeavesThePacketSayingUpright) {
    const std::string turned = Photo("turned.jpg");
    ASSERT_EQ(RotateJpegLossless(WPath("turned.jpg").c_str(), 1), 1);
    const Tags tags = ReadTags(turned);
    EXPECT_EQ(Value(tags, "IFD0:Orientation"), "(absent)");
    EXPECT_EQ(Value(tags, "XMP-tiff:Orientation"), "1");
    EXPECT_EQ(Value(tags, "XMP-xmp:Rating"), "5");
    EXPECT_EQ(Value(tags, "XMP-dc:Subject"), "holiday, beach");
    EXPECT_EQ(Value(tags, "IFD0:Make"), "Camera");
    EXPECT_EQ(Value(tags, "ExifIFD:ExifVersion"), "0231");

    const std::string plain = Photo("plain.jpg");
    ASSERT_EQ(RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-XMP-tiff:Orientation=", plain}).exitCode, 0);
    const std::string before = XmpBytes(plain);
    ASSERT_EQ(before.find("tiff:Orientation"), std::string::npos);
    ASSERT_EQ(RotateJpegLossless(WPath("plain.jpg").c_str(), 2), 1);
    EXPECT_EQ(XmpBytes(plain), before);
    EXPECT_EQ(Value(ReadTags(plain), "IFD0:Orientation"), "(absent)");
}

}  // namespace exif_xmp_test
