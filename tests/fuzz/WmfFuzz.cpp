// Metafiles through the codec layer's decoder, reached by the format code:
// the placeable and enhanced headers are checked, nothing is drawn.
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_WMF);
    return 0;
}
