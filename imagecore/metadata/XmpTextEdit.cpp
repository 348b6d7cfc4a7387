// The text pass over an XMP packet: the packet brought to UTF-8 when it is
// in another encoding, tokenized once (elements, attributes, comments, CDATA,
// processing instructions, references, namespace scopes), the fixed
// properties' bytes replaced as the pass meets them, the padding before the
// trailer taken or given back, and the text brought back to its encoding.
// Only the scopes' namespace bindings are kept as the pass goes.
#include "imagecore/metadata/XmpTextEdit.h"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::string_view kRdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr size_t kNone = std::string_view::npos;
// Padding given back goes in lines of this many characters, as packet
// writers lay it out.
constexpr size_t kPaddingLine = 100;

// A packet's encoding, by its byte-order mark or, without one, by where the
// zero bytes of its first character fall.
struct XmpEncoding {
    const char* name = nullptr;  // for g_convert; null: UTF-8
    size_t unit = 1;             // bytes of a code unit
    bool bigEndian = false;
};

XmpEncoding XmpEncodingOf(std::string_view packet) {
    uint8_t b[4] = {1, 1, 1, 1};
    std::memcpy(b, packet.data(), std::min<size_t>(packet.size(), 4));
    const bool whole = packet.size() >= 4;
    if (whole && b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0)
        return {"UTF-32LE", 4, false};
    if (whole && b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF)
        return {"UTF-32BE", 4, true};
    if (b[0] == 0xFF && b[1] == 0xFE)
        return {"UTF-16LE", 2, false};
    if (b[0] == 0xFE && b[1] == 0xFF)
        return {"UTF-16BE", 2, true};
    if (whole && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] != 0)
        return {"UTF-32BE", 4, true};
    if (whole && b[0] != 0 && b[1] == 0 && b[2] == 0 && b[3] == 0)
        return {"UTF-32LE", 4, false};
    if (b[0] == 0 && b[1] != 0)
        return {"UTF-16BE", 2, true};
    if (b[0] != 0 && b[1] == 0)
        return {"UTF-16LE", 2, false};
    return {};
}

// Whether an ASCII name occurs in the packet's own encoding: a property of
// that local name cannot be there otherwise, as names hold no references.
bool XmpHoldsName(std::string_view packet, const XmpEncoding& encoding, std::string_view name) {
    std::string encoded(name.size() * encoding.unit, '\0');
    for (size_t i = 0; i < name.size(); ++i)
        encoded[i * encoding.unit + (encoding.bigEndian ? encoding.unit - 1 : 0)] = name[i];
    return memmem(packet.data(), packet.size(), encoded.data(), encoded.size()) != nullptr;
}

// Code units of UTF-8 text in the packet's encoding.
size_t XmpUnits(std::string_view utf8, const XmpEncoding& encoding) {
    if (encoding.unit == 1)
        return utf8.size();
    size_t units = 0;
    for (const char c : utf8) {
        const uint8_t byte = uint8_t(c);
        if ((byte & 0xC0) != 0x80)
            units += encoding.unit == 2 && byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsXmlChar(gunichar c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether a value can be written into XML as it is: UTF-8 of characters
// XML 1.0 allows.
bool XmlCanHold(const char* value) {
    if (!g_utf8_validate(value, -1, nullptr))
        return false;
    for (const char* p = value; *p; p = g_utf8_next_char(p))
        if (!IsXmlChar(g_utf8_get_char(p)))
            return false;
    return true;
}

bool IsNameByte(char c) {
    const uint8_t b = uint8_t(c);
    return b >= 0x80 || g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

// A reference (&name; or &#...;) at `at`: its end past the ';' and the
// character it stands for; false for one XML does not define without a DTD.
bool ReadXmlReference(std::string_view s, size_t at, size_t* end, gunichar* code) {
    size_t p = at + 1;
    if (p < s.size() && s[p] == '#') {
        const bool hex = ++p < s.size() && s[p] == 'x';
        p += hex ? 1 : 0;
        const size_t digits = p;
        uint32_t value = 0;
        for (; p < s.size() && (hex ? g_ascii_isxdigit(s[p]) : g_ascii_isdigit(s[p])); ++p)
            value = std::min<uint32_t>(value * (hex ? 16 : 10) + uint32_t(g_ascii_xdigit_value(s[p])), 0x110000);
        if (p == digits || p >= s.size() || s[p] != ';' || !IsXmlChar(value))
            return false;
        *end = p + 1;
        *code = value;
        return true;
    }
    static const struct {
        std::string_view name;
        char c;
    } kEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    for (const auto& entity : kEntities) {
        if (s.compare(p, entity.name.size(), entity.name) == 0) {
            *end = p + entity.name.size();
            *code = gunichar(entity.c);
            return true;
        }
    }
    return false;
}

void AppendCode(std::string& out, gunichar code) {
    char bytes[6];
    out.append(bytes, size_t(g_unichar_to_utf8(code, bytes)));
}

// An attribute's value as a reader has it: references replaced, each white
// space character (a line end counting as one) a space.
std::string XmlAttributeValue(std::string_view raw) {
    std::string value;
    for (size_t i = 0; i < raw.size();) {
        size_t end = 0;
        gunichar code = 0;
        if (raw[i] == '&' && ReadXmlReference(raw, i, &end, &code)) {
            AppendCode(value, code);
            i = end;
        } else if (raw[i] == '\r' || raw[i] == '\n' || raw[i] == '\t') {
            value += ' ';
            i += raw.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        } else {
            value += raw[i++];
        }
    }
    return value;
}

// Where `marker` ends from `from` on, or the end of `raw` without it.
size_t XmlPast(std::string_view raw, size_t from, std::string_view marker) {
    const size_t at = raw.find(marker, from);
    return at == kNone ? raw.size() : at + marker.size();
}

// An element's text content as a reader has it: references replaced, CDATA
// as it is, comments and processing instructions left out, line ends one
// line feed.
std::string XmlTextContent(std::string_view raw) {
    std::string value;
    for (size_t i = 0; i < raw.size();) {
        size_t end = 0;
        gunichar code = 0;
        if (raw.compare(i, 4, "<!--") == 0) {
            i = XmlPast(raw, i + 4, "-->");
        } else if (raw.compare(i, 2, "<?") == 0) {
            i = XmlPast(raw, i + 2, "?>");
        } else if (raw.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = XmlPast(raw, i + 9, "]]>"), close = std::max(i + 9, end - 3);
            for (size_t j = i + 9; j < close; ++j)
                if (raw[j] != '\r')
                    value += raw[j];
                else if (j + 1 >= close || raw[j + 1] != '\n')
                    value += '\n';
            i = end;
        } else if (raw[i] == '&' && ReadXmlReference(raw, i, &end, &code)) {
            AppendCode(value, code);
            i = end;
        } else if (raw[i] == '\r') {
            value += '\n';
            i += raw.compare(i, 2, "\r\n") == 0 ? 2 : 1;
        } else {
            value += raw[i++];
        }
    }
    return value;
}

// A value escaped for an element's content, or for an attribute quoted
// with `quote` (its white space as references, which a reader keeps).
std::string XmlEscaped(std::string_view value, char quote) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>' && !quote)
            out += "&gt;";
        else if (c == '\r')
            out += "&#xD;";
        else if (quote && c == quote)
            out += quote == '"' ? "&quot;" : "&apos;";
        else if (quote && c == '\n')
            out += "&#xA;";
        else if (quote && c == '\t')
            out += "&#x9;";
        else
            out += c;
    }
    return out;
}

// A step into a structured value: an array's item (1 on) or a structure's
// field, by namespace URI and local name.
struct XmpStep {
    size_t item = 0;  // 0: a field
    std::string uri;
    std::string_view local;
};

// A property a fix names, by namespace URI and local name, and the steps
// into its value to the value fixed (none for the property itself).
struct XmpTarget {
    std::string_view local;
    std::string uri;
    const char* value;  // null: removed
    bool read = false;  // only read: its values are gathered, nothing changes
    std::vector<XmpStep> path;
};

struct XmpSplice {
    size_t at, end;
    std::string text;
};

// One pass over a packet's UTF-8 text: false when it is not well-formed
// enough to tell what is a property; else the splices that apply the
// targets, in order, where the trailer and the padding before it are, and
// the values of the targets only read.
class XmpTextPass {
public:
    XmpTextPass(std::string_view text, const std::vector<XmpTarget>& targets) : s_(text), targets_(targets) {}

    bool Run();

    std::vector<XmpSplice> splices;
    size_t paddingAt = kNone, trailerAt = kNone;
    std::vector<std::string> values;
    bool valueNotSimple = false;  // a target read is an array or a structure

private:
    enum Role : uint8_t { kOther, kRdf, kDescription, kProperty };
    struct Frame {
        size_t nameAt, nameEnd;  // the qualified name, for the end tag
        size_t scopeMark;        // the bindings declared before the element
        size_t cursorMark;       // the cursors of the elements around it
        Role role;
    };
    // Where an open element stands on the way to a value a target's path
    // names, `depth` steps of it taken: an element whose value is that node
    // (a property, a field, an item; its children are fields when it is of
    // the resource parse type, its attributes when it is not), a structure's
    // rdf:Description, or an array whose items are counted.
    enum class Node : uint8_t { kHolder, kStructure, kArray };
    struct Cursor {
        const XmpTarget* target;
        size_t depth;
        Node node;
        bool resource;     // a holder of rdf:parseType="Resource"
        size_t items = 0;  // an array's items met so far
    };
    struct Attribute {
        size_t spaceAt, nameAt, colon, nameEnd, valueAt, valueEnd;
        char quote;
    };
    // The property a target names, while its element is open.
    struct Property {
        const XmpTarget* target = nullptr;
        size_t start = 0, contentAt = 0, nameAt = 0, nameEnd = 0;
        bool simple = true, child = false, text = false, hasResource = false;
        Attribute resource{};  // its rdf:resource, when it has one
    };

    bool Markup(size_t& i);
    bool StartTag(size_t& i);
    bool EndTag(size_t& i);
    void EndElement(size_t contentEnd, size_t elementEnd, size_t slashAt);
    bool ValidValue(size_t at, size_t end) const;
    size_t NameEnd(size_t at) const;
    bool Resolve(std::string_view prefix, bool element, std::string_view* uri) const;
    void Declare(std::string_view prefix, std::string uri);
    const XmpTarget* Match(std::string_view uri, std::string_view local) const;
    const XmpTarget* FollowPaths(std::string_view uri, std::string_view local, Role role, bool resource);
    const XmpTarget* Enter(const XmpTarget* target, size_t depth, bool resource);
    const XmpTarget* FieldAttribute(size_t cursorMark, std::string_view uri, std::string_view local) const;
    void EditAttribute(const Attribute& attribute, const XmpTarget& target);
    void Gather(size_t contentEnd, size_t slashAt);
    void NoteText();
    size_t LeadingBlank(size_t at, size_t floor) const;
    void Splice(size_t at, size_t end, std::string text);

    std::string_view s_;
    const std::vector<XmpTarget>& targets_;
    std::vector<Frame> frames_;
    std::vector<Attribute> attributes_;
    // Each prefix's bindings, innermost last (an empty URI undeclares), and
    // the order they were declared in, to undo at each element's end.
    std::unordered_map<std::string_view, std::vector<std::string>> scopes_;
    std::vector<std::vector<std::string>*> declared_;
    std::vector<Cursor> cursors_;
    size_t rdfFrame_ = kNone;
    size_t propertyFrame_ = kNone;
    Property property_;
    bool rootSeen_ = false;
    bool openComment_ = false;  // a comment runs to the end of the text
    size_t lastEnd_ = 0;
};

bool XmpTextPass::Run() {
    size_t i = s_.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (i < s_.size()) {
        const char c = s_[i];
        if (c == '<') {
            if (!Markup(i))
                return false;
        } else if (frames_.empty()) {
            // Text around the root (white space, a writer's note, the zeros
            // a file's field ends the packet with) holds no property; an
            // element there would, for readers that take one.
            i = std::min(s_.find('<', i), s_.size());
        } else if (c == '&') {
            gunichar code = 0;
            if (!ReadXmlReference(s_, i, &i, &code))
                return false;
            NoteText();
        } else {
            const size_t end = std::min(s_.find_first_of("<&", i), s_.size());
            if (!std::all_of(s_.begin() + i, s_.begin() + end, IsXmlSpace))
                NoteText();
            i = end;
        }
    }
    // A comment never closed ends the text: the elements it leaves open end
    // nowhere, and where a property among them ends readers do not agree.
    if (openComment_)
        return propertyFrame_ == kNone;
    return rootSeen_ && frames_.empty();
}

bool XmpTextPass::Markup(size_t& i) {
    if (s_.compare(i, 2, "<?") == 0) {
        const size_t target = i + 2, targetEnd = NameEnd(target);
        const size_t close = s_.find("?>", targetEnd);
        if (targetEnd == target || close == kNone)
            return false;
        // The trailer, after the root, and the white space before it.
        const std::string_view name = s_.substr(target, targetEnd - target);
        if (frames_.empty() && rootSeen_ && name == "xpacket" &&
            s_.substr(targetEnd, close - targetEnd).find("end=") != kNone) {
            trailerAt = i;
            paddingAt = i;
            while (paddingAt > 0 && IsXmlSpace(s_[paddingAt - 1]))
                --paddingAt;
        }
        i = close + 2;
        return true;
    }
    if (s_.compare(i, 4, "<!--") == 0) {
        // One never closed runs to the end, as readers take it: nothing that
        // starts in it is a property.
        const size_t close = s_.find("-->", i + 4);
        openComment_ = close == kNone;
        i = openComment_ ? s_.size() : close + 3;
        return true;
    }
    if (s_.compare(i, 9, "<![CDATA[") == 0) {
        const size_t close = s_.find("]]>", i + 9);
        if (frames_.empty() || close == kNone)
            return false;
        if (close > i + 9)
            NoteText();
        i = close + 3;
        return true;
    }
    // A DOCTYPE could define entities and defaults that change what the
    // text says; nothing else starts with "<!".
    if (s_.compare(i, 2, "<!") == 0)
        return false;
    if (s_.compare(i, 2, "</") == 0)
        return EndTag(i);
    return StartTag(i);
}

size_t XmpTextPass::NameEnd(size_t at) const {
    if (at >= s_.size() || g_ascii_isdigit(s_[at]) || s_[at] == '-' || s_[at] == '.')
        return at;
    size_t end = at;
    while (end < s_.size() && IsNameByte(s_[end]))
        ++end;
    return end;
}

// A qualified name's colon, or kNone without a prefix; false for a name
// with an empty part or two colons.
bool SplitXmlName(std::string_view s, size_t at, size_t end, size_t* colon) {
    const std::string_view name = s.substr(at, end - at);
    const size_t c = name.find(':');
    *colon = c == kNone ? kNone : at + c;
    return c == kNone || (c > 0 && c + 1 < name.size() && name.find(':', c + 1) == kNone);
}

bool XmpTextPass::ValidValue(size_t at, size_t end) const {
    for (size_t i = at; i < end;) {
        if (s_[i] == '<')
            return false;
        if (s_[i] != '&') {
            ++i;
            continue;
        }
        gunichar code = 0;
        if (!ReadXmlReference(s_.substr(0, end), i, &i, &code))
            return false;
    }
    return true;
}

bool XmpTextPass::Resolve(std::string_view prefix, bool element, std::string_view* uri) const {
    *uri = {};
    if (prefix.empty() && !element)
        return true;
    if (prefix == "xml") {
        *uri = kXmlUri;
        return true;
    }
    const auto it = scopes_.find(prefix);
    if (it != scopes_.end() && !it->second.empty())
        *uri = it->second.back();
    // A prefix must be declared; no prefix is no namespace without a default.
    return prefix.empty() || !uri->empty();
}

void XmpTextPass::Declare(std::string_view prefix, std::string uri) {
    std::vector<std::string>& bindings = scopes_[prefix];
    bindings.push_back(std::move(uri));
    declared_.push_back(&bindings);
}

const XmpTarget* XmpTextPass::Match(std::string_view uri, std::string_view local) const {
    for (const XmpTarget& target : targets_)
        if (target.path.empty() && target.local == local && target.uri == uri)
            return &target;
    return nullptr;
}

bool IsRdf(std::string_view uri, std::string_view local, std::string_view name) {
    return uri == kRdfUri && local == name;
}

// One more step taken: the element holds the node `depth` steps in, which
// is the value fixed when the path ends there.
const XmpTarget* XmpTextPass::Enter(const XmpTarget* target, size_t depth, bool resource) {
    if (depth == target->path.size())
        return target;
    cursors_.push_back({target, depth, Node::kHolder, resource});
    return nullptr;
}

// The cursors of an element starting (named uri:local, of the resource parse
// type or not) under the innermost open one, pushed; the target whose value
// the element is, if any.
const XmpTarget* XmpTextPass::FollowPaths(std::string_view uri, std::string_view local, Role role, bool resource) {
    const XmpTarget* leaf = nullptr;
    const auto reach = [&leaf](const XmpTarget* target) {
        if (!leaf)
            leaf = target;
    };
    if (role == kProperty) {
        for (const XmpTarget& target : targets_)
            if (!target.path.empty() && target.local == local && target.uri == uri)
                reach(Enter(&target, 0, resource));
        return leaf;
    }
    if (frames_.empty())
        return nullptr;
    const size_t from = frames_.back().cursorMark, end = cursors_.size();
    for (size_t i = from; i < end; ++i) {
        Cursor& c = cursors_[i];
        const XmpStep& step = c.target->path[c.depth];
        const bool field = step.item == 0 && step.local == local && step.uri == uri;
        switch (c.node) {
        case Node::kHolder:
            if (c.resource && field)
                reach(Enter(c.target, c.depth + 1, resource));
            else if (!c.resource && IsRdf(uri, local, "Description"))
                cursors_.push_back({c.target, c.depth, Node::kStructure, false});
            else if (!c.resource && (IsRdf(uri, local, "Seq") || IsRdf(uri, local, "Bag") || IsRdf(uri, local, "Alt")))
                cursors_.push_back({c.target, c.depth, Node::kArray, false});
            break;
        case Node::kStructure:
            if (field)
                reach(Enter(c.target, c.depth + 1, resource));
            break;
        case Node::kArray:
            if (IsRdf(uri, local, "li") && ++c.items == step.item)
                reach(Enter(c.target, c.depth + 1, resource));
            break;
        }
    }
    return leaf;
}

// The target whose value an attribute of the element just started is: a
// field in attribute form, of a holder not of the resource parse type or of
// a structure's rdf:Description.
const XmpTarget* XmpTextPass::FieldAttribute(size_t cursorMark, std::string_view uri, std::string_view local) const {
    for (size_t i = cursorMark; i < cursors_.size(); ++i) {
        const Cursor& c = cursors_[i];
        const XmpStep& step = c.target->path[c.depth];
        if (c.node != Node::kArray && !c.resource && c.depth + 1 == c.target->path.size() && step.item == 0 &&
            step.local == local && step.uri == uri)
            return c.target;
    }
    return nullptr;
}

void XmpTextPass::NoteText() {
    if (propertyFrame_ != kNone && frames_.size() == propertyFrame_ + 1)
        property_.text = true;
}

// The white space before `at` on its line, and the line end before that, so
// that what is removed leaves no empty line; never before `floor`.
size_t XmpTextPass::LeadingBlank(size_t at, size_t floor) const {
    floor = std::max(floor, lastEnd_);
    while (at > floor && (s_[at - 1] == ' ' || s_[at - 1] == '\t'))
        --at;
    if (at > floor && s_[at - 1] == '\n')
        --at;
    if (at > floor && s_[at - 1] == '\r')
        --at;
    return at;
}

void XmpTextPass::Splice(size_t at, size_t end, std::string text) {
    if (at < lastEnd_)
        return;
    splices.push_back({at, end, std::move(text)});
    lastEnd_ = end;
}

void XmpTextPass::EditAttribute(const Attribute& attribute, const XmpTarget& target) {
    if (target.read) {
        values.push_back(XmlAttributeValue(s_.substr(attribute.valueAt, attribute.valueEnd - attribute.valueAt)));
        return;
    }
    if (!target.value) {
        Splice(LeadingBlank(attribute.nameAt, attribute.spaceAt), attribute.valueEnd + 1, {});
        return;
    }
    const std::string_view raw = s_.substr(attribute.valueAt, attribute.valueEnd - attribute.valueAt);
    if (XmlAttributeValue(raw) != target.value)
        Splice(attribute.valueAt, attribute.valueEnd, XmlEscaped(target.value, attribute.quote));
}

bool XmpTextPass::StartTag(size_t& i) {
    const size_t nameAt = i + 1, nameEnd = NameEnd(nameAt);
    size_t colon = kNone;
    if (nameEnd == nameAt || !SplitXmlName(s_, nameAt, nameEnd, &colon) || (frames_.empty() && rootSeen_))
        return false;
    rootSeen_ = true;
    const size_t scopeMark = declared_.size();
    attributes_.clear();
    size_t p = nameEnd, slashAt = kNone;
    for (;;) {
        const size_t spaceAt = p;
        while (p < s_.size() && IsXmlSpace(s_[p]))
            ++p;
        if (p >= s_.size())
            return false;
        if (s_[p] == '>' || s_.compare(p, 2, "/>") == 0) {
            slashAt = s_[p] == '/' ? p : kNone;
            p += s_[p] == '/' ? 2 : 1;
            break;
        }
        Attribute a{spaceAt, p, kNone, NameEnd(p), 0, 0, 0};
        if (spaceAt == p || a.nameEnd == p || !SplitXmlName(s_, a.nameAt, a.nameEnd, &a.colon))
            return false;
        for (p = a.nameEnd; p < s_.size() && IsXmlSpace(s_[p]);)
            ++p;
        if (p >= s_.size() || s_[p] != '=')
            return false;
        for (++p; p < s_.size() && IsXmlSpace(s_[p]);)
            ++p;
        if (p >= s_.size() || (s_[p] != '"' && s_[p] != '\''))
            return false;
        a.quote = s_[p];
        a.valueAt = p + 1;
        a.valueEnd = s_.find(a.quote, a.valueAt);
        if (a.valueEnd == kNone || !ValidValue(a.valueAt, a.valueEnd))
            return false;
        p = a.valueEnd + 1;
        const std::string_view name = s_.substr(a.nameAt, a.nameEnd - a.nameAt);
        const std::string_view value = s_.substr(a.valueAt, a.valueEnd - a.valueAt);
        if (name == "xmlns")
            Declare({}, XmlAttributeValue(value));
        else if (a.colon != kNone && s_.substr(a.nameAt, a.colon - a.nameAt) == "xmlns")
            Declare(s_.substr(a.colon + 1, a.nameEnd - a.colon - 1), XmlAttributeValue(value));
        else
            attributes_.push_back(a);
    }
    const std::string_view prefix = colon == kNone ? std::string_view() : s_.substr(nameAt, colon - nameAt);
    const std::string_view local = colon == kNone ? s_.substr(nameAt, nameEnd - nameAt)
                                                  : s_.substr(colon + 1, nameEnd - colon - 1);
    std::string_view uri;
    if (!Resolve(prefix, true, &uri))
        return false;

    // Whether the element is of the resource parse type: its children are
    // its value's fields.
    bool resource = false;
    for (const Attribute& a : attributes_) {
        std::string_view attributeUri;
        if (a.colon != kNone && Resolve(s_.substr(a.nameAt, a.colon - a.nameAt), false, &attributeUri) &&
            IsRdf(attributeUri, s_.substr(a.colon + 1, a.nameEnd - a.colon - 1), "parseType") &&
            XmlAttributeValue(s_.substr(a.valueAt, a.valueEnd - a.valueAt)) == "Resource")
            resource = true;
    }

    Role role = kOther;
    const Role parent = frames_.empty() ? kOther : frames_.back().role;
    if (propertyFrame_ != kNone && frames_.size() == propertyFrame_ + 1)
        property_.child = true;
    const XmpTarget* target = nullptr;
    if (parent == kDescription) {
        role = kProperty;
        target = Match(uri, local);
    } else if (parent == kRdf && uri == kRdfUri && local == "Description") {
        role = kDescription;
    } else if (rdfFrame_ == kNone && uri == kRdfUri && local == "RDF") {
        role = kRdf;
        rdfFrame_ = frames_.size();
    }
    // A value inside a property fixed whole is fixed with it.
    const size_t cursorMark = cursors_.size();
    if (propertyFrame_ == kNone && !target)
        target = FollowPaths(uri, local, role, resource);
    if (target) {
        propertyFrame_ = frames_.size();
        property_ = Property();
        property_.target = target;
        property_.start = i;
        property_.contentAt = p;
        property_.nameAt = nameAt;
        property_.nameEnd = nameEnd;
    }
    for (const Attribute& a : attributes_) {
        const std::string_view attributePrefix =
            a.colon == kNone ? std::string_view() : s_.substr(a.nameAt, a.colon - a.nameAt);
        const std::string_view attributeLocal = a.colon == kNone ? s_.substr(a.nameAt, a.nameEnd - a.nameAt)
                                                                 : s_.substr(a.colon + 1, a.nameEnd - a.colon - 1);
        std::string_view attributeUri;
        if (!Resolve(attributePrefix, false, &attributeUri))
            return false;
        const bool rdfOrXml = attributeUri == kRdfUri || attributeUri == kXmlUri;
        if (role == kDescription && !rdfOrXml && !attributeUri.empty()) {
            if (const XmpTarget* fixed = Match(attributeUri, attributeLocal))
                EditAttribute(a, *fixed);
        } else if (const XmpTarget* field = rdfOrXml || attributeUri.empty()
                                                ? nullptr
                                                : FieldAttribute(cursorMark, attributeUri, attributeLocal)) {
            EditAttribute(a, *field);
        } else if (target) {
            // An rdf:resource holds a simple value; a parse type, a node's
            // name or a field in attribute form makes a structure.
            if (attributeUri == kRdfUri && attributeLocal == "resource") {
                property_.resource = a;
                property_.hasResource = true;
            } else if (!(attributeUri == kXmlUri ||
                         (attributeUri == kRdfUri && (attributeLocal == "datatype" || attributeLocal == "ID")))) {
                property_.simple = false;
            }
        }
    }
    frames_.push_back({nameAt, nameEnd, scopeMark, cursorMark, role});
    if (slashAt != kNone)
        EndElement(kNone, p, slashAt);
    i = p;
    return true;
}

bool XmpTextPass::EndTag(size_t& i) {
    const size_t nameAt = i + 2, nameEnd = NameEnd(nameAt);
    if (frames_.empty() || nameEnd == nameAt)
        return false;
    const Frame& open = frames_.back();
    if (s_.substr(nameAt, nameEnd - nameAt) != s_.substr(open.nameAt, open.nameEnd - open.nameAt))
        return false;
    size_t p = nameEnd;
    while (p < s_.size() && IsXmlSpace(s_[p]))
        ++p;
    if (p >= s_.size() || s_[p] != '>')
        return false;
    EndElement(i, p + 1, kNone);
    i = p + 1;
    return true;
}

void XmpTextPass::EndElement(size_t contentEnd, size_t elementEnd, size_t slashAt) {
    const Frame frame = frames_.back();
    if (propertyFrame_ == frames_.size() - 1) {
        propertyFrame_ = kNone;
        const Property& at = property_;
        const char* value = at.target->value;
        if (at.target->read) {
            Gather(contentEnd, slashAt);
        } else if (!value) {
            Splice(LeadingBlank(at.start, 0), elementEnd, {});
        } else if (!at.simple || at.child) {
            // An array or a structure keeps its value.
        } else if (at.hasResource) {
            const Attribute& r = at.resource;
            if (!at.text && XmlAttributeValue(s_.substr(r.valueAt, r.valueEnd - r.valueAt)) != value)
                Splice(r.valueAt, r.valueEnd, XmlEscaped(value, r.quote));
        } else if (slashAt != kNone) {
            if (*value)
                Splice(slashAt, elementEnd,
                       ">" + XmlEscaped(value, 0) + "</" +
                           std::string(s_.substr(at.nameAt, at.nameEnd - at.nameAt)) + ">");
        } else if (XmlTextContent(s_.substr(at.contentAt, contentEnd - at.contentAt)) != value) {
            Splice(at.contentAt, contentEnd, XmlEscaped(value, 0));
        }
    }
    if (rdfFrame_ == frames_.size() - 1)
        rdfFrame_ = kNone;
    cursors_.resize(frame.cursorMark);
    while (declared_.size() > frame.scopeMark) {
        declared_.back()->pop_back();
        declared_.pop_back();
    }
    frames_.pop_back();
}

// The value of the property just ended, for a target only read.
void XmpTextPass::Gather(size_t contentEnd, size_t slashAt) {
    const Property& at = property_;
    if (!at.simple || at.child || (at.hasResource && at.text))
        valueNotSimple = true;
    else if (at.hasResource)
        values.push_back(XmlAttributeValue(s_.substr(at.resource.valueAt, at.resource.valueEnd - at.resource.valueAt)));
    else if (slashAt != kNone)
        values.emplace_back();
    else
        values.push_back(XmlTextContent(s_.substr(at.contentAt, contentEnd - at.contentAt)));
}

// The splice that keeps the packet's length in code units where the padding
// before its trailer allows: what the edits removed is given to the padding
// (in lines, before the trailer's line), what they added is taken from its
// end. None without a trailer, or with too little padding.
bool PaddingSplice(std::string_view text, const XmpTextPass& pass, const XmpEncoding& encoding, XmpSplice& out) {
    if (pass.trailerAt == kNone)
        return false;
    int64_t delta = 0;
    for (const XmpSplice& splice : pass.splices)
        delta += int64_t(XmpUnits(splice.text, encoding)) -
                 int64_t(XmpUnits(text.substr(splice.at, splice.end - splice.at), encoding));
    const std::string_view padding = text.substr(pass.paddingAt, pass.trailerAt - pass.paddingAt);
    if (delta < 0) {
        const size_t missing = size_t(-delta), lastLine = padding.rfind('\n');
        const size_t at = lastLine == kNone ? pass.trailerAt : pass.paddingAt + lastLine + 1;
        std::string lines;
        if (missing % kPaddingLine)
            lines.append(missing % kPaddingLine - 1, ' ') += '\n';
        for (size_t n = missing / kPaddingLine; n > 0; --n)
            lines.append(kPaddingLine - 1, ' ') += '\n';
        out = {at, at, std::move(lines)};
        return true;
    }
    if (delta == 0 || uint64_t(delta) > padding.size())
        return false;
    // The padding's end goes; a line end before the trailer stays one.
    const size_t kept = padding.size() - size_t(delta);
    if (padding.back() == '\n' && kept > 0)
        out = {pass.paddingAt + kept - 1, pass.trailerAt, "\n"};
    else
        out = {pass.paddingAt + kept, pass.trailerAt, {}};
    return true;
}

// `text` in another encoding; false when it does not convert whole.
bool XmpConvert(std::string_view text, const char* to, const char* from, std::string& out) {
    gsize written = 0;
    GError* error = nullptr;
    gchar* converted = g_convert(text.data(), gssize(text.size()), to, from, nullptr, &written, &error);
    if (error)
        g_error_free(error);
    if (!converted)
        return false;
    out.assign(converted, written);
    g_free(converted);
    return true;
}

// The fixes whose local names the packet holds, with their namespaces'
// standard URIs; a key that is not one property's, or of a prefix not
// standard, is passed over.
bool IsXmlName(std::string_view name) {
    return !name.empty() && name.find_first_of(".[/:") == kNone && std::all_of(name.begin(), name.end(), IsNameByte);
}

// The steps of a key's path after its property ("[2]/Container:Item/Item:Length"),
// each field's prefix a standard one; false for another text.
bool XmpPathSteps(std::string_view rest, std::vector<XmpStep>& path) {
    while (!rest.empty()) {
        XmpStep step;
        if (rest[0] == '[') {
            const size_t close = rest.find(']');
            if (close == kNone || close == 1 || close > 10)
                return false;
            for (size_t i = 1; i < close; ++i) {
                if (!g_ascii_isdigit(rest[i]))
                    return false;
                step.item = step.item * 10 + size_t(rest[i] - '0');
            }
            if (step.item == 0)
                return false;
            rest.remove_prefix(close + 1);
        } else if (rest[0] == '/') {
            const size_t end = std::min(rest.find_first_of("[/", 1), rest.size());
            const std::string_view name = rest.substr(1, end - 1);
            const size_t colon = name.find(':');
            if (colon == kNone || !IsXmlName(name.substr(colon + 1)))
                return false;
            step.uri = StandardXmpNamespace(name.substr(0, colon));
            step.local = name.substr(colon + 1);
            if (step.uri.empty())
                return false;
            rest.remove_prefix(end);
        } else {
            return false;
        }
        path.push_back(std::move(step));
    }
    return true;
}

// The fixes whose names the packet holds, with their namespaces' standard
// URIs; a key that is not one property's (or a path into its value whose
// fields are of standard prefixes), or of a prefix not standard, is passed
// over.
std::vector<XmpTarget> XmpTargets(std::string_view packet, const XmpEncoding& encoding,
                                  const XmpPropertyFix* fixes, size_t count) {
    std::vector<XmpTarget> targets;
    for (size_t i = 0; i < count; ++i) {
        if (!fixes[i].key)
            continue;
        const std::string_view key = fixes[i].key;
        const size_t dot = key.find('.', 4);
        if (key.compare(0, 4, "Xmp.") != 0 || dot == kNone || dot == 4 || dot + 1 == key.size())
            continue;
        const size_t pathAt = std::min(key.find_first_of("[/", dot + 1), key.size());
        const std::string_view local = key.substr(dot + 1, pathAt - dot - 1);
        std::vector<XmpStep> path;
        if (!IsXmlName(local) || !XmpPathSteps(key.substr(pathAt), path))
            continue;
        // The name last in the path must be in the packet.
        const auto named = std::find_if(path.rbegin(), path.rend(), [](const XmpStep& s) { return s.item == 0; });
        if (!XmpHoldsName(packet, encoding, named == path.rend() ? local : named->local))
            continue;
        std::string uri = StandardXmpNamespace(key.substr(4, dot - 4));
        if (uri.empty())
            continue;
        const char* value = fixes[i].value && XmlCanHold(fixes[i].value) ? fixes[i].value : nullptr;
        targets.push_back({local, std::move(uri), value, false, std::move(path)});
    }
    return targets;
}

// The packet's text in UTF-8, converted into `utf8` when it is in another
// encoding; false when it does not convert whole.
bool XmpUtf8Text(std::string_view packet, const XmpEncoding& encoding, std::string& utf8, std::string_view& text) {
    if (encoding.name && !XmpConvert(packet, "UTF-8", encoding.name, utf8))
        return false;
    text = encoding.name ? std::string_view(utf8) : packet;
    return true;
}

XmpTextEdit EditXmpText(std::string& packet, const XmpPropertyFix* fixes, size_t count) {
    const XmpEncoding encoding = XmpEncodingOf(packet);
    const std::vector<XmpTarget> targets = XmpTargets(packet, encoding, fixes, count);
    if (targets.empty())
        return XmpTextEdit::kUnchanged;
    std::string utf8;
    std::string_view text;
    if (!XmpUtf8Text(packet, encoding, utf8, text))
        return XmpTextEdit::kUnreadable;
    XmpTextPass pass(text, targets);
    if (!pass.Run())
        return XmpTextEdit::kUnreadable;
    if (pass.splices.empty())
        return XmpTextEdit::kUnchanged;
    XmpSplice padding;
    if (PaddingSplice(text, pass, encoding, padding))
        pass.splices.push_back(std::move(padding));
    std::string edited;
    edited.reserve(text.size() + kPaddingLine);
    size_t from = 0;
    for (const XmpSplice& splice : pass.splices) {
        edited.append(text.substr(from, splice.at - from)) += splice.text;
        from = splice.end;
    }
    edited.append(text.substr(from));
    if (encoding.name) {
        std::string back;
        if (!XmpConvert(edited, encoding.name, "UTF-8", back))
            return XmpTextEdit::kUnreadable;
        edited = std::move(back);
    }
    packet = std::move(edited);
    return XmpTextEdit::kChanged;
}

XmpValueRead ReadXmpValue(std::string_view packet, const char* key, std::string& value) {
    const XmpEncoding encoding = XmpEncodingOf(packet);
    const XmpPropertyFix fix = {key, nullptr};
    std::vector<XmpTarget> targets = XmpTargets(packet, encoding, &fix, 1);
    if (targets.empty())
        return XmpValueRead::kAbsent;
    targets[0].read = true;
    std::string utf8;
    std::string_view text;
    if (!XmpUtf8Text(packet, encoding, utf8, text))
        return XmpValueRead::kUnreadable;
    XmpTextPass pass(text, targets);
    if (!pass.Run() || pass.valueNotSimple)
        return XmpValueRead::kUnreadable;
    if (pass.values.empty())
        return XmpValueRead::kAbsent;
    if (std::any_of(pass.values.begin(), pass.values.end(), [&](const std::string& v) { return v != pass.values[0]; }))
        return XmpValueRead::kUnreadable;
    value = std::move(pass.values[0]);
    return XmpValueRead::kFound;
}

}  // namespace

const char* XmpPacketEncoding(std::string_view packet) { return XmpEncodingOf(packet).name; }

XmpValueRead ReadXmpPacketValue(std::string_view packet, const char* key, std::string& value) {
    value.clear();
    if (packet.empty() || !key)
        return XmpValueRead::kAbsent;
    try {
        return ReadXmpValue(packet, key, value);
    } catch (const std::bad_alloc&) {
        return XmpValueRead::kUnreadable;
    }
}

XmpTextEdit EditXmpPacketText(std::string& packet, const XmpPropertyFix* fixes, size_t count) {
    if (packet.empty() || !fixes || count == 0)
        return XmpTextEdit::kUnchanged;
    // The packet is replaced only at the end, whole.
    try {
        return EditXmpText(packet, fixes, count);
    } catch (const std::bad_alloc&) {
        return XmpTextEdit::kUnreadable;
    }
}
