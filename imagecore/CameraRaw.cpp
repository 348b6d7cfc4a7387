#include "imagecore/CameraRaw.h"

#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImage.h"
#include "platform/ByteOrder.h"
#include "platform/Path.h"

#include <libraw/libraw.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

plat::CRecursiveLock RawDecodeLock;

namespace {

constexpr size_t kMaxExtensionChars = 8;  // with its dot, at most 9
constexpr int kExifExposureBias = 0x9204;
constexpr int kTiffRational = 5;
constexpr int kTiffSignedRational = 10;

template <typename Char>
bool MatchesRawExtension(const Char* path) {
    if (!path)
        return false;
    const Char* dot = nullptr;
    for (const Char* p = path; *p; ++p)
        if (*p == '.')
            dot = p;
    if (!dot)
        return false;
    char16_t ext[kMaxExtensionChars + 1];
    size_t n = 0;
    for (const Char* p = dot + 1; *p; ++p) {
        if (n == kMaxExtensionChars || *p > 0x7F)
            return false;
        ext[n++] = char16_t(*p);
    }
    ext[n] = 0;
    const ImageFormatRow* row = FindImageFormatByExtension(ext);
    return row && row->fileType == IMAGE_FILE_RAW;
}

// LibRaw hands every EXIF entry here with the stream at the entry's value;
// it restores the stream position itself afterwards. The first exposure bias
// wins (a later one may come from a maker-note copy).
void CatchExifEntry(void* context, int tag, int type, int count, unsigned int order, void* stream,
                    INT64 /*base*/) {
    auto* extras = static_cast<RawExifExtras*>(context);
    if (tag != kExifExposureBias || extras->hasExposureBias || count < 1 ||
        (type != kTiffSignedRational && type != kTiffRational))
        return;
    uint8_t value[8];
    if (static_cast<LibRaw_abstract_datastream*>(stream)->read(value, 1, 8) != 8)
        return;
    const bool bigEndian = order == 0x4D4D;
    uint32_t numerator = plat::Get32(value, bigEndian), denominator = plat::Get32(value + 4, bigEndian);
    if (type == kTiffRational && (numerator > INT32_MAX || denominator > INT32_MAX))
        return;
    extras->hasExposureBias = true;
    extras->exposureBiasNumerator = int32_t(numerator);
    extras->exposureBiasDenominator = int32_t(denominator);
}

// What the library reports of the embedded preview before unpacking it must
// agree with the file and with itself: its bytes lie inside the file, and a
// preview the library will not copy out as JPEG bytes is exactly the 8-bit
// R, G, B rows its size promises (the one kind the loaders show). Damaged
// tags that make these disagree send the library's unpacking past the end of
// its own buffer.
bool ThumbnailAgrees(LibRaw* raw) {
    const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
    libraw_internal_data_t* internal = raw->get_internal_data_pointer();
    LibRaw_abstract_datastream* input = internal ? internal->internal_data.input : nullptr;
    if (!input)
        return false;
    const int64_t fileSize = input->size(), offset = internal->internal_data.toffset;
    if (thumb.tlength == 0 || offset <= 0 || offset >= fileSize || int64_t(thumb.tlength) > fileSize - offset)
        return false;
    if (raw->is_jpeg_thumb())
        return true;
    const unsigned bits = internal->unpacker_data.thumb_misc & 31;
    return thumb.twidth > 0 && thumb.theight > 0 && (bits == 8 || bits == 0) &&
           uint64_t(thumb.twidth) * thumb.theight * 3 == thumb.tlength;
}

// The sensor's data must be in the file before it is unpacked: LibRaw reports
// success for a strip it could not read, and demosaics the empty sensor. A
// lossless JPEG codes each sample in at least one bit, and no decoder stores
// one in less than 1/64 bit (a lossy JPEG block of flat colour): a file that
// could not fill half its sensor so is refused.
bool SensorDataPresent(LibRaw* raw) {
    libraw_internal_data_t* internal = raw->get_internal_data_pointer();
    LibRaw_abstract_datastream* input = internal ? internal->internal_data.input : nullptr;
    if (!input || input->size() <= 0)
        return false;
    const uint64_t samples = uint64_t(raw->imgdata.sizes.raw_width) * raw->imgdata.sizes.raw_height;
    const uint64_t bytes = uint64_t(input->size());
    libraw_decoder_info_t decoder{};
    const bool losslessJpeg = raw->get_decoder_info(&decoder) == LIBRAW_SUCCESS && decoder.decoder_name &&
                              std::strstr(decoder.decoder_name, "lossless") != nullptr;
    const uint64_t samplesPerByte = losslessJpeg ? 8 : 8 * 64;
    return bytes * samplesPerByte * 2 >= samples;
}

// LibRaw's default data-error handler prints to stderr; a failure here is a
// return value only.
void IgnoreDataError(void*, const char*, const int) {}

}  // namespace

bool IsRawExtension(const char* path) { return MatchesRawExtension(path); }
bool IsRawExtension(const char16_t* path) { return MatchesRawExtension(path); }

double RawExifExtras::ExposureBias() const {
    if (!hasExposureBias || exposureBiasDenominator == 0)
        return 0.0;
    return double(exposureBiasNumerator) / double(exposureBiasDenominator);
}

CRawFile::CRawFile() {
    if (!RawLibraryPresent())
        return;  // no decoder: every use fails as on a file LibRaw refuses
    // The decoder holds several hundred KiB of tables: heap, and a failure is
    // a null decoder rather than an exception.
    try {
        raw_.reset(new (std::nothrow) LibRaw(LIBRAW_OPTIONS_NONE));
    } catch (...) {
        raw_.reset();
    }
    if (raw_) {
        raw_->set_exifparser_handler(&CatchExifEntry, &extras_);
        raw_->set_dataerror_handler(&IgnoreDataError, nullptr);
    }
}

CRawFile::~CRawFile() {
    if (raw_)
        raw_->recycle();
}

bool CRawFile::Open(const char16_t* path) {
    extras_ = RawExifExtras{};
    if (!raw_ || !IsRawExtension(path))
        return false;
    try {
        // LibRaw opens by name: it gets the name of the regular file opened
        // here (never a FIFO it would wait on), held open while it reads.
        raw_->recycle();
        if (!file_.Open(path, plat::CFile::modeRead))
            return false;
        std::string native = plat::OpenFileName(file_);
        if (native.empty())
            native = plat::ToNativePath(path);
        // open_file does not release the stream of an earlier open by itself.
        return raw_->open_file(native.c_str(), kRawMaxBufferedBytes) == LIBRAW_SUCCESS;
    } catch (...) {
        return false;
    }
}

int RawDecode(const char16_t* path, Bitmap64* target) {
    if (!target)
        return 0;
    std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
    try {
        CRawFile file;
        LibRaw* raw = file.Decoder();
        if (!raw)
            return 0;
        libraw_output_params_t& params = raw->imgdata.params;
        params.highlight = 0;
        params.use_auto_wb = 0;
        params.use_camera_wb = 1;
        params.output_color = 2;  // Adobe RGB (1998), linear: the working space
        params.user_qual = 3;     // AHD
        if (!file.Open(path))
            return 0;
        // The sensor data and the processed picture, 8 bytes a pixel each,
        // within the decode budget before the library allocates either.
        const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
        if ((uint64_t(sizes.raw_width) * sizes.raw_height + uint64_t(sizes.width) * sizes.height) * 8 >
                CxDecodeBudget() ||
            !SensorDataPresent(raw))
            return 0;
        if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
            return 0;
        const ushort(*image)[4] = raw->imgdata.image;
        const uint32_t w = raw->imgdata.sizes.iwidth, h = raw->imgdata.sizes.iheight;
        if (!image || w == 0 || h == 0 || !target->Create(w, h))
            return 0;
        // A one-colour sensor leaves its value in the first channel only.
        const bool mono = raw->imgdata.idata.colors == 1;
        uint16_t* out = target->pixels;
        const size_t count = size_t(w) * h;
        for (size_t i = 0; i < count; ++i, out += 4) {
            const ushort* p = image[i];
            out[0] = mono ? p[0] : p[2];
            out[1] = mono ? p[0] : p[1];
            out[2] = p[0];
            out[3] = 0xFFFF;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

uint8_t* RawExtractThumbnail(const char16_t* path, uint32_t& byteCount, int& format) {
    byteCount = 0;
    format = RAW_PREVIEW_OTHER;
    std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
    try {
        CRawFile file;
        LibRaw* raw = file.Decoder();
        if (!raw || !file.Open(path) || !ThumbnailAgrees(raw) || raw->unpack_thumb() != LIBRAW_SUCCESS)
            return nullptr;
        const libraw_thumbnail_t& thumb = raw->imgdata.thumbnail;
        if (!thumb.thumb || thumb.tlength == 0)
            return nullptr;
        int kind = RAW_PREVIEW_OTHER;
        if (thumb.tformat == LIBRAW_THUMBNAIL_JPEG)
            kind = RAW_PREVIEW_JPEG;
        // A bitmap keeps its kind only when its bytes are exactly the 8-bit
        // triples its size promises; anything else goes out as library bytes.
        if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP &&
            uint64_t(thumb.twidth) * thumb.theight * 3 == thumb.tlength)
            kind = RAW_PREVIEW_BITMAP;
        const uint64_t size = uint64_t(thumb.tlength) + (kind == RAW_PREVIEW_BITMAP ? 4 : 0);
        if (size > UINT32_MAX)
            return nullptr;
        auto* block = static_cast<uint8_t*>(std::malloc(size_t(size)));
        if (!block)
            return nullptr;
        uint8_t* data = block;
        if (kind == RAW_PREVIEW_BITMAP) {
            block[0] = uint8_t(thumb.twidth);
            block[1] = uint8_t(thumb.twidth >> 8);
            block[2] = uint8_t(thumb.theight);
            block[3] = uint8_t(thumb.theight >> 8);
            data += 4;
        }
        std::memcpy(data, thumb.thumb, thumb.tlength);
        byteCount = uint32_t(size);
        format = kind;
        return block;
    } catch (...) {
        byteCount = 0;
        format = RAW_PREVIEW_OTHER;
        return nullptr;
    }
}
