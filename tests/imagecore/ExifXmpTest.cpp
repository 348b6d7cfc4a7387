// A photo's XMP packet and the EXIF directory's required tags through the
// writes of the record: a result made from the photo (WriteExifTags) and an
// edit of the photo itself (WriteExif in place). The photos are given their
// metadata by exiftool and every file is read back by exiftool, a reader that
// is not ours.
#include "imagecore/ExifData.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/OwnedString.h"
#include "platform/Text.h"
#include "support/ExifBlocks.h"
#include "support/PngTiffFiles.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "support/TestJpeg.h"

#include <gtest/gtest.h>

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

// A packet longer than a JPEG's XMP segment holds is left out of a JPEG
// result, and the caller told so; one the toolkit cannot parse goes into every result byte for byte,
// as the photo has it (it cannot be fixed, and it may hold what the user
// keeps). Everything else is written.
TEST_F(ExifXmpTest, APacketTooLongForAJpegIsLeftOutAndAnUnreadableOneKept) {
    const std::string unreadable = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><unclosed";
    const std::vector<uint8_t> segment = testexif::XmpApp1(unreadable);
    const std::string camera = Plain("camera.jpg");
    ASSERT_EQ(RunTool({"exiftool", "-q", "-q", "-overwrite_original", "-IFD0:Make=Camera", camera}).exitCode, 0);
    ASSERT_TRUE(testjpeg::WriteBytes(Path("broken.jpg"), testjpeg::WithSegment(testjpeg::ReadBytes(camera), segment)));

    // 65504 bytes is the most a JPEG's segment takes.
    const std::string packetFile = Path("long.xmp");
    for (size_t size : {size_t(65504), size_t(65505)}) {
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
        for (const char* name : {"long-out.jpg", "long-out.png"}) {
            SCOPED_TRACE(name);
            Plain(name);
            const bool fits = size <= 65504 || std::string(name).ends_with(".png");
            // The packet left out is told.
            ASSERT_EQ(WriteExifTags(&record.r, WPath(name).c_str()), fits ? 1 : kExifWrittenWithoutPacket);
            const Tags tags = ReadTags(Path(name));
            EXPECT_EQ(Value(tags, "IFD0:Make"), "Camera");
            EXPECT_EQ(Value(tags, "XMP-xmp:Rating"), fits ? "3" : "(absent)");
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
