// Camera RAW files through the image file access (the embedded preview, whole
// and as thumbnails), then the full decode of the sensor data.
// Replays shared bad input: dng
#include "FuzzFiles.h"

#include "imagecore/CameraRaw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::LoadPictureFile(data, size, "dng");
    OwnedPixels<Bitmap64> picture;
    RawDecode(fuzz::WriteInput(data, size, "dng").c_str(), &picture);
    return 0;
}
