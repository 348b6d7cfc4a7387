// The thumbnail a camera stores in a JPEG's EXIF block: IFD1 with its
// JPEGInterchangeFormat offset and length, located by exiv2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// No camera writes an EXIF thumbnail larger than this a side: one that claims
// more, or more than the picture it stands for, is no thumbnail and is not
// worked on (its decode would cost what the picture's own would).
constexpr uint32_t kMaxExifThumbnailSide = 1024;

// `block` is the EXIF block as it follows "Exif\0\0" in the APP1 segment (the
// TIFF header first). On success `jpeg` holds the thumbnail's JPEG bytes;
// false, with `jpeg` empty, when the block is unreadable or has no JPEG
// thumbnail. Safe to call from several threads at once.
bool ReadExifThumbnail(const uint8_t* block, size_t size, std::vector<uint8_t>* jpeg);
