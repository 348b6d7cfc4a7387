// The edit of a photo's own metadata, written into the file's own structures:
// a JPEG's EXIF segment (its APP1 TIFF block) and XMP segments, a PNG's eXIf
// chunk (or the text chunk older writers keep the EXIF in) and XMP chunk, a
// TIFF's own directories and packet. Only the entries and properties the edit
// changes are written (TiffEdit.h, XmpTextEdit.h); every other byte of the
// file stays as it was and where it was, so that what no library here
// understands (maker notes and their previews, IPTC, unknown entries, a
// JPEG's other segments, a PNG's other chunks) comes through whole. The file
// is typed by its content as the program's own walks read it, and each
// format knows its places (MetadataFormat.h). What cannot be written so is
// refused with its reason, the file untouched.
//
// One edit per object, on one thread.
#pragma once

#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifProperties.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CMetadataFormat;

class CExifEdit final : public CExifItemWriter {
public:
    CExifEdit();
    ~CExifEdit();
    CExifEdit(const CExifEdit&) = delete;
    CExifEdit& operator=(const CExifEdit&) = delete;

    // Reads the file's structure and its metadata's (the picture data is not
    // read). False when it cannot be edited: Refusal() tells why, or errno
    // when the file could not be read.
    bool Open(const char16_t* path);

    // Sets one item, as the property view's SetItem does (the bytes counted
    // by the type, little-endian): a GPS id in the GPS directory, any other in
    // the directory that has it, else where the EXIF standard puts it. False
    // for structural and picture-layout tags, the thumbnail, the packet and
    // bytes that do not fit the type.
    bool SetItem(uint32_t id, uint16_t type, const void* bytes, uint32_t length) override;
    // Removes every entry of the id; true also when there was none.
    bool RemoveItem(uint32_t id) override;
    // The ids whose entries the edit changed, in the order first changed.
    const std::vector<uint32_t>& ChangedTags() const { return changed_; }

    // Applies the fixes to the XMP packet (and to a JPEG's extension of it,
    // when the file holds that whole), changing only the properties fixed;
    // none is added. `changed` tells whether anything was. False, refused,
    // when the packet is too long to be read (kMaxXmpPacketBytes), or is
    // not XML to be sure of where it may hold a fixed property.
    bool FixXmpProperties(const XmpPropertyFix* fixes, size_t count, bool* changed = nullptr);

    // The value of a simple property of the XMP packet (or of a value inside
    // a structured one, by its path: XmpPropertyFix), from the first of the
    // file's packets that has it. False when none has it, or which value
    // readers take cannot be told.
    bool ReadXmpProperty(const char* key, std::string* value);

    // Writes the file with the edit to `path` through a temporary file beside
    // it (`path` may be the file read). False with Refusal() or errno.
    bool Write(const char16_t* path);

    MetadataEditRefusal Refusal() const { return refusal_; }

private:
    bool Refuse(MetadataEditRefusal why);

    std::unique_ptr<CMetadataFormat> format_;  // the file's, which knows its places
    std::vector<uint32_t> changed_;
    MetadataEditRefusal refusal_ = MetadataEditRefusal::kNone;
};
