// A photo's XMP packet and the EXIF directory's required tags through the
// writes of the record: a result made from the photo (WriteExifTags) and an
// edit of the photo itself (WriteExif in place), and a JPEG's extension of a
// packet too long for one segment. The photos are given their metadata by
// exiftool or built byte by byte, and every file is read back by exiftool, a
// reader that is not ours, in one run per file; packets the program writes
// anew are also read back by the XMP library it uses.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/OwnedString.h"
#include "imagecore/metadata/XmpExtension.h"
#include "imagecore/codecs/CxFile.h"
#include "platform/Text.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/PhotoTails.h"
#include "imagecore/support/PngTiffFiles.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "imagecore/support/TestJpeg.h"
#include "imagecore/support/TestTiff.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace exif_xmp_test {

namespace {

// What exiftool reads of a file: every tag as "Group:Tag" -> value (numbers
// as numbers), and the XMP packet exactly as the file holds it (without
// exiftool's warnings about a packet it cannot parse). exiftool is slow to
// start: the files a check reads are read in one run.
struct FileRead {
    std::map<std::string, std::string> tags;
    std::string xmp;

    std::string operator[](const std::string& key) const {
        const auto it = tags.find(key);
        return it == tags.end() ? "(absent)" : it->second;
    }
};

// The files read in one exiftool run.
std::vector<FileRead> ReadFiles(const std::vector<std::string>& paths) {
    const auto mark = [](const char* what, size_t i) { return "<<<" + std::string(what) + " " + std::to_string(i) + ">>>"; };
    std::vector<std::string> args = {"exiftool"};
    for (size_t i = 0; i < paths.size(); ++i)
        args.insert(args.end(), {"-echo", mark("tags", i), "-G1", "-S", "-n", "-a", paths[i], "-execute", "-echo",
                                 mark("packet", i), "-q", "-q", "-b", "-XMP", paths[i], "-execute"});
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::vector<FileRead> reads(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string tagsMark = mark("tags", i) + "\n", packetMark = mark("packet", i) + "\n";
        const size_t tagsAt = r.output.find(tagsMark), packetAt = r.output.find(packetMark);
        if (tagsAt == std::string::npos || packetAt == std::string::npos) {
            ADD_FAILURE() << "exiftool failed on " << paths[i] << ": " << r.output;
            continue;
        }
        const size_t packetEnd = i + 1 < paths.size() ? r.output.find(mark("tags", i + 1) + "\n") : r.output.size();
        reads[i].xmp = r.output.substr(packetAt + packetMark.size(), packetEnd - packetAt - packetMark.size());
        std::istringstream lines(r.output.substr(tagsAt + tagsMark.size(), packetAt - tagsAt - tagsMark.size()));
        std::string line;
        while (std::getline(lines, line)) {
            const size_t close = line.find("] "), colon = line.find(": ", close);
            if (line.empty() || line[0] != '[' || close == std::string::npos || colon == std::string::npos)
                continue;
            reads[i].tags[line.substr(1, close - 1) + ":" + line.substr(close + 2, colon - close - 2)] =
                line.substr(colon + 2);
        }
    }
    return reads;
}

FileRead ReadFile(const std::string& path) {
    return ReadFiles({path})[0];
}

// Whether the XMP library the program uses reads the packet.
bool LibraryReads(const std::string& packet) {
    InitialiseExiv2();
    Exiv2::XmpData data;
    return Exiv2::XmpParser::decode(data, packet) == 0 && data.count() > 0;
}

void RunExiftool(std::vector<std::string> args) {
    args.insert(args.begin(), {"exiftool", "-q", "-q", "-overwrite_original"});
    const ToolResult r = RunTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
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

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The extension segments of a JPEG, as bytes, in their order.
std::vector<std::vector<uint8_t>> ExtensionSegmentsOf(const std::vector<uint8_t>& jpeg) {
    std::vector<JpegSegment> segments;
    EXPECT_TRUE(ListJpegSegments(jpeg.data(), jpeg.size(), segments));
    std::vector<std::vector<uint8_t>> out;
    for (const JpegSegment& s : segments)
        if (IsXmpExtensionSegment(jpeg.data(), s))
            out.emplace_back(jpeg.begin() + std::ptrdiff_t(s.offset), jpeg.begin() + std::ptrdiff_t(s.offset + s.size));
    return out;
}

// A packet of the given properties (attributes of one description, their
// namespaces declared), with a packet wrapper.
std::string Packet(const std::string& namespaces, const std::string& properties) {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' " +
           namespaces + " " + properties + "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

const char kXmpNs[] = "xmlns:xmp='http://ns.adobe.com/xap/1.0/'";
const char kTiffNs[] = "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'";

class ExifXmpTest : public ::testing::Test {
protected:
    // The photos are made once: exiftool is slow to start.
    static void SetUpTestSuite() {
        suite_ = new TempFolder("exifxmp-suite");
        const std::string caption(200000, 'x');
        ASSERT_TRUE(testjpeg::WriteBytes(suite_->Path() + "/caption.txt", Bytes(caption)));
        for (const char* ext : {"jpg", "png", "tif"}) {
            // As a camera and a cataloguing program leave it: turned by its
            // EXIF orientation, of EXIF version 2.31, with a rating and
            // keywords in its XMP packet and the packet's copies of
            // orientation, size, colour space and profile name.
            const std::string photo = MakePlain(suite_->Path() + "/photo." + ext);
            RunExiftool({"-n", "-IFD0:Make=Camera", "-Orientation=6", "-ExifVersion=0231", "-FlashpixVersion=0100",
                         "-ComponentsConfiguration=1 2 3 0", "-XMP-xmp:Rating=5", "-XMP-dc:Subject=holiday",
                         "-XMP-dc:Subject=beach", "-XMP-tiff:Orientation=6", "-XMP-exif:ExifImageWidth=4000",
                         "-XMP-exif:ExifImageHeight=3000", "-XMP-tiff:ImageWidth=4000", "-XMP-tiff:ImageHeight=3000",
                         "-XMP-exif:ColorSpace=65535", "-XMP-photoshop:ICCProfileName=Adobe RGB (1998)", photo});
            // With a caption far longer than a JPEG's XMP segment holds.
            const std::string longPhoto = MakePlain(suite_->Path() + "/long." + ext);
            RunExiftool({"-IFD0:Make=Camera", "-XMP-dc:Description<=" + suite_->Path() + "/caption.txt",
                         "-XMP-xmp:Rating=3", "-XMP-dc:Subject=holiday", "-XMP-dc:Subject=beach",
                         "-XMP-dc:Creator=Old", longPhoto});
        }
    }
    static void TearDownTestSuite() {
        delete suite_;
        suite_ = nullptr;
    }

    std::string Path(const std::string& name) const { return temp_.Path() + "/" + name; }
    std::u16string WPath(const std::string& name) const { return plat::FromUtf8(Path(name)); }

    // A picture of the type the path ends in, without metadata.
    static std::string MakePlain(const std::string& path) {
        const std::string ext = path.substr(path.rfind('.') + 1);
        if (ext == "jpg")
            EXPECT_TRUE(testjpeg::WriteBytes(path, testexif::PlainJpeg(48, 32)));
        else if (ext == "png")
            EXPECT_TRUE(testpngtiff::WritePng(path));
        else
            EXPECT_TRUE(testpngtiff::WriteTiff(path));
        return path;
    }
    std::string Plain(const std::string& name) const { return MakePlain(Path(name)); }

    // A copy of one of the suite's photos ("photo" or "long") of the type
    // `name` ends in.
    std::string Copy(const std::string& master, const std::string& name) const {
        const std::string from = suite_->Path() + "/" + master + name.substr(name.rfind('.'));
        std::filesystem::copy_file(from, Path(name), std::filesystem::copy_options::overwrite_existing);
        return Path(name);
    }
    std::string Photo(const std::string& name) const { return Copy("photo", name); }

    static TempFolder* suite_;
    TempFolder temp_{"exifxmp"};
};

TempFolder* ExifXmpTest::suite_ = nullptr;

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
    std::vector<std::string> results;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.result);
        const std::string source = Photo(c.source);
        const std::vector<uint8_t> sourceBytes = testjpeg::ReadBytes(source);
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(c.source).c_str()));
        EXPECT_NE(FindTag(record.r, 700), nullptr) << "the record holds the packet";
        results.push_back(Plain(c.result));
        ASSERT_EQ(WriteExifTags(&record.r, WPath(c.result).c_str()), 1);
        // The source is read, never written.
        EXPECT_TRUE(testjpeg::ReadBytes(source) == sourceBytes);
    }
    const std::vector<FileRead> reads = ReadFiles(results);
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(results[i]);
        const FileRead& read = reads[i];
        EXPECT_EQ(read["XMP-xmp:Rating"], "5");
        EXPECT_EQ(read["XMP-dc:Subject"], "holiday, beach");
        EXPECT_EQ(read["IFD0:Make"], "Camera");
        // Written upright and converted to sRGB, at its own size and dpi.
        EXPECT_EQ(read["IFD0:Orientation"], "1");
        EXPECT_EQ(read["XMP-tiff:Orientation"], "1");
        EXPECT_EQ(read["XMP-exif:ColorSpace"], "1");
        for (const char* stale : {"XMP-exif:ExifImageWidth", "XMP-exif:ExifImageHeight", "XMP-tiff:ImageWidth",
                                  "XMP-tiff:ImageHeight", "XMP-photoshop:ICCProfileName"})
            EXPECT_EQ(read[stale], "(absent)") << stale;
        // The EXIF directory has what the standard requires of it.
        EXPECT_EQ(read["ExifIFD:ExifVersion"], "0232");
        EXPECT_EQ(read["ExifIFD:FlashpixVersion"], "0100");
        const bool jpeg = results[i].ends_with(".jpg");
        EXPECT_EQ(read["ExifIFD:ComponentsConfiguration"], jpeg ? "1 2 3 0" : "(absent)");
        EXPECT_TRUE(LibraryReads(read.xmp));
    }
}

// A phone's HDR motion photo keeps a gain map and a video after its picture,
// and its packet says so. A result of it (an enlargement, a batch
// conversion) is written alone: its packet keeps what the photo says of
// itself, and nothing of pictures or videos that do not follow it.
TEST_F(ExifXmpTest, AResultClaimsNoPictureOrVideoItDoesNotHold) {
    const std::string hdr = testtail::GainMapPacket(31738, 1024);
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4' "
        "xmlns:GCamera='http://ns.google.com/photos/1.0/camera/' GCamera:MicroVideo='1' "
        "GCamera:MicroVideoVersion='1' GCamera:MicroVideoOffset='1024' "
        "GCamera:MicroVideoPresentationTimestampUs='500000' GCamera:MotionPhoto='1' "
        "GCamera:MotionPhotoVersion='1' GCamera:BurstID='kept'/>" +
        hdr.substr(hdr.find("<rdf:Description"));
    const std::string photo = Path("hdr.jpg");
    ASSERT_TRUE(testjpeg::WriteBytes(photo, testjpeg::WithSegment(testexif::PlainJpeg(48, 32),
                                                                   testexif::XmpApp1(packet))));
    Record record;
    ASSERT_TRUE(ReadExif(&record.r, WPath("hdr.jpg").c_str()));
    std::vector<std::string> results;
    for (const char* name : {"hdr-out.jpg", "hdr-out.png", "hdr-out.tif"}) {
        results.push_back(Plain(name));
        ASSERT_EQ(WriteExifTags(&record.r, WPath(name).c_str()), 1) << name;
    }
    const FileRead source = ReadFile(photo);
    ASSERT_EQ(source["XMP-hdrgm:Version"], "1.0");
    ASSERT_EQ(source["XMP-GCamera:MicroVideoOffset"], "1024");
    ASSERT_NE(source["XMP-Container:DirectoryItemLength"], "(absent)");
    for (const FileRead& read : ReadFiles(results)) {
        EXPECT_EQ(read["XMP-xmp:Rating"], "4");
        EXPECT_EQ(read["XMP-GCamera:BurstID"], "kept");
        for (const auto& [tag, value] : read.tags)
            EXPECT_TRUE(tag.rfind("XMP-hdrgm:", 0) != 0 && tag.rfind("XMP-Container:", 0) != 0 &&
                        tag.rfind("XMP-GCamera:MicroVideo", 0) != 0 && tag.rfind("XMP-GCamera:MotionPhoto", 0) != 0)
                << tag << " = " << value;
        EXPECT_TRUE(LibraryReads(read.xmp));
    }
}

// The album's EXIF dialog and photo tags edit the photo itself: its packet
// goes back byte for byte, and so do its own EXIF version tags.
TEST_F(ExifXmpTest, AnEditOfThePhotoLeavesItsPacketAsItWas) {
    const std::vector<std::string> names = {"a.jpg", "b.png", "c.tif"};
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(Photo(name));
    const std::vector<FileRead> before = ReadFiles(paths);
    for (const std::string& name : names) {
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(name).c_str())) << name;
        SetOwnedString(&record.r.artist, u"Someone");
        ASSERT_EQ(WriteExif(WPath(name).c_str(), &record.r, EXIF_WRITE_IN_PLACE), 1) << name;
        Record tagged;
        ASSERT_EQ(AddPhotoTag(&tagged.r, WPath(name).c_str(), u"sea"), ADD_TAG_WRITTEN) << name;
    }
    const std::vector<FileRead> after = ReadFiles(paths);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const FileRead& read = after[i];
        ASSERT_NE(before[i].xmp.find("Image::ExifTool"), std::string::npos);
        EXPECT_TRUE(read.xmp == before[i].xmp) << "the packet now says it was written by " << read["XMP-x:XMPToolkit"];
        EXPECT_EQ(read["IFD0:Artist"], "Someone");
        EXPECT_EQ(read["IFD0:Orientation"], "6");
        EXPECT_EQ(read["ExifIFD:ExifVersion"], "0231");
        EXPECT_EQ(read["ExifIFD:FlashpixVersion"], "0100");
    }
}

// Fields the user edits lose their copies in the packet, which programs
// that prefer the packet would go on showing; the copies of the fields left
// alone stay.
TEST_F(ExifXmpTest, AnEditedFieldsCopiesInThePacketGoAndTheOthersStay) {
    const std::vector<std::string> names = {"a.jpg", "b.png", "c.tif"};
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(Photo(name));
    std::vector<std::string> args = {"-n", "-IFD0:Artist=Old", "-XMP-dc:Creator=Old", "-XMP-tiff:Artist=Old",
                                     "-IFD0:ImageDescription=Harbour", "-XMP-dc:Description=Harbour",
                                     "-ExifIFD:DateTimeOriginal=2020:01:02 03:04:05",
                                     "-XMP-exif:DateTimeOriginal=2020:01:02 03:04:05", "-ExifIFD:ISO=200",
                                     "-XMP-exif:ISO=200", "-ExifIFD:FNumber=2.8", "-XMP-exif:FNumber=2.8",
                                     "-XMP-tiff:Make=Camera"};
    args.insert(args.end(), paths.begin(), paths.end());
    RunExiftool(args);
    for (const std::string& name : names) {
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(name).c_str())) << name;
        SetOwnedString(&record.r.artist, u"Someone");
        record.r.fNumber = {4, 1};
        ASSERT_EQ(WriteExif(WPath(name).c_str(), &record.r, EXIF_WRITE_IN_PLACE), 1) << name;
    }
    const std::vector<FileRead> reads = ReadFiles(paths);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const FileRead& read = reads[i];
        EXPECT_EQ(read["IFD0:Artist"], "Someone");
        EXPECT_EQ(read["XMP-dc:Creator"], "(absent)");
        EXPECT_EQ(read["XMP-tiff:Artist"], "(absent)");
        EXPECT_EQ(read["ExifIFD:FNumber"], "4");
        EXPECT_EQ(read["XMP-exif:FNumber"], "(absent)");
        EXPECT_EQ(read["XMP-dc:Description"], "Harbour");
        EXPECT_EQ(read["XMP-exif:DateTimeOriginal"], "2020:01:02 03:04:05");
        EXPECT_EQ(read["XMP-exif:ISO"], "200");
        EXPECT_EQ(read["XMP-tiff:Make"], "Camera");
        EXPECT_EQ(read["XMP-xmp:Rating"], "5");
        EXPECT_EQ(read["XMP-dc:Subject"], "holiday, beach");
        EXPECT_TRUE(LibraryReads(read.xmp));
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
    RunExiftool({"-IFD0:Make=Camera", camera});
    ASSERT_TRUE(testjpeg::WriteBytes(Path("broken.jpg"),
                                     testjpeg::WithSegment(testjpeg::ReadBytes(camera), testexif::XmpApp1(unreadable))));

    // 65504 bytes is the most a JPEG's segment takes.
    const std::string packetFile = Path("long.xmp");
    std::vector<std::string> results;
    for (size_t size : {size_t(65504), size_t(65505), size_t(300000)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(testjpeg::WriteBytes(packetFile, Bytes(testexif::PaddedPacket(size))));
        const std::string name = "long-" + std::to_string(size);
        const std::string source = Plain(name + ".png");
        RunExiftool({"-IFD0:Make=Camera", "-XMP<=" + packetFile, source});
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(name + ".png").c_str()));
        ASSERT_NE(FindTag(record.r, 700), nullptr);
        EXPECT_EQ(FindTag(record.r, 700)->length, size);
        for (const char* suffix : {"-out.jpg", "-out.png"}) {
            const std::string result = name + suffix;
            results.push_back(Plain(result));
            ASSERT_EQ(WriteExifTags(&record.r, WPath(result).c_str()), 1) << result;
        }
    }
    std::vector<FileRead> reads = ReadFiles(results);
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(results[i]);
        EXPECT_EQ(reads[i]["IFD0:Make"], "Camera");
        EXPECT_EQ(reads[i]["XMP-xmp:Rating"], "3");
        EXPECT_EQ(reads[i]["ExifTool:Warning"], "(absent)");
    }

    Record record;
    ASSERT_TRUE(ReadExif(&record.r, WPath("broken.jpg").c_str()));
    results.clear();
    for (const char* name : {"broken-out.jpg", "broken-out.png", "broken-out.tif"}) {
        results.push_back(Plain(name));
        ASSERT_EQ(WriteExifTags(&record.r, WPath(name).c_str()), 1) << name;
    }
    reads = ReadFiles(results);
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(results[i]);
        EXPECT_EQ(reads[i]["IFD0:Make"], "Camera");
        EXPECT_EQ(reads[i]["IFD0:Orientation"], "1");
        EXPECT_EQ(reads[i].xmp, unreadable);
    }

    // Too long for the segment and not to be parsed: kept where it fits, told where not.
    const std::string longUnreadable = unreadable + std::string(70000, ' ');
    ASSERT_TRUE(testjpeg::WriteBytes(packetFile, Bytes(longUnreadable)));
    const std::string source = Plain("unparsed.png");
    RunExiftool({"-IFD0:Make=Camera", "-XMP<=" + packetFile, source});
    Record unparsed;
    ASSERT_TRUE(ReadExif(&unparsed.r, WPath("unparsed.png").c_str()));
    Plain("unparsed-out.jpg");
    Plain("unparsed-out.tif");
    ASSERT_EQ(WriteExifTags(&unparsed.r, WPath("unparsed-out.jpg").c_str()), kExifWrittenWithoutPacket);
    ASSERT_EQ(WriteExifTags(&unparsed.r, WPath("unparsed-out.tif").c_str()), 1);
    reads = ReadFiles({source, Path("unparsed-out.jpg"), Path("unparsed-out.tif")});
    const std::string& sourcePacket = reads[0].xmp;
    ASSERT_GT(sourcePacket.size(), 65504u);
    for (size_t i = 1; i < reads.size(); ++i) {
        const bool jpeg = i == 1;
        SCOPED_TRACE(jpeg ? "jpg" : "tif");
        EXPECT_EQ(reads[i]["IFD0:Make"], "Camera");
        EXPECT_TRUE(reads[i].xmp == (jpeg ? "" : sourcePacket));
    }
}

// Photo editors and catalogues write packets far longer than a JPEG's
// segment: a JPEG keeps them as a main part and an extension named by its
// digest. The album reads a JPEG's main part alone; such a packet goes whole
// into every result (its extension joined from the photo, split again in a
// JPEG) and stays whole through an edit of the photo.
TEST_F(ExifXmpTest, ALongPacketIsReadAndWrittenWhole) {
    const std::string caption(200000, 'x');
    // Every value of a packet as exiftool reads it, both parts joined.
    const auto expectWhole = [&](const FileRead& read, const std::string& path) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read["XMP-xmp:Rating"], "3");
        EXPECT_EQ(read["XMP-dc:Subject"], "holiday, beach");
        EXPECT_EQ(read["ExifTool:Warning"], "(absent)");
        EXPECT_TRUE(read["XMP-dc:Description"] == caption) << "the long caption is missing or cut";
        // A JPEG's main part fits its segment; the extension is the one it names.
        if (path.ends_with(".jpg")) {
            EXPECT_LE(read.xmp.size(), 65504u);
            EXPECT_EQ(read["XMP-xmpNote:HasExtendedXMP"].size(), 32u);
        }
    };

    for (const char* source : {"a.jpg", "b.png", "c.tif"}) {
        SCOPED_TRACE(source);
        const bool jpegSource = std::string(source).ends_with(".jpg");
        std::vector<std::string> paths = {Copy("long", source)};
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(source).c_str()));
        ASSERT_NE(FindTag(record.r, 700), nullptr);
        EXPECT_FALSE(record.r.xmpPacketLeftOut);
        // A JPEG's main part names its extension, which stays in the photo.
        EXPECT_EQ(FindTag(record.r, 700)->length > caption.size(), !jpegSource);
        EXPECT_EQ(record.r.xmpExtensionFile, jpegSource ? WPath(source) : u"");
        for (const char* result : {"out.jpg", "out.png", "out.tif"}) {
            SCOPED_TRACE(result);
            paths.push_back(Plain(result));
            ASSERT_EQ(WriteExifTags(&record.r, WPath(result).c_str()), 1);
            // And reads back whole here, a JPEG's extension joined.
            Record again;
            ASSERT_TRUE(ReadExif(&again.r, WPath(result).c_str()));
            ASSERT_NE(FindTag(again.r, 700), nullptr);
            const ExifTagItem* item = FindTag(again.r, 700);
            std::string packet(reinterpret_cast<const char*>(item->Data()), item->length);
            if (!again.r.xmpExtensionFile.empty()) {
                EXPECT_TRUE(JoinXmpPacketExtension(again.r.xmpExtensionFile.c_str(), packet));
            }
            EXPECT_GT(packet.size(), caption.size());
        }
        const std::vector<FileRead> reads = ReadFiles(paths);
        for (size_t i = 0; i < reads.size(); ++i) {
            expectWhole(reads[i], paths[i]);
            EXPECT_TRUE(i == 0 || LibraryReads(reads[i].xmp));
        }
        // An edit that leaves the packet alone keeps it, extension and all;
        // one that takes a field's copy out of the packet writes it anew.
        Record tagRecord;
        ASSERT_EQ(AddPhotoTag(&tagRecord.r, WPath(source).c_str(), u"sea"), ADD_TAG_WRITTEN);
        const std::string tagged = Path(std::string("tagged-") + source);
        std::filesystem::copy_file(Path(source), tagged, std::filesystem::copy_options::overwrite_existing);
        SetOwnedString(&record.r.artist, u"Someone");
        ASSERT_EQ(WriteExif(WPath(source).c_str(), &record.r, EXIF_WRITE_IN_PLACE), 1);
        const std::vector<FileRead> edits = ReadFiles({tagged, Path(source)});
        expectWhole(edits[0], tagged);
        expectWhole(edits[1], Path(source));
        EXPECT_EQ(edits[1]["XMP-dc:Creator"], "(absent)");
    }
}

// What cannot be kept whole is told: a packet beyond the bound, and a JPEG's
// extension that is missing a piece.
TEST_F(ExifXmpTest, APacketThatCannotBeKeptWholeIsTold) {
    const std::string packetFile = Path("huge.xmp");
    ASSERT_TRUE(testjpeg::WriteBytes(packetFile, Bytes(testexif::PaddedPacket(kMaxXmpPacketBytes + 1))));
    const std::string hugePng = Plain("huge.png");
    RunExiftool({"-IFD0:Make=Camera", "-XMP<=" + packetFile, hugePng});

    const std::string cut = Copy("long", "cut.jpg");
    std::vector<uint8_t> bytes = testjpeg::ReadBytes(cut);
    std::vector<JpegSegment> segments;
    ASSERT_TRUE(ListJpegSegments(bytes.data(), bytes.size(), segments));
    const auto piece = std::find_if(segments.begin(), segments.end(),
                                    [&](const JpegSegment& s) { return IsXmpExtensionSegment(bytes.data(), s); });
    ASSERT_NE(piece, segments.end());
    bytes.erase(bytes.begin() + std::ptrdiff_t(piece->offset), bytes.begin() + std::ptrdiff_t(piece->offset + piece->size));
    ASSERT_TRUE(testjpeg::WriteBytes(cut, bytes));

    std::vector<std::string> results;
    for (const std::string& source : std::vector<std::string>{"huge.png", "cut.jpg"}) {
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(source).c_str())) << source;
        results.push_back(Plain(source + "-out.png"));
        ASSERT_EQ(WriteExifTags(&record.r, WPath(source + "-out.png").c_str()), kExifWrittenWithoutPacket) << source;
    }
    for (const FileRead& read : ReadFiles(results))
        EXPECT_EQ(read["IFD0:Make"], "Camera");
}

// A lossless turn stores the photo as it is shown. The packet's copy of the
// orientation then says upright too, or programs that read the packet turn
// the photo again, also in a photo whose first directory holds what exiv2
// will not write (the photometric interpretation, as an image editor saves
// it); a packet without one stays byte for byte.
TEST_F(ExifXmpTest, ALosslessTurnLeavesThePacketSayingUpright) {
    const std::string turned = Photo("turned.jpg");
    ASSERT_EQ(RotateJpegLossless(WPath("turned.jpg").c_str(), 1), 1);
    const FileRead read = ReadFile(turned);
    EXPECT_EQ(read["IFD0:Orientation"], "(absent)");
    EXPECT_EQ(read["XMP-tiff:Orientation"], "1");
    EXPECT_EQ(read["XMP-xmp:Rating"], "5");
    EXPECT_EQ(read["XMP-dc:Subject"], "holiday, beach");
    EXPECT_EQ(read["IFD0:Make"], "Camera");
    EXPECT_EQ(read["ExifIFD:ExifVersion"], "0231");

    testexif::TiffBlock block(false);
    block.Short(testexif::TiffBlock::kMain, 262, 2);
    block.Short(testexif::TiffBlock::kMain, 274, 6);
    const std::string packet = Packet(kTiffNs, "tiff:Orientation='6'");
    ASSERT_TRUE(testjpeg::WriteBytes(
        Path("editor.jpg"), testjpeg::WithSegment(testjpeg::WithSegment(testexif::PlainJpeg(48, 32), testexif::XmpApp1(packet)),
                                                  testexif::ExifApp1(block.Build()))));
    ASSERT_EQ(RotateJpegLossless(WPath("editor.jpg").c_str(), 1), 1);
    const FileRead editor = ReadFile(Path("editor.jpg"));
    EXPECT_EQ(editor["IFD0:PhotometricInterpretation"], "2");
    EXPECT_EQ(editor["XMP-tiff:Orientation"], "1");

    const std::string plain = Photo("plain.jpg");
    RunExiftool({"-XMP-tiff:Orientation=", plain});
    const std::string before = ReadFile(plain).xmp;
    ASSERT_EQ(before.find("tiff:Orientation"), std::string::npos);
    ASSERT_EQ(RotateJpegLossless(WPath("plain.jpg").c_str(), 2), 1);
    const FileRead after = ReadFile(plain);
    EXPECT_EQ(after.xmp, before);
    EXPECT_EQ(after["IFD0:Orientation"], "(absent)");
}

// The album reads a JPEG's packet as its main part and leaves the
// extension in the photo, whatever it holds; a read ends once its thread is
// told to stop. A JPEG result takes the main part and the extension as they
// are; a result of another type needs them joined, which only goes as far
// as the XMP library is given properties: 40,000 are more, and the result
// is told.
TEST_F(ExifXmpTest, AnExtensionStaysInThePhotoUntilAWriteNeedsIt) {
    const testexif::ExtendedXmp small = testexif::ExtendedPacket(100), large = testexif::ExtendedPacket(40000);
    for (const testexif::ExtendedXmp* x : {&small, &large}) {
        SCOPED_TRACE(x->extension.size());
        ASSERT_TRUE(testjpeg::WriteBytes(Path("photo.jpg"), testexif::ExtendedXmpJpeg(*x)));
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath("photo.jpg").c_str()));
        const ExifTagItem* item = FindTag(record.r, 700);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(item->Data()), item->length), x->main);
        EXPECT_EQ(record.r.xmpExtensionFile, WPath("photo.jpg"));

        std::string packet = x->main;
        const bool joins = x == &small;
        EXPECT_EQ(JoinXmpPacketExtension(WPath("photo.jpg").c_str(), packet), joins);
        EXPECT_EQ(packet.find("Note99") != std::string::npos, joins);
        EXPECT_EQ(packet.find("HasExtendedXMP") == std::string::npos, joins);
        Plain("out.jpg");
        ASSERT_EQ(WriteExifTags(&record.r, WPath("out.jpg").c_str()), 1);
        const std::vector<uint8_t> out = testjpeg::ReadBytes(Path("out.jpg"));
        std::vector<JpegSegment> segments;
        std::string extension;
        ASSERT_TRUE(ListJpegSegments(out.data(), out.size(), segments));
        EXPECT_EQ(JoinXmpExtension(out.data(), segments, x->guid, kMaxXmpPacketBytes, extension),
                  XmpExtensionJoin::kJoined);
        EXPECT_TRUE(extension == x->extension) << "the extension goes as the photo has it";
        Plain("out.png");
        ASSERT_EQ(WriteExifTags(&record.r, WPath("out.png").c_str()), joins ? 1 : kExifWrittenWithoutPacket);

        std::atomic<bool> stop{true};
        const CxStopScope scope(&stop);
        Record stopped;
        EXPECT_FALSE(ReadExif(&stopped.r, WPath("photo.jpg").c_str()));
        EXPECT_TRUE(stopped.r.tags.empty());
        packet = x->main;
        EXPECT_FALSE(JoinXmpPacketExtension(WPath("photo.jpg").c_str(), packet));
        EXPECT_EQ(packet, x->main);
    }
}

// An edit of a field with a copy in the packet, when the photo's extension
// cannot be joined (a piece missing, a digest not its name, more properties
// than the XMP library is given): the copy goes from the main part, and the
// extension segments, which nothing read, stay as they are.
TEST_F(ExifXmpTest, AnEditKeepsAnExtensionItCouldNotJoin) {
    testexif::TiffBlock exif(false);
    exif.Ascii(testexif::TiffBlock::kMain, 315, "Old");
    const std::vector<uint8_t> exifSegment = testexif::ExifApp1(exif.Build());
    const std::string creator = "<dc:creator><rdf:Seq><rdf:li>Old</rdf:li></rdf:Seq></dc:creator>";
    const testexif::ExtendedXmp x = testexif::ExtendedPacket(50, creator, "<xmp:Label>Kept</xmp:Label>");
    const testexif::ExtendedXmp many = testexif::ExtendedPacket(10000, creator);
    std::vector<std::vector<uint8_t>> missing = testexif::ExtensionSegments(x, 1000);
    missing.erase(missing.begin() + 1);
    std::vector<std::vector<uint8_t>> altered = testexif::ExtensionSegments(x, 1000);
    altered[1].back() ^= 0x20;
    const struct {
        const char* name;
        std::vector<uint8_t> jpeg;
        std::string guid;
    } cases[] = {
        {"missing piece", testexif::ExtendedXmpJpeg(x, missing, exifSegment), x.guid},
        {"digest", testexif::ExtendedXmpJpeg(x, altered, exifSegment), x.guid},
        {"properties", testexif::ExtendedXmpJpeg(many, {}, exifSegment), many.guid},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string(c.name) + ".jpg";
        ASSERT_TRUE(testjpeg::WriteBytes(Path(name), c.jpeg));
        paths.push_back(Path(name));
        Record record;
        ASSERT_TRUE(ReadExif(&record.r, WPath(name).c_str()));
        SetOwnedString(&record.r.artist, u"Someone");
        ASSERT_EQ(WriteExif(WPath(name).c_str(), &record.r, EXIF_WRITE_IN_PLACE), 1);
        EXPECT_TRUE(ExtensionSegmentsOf(testjpeg::ReadBytes(Path(name))) == ExtensionSegmentsOf(c.jpeg));
    }
    const std::vector<FileRead> reads = ReadFiles(paths);
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(reads[i]["IFD0:Artist"], "Someone");
        EXPECT_EQ(reads[i].xmp.find("dc:creator"), std::string::npos);
        EXPECT_EQ(reads[i]["XMP-xmpNote:HasExtendedXMP"], cases[i].guid) << "the main part names its extension still";
        EXPECT_EQ(reads[i]["XMP-xmp:Rating"], "4");
    }
}

// exiv2 writes a packet with a prefix that ends another prefix (f beside
// tiff, p beside xmp, MM beside xmpMM) without the namespace of the shorter
// one, which then reads as no packet at all. What it would write so is not
// written: the photo's packet goes on as it was into results, and one that
// would need splitting for a JPEG is told. An edit, which changes the
// packet's text itself, takes out the copy of the field and nothing else.
TEST_F(ExifXmpTest, APacketExiv2CannotWriteBackStaysAsItWas) {
    const std::string namespaces = std::string(kXmpNs) + " " + kTiffNs +
                                   " xmlns:f='http://example.com/f/' xmlns:p='http://example.com/p/' "
                                   "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' xmlns:MM='http://example.com/mm/' "
                                   "xmlns:dc='http://purl.org/dc/elements/1.1/'";
    const std::string packet = Packet(namespaces, "tiff:Orientation='6' xmp:Rating='2' f:Focus='near' p:Place='quay' "
                                                  "xmpMM:DocumentID='doc' MM:Mark='m' dc:format='image/jpeg'");
    ASSERT_TRUE(LibraryReads(packet));
    ASSERT_TRUE(testjpeg::WriteBytes(Path("packet.xmp"), Bytes(packet)));
    const std::string source = Plain("source.png");
    RunExiftool({"-IFD0:Make=Camera", "-IFD0:Artist=Old", "-XMP<=" + Path("packet.xmp"), source});
    Record record;
    ASSERT_TRUE(ReadExif(&record.r, WPath("source.png").c_str()));
    std::vector<std::string> paths = {source};
    for (const char* name : {"out.jpg", "out.png", "out.tif"}) {
        paths.push_back(Plain(name));
        ASSERT_EQ(WriteExifTags(&record.r, WPath(name).c_str()), 1) << name;
    }
    const std::vector<FileRead> reads = ReadFiles(paths);
    for (size_t i = 1; i < reads.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(reads[i].xmp, reads[0].xmp);
        EXPECT_EQ(reads[i]["XMP-f:Focus"], "near");
        EXPECT_EQ(reads[i]["IFD0:Orientation"], "1");
    }

    // An edit of the photo, whose packet has a copy of the field.
    ASSERT_TRUE(testjpeg::WriteBytes(Path("photo.jpg"),
                                     testjpeg::WithSegment(testexif::PlainJpeg(48, 32),
                                                           testexif::XmpApp1(Packet(namespaces,
                                                                                    "f:Focus='near' tiff:Artist='Old'")))));
    const std::vector<uint8_t> before = testjpeg::ReadBytes(Path("photo.jpg"));
    Record photo;
    ASSERT_TRUE(ReadExif(&photo.r, WPath("photo.jpg").c_str()));
    SetOwnedString(&photo.r.artist, u"Someone");
    ASSERT_EQ(WriteExif(WPath("photo.jpg").c_str(), &photo.r, EXIF_WRITE_IN_PLACE), 1);
    const FileRead edited = ReadFile(Path("photo.jpg"));
    EXPECT_EQ(edited["IFD0:Artist"], "Someone");
    // The bytes taken out become the packet's padding.
    const std::string kept = Packet(namespaces, "f:Focus='near'");
    const size_t trailer = kept.find("<?xpacket end");
    EXPECT_EQ(edited.xmp.size(), Packet(namespaces, "f:Focus='near' tiff:Artist='Old'").size());
    EXPECT_EQ(edited.xmp.substr(0, trailer), kept.substr(0, trailer));
    EXPECT_EQ(edited.xmp.find("tiff:Artist"), std::string::npos);

    // Too long for a JPEG's segment: it cannot be split as it is.
    const std::string longPacket =
        Packet(namespaces, "f:Focus='near' xmp:Label='" + std::string(70000, 'x') + "'");
    ASSERT_TRUE(testjpeg::WriteBytes(Path("packet.xmp"), Bytes(longPacket)));
    const std::string longSource = Plain("long.png");
    RunExiftool({"-IFD0:Make=Camera", "-XMP<=" + Path("packet.xmp"), longSource});
    Record longRecord;
    ASSERT_TRUE(ReadExif(&longRecord.r, WPath("long.png").c_str()));
    Plain("long-out.jpg");
    ASSERT_EQ(WriteExifTags(&longRecord.r, WPath("long-out.jpg").c_str()), kExifWrittenWithoutPacket);
    EXPECT_EQ(ReadFile(Path("long-out.jpg")).xmp, "");
}

// A TIFF may hold its packet in UTF-16; JPEG and PNG hold UTF-8, and a
// result gets it so.
TEST_F(ExifXmpTest, AUtf16PacketGoesIntoAResultAsUtf8) {
    const std::string packet = Packet(kXmpNs, "xmp:Rating='2' xmp:Label='caf\xC3\xA9'");
    gsize length = 0;
    gchar* utf16 = g_convert(packet.data(), gssize(packet.size()), "UTF-16LE", "UTF-8", nullptr, &length, nullptr);
    ASSERT_NE(utf16, nullptr);
    const std::string wide = std::string("\xFF\xFE", 2) + std::string(utf16, length);
    g_free(utf16);
    const std::string source = Plain("source.tif");
    TIFF* tif = TIFFOpen(source.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(wide.size()), wide.data()), 1);
    ASSERT_EQ(TIFFRewriteDirectory(tif), 1);
    TIFFClose(tif);

    Record record;
    ASSERT_TRUE(ReadExif(&record.r, WPath("source.tif").c_str()));
    std::vector<std::string> paths;
    for (const char* name : {"out.png", "out.jpg", "out.tif"}) {
        paths.push_back(Plain(name));
        ASSERT_EQ(WriteExifTags(&record.r, WPath(name).c_str()), 1) << name;
    }
    const std::vector<FileRead> reads = ReadFiles(paths);
    for (size_t i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(reads[i].xmp, packet);
        EXPECT_EQ(reads[i]["XMP-xmp:Rating"], "2");
        EXPECT_EQ(reads[i]["XMP-xmp:Label"], "caf\xC3\xA9");
    }
}

// A PNG's or TIFF's packet that still names an extension (a JPEG's packet
// joined by another program) is whole: in a JPEG result the name would send
// readers after an extension that is not there, and a result made from that
// result would say it went without its packet.
TEST_F(ExifXmpTest, AWholePacketLosesAStaleExtensionName) {
    const std::string packet =
        Packet(std::string(kXmpNs) + " xmlns:xmpNote='http://ns.adobe.com/xmp/note/'",
               "xmp:Rating='2' xmpNote:HasExtendedXMP='0123456789ABCDEF0123456789ABCDEF'");
    ASSERT_TRUE(testjpeg::WriteBytes(Path("packet.xmp"), Bytes(packet)));
    const std::string source = Plain("source.png");
    RunExiftool({"-IFD0:Make=Camera", "-XMP<=" + Path("packet.xmp"), source});
    Record record;
    ASSERT_TRUE(ReadExif(&record.r, WPath("source.png").c_str()));
    EXPECT_TRUE(record.r.xmpExtensionFile.empty());
    Plain("out.jpg");
    ASSERT_EQ(WriteExifTags(&record.r, WPath("out.jpg").c_str()), 1);
    const FileRead read = ReadFile(Path("out.jpg"));
    EXPECT_EQ(read["XMP-xmp:Rating"], "2");
    EXPECT_EQ(read["XMP-xmpNote:HasExtendedXMP"], "(absent)");
    EXPECT_TRUE(LibraryReads(read.xmp));

    Record again;
    ASSERT_TRUE(ReadExif(&again.r, WPath("out.jpg").c_str()));
    EXPECT_TRUE(again.r.xmpExtensionFile.empty());
    Plain("again.jpg");
    EXPECT_EQ(WriteExifTags(&again.r, WPath("again.jpg").c_str()), 1);
}

// A TIFF's own packet of more properties than the XMP library is given
// (parsing 20,000 took it seconds a read) is read without it: exiv2 gets the
// directories alone, the record the packet as the file has it, and a result
// takes it byte for byte.
TEST_F(ExifXmpTest, ATiffsPacketTooLargeToParseIsKeptAsTheFileHasIt) {
    const std::string packet = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>" +
                               testexif::ExtendedPacket(20000).extension + "<?xpacket end='w'?>";
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(16, 12, 16 * 12);
    entries.push_back(testtiff::Ascii(TIFFTAG_ARTIST, "Ann Artist"));
    entries.push_back(testtiff::Entry{TIFFTAG_XMLPACKET, TIFF_BYTE, uint32_t(packet.size()),
                                      std::vector<uint8_t>(packet.begin(), packet.end())});
    ASSERT_TRUE(testjpeg::WriteBytes(Path("photo.tif"), testtiff::Assemble(entries, std::vector<uint8_t>(16 * 12, 7))));
    Record record;
    ASSERT_TRUE(ReadExif(&record.r, WPath("photo.tif").c_str()));
    EXPECT_EQ(record.r.width, 16);
    EXPECT_EQ(record.r.height, 12);
    ASSERT_NE(record.r.artist, nullptr);
    EXPECT_EQ(std::u16string(record.r.artist), u"Ann Artist");
    const ExifTagItem* item = FindTag(record.r, 700);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(item->Data()), item->length) == packet);

    Plain("out.tif");
    ASSERT_EQ(WriteExifTags(&record.r, WPath("out.tif").c_str()), 1);
    const ToolResult written = RunTool({"exiftool", "-b", "-XMP", "-IFD0:Artist", Path("out.tif")});
    EXPECT_TRUE(written.output == packet + "Ann Artist") << written.output.size();
}

}  // namespace exif_xmp_test
