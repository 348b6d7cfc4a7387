// The property view's XMP packet: the file's packet as it was read, a
// JPEG's main part joined with its extension, a packet set or fixed, and
// its split into a JPEG's main part and extension segments for the write.
#include "imagecore/ExifPropertiesDetail.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/Md5.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

// Room left in the main part for what the estimate of its size misses.
constexpr size_t kMainPartSlack = 2048;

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

// The property a packet's item belongs to: its key up to the first array
// index or structure field.
std::string TopProperty(const std::string& key) {
    const size_t cut = key.find_first_of("[/", key.find('.', 4) + 1);
    return cut == std::string::npos ? key : key.substr(0, cut);
}

// A JPEG's packet whose main part names an extension: the main part with
// the extension's properties joined in, one packet as PNG and TIFF keep it.
// False when either part cannot be parsed.
bool JoinPacketParts(const std::string& main, const std::string& extension, std::string& joined) {
    Exiv2::XmpData whole, rest;
    if (Exiv2::XmpParser::decode(whole, main) != 0 || Exiv2::XmpParser::decode(rest, extension) != 0)
        return false;
    const auto named = whole.findKey(Exiv2::XmpKey(kHasExtensionKey));
    if (named != whole.end())
        whole.erase(named);
    std::set<std::string> present;
    for (const Exiv2::Xmpdatum& datum : whole)
        present.insert(TopProperty(datum.key()));
    for (const Exiv2::Xmpdatum& datum : rest)
        if (!present.count(TopProperty(datum.key())))
            whole.add(datum);
    return Exiv2::XmpParser::encode(joined, whole) == 0;
}

// Splits a packet too long for a JPEG's segment: whole properties, in their
// order, stay in the main part while it fits the segment, the others go to
// the extension, which the main part names by its digest. False when the
// packet cannot be parsed (it cannot then be split without loss).
bool SplitPacket(const std::string& packet, std::string& main, std::string& extension, std::string& guid) {
    Exiv2::XmpData all;
    if (Exiv2::XmpParser::decode(all, packet) != 0)
        return false;
    std::vector<std::string> order;
    std::map<std::string, Exiv2::XmpData> properties;
    for (const Exiv2::Xmpdatum& datum : all) {
        if (datum.key() == kHasExtensionKey)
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
    kept[kHasExtensionKey] = placeholder;
    const size_t base = encodedSize(kept);
    if (base >= kMaxJpegXmpBytes)
        return false;
    size_t room = kMaxJpegXmpBytes - std::min(kMaxJpegXmpBytes, base + kMainPartSlack);
    std::vector<std::string> inMain, inExtension;
    for (const std::string& top : order) {
        // Alone with the name, a property costs about what it adds to the main part.
        Exiv2::XmpData alone = properties[top];
        alone[kHasExtensionKey] = placeholder;
        const size_t size = encodedSize(alone);
        const size_t cost = size >= base ? size - base : size;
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
        if (Exiv2::XmpParser::encode(extension, rest, Exiv2::XmpParser::omitPacketWrapper |
                                                          Exiv2::XmpParser::useCompactFormat) != 0)
            return false;
        guid = Md5Hex(extension.data(), extension.size());
        return true;
    };
    if (!encodeExtension())
        return false;
    for (;;) {
        Exiv2::XmpData head;
        gather(inMain, head);
        if (!guid.empty())
            head[kHasExtensionKey] = guid;
        if (Exiv2::XmpParser::encode(main, head) != 0)
            return false;
        if (main.size() <= kMaxJpegXmpBytes)
            return true;
        if (inMain.empty())
            return false;
        // The estimate fell short: the last property joins the extension.
        inExtension.insert(inExtension.begin(), inMain.back());
        inMain.pop_back();
        if (!encodeExtension())
            return false;
    }
}

}  // namespace

const std::string& CExifPropertyImage::Impl::Packet() {
    if (!packetKnown) {
        packet = RawXmpPacket(*image);
        packetKnown = true;
        JoinExtension();
    }
    return packet;
}

void CExifPropertyImage::Impl::JoinExtension() {
    if (!IsJpeg(*image) || packet.find("HasExtendedXMP") == std::string::npos)
        return;
    Exiv2::XmpData main;
    if (Exiv2::XmpParser::decode(main, packet) != 0)
        return;
    const auto named = main.findKey(Exiv2::XmpKey(kHasExtensionKey));
    if (named == main.end())
        return;
    const std::string name = named->toString();
    packetIncomplete = true;
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0)
        return;
    std::string extension, joined;
    try {
        const size_t size = io.size() > 0 ? size_t(io.size()) : 0;
        const uint8_t* bytes = size ? io.mmap() : nullptr;
        std::vector<JpegSegment> segments;
        size_t scanAt = 0;
        if (bytes && ListJpegSegments(bytes, size, segments, &scanAt) &&
            JoinXmpExtension(bytes, segments, name, kMaxXmpPacketBytes, extension) &&
            JoinPacketParts(packet, extension, joined) && joined.size() <= kMaxXmpPacketBytes) {
            packet = std::move(joined);
            packetIncomplete = false;
        }
        if (bytes)
            io.munmap();
    } catch (...) {
    }
    io.close();
}

int CExifPropertyImage::Impl::UsePacket(const std::string& whole) {
    std::string main = whole, nextExtension, nextGuid;
    if (IsJpeg(*image) && whole.size() > kMaxJpegXmpBytes &&
        (whole.size() > kMaxXmpPacketBytes || !SplitPacket(whole, main, nextExtension, nextGuid)))
        return kStatusRefused;
    ErasePacketTag(*image);
    Exiv2::XmpData parsed;
    if (Exiv2::XmpParser::decode(parsed, main) == 0) {
        image->setXmpPacket(main);
    } else {
        // setXmpPacket throws on a packet it cannot parse: it goes in as it
        // is, where each format's writer takes it (a TIFF's from the data).
        image->clearXmpData();
        image->xmpData().setPacket(main);
        image->xmpPacket() = main;
    }
    image->writeXmpFromPacket(true);
    packet = whole;
    packetKnown = packetReplaced = true;
    packetIncomplete = false;
    extension = std::move(nextExtension);
    guid = std::move(nextGuid);
    return 0;
}

void CExifPropertyImage::Impl::RemovePacket() {
    ErasePacketTag(*image);
    image->clearXmpData();
    image->clearXmpPacket();
    packet.clear();
    extension.clear();
    guid.clear();
    packetKnown = packetReplaced = true;
    packetIncomplete = false;
}

bool CExifPropertyImage::Impl::PlaceExtension(std::vector<uint8_t>& jpeg) const {
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    if (!ListJpegSegments(jpeg.data(), jpeg.size(), segments, &scanAt))
        return false;
    const std::vector<uint8_t> pieces = XmpExtensionSegments(extension, guid);
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    out.reserve(jpeg.size() + pieces.size());
    bool placed = pieces.empty();
    for (const JpegSegment& segment : segments) {
        if (IsXmpExtensionSegment(jpeg.data(), segment))
            continue;
        // Before the first segment that is not an application's, or after the main part.
        if (!placed && segment.marker < 0xE0) {
            out.insert(out.end(), pieces.begin(), pieces.end());
            placed = true;
        }
        out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(segment.offset),
                   jpeg.begin() + std::ptrdiff_t(segment.offset + segment.size));
        if (!placed && IsXmpSegment(jpeg.data(), segment)) {
            out.insert(out.end(), pieces.begin(), pieces.end());
            placed = true;
        }
    }
    if (!placed)
        out.insert(out.end(), pieces.begin(), pieces.end());
    out.insert(out.end(), jpeg.begin() + std::ptrdiff_t(scanAt), jpeg.end());
    jpeg = std::move(out);
    return true;
}

bool CExifPropertyImage::PacketIncomplete() const {
    if (impl_->image.get())
        impl_->Packet();
    return impl_->packetIncomplete;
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
        const std::string packet = impl_->Packet();
        if (packet.empty())
            return 0;
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, packet) != 0) {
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
                data.erase(it);
                changed = true;
            } else if (it->toString() != fixes[i].value) {
                it->setValue(fixes[i].value);
                changed = true;
            }
        }
        if (!changed)
            return 0;
        std::string fixed;
        if (Exiv2::XmpParser::encode(fixed, data) != 0)
            return kStatusException;
        // A fixed packet that no longer fits would leave the old values
        // standing: better none.
        if (impl_->UsePacket(fixed) != 0)
            impl_->RemovePacket();
        return 0;
    });
    if (changedPacket)
        *changedPacket = changed && lastStatus_ == 0;
    return lastStatus_ == 0;
}
