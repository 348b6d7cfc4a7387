// The text edit of an XMP packet: in packets as programs write them, only
// the bytes of the fixed properties change (the padding before the trailer
// taking up the difference), exiv2 reads the same statements but the fixed
// ones, what holds no property (text around the root, a comment never
// closed) is passed over, and a text that is not XML to be sure of is left
// as it was and told. A simple property's value is read as the edit finds it.
#include "imagecore/metadata/XmpTextEdit.h"

#include "imagecore/support/XmpPackets.h"

#include <exiv2/exiv2.hpp>
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

namespace xmp_text_edit_test {

namespace {

using Statements = std::vector<std::tuple<std::string, int, std::string>>;

// What exiv2 reads from a UTF-8 packet, in order; false when it cannot.
bool ReadStatements(const std::string& packet, Statements& out) {
    // Cleared first, so a packet exiv2 refuses leaves an empty list and not the statements of an
    // earlier call.
    out.clear();
    Exiv2::XmpData data;
    if (Exiv2::XmpParser::decode(data, packet) != 0)
        return false;
    for (const Exiv2::Xmpdatum& datum : data) {
        // A structure's statement is not a value a fix sets.
        const auto* value = dynamic_cast<const Exiv2::XmpValue*>(&datum.value());
        // The cast gives null for a value that is not one of exiv2's XMP kinds, and such a value
        // counts as no structure.
        const bool structure = value && value->xmpStruct() != Exiv2::XmpValue::xsNone;
        // A structure gets -1 in place of its type, which never equals xmpText, so Fixed leaves it
        // as it is when a fix would set a value.
        out.emplace_back(datum.key(), structure ? -1 : int(datum.typeId()), datum.toString());
    }
    // Sorted so that two lists compare equal whatever order exiv2 gave the statements in;
    // duplicates stay and still count.
    std::sort(out.begin(), out.end());
    return true;
}

// The statements of a packet once the fixes apply: a removed property goes
// with its items and qualifiers, a simple one set takes its value.
Statements Fixed(Statements statements, const std::vector<XmpPropertyFix>& fixes) {
    // This is the model the real edit is measured against. It works on exiv2's statements and not
    // on the text, so it shares no parsing with the edit.
    for (const XmpPropertyFix& fix : fixes) {
        const std::string key = fix.key;
        const auto of = [&](const auto& s) {
            const std::string& k = std::get<0>(s);
            // Takes the property itself and what lies below it. For Xmp.dc.creator that covers
            // Xmp.dc.creator[1] but not a longer name that merely begins the same way, since a
            // bracket or a slash has to follow the key.
            return k == key || k.rfind(key + "[", 0) == 0 || k.rfind(key + "/", 0) == 0;
        };
        // A null value asks for removal. This has to come before the assignment below, which would
        // otherwise build a string from a null pointer.
        if (!fix.value) {
            statements.erase(std::remove_if(statements.begin(), statements.end(), of), statements.end());
            continue;
        }
        // Sets values that are there and adds none, so a fix for an absent property changes
        // nothing. Arrays and structures fail the type check and keep their content, as the case
        // with CreatorTool as a Seq expects.
        for (auto& s : statements)
            if (std::get<0>(s) == key && std::get<1>(s) == Exiv2::xmpText)
                std::get<2>(s) = fix.value;
    }
    // New values can change the order among statements with the same key, so the list is sorted
    // again to match what ReadStatements returns.
    std::sort(statements.begin(), statements.end());
    return statements;
}

// The target encoding comes before the source, in the order g_convert takes them; swapped, the
// call would decode the text wrongly.
std::string Converted(const std::string& text, const char* to, const char* from) {
    gsize written = 0;
    // The length is taken from the call and not from a terminator, because UTF-16 and UTF-32 text
    // has zero bytes inside it.
    gchar* out = g_convert(text.data(), gssize(text.size()), to, from, nullptr, &written, nullptr);
    EXPECT_NE(out, nullptr) << from << " to " << to;
    // A failed conversion is recorded as a test failure and yields an empty string; g_free accepts
    // the null pointer that is left.
    std::string result = out ? std::string(out, written) : std::string();
    g_free(out);
    return result;
}

// A packet without the white space before its trailer, to compare packets
// whose padding differs.
std::string WithoutPadding(std::string packet) {
    // Searched from the end, so the last trailer counts. A packet without one comes back
    // unchanged.
    const size_t trailer = packet.rfind("<?xpacket end");
    if (trailer == std::string::npos)
        return packet;
    size_t at = trailer;
    // Steps back over blanks and line breaks until something else or the start of the text. The
    // line break right after the root goes too, so this is for comparing two packets treated
    // alike, not for comparing with a raw one.
    while (at > 0 && std::string_view(" \t\r\n").find(packet[at - 1]) != std::string_view::npos)
        --at;
    return packet.erase(at, trailer - at);
}

// Applies the edits in turn, each to the first match in the text as it stands by then. An edit's
// search text must therefore be distinct enough that its first match is the intended one. One that
// is not found fails the test, so an expectation cannot quietly turn into no change.
std::string Replaced(std::string text, const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

// Null removes a property, text sets it. The creator tool holds an ampersand, quotes and angle
// brackets because their escaping depends on the place: element text gets &gt; and plain quotes, a
// single-quoted attribute keeps both the quotes and the closing bracket, and a double-quoted one
// needs &quot;.
const std::vector<XmpPropertyFix> kFixes = {
    {"Xmp.tiff.Orientation", "1"},  {"Xmp.tiff.Artist", nullptr},  {"Xmp.dc.creator", nullptr},
    {"Xmp.dc.rights", nullptr},     {"Xmp.exif.DateTimeOriginal", nullptr},
    {"Xmp.xmp.CreatorTool", "A & \"B\" <C>"},
};

// Held as a std::string so that the packets below can join it to literals with +.
const std::string kNs = testxmp::kNamespaces;

}  // namespace

TEST(XmpTextEditTest, ChangesOnlyTheFixedPropertiesOfPacketsAsProgramsWriteThem) {
    // Has to run before the first packet is decoded, since the test compares exiv2's reading
    // before and after the edit.
    InitialiseExiv2();
    // The rating is named by no fix, so it shows that a neighbour between two fixed properties
    // stays as it was.
    const std::string elements = "  <rdf:Description rdf:about=\"\"" + kNs +
                                 ">\n"
                                 "   <tiff:Orientation>6</tiff:Orientation>\n"
                                 "   <tiff:Artist>Old &amp; Co</tiff:Artist>\n"
                                 "   <xmp:CreatorTool>Cam</xmp:CreatorTool>\n"
                                 "   <xmp:Rating>3</xmp:Rating>\n"
                                 "   <exif:DateTimeOriginal>2020-01-02T03:04:05</exif:DateTimeOriginal>\n"
                                 "  </rdf:Description>\n";
    // A removal takes the line break and indent before the property with it, so no blank line
    // remains. In UTF-8 the artist gives back 43 bytes and the date 70, while the tool's value
    // grows from 3 to 21. The text thus shrinks by 95 bytes, which the padding has to gain for the
    // packet to keep its length.
    const std::vector<std::pair<std::string, std::string>> elementEdits = {
        {">6<", ">1<"},
        {"\n   <tiff:Artist>Old &amp; Co</tiff:Artist>", ""},
        {">Cam<", ">A &amp; \"B\" &lt;C&gt;<"},
        {"\n   <exif:DateTimeOriginal>2020-01-02T03:04:05</exif:DateTimeOriginal>", ""},
    };
    // The edits say which bytes should differ, written in UTF-8 whatever the encoding under test.
    // Fields a case leaves out take the defaults: length kept, the common fixes, and exiv2 able to
    // read the packet. Among the cases with their own fixes, the one on nested paths counts array
    // items from 1: [2] is the item with 31738. Its paths to a fourth item and to a length
    // directly under the first item match nothing, and the expected edits show that nothing is
    // added for them.
    const struct {
        const char* name;
        std::string packet;  // UTF-8
        std::vector<std::pair<std::string, std::string>> edits;
        const char* encoding = "UTF-8";
        bool keepsLength = true;
        std::vector<XmpPropertyFix> fixes = kFixes;
        // exiv2 registers a known prefix bound to another URI for that URI,
        // for the whole process: it is not given such a packet.
        bool exiv2Reads = true;
        // What exiv2 reads as fixed, when not `fixes`.
        std::vector<XmpPropertyFix> read = {};
    } cases[] = {
        {"attributes, one a line",
         testxmp::Packet("  <rdf:Description rdf:about=\"\"" + kNs +
                             "\n    tiff:Orientation=\"6\"\n    tiff:Artist=\"Old\"\n    xmp:CreatorTool='Cam'"
                             "\n    xmp:Rating=\"3\"/>\n",
                         300),
         {{"\"6\"", "\"1\""}, {"\n    tiff:Artist=\"Old\"", ""}, {"'Cam'", "'A &amp; \"B\" &lt;C>'"}}},
        {"elements", testxmp::Packet(elements, 300), elementEdits},
        {"arrays and a structure",
         testxmp::Packet("  <rdf:Description rdf:about=\"\"" + kNs +
                             ">\n"
                             "   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>Old</rdf:li>\n    </rdf:Seq>\n"
                             "   </dc:creator>\n"
                             "   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) Old</rdf:li></rdf:Alt>"
                             "</dc:rights>\n"
                             "   <dc:subject><rdf:Bag><rdf:li>kept</rdf:li></rdf:Bag></dc:subject>\n"
                             "   <xmp:CreatorTool><rdf:Seq><rdf:li>Cam</rdf:li></rdf:Seq></xmp:CreatorTool>\n"
                             "   <tiff:Orientation rdf:parseType=\"Resource\"><xmp:Label>6</xmp:Label>"
                             "</tiff:Orientation>\n"
                             "  </rdf:Description>\n",
                         300),
         {{"\n   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>Old</rdf:li>\n    </rdf:Seq>\n   </dc:creator>", ""},
          {"\n   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">(c) Old</rdf:li></rdf:Alt></dc:rights>", ""}}},
        {"two Descriptions, empty and resource forms",
         testxmp::Packet("  <rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                         "    tiff:Artist=\"Old\" tiff:Make=\"Cam\">\n"
                         "   <tiff:Orientation/>\n"
                         "  </rdf:Description>\n"
                         "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\""
                         " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">\n"
                         "   <xmp:CreatorTool rdf:resource=\"http://example.com/cam\"/>\n"
                         "   <exif:DateTimeOriginal>2020</exif:DateTimeOriginal></rdf:Description>\n",
                         300),
         {{"\n    tiff:Artist=\"Old\"", ""},
          {"<tiff:Orientation/>", "<tiff:Orientation>1</tiff:Orientation>"},
          {"\"http://example.com/cam\"", "\"A &amp; &quot;B&quot; &lt;C>\""},
          {"\n   <exif:DateTimeOriginal>2020</exif:DateTimeOriginal>", ""}}},
        {"another prefix for the namespace, the prefix for another",
         testxmp::Packet("  <rdf:Description rdf:about=\"\" xmlns:t=\"http://ns.adobe.com/tiff/1.0/\"\n"
                         "    xmlns:tiff=\"http://example.com/not-tiff/\" t:Artist=\"Old\" tiff:Artist=\"Kept\">\n"
                         "   <t:Orientation>6</t:Orientation>\n"
                         "   <tiff:Orientation>8</tiff:Orientation>\n"
                         "  </rdf:Description>\n",
                         300),
         {{" t:Artist=\"Old\"", ""}, {"<t:Orientation>6<", "<t:Orientation>1<"}},
         "UTF-8",
         true,
         kFixes,
         false},
        {"comments and CDATA that look like properties",
         testxmp::Packet("  <rdf:Description rdf:about=\"\"" + kNs +
                             ">\n"
                             "   <!-- <tiff:Artist>Old</tiff:Artist> tiff:Orientation=\"6\" -->\n"
                             "   <xmp:Label><![CDATA[<tiff:Artist>Old</tiff:Artist>]]></xmp:Label>\n"
                             "   <tiff:Orientation><![CDATA[6]]><!-- 6 --></tiff:Orientation>\n"
                             "   <?look <tiff:Artist>Old</tiff:Artist>?>\n"
                             "  </rdf:Description>\n",
                         300),
         {{"<![CDATA[6]]><!-- 6 -->", "1"}}},
        {"UTF-16 big-endian without mark, as a TIFF holds it", testxmp::Packet(elements, 300), elementEdits,
         "UTF-16BE"},
        {"UTF-32 little-endian with its mark", "\xEF\xBB\xBF" + testxmp::Packet(elements, 300), elementEdits,
         "UTF-32LE"},
        {"padding too short",
         testxmp::Packet(elements, 3),
         {{">Cam<", ">A value far longer than the padding<"}},
         "UTF-8",
         false,
         {{"Xmp.xmp.CreatorTool", "A value far longer than the padding"}}},
        {"no trailer", testxmp::Packet(elements, 0, false), elementEdits, "UTF-8", false},
        // Not well-formed, but what a property is can be told: exiv2 reads
        // none of them.
        {"text before the trailer",
         Replaced(testxmp::Packet(elements, 300), {{"</x:xmpmeta>", "</x:xmpmeta>\nwritten by a camera"}}),
         elementEdits, "UTF-8", true, kFixes, false},
        {"a comment never closed after the root", testxmp::Packet(elements, 300) + "\n<!-- note", elementEdits,
         "UTF-8", true, kFixes, false},
        {"a comment never closed in a Description, the trailer in it",
         testxmp::Packet("  <rdf:Description rdf:about=\"\"" + kNs +
                             " tiff:Artist=\"Old\" tiff:Orientation=\"6\">\n"
                             "   <!-- <tiff:Artist>Old</tiff:Artist>\n  </rdf:Description>\n",
                         300),
         {{" tiff:Artist=\"Old\"", ""}, {"\"6\"", "\"1\""}}, "UTF-8", false, kFixes, false},
        {"values inside an array of structures, by their paths, in each form",
         testxmp::Packet("  <rdf:Description rdf:about=\"\""
                         " xmlns:Container=\"http://ns.google.com/photos/1.0/container/\""
                         " xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\">\n"
                         "   <Container:Directory>\n    <rdf:Seq>\n"
                         "     <rdf:li rdf:parseType=\"Resource\">\n"
                         "      <Container:Item Item:Semantic=\"Primary\" Item:Length=\"0\"/>\n     </rdf:li>\n"
                         "     <rdf:li rdf:parseType=\"Resource\">\n"
                         "      <Container:Item Item:Semantic=\"GainMap\" Item:Length=\"31738\"/>\n     </rdf:li>\n"
                         "     <rdf:li><rdf:Description><Container:Item rdf:parseType=\"Resource\">"
                         "<Item:Length>512</Item:Length><Item:Mime>video/mp4</Item:Mime>"
                         "</Container:Item></rdf:Description></rdf:li>\n"
                         "    </rdf:Seq>\n   </Container:Directory>\n  </rdf:Description>\n",
                         300),
         {{"\"31738\"", "\"9\""}, {">512<", ">1024<"}, {"<Item:Mime>video/mp4</Item:Mime>", ""}},
         "UTF-8",
         true,
         {{"Xmp.Container.Directory[2]/Container:Item/Item:Length", "9"},
          {"Xmp.Container.Directory[3]/Container:Item/Item:Length", "1024"},
          {"Xmp.Container.Directory[3]/Container:Item/Item:Mime", nullptr},
          {"Xmp.Container.Directory[4]/Container:Item/Item:Length", "7"},
          {"Xmp.Container.Directory[1]/Item:Length", "7"}}},
        {"a value XML cannot hold removes the copy",
         testxmp::Packet(elements, 300),
         {{"\n   <xmp:CreatorTool>Cam</xmp:CreatorTool>", ""}},
         "UTF-8",
         true,
         {{"Xmp.xmp.CreatorTool", "bell \a"}},
         true,
         {{"Xmp.xmp.CreatorTool", nullptr}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One side is a std::string, so this compares the characters; two plain char pointers
        // would compare addresses.
        const std::string original = c.encoding == std::string("UTF-8") ? c.packet
                                                                        : Converted(c.packet, c.encoding, "UTF-8");
        std::string packet = original;
        // One matching fix is enough for kChanged, even when others in the list find nothing. The
        // test stops here on any other result, because the comparisons below need an edited
        // packet.
        ASSERT_EQ(EditXmpPacketText(packet, c.fixes.data(), c.fixes.size()), XmpTextEdit::kChanged);
        const std::string edited =
            c.encoding == std::string("UTF-8") ? packet : Converted(packet, "UTF-8", c.encoding);
        // Built from the packet before the edit, and also the measure of length where the padding
        // cannot help. With 3 characters of padding asked for, replacing Cam by a value of 35
        // characters must make the packet 32 bytes longer. Without a usable trailer, removals make
        // it shorter by exactly what they took out.
        const std::string expected = Replaced(c.packet, c.edits);
        EXPECT_EQ(WithoutPadding(edited), WithoutPadding(expected)) << "only the fixed properties change";
        // (The cases whose padding falls short are in UTF-8.)
        EXPECT_EQ(packet.size(), c.keepsLength ? original.size() : expected.size());
        // Four bytes cover a UTF-32 mark whole. In UTF-16 without a mark they are the first two
        // characters, whose zero bytes are what shows the byte order.
        EXPECT_EQ(packet.compare(0, 4, original, 0, 4), 0) << "the encoding and its mark stay";
        Statements before, after;
        // A second check that does not depend on the expected bytes: the edited text must also
        // mean the right thing to another parser.
        if (c.exiv2Reads) {
            // Given the UTF-8 form, as is the edited text below, so that an encoding case compares
            // the same statements.
            ASSERT_TRUE(ReadStatements(c.packet, before));
            ASSERT_TRUE(ReadStatements(edited, after));
            // The list in read replaces the fixes where the outcome differs from the request. A
            // bell character cannot be written in XML 1.0, so the fix that sets it is expected to
            // act as a removal.
            EXPECT_EQ(after, Fixed(before, c.read.empty() ? c.fixes : c.read));
        }
        // Once done, the edit finds nothing more to do.
        EXPECT_EQ(EditXmpPacketText(packet, c.fixes.data(), c.fixes.size()), XmpTextEdit::kUnchanged);
    }
}

TEST(XmpTextEditTest, LeavesAPacketWithNothingToFixByteForByte) {
    // The tool's value is escaped differently from how the edit writes it in an element: &quot;
    // for the quotes and a bare closing bracket. It still stands for A & "B" <C>, so values have
    // to be compared after decoding; comparing the raw text would rewrite a packet that is already
    // right.
    const std::string elements = "  <rdf:Description rdf:about=\"\"" + kNs +
                                 ">\n   <tiff:Orientation>1</tiff:Orientation>\n"
                                 "   <xmp:CreatorTool>A &amp; &quot;B&quot; &lt;C></xmp:CreatorTool>\n"
                                 "  </rdf:Description>\n";
    const std::vector<std::string> packets = {
        testxmp::Packet(elements, 100),
        // Not XML at all, but without a name of the fixes: never tokenized.
        "<!DOCTYPE x [<!ENTITY a 'b'>]><x>&a;</x>",
        Converted(testxmp::Packet(elements, 100), "UTF-16LE", "UTF-8"),
    };
    // Two fixes are already met and one names a property that is not there. The last two come
    // close without matching: an unknown prefix with a local name the packet does have, and an
    // item index on a property that is simple and not an array.
    const std::vector<XmpPropertyFix> fixes = {{"Xmp.tiff.Orientation", "1"},
                                               {"Xmp.xmp.CreatorTool", "A & \"B\" <C>"},
                                               {"Xmp.tiff.Artist", nullptr},
                                               {"Xmp.nosuchprefix.Orientation", nullptr},
                                               {"Xmp.tiff.Orientation[1]", nullptr}};
    for (const std::string& original : packets) {
        std::string packet = original;
        // The result and the bytes are checked separately, since a packet rewritten to an
        // equivalent form would pass a check of the result alone.
        EXPECT_EQ(EditXmpPacketText(packet, fixes.data(), fixes.size()), XmpTextEdit::kUnchanged);
        EXPECT_EQ(packet, original);
    }
}

TEST(XmpTextEditTest, LeavesAndTellsTextThatIsNotXmlToBeSureOf) {
    // Opens a Description and leaves it open. The cases that use it have to add the end tag
    // themselves, and the one about a missing end tag does so by leaving it off.
    const std::string d = "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\">";
    // Closes the root elements around whatever it is given, so a fault in the body is the only one
    // in the text. There is no packet header or trailer here.
    const auto rdf = [](const std::string& body) {
        return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
               "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
               body + "</rdf:RDF></x:xmpmeta>";
    };
    const std::string artist = "<tiff:Artist>Old</tiff:Artist>";
    // The last two cases damage the encoding and not the markup. A single extra byte makes the
    // UTF-16 length odd. The bytes 00 D8 read little-endian as 0xD800, half of a surrogate pair
    // with no other half; they are given with a length of 2 because the first is zero and would
    // end a C string.
    const struct {
        const char* name;
        std::string packet;
    } cases[] = {
        {"a DOCTYPE", "<!DOCTYPE x:xmpmeta [<!ENTITY a 'b'>]>" + rdf(d + artist + "</rdf:Description>")},
        {"an end tag missing", rdf(d + artist)},
        {"end tags crossed", rdf(d + "<tiff:Artist>Old</rdf:Description></tiff:Artist>")},
        {"a property a comment never closed leaves open", rdf(d + "<tiff:Artist>Old<!-- </tiff:Artist></rdf:Description>")},
        {"an unterminated CDATA", rdf(d + "<tiff:Artist><![CDATA[Old</tiff:Artist></rdf:Description>")},
        {"an unterminated attribute",
         rdf("<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Artist=\"Old/>")},
        {"a prefix not declared", rdf("<rdf:Description>" + artist + "</rdf:Description>")},
        {"an entity not defined", rdf(d + "<tiff:Artist>&old;</tiff:Artist></rdf:Description>")},
        {"a character XML does not have", rdf(d + "<tiff:Artist>&#1;</tiff:Artist></rdf:Description>")},
        {"'<' in an attribute", rdf("<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Artist=\"<\"/>")},
        {"a second root", rdf(d + artist + "</rdf:Description>") + "<x/>"},
        {"UTF-16 cut inside a character", Converted(rdf(d + artist + "</rdf:Description>"), "UTF-16BE", "UTF-8") + "a"},
        {"UTF-16 with a lone surrogate",
         Converted(rdf(d + artist + "</rdf:Description>"), "UTF-16LE", "UTF-8") + std::string("\x00\xD8", 2)},
    };
    // The cases all contain the name this fix looks for. That matters because a text without any
    // fixed name is not tokenized and would come back as unchanged, however broken it is.
    const XmpPropertyFix fixes[] = {{"Xmp.tiff.Artist", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string packet = c.packet;
        // Unreadable is kept apart from unchanged, so a caller can tell a copy that may still be
        // in the packet from one that was never there.
        EXPECT_EQ(EditXmpPacketText(packet, fixes, 1), XmpTextEdit::kUnreadable);
        // Some faults come after the property, as with the second root, where the artist has
        // already been passed. The packet must still be untouched, so no removal may show before
        // the whole text has been accepted.
        EXPECT_EQ(packet, c.packet);
    }
}

// A simple property's value, in each form the edit finds a fix's, when the
// text tells it for sure.
TEST(XmpTextEditTest, ReadsASimplePropertysValue) {
    constexpr const char* kKey = "Xmp.xmpNote.HasExtendedXMP";
    const std::string ns = " xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"";
    // The body begins inside the start tag of the Description and has to close it. Attribute cases
    // therefore start with a space and end with a closing bracket, while element cases start with
    // that bracket.
    const auto packet = [&](const std::string& body) {
        return testxmp::Packet("  <rdf:Description rdf:about=\"\"" + ns + body + "\n  </rdf:Description>\n", 100);
    };
    // A property found twice is accepted if both places agree, here an attribute and an element
    // with AB. AB and CD together are unreadable, since picking either would be a guess. An array
    // is unreadable too and not absent: the property is there but has no single value.
    const struct {
        const char* name;
        std::string packet;
        XmpValueRead read;
        std::string value;
    } cases[] = {
        {"an attribute", packet(" xmpNote:HasExtendedXMP='A&amp;B'>"), XmpValueRead::kFound, "A&B"},
        {"an element", packet("><xmpNote:HasExtendedXMP>AB</xmpNote:HasExtendedXMP>"), XmpValueRead::kFound, "AB"},
        {"a resource", packet("><xmpNote:HasExtendedXMP rdf:resource='AB'/>"), XmpValueRead::kFound, "AB"},
        {"twice the same", packet(" xmpNote:HasExtendedXMP='AB'><xmpNote:HasExtendedXMP>AB</xmpNote:HasExtendedXMP>"),
         XmpValueRead::kFound, "AB"},
        {"in UTF-16", Converted(packet(" xmpNote:HasExtendedXMP='AB'>"), "UTF-16LE", "UTF-8"), XmpValueRead::kFound,
         "AB"},
        {"only in a comment", packet("><!-- xmpNote:HasExtendedXMP='AB' -->"), XmpValueRead::kAbsent, ""},
        {"another namespace", testxmp::Packet("  <rdf:Description xmlns:xmpNote='http://example.com/'"
                                              " xmpNote:HasExtendedXMP='AB'/>\n"),
         XmpValueRead::kAbsent, ""},
        {"twice, two values", packet(" xmpNote:HasExtendedXMP='AB'><xmpNote:HasExtendedXMP>CD</xmpNote:HasExtendedXMP>"),
         XmpValueRead::kUnreadable, ""},
        {"an array", packet("><xmpNote:HasExtendedXMP><rdf:Seq><rdf:li>AB</rdf:li></rdf:Seq></xmpNote:HasExtendedXMP>"),
         XmpValueRead::kUnreadable, ""},
        {"not XML to be sure of", packet(" xmpNote:HasExtendedXMP='AB'>") + "<x/>", XmpValueRead::kUnreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Absent and unreadable must both clear the output, so a value from an earlier call cannot
        // be taken for this packet's.
        std::string value = "stale";
        EXPECT_EQ(ReadXmpPacketValue(c.packet, kKey, value), c.read);
        EXPECT_EQ(value, c.value);
    }
}

// A packet of tens of thousands of properties, as a photo editor's long
// document history makes it: its copies go in one pass, everything else
// and its length stay.
TEST(XmpTextEditTest, EditsALargePacketWhole) {
    // The 2000 asks for padding, as in the other packets. The edit only shortens this text, so the
    // padding has to grow to keep the length.
    const std::string original = testxmp::Packet(testxmp::ManyPropertiesDescription(40000), 2000);
    std::string packet = original;
    const XmpPropertyFix fixes[] = {{"Xmp.tiff.Artist", nullptr}, {"Xmp.dc.creator", nullptr}};
    ASSERT_EQ(EditXmpPacketText(packet, fixes, 2), XmpTextEdit::kChanged);
    EXPECT_EQ(packet.size(), original.size());
    // The two properties stand next to each other and are taken out as one run of 102 bytes, 34
    // for the artist and 68 for the creator. Replaced fails the test if the generated packet does
    // not contain the run in exactly this form.
    const std::string copies = "\n   <tiff:Artist>Old</tiff:Artist>"
                               "\n   <dc:creator><rdf:Seq><rdf:li>Old</rdf:li></rdf:Seq></dc:creator>";
    // Compared inside EXPECT_TRUE so that a mismatch does not print two packets of this size.
    EXPECT_TRUE(WithoutPadding(packet) == WithoutPadding(Replaced(original, {{copies, ""}})));
    EXPECT_EQ(EditXmpPacketText(packet, fixes, 2), XmpTextEdit::kUnchanged);
}

// After exiv2 parsed a packet that binds the standard prefix tiff to another
// namespace, whether the edit still removes tiff:Artist.
bool RemovesArtistAfterAForeignBinding() {
    InitialiseExiv2();
    Exiv2::XmpData data;
    // The decoded data and the result are not used. The call is made for what it leaves behind in
    // exiv2, the prefix tiff bound to the other namespace.
    Exiv2::XmpParser::decode(data, testxmp::Packet("  <rdf:Description rdf:about=\"\" "
                                                   "xmlns:tiff=\"http://example.com/not-tiff/\" tiff:Artist=\"x\"/>\n"));
    // This packet binds tiff to its standard namespace again. An edit that asked exiv2 for the
    // namespace of the prefix would now look for the wrong one and miss the artist.
    std::string packet = testxmp::Packet(testxmp::ManyPropertiesDescription(2));
    const XmpPropertyFix fix = {"Xmp.tiff.Artist", nullptr};
    // Both halves are needed: the edit must report a change, and the name must be gone from the
    // text, not just given another value.
    return EditXmpPacketText(packet, &fix, 1) == XmpTextEdit::kChanged && packet.find("tiff:Artist") == std::string::npos;
}

// exiv2 takes the namespace a packet it parses binds a standard prefix to
// for the whole process: after the album read such a photo, the edit still
// finds the copies of the fields under their standard namespaces. (In a
// process of its own: exiv2 keeps what it took.)
TEST(XmpTextEditTest, APrefixAPhotoBoundElsewhereDoesNotMisleadLaterEdits) {
    // The death test runs the function in a child process, so the foreign binding ends with the
    // child and the other tests in this program do not see it. A child cannot return a bool, so
    // the answer travels as its exit status, with 0 meaning the artist was removed.
    EXPECT_EXIT(std::exit(RemovesArtistAfterAForeignBinding() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace xmp_text_edit_test
