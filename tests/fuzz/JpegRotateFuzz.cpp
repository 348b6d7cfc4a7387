// Lossless rotation of a JPEG file: a quarter turn each way and a half turn,
// each on the file the one before left.
// Replays shared bad input: jpg
#include "FuzzFiles.h"

#include "imagecore/JpegRotate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::WriteInput(data, size, "jpg");
    if (path.empty())
        return 0;
    for (int rotation : {1, 3, 2})
        RotateJpegLossless(path.c_str(), rotation);
    return 0;
}
