#include "imagecore/PsdLayerSave.h"

#include "imagecore/ColourPipeline.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Memory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The format is big-endian throughout.
using plat::PutBE16;
using plat::PutBE32;

// Byte of each 8-bit B, G, R, A pixel that a channel takes.
constexpr int kAlphaByte = 3, kRedByte = 2, kGreenByte = 1, kBlueByte = 0;

// The planes are written as the rows come, a band at a time, each part of a
// plane at its own place in the file: the picture is never held whole in
// 8 bits.
class PsdWriter {
public:
    PsdWriter(CxRowSource& rows, plat::CAtomicFile& file)
        : rows_(rows), file_(file), w_(rows.width), h_(rows.height), n_(uint64_t(w_) * h_),
          block_(PsdChannelBlockBytes(n_)) {}

    bool Write() {
        bandRows_ = uint32_t(std::clamp<uint64_t>(kBandBytes / w_, 1, h_));
        const uint64_t planeBytes = uint64_t(bandRows_) * w_;
        for (auto& plane : planes_)
            if (!(plane = plat::AllocArray<uint8_t>(planeBytes)))
                return false;
        return WriteHead() && WriteLayerRecord() && WriteFrame() && WritePlanes();
    }
    bool OutOfMemory() const { return !planes_[3]; }
    bool RowsFailed() const { return rowsFailed_; }

private:
    static constexpr uint64_t kBandBytes = uint64_t(4) << 20;  // of one plane
    static constexpr uint64_t kChannels = kPsdHeaderBytes + 18 + kPsdLayerRecordBytes;  // 162

    bool Put(const uint8_t* bytes, size_t count) { return file_.Write(bytes, count); }
    bool PutAt(uint64_t offset, const uint8_t* bytes, size_t count) {
        return file_.File().Seek(int64_t(offset), plat::CFile::begin) == int64_t(offset) && Put(bytes, count);
    }

    bool WriteHead() {
        uint8_t h[44] = {};
        std::memcpy(h, "8BPS", 4);
        PutBE16(h + 4, 1);
        PutBE16(h + 12, 4);
        PutBE32(h + 14, h_);
        PutBE32(h + 18, w_);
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
        PutBE32(r + 8, h_);
        PutBE32(r + 12, w_);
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

    // What lies between the planes: each layer block's compression word 0
    // (raw) and, for an odd count, its padding byte; then the global mask
    // length 0 and the merged image's compression word 0. The file ends
    // with the last merged plane.
    bool WriteFrame() {
        const uint8_t zeros[6] = {};
        for (uint64_t c = 0; c < 4; ++c) {
            if (!PutAt(kChannels + c * block_, zeros, 2))
                return false;
            if (block_ - 2 > n_ && !PutAt(kChannels + c * block_ + 2 + n_, zeros, 1))
                return false;
        }
        return PutAt(kChannels + 4 * block_, zeros, 6);
    }

    // Layer blocks in the order alpha, red, green, blue; merged planes red,
    // green, blue, alpha. Plane k holds byte kByteOf[k] of each pixel.
    bool WritePlanes() {
        static constexpr int kByteOf[4] = {kAlphaByte, kRedByte, kGreenByte, kBlueByte};
        static constexpr int kMergedOrder[4] = {1, 2, 3, 0};  // planes_ index per merged plane
        const uint64_t merged = kChannels + 4 * block_ + 6;
        for (uint32_t top = 0; top < h_; top += bandRows_) {
            const uint32_t count = std::min(bandRows_, h_ - top);
            for (uint32_t r = 0; r < count; ++r) {
                const uint8_t* in = rows_.NextRow();
                if (!in) {
                    rowsFailed_ = true;
                    return false;
                }
                const size_t at = size_t(r) * w_;
                for (int k = 0; k < 4; ++k) {
                    uint8_t* out = planes_[k].get() + at;
                    const uint8_t* p = in + kByteOf[k];
                    for (uint32_t x = 0; x < w_; ++x, p += 4)
                        out[x] = *p;
                }
            }
            const uint64_t first = uint64_t(top) * w_, bytes = uint64_t(count) * w_;
            for (uint64_t k = 0; k < 4; ++k)
                if (!PutAt(kChannels + k * block_ + 2 + first, planes_[k].get(), size_t(bytes)))
                    return false;
            for (uint64_t m = 0; m < 4; ++m)
                if (!PutAt(merged + m * n_ + first, planes_[kMergedOrder[m]].get(), size_t(bytes)))
                    return false;
        }
        return true;
    }

    CxRowSource& rows_;
    plat::CAtomicFile& file_;
    const uint32_t w_, h_;
    const uint64_t n_;
    const uint64_t block_;
    uint32_t bandRows_ = 1;
    std::unique_ptr<uint8_t[]> planes_[4];  // the band's alpha, red, green and blue planes
    bool rowsFailed_ = false;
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
    // The rows of the error diffusion, made as they are written; the source
    // stays as it is.
    CDiffusedRows rows(*source, true);
    plat::CAtomicFile file;
    if (!file.Open(path))
        return Fail(error, PsdSaveError::CannotCreate);
    PsdWriter writer(rows, file);
    if (!writer.Write()) {
        file.Abandon();
        return Fail(error, writer.OutOfMemory() || writer.RowsFailed() ? PsdSaveError::NoMemory
                                                                        : PsdSaveError::WriteFailed);
    }
    if (!file.Commit())
        return Fail(error, PsdSaveError::WriteFailed);
    return true;
}
