// The thumbnail a camera stores in a JPEG's EXIF block: IFD1 with its
// JPEGInterchangeFormat offset and length, located by exiv2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// `block` is the EXIF block as it follows "Exif\0\0" in the APP1 segment (the
// TIFF header first). On success `jpeg` holds the thumbnail's JPEG bytes;
// false, with `jpeg` empty, when the block is unreadable or has no JPEG
// thumbnail. Safe to call from several threads at once.
bool ReadExifThumbnail(const uint8_t* block, size_t size, std::vector<uint8_t>* jpeg);
