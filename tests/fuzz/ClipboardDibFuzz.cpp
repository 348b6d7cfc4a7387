// The clipboard's bitmap reader: the bytes as a block (by both pixel rules)
// and as a BMP file with its file header, as another program may offer them.
// Replays shared bad input: bmp
#include <cstddef>
#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/ClipboardPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OwnedBitmap32 out;
    ParseClipboardDib(data, size, kDibPixelsByImageSize, &out);
    ParseClipboardDib(data, size, kDibPixelsAfterHeader, &out);
    ParseBmpFileDib(data, size, &out);
    return 0;
}
