// The one table of picture formats. Each row holds what the program knows of
// a format: its codec-layer code (CxImageFormat), its file-type code, the
// extensions it is known by, the codec class that reads and writes it, the
// header reader that recognises its content, and how its thumbnails are made.
// The extension lookups, the probe, the codec dispatcher and the thumbnail
// loader all consult this table: adding a format is one row here and one
// codec class.
#pragma once

#include "imagecore/codecs/CxImageDefs.h"

#include <cstddef>
#include <cstdint>
#include <span>

class CxFile;
class CxImage;
class CxRowSource;

// File-type codes; a different numbering from the codec layer's CxImageFormat.
enum ImageFileType : int {
    IMAGE_FILE_OTHER = -1,
    IMAGE_FILE_JPEG = 1,
    IMAGE_FILE_BMP = 2,
    IMAGE_FILE_GIF = 3,
    IMAGE_FILE_PNG = 4,
    IMAGE_FILE_TIFF = 5,
    IMAGE_FILE_TGA = 6,
    IMAGE_FILE_PCX = 7,
    IMAGE_FILE_RAW = 8,
};

// Extensions typed as camera RAW, without the dot, lower case. Whether a file
// really is a RAW picture LibRaw decides from its content.
constexpr size_t kRawExtensionCount = 20;
extern const char* const kRawExtensions[kRawExtensionCount];

// What a file header says, read before anything is decoded
// (imagecore/ImageFileProbe.h).
struct ImageHeader {
    int32_t format = CXIMAGE_FORMAT_UNKNOWN;  // CxImageFormat by content
    uint32_t width = 0;
    uint32_t height = 0;
    // JPEG: the EXIF block of the first APP1 "Exif" segment (its TIFF header
    // first), as a position and size in the stream; size 0 when there is none.
    int32_t exifOffset = 0;
    uint32_t exifSize = 0;
    // Bits of one sample as the file stores them (PNG, TIFF: 1 to 16; JPEG:
    // 8 or 12); 0 where the header does not tell. The codecs read samples
    // wider than 8 bits at 8.
    uint32_t bitsPerSample = 0;
};

// How LoadThumbnail makes a format's thumbnail.
enum class ThumbnailPath : uint8_t {
    kByHeader,     // the header's size decides; then the whole picture, scaled
    kJpeg,         // as kByHeader, with the EXIF thumbnail of large pictures and the reduced decode
    kWholeDecode,  // no signature to read a header from: the codec decodes the whole picture
    kRawPreview,   // the camera's embedded preview
    kRows,         // as kByHeader, the codec's rows streamed into the thumbnail (CxRowSink)
};

// A codec class's entry points; the codec object lives for one call.
// encodeRows: the encode of a row source under self's settings, for the
// classes that write rows as they come (null for the others).
struct CodecEntry {
    bool (*decode)(CxImage& self, CxFile* stream);
    bool (*encode)(CxImage& self, CxFile* stream);
    bool (*encodeRows)(CxImage& self, CxFile* stream, CxRowSource& rows);
};

// Reads the format's header when the first `count` bytes (`head`, at least
// kProbeHeadBytes of them when the file is that long) carry its signature.
using HeaderProbe = bool (*)(CxFile* stream, const uint8_t* head, size_t count, ImageHeader* header);
constexpr size_t kProbeHeadBytes = 26;

struct ImageFormatRow {
    int32_t format;                           // CxImageFormat; CXIMAGE_FORMAT_UNKNOWN for camera RAW
    ImageFileType fileType;                   // IMAGE_FILE_OTHER: never typed by its name
    std::span<const char* const> extensions;  // lower case, without the dot
    CodecEntry codec;                         // what the dispatcher calls; null: no codec class
    bool canRead;                             // the program reads its files (by codec or LibRaw)
    bool canWrite;                            // the program writes its files
    HeaderProbe probe;                        // null: never recognised by content
    ThumbnailPath thumbnail;
    bool keepsAlpha = false;                  // its files hold transparency as other programs read it
};

std::span<const ImageFormatRow> ImageFormats();

// The row of a CxImageFormat code, or null.
const ImageFormatRow* FindImageFormat(int32_t format);

// The row whose extension is `extension` (the text after the dot, up to the
// end), compared whole without regard to ASCII case; null when none is.
const ImageFormatRow* FindImageFormatByExtension(const char16_t* extension);
