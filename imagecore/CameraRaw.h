// Camera RAW files through LibRaw: the RAW test of a file name, the full
// decode into the working space, the embedded preview, and the decoder object
// the EXIF reader opens RAW files with. Every use of LibRaw is serialised by
// RawDecodeLock; callers hold it around an operation and around the decoding
// of what it returned (the operations also take it themselves: it re-enters).
#pragma once

#include "imagecore/ImageFormats.h"
#include "platform/File.h"
#include "platform/Thread.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class LibRaw;
struct Bitmap64;

// The process-wide lock around every use of LibRaw.
extern plat::CRecursiveLock RawDecodeLock;

// True when the text after the last '.' of the path (at most 8 characters) is
// one of kRawExtensions (the format table's camera-RAW row), without regard
// to case.
bool IsRawExtension(const char* path);
bool IsRawExtension(const char16_t* path);
// Whether LibRaw, opened on first use (imagecore/RawLibrary.cpp), is there.
bool RawLibraryPresent();

// Files up to this size are read into memory by LibRaw in one piece.
constexpr int64_t kRawMaxBufferedBytes = 262144000;

// Preview kinds of RawExtractThumbnail.
enum RawPreviewFormat : int {
    RAW_PREVIEW_OTHER = 0,   // the library's bytes as they are
    RAW_PREVIEW_JPEG = 1,    // the JPEG bytes exactly as stored in the file
    RAW_PREVIEW_BITMAP = 2,  // u16 width, u16 height, then width * height R, G, B rows top-down
};

// Decodes the whole picture (camera white balance, AHD, linear 16-bit
// Adobe RGB, highlights clipped) into `target`, sized to the processed
// picture, alpha 0xFFFF. 1 decoded, 0 failed (target then left without a new
// picture).
int RawDecode(const char16_t* path, Bitmap64* target);

// The embedded preview as a malloc block the caller frees with free(); null
// when the file has none or cannot be read. byteCount and format describe it.
uint8_t* RawExtractThumbnail(const char16_t* path, uint32_t& byteCount, int& format);

// Shooting data LibRaw does not keep, caught while it parses the EXIF block.
struct RawExifExtras {
    bool hasExposureBias = false;
    int32_t exposureBiasNumerator = 0;  // EXIF 0x9204 ExposureBiasValue, as stored
    int32_t exposureBiasDenominator = 0;
    double ExposureBias() const;        // 0 without a value or with denominator 0
};

// One LibRaw decoder for one operation: created with option flags 0, recycled
// and destroyed with this object. Hold RawDecodeLock while one exists.
class CRawFile {
public:
    CRawFile();
    ~CRawFile();
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    // Refuses a path without a RAW extension; otherwise LibRaw's open_file
    // (identification and metadata, nothing unpacked). True on success.
    bool Open(const char16_t* path);
    // Null when the decoder could not be created.
    LibRaw* Decoder() const { return raw_.get(); }
    const RawExifExtras& Extras() const { return extras_; }

private:
    std::unique_ptr<LibRaw> raw_;
    RawExifExtras extras_;
    plat::CFile file_;  // the file LibRaw reads by its descriptor's name
};
