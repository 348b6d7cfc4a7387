// The metadata record of one image file (CExifData): size, file date and
// name, and the EXIF values the program shows, edits, carries into saved
// results and uses to interpret colours and orientation. Read from JPEG, PNG,
// TIFF, BMP, GIF and PCX files through the property-item layer
// (ExifProperties.h), from TGA files through the codec layer (size only) and
// from camera RAW files through LibRaw; written back into JPEG, PNG and TIFF
// files. The user's photo tags live in the private tag 53089. A file's XMP
// packet (ratings, keywords, captions of other programs) is one of the raw
// items, tag 700, as TIFF keeps it, whole up to kMaxXmpPacketBytes (of a JPEG
// its main part, whose extension a result's write joins from the photo);
// every other item is kept when under 64 KiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class CFile;
}
class CExifItemWriter;
class CExifPropertyImage;
class CStagedSave;
enum class StagedSaveResult;

// A calendar date and time, field for field the Windows record of that name.
struct SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth;  // 1-12
    uint16_t wDayOfWeek;  // 0 Sunday
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};

struct ExifRational {
    uint32_t numerator;
    uint32_t denominator;
};

struct ExifSRational {
    int32_t numerator;
    int32_t denominator;
};

// Unit codes of ExifTagItem: how its bytes are counted.
enum ExifUnitCode : uint32_t {
    EXIF_UNIT_BYTES = 0,     // undefined data
    EXIF_UNIT_SHORTS = 1,    // 16-bit values
    EXIF_UNIT_LONGS = 2,     // 32-bit values
    EXIF_UNIT_RATIONALS = 4, // 8-byte rationals
    EXIF_UNIT_TEXT = 5,      // bytes of text or byte values
};

// The private tag that holds the user's photo tags.
constexpr uint32_t kExifTagPhotoTags = 53089;  // 0xCF61
constexpr uint32_t kExifTagUserComment = 37510;
constexpr uint32_t kExifTagMakerNote = 37500;

// One raw tag as read from a file: numbers little-endian, data always
// followed by one zero byte.
struct ExifTagItem {
    static constexpr uint32_t kInlineBytes = 254;

    uint8_t data[256] = {};        // used when length <= kInlineBytes
    uint8_t* heapData = nullptr;   // length + 1 bytes otherwise
    uint32_t tagId = 0;
    uint32_t unitCode = 0;         // ExifUnitCode
    uint16_t gdiType = 0;          // TIFF type of the file (ExifPropertyType)
    uint32_t count = 0;            // values: length / 2, / 4, / 8 or length by the unit code
    uint32_t length = 0;

    ExifTagItem() = default;
    ~ExifTagItem();
    ExifTagItem(const ExifTagItem&) = delete;
    ExifTagItem& operator=(const ExifTagItem&) = delete;

    // Replaces the data (the unit code must be set first); 1, or 0 when the
    // heap block cannot be allocated.
    int SetData(const void* bytes, uint32_t byteCount);
    const uint8_t* Data() const { return heapData ? heapData : data; }
};

// Field values when absent are what InitExifData sets. The record owns its
// strings (OwnedString.h) and its tag items; ReleaseExifData frees them.
struct CExifData {
    uint16_t width = 0, height = 0;
    uint32_t fileSize = 0;
    SYSTEMTIME fileTime = {};          // last write, UTC
    char16_t fileName[256] = {};       // without folder; 253 + ".." when longer than 254
    SYSTEMTIME dateTime = {};          // 306
    char16_t* description = nullptr;   // 270
    char16_t* make = nullptr;          // 271
    char16_t* model = nullptr;         // 272
    char16_t* software = nullptr;      // 305
    char16_t* artist = nullptr;        // 315
    char16_t* rightsNotice = nullptr;  // 33432
    char16_t* photoTags = nullptr;     // 53089, words separated by single blanks
    // 40961: 1 sRGB, 2 uncalibrated from a camera (Adobe RGB for the loader),
    // 0xFFFE uncalibrated without a camera make, 0xFFFF absent.
    uint16_t colourSpace = 0xFFFF;
    ExifTagItem* userComment = nullptr;  // 37510: the item of `tags`, not a copy
    SYSTEMTIME dateOriginal = {};      // 36867
    SYSTEMTIME dateDigitized = {};     // 36868
    ExifRational fNumber = {};         // 33437
    ExifRational exposureTime = {};    // 33434
    int16_t exposureProgram = -1;      // 34850
    uint16_t isoSpeed = 0xFFFF;        // 34855 or the maker note
    ExifSRational exposureBias = {};   // 37380
    ExifRational subjectDistance = {}; // 37382
    int16_t meteringMode = -1;         // 37383
    int16_t lightSource = -1;          // 37384
    int16_t flash = -1;                // 37385
    ExifRational focalLength = {};     // 37386
    ExifRational flashEnergy = {};     // 41483
    uint8_t latitudeRef = 0;           // GPS 1: 'N' or 'S'
    ExifRational latitude[3] = {};     // GPS 2: degrees, minutes, seconds
    uint8_t longitudeRef = 0;          // GPS 3: 'E' or 'W'
    ExifRational longitude[3] = {};    // GPS 4
    uint8_t altitudeRef = 0;           // GPS 5
    ExifRational altitude = {};        // GPS 6
    std::vector<ExifTagItem*> tags;    // raw items kept from the file, owned
    uint32_t keptTagBytes = 0;         // sum of (length + 12) over the items that filled a field
    uint16_t orientation = 0;          // 274
    // The file's XMP packet, or part of it, could not be kept (longer than
    // kMaxXmpPacketBytes, or a JPEG's extension missing or damaged): a
    // result written from the record is told to lack it.
    bool xmpPacketLeftOut = false;
    // The photo whose JPEG extension the packet's main part names: a read
    // needs none of it, and WriteExifTags joins it from there (the name is
    // the extension's digest, so a photo changed since lends nothing else).
    std::u16string xmpExtensionFile;
};

// How a write treats ColorSpace (40961).
enum ExifWriteKind {
    // The file is the photo itself (an edit of its metadata): its colour
    // space stays what it is.
    EXIF_WRITE_IN_PLACE = 0,
    // The file is a result converted to 8-bit sRGB: ColorSpace becomes 1.
    EXIF_WRITE_CONVERTED = 1,
};

// Why an edit of a photo's own metadata was refused, beside a cause the
// system gave (errno): the words of each are the user interface's.
enum class MetadataEditRefusal {
    kNone,
    kNotEditable,        // by its content the file is no JPEG, PNG or TIFF
    kSegmentFull,        // a JPEG's EXIF or XMP segment would pass the 64 KiB a segment holds
    kIndexCannotFollow,  // a multi-picture file whose index could not be kept right
    kBigTiff,            // a BigTIFF, whose metadata is not read here either
    kTooLarge,           // a TIFF would pass the 4 GiB its offsets reach
    kPacketTooLong,      // its XMP packet, which holds copies of the fields, is too long to be read
    kPacketUnreadable,   // its XMP packet may hold copies of the fields in text that is not XML to be sure of
    kTooMuchMetadata,    // a PNG of more metadata chunks or bytes than its reading reads, which reads none of it
    kNoPictureStart,     // a JPEG whose segments do not lead to its picture within what a head may hold
    kChunksUnreadable,   // a PNG whose chunks cannot be walked to its end
    kBlockNotTiff,       // its EXIF block (a PNG's eXIf chunk) holds bytes that are no TIFF structure
    kFirstDirectoryUnreadable,  // the first directory of its EXIF (or of a TIFF) runs past the end
    kDirectoryUnreadable,       // the EXIF or GPS directory the change goes into runs past the end
    kPointerUnreadable,  // the pointer to that directory is of a type or count no reader follows
    kDirectoryShared,    // that directory's pointer names another directory the edit writes
    kNamesPastEnd,       // entries name bytes past the EXIF's end, which the new bytes would make readable
    kPictureFarPastEnd,  // a TIFF's picture data is named far past the file's end
    kNoteCannotFollow,   // its maker note names bytes among the segments that the change would move
    kUnplaceable,        // its entries name bytes so entangled that the change has no place of its own
};

// Results of AddPhotoTag.
enum AddPhotoTagResult {
    ADD_TAG_FAILED = 0,        // refused (already present, too long) or not written
    ADD_TAG_NOT_ACCEPTED = 1,  // not a tag word (blank inside, over 32 characters); nothing written
    ADD_TAG_WRITTEN = 2,
};

// Sets the values for absent data (strings null without freeing them: call it
// on a new record or after ReleaseExifData). Leaves tags, keptTagBytes and
// orientation alone. Returns the record.
CExifData* InitExifData(CExifData* record);
// Frees the seven owned strings and sets them to null.
void FreeExifStrings(CExifData* record);
// Frees every tag item and empties `tags` (userComment, which points into it,
// becomes null).
void ClearExifTags(CExifData* record);
// ClearExifTags, the vector's storage and FreeExifStrings.
void ReleaseExifData(CExifData* record);
// ReleaseExifData, then every field its absent value: what a new record holds.
// Every reader starts with it, so a record used for one file lends nothing to
// the next.
void ResetExifData(CExifData* record);

// Empties the record (ResetExifData), then true when the file was read. RAW
// files through RawReadExif (file name, size and time then stay empty), TGA
// files size and file information only, every other file through its EXIF
// properties; a file that is not a picture the property layer knows still
// gives true with the file information and the size its header gives. Fields
// the file does not have hold their absent values, whatever the record held
// before. Thread-safe for separate records.
bool ReadExif(CExifData* record, const char16_t* path);
// RAW files only; the caller holds RawDecodeLock. 1 read, 0 failed.
int RawReadExif(const char16_t* path, CExifData* record);
// width and height from the image (null: 0), then fileTime, fileSize and
// fileName from the file system (left as they were when the file is missing).
void ReadFileInfo(CExifData* record, const char16_t* path, const CExifPropertyImage* image);
// "year:month:day hour:minute:second"; the whole record zero when a field is
// out of range. Returns `out`.
SYSTEMTIME* ParseExifDate(SYSTEMTIME* out, const char16_t* text);
// Sets isoSpeed (when still 0xFFFF) from a Nikon or similar maker note.
void ParseMakerNoteIso(CExifData* record, const uint8_t* bytes, uint32_t length);
// Fills the fields from `tags` and recomputes keptTagBytes.
void DecodeExifItems(CExifData* record);
// Adds the image's items that a record keeps to `tags` and fills the fields
// from them, as ReadExif does (ExifRead.cpp).
void ReadImageItems(CExifData* record, const CExifPropertyImage& image);

// Writes the record's fields that differ from what the image's items give
// them into those items, so that an item the record holds unchanged stays
// byte for byte as it was, however the record would write it; 1. A
// converted result also gets an XMP packet that agrees with it
// (ExifWrite.cpp).
int EncodeExifItems(CExifData* record, CExifPropertyImage* image, ExifWriteKind kind);
// Sets one item; an ASCII value is a wide text (length ignored). 1 set, 0 failed.
int SetPropertyItem(CExifItemWriter* image, uint32_t id, uint32_t length, uint16_t type, const void* value);
// Whether the file carries EXIF here: whether its content is a JPEG, PNG or
// TIFF (MetadataFormat.h), whatever its name says. A file that cannot be read
// is taken as one, so that a write of it fails with the cause.
bool CarriesExif(const char16_t* path);
// Writes the fields of the record into a JPEG, PNG or TIFF file through a
// temporary file beside it; nonzero when the file was written, 0 for other
// types or on failure (the file then untouched). With `encoded`, the file is
// made from that one (a result staged beside `path`, or the photo itself,
// left as it is) and `path` is written once, with the metadata in it,
// keeping its permissions. An edit of the photo itself (EXIF_WRITE_IN_PLACE)
// writes only the fields that differ from what the photo gives the record,
// into the photo's own structures (ExifEdit.h), and is refused, with
// `refusal` or errno telling why, where that cannot be done; a converted
// result is written anew by the metadata library, and items its JPEG's EXIF
// segment cannot hold are left out.
int WriteExif(const char16_t* path, CExifData* record, ExifWriteKind kind, const char16_t* encoded = nullptr,
              MetadataEditRefusal* refusal = nullptr);
// Copies the raw tags (the XMP packet among them) and the fields of a source
// photo's record into a result the program has just written (thumbnail
// dropped, ColorSpace 1, items that do not fit left out). Nonzero when the
// file was rewritten or is of a type that carries no EXIF here:
// kExifWrittenWithoutPacket when the photo's XMP packet could not go in
// whole (one the record could not keep, a JPEG's extension the photo no
// longer holds whole, or one too long for a JPEG's segment that cannot be
// split into a main part and extension), which the user is to be told.
// `encoded` as for WriteExif.
int WriteExifTags(CExifData* record, const char16_t* path, const char16_t* encoded = nullptr);
constexpr int kExifWrittenWithoutPacket = 2;
// Adds one word to the photo tags of a file: AddPhotoTagResult. The record is
// emptied and then holds the file's metadata. A word is refused when it is
// already one of the tags (compared whole, without regard to case). The file
// is written as the EXIF edit writes it: in one step, and only over the file
// read (not when another program replaced it since, nor when it is
// read-only). With `save`, the write goes through it (its Cause() tells a
// failure's reason); `written`, when given, is how the write ended, kFailed
// also when nothing was written for another reason.
int AddPhotoTag(CExifData* record, const char16_t* path, const char16_t* word, CStagedSave* save = nullptr,
                StagedSaveResult* written = nullptr);

// Reads the tag items of a project file's metadata block from the file's
// current position to its end; 1. The record's file information (size, name,
// time) stays; every other field is reset first, as ReadExif does. The XMP
// packet is kept whole up to kMaxXmpPacketBytes, other items up to 256,000
// bytes; a larger item is passed over (a packet marks xmpPacketLeftOut) and
// the items after it are read. A zero length, or an item cut by the end of
// the file, ends the stream.
int ReadExifStream(CExifData* record, plat::CFile& file);
// Bytes the metadata adds to a saved file: mode 1 keptTagBytes + 256, mode 2
// 256 + (length + 12) for every item except the thumbnail, otherwise 256.
uint32_t EstimateExifSize(const CExifData* record, int mode);
