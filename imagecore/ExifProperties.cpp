#include "imagecore/ExifProperties.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/Md5.h"
#include "imagecore/PngChunks.h"
#include "imagecore/TiffDirectory.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

// Status codes of LastStatus beside exiv2's own error codes.
constexpr int kStatusNotLoaded = -1;
constexpr int kStatusRefused = -2;
constexpr int kStatusException = -3;
constexpr int kStatusWriteFailed = -4;
constexpr int kStatusWouldLoseItems = -5;

// A JPEG's XMP segment: its length field counts itself and the namespace
// name that opens it.
constexpr size_t kMaxJpegXmpBytes = 0xFFFF - 2 - 29;
const char kXmpPacketKey[] = "Exif.Image.XMLPacket";
// A JPEG's packet too long for its segment goes partly into extension
// segments; the part in the segment names the extension by its digest.
const char kHasExtensionKey[] = "Xmp.xmpNote.HasExtendedXMP";
// A rewrite holds a JPEG's segments before its scan and a PNG's chunks but
// its picture data, never more than this; the picture data is copied from
// the file at the write.
constexpr size_t kMaxHeadBytes = 3 * kMaxXmpPacketBytes;
constexpr size_t kCopyBlockBytes = size_t(1) << 20;
const uint8_t kJpegEnd[2] = {0xFF, 0xD9};

// Room left in the main part for what the estimate of its size misses.
constexpr size_t kMainPartSlack = 2048;

// What the EXIF standard asks of every EXIF directory, written by the file's
// writer rather than copied: the version of the standard the block follows,
// the Flashpix version, and in a JPEG the order of its components (Y, Cb, Cr).
constexpr uint32_t kTagExifVersion = 36864;
constexpr uint32_t kTagFlashpixVersion = 40960;
constexpr uint32_t kTagComponentsConfiguration = 37121;
const uint8_t kExifVersion[4] = {'0', '2', '3', '2'};
const uint8_t kFlashpixVersion[4] = {'0', '1', '0', '0'};
const uint8_t kJpegComponents[4] = {1, 2, 3, 0};

const char kGroupMain[] = "Image";
const char kGroupExif[] = "Photo";
const char kGroupGps[] = "GPSInfo";

// Directory pointers: exiv2 keeps them itself.
constexpr uint32_t kTagExifPointer = 34665;
constexpr uint32_t kTagGpsPointer = 34853;
constexpr uint32_t kTagInteropPointer = 40965;

constexpr uint32_t kExcludedTags[] = {
    256, 257, 282, 283, 296, 273, 278, 279, 513, 514, 301,
    318, 319, 529, 532, 36864, 40960, 37121, 37122, 40962, 40963, 40965,
};

// Tags that describe how another file stores its picture: never copied into
// a file (exiv2 keeps each file's own).
constexpr uint32_t kPictureLayoutTags[] = {
    254, 255, 258, 259, 262, 263, 266, 277, 280, 281, 284, 317, 320, 322, 323, 324, 325, 338, 339, 530,
};

bool IsPictureLayoutTag(uint32_t id) {
    return std::find(std::begin(kPictureLayoutTags), std::end(kPictureLayoutTags), id) !=
           std::end(kPictureLayoutTags);
}

// A TIFF's metadata blocks other than its directories.
constexpr uint16_t kTagTiffXmp = 700;
constexpr uint16_t kTagTiffIptc = 33723;
constexpr uint16_t kTagTiffPhotoshop = 34377;

// Where a TIFF's picture data lies: left out of what exiv2 is given.
constexpr uint16_t kTiffDataPlaceTags[] = {273, 279, 288, 289, 324, 325, 513, 514, 519, 520, 521};
// What a rewritten TIFF's first directory keeps of the staged file, whatever
// the metadata says: its own picture's layout, place and colours.
constexpr uint16_t kTiffOwnTags[] = {256, 257, 301, 318, 319, 347, 512, 515, 517, 518, 529, 531, 532};

bool IsTiffDataPlaceTag(uint16_t tag) {
    return std::find(std::begin(kTiffDataPlaceTags), std::end(kTiffDataPlaceTags), tag) !=
           std::end(kTiffDataPlaceTags);
}

bool IsTiffOwnTag(uint16_t tag) {
    return IsPictureLayoutTag(tag) || IsTiffDataPlaceTag(tag) ||
           std::find(std::begin(kTiffOwnTags), std::end(kTiffOwnTags), tag) != std::end(kTiffOwnTags);
}

int StatusOf(const Exiv2::AnyError& error) {
    const int code = error.code();
    return code != 0 ? code : kStatusException;
}

// The ids of the EXIF directory, so that a new item lands where readers look
// for it (the main directory also lists many of them for TIFF/EP).
const std::set<uint16_t>& ExifDirectoryTags() {
    static const std::set<uint16_t> tags = [] {
        std::set<uint16_t> result;
        try {
            const Exiv2::TagInfo* info = Exiv2::ExifTags::tagList(kGroupExif);
            for (; info && info->tag_ != 0xFFFF; ++info)
                result.insert(info->tag_);
        } catch (...) {
        }
        return result;
    }();
    return tags;
}

bool IsThumbnailTag(uint32_t id) {
    return id == kExifTagThumbnailOffset || id == kExifTagThumbnailLength || id == kExifTagThumbnailData;
}

// exiv2 types that are TIFF types keep their number; its own value kinds
// (user comment, directories, 64-bit) are seen as bytes.
uint16_t FlatType(Exiv2::TypeId type) {
    if (type >= 1 && type <= 12)
        return uint16_t(type);
    if (type == Exiv2::tiffIfd)
        return EXIF_TYPE_LONG;
    return EXIF_TYPE_UNDEFINED;
}

// Runs a step that talks to exiv2: the status it returns (0 done), or the
// code of what it threw.
template <typename Body>
int Guarded(Body&& body) {
    try {
        return body();
    } catch (const Exiv2::AnyError& error) {
        return StatusOf(error);
    } catch (...) {
        return kStatusException;
    }
}

int ReadInto(Exiv2::Image::AutoPtr& slot, Exiv2::Image::AutoPtr image) {
    if (!image.get())
        return kStatusNotLoaded;
    image->readMetadata();
    slot = image;
    return 0;
}

// Where a PNG's chunks end: after IEND, or where the bytes stop being chunks
// (a type of other than letters, a length past the format's limit, the end
// of the file). -1 for a file that is not a PNG.
int64_t PngChunksEnd(plat::CFile& file) {
    uint8_t head[8];
    if (file.Seek(0, plat::CFile::begin) != 0 || file.Read(head, 8) != 8 ||
        std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0)
        return -1;
    for (int64_t at = 8;;) {
        if (file.Seek(at, plat::CFile::begin) != at || file.Read(head, 8) != 8)
            return at;
        const uint32_t length = plat::GetBE32(head);
        if (length > 0x7FFFFFFF ||
            !std::all_of(head + 4, head + 8, [](uint8_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }))
            return at;
        at += 12 + int64_t(length);
        if (std::memcmp(head + 4, "IEND", 4) == 0)
            return at;
    }
}

// Where a JPEG's header segments end: at its first scan or end-of-image
// marker, or where more bytes pass without a marker than any segment holds
// (a start marker and a preallocated or sparse tail, which exiv2 would read
// a byte at a time looking for the next marker). -1 for a file that is not a
// JPEG.
int64_t JpegHeadersEnd(plat::CFile& file) {
    constexpr int64_t kNoMarkerBytes = int64_t(1) << 20;
    std::vector<uint8_t> block(size_t(64) << 10);
    int64_t blockAt = 0;
    size_t blockSize = 0;
    // The byte at `at`, or -1 past the end.
    const auto byteAt = [&](int64_t at) -> int {
        if (at < blockAt || at >= blockAt + int64_t(blockSize)) {
            blockAt = at;
            blockSize = file.Seek(at, plat::CFile::begin) == at ? file.Read(block.data(), block.size()) : 0;
            if (blockSize == 0)
                return -1;
        }
        return block[size_t(at - blockAt)];
    };
    if (byteAt(0) != 0xFF || byteAt(1) != 0xD8)
        return -1;
    int64_t at = 2;
    for (;;) {
        const int64_t from = at;
        while (byteAt(at) >= 0 && byteAt(at) != 0xFF && at - from <= kNoMarkerBytes)
            ++at;
        while (byteAt(at) == 0xFF && at - from <= kNoMarkerBytes)
            ++at;
        const int marker = byteAt(at);
        if (marker < 0 || at - from > kNoMarkerBytes)
            return at;
        ++at;
        if (marker == 0xD9 || marker == 0xDA)
            return at;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        const int high = byteAt(at), low = byteAt(at + 1);
        if (high < 0 || low < 0)
            return at;
        at += (high << 8) | low;
    }
}

// A file seen up to `end`: exiv2 walks a PNG's chunks to the end of its
// file, and the zeros of a sparse or preallocated tail read as empty chunks,
// twelve bytes at a time through gigabytes; in a JPEG it reads such a tail a
// byte at a time looking for the next marker.
class BoundedFileIo : public Exiv2::FileIo {
public:
    BoundedFileIo(const std::string& path, int64_t end) : Exiv2::FileIo(path), end_(end) {}
    Exiv2::DataBuf read(long count) override { return Exiv2::FileIo::read(Clamp(count)); }
    long read(Exiv2::byte* buffer, long count) override { return Exiv2::FileIo::read(buffer, Clamp(count)); }
    int getb() override { return Clamp(1) ? Exiv2::FileIo::getb() : EOF; }
    size_t size() const override { return size_t(std::min<int64_t>(int64_t(Exiv2::FileIo::size()), end_)); }
    bool eof() const override { return Exiv2::FileIo::eof() || tell() >= end_; }

private:
    long Clamp(long count) const { return long(std::clamp<int64_t>(end_ - tell(), 0, std::max(count, 0L))); }
    int64_t end_;
};

// A JPEG's EXIF segment whose TIFF block has no readable first directory
// (a bad byte-order mark, or the directory at or past the block's end) holds
// nothing, yet exiv2 refuses the whole file for it. Removes the first such
// segment; true when one was removed.
bool DropEntrylessExifSegment(std::vector<uint8_t>& jpeg) {
    std::vector<JpegSegment> segments;
    ListJpegSegments(jpeg.data(), jpeg.size(), segments);
    for (const JpegSegment& segment : segments) {
        const uint8_t* body = jpeg.data() + segment.offset + 4;
        const size_t bodySize = segment.size - 4;
        if (segment.marker != 0xE1 || bodySize < 6 || std::memcmp(body, "Exif\0\0", 6) != 0)
            continue;
        const uint8_t* tiff = body + 6;
        const size_t tiffSize = bodySize - 6;
        bool readable = false;
        if (tiffSize >= 8) {
            const bool little = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
            const bool big = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
            const uint32_t offset = little ? plat::GetLE32(tiff + 4) : plat::GetBE32(tiff + 4);
            readable = (little || big) && offset < tiffSize;
        }
        if (readable)
            return false;
        jpeg.erase(jpeg.begin() + std::ptrdiff_t(segment.offset),
                   jpeg.begin() + std::ptrdiff_t(segment.offset + segment.size));
        return true;
    }
    return false;
}

// Every item of the id in the flat view's directories.
void EraseItems(Exiv2::ExifData& exif, uint32_t id) {
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        const bool match = it->tag() == id &&
                           (id <= kExifLastGpsTag ? group == kGroupGps : (group == kGroupMain || group == kGroupExif));
        it = match ? exif.erase(it) : std::next(it);
    }
}

// The keys of every item exiv2 holds, but for those it rebuilds itself on
// every write (directory pointers, the maker note's position).
std::multiset<std::string> KeptKeys(const Exiv2::ExifData& exif) {
    std::multiset<std::string> keys;
    for (const Exiv2::Exifdatum& datum : exif) {
        const uint32_t tag = datum.tag();
        if (datum.groupName() == "MakerNote" || tag == kTagExifPointer || tag == kTagGpsPointer ||
            tag == kTagInteropPointer)
            continue;
        keys.insert(datum.key());
    }
    return keys;
}

bool HasExifDirectory(const Exiv2::ExifData& exif) {
    for (const Exiv2::Exifdatum& datum : exif)
        if (datum.groupName() == kGroupExif)
            return true;
    return false;
}

bool IsJpeg(const Exiv2::Image& image) {
    return image.imageType() == Exiv2::ImageType::jpeg;
}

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

// Adds what the standard asks of a new EXIF directory when the block has one.
void CompleteNewExifDirectory(Exiv2::Image& image) {
    Exiv2::ExifData& exif = image.exifData();
    if (!HasExifDirectory(exif))
        return;
    const auto addMissing = [&](uint32_t tag, const uint8_t(&bytes)[4]) {
        const Exiv2::ExifKey key(uint16_t(tag), kGroupExif);
        if (exif.findKey(key) != exif.end())
            return;
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(bytes, sizeof bytes);
        exif.add(key, &value);
    };
    addMissing(kTagExifVersion, kExifVersion);
    addMissing(kTagFlashpixVersion, kFlashpixVersion);
    if (IsJpeg(image))
        addMissing(kTagComponentsConfiguration, kJpegComponents);
}

bool IsValidUtf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}

// The XMP toolkit registers the namespaces a packet brings into one table of
// the process; the loaders, the index and the user-interface thread parse
// packets at once, so the toolkit takes this lock around each registration.
// It lives as long as the process, past any thread still reading at exit.
void LockXmpToolkit(void* data, bool lock) {
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}

}  // namespace

// exiv2 writes through the library's own log unless told not to, and its XMP
// toolkit must be set up once, with its lock, before threads parse XMP packets.
void InitialiseExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        try {
            static std::recursive_mutex* const lock = new std::recursive_mutex;
            Exiv2::XmpParser::initialize(LockXmpToolkit, lock);
            // The namespace of the name of a JPEG packet's extension, which
            // exiv2 does not know of itself.
            Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
        } catch (...) {
        }
    });
}

uint32_t ExifUnitForType(uint16_t type) {
    switch (type) {
    case EXIF_TYPE_BYTE:
    case EXIF_TYPE_ASCII:
        return 5;
    case EXIF_TYPE_SHORT:
        return 1;
    case EXIF_TYPE_RATIONAL:
    case EXIF_TYPE_SRATIONAL:
        return 4;
    default:
        return 0;
    }
}

bool IsExcludedExifTag(uint32_t id) {
    return std::find(std::begin(kExcludedTags), std::end(kExcludedTags), id) != std::end(kExcludedTags);
}

std::u16string ExifTextToWide(const uint8_t* bytes, size_t length) {
    if (!bytes)
        return {};
    const void* zero = std::memchr(bytes, 0, length);
    if (zero)
        length = size_t(static_cast<const uint8_t*>(zero) - bytes);
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    if (IsValidUtf8(bytes, length))
        return plat::FromUtf8(text);
    return plat::FromLatin1(text);
}

std::string WideToExifText(const char16_t* text, size_t maxBytes) {
    std::string bytes = plat::ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
    if (bytes.size() > maxBytes) {
        size_t cut = maxBytes;
        while (cut > 0 && (uint8_t(bytes[cut]) & 0xC0) == 0x80)
            --cut;
        bytes.resize(cut);
    }
    return bytes;
}

struct CExifPropertyImage::Impl {
    // For a rewrite: what exiv2 reads and writes. A JPEG's segments before
    // its scan, then the scan's header and the end marker; a PNG's chunks
    // with its IDAT run as one empty IDAT; a TIFF's directory tree without
    // the places of its picture data, as a TIFF of its own; any other file
    // whole.
    std::vector<uint8_t> fileBytes;
    enum Layout { kWhole, kJpegHead, kPngChunks, kTiffTree } layout = kWhole;
    plat::CFile source;              // the file read, open until the write
    uint64_t sourceLength = 0;
    uint64_t dataAt = 0, dataEnd = 0;  // its picture data left out of fileBytes
    Exiv2::Image::AutoPtr image;
    bool hadExifDirectory = false;   // as loaded for a rewrite
    // A TIFF's first directory entries that stay as the file has them, its
    // header and the offset of the directory after the first.
    std::vector<TiffTree::Entry> tiffOwn;
    uint8_t tiffHeader[8] = {};
    uint32_t tiffNext = 0;

    // The whole packet, once asked for or set; a JPEG's extension joined in.
    std::string packet;
    bool packetKnown = false;
    bool packetIncomplete = false;   // an extension named but not joined
    // Set since the load: the file's extension segments no longer apply, and
    // `extension` (under `guid`) goes with the main part exiv2 writes.
    bool packetReplaced = false;
    std::string extension, guid;

    void Reset() {
        image.reset();
        fileBytes.clear();
        source.Close();
        layout = kWhole;
        sourceLength = dataAt = dataEnd = 0;
        tiffOwn.clear();
        tiffNext = 0;
        packet.clear();
        extension.clear();
        guid.clear();
        packetKnown = packetIncomplete = packetReplaced = false;
    }

    const std::string& Packet() {
        if (!packetKnown) {
            packet = RawXmpPacket(*image);
            packetKnown = true;
            JoinExtension();
        }
        return packet;
    }

    // A JPEG's main part that names an extension: the extension joined in
    // when the file has it whole, else the main part alone, marked incomplete.
    void JoinExtension() {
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

    // The packet the write puts into the file, byte for byte (exiv2 otherwise
    // serialises its own reading of the packet anew), also one exiv2 cannot
    // parse: it may hold what the user keeps, and other readers may read it.
    // A JPEG's packet too long for its segment is split; 0, or refused when
    // it cannot be.
    int UsePacket(const std::string& whole) {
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

    void RemovePacket() {
        ErasePacketTag(*image);
        image->clearXmpData();
        image->clearXmpPacket();
        packet.clear();
        extension.clear();
        guid.clear();
        packetKnown = packetReplaced = true;
        packetIncomplete = false;
    }

    // `count` bytes of the source from `offset` appended to `out`; false,
    // with errno, when they cannot be read (a file cut short meanwhile: EIO).
    bool ReadSource(uint64_t offset, size_t count, std::vector<uint8_t>& out) {
        const size_t at = out.size();
        out.resize(at + count);
        if (source.Seek(int64_t(offset), plat::CFile::begin) < 0 || source.Read(out.data() + at, count) != count) {
            errno = source.LastError() ? source.LastError() : EIO;
            out.resize(at);
            return false;
        }
        return true;
    }

    // A JPEG's segments up to its scan: read in growing steps until the walk
    // reaches the scan's header.
    bool ReadJpegHead() {
        for (size_t want = size_t(1) << 16;; want *= 4) {
            const size_t have = size_t(std::min<uint64_t>({want, sourceLength, kMaxHeadBytes}));
            fileBytes.clear();
            if (!ReadSource(0, have, fileBytes))
                return false;
            std::vector<JpegSegment> segments;
            size_t scanAt = 0;
            if (ListJpegSegments(fileBytes.data(), have, segments, &scanAt) && have - scanAt >= 4) {
                const size_t scanHeader = 2 + plat::GetBE16(fileBytes.data() + scanAt + 2);
                if (have - scanAt >= scanHeader) {
                    fileBytes.resize(scanAt + scanHeader);
                    fileBytes.insert(fileBytes.end(), std::begin(kJpegEnd), std::end(kJpegEnd));
                    dataAt = scanAt;
                    dataEnd = sourceLength;
                    layout = kJpegHead;
                    return true;
                }
            }
            if (have == sourceLength || have == kMaxHeadBytes)
                return false;
        }
    }

    // A PNG's chunks with its IDAT run (one run, as the format has it) left
    // in the file.
    bool ReadPngChunks() {
        fileBytes.assign(std::begin(kPngSignature), std::end(kPngSignature));
        std::vector<uint8_t> head;
        if (!ReadSource(0, sizeof kPngSignature, head) || head != fileBytes)
            return false;
        uint64_t at = sizeof kPngSignature;
        for (;;) {
            head.clear();
            if (sourceLength - at < 12 || !ReadSource(at, 8, head))
                return false;
            const uint64_t size = uint64_t(plat::GetBE32(head.data())) + 12;
            const uint32_t type = plat::GetBE32(head.data() + 4);
            if (size > sourceLength - at)
                return false;
            if (type == PngChunkType("IDAT")) {
                if (dataAt != 0 && at != dataEnd)
                    return false;
                if (dataAt == 0) {
                    dataAt = at;
                    const std::vector<uint8_t> empty = EmptyPngChunk(type);
                    fileBytes.insert(fileBytes.end(), empty.begin(), empty.end());
                }
                dataEnd = at + size;
            } else {
                if (size > kMaxHeadBytes - fileBytes.size() || !ReadSource(at, size_t(size), fileBytes))
                    return false;
                if (type == PngChunkType("IEND"))
                    break;
            }
            at += size;
        }
        layout = dataAt != 0 ? kPngChunks : kWhole;
        return true;
    }

    // A classic TIFF's directory tree, given to exiv2 as a TIFF of its own
    // without the places of the picture data. Its old directories stay in
    // the file unseen: only a picture without metadata of its own (a staged
    // result) is written so, that nothing a user removed lingers there and
    // an edit does not grow the file each time. Any other TIFF, and any tree
    // this cannot walk, is read whole.
    bool ReadTiffDirectories() {
        const TiffReadAt read = [this](uint64_t offset, size_t count, uint8_t* out) {
            return source.Seek(int64_t(offset), plat::CFile::begin) >= 0 && source.Read(out, count) == count;
        };
        TiffTree tree;
        if (!ReadTiffTree(read, sourceLength, kMaxHeadBytes, tree) || !read(0, sizeof tiffHeader, tiffHeader) ||
            tree.directories.size() > 1)
            return false;
        std::vector<TiffTree::Entry>& first = tree.directories[0].entries;
        for (const TiffTree::Entry& entry : first)
            if (entry.tag == kTagTiffXmp || entry.tag == kTagTiffIptc || entry.tag == kTagTiffPhotoshop)
                return false;
        for (const TiffTree::Entry& entry : first)
            if (IsTiffOwnTag(entry.tag))
                tiffOwn.push_back(entry);
        std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffDataPlaceTag(entry.tag); });
        tiffNext = tree.directories[0].next;
        tree.directories[0].next = 0;
        const std::vector<uint8_t> body = TiffTreeBytes(tree, sizeof tiffHeader);
        if (first.empty() || body.empty())
            return false;
        fileBytes.assign(tiffHeader, tiffHeader + 4);
        const uint8_t firstAt[4] = {uint8_t(sizeof tiffHeader), 0, 0, 0};
        const uint8_t firstAtBig[4] = {0, 0, 0, uint8_t(sizeof tiffHeader)};
        fileBytes.insert(fileBytes.end(), tree.bigEndian ? firstAtBig : firstAt,
                         (tree.bigEndian ? firstAtBig : firstAt) + 4);
        fileBytes.insert(fileBytes.end(), body.begin(), body.end());
        dataAt = sizeof tiffHeader;
        dataEnd = sourceLength;
        layout = kTiffTree;
        return true;
    }

    // The TIFF exiv2 wrote, made the staged file's: its first directory,
    // with the staged file's own picture entries, and the directories under
    // it go after the file's bytes (`tail`), and the header (`head`) points
    // at them. False with errno when they cannot.
    bool TiffResult(const uint8_t* bytes, size_t size, std::vector<uint8_t>& head, std::vector<uint8_t>& tail) const {
        TiffTree written;
        // exiv2 keeps the byte order it read; a directory after the first
        // would be a thumbnail, which a TIFF does not carry.
        if (!ReadTiffTree(bytes, size, written) || written.bigEndian != (tiffHeader[0] == 'M') ||
            written.directories[0].next != 0)
            return errno = EINVAL, false;
        std::vector<TiffTree::Entry>& first = written.directories[0].entries;
        std::erase_if(first, [](const TiffTree::Entry& entry) { return IsTiffOwnTag(entry.tag); });
        first.insert(first.end(), tiffOwn.begin(), tiffOwn.end());
        std::stable_sort(first.begin(), first.end(),
                         [](const TiffTree::Entry& a, const TiffTree::Entry& b) { return a.tag < b.tag; });
        written.directories[0].next = tiffNext;
        tail = TiffTreeBytes(written, sourceLength);
        if (tail.empty())
            return errno = EFBIG, false;
        head.assign(tiffHeader, tiffHeader + sizeof tiffHeader);
        const uint32_t firstAt = uint32_t(sourceLength + (sourceLength & 1));
        written.bigEndian ? plat::PutBE32(head.data() + 4, firstAt) : plat::PutLE32(head.data() + 4, firstAt);
        return true;
    }

    // What a rewrite reads of the source: the metadata and the structure
    // around the picture data where the format allows, else the whole file.
    bool ReadForRewrite(const char16_t* path, uint64_t maxBytes) {
        if (!source.Open(path, plat::CFile::modeRead)) {
            errno = source.LastError();
            return false;
        }
        const int64_t length = source.GetLength();
        if (length <= 0)
            return false;
        sourceLength = uint64_t(length);
        uint8_t magic[2] = {};
        if (source.Read(magic, 2) == 2 && magic[0] == 0xFF && magic[1] == 0xD8 && ReadJpegHead())
            return true;
        layout = kWhole;
        dataAt = dataEnd = 0;
        if (magic[0] == kPngSignature[0] && ReadPngChunks() && layout == kPngChunks)
            return true;
        layout = kWhole;
        dataAt = dataEnd = 0;
        if ((magic[0] == 'I' || magic[0] == 'M') && ReadTiffDirectories())
            return true;
        layout = kWhole;
        dataAt = dataEnd = 0;
        tiffOwn.clear();
        fileBytes.clear();
        if (sourceLength > maxBytes || sourceLength > uint64_t(LONG_MAX)) {
            errno = EFBIG;
            return false;
        }
        return ReadSource(0, size_t(sourceLength), fileBytes);
    }

    // Writes `bytes` as exiv2 made them, the picture data copied from the
    // source in its place, over `path` through a temporary file; false with
    // errno on failure (`path` then untouched).
    bool WriteResult(const char16_t* path, const uint8_t* bytes, size_t size) {
        if (layout == kWhole)
            return plat::WriteFileAtomic(path, bytes, size);
        // Where the picture data goes in what exiv2 wrote.
        size_t before = 0, after = 0;
        std::vector<uint8_t> tiffHead, tiffTail;
        if (layout == kTiffTree) {
            if (!TiffResult(bytes, size, tiffHead, tiffTail))
                return false;
            bytes = tiffHead.data();
            before = after = size = tiffHead.size();
        } else if (layout == kJpegHead) {
            std::vector<JpegSegment> segments;
            if (!ListJpegSegments(bytes, size, segments, &before))
                return errno = EINVAL, false;
            after = size;
        } else {
            std::vector<PngChunk> chunks;
            ListPngChunks(bytes, size, chunks);
            const auto idat = std::find_if(chunks.begin(), chunks.end(),
                                           [](const PngChunk& c) { return c.type == PngChunkType("IDAT"); });
            if (idat == chunks.end() || idat->size != 12)
                return errno = EINVAL, false;
            before = idat->offset;
            after = idat->offset + idat->size;
        }
        plat::CAtomicFile out;
        // The cause the file system gave, if any, survives the clean-up.
        const auto failed = [&](const plat::CFile& file) {
            const int cause = file.LastError() ? file.LastError() : errno;
            out.Abandon();
            errno = cause;
            return false;
        };
        errno = 0;
        if (!out.Open(path) || !out.Write(bytes, before))
            return failed(out.File());
        std::vector<uint8_t> block;
        for (uint64_t at = dataAt; at < dataEnd; at += block.size()) {
            block.clear();
            if (!ReadSource(at, size_t(std::min<uint64_t>(kCopyBlockBytes, dataEnd - at)), block))
                return failed(source);
            if (!out.Write(block.data(), block.size()))
                return failed(out.File());
        }
        if (!out.Write(bytes + after, size - after) || !out.Write(tiffTail.data(), tiffTail.size()) || !out.Commit())
            return failed(out.File());
        return true;
    }

    // A JPEG written by exiv2 with a packet set here: the file's own
    // extension segments go, and the packet's extension follows its main
    // part. False when the bytes are not a JPEG this can walk.
    bool PlaceExtension(std::vector<uint8_t>& jpeg) const {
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
};

CExifPropertyImage::CExifPropertyImage() : impl_(std::make_unique<Impl>()) {
    InitialiseExiv2();
}

CExifPropertyImage::~CExifPropertyImage() = default;

bool CExifPropertyImage::PacketIncomplete() const {
    if (impl_->image.get())
        impl_->Packet();
    return impl_->packetIncomplete;
}

bool CExifPropertyImage::IsLoaded() const {
    return impl_->image.get() != nullptr;
}

bool CExifPropertyImage::Load(const char16_t* path) {
    impl_->Reset();
    lastStatus_ = path ? Guarded([&] {
        // A FileIo of our own: exiv2 would read a name that looks like an
        // address from the network. It opens the regular file opened here,
        // never a FIFO it would wait on.
        plat::CFile file;
        if (!file.Open(path, plat::CFile::modeRead))
            return kStatusNotLoaded;
        std::string name = plat::OpenFileName(file);
        if (name.empty())
            name = plat::ToNativePath(path);
        int64_t end = PngChunksEnd(file);
        if (end < 0)
            end = JpegHeadersEnd(file);
        Exiv2::BasicIo::AutoPtr io(end >= 0 ? new BoundedFileIo(name, end) : new Exiv2::FileIo(name));
        const int status = ReadInto(impl_->image, Exiv2::ImageFactory::open(io));
        // A JPEG's packet extension is read while the file is still open.
        if (status == 0)
            impl_->Packet();
        return status;
    }) : kStatusNotLoaded;
    return lastStatus_ == 0;
}

bool CExifPropertyImage::LoadForRewrite(const char16_t* path, uint64_t maxBytes) {
    impl_->Reset();
    std::vector<uint8_t>& bytes = impl_->fileBytes;
    // exiv2 reads the block in place and copies it on its first write.
    const auto readBytes = [&] { return ReadInto(impl_->image, Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()))); };
    lastStatus_ = path ? Guarded([&] {
        if (!impl_->ReadForRewrite(path, maxBytes) || bytes.empty() || bytes.size() > size_t(LONG_MAX))
            return kStatusNotLoaded;
        return readBytes();
    }) : kStatusNotLoaded;
    // An EXIF segment without entries loses nothing when it goes: the write
    // then makes a new one.
    if (lastStatus_ > 0 && DropEntrylessExifSegment(bytes))
        lastStatus_ = Guarded(readBytes);
    if (lastStatus_ != 0) {
        impl_->Reset();
        return false;
    }
    // The packet goes back as the file has it unless it is replaced.
    impl_->image->writeXmpFromPacket(true);
    impl_->hadExifDirectory = HasExifDirectory(impl_->image->exifData());
    return true;
}

uint32_t CExifPropertyImage::Width() const {
    try {
        return impl_->image.get() ? uint32_t(std::max(0, impl_->image->pixelWidth())) : 0;
    } catch (...) {
        return 0;
    }
}

uint32_t CExifPropertyImage::Height() const {
    try {
        return impl_->image.get() ? uint32_t(std::max(0, impl_->image->pixelHeight())) : 0;
    } catch (...) {
        return 0;
    }
}

std::vector<ExifPropertyItem> CExifPropertyImage::Items() const {
    std::vector<ExifPropertyItem> items;
    if (!impl_->image.get())
        return items;
    try {
        const Exiv2::ExifData& data = impl_->image->exifData();
        std::set<uint32_t> seen;
        // The main directory first, as readers of the flat view expect.
        for (const char* group : {kGroupMain, kGroupExif, kGroupGps}) {
            for (const Exiv2::Exifdatum& datum : data) {
                if (datum.groupName() != group)
                    continue;
                const uint32_t id = datum.tag();
                if (id == kExifTagXmpPacket || !seen.insert(id).second)
                    continue;
                const long size = datum.size();
                if (size < 0)
                    continue;
                ExifPropertyItem item;
                item.id = id;
                item.type = FlatType(datum.typeId());
                item.value.resize(size_t(size));
                if (size > 0 && datum.copy(item.value.data(), Exiv2::littleEndian) != size)
                    continue;
                items.push_back(std::move(item));
            }
        }
        Exiv2::DataBuf thumb = Exiv2::ExifThumbC(data).copy();
        if (thumb.pData_ && thumb.size_ > 0 && seen.insert(kExifTagThumbnailData).second) {
            ExifPropertyItem item;
            item.id = kExifTagThumbnailData;
            item.type = EXIF_TYPE_BYTE;
            item.value.assign(thumb.pData_, thumb.pData_ + thumb.size_);
            items.push_back(std::move(item));
        }
        const std::string& packet = impl_->Packet();
        if (!packet.empty()) {
            ExifPropertyItem item;
            item.id = kExifTagXmpPacket;
            item.type = EXIF_TYPE_BYTE;
            item.value.assign(packet.begin(), packet.end());
            items.push_back(std::move(item));
        }
    } catch (...) {
        // What was listed before the failure stands.
    }
    return items;
}

bool CExifPropertyImage::SetItem(uint32_t id, uint16_t type, const void* bytes, uint32_t length) {
    if (!impl_->image.get()) {
        lastStatus_ = kStatusNotLoaded;
        return false;
    }
    if (id > 0xFFFF || (length > 0 && !bytes) || IsExcludedExifTag(id) || IsPictureLayoutTag(id) ||
        id == kExifTagThumbnailOffset || id == kExifTagThumbnailLength || id == kTagExifPointer ||
        id == kTagGpsPointer || id == kTagInteropPointer || type < 1 || type > 12) {
        lastStatus_ = kStatusRefused;
        return false;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    lastStatus_ = Guarded([&] {
        Exiv2::ExifData& exif = impl_->image->exifData();
        if (id == kExifTagThumbnailData) {
            // Only a JPEG thumbnail has a place in the EXIF block.
            if (length < 4 || data[0] != 0xFF || data[1] != 0xD8)
                return kStatusRefused;
            Exiv2::ExifThumb(exif).setJpegThumbnail(data, long(length));
            return 0;
        }
        if (id == kExifTagXmpPacket) {
            if ((type != EXIF_TYPE_BYTE && type != EXIF_TYPE_UNDEFINED) || length == 0)
                return kStatusRefused;
            return impl_->UsePacket(std::string(reinterpret_cast<const char*>(data), length));
        }
        const long unit = Exiv2::TypeInfo::typeSize(Exiv2::TypeId(type));
        if (unit <= 0 || length % uint32_t(unit) != 0 || length > uint32_t(LONG_MAX))
            return kStatusRefused;
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(Exiv2::TypeId(type));
        if (!value.get() || (length > 0 && value->read(data, long(length), Exiv2::littleEndian) != 0))
            return kStatusRefused;

        // GPS tags share the low ids; every other item keeps the directory
        // it was found in, or goes where the EXIF standard puts it.
        std::string group = kGroupGps;
        if (id > kExifLastGpsTag) {
            group = ExifDirectoryTags().count(uint16_t(id)) ? kGroupExif : kGroupMain;
            for (const Exiv2::Exifdatum& datum : exif)
                if (datum.tag() == id && (datum.groupName() == kGroupMain || datum.groupName() == kGroupExif)) {
                    group = datum.groupName();
                    break;
                }
        }
        EraseItems(exif, id);
        exif.add(Exiv2::ExifKey(uint16_t(id), group), value.get());
        return 0;
    });
    return lastStatus_ == 0;
}

bool CExifPropertyImage::RemoveItem(uint32_t id) {
    if (!impl_->image.get()) {
        lastStatus_ = kStatusNotLoaded;
        return false;
    }
    if (IsExcludedExifTag(id) && !IsThumbnailTag(id)) {
        lastStatus_ = kStatusRefused;
        return false;
    }
    lastStatus_ = Guarded([&] {
        Exiv2::ExifData& exif = impl_->image->exifData();
        if (IsThumbnailTag(id))
            Exiv2::ExifThumb(exif).erase();
        else if (id == kExifTagXmpPacket)
            impl_->RemovePacket();
        else
            EraseItems(exif, id);
        return 0;
    });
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

bool CExifPropertyImage::Save(const char16_t* path, bool refuseLoss) {
    if (!impl_->image.get() || !impl_->source.IsOpen() || !path) {
        lastStatus_ = kStatusNotLoaded;
        return false;
    }
    lastStatus_ = Guarded([&] {
        if (!impl_->hadExifDirectory)
            CompleteNewExifDirectory(*impl_->image);
        // exiv2 drops large items (and then the thumbnail) rather than fail
        // when a JPEG's EXIF segment would overflow.
        const std::multiset<std::string> before =
            refuseLoss ? KeptKeys(impl_->image->exifData()) : std::multiset<std::string>();
        impl_->image->writeMetadata();
        Exiv2::BasicIo& io = impl_->image->io();
        if (io.open() != 0)
            return kStatusWriteFailed;
        Exiv2::IoCloser closer(io);
        const long size = io.size();
        const uint8_t* written = size > 0 ? io.mmap() : nullptr;
        if (!written)
            return kStatusWriteFailed;
        // Once exiv2 has its own copy, what was read goes before the result
        // is looked at, so a whole file is held twice at most. A write that
        // changed nothing (a TIFF's, whose directories exiv2 finds as they
        // should be) leaves exiv2 reading what was read.
        if (written != impl_->fileBytes.data())
            std::vector<uint8_t>().swap(impl_->fileBytes);
        std::vector<uint8_t> placed;
        if (IsJpeg(*impl_->image) && impl_->packetReplaced) {
            placed.assign(written, written + size);
            if (!impl_->PlaceExtension(placed))
                return kStatusWriteFailed;
        }
        const uint8_t* bytes = placed.empty() ? written : placed.data();
        const size_t byteCount = placed.empty() ? size_t(size) : placed.size();
        if (refuseLoss) {
            Exiv2::Image::AutoPtr check = Exiv2::ImageFactory::open(bytes, long(byteCount));
            check->readMetadata();
            const std::multiset<std::string> after = KeptKeys(check->exifData());
            for (const std::string& key : before)
                if (after.count(key) < before.count(key))
                    return kStatusWouldLoseItems;
        }
        return impl_->WriteResult(path, bytes, byteCount) ? 0 : kStatusWriteFailed;
    });
    return lastStatus_ == 0;
}
