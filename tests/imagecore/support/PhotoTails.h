// What phones and cameras keep after a JPEG's picture: a motion photo's
// video (an MP4 of a few boxes after the end marker, named in the XMP packet
// by its length, counted from the file's end) and an MPO's second picture
// (written by the project's own MPO writer with the template it ships).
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

}  // namespace testtail
