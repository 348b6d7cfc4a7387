// Picture files whose thumbnail is only the square standing for them: bytes
// no decoder reads, and a picture refused for its size (known from its
// header, so the refusal costs nothing).
#pragma once

#include <cstring>
#include <string>

#include "imagecore/PictureFiles.h"
#include "imagecore/PixelRecords.h"
#include "platform/Path.h"
#include "tests/support/FileBytes.h"

namespace refusedpictures {

// Any name: the bytes are no picture of any kind.
inline bool WriteUnreadable(const std::string& path) {
    return WriteBytes(path, {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
}

// A name ending in ".bmp": one row wider than any picture is loaded.
inline bool WriteTooLarge(const std::string& path) {
    OwnedBitmap32 strip;
    if (!strip.Create(kMaxLoadSide + 1, 1))
        return false;
    std::memset(strip.pixels, 0x60, strip.byteSize);
    return strip.SaveFile(plat::FromNativePath(path).c_str(), false) != 0;
}

}  // namespace refusedpictures
