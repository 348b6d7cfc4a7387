#include "imagecore/ImageFormats.h"

#include "imagecore/ImageFileProbe.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageBMP.h"
#include "imagecore/codecs/CxImageGIF.h"
#include "imagecore/codecs/CxImageICO.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxImagePCX.h"
#include "imagecore/codecs/CxImagePNG.h"
#include "imagecore/codecs/CxImageTGA.h"
#include "imagecore/codecs/CxImageTIF.h"
#include "imagecore/codecs/CxImageWBMP.h"
#include "imagecore/codecs/CxImageWMF.h"
#include "imagecore/codecs/CxRowSource.h"

const char* const kRawExtensions[kRawExtensionCount] = {
    "raw", "rw1", "nef", "nrw", "cr2", "crw", "orf", "mrw", "pef", "ptx",
    "dcr", "erf", "dng", "srf", "sr2", "arw", "raf", "rw2", "bay", "srw",
};

namespace {

// The codec object lives for one call; on success the image takes over its
// whole content, so the file's resolution, transparency and frame counts come
// with the pixels. Framed formats (GIF, ICO, TIFF) load the asked frame and
// report the frames found even on failure.
template <class Codec, bool kFramed>
bool DecodeWith(CxImage& self, CxFile* stream) {
    Codec codec;
    if (kFramed)
        codec.info.frameIndex = self.info.frameIndex;
    codec.info.rowSink = self.info.rowSink;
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

// The codec object takes the image's settings; the image needs no pixels.
template <class Codec>
bool EncodeRowsWith(CxImage& self, CxFile* stream, CxRowSource& rows) {
    Codec codec;
    codec.CopyInfoFrom(self);
    codec.header = self.header;
    bool ok = codec.EncodeRows(stream, rows);
    if (!ok)
        self.SetError(codec.info.lastError);
    return ok;
}

template <class Class, bool kFramed = false>
constexpr CodecEntry Codec() {
    constexpr bool kRows = requires(Class c, CxFile* f, CxRowSource& r) { c.EncodeRows(f, r); };
    if constexpr (kRows)
        return CodecEntry{&DecodeWith<Class, kFramed>, &EncodeWith<Class>, &EncodeRowsWith<Class>};
    else
        return CodecEntry{&DecodeWith<Class, kFramed>, &EncodeWith<Class>, nullptr};
}

constexpr CodecEntry kNoCodec{nullptr, nullptr, nullptr};

constexpr const char* kBmpExt[] = {"bmp"};
constexpr const char* kGifExt[] = {"gif"};
constexpr const char* kJpegExt[] = {"jpg", "jpeg"};
constexpr const char* kPngExt[] = {"png"};
constexpr const char* kTiffExt[] = {"tif", "tiff"};
constexpr const char* kTgaExt[] = {"tga"};
constexpr const char* kPcxExt[] = {"pcx"};
constexpr std::span<const char* const> kNone;

using enum ThumbnailPath;

// ICO, WBMP and WMF are read only where a caller names the format: their
// files are not typed by name.
const ImageFormatRow kFormats[] = {
    // format                file type         extensions      codec                      read   write  probe             thumbnail  alpha kept
    {CXIMAGE_FORMAT_BMP,     IMAGE_FILE_BMP,   kBmpExt,        Codec<CxImageBMP>(),       true,  true,  &ProbeBmpHeader,  kRows},
    {CXIMAGE_FORMAT_GIF,     IMAGE_FILE_GIF,   kGifExt,        Codec<CxImageGIF, true>(), true,  true,  &ProbeGifHeader,  kRows, true},
    {CXIMAGE_FORMAT_JPG,     IMAGE_FILE_JPEG,  kJpegExt,       Codec<CxImageJPG>(),       true,  true,  &ProbeJpegHeader, kJpeg},
    {CXIMAGE_FORMAT_PNG,     IMAGE_FILE_PNG,   kPngExt,        Codec<CxImagePNG>(),       true,  true,  &ProbePngHeader,  kRows, true},
    {CXIMAGE_FORMAT_ICO,     IMAGE_FILE_OTHER, kNone,          Codec<CxImageICO, true>(), true,  true,  nullptr,          kByHeader},
    {CXIMAGE_FORMAT_TIF,     IMAGE_FILE_TIFF,  kTiffExt,       Codec<CxImageTIF, true>(), true,  true,  &ProbeTiffHeader, kRows, true},
    {CXIMAGE_FORMAT_TGA,     IMAGE_FILE_TGA,   kTgaExt,        Codec<CxImageTGA>(),       true,  true,  nullptr,          kWholeDecode},
    {CXIMAGE_FORMAT_PCX,     IMAGE_FILE_PCX,   kPcxExt,        Codec<CxImagePCX>(),       true,  true,  &ProbePcxHeader,  kRows},
    {CXIMAGE_FORMAT_WBMP,    IMAGE_FILE_OTHER, kNone,          Codec<CxImageWBMP>(),      true,  true,  nullptr,          kByHeader},
    // Metafiles are drawn (WMF) or refused (EMF) by the class; never saved.
    {CXIMAGE_FORMAT_WMF,     IMAGE_FILE_OTHER, kNone,          Codec<CxImageWMF>(),       true,  false, nullptr,          kByHeader},
    // Camera RAW goes through LibRaw (imagecore/CameraRaw.h), never a codec class.
    {CXIMAGE_FORMAT_UNKNOWN, IMAGE_FILE_RAW,   kRawExtensions, kNoCodec,                  true,  false, nullptr,          kRawPreview},
};


bool SameExtension(const char16_t* text, const char* name) {
    for (; *name; ++text, ++name) {
        char16_t c = *text;
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        if (c != char16_t(*name))
            return false;
    }
    return *text == 0;
}

}  // namespace

std::span<const ImageFormatRow> ImageFormats() { return kFormats; }

const ImageFormatRow* FindImageFormat(int32_t format) {
    if (format == CXIMAGE_FORMAT_UNKNOWN)
        return nullptr;
    for (const ImageFormatRow& row : kFormats)
        if (row.format == format)
            return &row;
    return nullptr;
}

const ImageFormatRow* FindImageFormatByExtension(const char16_t* extension) {
    if (!extension || !*extension)
        return nullptr;
    for (const ImageFormatRow& row : kFormats)
        for (const char* name : row.extensions)
            if (SameExtension(extension, name))
                return &row;
    return nullptr;
}
