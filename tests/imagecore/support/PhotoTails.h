// What phones and cameras keep after a JPEG's picture: a motion photo's
// video (an MP4 of a few boxes after the end marker, named in the XMP packet
// by its length, counted from the file's end), an MPO's second picture
// (written by the project's own MPO writer with the template it ships), and
// the pictures a first one's MP index lists after it (an HDR photo's gain
// map, described by its packet, a camera's large preview, a stereo pair's
// other view).
#pragma once

#include "imagecore/MpoFile.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testtail {

// An MP4 of a type box, an empty free box, a media box of `mediaBytes`
// patterned bytes (every byte value, 0xFF 0xD9 among them) and a movie box.
inline std::vector<uint8_t> Mp4(size_t mediaBytes) {
    std::vector<uint8_t> out;
    const auto box = [&out](const char* type, const std::vector<uint8_t>& body) {
        const size_t size = 8 + body.size();
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(size >> shift));
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), body.begin(), body.end());
    };
    const std::string brands = std::string("isom\0\0\2\0isomiso2mp41", 20);
    box("ftyp", std::vector<uint8_t>(brands.begin(), brands.end()));
    box("free", {});
    std::vector<uint8_t> media(mediaBytes);
    for (size_t i = 0; i < media.size(); ++i)
        media[i] = uint8_t(i * 7 + i / 251);
    box("mdat", media);
    box("moov", std::vector<uint8_t>(100, 0));
    return out;
}

// The packet of a motion photo whose video is the last `videoBytes` bytes.
inline std::string MotionPacket(size_t videoBytes) {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
           "xmlns:GCamera='http://ns.google.com/photos/1.0/camera/' GCamera:MicroVideo='1' "
           "GCamera:MicroVideoVersion='1' GCamera:MicroVideoOffset='" +
           std::to_string(videoBytes) + "'/></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
}

// The JPEG with the packet after its start marker, then the video.
inline std::vector<uint8_t> MotionPhoto(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& video) {
    std::vector<uint8_t> out = testjpeg::WithSegment(jpeg, testexif::XmpApp1(MotionPacket(video.size())));
    out.insert(out.end(), video.begin(), video.end());
    return out;
}

// Two encodings (each beginning with its JFIF segment) joined as the stereo
// writer joins them; empty on failure.
inline std::vector<uint8_t> Mpo(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right) {
    const std::u16string templatePath = plat::JoinPath(plat::JoinPath(plat::ProgramFolder(), u"basic"), u"mpoApp2.dat");
    const std::vector<uint8_t> templ = testjpeg::ReadBytes(plat::ToNativePath(templatePath));
    std::vector<uint8_t> out;
    AssembleMpo(left.data(), left.size(), right.data(), right.size(), templ.data(), templ.size(), &out);
    return out;
}

// MP picture types, as the index's attributes give them.
constexpr uint32_t kMpPrimary = 0x030000;     // a baseline MP primary picture
constexpr uint32_t kMpUndefined = 0;          // as an HDR photo's gain map is listed
constexpr uint32_t kMpLargePreview = 0x010001;
constexpr uint32_t kMpDisparity = 0x020002;   // a view of a stereo pair

struct MpPicture {
    uint32_t type;
    std::vector<uint8_t> jpeg;
};

// The first picture with an MP index (a little-endian one, in an APP2
// segment right after its start marker) listing it, of `firstType`, and the
// pictures that follow it, in their order.
inline std::vector<uint8_t> WithPicturesAfter(const std::vector<uint8_t>& first, uint32_t firstType,
                                              const std::vector<MpPicture>& after) {
    const uint32_t count = uint32_t(after.size() + 1);
    constexpr uint32_t kHeaderAt = 10;                   // SOI, marker, length, "MPF\0"
    constexpr uint32_t kEntriesAt = 8 + 2 + 3 * 12 + 4;  // from the header
    std::vector<uint8_t> segment = {0xFF, 0xE2, 0, 0, 'M', 'P', 'F', 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0};
    const auto u16 = [&segment](uint32_t v) {
        segment.push_back(uint8_t(v));
        segment.push_back(uint8_t(v >> 8));
    };
    const auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(0xB000), u16(7), u32(4), segment.insert(segment.end(), {'0', '1', '0', '0'});
    u16(0xB001), u16(4), u32(1), u32(count);
    u16(0xB002), u16(7), u32(16 * count), u32(kEntriesAt);
    u32(0);
    const uint32_t firstSize = uint32_t(first.size() + 8 + kEntriesAt + 16 * count);
    u32(firstType), u32(firstSize), u32(0), u32(0);
    uint32_t at = firstSize;
    for (const MpPicture& picture : after) {
        u32(picture.type), u32(uint32_t(picture.jpeg.size())), u32(at - kHeaderAt), u32(0);
        at += uint32_t(picture.jpeg.size());
    }
    segment[2] = uint8_t((segment.size() - 2) >> 8);
    segment[3] = uint8_t(segment.size() - 2);
    std::vector<uint8_t> out = testjpeg::WithSegment(first, segment);
    for (const MpPicture& picture : after)
        out.insert(out.end(), picture.jpeg.begin(), picture.jpeg.end());
    return out;
}

// The packet of an HDR photo as phones write it (no padding, no wrapper): the
// gain map's version and a container directory of the photo and its gain map
// of `gainMapBytes`, then, when `videoBytes` is not 0, its motion video.
inline std::string GainMapPacket(size_t gainMapBytes, size_t videoBytes = 0) {
    const auto item = [](const char* semantic, const char* mime, size_t length) {
        return std::string("<rdf:li rdf:parseType='Resource'><Container:Item Item:Semantic='") + semantic +
               "' Item:Mime='" + mime + "'" + (length ? " Item:Length='" + std::to_string(length) + "'" : "") +
               "/></rdf:li>";
    };
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description xmlns:Container='http://ns.google.com/photos/1.0/container/' "
           "xmlns:Item='http://ns.google.com/photos/1.0/container/item/' "
           "xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/' hdrgm:Version='1.0'>"
           "<Container:Directory><rdf:Seq>" +
           item("Primary", "image/jpeg", 0) + item("GainMap", "image/jpeg", gainMapBytes) +
           (videoBytes ? item("MotionPhoto", "video/mp4", videoBytes) : std::string()) +
           "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// A grey gain map of `width` x `height`, with the packet a gain map carries.
inline std::vector<uint8_t> GainMap(int width, int height) {
    testjpeg::JpegSource source;
    source.width = width;
    source.height = height;
    source.components = 1;
    source.space = JCS_GRAYSCALE;
    source.quality = 85;
    // Smooth, as a gain map is, and unlike itself turned or mirrored.
    source.sample = [width, height](int x, int y, int) { return 20 + x * 180 / width + y * 50 / height; };
    return testjpeg::WithSegment(
        testjpeg::MakeJpeg(source),
        testexif::XmpApp1("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
                          "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                          "xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/' hdrgm:Version='1.0' "
                          "hdrgm:GainMapMax='6.6'/></rdf:RDF></x:xmpmeta>"));
}

}  // namespace testtail
