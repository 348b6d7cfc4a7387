#include "imagecore/PsdLayerSave.h"

#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Memory.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// The format is big-endian throughout.
using plat::PutBE16;
using plat::PutBE32;

// Byte of each 8-bit B, G, R, A pixel that a channel takes.
constexpr int kAlphaByte = 3, kRedByte = 2, kGreenByte = 1, kBlueByte = 0;

class PsdWriter {
public:
    PsdWriter(const Bitmap32& picture, plat::CAtomicFile& file)
        : picture_(picture), file_(file), n_(uint64_t(picture.width) * picture.height),
          block_(PsdChannelBlockBytes(n_)) {}

    bool Write() {
        plane_ = plat::AllocArray<uint8_t>(n_ + 1);
        if (!plane_)
            return false;
        return WriteHead() && WriteLayerRecord() && WriteLayerChannels() && WriteMergedImage();
    }
    bool OutOfMemory() const { return !plane_; }

private:
    bool Put(const uint8_t* bytes, size_t count) { return file_.Write(bytes, count); }

    bool WriteHead() {
        uint8_t h[44] = {};
        std::memcpy(h, "8BPS", 4);
        PutBE16(h + 4, 1);
        PutBE16(h + 12, 4);
        PutBE32(h + 14, picture_.height);
        PutBE32(h + 18, picture_.width);
        PutBE16(h + 22, 8);
        PutBE16(h + 24, 3);
        // 26: colour mode data length 0; 30: image resources length 0.
        PutBE32(h + 34, uint32_t(4 * block_ + 128));
        PutBE32(h + 38, uint32_t(4 * block_ + 120));
        // One layer; the negative count says the first alpha channel is the
        // merged picture's transparency.
        PutBE16(h + 42, 0xFFFF);
        return Put(h, sizeof h);
    }

    bool WriteLayerRecord() {
        uint8_t r[kPsdLayerRecordBytes] = {};
        PutBE32(r + 8, picture_.height);
        PutBE32(r + 12, picture_.width);
        PutBE16(r + 16, 4);
        const int16_t ids[4] = {-1, 0, 1, 2};
        for (int c = 0; c < 4; ++c) {
            PutBE16(r + 18 + 6 * c, uint16_t(ids[c]));
            PutBE32(r + 20 + 6 * c, uint32_t(block_));
        }
        std::memcpy(r + 42, "8BIMnorm", 8);
        r[50] = 255;   // opacity
        r[52] = 0x20;  // flags
        PutBE32(r + 54, 60);  // extra data: mask length, blending ranges, name
        PutBE32(r + 62, 40);
        for (int i = 0; i < 10; ++i) {
            r[66 + 4 * i + 2] = 0xFF;
            r[66 + 4 * i + 3] = 0xFF;
        }
        r[106] = 5;
        std::memcpy(r + 107, "Layer", 5);
        return Put(r, sizeof r);
    }

    // The plane of one byte of every pixel, rows top first.
    void FillPlane(int byte) {
        const uint8_t* p = picture_.pixels + byte;
        for (uint64_t i = 0; i < n_; ++i, p += 4)
            plane_[i] = *p;
    }

    bool WriteLayerChannels() {
        const uint8_t raw[2] = {0, 0};
        for (int byte : {kAlphaByte, kRedByte, kGreenByte, kBlueByte}) {
            FillPlane(byte);
            plane_[n_] = 0;  // the block's padding when the count is odd
            if (!Put(raw, 2) || !Put(plane_.get(), size_t(block_ - 2)))
                return false;
        }
        return true;
    }

    bool WriteMergedImage() {
        const uint8_t tail[6] = {0, 0, 0, 0, 0, 0};  // global mask length, raw compression
        if (!Put(tail, sizeof tail))
            return false;
        for (int byte : {kRedByte, kGreenByte, kBlueByte, kAlphaByte}) {
            FillPlane(byte);
            if (!Put(plane_.get(), size_t(n_)))
                return false;
        }
        return true;
    }

    const Bitmap32& picture_;
    plat::CAtomicFile& file_;
    const uint64_t n_;
    const uint64_t block_;
    std::unique_ptr<uint8_t[]> plane_;
};

bool Fail(PsdSaveError* error, PsdSaveError reason) {
    if (error)
        *error = reason;
    return false;
}

}  // namespace

std::u16string PsdExchangePath(std::u16string_view exchangePath) {
    std::u16string path(exchangePath);
    path += kPsdExchangeSuffix;
    return path;
}

bool CPSDLayerSave::SavePsdLayerFile(const char16_t* path, const Bitmap64* source, PsdSaveError* error) {
    return ::SavePsdLayerFile(path, source, error);
}

bool SavePsdLayerFile(const char16_t* path, const Bitmap64* source, PsdSaveError* error) {
    if (error)
        *error = PsdSaveError::None;
    if (!path || !source || !source->pixels)
        return Fail(error, PsdSaveError::NoPixels);
    if (source->width > kMaxPsdSide || source->height > kMaxPsdSide)
        return Fail(error, PsdSaveError::TooLarge);
    // The error diffusion works on its own copy of the errors: the source
    // stays as it is.
    OwnedBitmap32 picture;
    if (!source->ToBitmap32(&picture))
        return Fail(error, PsdSaveError::NoMemory);
    plat::CAtomicFile file;
    if (!file.Open(path))
        return Fail(error, PsdSaveError::CannotCreate);
    PsdWriter writer(picture, file);
    if (!writer.Write()) {
        file.Abandon();
        return Fail(error, writer.OutOfMemory() ? PsdSaveError::NoMemory : PsdSaveError::WriteFailed);
    }
    if (!file.Commit())
        return Fail(error, PsdSaveError::WriteFailed);
    return true;
}
