// Helpers of the harnesses whose parsers read a file by its path: the input
// becomes a file of this process (its extension chooses the loader), and the
// decode memory budget is lowered to what a fuzzing run affords.
#pragma once

#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/Text.h"
#include "platform/Thread.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz {

constexpr uint64_t kDecodeBudget = uint64_t(256) << 20;

// Decodes beyond what a fuzzing run affords are refused as the budget says,
// unless ORBISCA_FUZZ_PROGRAM_BUDGET asks for the program's own budget (the
// replay's second check). Parallel loops run on one thread: the coverage
// counters that several threads share make an instrumented run tens of times
// slower (a scheme that runs in 1.7 s on one thread took 27 s on eight).
inline void LowerDecodeBudget() {
    static const plat::ParallelismLimit serial(1);
    static const bool programBudget = std::getenv("ORBISCA_FUZZ_PROGRAM_BUDGET") != nullptr;
    if (!programBudget)
        SetCxDecodeBudget(kDecodeBudget);
}

// The bytes through the codec layer's decoder of one format, as loading by
// extension reaches it, the frame or page asked for on into a 32-bit record.
// Gives the file's frame count.
inline int DecodeFrameAs(const uint8_t* data, size_t size, int32_t format, int32_t frame = 0) {
    if (size > UINT32_MAX)
        return 0;
    LowerDecodeBudget();
    CxMemFile stream(const_cast<uint8_t*>(data), uint32_t(size));
    CxImage image(CXIMAGE_FORMAT_BMP);
    image.info.frameIndex = frame;
    if (image.DecodeAs(&stream, format)) {
        OwnedBitmap32 record;
        record.FromCxImage(&image);
    }
    return image.info.frameCount;
}

// The same path for every input of one process, removed when the process
// ends: nothing piles up over many runs.
inline std::string InputPath(const char* extension) {
    struct Written {
        std::vector<std::string> paths;
        ~Written() {
            for (const std::string& path : paths)
                std::remove(path.c_str());
        }
    };
    static Written written;
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/orbisca-fuzz-" + std::to_string(getpid()) +
                       "." + extension;
    if (std::find(written.paths.begin(), written.paths.end(), path) == written.paths.end())
        written.paths.push_back(path);
    return path;
}

// The path, as the loaders take it, of a file holding the bytes; empty when it
// could not be written.
inline std::u16string WriteInput(const uint8_t* data, size_t size, const char* extension) {
    LowerDecodeBudget();
    const std::string path = InputPath(extension);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written)
        return {};
    return plat::FromUtf8(path);
}

// A picture file through the image file access: the whole picture, then
// thumbnails small enough for the DC-only decode, large enough for the whole
// one, and of the picture itself rather than an embedded preview.
inline void LoadPictureFile(const uint8_t* data, size_t size, const char* extension) {
    const std::u16string path = WriteInput(data, size, extension);
    if (path.empty())
        return;
    OwnedBitmap32 picture;
    LoadImageFile(path.c_str(), &picture);
    ThumbnailContext context;
    for (const auto& [side, own] : {std::pair{4, false}, std::pair{200, false}, std::pair{4, true}}) {
        OwnedBitmap32 thumbnail;
        LoadThumbnail(&context, path.c_str(), side, &thumbnail, own);
    }
}

// A file's properties as the album's information reads them (ReadExif picks
// the reader by the extension).
inline void ReadFileProperties(const uint8_t* data, size_t size, const char* extension) {
    const std::u16string path = WriteInput(data, size, extension);
    if (path.empty())
        return;
    CExifData record;
    InitExifData(&record);
    ReadExif(&record, path.c_str());
    ReleaseExifData(&record);
}

}  // namespace fuzz
