// The flat property-item view of a picture's EXIF metadata, over exiv2: every
// tag of the main directory, the EXIF directory and the GPS directory as one
// item (tag id, TIFF type, bytes), GPS tags sharing the id space (0-31), the
// embedded thumbnail as item 20507 and the XMP packet, whatever the format
// keeps it in, as item 700 (the tag TIFF keeps it in). Of a JPEG whose packet
// is too long for one segment, the item is the packet's main part: its
// extension (XmpExtension.h) stays in the file until a write needs the whole
// packet, which joins it and writes it back split the same way. Numbers in an
// item's bytes are little-endian whatever the file's byte order; texts keep
// their zero byte. exiv2 reads and rewrites JPEG, PNG and TIFF metadata
// without touching the pixel data (a JPEG's and a PNG's copied past it as
// they are); an XMP packet goes back byte for byte unless it is replaced or
// fixed here, and exiv2's XMP toolkit, whose time grows with the square of a
// packet's properties, is given no packet of more than a few thousand. A read
// ends once its thread is told to stop (CxStopScope). Its log is silenced and
// its exceptions end here: every failure is a return value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Prepares exiv2 once for the process: its log muted, its XMP toolkit set up
// before threads parse XMP packets. Every user of exiv2 calls it first.
void InitialiseExiv2();
// The namespace URI of a standard XMP prefix ("tiff", "dc"...) as exiv2 knows
// it before any packet is read (exiv2's table takes what each packet parsed
// binds a prefix to, for the whole process); empty for another prefix.
std::string StandardXmpNamespace(std::string_view prefix);

// TIFF types of property items.
enum ExifPropertyType : uint16_t {
    EXIF_TYPE_BYTE = 1,
    EXIF_TYPE_ASCII = 2,
    EXIF_TYPE_SHORT = 3,
    EXIF_TYPE_LONG = 4,
    EXIF_TYPE_RATIONAL = 5,
    EXIF_TYPE_UNDEFINED = 7,
    EXIF_TYPE_SLONG = 9,
    EXIF_TYPE_SRATIONAL = 10,
};

// Tag ids the property layer gives a meaning of its own.
constexpr uint32_t kExifTagThumbnailOffset = 513;   // JPEGInterchangeFormat
constexpr uint32_t kExifTagThumbnailLength = 514;   // JPEGInterchangeFormatLength
constexpr uint32_t kExifTagThumbnailData = 20507;   // the embedded thumbnail's bytes
constexpr uint32_t kExifTagXmpPacket = 700;         // XMLPacket: the XMP packet, of type byte
constexpr uint32_t kExifLastGpsTag = 31;
// The longest XMP packet kept; photo editors and catalogues write packets of
// megabytes, a packet larger than this is not taken for one.
constexpr size_t kMaxXmpPacketBytes = size_t(16) << 20;

// A rewrite or an edit holds a JPEG's segments before its scan and a PNG's
// chunks but its picture data, never more than this; the picture data is
// copied from the file at the write.
constexpr size_t kMaxHeadBytes = 3 * kMaxXmpPacketBytes;

// A change to one simple property of an XMP packet, by its exiv2 key
// ("Xmp.tiff.Orientation"), or to a simple value inside a structured one, by
// exiv2's path to it ("Xmp.Container.Directory[2]/Container:Item/Item:Length"):
// the new value, or null to remove it (a structured property whole).
struct XmpPropertyFix {
    const char* key;
    const char* value;
};

struct ExifPropertyItem {
    uint32_t id = 0;
    uint16_t type = 0;
    std::vector<uint8_t> value;
};

// How an item's bytes are counted (the unit code of ExifTagItem) by its type:
// byte and ASCII 5, short 1, rational and signed rational 4, others 0.
uint32_t ExifUnitForType(uint16_t type);
// The structural tags that describe the stored picture itself; never read
// into a record and never set through this layer.
bool IsExcludedExifTag(uint32_t id);
// Tags that describe how another file stores its picture: never copied into
// a file (each file keeps its own).
bool IsPictureLayoutTag(uint32_t id);

// Text of an ASCII item (up to its first zero byte) as wide text: UTF-8 when
// the bytes are valid UTF-8, otherwise each byte as Latin-1.
std::u16string ExifTextToWide(const uint8_t* bytes, size_t length);
// Wide text as the bytes of an ASCII item: UTF-8, cut at a character
// boundary to at most maxBytes, without the zero byte.
std::string WideToExifText(const char16_t* text, size_t maxBytes);

// What takes a record's fields as items: the property view of a file being
// rewritten, or an edit of a photo in place (ExifEdit.h).
class CExifItemWriter {
public:
    virtual bool SetItem(uint32_t id, uint16_t type, const void* bytes, uint32_t length) = 0;
    virtual bool RemoveItem(uint32_t id) = 0;

protected:
    ~CExifItemWriter() = default;
};

// Whether the EXIF standard puts the tag in the EXIF directory (the main
// directory takes the others).
bool IsExifDirectoryTag(uint32_t id);

class CExifPropertyImage final : public CExifItemWriter {
public:
    CExifPropertyImage();
    ~CExifPropertyImage();
    CExifPropertyImage(const CExifPropertyImage&) = delete;
    CExifPropertyImage& operator=(const CExifPropertyImage&) = delete;

    // Reads the metadata of a picture file for reading only; exiv2 touches
    // only the parts of the file it needs. False when the file is not a
    // picture exiv2 reads (the image then has no items and no size).
    bool Load(const char16_t* path);
    // Reads the file so that Save can rewrite it: of a JPEG the segments
    // before its scan, of a PNG every chunk but its picture data, any other
    // file whole (maxBytes caps the size then taken). The file stays open
    // until the write, which copies the picture data from it: a JPEG or PNG
    // of any size is rewritten in the memory its metadata takes. False, with
    // errno when the file could not be read, on failure.
    bool LoadForRewrite(const char16_t* path, uint64_t maxBytes = uint64_t(1) << 30);
    bool IsLoaded() const;

    // Whether the packet item is a JPEG's main part that names an extension:
    // the rest of the packet is in the file, for JoinXmpPacketExtension.
    bool PacketNamesExtension() const;
    // Whether the file has a packet that could not be read: results go
    // without it, and say so.
    bool PacketLeftOut() const;

    // The picture's size in pixels; 0 when unknown.
    uint32_t Width() const;
    uint32_t Height() const;

    // Every item, main directory first, then EXIF, GPS, the thumbnail and the
    // XMP packet. An id met twice keeps its first item.
    std::vector<ExifPropertyItem> Items() const;

    // Sets one item (replacing any item of that id); the bytes are counted by
    // the type and little-endian. False for structural and picture-layout
    // tags, the directory pointers, bytes that do not fit the type, or an
    // exiv2 failure. The XMP packet (700, type byte or undefined) is
    // SetXmpPacket of a whole packet.
    bool SetItem(uint32_t id, uint16_t type, const void* bytes, uint32_t length) override;
    // Replaces the file's packet byte for byte, also one exiv2 cannot parse,
    // but that a packet in UTF-16 or UTF-32 becomes UTF-8. A packet of its
    // own loses the name of an extension it may carry (it has none now); one
    // too long for a JPEG's segment goes into its main part and extension,
    // and is refused when it cannot be split (exiv2 cannot parse it or write
    // it back right) or is longer than kMaxXmpPacketBytes. With
    // `extensionFile`, the packet is a JPEG's main part naming an extension
    // that file holds: into a JPEG both go as they are, into any other file
    // joined into one packet; when the file no longer holds the extension
    // whole, the main part goes alone, its name kept. `whole`, when given,
    // tells whether the packet went in whole.
    bool SetXmpPacket(const void* bytes, size_t length, const char16_t* extensionFile = nullptr,
                      bool* whole = nullptr);
    // Removes the item; the thumbnail ids (513, 514, 20507) remove the
    // embedded thumbnail, 700 the XMP packet. True also when there was no
    // such item.
    bool RemoveItem(uint32_t id) override;
    // Applies the fixes to the properties the XMP packet has; none is added.
    // A packet that has none of them stays byte for byte. A JPEG's main part
    // is fixed with its extension joined in when the file holds it whole,
    // else alone, the file's extension segments staying as they are. One
    // exiv2 cannot parse is removed when `dropUnreadable` (nothing in it can
    // be vouched for in a result), else left as it is, and so is one exiv2
    // cannot write back right or that no longer fits. False on an exiv2
    // failure (the packet then as it was). `changed`, when given, tells
    // whether the packet is now other than the file's.
    bool FixXmpProperties(const XmpPropertyFix* fixes, size_t count, bool dropUnreadable, bool* changed = nullptr);

    // Writes the metadata back into what LoadForRewrite read, with the
    // picture data of the file read, and replaces the file at `path` through
    // a temporary file in its folder (`path` need not exist). On failure the
    // file is untouched, and errno tells a cause the file system gave. exiv2
    // leaves out large items when a JPEG's EXIF segment would overflow. An
    // EXIF directory the file did not have gets the version tags the
    // standard requires of it (and, in a JPEG, the components' order).
    bool Save(const char16_t* path);

    // 0 after a success, else a code of the last failure (kept like the
    // status of an image wrapper).
    int LastStatus() const { return lastStatus_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int lastStatus_ = 0;
};

// A JPEG's main part `packet` that names an extension, joined with the
// extension of that name the JPEG at `path` holds: false, `packet` as it
// was, when the file has no such extension whole (a piece missing, a digest
// not matching its name), the whole would be longer than
// kMaxXmpPacketBytes or have more properties than exiv2 is given, or the
// thread is told to stop. The file's bytes are read up to its scan; the
// work is that of the bytes they hold.
bool JoinXmpPacketExtension(const char16_t* path, std::string& packet);
