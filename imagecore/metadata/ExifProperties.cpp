// The property view's reading: a picture's directories as flat items, the
// exiv2 set-up, the load (what exiv2 reads of a file is its format's:
// MetadataFormat.h), and the edits of items. The packet is in
// ExifPropertiesXmp.cpp, the rewrite in ExifPropertiesWrite.cpp.
#include "imagecore/metadata/ExifPropertiesDetail.h"

#include "platform/Path.h"
#include "platform/Text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

constexpr uint32_t kExcludedTags[] = {
    256, 257, 282, 283, 296, 273, 278, 279, 513, 514, 301,
    318, 319, 529, 532, 36864, 40960, 37121, 37122, 40962, 40963, 40965,
};

constexpr uint32_t kPictureLayoutTags[] = {
    254, 255, 258, 259, 262, 263, 266, 277, 280, 281, 284, 317, 320, 322, 323, 324, 325, 338, 339, 530,
};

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

// Every item of the id in the flat view's directories.
void EraseItems(Exiv2::ExifData& exif, uint32_t id) {
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        const bool match = it->tag() == id &&
                           (id <= kExifLastGpsTag ? group == kGroupGps : (group == kGroupMain || group == kGroupExif));
        it = match ? exif.erase(it) : std::next(it);
    }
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

bool IsExifDirectoryTag(uint32_t id) {
    return id <= 0xFFFF && ExifDirectoryTags().count(uint16_t(id)) != 0;
}

bool IsPictureLayoutTag(uint32_t id) {
    return std::find(std::begin(kPictureLayoutTags), std::end(kPictureLayoutTags), id) !=
           std::end(kPictureLayoutTags);
}

int ReadInto(Exiv2::Image::AutoPtr& slot, Exiv2::Image::AutoPtr image) {
    if (!image.get())
        return kStatusNotLoaded;
    image->readMetadata();
    slot = image;
    return 0;
}

namespace {

// The prefixes whose properties the program names.
constexpr const char* kStandardXmpPrefixes[] = {"dc",  "tiff", "exif",    "exifEX",    "xmp",
                                                "xmpMM", "aux", "photoshop", "xmpRights"};
// Those of them exiv2 does not know of itself: the name of a JPEG packet's
// extension, and what phones' packets say of the pictures and videos they
// keep after the picture (a gain map, its container directory, a motion
// photo's video).
constexpr struct {
    const char* prefix;
    const char* uri;
} kOwnXmpNamespaces[] = {
    {"xmpNote", "http://ns.adobe.com/xmp/note/"},
    {"hdrgm", "http://ns.adobe.com/hdr-gain-map/1.0/"},
    {"HDRGainMap", "http://ns.apple.com/HDRGainMap/1.0/"},
    {"Container", "http://ns.google.com/photos/1.0/container/"},
    {"Item", "http://ns.google.com/photos/1.0/container/item/"},
    {"GCamera", "http://ns.google.com/photos/1.0/camera/"},
};

std::map<std::string, std::string, std::less<>>& StandardXmpNamespaces() {
    static std::map<std::string, std::string, std::less<>> namespaces;
    return namespaces;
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
            for (const auto& own : kOwnXmpNamespaces) {
                Exiv2::XmpProperties::registerNs(own.uri, own.prefix);
                StandardXmpNamespaces()[own.prefix] = Exiv2::XmpProperties::ns(own.prefix);
            }
            for (const char* prefix : kStandardXmpPrefixes)
                StandardXmpNamespaces()[prefix] = Exiv2::XmpProperties::ns(prefix);
        } catch (...) {
        }
    });
}

std::string StandardXmpNamespace(std::string_view prefix) {
    InitialiseExiv2();
    const auto& namespaces = StandardXmpNamespaces();
    const auto it = namespaces.find(prefix);
    return it == namespaces.end() ? std::string() : it->second;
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

void CExifPropertyImage::Impl::Reset() {
    image.reset();
    format.reset();
    hadExifDirectory = packetLeftOut = false;
    packet.clear();
    extension.clear();
    guid.clear();
    fileExtension.clear();
    packetKnown = extensionJoined = packetReplaced = holdsExtension = false;
}

void CExifPropertyImage::Impl::TakeFormatPacket() {
    if (format->TakePacket(packet))
        packetKnown = true;
    packetLeftOut = format->PacketLeftOut();
}

CExifPropertyImage::CExifPropertyImage() : impl_(std::make_unique<Impl>()) {
    InitialiseExiv2();
}

CExifPropertyImage::~CExifPropertyImage() = default;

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
        // The format, by the file's first bytes, reads what exiv2 is given.
        const int64_t length = file.GetLength();
        uint8_t start[8] = {};
        impl_->format = MetadataFormatOf(start, file.Read(start, sizeof start));
        const int status = impl_->format->ReadView(file, length, name, impl_->image);
        impl_->TakeFormatPacket();
        // A JPEG's extension stays in the file: the view needs none of it.
        if (status == 0)
            impl_->NoteFileExtension();
        return status;
    }) : kStatusNotLoaded;
    return lastStatus_ == 0;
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
        id == kExifTagThumbnailOffset || id == kExifTagThumbnailLength || IsTiffPointerTag(uint16_t(id)) ||
        type < 1 || type > 12) {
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
            return impl_->UsePacket(std::string(reinterpret_cast<const char*>(data), length), true);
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
            group = IsExifDirectoryTag(id) ? kGroupExif : kGroupMain;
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
