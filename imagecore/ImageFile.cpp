/*
 * Turns picture files into Bitmap32 pixels and pixels into JPEG files, with the path's extension
 * choosing the route. Loading takes the camera-RAW preview or the codec of the extension, then
 * falls back to the codec that the content probe names. The codec routes decode into a local
 * picture, and the target gets its pixels only after success. Both picture saves wrap their source
 * as rows and meet in SaveJpegRows, which sets the encoder up and collects the cause of a failure.
 */
#include "imagecore/ImageFile.h"
#include "imagecore/codecs/CxImageJPG.h"

#include "imagecore/CameraRaw.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFileDetail.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace {

constexpr size_t kCopyChunk = 4096;

// A RAW file loads as its embedded preview, never as the full decode.
int LoadRawPreview(const char16_t* path, Bitmap32* target) {
    // Held until return, so the preview's decoding runs under the lock as well as its extraction.
    std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
    uint32_t count = 0;
    int format = RAW_PREVIEW_OTHER;
    // Owns the extracted block on every return path and releases it with std::free, so the
    // extractor's memory must come from malloc.
    MallocBlock block(RawExtractThumbnail(path, count, format));
    if (!block)
        return 0;
    if (format == RAW_PREVIEW_JPEG)
        return DecodeJpegMemory(block.get(), count, target);
    // Any format but JPEG is tried as a bitmap preview; the exact size test in
    // RawBitmapPreviewToCxImage turns away blocks that are not one.
    CxImage image(CXIMAGE_FORMAT_BMP);
    return RawBitmapPreviewToCxImage(block.get(), count, &image) && target->FromCxImage(&image) ? 1 : 0;
}

}  // namespace


int RawBitmapPreviewToCxImage(const uint8_t* bytes, size_t count, CxImage* image) {
    if (!bytes || !image || count < 4)
        return 0;
    const uint32_t w = GetLE16(bytes), h = GetLE16(bytes + 2);
    // A 160 x 120 preview must hold 4 + 57600 = 57604 bytes. The sum is done in 64 bits because
    // two 16-bit sides times 3 can pass 32 bits. The exact match is also what lets the loop below
    // read without bounds checks.
    if (uint64_t(count) != 4 + uint64_t(w) * h * 3 || !image->Allocate(w, h, 24, CXIMAGE_FORMAT_BMP))
        return 0;
    // The codec image stores rows bottom-up: the preview's first row is its last.
    const uint8_t* src = bytes + 4;
    for (uint32_t y = 0; y < h; ++y) {
        // The source rows have no padding, so src runs on from row to row while dst is fetched
        // anew for each.
        uint8_t* dst = image->Row(int32_t(h - 1 - y));
        for (uint32_t x = 0; x < w; ++x, src += 3, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return 1;
}

const ImageFormatRow* ImageFormatFromExtension(const char16_t* path) {
    if (!path || !*path)
        return nullptr;
    // However deep its folders, a path's type is its name's extension.
    size_t length = 0;
    while (path[length])
        ++length;
    // Walks back to just after the last dot or separator. "shots/photo.jpg" stops at 12, where
    // "jpg" begins; "a.b/photo" stops after the slash and so has no extension, despite the dot in
    // its folder.
    size_t dot = length;
    while (dot > 0 && path[dot - 1] != u'.' && path[dot - 1] != u'/' && path[dot - 1] != u'\\')
        --dot;
    if (dot == 0 || path[dot - 1] != u'.')
        return nullptr;
    const ImageFormatRow* row = FindImageFormatByExtension(path + dot);
    return row && row->fileType != IMAGE_FILE_OTHER ? row : nullptr;
}

ImageFileType ImageTypeFromExtension(const char16_t* path) {
    const ImageFormatRow* row = ImageFormatFromExtension(path);
    return row ? row->fileType : IMAGE_FILE_OTHER;
}

int LoadImageFile(const char16_t* path, Bitmap32* target, ImageLoadReport* report) {
    if (report)
        *report = ImageLoadReport{};
    if (!path || !target)
        return 0;
    if (ImageTypeFromExtension(path) == IMAGE_FILE_RAW) {
        if (LoadRawPreview(path, target))
            return 1;
        if (report)
            std::snprintf(report->problem, sizeof report->problem, "%s", "The camera file holds no preview to show.");
        // A RAW name ends here: its failure does not go on to the codecs or the content probe.
        return 0;
    }
    OwnedBitmap32 picture;
    if (picture.LoadFile(path, report)) {
        TakePixels<Bitmap32>(target, &picture);
        return 1;
    }
    // Tested before the content probe, so a picture refused for its size is not tried a second
    // time.
    if (picture.width == kLoadRefusedSide) {
        // Refused for its size: the caller sees the refusal record.
        ReleasePixels(target);
        target->width = target->height = kLoadRefusedSide;
        return 0;
    }
    // A file whose name says one format and whose content another: read as
    // its content says, upright and with its damage told as by its own name.
    ImageHeader header;
    // When the content agrees with the name, another read would only repeat the failure, so the
    // first report stands.
    if (!ProbeImageFile(path, &header) || header.format == ImageTypeByExtension(path))
        return 0;
    // Kept apart from the caller's report, which is overwritten only if this second read succeeds.
    ImageLoadReport asContent;
    if (!LoadPictureAs(path, header.format, &picture, &asContent))
        return 0;
    TakePixels<Bitmap32>(target, &picture);
    if (report)
        *report = asContent;
    return 1;
}

int DecodeJpegMemory(const uint8_t* bytes, size_t count, Bitmap32* target) {
    // The memory stream takes a 32-bit size, so a larger count is refused before the cast could
    // cut it short.
    if (!bytes || !target || count == 0 || count > UINT32_MAX)
        return 0;
    CxMemFile stream(const_cast<uint8_t*>(bytes), uint32_t(count));
    CxImageJPG jpeg;
    OwnedBitmap32 picture;
    if (!jpeg.DecodeInto(&stream, &picture) || picture.width > kMaxLoadSide || picture.height > kMaxLoadSide)
        return 0;
    TakePixels<Bitmap32>(target, &picture);
    return 1;
}

int Bitmap32::ToCxImage(CxImage* image) const { return FillCxImage(image, false); }

namespace {

bool SaveJpegRows(const JpegQuantOverride* quant, const char16_t* path, CxRowSource& rows, int quality,
                  int32_t dpi, std::string* why = nullptr) {
    if (!path || rows.width == 0 || ImageTypeFromExtension(path) != IMAGE_FILE_JPEG)
        return false;
    CxImage image(CXIMAGE_FORMAT_BMP);
    if (dpi > 0) {
        image.SetDpiX(dpi);
        image.SetDpiY(dpi);
    }
    image.info.quality = uint8_t(JpegSaveQuality(quality));
    // Uses the caller's quality, since JpegSaveQuality folds away the part above 100: 190 encodes
    // at 90 without subsampling, 90 encodes at 90 with it.
    image.info.standardSubsampling = quality > 100 ? 0 : 1;
    image.info.jpegQuantTable = quant && quant->luminance[0] != 0 ? quant->luminance : nullptr;
    image.info.lastError[0] = 0;
    // Successful library calls need not reset errno, so a value left from earlier work could
    // otherwise be reported as this save's cause.
    errno = 0;
    if (image.SaveRowsToPath(plat::ToNativePath(path).c_str(), CXIMAGE_FORMAT_JPG, rows))
        return true;
    // Copied at once, before building the message can change errno.
    const int cause = errno;
    if (why)
        *why = SaveFailureText(image, cause);
    return false;
}

}  // namespace

bool SaveJpeg(const JpegQuantOverride* quant, const char16_t* path, const Bitmap32* source, int quality,
              int32_t dpi) {
    if (!source)
        return false;
    CxRecordRows rows(*source, false);
    return SaveJpegRows(quant, path, rows, quality, dpi);
}

bool SaveJpeg64(const JpegQuantOverride* quant, const char16_t* path, const Bitmap64* source, int quality,
                int32_t dpi, std::string* why) {
    // A refusal here leaves `why` untouched; only a failed encode in SaveJpegRows fills it.
    if (!source || !path || ImageTypeFromExtension(path) != IMAGE_FILE_JPEG)
        return false;
    CDiffusedRows rows(*source, false);
    return SaveJpegRows(quant, path, rows, quality, dpi, why);
}

// The modulo comes before the zero test, so 200 becomes 0 and then 100. 250 gives 50, 101 gives 1
// and is raised to 2, and negative values also end at 2.
int JpegSaveQuality(int quality) {
    if (quality > 100)
        quality %= 100;
    if (quality == 0)
        quality = 100;
    return std::clamp(quality, 2, 100);
}

bool SaveJpegBytes(const char16_t* path, const uint8_t* bytes, size_t count) {
    return path && bytes && count > 0 && ImageTypeFromExtension(path) == IMAGE_FILE_JPEG &&
           plat::WriteFileAtomic(path, bytes, count);
}

bool CopyFileByChunks(const char16_t* source, const char16_t* destination) {
    if (!source || !destination)
        return false;
    plat::CFile in;
    if (!in.Open(source, plat::CFile::modeRead))
        return false;
    // Written beside the destination and renamed over it at the end, so a
    // failed copy never leaves a half-written file in its place.
    plat::CAtomicFile out;
    // Opened after the source, so a source that cannot be read leaves the destination alone.
    if (!out.Open(destination))
        return false;
    uint8_t chunk[kCopyChunk];
    for (;;) {
        const size_t n = in.Read(chunk, sizeof chunk);
        if (n == 0)
            break;
        if (!out.Write(chunk, n))
            return false;
    }
    // Read gives 0 at the end of the file and on an error alike, so Failed decides before Commit
    // replaces the destination. An empty source reaches Commit with nothing written.
    return !in.Failed() && out.Commit();
}
