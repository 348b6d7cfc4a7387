// The decode and encode dispatchers by format code, and the file, file-handle
// and memory entry points built on them. A format class is added by its
// include and its one line in kCodecs.
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImageBMP.h"
#include "imagecore/codecs/CxImageICO.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxImagePNG.h"
#include "imagecore/codecs/CxImageTIF.h"
#include "imagecore/codecs/CxImageWMF.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/File.h"
#include "platform/Path.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

struct CodecEntry {
    bool (*decode)(CxImage& self, CxFile* stream);  // null: no class for the code yet
    bool (*encode)(CxImage& self, CxFile* stream);
};

// The codec object lives for one call; on success the image takes over its
// whole content, so the file's resolution, transparency and frame counts come
// with the pixels. Framed formats (GIF, ICO, TIFF) load the asked frame and
// report the frames found even on failure.
template <class Codec, bool kFramed>
bool DecodeWith(CxImage& self, CxFile* stream) {
    Codec codec;
    if (kFramed)
        codec.info.frameIndex = self.info.frameIndex;
    if (codec.Decode(stream)) {
        self.TakeOver(codec);
        return true;
    }
    self.SetError(codec.info.lastError);
    if (kFramed)
        self.info.frameCount = codec.info.frameCount;
    return false;
}

// The codec object borrows the image's storage for the encode (a ghost).
template <class Codec>
bool EncodeWith(CxImage& self, CxFile* stream) {
    Codec codec;
    codec.ShareFrom(self);
    bool ok = codec.Encode(stream);
    if (!ok)
        self.SetError(codec.info.lastError);
    return ok;
}

template <class Codec, bool kFramed = false>
constexpr CodecEntry Entry() {
    return CodecEntry{&DecodeWith<Codec, kFramed>, &EncodeWith<Codec>};
}

constexpr CodecEntry kNotBuilt{nullptr, nullptr};

// Indexed by CxImageFormat.
const CodecEntry kCodecs[kCxImageFormatCount] = {
    Entry<CxImageBMP>(),        // 0 BMP
    kNotBuilt,                  // 1 GIF
    Entry<CxImageJPG>(),        // 2 JPEG
    Entry<CxImagePNG>(),        // 3 PNG
    Entry<CxImageICO, true>(),  // 4 ICO
    Entry<CxImageTIF, true>(),  // 5 TIFF
    kNotBuilt,                  // 6 TGA
    kNotBuilt,                  // 7 PCX
    kNotBuilt,                  // 8 WBMP
    Entry<CxImageWMF>(),        // 9 WMF
};

const CodecEntry* FindCodec(int32_t format) {
    if (format < 0 || format >= kCxImageFormatCount)
        return nullptr;
    return &kCodecs[format];
}

}  // namespace

bool CxImage::DecodeAs(CxFile* stream, int32_t format) {
    const CodecEntry* codec = FindCodec(format);
    if (!codec || !codec->decode) {
        SetError(kCxErrorUnsupported);
        return false;
    }
    return codec->decode(*this, stream);
}

bool CxImage::EncodeAs(CxFile* stream, int32_t format) {
    const CodecEntry* codec = FindCodec(format);
    if (!codec || !codec->encode) {
        SetError(kCxErrorUnsupported);
        return false;
    }
    return codec->encode(*this, stream);
}

bool CxImage::LoadFromPath(const char* path, int32_t format) {
    if (!path)
        return false;
    FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    bool ok = DecodeFromFileHandle(file, format);
    std::fclose(file);
    return ok;
}

// Written beside the target and renamed over it, so that a failed encode or
// write never destroys the file being replaced.
bool CxImage::SaveToPath(const char* path, int32_t format) {
    if (!path)
        return false;
    plat::CAtomicFile target;
    if (!target.Open(plat::FromNativePath(path)))
        return false;
    int fd = ::dup(target.File().Descriptor());
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    bool ok = EncodeToFileHandle(file, format);
    bool closed = std::fclose(file) == 0;
    if (ok && !(closed && target.Commit())) {
        SetError("Can't write file");
        ok = false;
    }
    return ok;  // an uncommitted target removes its temporary file
}

bool CxImage::DecodeFromFileHandle(FILE* file, int32_t format) {
    CxIOFile stream(file);
    return DecodeAs(&stream, format);
}

bool CxImage::EncodeToFileHandle(FILE* file, int32_t format) {
    CxIOFile stream(file);
    return EncodeAs(&stream, format);
}

bool CxImage::EncodeJpegToBuffer(uint8_t*& buffer, int32_t& size) {
    if (buffer)
        return false;
    CxMemFile stream;
    if (!stream.Open())
        return false;
    if (!EncodeAs(&stream, CXIMAGE_FORMAT_JPG))
        return false;  // the stream frees its block
    size = stream.Size();
    buffer = stream.GetBuffer(true);
    return true;
}
