// Thumbnails for the album's grids. Full decodes are avoided: the header
// gives the size first, large JPEGs use their EXIF thumbnail or the DC-only
// decoder (one pixel per 8 x 8 block), formats whose codec streams its rows
// keep only the samples of the thumbnail (within a bound on the rows they
// decode), and the others are decoded whole. One rule (Settle) turns what a
// route could not read or refused into the square the album shows.
// JPEG thumbnails are turned upright by the photo's EXIF orientation. Every
// call works on its own objects; LibRaw is used under RawDecodeLock.
#include "imagecore/CameraRaw.h"
#include "imagecore/metadata/ExifThumbnail.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileDetail.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/Orientation.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/Resample.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/File.h"
#include "platform/Memory.h"
#include "platform/Path.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr int kScaleSamples = 2;     // 2 x 2 sub-samples per thumbnail pixel
constexpr uint64_t kDcOnlyFactor = 8;
// The most bytes of rows a streamed thumbnail decodes, so that a flat
// picture of a few kilobytes that claims 20000 x 20000 (seconds at 3 to 5 ns
// a byte) gets the "too large" square instead: 128 MiB, or 16 times the
// file's bytes where that is more. A photo's rows are seldom more than 3
// times its file, so real photos pass whatever their size (a 50-megapixel
// 8-bit RGB one makes 150 MB of rows from a file of 50 MB or more).
constexpr uint64_t kThumbnailWorkBytes = uint64_t(128) << 20;
constexpr uint64_t kThumbnailWorkPerFileByte = 16;

// What a route gives when it has no picture; LoadThumbnail turns both into
// the contract's black square (Settle).
constexpr int kUnreadable = -2;      // no decoder reads the file
constexpr int kRefusedForSize = -3;  // refused for its size, memory or work

// The longer side becomes `size`, the other keeps the ratio (integer
// division, at least 1).
void Fit(uint32_t w, uint32_t h, int size, uint32_t* fw, uint32_t* fh) {
    const uint64_t s = uint64_t(size);
    const uint64_t longer = std::max(w, h), shorter = std::min(w, h);
    const uint32_t other = uint32_t(std::max<uint64_t>(1, longer ? s * shorter / longer : s));
    *fw = w >= h ? uint32_t(s) : other;
    *fh = w >= h ? other : uint32_t(s);
}

int FitAndScale(const Bitmap32* source, int size, Bitmap32* target) {
    uint32_t w = 0, h = 0;
    Fit(source->width, source->height, size, &w, &h);
    return source->ScaleTo(target, w, h, kScaleSamples, nullptr);
}

// What a file no decoder reads shows: size x size, every byte 0.
int BlackSquare(int size, Bitmap32* target) {
    if (!target->Create(uint32_t(size), uint32_t(size)))
        return kThumbnailFailed;
    std::memset(target->pixels, 0, target->byteSize);
    return kThumbnailDone;
}

// A decode refused for the picture's size or for the memory it would take:
// either way the picture is too large to show.
bool RefusedForItsSize(const CxImage& image) {
    return std::strcmp(image.info.lastError, kCxErrorTooLarge) == 0 ||
           std::strcmp(image.info.lastError, kCxErrorOverBudget) == 0;
}

int CxImageThumbnail(CxImage* image, int size, Bitmap32* target) {
    uint32_t w = 0, h = 0;
    Fit(uint32_t(image->Width()), uint32_t(image->Height()), size, &w, &h);
    return image->Resize(int32_t(w), int32_t(h)) && target->FromCxImage(image) ? kThumbnailDone : kThumbnailFailed;
}

// A picture opened for one thumbnail: the stream and what its header says.
class OpenPicture {
public:
    explicit OpenPicture(const char16_t* path)
        : file_(plat::OpenReadStream(path)), stream_(file_) {
        known_ = file_ && ProbeImageHeader(&stream_, &header_);
    }
    ~OpenPicture() {
        if (file_)
            std::fclose(file_);
    }
    OpenPicture(const OpenPicture&) = delete;
    OpenPicture& operator=(const OpenPicture&) = delete;

    bool Known() const { return known_; }
    const ImageHeader& Header() const { return header_; }
    CxFile* Stream() { return &stream_; }
    // The JPEG's EXIF orientation; 1 for every other picture.
    int Orientation() {
        return known_ && header_.format == CXIMAGE_FORMAT_JPG ? StreamOrientation(&stream_, header_)
                                                               : kOrientationUpright;
    }
    // A thumbnail made from the stored pixels, set upright.
    int Upright(int result, Bitmap32* target) {
        return result <= kThumbnailFailed || OrientPicture(target, Orientation()) ? result : kThumbnailFailed;
    }

private:
    FILE* file_;
    CxIOFile stream_;
    ImageHeader header_;
    bool known_ = false;
};

// The JPEG of the stream, whole when both sides are below 8 x size, else one
// pixel per block from the DC coefficients alone. overBudget: the decode was
// refused for the memory it would take.
int DecodeJpegReduced(CxFile* stream, const ImageHeader& header, int size, Bitmap32* picture, bool* overBudget) {
    const uint64_t limit = kDcOnlyFactor * uint64_t(size);
    const bool whole = header.width > 0 && header.height > 0 && header.width < limit && header.height < limit;
    if (!stream->Seek(0, 0))
        return 0;
    CxImageJPG jpeg;
    const bool decoded = jpeg.DecodeInto(stream, picture, !whole);
    if (!decoded && overBudget)
        *overBudget = std::strcmp(jpeg.info.lastError, kCxErrorOverBudget) == 0;
    return decoded ? 1 : 0;
}

// The reduced decode, scaled. One refused for its memory stands for a picture
// refused for its size: the whole picture would need more still.
int JpegThumbnailDirect(CxFile* stream, const ImageHeader& header, int size, Bitmap32* target) {
    OwnedBitmap32 picture;
    bool overBudget = false;
    if (!DecodeJpegReduced(stream, header, size, &picture, &overBudget))
        return overBudget ? kRefusedForSize : kUnreadable;
    return FitAndScale(&picture, size, target) ? kThumbnailDone : kThumbnailFailed;
}

// The EXIF thumbnail brought to the working size, its letterbox bars cut,
// then scaled to `size`. -1 when the file has none that decodes.
int ExifThumbnail(OpenPicture& picture, int size, Bitmap32* target) {
    const ImageHeader& header = picture.Header();
    if (header.exifSize == 0)
        return -1;
    std::vector<uint8_t> block(header.exifSize), jpeg;
    CxFile* stream = picture.Stream();
    if (!stream->Seek(header.exifOffset, 0) || stream->Read(block.data(), 1, block.size()) != block.size())
        return -1;
    if (!ReadExifThumbnail(block.data(), block.size(), &jpeg) || jpeg.size() > UINT32_MAX)
        return -1;
    // A thumbnail larger than a thumbnail can be, or than the picture it
    // stands for, is left for the picture's own route.
    CxMemFile thumbStream(jpeg.data(), uint32_t(jpeg.size()));
    ImageHeader thumbHeader;
    if (!ProbeImageHeader(&thumbStream, &thumbHeader) || thumbHeader.format != CXIMAGE_FORMAT_JPG ||
        thumbHeader.width > std::min(kMaxExifThumbnailSide, header.width) ||
        thumbHeader.height > std::min(kMaxExifThumbnailSide, header.height))
        return -1;
    OwnedBitmap32 thumb, work;
    if (!DecodeJpegMemory(jpeg.data(), jpeg.size(), &thumb))
        return -1;
    // The camera's own ratio: a 4:3 thumbnail of a 3:2 photo carries bars
    // that only come off cleanly when the thumbnail is not stretched first.
    if (thumb.width >= uint32_t(kExifThumbnailSide) || thumb.height >= uint32_t(kExifThumbnailSide)) {
        if (!FitAndScale(&thumb, kExifThumbnailSide, &work))
            return kThumbnailFailed;
    } else {
        TakePixels(&work, &thumb);
    }
    if (!TrimBlackBorders(&work) || !FitAndScale(&work, size, target))
        return kThumbnailFailed;
    return kThumbnailFromExif;
}

// The thumbnail of a picture whose rows arrive one at a time: the 2 x 2
// samples of each thumbnail pixel are kept as their rows pass, so that the
// result is the whole picture's FitAndScale while only a record of four times
// the thumbnail is held. A picture smaller than the thumbnail keeps its size.
class ThumbnailRows : public CxRowSink {
public:
    ThumbnailRows(int size, int64_t fileBytes)
        : size_(uint32_t(size)),
          maxWork_(std::max(kThumbnailWorkBytes,
                            uint64_t(std::max<int64_t>(fileBytes, 0)) * kThumbnailWorkPerFileByte)) {}

    bool TakesWork(uint64_t rowBytes) const override { return rowBytes <= maxWork_; }

    bool Begin(int32_t width, int32_t height) override {
        const uint32_t w = uint32_t(width), h = uint32_t(height);
        whole_ = w < size_ && h < size_;
        if (whole_) {
            fitW_ = w;
            fitH_ = h;
        } else {
            Fit(w, h, int(size_), &fitW_, &fitH_);
        }
        const uint32_t n = whole_ ? 1 : kScaleSamples;
        const uint64_t sw = uint64_t(n) * fitW_, sh = uint64_t(n) * fitH_;
        columns_ = plat::AllocArray<uint32_t>(sw);
        rows_ = plat::AllocArray<uint32_t>(sh);
        if (!columns_ || !rows_ || !samples_.Create(uint32_t(sw), uint32_t(sh)))
            return false;
        // The positions ScaleGrid samples for the whole picture.
        for (uint64_t i = 0; i < sw; ++i)
            columns_[i] = uint32_t(i * w / sw);
        for (uint64_t j = 0; j < sh; ++j)
            rows_[j] = uint32_t(j * h / sh);
        return true;
    }

    // Rows may come in any order (a bottom-up file gives its last row first).
    bool TakeRow(const CxImage& carrier, int32_t row, int32_t y) override {
        const uint32_t* end = rows_.get() + samples_.height;
        for (const uint32_t* at = std::lower_bound<const uint32_t*>(rows_.get(), end, uint32_t(y)); at != end && *at == uint32_t(y); ++at)
            CxImageRowToBgra(carrier, row, columns_.get(), samples_.width,
                             reinterpret_cast<uint8_t*>(samples_.Row32(uint32_t(at - rows_.get()))));
        return true;
    }

    int Finish(Bitmap32* target) {
        if (!samples_.pixels)
            return kThumbnailFailed;
        if (whole_) {
            TakePixels<Bitmap32>(target, &samples_);
            return kThumbnailDone;
        }
        return samples_.ScaleTo(target, fitW_, fitH_, kScaleSamples, nullptr) ? kThumbnailDone : kThumbnailFailed;
    }

private:
    uint32_t size_;
    uint64_t maxWork_;
    bool whole_ = false;
    uint32_t fitW_ = 0, fitH_ = 0;
    std::unique_ptr<uint32_t[]> columns_, rows_;
    OwnedBitmap32 samples_;
};

// A format whose codec streams its rows. A picture refused for its size (one
// that decodes whole, as an interlaced one does, beyond the decode budget, or
// rows beyond the work bound) shows as one.
int StreamedThumbnail(OpenPicture& picture, int size, Bitmap32* target) {
    ThumbnailRows rows(size, picture.Stream()->Size());
    CxImage image(CXIMAGE_FORMAT_BMP);
    image.info.rowSink = &rows;
    if (!picture.Stream()->Seek(0, 0))
        return kUnreadable;
    if (image.DecodeAs(picture.Stream(), picture.Header().format))
        return rows.Finish(target);
    return RefusedForItsSize(image) ? kRefusedForSize : kUnreadable;
}

// Every type without a path of its own: the header decides, the codecs decode.
int PictureThumbnail(ThumbnailContext* context, const char16_t* path, int size, Bitmap32* target,
                     ThumbnailPath route) {
    {
        OpenPicture picture(path);
        const ImageHeader& header = picture.Header();
        if (picture.Known() && !context->picture && (header.width > kMaxLoadSide || header.height > kMaxLoadSide))
            return kRefusedForSize;
        if (picture.Known() && header.format == CXIMAGE_FORMAT_JPG) {
            if (route == ThumbnailPath::kJpeg && uint64_t(header.width) * header.height > kExifThumbnailMinPixels &&
                size > kExifThumbnailSide) {
                const int r = ExifThumbnail(picture, size, target);
                return picture.Upright(r >= 0 ? r : JpegThumbnailDirect(picture.Stream(), header, size, target),
                                       target);
            }
            // Smaller pictures fall back on the whole decode, unless refused for memory.
            const uint32_t s = uint32_t(size);
            if (!(header.width < s && header.height < s)) {
                const int direct = JpegThumbnailDirect(picture.Stream(), header, size, target);
                if (direct > kThumbnailFailed || direct == kRefusedForSize)
                    return picture.Upright(direct, target);
            }
        }
        const ImageFormatRow* codec = picture.Known() ? FindImageFormat(header.format) : nullptr;
        if (codec && codec->thumbnail == ThumbnailPath::kRows)
            return StreamedThumbnail(picture, size, target);
    }
    // The whole picture, by any codec that reads it; refused for its size only
    // where the picture flag skipped the rule above.
    OwnedBitmap32 whole;
    if (!LoadImageFile(path, &whole))
        return whole.width == kLoadRefusedSide ? kRefusedForSize : kUnreadable;
    if (whole.width < uint32_t(size) && whole.height < uint32_t(size)) {
        TakePixels<Bitmap32>(target, &whole);
        return kThumbnailDone;
    }
    return FitAndScale(&whole, size, target) ? kThumbnailDone : kThumbnailFailed;
}

// A JPEG preview of a RAW file: the same reduced decode as a JPEG file.
int RawJpegPreviewThumbnail(const uint8_t* bytes, uint32_t count, int size, Bitmap32* target) {
    CxMemFile stream(const_cast<uint8_t*>(bytes), count);
    ImageHeader header;
    ProbeImageHeader(&stream, &header);  // an unknown size asks for the DC-only decode
    return JpegThumbnailDirect(&stream, header, size, target);
}

int RawThumbnail(const char16_t* path, int size, Bitmap32* target) {
    std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
    uint32_t count = 0;
    int format = RAW_PREVIEW_OTHER;
    MallocBlock block(RawExtractThumbnail(path, count, format));
    if (!block)
        return kUnreadable;
    if (format == RAW_PREVIEW_JPEG)
        return RawJpegPreviewThumbnail(block.get(), count, size, target);
    CxImage image(CXIMAGE_FORMAT_BMP);
    if (!RawBitmapPreviewToCxImage(block.get(), count, &image))
        return kUnreadable;
    return CxImageThumbnail(&image, size, target);
}

// A format without a signature to read the size from (TGA): the whole picture.
// Pictures smaller than the thumbnail keep their size, as on every route.
int WholeDecodeThumbnail(const char16_t* path, int32_t format, int size, Bitmap32* target) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    if (!image.LoadFromPath(plat::ToNativePath(path).c_str(), format) || image.Width() < 1 ||
        image.Height() < 1)
        return RefusedForItsSize(image) ? kRefusedForSize : kUnreadable;
    if (image.Width() < size && image.Height() < size)
        return target->FromCxImage(&image) ? kThumbnailDone : kThumbnailFailed;
    return CxImageThumbnail(&image, size, target);
}

int JpegFileThumbnail(const char16_t* path, int size, Bitmap32* target) {
    OpenPicture picture(path);
    return picture.Upright(JpegThumbnailDirect(picture.Stream(), picture.Header(), size, target), target);
}

// The thumbnail by the route of the file's type.
int RouteThumbnail(ThumbnailContext* context, const char16_t* path, int size, Bitmap32* target) {
    const ImageFormatRow* format = ImageFormatFromExtension(path);
    const ThumbnailPath route = format ? format->thumbnail : ThumbnailPath::kByHeader;
    switch (route) {
        case ThumbnailPath::kWholeDecode: return WholeDecodeThumbnail(path, format->format, size, target);
        case ThumbnailPath::kRawPreview: return RawThumbnail(path, size, target);
        case ThumbnailPath::kJpeg:
            if (context->picture)
                return JpegFileThumbnail(path, size, target);
            break;
        case ThumbnailPath::kByHeader:
        case ThumbnailPath::kRows: break;
    }
    return PictureThumbnail(context, path, size, target, route);
}

// The one rule for a file that gives no picture, whatever its route: the
// black square, marked unreadable when no decoder reads the file; a picture
// refused for its size shows the square unmarked (the grid's "too large"
// tile), and fails when the picture itself was asked for.
int Settle(ThumbnailContext* context, int result, int size, Bitmap32* target) {
    if (result == kUnreadable) {
        context->unreadable = true;
        return BlackSquare(size, target);
    }
    if (result == kRefusedForSize) {
        context->tooLarge = true;
        return context->picture ? kThumbnailFailed : BlackSquare(size, target);
    }
    return result;
}

}  // namespace

int LoadThumbnail(ThumbnailContext* context, const char16_t* path, int size, Bitmap32* target, bool picture) {
    if (!context || !path || !target || size < 1)
        return kThumbnailFailed;
    context->picture = picture;
    context->unreadable = false;
    context->tooLarge = false;
    try {
        return Settle(context, RouteThumbnail(context, path, size, target), size, target);
    } catch (const std::bad_alloc&) {
        return kThumbnailFailed;
    }
}

int TrimBlackBorders(Bitmap32* picture) {
    if (!picture || !picture->pixels)
        return 0;
    const uint32_t w = picture->width, h = picture->height;
    auto at = [&](uint32_t x, uint32_t y) { return picture->pixels + (uint64_t(y) * w + x) * 4; };
    // Sampled at a quarter and three quarters across: green 0 at one, red 0 at the other.
    auto blackRow = [&](uint32_t y) { return at(w / 4, y)[1] == 0 && at(3 * w / 4, y)[2] == 0; };
    auto blackColumn = [&](uint32_t x) { return at(x, h / 4)[1] == 0 && at(x, 3 * h / 4)[2] == 0; };
    uint32_t top = 0, left = 0, bottom = h - 1, right = w - 1;
    while (top < h / 4 && blackRow(top))
        ++top;
    while (left < w / 4 && blackColumn(left))
        ++left;
    while (bottom > h - h / 4 && blackRow(bottom))
        --bottom;
    while (right > w - w / 4 && blackColumn(right))
        --right;
    if (top == 0 && left == 0 && bottom == h - 1 && right == w - 1)
        return 1;
    Bitmap32 kept;
    const uint32_t keptW = right - left + 1, keptH = bottom - top + 1;
    if (!kept.Create(keptW, keptH))
        return 0;
    for (uint32_t y = 0; y < keptH; ++y)
        std::memcpy(kept.Row32(y), at(left, top + y), size_t(keptW) * 4);
    TakePixels(picture, &kept);
    return 1;
}
