// The layer file that goes back to the host application in the exchange
// modes: an 8-bit RGB picture with a transparency channel, uncompressed, as
// one normal layer and as the merged image (version 1 of the format, so at
// most 30000 pixels a side).
#pragma once

#include "imagecore/PixelRecords.h"

#include <cstdint>
#include <string>
#include <string_view>

// The result's name: the exchange path followed by this.
constexpr std::u16string_view kPsdExchangeSuffix = u".24bit.psd";
std::u16string PsdExchangePath(std::u16string_view exchangePath);

// Largest side the format's version 1 allows; other readers refuse more.
constexpr uint32_t kMaxPsdSide = 30000;

enum class PsdSaveError {
    None,
    NoPixels,      // the source has no pixels
    TooLarge,      // a side above kMaxPsdSide
    NoMemory,      // the 8-bit copy or the work block cannot be had
    CannotCreate,  // the file (its temporary beside it) cannot be created
    WriteFailed,   // writing or replacing the file failed
};

// Fixed sizes of the file; B is one layer channel block (pixel count + 2,
// rounded up to even).
constexpr uint64_t kPsdHeaderBytes = 26;
constexpr uint64_t kPsdLayerRecordBytes = 118;
inline uint64_t PsdChannelBlockBytes(uint64_t pixelCount) { return (pixelCount + 2 + 1) & ~uint64_t(1); }

class CPSDLayerSave {
public:
    virtual ~CPSDLayerSave() = default;

    // Writes the source (working space) as the layer file. The source is not
    // changed. The file appears whole or not at all: it is written beside the
    // target and renamed over it, and a failure removes the temporary file
    // and leaves an existing target as it was. false with the reason in
    // `error` (when given).
    bool SavePsdLayerFile(const char16_t* path, const Bitmap64* source, PsdSaveError* error = nullptr);
};

// The same without an object.
bool SavePsdLayerFile(const char16_t* path, const Bitmap64* source, PsdSaveError* error = nullptr);
