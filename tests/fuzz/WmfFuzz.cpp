// Metafiles through the codec layer's decoder, reached by the format code:
// headers and the record walk are checked, placeable and standard metafiles
// drawn by libwmf, enhanced ones refused.
#include "FuzzFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DecodeFrameAs(data, size, CXIMAGE_FORMAT_WMF);
    return 0;
}
