// The property view's XMP packet: the file's packet as it was read (of a
// JPEG its main part), the main part joined with its extension when a write
// needs the whole packet, a packet set or fixed, and its split into a JPEG's
// main part and extension segments for the write. Every packet exiv2
// serialises is read back before it is used: exiv2 writes some it cannot
// read (a prefix that ends another prefix loses its namespace).
#include "imagecore/metadata/ExifPropertiesDetail.h"

#include "imagecore/metadata/JpegFormat.h"
#include "imagecore/metadata/XmpExtension.h"
#include "imagecore/metadata/XmpTextEdit.h"
#include "imagecore/codecs/CxFile.h"

#include <glib.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

size_t XmpNodeCount(std::string_view text) {
    size_t nodes = 0;
    char quote = 0;
    bool inTag = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            quote = c == quote ? 0 : quote;
        } else if (inTag) {
            if (c == '"' || c == '\'')
                quote = c;
            else if (c == '=')
                ++nodes;
            else if (c == '>')
                inTag = false;
        } else if (c == '<' && i + 1 < text.size() && (g_ascii_isalpha(text[i + 1]) || text[i + 1] == '_')) {
            inTag = true;
            ++nodes;
        }
    }
    return nodes;
}

namespace {

// Room left in the main part for what the estimate of its size misses.
constexpr size_t kMainPartSlack = 2048;
// How often a split whose estimate fell short moves properties on to the
// extension before it gives up.
constexpr int kMaxSplitRounds = 8;
// The file's XMP packet as it was read: exiv2 keeps a TIFF's packet only as
// the tag of the main directory.
std::string RawXmpPacket(const Exiv2::Image& image) {
    if (!image.xmpPacket().empty())
        return image.xmpPacket();
    const Exiv2::ExifData& exif = image.exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(kXmpPacketKey));
    if (it == exif.end() || it->size() <= 0)
        return {};
    std::string packet(size_t(it->size()), '\0');
    it->copy(reinterpret_cast<Exiv2::byte*>(packet.data()), Exiv2::littleEndian);
    return packet;
}

void ErasePacketTag(Exiv2::Image& image) {
    Exiv2::ExifData& exif = image.exifData();
    const auto it = exif.findKey(Exiv2::ExifKey(kXmpPacketKey));
    if (it != exif.end())
        exif.erase(it);
}

// A packet parsed by exiv2, unless it has more nodes than the toolkit is
// given or the thread is told to stop.
bool DecodeXmp(const std::string& packet, Exiv2::XmpData& data) {
    data.clear();
    return !CxStopRequested() && XmpNodeCount(packet) <= kMaxXmpNodes && Exiv2::XmpParser::decode(data, packet) == 0;
}

// What a packet says, whatever order its serialisation gives it.
std::vector<std::tuple<std::string, int, std::string>> Statements(const Exiv2::XmpData& data) {
    std::vector<std::tuple<std::string, int, std::string>> statements;
    statements.reserve(size_t(data.count()));
    for (const Exiv2::Xmpdatum& datum : data)
        statements.emplace_back(datum.key(), int(datum.typeId()), datum.toString());
    std::sort(statements.begin(), statements.end());
    return statements;
}

// `data` serialised by exiv2, and read back as the same statements: false
// when exiv2 fails or writes what it does not read back.
bool EncodeXmp(const Exiv2::XmpData& data, std::string& packet,
               uint16_t flags = Exiv2::XmpParser::useCompactFormat) {
    if (CxStopRequested() || Exiv2::XmpParser::encode(packet, data, flags) != 0)
        return false;
    Exiv2::XmpData back;
    return Exiv2::XmpParser::decode(back, packet) == 0 && Statements(back) == Statements(data);
}

// The name of the extension a packet's main part names, or empty.
std::string ExtensionName(const Exiv2::XmpData& data) {
    const auto named = data.findKey(Exiv2::XmpKey(kXmpExtensionKey));
    return named == data.end() ? std::string() : named->toString();
}

// The property a packet's item belongs to: its key up to the first array
// index or structure field.
std::string TopProperty(const std::string& key) {
    const size_t cut = key.find_first_of("[/", key.find('.', 4) + 1);
    return cut == std::string::npos ? key : key.substr(0, cut);
}

// A JPEG's packet whose main part names an extension: the main part with
// the extension's properties joined in and the name gone, one packet as PNG
// and TIFF keep it. False when the parts cannot be parsed or serialised
// whole.
bool JoinPacketParts(const std::string& main, const std::string& extension, std::string& joined) {
    Exiv2::XmpData whole, rest;
    if (XmpNodeCount(main) + XmpNodeCount(extension) > kMaxXmpNodes || !DecodeXmp(main, whole) ||
        !DecodeXmp(extension, rest))
        return false;
    const auto named = whole.findKey(Exiv2::XmpKey(kXmpExtensionKey));
    if (named != whole.end())
        whole.erase(named);
    std::set<std::string> present;
    for (const Exiv2::Xmpdatum& datum : whole)
        present.insert(TopProperty(datum.key()));
    for (const Exiv2::Xmpdatum& datum : rest)
        if (!present.count(TopProperty(datum.key())))
            whole.add(datum);
    return EncodeXmp(whole, joined) && joined.size() <= kMaxXmpPacketBytes;
}

// The extension a main part `packet` names, from the JPEG at `path`: its
// name and text; false when the file does not hold it whole.
bool ExtensionFromFile(const char16_t* path, const std::string& packet, std::string& name, std::string& text) {
    Exiv2::XmpData main;
    if (!path || CxStopRequested() || !DecodeXmp(packet, main))
        return false;
    name = ExtensionName(main);
    return ReadJpegXmpExtension(path, name, text);
}

// Whether any of the fixes' properties may be in the text: its name must be.
bool NamesAnyFix(std::string_view text, const XmpPropertyFix* fixes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const std::string_view key = fixes[i].key;
        const size_t dot = key.rfind('.');
        if (text.find(dot == std::string_view::npos ? key : key.substr(dot + 1)) != std::string_view::npos)
            return true;
    }
    return false;
}

// A packet of another encoding than UTF-8 (UTF-16 or UTF-32, which a TIFF
// may hold) as UTF-8, which JPEG and PNG require; false when its text does
// not convert. A UTF-8 packet stays as it is.
bool PacketAsUtf8(std::string& packet) {
    const char* encoding = XmpPacketEncoding(packet);
    if (!encoding)
        return true;
    gsize written = 0;
    gchar* text = g_convert(packet.data(), gssize(packet.size()), "UTF-8", encoding, nullptr, &written, nullptr);
    if (!text)
        return false;
    std::string utf8(text, written);
    g_free(text);
    // The byte-order mark before the packet goes; the one in its header
    // (begin="...") says UTF-8 now.
    if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0)
        utf8.erase(0, 3);
    // So does a declaration's encoding.
    if (utf8.compare(0, 5, "<?xml") == 0) {
        const size_t close = utf8.find("?>");
        const size_t name = utf8.find("encoding", 0);
        if (name != std::string::npos && name < close) {
            const size_t open = utf8.find_first_of("'\"", name);
            const size_t end = open == std::string::npos ? open : utf8.find(utf8[open], open + 1);
            if (end == std::string::npos || end > close)
                return false;
            utf8.replace(open + 1, end - open - 1, "UTF-8");
        }
    }
    packet = std::move(utf8);
    return true;
}

// A packet of its own that still names an extension: the name, stale, goes
// (a JPEG reader would look for an extension that is not there). Left as
// it is when exiv2 cannot write it back without it.
void DropStaleExtensionName(std::string& packet) {
    if (packet.find("HasExtendedXMP") == std::string::npos)
        return;
    Exiv2::XmpData data;
    if (!DecodeXmp(packet, data))
        return;
    const auto named = data.findKey(Exiv2::XmpKey(kXmpExtensionKey));
    if (named == data.end())
        return;
    data.erase(named);
    std::string written;
    if (EncodeXmp(data, written))
        packet = std::move(written);
}

// Splits a packet too long for a JPEG's segment: whole properties, in their
// order, stay in the main part while it fits the segment, the others go to
// the extension, which the main part names by its digest. False when the
// packet cannot be parsed or either part cannot be serialised (it cannot
// then be split without loss).
bool SplitPacket(const std::string& packet, std::string& main, std::string& extension, std::string& guid) {
    Exiv2::XmpData all;
    if (!DecodeXmp(packet, all))
        return false;
    std::vector<std::string> order;
    std::map<std::string, Exiv2::XmpData> properties;
    for (const Exiv2::Xmpdatum& datum : all) {
        if (datum.key() == kXmpExtensionKey)
            continue;
        const std::string top = TopProperty(datum.key());
        if (!properties.count(top))
            order.push_back(top);
        properties[top].add(datum);
    }
    const std::string placeholder(32, '0');
    const auto encodedSize = [](const Exiv2::XmpData& data) {
        std::string text;
        return Exiv2::XmpParser::encode(text, data) == 0 ? text.size() : SIZE_MAX;
    };
    Exiv2::XmpData kept;
    kept[kXmpExtensionKey] = placeholder;
    const size_t base = encodedSize(kept);
    if (base >= kMaxJpegXmpBytes)
        return false;
    size_t room = kMaxJpegXmpBytes - std::min(kMaxJpegXmpBytes, base + kMainPartSlack);
    std::vector<std::string> inMain, inExtension;
    std::map<std::string, size_t> costs;
    for (const std::string& top : order) {
        if (CxStopRequested())
            return false;
        // A property whose values alone exceed the room goes to the
        // extension unmeasured; alone with the name, another costs about
        // what it adds to the main part.
        size_t valueBytes = 0;
        for (const Exiv2::Xmpdatum& datum : properties[top])
            valueBytes += size_t(std::max(0L, datum.size()));
        if (valueBytes > room) {
            costs[top] = valueBytes;
            inExtension.push_back(top);
            continue;
        }
        Exiv2::XmpData alone = properties[top];
        alone[kXmpExtensionKey] = placeholder;
        const size_t size = encodedSize(alone);
        const size_t cost = size >= base ? size - base : size;
        costs[top] = cost;
        if (size != SIZE_MAX && cost <= room) {
            room -= cost;
            inMain.push_back(top);
        } else {
            inExtension.push_back(top);
        }
    }
    const auto gather = [&](const std::vector<std::string>& tops, Exiv2::XmpData& into) {
        for (const std::string& top : tops)
            for (const Exiv2::Xmpdatum& datum : properties[top])
                into.add(datum);
    };
    // The extension is serialised without a packet wrapper.
    const auto encodeExtension = [&] {
        extension.clear();
        guid.clear();
        if (inExtension.empty())
            return true;
        Exiv2::XmpData rest;
        gather(inExtension, rest);
        if (!EncodeXmp(rest, extension,
                       Exiv2::XmpParser::omitPacketWrapper | Exiv2::XmpParser::useCompactFormat))
            return false;
        guid = XmpExtensionGuid(extension);
        return true;
    };
    if (!encodeExtension())
        return false;
    for (int round = 0; round < kMaxSplitRounds; ++round) {
        Exiv2::XmpData head;
        gather(inMain, head);
        if (!guid.empty())
            head[kXmpExtensionKey] = guid;
        if (!EncodeXmp(head, main))
            return false;
        if (main.size() <= kMaxJpegXmpBytes)
            return true;
        if (inMain.empty())
            return false;
        // The estimate fell short: the last properties, as many as the
        // excess takes, join the extension.
        for (size_t excess = main.size() - kMaxJpegXmpBytes + kMainPartSlack, moved = 0;
             moved < excess && !inMain.empty(); inMain.pop_back()) {
            moved += std::max<size_t>(costs[inMain.back()], 1);
            inExtension.insert(inExtension.begin(), inMain.back());
        }
        if (!encodeExtension())
            return false;
    }
    return false;
}

}  // namespace

const std::string& CExifPropertyImage::Impl::Packet() {
    if (!packetKnown) {
        packet = RawXmpPacket(*image);
        packetKnown = true;
    }
    return packet;
}

void CExifPropertyImage::Impl::NoteFileExtension() {
    fileExtension.clear();
    if (format->SplitsPacket() && Packet().find("HasExtendedXMP") != std::string::npos)
        fileExtension = ExtensionName(image->xmpData());
}

bool CExifPropertyImage::Impl::NamesExtension() const {
    return !packetReplaced && !fileExtension.empty();
}

bool CExifPropertyImage::Impl::FileExtension(std::string& text) const {
    return format->HeadExtension(fileExtension, text);
}

int CExifPropertyImage::Impl::UsePacket(const std::string& given, bool whole) {
    std::string text = given, main, nextExtension, nextGuid;
    if (!PacketAsUtf8(text))
        return kStatusRefused;
    if (whole)
        DropStaleExtensionName(text);
    main = text;
    // A main part whose extension stays as it is cannot be split anew.
    if (format->SplitsPacket() && text.size() > kMaxJpegXmpBytes &&
        (!whole || text.size() > kMaxXmpPacketBytes || !SplitPacket(text, main, nextExtension, nextGuid)))
        return kStatusRefused;
    ErasePacketTag(*image);
    // In as it is, unparsed, where each format's writer takes it (a TIFF's
    // from the data): exiv2 would otherwise serialise its own reading anew.
    image->clearXmpData();
    image->xmpData().setPacket(main);
    image->xmpPacket() = main;
    image->writeXmpFromPacket(true);
    packet = std::move(text);
    packetKnown = packetReplaced = true;
    // A main part keeps the extension it holds, if any.
    if (whole) {
        extension = std::move(nextExtension);
        guid = std::move(nextGuid);
        holdsExtension = false;
    }
    return 0;
}

void CExifPropertyImage::Impl::RemovePacket() {
    ErasePacketTag(*image);
    image->clearXmpData();
    image->clearXmpPacket();
    packet.clear();
    extension.clear();
    guid.clear();
    holdsExtension = false;
    packetKnown = packetReplaced = true;
}

bool CExifPropertyImage::PacketNamesExtension() const {
    return impl_->image.get() && impl_->NamesExtension();
}

bool CExifPropertyImage::PacketLeftOut() const { return impl_->packetLeftOut; }

bool CExifPropertyImage::SetXmpPacket(const void* bytes, size_t length, const char16_t* extensionFile,
                                      bool* whole) {
    if (whole)
        *whole = false;
    if (!impl_->image.get()) {
        lastStatus_ = kStatusNotLoaded;
        return false;
    }
    if (!bytes || length == 0) {
        lastStatus_ = kStatusRefused;
        return false;
    }
    bool complete = true;
    lastStatus_ = Guarded([&] {
        std::string text(static_cast<const char*>(bytes), length);
        if (!extensionFile)
            return impl_->UsePacket(text, true);
        // Into a JPEG the main part and its extension go as they are, into
        // any other file joined; a part that cannot be had stays out.
        std::string name, extension, joined;
        const bool held = ExtensionFromFile(extensionFile, text, name, extension);
        if (held && impl_->format->SplitsPacket()) {
            const int status = impl_->UsePacket(text, false);
            if (status == 0) {
                impl_->extension = std::move(extension);
                impl_->guid = std::move(name);
                impl_->holdsExtension = true;
            }
            return status;
        }
        if (held && JoinPacketParts(text, extension, joined))
            return impl_->UsePacket(joined, true);
        complete = false;
        return impl_->UsePacket(text, false);
    });
    if (whole)
        *whole = lastStatus_ == 0 && complete;
    return lastStatus_ == 0;
}

bool CExifPropertyImage::FixXmpProperties(const XmpPropertyFix* fixes, size_t count, bool dropUnreadable,
                                          bool* changedPacket) {
    bool changed = false;
    if (changedPacket)
        *changedPacket = false;
    if (!impl_->image.get()) {
        lastStatus_ = kStatusNotLoaded;
        return false;
    }
    lastStatus_ = Guarded([&] {
        std::string packet = impl_->Packet();
        if (packet.empty() || !PacketAsUtf8(packet))
            return 0;
        // The copies may be in the extension: a main part is fixed whole
        // when its extension joins it, else alone, the extension staying as
        // it is. A packet that does not name the properties is left as it
        // is, unparsed.
        bool whole = !impl_->NamesExtension() && !impl_->holdsExtension;
        const bool fromFile = impl_->NamesExtension();
        std::string extensionText, joined;
        if (fromFile)
            impl_->FileExtension(extensionText);
        else if (impl_->holdsExtension)
            extensionText = impl_->extension;
        if (!NamesAnyFix(packet, fixes, count) && !NamesAnyFix(extensionText, fixes, count))
            return 0;
        if (!extensionText.empty() && JoinPacketParts(packet, extensionText, joined)) {
            packet = std::move(joined);
            whole = true;
        }
        Exiv2::XmpData data;
        if (!DecodeXmp(packet, data)) {
            if (dropUnreadable) {
                impl_->RemovePacket();
                changed = true;
            }
            return 0;
        }
        for (size_t i = 0; i < count; ++i) {
            const auto it = data.findKey(Exiv2::XmpKey(fixes[i].key));
            if (it == data.end())
                continue;
            if (!fixes[i].value) {
                // A structure or an array of them goes with every value in it.
                const std::string key = it->key();
                const auto within = [&key](const std::string& other) {
                    return other.compare(0, key.size(), key) == 0 &&
                           (other.size() == key.size() || other[key.size()] == '[' || other[key.size()] == '/');
                };
                for (auto at = data.begin(); at != data.end();)
                    at = within(at->key()) ? data.erase(at) : std::next(at);
                changed = true;
            } else if (it->toString() != fixes[i].value) {
                it->setValue(fixes[i].value);
                changed = true;
            }
        }
        // A fixed packet exiv2 cannot write back right, or that no longer
        // fits, leaves the packet as it was.
        std::string fixed;
        if (!changed || !EncodeXmp(data, fixed) || impl_->UsePacket(fixed, whole) != 0) {
            changed = false;
            return 0;
        }
        // Once joined, the file's extension goes with the packet written.
        impl_->extensionJoined = impl_->extensionJoined || (whole && fromFile);
        return 0;
    });
    if (changedPacket)
        *changedPacket = changed && lastStatus_ == 0;
    return lastStatus_ == 0;
}

bool JoinXmpPacketExtension(const char16_t* path, std::string& packet) {
    InitialiseExiv2();
    return Guarded([&] {
        std::string name, extension, joined;
        if (!ExtensionFromFile(path, packet, name, extension) || !JoinPacketParts(packet, extension, joined))
            return kStatusRefused;
        packet = std::move(joined);
        return 0;
    }) == 0;
}
