/*
 * Moves pictures between files and pixel records. A load picks a codec by format code, then either
 * decodes JPEG straight into a record or converts a codec image row by row, turning bottom-up rows
 * into top-down ones. A save goes the other way through one shared template, which hands the codec
 * a row source where it takes rows and a whole codec image otherwise. Failures come back as 0,
 * with the reason in the caller's report or error string when one is given. Strip loading and the
 * raw RGB cache build on the same records.
 */
#include "imagecore/PictureFiles.h"

#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFileDetail.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/Orientation.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "platform/File.h"
#include "platform/Memory.h"
#include "platform/Path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr uint32_t kMaxRawSide = 65535;
constexpr size_t kRawHeaderSize = 8;

// An empty or null text keeps whatever problem was noted before. Longer texts are cut to the
// 256-byte field, and "%s" keeps percent signs in a codec's message from being read as a format.
void NoteLoadProblem(ImageLoadReport* report, const char* text) {
    if (report && text && text[0])
        std::snprintf(report->problem, sizeof report->problem, "%s", text);
}

// Why a file the codec could not read failed, when the codec did not say.
void NoteUnreadableFile(ImageLoadReport* report, const char16_t* path, const char* codecError) {
    if (!report)
        return;
    // Damaged means a picture was read in part; here there is none at all.
    report->damaged = false;
    struct stat st {};
    // The || stops at the first call that fails, so errno still belongs to that call when its text
    // is taken. The kind of file is tested before its size because pipes and devices commonly
    // report size 0 and would pass for empty files.
    if (::stat(plat::ToNativePath(path).c_str(), &st) != 0 || ::access(plat::ToNativePath(path).c_str(), R_OK) != 0)
        NoteLoadProblem(report, std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        NoteLoadProblem(report, "It is not a file but a pipe, device or socket.");
    else if (st.st_size == 0)
        NoteLoadProblem(report, "The file is empty.");
    else if (codecError && codecError[0])
        NoteLoadProblem(report, codecError);
    else
        NoteLoadProblem(report, "The file holds no picture this program reads.");
}

// JPEG files decode straight into the record's rows.
int LoadJpegFile(const char16_t* path, Bitmap32* target, ImageLoadReport* report) {
    // Decoding goes into a local record, so target keeps its old picture on every failure except a
    // refusal for size, which empties it on purpose.
    FILE* file = plat::OpenReadStream(path);
    if (!file) {
        NoteUnreadableFile(report, path, nullptr);
        return 0;
    }
    OwnedBitmap32 picture;
    CxImageJPG jpeg;
    bool loaded = false;
    int orientation = kOrientationUpright;
    {
        // The stream wraps the open FILE, so its scope ends before fclose.
        CxIOFile stream(file);
        loaded = jpeg.DecodeInto(&stream, &picture);
        ImageHeader header;
        // The decode has moved the stream, so the header is probed again from the start. If the
        // seek or the probe fails, the orientation stays upright and the picture still loads.
        if (loaded && stream.Seek(0, 0) && ProbeImageHeader(&stream, &header))
            orientation = StreamOrientation(&stream, header);
    }
    std::fclose(file);
    // A decoded picture is judged by its sides, a failed one by the codec's message: only the
    // too-large text counts as a refusal, and other errors go on to the unreadable-file case. A
    // side of exactly 20000 passes; 20001 does not.
    if (loaded ? (picture.width > kMaxLoadSide || picture.height > kMaxLoadSide)
               : std::strcmp(jpeg.info.lastError, kCxErrorTooLarge) == 0) {
        // Release first: it zeroes width and height, and would wipe the refusal marker if it came
        // after.
        ReleasePixels(target);
        target->width = target->height = kLoadRefusedSide;
        NoteLoadProblem(report, kCxErrorTooLarge);
        return 0;
    }
    if (!loaded) {
        NoteUnreadableFile(report, path, jpeg.info.lastError);
        return 0;
    }
    // Damage does not stop the load: the part that was read is delivered and the result is 1.
    if (report && jpeg.info.damage[0]) {
        report->damaged = true;
        NoteLoadProblem(report, jpeg.info.damage);
    }
    // Shown as the camera was held, once: everything after sees an upright picture.
    if (!OrientPicture(&picture, orientation)) {
        NoteLoadProblem(report, "Can't allocate memory");
        return 0;
    }
    // The template argument is spelled out because target is a Bitmap32 and picture an
    // OwnedBitmap32, which would deduce two different types. Afterwards picture is empty, so its
    // destructor has nothing to free.
    TakePixels<Bitmap32>(target, &picture);
    return 1;
}

}  // namespace

int ImageTypeByExtension(const char16_t* path) {
    if (!path || !*path)
        return -1;
    // The name's extension counts however deep its folders: a path is not
    // cut to a buffer's length here.
    size_t length = 0;
    while (path[length])
        ++length;
    // Scans back from the end, so the last dot decides: "a.tar.png" looks up "png". Meeting a
    // separator first means the name has no dot, as in "my.photos/cat", which gives -1.
    for (size_t i = length; i-- > 0;) {
        if (path[i] == u'/' || path[i] == u'\\')
            return -1;
        if (path[i] != u'.')
            continue;
        const ImageFormatRow* row = FindImageFormatByExtension(path + i + 1);
        return row ? row->format : CXIMAGE_FORMAT_UNKNOWN;
    }
    return -1;
}

// The extension alone picks the codec, not the contents: PNG data in a file named .jpg goes to the
// JPEG decoder.
int Bitmap32::LoadFile(const char16_t* path, ImageLoadReport* report) {
    return LoadPictureAs(path, path ? ImageTypeByExtension(path) : -1, this, report);
}

int LoadPictureAs(const char16_t* path, int32_t codecFormat, Bitmap32* target, ImageLoadReport* report) {
    // Cleared before the first possible failure, so a report reused for several files carries
    // nothing over from the last one.
    if (report)
        *report = ImageLoadReport{};
    // A null path or target leaves format null and ends as an unsupported type, before either is
    // used.
    const ImageFormatRow* format = path && target ? FindImageFormat(codecFormat) : nullptr;
    if (!format || !format->canRead) {
        NoteLoadProblem(report, kCxErrorUnsupported);
        return 0;
    }
    if (format->format == CXIMAGE_FORMAT_JPG)
        return LoadJpegFile(path, target, report);
    CxImage image(CXIMAGE_FORMAT_BMP);
    bool loaded = false;
    {
        // The rows' conversion below takes about as long as reading them.
        const CxProgressPart reading(0, 60);
        loaded = image.LoadFromPath(plat::ToNativePath(path).c_str(), format->format);
    }
    // The codecs refuse an oversized picture from its header; the check after
    // the decode covers any codec that does not.
    const bool tooLarge = loaded ? (uint32_t(image.Width()) > kMaxLoadSide || uint32_t(image.Height()) > kMaxLoadSide)
                                 : std::strcmp(image.info.lastError, kCxErrorTooLarge) == 0;
    if (tooLarge) {
        // No pixels may stay behind a size they do not have.
        ReleasePixels(target);
        target->width = target->height = kLoadRefusedSide;
        NoteLoadProblem(report, kCxErrorTooLarge);
        return 0;
    }
    if (!loaded) {
        NoteUnreadableFile(report, path, image.info.lastError);
        return 0;
    }
    if (report && image.info.damage[0]) {
        report->damaged = true;
        NoteLoadProblem(report, image.info.damage);
    }
    // Conversion takes over where reading left off, at 60; FromCxImage reports its progress row by
    // row.
    const CxProgressPart converting(60, 100);
    return target->FromCxImage(&image);
}

// Does no bounds checks: row and each listed column must lie inside the image, and out needs count
// * 4 bytes. With columns {0, 2, 4} and count 3, pixels 0, 2 and 4 come out side by side in 12
// bytes.
void CxImageRowToBgra(const CxImage& image, int32_t row, const uint32_t* columns, uint32_t count, uint8_t* out) {
    const bool palette = image.ColorsUsed() != 0;
    const uint8_t* src = image.Row(row);
    // The alpha plane has one byte per pixel and no row padding, so row 2 of a 100-pixel-wide
    // image starts at byte 200.
    const uint8_t* alpha = image.AlphaPlane() ? image.AlphaPlane() + size_t(row) * size_t(image.Width()) : nullptr;
    for (uint32_t i = 0; i < count; ++i, out += 4) {
        const uint32_t x = columns ? columns[i] : i;
        if (palette) {
            const CxRgbQuad c = image.PixelColorAt(int32_t(x), row);
            out[0] = c.blue;
            out[1] = c.green;
            out[2] = c.red;
            // A palette that carries alpha gives each entry its own.
            out[3] = image.info.paletteAlpha ? c.reserved
                     : image.PixelIndexAt(int32_t(x), row) == image.info.transparentIndex ? 0 : 255;
        } else {
            std::memcpy(out, src + size_t(x) * 3, 3);
            out[3] = alpha ? alpha[x] : 255;
        }
    }
}

int Bitmap32::FromCxImage(const CxImage* image) {
    if (!image || !image->IsValid() || !Create(uint32_t(image->Width()), uint32_t(image->Height())))
        return 0;
    const int32_t w = image->Width(), h = image->Height();
    for (int32_t i = 0; i < h; ++i) {
        // Codec rows run bottom-up and record rows top-down: with h = 3, codec row 0 fills record
        // row 2.
        CxImageRowToBgra(*image, i, nullptr, uint32_t(w), pixels + size_t(h - 1 - i) * size_t(w) * 4);
        CxReportProgress(uint64_t(i) + 1, uint64_t(h));
    }
    return 1;
}

// The reverse of FromCxImage: flips the rows back and splits each four-byte pixel into 24-bit
// colour and, if asked for, a separate alpha plane.
int Bitmap32::FillCxImage(CxImage* image, bool withAlpha) const {
    if (!image || !pixels || !image->Allocate(width, height, 24, CXIMAGE_FORMAT_BMP))
        return 0;
    if (withAlpha && !image->CreateAlphaPlane())
        return 0;
    uint8_t* alpha = image->AlphaPlane();
    for (uint32_t i = 0; i < height; ++i) {
        const uint8_t* src = pixels + size_t(height - 1 - i) * size_t(width) * 4;
        // Each row's start is asked of the image instead of running dst on, so the copy does not
        // depend on how the codec image pads its rows.
        uint8_t* dst = image->Row(int32_t(i));
        uint8_t* a = alpha ? alpha + size_t(i) * width : nullptr;
        for (uint32_t x = 0; x < width; ++x, src += 4, dst += 3) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            if (a)
                a[x] = src[3];
        }
    }
    image->SetDpiX(72);
    image->SetDpiY(72);
    return 1;
}

namespace {

// The file of one picture by the codec of its extension: its rows where the
// codec takes rows, else the codec image that `fill` makes. dpi > 0 is the
// print resolution the file carries, else 72.
template <typename Fill>
int SaveByExtension(const char16_t* path, CxRowSource* rows, int32_t dpi, std::string* error, Fill&& fill) {
    const ImageFormatRow* format = path ? FindImageFormat(ImageTypeByExtension(path)) : nullptr;
    if (!format || !format->canWrite) {
        if (error)
            *error = "This file type cannot be written";
        return 0;
    }
    // When rows are used, fill is not called and no whole codec image is built.
    const bool byRows = rows && format->codec.encodeRows;
    CxImage image(CXIMAGE_FORMAT_BMP);
    if (!byRows && !fill(image)) {
        if (error)
            *error = "Can't allocate memory";
        return 0;
    }
    // Must follow fill, because FillCxImage sets 72 dpi: a request for 300 would otherwise be
    // overwritten.
    if (dpi > 0) {
        image.SetDpiX(dpi);
        image.SetDpiY(dpi);
    }
    // Both error sources are cleared so that a failure text speaks of this save only.
    image.info.lastError[0] = 0;
    errno = 0;
    const std::string native = plat::ToNativePath(path);
    if (byRows ? image.SaveRowsToPath(native.c_str(), format->format, *rows)
               : image.SaveToPath(native.c_str(), format->format))
        return 1;
    // Taken at once, since building the error text may itself change errno.
    const int cause = errno;
    if (error)
        *error = SaveFailureText(image, cause);
    return 0;
}

}  // namespace

// The codec's own words come first, then the system's: with no codec message and cause EACCES the
// result reads "Can't create the file: Permission denied". A cause of 0 adds nothing.
std::string SaveFailureText(const CxImage& image, int cause) {
    std::string text = image.info.lastError[0] ? image.info.lastError : "Can't create the file";
    if (cause != 0)
        text += std::string(": ") + std::strerror(cause);
    return text;
}

int Bitmap32::SaveFile(const char16_t* path, bool withAlpha, int32_t dpi, std::string* error) const {
    CxRecordRows rows(*this, withAlpha);
    // A record without pixels goes to the codec, which names the fault.
    return SaveByExtension(path, pixels ? &rows : nullptr, dpi, error, [&](CxImage& image) {
        if (pixels)
            FillCxImage(&image, withAlpha);
        return true;
    });
}

int SavePicture64(const Bitmap64* picture, const char16_t* path, bool withAlpha, int32_t dpi, std::string* error) {
    if (!picture || !picture->pixels) {
        if (error)
            *error = "Empty image";
        return 0;
    }
    const ImageFormatRow* format = path ? FindImageFormat(ImageTypeByExtension(path)) : nullptr;
    if (format && format->codec.encodeRows) {
        CDiffusedRows rows(*picture, withAlpha);
        // The fill is never reached: rows are given and the codec takes them, so SaveByExtension
        // either goes by rows or has already turned the format down.
        return SaveByExtension(path, &rows, dpi, error, [](CxImage&) { return false; });
    }
    // Formats that take no rows (a palette is chosen from the whole picture)
    // get the 8-bit picture whole.
    OwnedBitmap32 eight;
    // An unwritable type skips the costly conversion; SaveFile below then refuses it by its
    // extension before looking at pixels.
    if (format && format->canWrite && !picture->ToBitmap32(&eight)) {
        if (error)
            *error = "Can't allocate memory";
        return 0;
    }
    return eight.SaveFile(path, withAlpha, dpi, error);
}

// Writes the 8-byte header and then unpadded B, G, R rows, dropping alpha; a 2 x 2 picture makes 8
// + 2 * 6 = 20 bytes. Commit is reached only once every row has been written.
int Bitmap32::WriteRawRgb(const char16_t* path) const {
    if (!path || !pixels)
        return 0;
    const size_t rowBytes = size_t(width) * 3;
    auto row = plat::AllocArray<uint8_t>(rowBytes);
    plat::CAtomicFile file;
    if (!row || !file.Open(path))
        return 0;
    uint8_t head[kRawHeaderSize];
    PutLE32(head, width);
    PutLE32(head + 4, height);
    if (!file.Write(head, sizeof head))
        return 0;
    uint8_t* out = row.get();
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = pixels + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            out[3 * x] = src[4 * x];
            out[3 * x + 1] = src[4 * x + 1];
            out[3 * x + 2] = src[4 * x + 2];
        }
        if (!file.Write(out, rowBytes))
            return 0;
    }
    return file.Commit() ? 1 : 0;
}

int Bitmap32::ReadRawRgb(const char16_t* path) {
    if (!path)
        return 0;
    plat::CFile file;
    if (!file.Open(path, plat::CFile::modeRead))
        return 0;
    uint8_t head[kRawHeaderSize];
    if (file.Read(head, sizeof head) != sizeof head)
        return 0;
    const uint32_t w = GetLE32(head), h = GetLE32(head + 4);
    // The header is checked before its numbers are used. With both sides at most 65535, rowBytes *
    // h stays below 13 billion, which a 64-bit size_t holds.
    if (w < 1 || w > kMaxRawSide || h < 1 || h > kMaxRawSide)
        return 0;
    // A file that ends early is refused before anything is allocated.
    const size_t rowBytes = size_t(w) * 3;
    if (file.GetLength() < int64_t(kRawHeaderSize + rowBytes * h))
        return 0;
    auto row = plat::AllocArray<uint8_t>(rowBytes);
    // Up to this call a failure leaves the record's old picture in place; Create gives it up
    // unless the size is the same. It also refuses sizes whose four-byte pixels would not fit the
    // record's 32-bit byte size.
    if (!row || !Create(w, h))
        return 0;
    const uint8_t* in = row.get();
    for (uint32_t y = 0; y < h; ++y) {
        // A read can still fall short although the length was checked above.
        if (file.Read(row.get(), rowBytes) != rowBytes) {
            ReleasePixels(this);  // no rows of stale memory
            return 0;
        }
        uint8_t* dst = pixels + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x) {
            dst[4 * x] = in[3 * x];
            dst[4 * x + 1] = in[3 * x + 1];
            dst[4 * x + 2] = in[3 * x + 2];
            // The file stores no alpha, so each pixel comes back opaque.
            dst[4 * x + 3] = 255;
        }
    }
    return 1;
}

int Bitmap32List::LoadStrip(const char16_t* path, uint32_t frameWidth) {
    if (frameWidth < 1 || Count() != 0)
        return 0;
    OwnedBitmap32 strip;
    if (!strip.LoadFile(path))
        return 0;
    // Whole frames only: a strip 100 wide with frameWidth 32 gives 3 frames, and the last 4
    // columns are dropped.
    const uint32_t frames = strip.width / frameWidth;
    for (uint32_t k = 0; k < frames; ++k) {
        Bitmap32* frame = new (std::nothrow) Bitmap32;
        if (!frame)
            return 0;
        if (!frame->Create(frameWidth, strip.height)) {
            // A failed Create leaves no pixels behind, so deleting the record is enough.
            delete frame;
            return 0;
        }
        // The offset counts pixels and the length bytes: for k = 2 and frameWidth 16, each row
        // copies 64 bytes from column 32 on.
        for (uint32_t y = 0; y < strip.height; ++y)
            std::memcpy(frame->Row32(y), strip.Row32(y) + size_t(k) * frameWidth, size_t(frameWidth) * 4);
        AppendOwned(frame);
    }
    return 1;
}

int Bitmap32List::AppendStrip(const char16_t* path, uint32_t frameWidth) {
    // LoadStrip accepts only an empty list, so the frames are cut into a local one and copied
    // over; the local list frees its own at return.
    Bitmap32List strip;
    if (!strip.LoadStrip(path, frameWidth))
        return 0;
    return AppendCopies(&strip);
}

int Bitmap32List::AppendFile(const char16_t* path) {
    Bitmap32* record = new (std::nothrow) Bitmap32;
    if (!record)
        return 0;
    if (!record->LoadFile(path)) {
        // Records do not free their pixels themselves, so release comes before delete.
        ReleasePixels(record);
        delete record;
        return 0;
    }
    return AppendOwned(record);
}
