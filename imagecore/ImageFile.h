// The image-file glue: the one place where a file path becomes pixels and
// pixels become a JPEG file. File type by extension, whole pictures and
// thumbnails into a Bitmap32 through the codec layer or the camera-RAW
// preview, JPEG bytes held in memory, and the JPEG save with the program's
// quality conventions. Lossless rotation is in imagecore/JpegRotate.h.
#pragma once

#include "imagecore/ImageFormats.h"
#include "imagecore/PixelRecords.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The extension after the last '.' of the file name, compared whole without
// regard to case with those of the format table (imagecore/ImageFormats.h):
// jpg jpeg, bmp, gif, png, tif tiff, tga, pcx and the camera-RAW extensions
// (kRawExtensions), however long the path. Anything else, no extension and a
// null or empty path give IMAGE_FILE_OTHER.
ImageFileType ImageTypeFromExtension(const char16_t* path);
// The format-table row behind ImageTypeFromExtension, or null for IMAGE_FILE_OTHER.
const ImageFormatRow* ImageFormatFromExtension(const char16_t* path);

// Loads a whole picture: a RAW file as its embedded preview, every other file
// through the codec of its extension and, when that cannot read it, the codec
// its content names. 1 loaded, 0 failed (a picture refused for its size
// leaves the record of Bitmap32::LoadFile: no pixels, sides 65536).
// `report` (may be null) gets why the file could not be read, or the damage
// of a picture read only in part.
int LoadImageFile(const char16_t* path, Bitmap32* target, ImageLoadReport* report = nullptr);

// JPEG bytes held in memory; pictures over 20000 pixels a side are refused.
// 1 decoded, 0 failed.
int DecodeJpegMemory(const uint8_t* bytes, size_t count, Bitmap32* target);

// Replacement luminance quantisation table of a JPEG save.
struct JpegQuantOverride {
    uint32_t unused;
    uint32_t luminance[64];  // base values in natural row order; [0] == 0: no override
};
static_assert(sizeof(JpegQuantOverride) == 260);
static_assert(offsetof(JpegQuantOverride, luminance) == 4);

// Saves as JPEG, only to a path whose type is IMAGE_FILE_JPEG. Quality: above
// 100 means no chroma subsampling and counts modulo 100; then 0 is 100 and
// anything below 2 is 2; 1 to 100 keep the standard 4:2:0 subsampling.
// `quant` may be null; `dpi` is the print resolution the file carries. True
// when the file was written.
bool SaveJpeg(const JpegQuantOverride* quant, const char16_t* path, const Bitmap32* source, int quality,
              int32_t dpi = 72);
// The same of a working-space picture, byte for byte as SaveJpeg of its
// Bitmap64::ToBitmap32, without that whole 8-bit copy. `why`, when given,
// says why a file was not written.
bool SaveJpeg64(const JpegQuantOverride* quant, const char16_t* path, const Bitmap64* source, int quality,
                int32_t dpi = 72, std::string* why = nullptr);
// The encoder's quality (2 .. 100) that SaveJpeg uses for a quality.
int JpegSaveQuality(int quality);
// Writes JPEG bytes made in memory as SaveJpeg writes its encode: only to a
// path whose type is IMAGE_FILE_JPEG, atomically. True when written.
bool SaveJpegBytes(const char16_t* path, const uint8_t* bytes, size_t count);

// Copies a file in 4096-byte chunks. The destination is replaced only when
// the whole copy succeeded. True when copied.
bool CopyFileByChunks(const char16_t* source, const char16_t* destination);

// --- thumbnails (imagecore/ImageFileThumbnail.cpp) ---

// One per loader thread. picture: build the thumbnail from the picture
// itself rather than from an embedded EXIF thumbnail. unreadable and
// tooLarge: set by each call, true when its black square stands for a file
// no decoder reads, or for a picture refused for its size.
struct ThumbnailContext {
    bool picture = false;
    bool unreadable = false;
    bool tooLarge = false;
};

// The last LoadThumbnail of the context gave the file's own picture, not the
// square standing for a file that cannot be read or is too large to be read.
inline bool ThumbnailShowsPicture(const ThumbnailContext& context) {
    return !context.unreadable && !context.tooLarge;
}

// Result codes of LoadThumbnail.
constexpr int kThumbnailFailed = 0;
constexpr int kThumbnailDone = 1;
constexpr int kThumbnailFromExif = 2;  // enlarged from the file's small EXIF thumbnail

// Working size of a thumbnail taken from the EXIF block.
constexpr int kExifThumbnailSide = 120;
// JPEGs of more pixels than this use their EXIF thumbnail for sizes above 120.
constexpr uint64_t kExifThumbnailMinPixels = 2000000;

// A thumbnail whose longer side is `size` (smaller pictures keep their size).
// On every route (codec, TGA, camera RAW, JPEG) a file no decoder reads
// becomes a black size x size square with result 1 and `unreadable` set.
// A picture refused for its size (over 20000 pixels a side, over the decode
// memory, or, streamed, over the thumbnails' work bound of rows) becomes the
// same square without the mark, or result 0 with the picture flag. 0 also
// when memory runs out. Thread-safe.
int LoadThumbnail(ThumbnailContext* context, const char16_t* path, int size, Bitmap32* target, bool picture);

// Removes the black letterbox bars of a camera thumbnail (at most a quarter
// of the picture from each side). 1 done or nothing to trim, 0 out of memory.
int TrimBlackBorders(Bitmap32* picture);
