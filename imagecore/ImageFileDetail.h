// Pieces shared by the image-file glue's sources (imagecore/ImageFile*.cpp).
#pragma once

#include "imagecore/PixelRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

class CxImage;

// A camera-RAW bitmap preview (u16 width, u16 height, then R, G, B rows
// top-down) into a 24-bit codec image. Only a block of exactly
// 4 + width * height * 3 bytes is accepted. 1 done, 0 refused.
int RawBitmapPreviewToCxImage(const uint8_t* bytes, size_t count, CxImage* image);

// Why an encode into a file failed: the codec's text where it gave one (a
// file that cannot be created gives none), then the system's cause `cause`
// (errno, 0 for none): "Can't create the file: Permission denied".
std::string SaveFailureText(const CxImage& image, int cause);

struct FreeBlock {
    void operator()(uint8_t* block) const { std::free(block); }
};
using MallocBlock = std::unique_ptr<uint8_t, FreeBlock>;
