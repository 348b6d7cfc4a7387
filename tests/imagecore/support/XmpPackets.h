// XMP packets as programs write them, for the tests and benchmarks of the
// packet's text edit: a header, the Descriptions given, the padding a
// packet keeps for edits in place, and the trailer.
#pragma once

#include <cstddef>
#include <string>

namespace testxmp {

constexpr const char kNamespaces[] =
    " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" xmlns:exif=\"http://ns.adobe.com/exif/1.0/\""
    " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";

// A packet of the Descriptions `descriptions` under rdf:RDF, and `padding`
// bytes of white space before its trailer (in lines of 100, as writers lay
// it out); without a trailer when `trailer` is false.
inline std::string Packet(const std::string& descriptions, size_t padding = 0, bool trailer = true) {
    std::string packet =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n" +
        descriptions + " </rdf:RDF>\n</x:xmpmeta>";
    if (!trailer)
        return packet;
    for (size_t i = 0; i < padding; ++i)
        packet += i % 100 == 0 ? '\n' : ' ';
    return packet + "\n<?xpacket end=\"w\"?>";
}

// One Description in element form of `properties` properties xmp:Note<n>
// (a long document-ancestor list has as many), each valued "note <n>" and
// `valueBytes` more, followed by the copies an edit removes (tiff:Artist,
// dc:creator).
inline std::string ManyPropertiesDescription(size_t properties, size_t valueBytes = 0) {
    std::string d = "  <rdf:Description rdf:about=\"\"" + std::string(kNamespaces) + ">\n";
    const std::string more(valueBytes, 'x');
    for (size_t i = 0; i < properties; ++i) {
        const std::string n = std::to_string(i);
        d += "   <xmp:Note" + n + ">note " + n + more + "</xmp:Note" + n + ">\n";
    }
    return d +
           "   <tiff:Artist>Old</tiff:Artist>\n"
           "   <dc:creator><rdf:Seq><rdf:li>Old</rdf:li></rdf:Seq></dc:creator>\n"
           "  </rdf:Description>\n";
}

}  // namespace testxmp
