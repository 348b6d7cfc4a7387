#include "imagecore/ExifProperties.h"

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstring>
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

// A JPEG's EXIF segment whose TIFF block has no readable first directory
// (a bad byte-order mark, or the directory at or past the block's end) holds
// nothing, yet exiv2 refuses the whole file for it. Removes the first such
// segment; true when one was removed.
bool DropEntrylessExifSegment(std::vector<uint8_t>& jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const uint8_t marker = jpeg[at + 1];
        if (marker == 0xDA || marker == 0xD9)  // the picture data: no more segments
            return false;
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size())
            return false;
        const uint8_t* body = jpeg.data() + at + 4;
        const size_t bodySize = length - 2;
        if (marker == 0xE1 && bodySize >= 6 && std::memcmp(body, "Exif\0\0", 6) == 0) {
            const uint8_t* tiff = body + 6;
            const size_t tiffSize = bodySize - 6;
            bool readable = false;
            if (tiffSize >= 8) {
                const bool little = tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42 && tiff[3] == 0;
                const bool big = tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0 && tiff[3] == 42;
                const uint32_t offset =
                    little ? uint32_t(tiff[4]) | uint32_t(tiff[5]) << 8 | uint32_t(tiff[6]) << 16 | uint32_t(tiff[7]) << 24
                           : uint32_t(tiff[4]) << 24 | uint32_t(tiff[5]) << 16 | uint32_t(tiff[6]) << 8 | uint32_t(tiff[7]);
                readable = (little || big) && offset < tiffSize;
            }
            if (readable)
                return false;
            jpeg.erase(jpeg.begin() + std::ptrdiff_t(at), jpeg.begin() + std::ptrdiff_t(at + 2 + length));
            return true;
        }
        at += 2 + length;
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

// The packet the write puts into the file, byte for byte (exiv2 otherwise
// serialises its own reading of the packet anew), also one exiv2 cannot
// parse: it may hold what the user keeps, and other readers may read it. 0,
// or refused when it does not fit the file.
int UseXmpPacket(Exiv2::Image& image, const std::string& packet) {
    if (IsJpeg(image) && packet.size() > kMaxJpegXmpBytes)
        return kStatusRefused;
    ErasePacketTag(image);
    Exiv2::XmpData parsed;
    if (Exiv2::XmpParser::decode(parsed, packet) == 0) {
        image.setXmpPacket(packet);
    } else {
        // setXmpPacket throws on a packet it cannot parse: it goes in as it
        // is, where each format's writer takes it (a TIFF's from the data).
        image.clearXmpData();
        image.xmpData().setPacket(packet);
        image.xmpPacket() = packet;
    }
    image.writeXmpFromPacket(true);
    return 0;
}

void RemoveXmpPacket(Exiv2::Image& image) {
    ErasePacketTag(image);
    image.clearXmpData();
    image.clearXmpPacket();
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
    std::vector<uint8_t> fileBytes;  // the whole file, for a rewrite
    Exiv2::Image::AutoPtr image;
    bool hadExifDirectory = false;   // as loaded for a rewrite
};

CExifPropertyImage::CExifPropertyImage() : impl_(std::make_unique<Impl>()) {
    InitialiseExiv2();
}

CExifPropertyImage::~CExifPropertyImage() = default;

bool CExifPropertyImage::IsLoaded() const {
    return impl_->image.get() != nullptr;
}

bool CExifPropertyImage::Load(const char16_t* path) {
    impl_->image.reset();
    impl_->fileBytes.clear();
    lastStatus_ = path ? Guarded([&] {
        // A FileIo of our own: exiv2 would read a name that looks like an
        // address from the network. It opens the regular file opened here,
        // never a FIFO it would wait on.
        plat::CFile file;
        if (!file.Open(path, plat::CFile::modeRead))
            return kStatusNotLoaded;
        std::string name = plat::OpenFileName(file);
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(name.empty() ? plat::ToNativePath(path) : name));
        return ReadInto(impl_->image, Exiv2::ImageFactory::open(io));
    }) : kStatusNotLoaded;
    return lastStatus_ == 0;
}

bool CExifPropertyImage::LoadForRewrite(const char16_t* path, uint64_t maxBytes) {
    impl_->image.reset();
    impl_->fileBytes.clear();
    std::vector<uint8_t>& bytes = impl_->fileBytes;
    // exiv2 reads the block in place and copies it on its first write.
    const auto readBytes = [&] { return ReadInto(impl_->image, Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()))); };
    lastStatus_ = path ? Guarded([&] {
        if (!plat::ReadWholeFile(path, bytes, maxBytes) || bytes.empty() || bytes.size() > size_t(LONG_MAX))
            return kStatusNotLoaded;
        return readBytes();
    }) : kStatusNotLoaded;
    // An EXIF segment without entries loses nothing when it goes: the write
    // then makes a new one.
    if (lastStatus_ > 0 && DropEntrylessExifSegment(bytes))
        lastStatus_ = Guarded(readBytes);
    if (lastStatus_ != 0) {
        bytes.clear();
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
        const std::string packet = RawXmpPacket(*impl_->image);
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
            return UseXmpPacket(*impl_->image, std::string(reinterpret_cast<const char*>(data), length));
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
            RemoveXmpPacket(*impl_->image);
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
        Exiv2::Image& image = *impl_->image;
        const std::string packet = RawXmpPacket(image);
        if (packet.empty())
            return 0;
        Exiv2::XmpData data;
        if (Exiv2::XmpParser::decode(data, packet) != 0) {
            if (dropUnreadable) {
                RemoveXmpPacket(image);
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
        if (UseXmpPacket(image, fixed) != 0)
            RemoveXmpPacket(image);
        return 0;
    });
    if (changedPacket)
        *changedPacket = changed && lastStatus_ == 0;
    return lastStatus_ == 0;
}

bool CExifPropertyImage::Save(const char16_t* path, bool refuseLoss) {
    if (!impl_->image.get() || impl_->fileBytes.empty() || !path) {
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
        const long size = io.size();
        Exiv2::DataBuf bytes = size > 0 ? io.read(size) : Exiv2::DataBuf();
        io.close();
        if (size <= 0 || bytes.size_ != size)
            return kStatusWriteFailed;
        if (refuseLoss) {
            Exiv2::Image::AutoPtr check = Exiv2::ImageFactory::open(bytes.pData_, bytes.size_);
            check->readMetadata();
            const std::multiset<std::string> after = KeptKeys(check->exifData());
            for (const std::string& key : before)
                if (after.count(key) < before.count(key))
                    return kStatusWouldLoseItems;
        }
        return plat::WriteFileAtomic(path, bytes.pData_, size_t(bytes.size_)) ? 0 : kStatusWriteFailed;
    });
    return lastStatus_ == 0;
}
