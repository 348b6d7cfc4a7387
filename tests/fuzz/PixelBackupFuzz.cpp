// The lossless picture backup of the filter preview (a temporary file).
#include "imagecore/PixelStreams.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CRecordMemFile file(data, size);
    OwnedBitmap64 picture;
    ReadPixels64Lossless(&file, &picture);
    return 0;
}
