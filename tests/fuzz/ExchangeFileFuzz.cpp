// The exchange file a host application hands over: read into a picture (the
// reader deletes a file it read whole), and the picture written back.
#include "FuzzFiles.h"

#include "platform/File.h"
#include "shell/ExchangeFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string path = fuzz::WriteInput(data, size, "tmp");
    if (path.empty())
        return 0;
    OwnedBitmap64 picture;
    if (ReadExchangeFile(path.c_str(), &picture) == ExchangeRead::kRead)
        WriteExchangeBytes(path.c_str(), &picture);
    plat::RemoveFile(path);
    return 0;
}
