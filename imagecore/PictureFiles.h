// The bridge between Bitmap32 records and the codec layer: the codec format by
// file extension, loading and saving a Bitmap32 through a codec, cutting image
// strips into frames, and the raw RGB cache file of the print pages. The
// Bitmap32 and Bitmap32List members are declared in PixelRecords.h.
#pragma once

#include "imagecore/PixelRecords.h"

#include <cstdint>
#include <string>

// Pictures wider or taller than this are not loaded.
constexpr uint32_t kMaxLoadSide = 20000;
// Width and height of a record whose load was refused for its size.
constexpr uint32_t kLoadRefusedSide = 65536;

// CxImageFormat of a path by its extension in the format table
// (imagecore/ImageFormats.h), without regard to case: jpg and jpeg 2, bmp 0,
// gif 1, png 3, tif and tiff 5, tga 6, pcx 7; -1 for any other, for none (a
// dot in a folder name does not count) and for a null path. The length of
// the path does not matter.
int ImageTypeByExtension(const char16_t* path);

// Loads the file with the codec of `codecFormat` (ImageTypeByExtension's
// codes) as Bitmap32::LoadFile does with its extension's: a JPEG stands as
// its EXIF orientation says, a picture read in part is reported damaged, and
// an oversized one is refused the same way.
int LoadPictureAs(const char16_t* path, int32_t codecFormat, Bitmap32* target, ImageLoadReport* report);

// Stored row `row` of a codec image (rows bottom-up) as B, G, R, A pixels,
// as Bitmap32::FromCxImage makes them: the columns listed, or the first
// `count` when columns is null. Throws nothing.
void CxImageRowToBgra(const CxImage& image, int32_t row, const uint32_t* columns, uint32_t count, uint8_t* out);

// Saves a working-space picture as Bitmap64::ToBitmap32 and Bitmap32::SaveFile
// would, byte for byte, without the whole 8-bit copy where the codec of the
// extension takes rows (JPEG, PNG, TIFF, BMP). 1 written; 0 with the writer's
// reason in `error` (may be null).
int SavePicture64(const Bitmap64* picture, const char16_t* path, bool withAlpha, int32_t dpi = 72,
                  std::string* error = nullptr);
