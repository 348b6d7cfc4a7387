// The library returns from its failures by longjmp. The functions that call
// setjmp, and every callback the library runs, hold only plain C data, so no
// destructor is ever skipped; the stream buffer lives inside the manager.
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/PixelRecords.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

const char kCxErrorJpegPalette[] = "JPEG can save only RGB or GreyScale images";

namespace {

constexpr size_t kStreamBufferBytes = 4096;
constexpr int kDcOnlyScale = 8;
// The library's working memory of a DC-only decode (a thumbnail): a
// progressive file keeps every coefficient of the full picture, so a small
// file claiming a huge one is refused rather than decoded at full size.
constexpr uint64_t kDcOnlyMemory = uint64_t(512) << 20;

// A progressive file may repeat scans at will, each costing a pass over every
// block of its components, while it costs the file a few bytes: the work of
// the scans is bounded by the file's bytes. The scan limit is the one the
// library's own tools use.
constexpr int kMaxScans = 500;
constexpr uint64_t kScanBlocksPerByte = 1024;
constexpr uint64_t kFreeScanBlocks = uint64_t(16) << 20;
// Scans whose data ran into the next marker before their blocks were coded:
// one is a cut-off or damaged file, many are a file made to cost time.
constexpr int kMaxShortScans = 8;
// A Huffman-coded block takes at least one bit (its DC difference) in the
// first scan that reaches it. A file with less than half of what its blocks
// need could not have filled most of its picture: it is refused before the
// picture is allocated. Arithmetic coding has no such floor.
constexpr uint64_t kBlocksPerFileByte = 8;
constexpr uint64_t kFilledShare = 2;
constexpr uint64_t kFreeBlocks = 4096;

const char kErrorTooManyScans[] = "Damaged JPEG file: too many scans";
const char kErrorShortScans[] = "Damaged JPEG file: data missing from its scans";

struct JpegErrorManager {
    jpeg_error_mgr pub;  // first: the library sees only this part
    std::jmp_buf jump;
    char* lastError;     // the image's, 256 bytes
    int shortScans;
    int lastShortScan;
    char* damage;        // the image's, 256 bytes
};

// Ends the running decode with our own text.
[[noreturn]] void RefuseJpeg(j_common_ptr cinfo, const char* text) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(err->lastError, sizeof(CxImageInfo::lastError), "%s", text);
    std::longjmp(err->jump, 1);
}

// The library's message becomes lastError; control returns to the running
// decode or encode, which destroys its library object and fails.
[[noreturn]] void ExitWithError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    err->pub.format_message(cinfo, text);
    // Working memory beyond max_memory_to_use would go to a backing store,
    // which this build of the library does not have: the budget refused it.
    // The library's own dimension limit is a size refusal like ours.
    std::snprintf(err->lastError, sizeof(CxImageInfo::lastError), "%s",
                  err->pub.msg_code == JERR_NO_BACKING_STORE ? kCxErrorOverBudget
                  : err->pub.msg_code == JERR_IMAGE_TOO_BIG  ? kCxErrorTooLarge
                                                             : text);
    std::longjmp(err->jump, 1);
}

// Warnings and traces are counted and never shown. The first warning that
// means picture data is missing (a file that ends early, a broken segment) is
// kept as the damage; stray bytes between markers are not. Scans cut short by
// a marker are counted once each, and too many of them end the decode.
void IgnoreMessage(j_common_ptr) {}

void CountMessage(j_common_ptr cinfo, int level) {
    if (level >= 0)
        return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    ++err->pub.num_warnings;
    const int code = err->pub.msg_code;
    const bool missing = code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC;
    if (missing && err->damage && !err->damage[0]) {
        char text[JMSG_LENGTH_MAX];
        err->pub.format_message(cinfo, text);
        std::snprintf(err->damage, sizeof(CxImageInfo::damage), "%s", text);
    }
    if (code != JWRN_HIT_MARKER || !cinfo->is_decompressor)
        return;
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan == err->lastShortScan)
        return;
    err->lastShortScan = scan;
    if (++err->shortScans > kMaxShortScans)
        RefuseJpeg(cinfo, kErrorShortScans);
}

jpeg_error_mgr* SetUpErrors(JpegErrorManager& err, char* lastError, char* damage = nullptr) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ExitWithError;
    err.pub.emit_message = CountMessage;
    err.pub.output_message = IgnoreMessage;
    err.lastError = lastError;
    err.shortScans = 0;
    err.lastShortScan = -1;
    err.damage = damage;
    if (damage)
        damage[0] = 0;
    return &err.pub;
}

// Called by the library as it reads; counts each new scan's blocks.
struct JpegScanWatch {
    jpeg_progress_mgr pub;  // first: the library sees only this part
    int lastScan;
    uint64_t blocks;
    uint64_t allowedBlocks;
};

void WatchScans(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    auto* watch = reinterpret_cast<JpegScanWatch*>(cinfo->progress);
    if (cinfo->input_scan_number == watch->lastScan)
        return;
    watch->lastScan = cinfo->input_scan_number;
    if (watch->lastScan > kMaxScans)
        RefuseJpeg(common, kErrorTooManyScans);
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* c = cinfo->cur_comp_info[i])
            watch->blocks += uint64_t(c->width_in_blocks) * c->height_in_blocks;
    if (watch->blocks > watch->allowedBlocks)
        RefuseJpeg(common, kErrorTooManyScans);
}

void AttachScanWatch(j_decompress_ptr cinfo, JpegScanWatch& watch, int64_t fileBytes) {
    watch.pub.progress_monitor = WatchScans;
    watch.lastScan = 0;
    watch.blocks = 0;
    watch.allowedBlocks = kFreeScanBlocks + uint64_t(std::max<int64_t>(fileBytes, 0)) * kScanBlocksPerByte;
    cinfo->progress = &watch.pub;
}

// The blocks of every component against the bytes the file holds.
bool DataCanFill(const jpeg_decompress_struct& cinfo, int64_t fileBytes) {
    if (cinfo.arith_code)
        return true;
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += uint64_t(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    return blocks <= kFreeBlocks ||
           uint64_t(std::max<int64_t>(fileBytes, 0)) * kBlocksPerFileByte * kFilledShare >= blocks;
}

// Source and destination manager at once, over one CxFile; reached from the
// library's callbacks through client_data.
struct JpegStreamManager {
    jpeg_source_mgr src;
    jpeg_destination_mgr dest;
    CxFile* file;
    bool startOfFile;
    JOCTET buffer[kStreamBufferBytes];
};

JpegStreamManager* StreamOf(j_decompress_ptr cinfo) { return static_cast<JpegStreamManager*>(cinfo->client_data); }
JpegStreamManager* StreamOf(j_compress_ptr cinfo) { return static_cast<JpegStreamManager*>(cinfo->client_data); }

void InitSource(j_decompress_ptr cinfo) { StreamOf(cinfo)->startOfFile = true; }

// An empty stream is an error; a stream that ends early gets an end-of-image
// marker so that a truncated file decodes as far as it goes.
boolean FillInput(j_decompress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    size_t n = s->file->Read(s->buffer, 1, kStreamBufferBytes);
    if (n == 0) {
        if (s->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->src.next_input_byte = s->buffer;
    s->src.bytes_in_buffer = n;
    s->startOfFile = false;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    JpegStreamManager* s = StreamOf(cinfo);
    while (count > long(s->src.bytes_in_buffer)) {
        count -= long(s->src.bytes_in_buffer);
        FillInput(cinfo);
    }
    s->src.next_input_byte += count;
    s->src.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

void AttachSource(j_decompress_ptr cinfo, JpegStreamManager& s, CxFile* file) {
    s.file = file;
    s.startOfFile = true;
    s.src.init_source = InitSource;
    s.src.fill_input_buffer = FillInput;
    s.src.skip_input_data = SkipInput;
    s.src.resync_to_restart = jpeg_resync_to_restart;
    s.src.term_source = TermSource;
    s.src.next_input_byte = nullptr;
    s.src.bytes_in_buffer = 0;
    cinfo->client_data = &s;
    cinfo->src = &s.src;
}

void InitDestination(j_compress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    s->dest.next_output_byte = s->buffer;
    s->dest.free_in_buffer = kStreamBufferBytes;
}

boolean EmptyOutput(j_compress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    if (s->file->Write(s->buffer, 1, kStreamBufferBytes) != kStreamBufferBytes)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    s->dest.next_output_byte = s->buffer;
    s->dest.free_in_buffer = kStreamBufferBytes;
    return TRUE;
}

// A short last write fails the encode as surely as an empty one.
void TermDestination(j_compress_ptr cinfo) {
    JpegStreamManager* s = StreamOf(cinfo);
    size_t pending = kStreamBufferBytes - s->dest.free_in_buffer;
    if (pending > 0 && s->file->Write(s->buffer, 1, pending) != pending)
        ERREXIT(cinfo, JERR_FILE_WRITE);
    s->file->Flush();
    if (s->file->Error() != 0)
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

void AttachDestination(j_compress_ptr cinfo, JpegStreamManager& s, CxFile* file) {
    s.file = file;
    s.dest.init_destination = InitDestination;
    s.dest.empty_output_buffer = EmptyOutput;
    s.dest.term_destination = TermDestination;
    cinfo->client_data = &s;
    cinfo->dest = &s.dest;
}

int32_t DensityToDpi(uint8_t unit, uint16_t density) {
    return unit == 2 ? int32_t(density) * 254 / 100 : int32_t(density);
}

// CMYK (the library's output for CMYK and YCCK files) to B, G, R, with an
// opaque alpha byte after each pixel when the output has 4 bytes a pixel.
void CmykToBgr(const JSAMPLE* in, uint8_t* out, size_t pixels, size_t outBytes = 3) {
    for (size_t x = 0; x < pixels; ++x, in += 4, out += outBytes) {
        const unsigned k = in[3];
        out[0] = uint8_t(k * in[2] / 255);
        out[1] = uint8_t(k * in[1] / 255);
        out[2] = uint8_t(k * in[0] / 255);
        if (outBytes == 4)
            out[3] = 255;
    }
}

// The decoder. Three-component pictures are asked of the library as B, G, R
// (the same bytes as R, G, B swapped afterwards) and, at full size, written
// straight into the image's rows, which are stored bottom-up. With a pixel
// record, colour and grey pictures are asked as B, G, R and an opaque byte
// and written into its rows (top-down), CMYK through the conversion, and the
// rest decoded into the image first. *intoRecord tells which happened. The
// DC-only decode goes through one sample row, whose partial last block the
// picture does not keep.
bool RunDecode(CxImageJPG& image, CxFile* file, bool dcOnly, Bitmap32* record = nullptr,
               bool* intoRecord = nullptr) {
    JpegErrorManager err;
    JpegStreamManager stream;
    JpegScanWatch watch;
    jpeg_decompress_struct cinfo;
    cinfo.err = SetUpErrors(err, image.info.lastError, image.info.damage);
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // A stream whose size is not known (beyond 32 bits) is not bounded by it.
    const int32_t size = file->Size(), position = file->Tell();
    const int64_t fileBytes = size < 0 || position < 0 ? INT64_MAX / int64_t(kScanBlocksPerByte * 16)
                                                       : int64_t(size) - position;
    AttachScanWatch(&cinfo, watch, fileBytes);
    const uint64_t memory = dcOnly ? std::min(CxDecodeBudget(), kDcOnlyMemory) : CxDecodeBudget();
    cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(memory, LONG_MAX));
    AttachSource(&cinfo, stream, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.do_block_smoothing = FALSE;
    uint32_t width = cinfo.image_width, height = cinfo.image_height;
    if (dcOnly) {
        // At 1/8 a full-resolution component is rebuilt by a 1 x 1 transform:
        // the library keeps no AC coefficient of it, only the DC value.
        cinfo.scale_num = 1;
        cinfo.scale_denom = kDcOnlyScale;
        // One pixel per whole block; the size limit is on what is built.
        width = std::max<uint32_t>(1, width / kDcOnlyScale);
        height = std::max<uint32_t>(1, height / kDcOnlyScale);
    }
    if (!image.CheckDecodeSize(cinfo.image_width ? width : 0, cinfo.image_height ? height : 0)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (!DataCanFill(cinfo, fileBytes)) {
        image.SetError(kCxErrorShortData);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool colour = cinfo.num_components == 3 &&
                        (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB);
    const bool grey = cinfo.num_components == 1 && cinfo.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = cinfo.num_components == 4 &&
                      (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK);
    Bitmap32* into = colour || grey || cmyk ? record : nullptr;
    if (intoRecord)
        *intoRecord = into != nullptr;
    if (into && !cmyk)
        cinfo.out_color_space = JCS_EXT_BGRX;  // the library sets the fourth byte to 255
    else if (colour)
        cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);

    const int components = cinfo.output_components;
    if (into ? !into->Create(width, height)
             : !image.Allocate(width, height, uint32_t(8 * components), CXIMAGE_FORMAT_JPG)) {
        image.SetError("Can't allocate memory");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    image.SetDpiX(DensityToDpi(cinfo.density_unit, cinfo.X_density));
    image.SetDpiY(DensityToDpi(cinfo.density_unit, cinfo.Y_density));
    if (cinfo.jpeg_color_space == JCS_GRAYSCALE && !into) {
        image.header.biClrUsed = 256;
        image.SetGreyPalette();
    }

    // The rows are written from the top down; the pages of a fresh record are
    // mapped ahead of them on another thread.
    if (into)
        WarmLargePixelBlock(into->pixels, into->byteSize);
    const uint32_t rowBytes = into ? width * 4 : image.info.effWidth;
    const size_t sampleBytes = size_t(cinfo.output_width) * size_t(components);
    const bool direct = !dcOnly && (into ? !cmyk : colour || components == 1);
    JSAMPARRAY sample = direct ? nullptr
                               : (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                            JDIMENSION(sampleBytes), 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        if (image.info.escape) {
            jpeg_destroy_decompress(&cinfo);
            return false;
        }
        const uint32_t line = cinfo.output_scanline;
        uint8_t* row = line >= height ? nullptr
                       : into   ? reinterpret_cast<uint8_t*>(into->Row32(line))
                                : image.Row(int32_t(height - 1 - line));
        if (direct) {
            jpeg_read_scanlines(&cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, sample, 1);
        if (!row)
            continue;  // DC-only: the partial last block row
        if (cmyk)
            CmykToBgr(sample[0], row, std::min<size_t>(cinfo.output_width, rowBytes / (into ? 4 : 3)), into ? 4 : 3);
        else
            std::memcpy(row, sample[0], std::min<size_t>(sampleBytes, rowBytes));
    }
    jpeg_finish_decompress(&cinfo);

    if (components == 3 && !colour && !into) {
        for (uint32_t y = 0; y < height; ++y) {
            if (image.info.escape) {
                jpeg_destroy_decompress(&cinfo);
                return false;
            }
            uint8_t* p = image.Row(int32_t(y));
            for (uint32_t x = 0; x < width; ++x, p += 3)
                std::swap(p[0], p[2]);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The image's own rows, or with a record that record's rows (B, G, R and a
// fourth byte the encoder skips) under the image's settings.
bool RunEncode(CxImageJPG& image, CxFile* file, const Bitmap32* record = nullptr) {
    if (record ? !record->HasPixels() : !image.PixelBits()) {
        image.SetError("Empty image");
        return false;
    }
    // Only 8-bit grey ramps and 24-bit pictures are whole rows of samples.
    const bool grey = !record && image.ColorsUsed() != 0;
    if (!record && ((grey && !(image.Bits() == 8 && image.HasGreyRamp())) || (!grey && image.Bits() != 24))) {
        image.SetError(kCxErrorJpegPalette);
        return false;
    }
    JpegErrorManager err;
    JpegStreamManager stream;
    jpeg_compress_struct cinfo;
    cinfo.err = SetUpErrors(err, image.info.lastError);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    AttachDestination(&cinfo, stream, file);
    cinfo.image_width = JDIMENSION(record ? record->width : image.Width());
    cinfo.image_height = JDIMENSION(record ? record->height : image.Height());
    // B, G, R rows go in as they are: the same samples as R, G, B after a swap.
    cinfo.input_components = grey ? 1 : record ? 4 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : record ? JCS_EXT_BGRX : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    if (!grey) {
        // YCbCr without chroma subsampling unless the standard 4:2:0 is asked for.
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
        if (image.info.standardSubsampling)
            jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    }
    jpeg_set_quality(&cinfo, image.info.quality, TRUE);
    if (image.info.jpegQuantTable) {
        static_assert(sizeof(unsigned int) == sizeof(uint32_t));
        jpeg_add_quant_table(&cinfo, 0, reinterpret_cast<const unsigned int*>(image.info.jpegQuantTable),
                             jpeg_quality_scaling(image.info.quality), TRUE);
    }
    cinfo.density_unit = 1;
    cinfo.X_density = uint16_t(image.info.dpiX);
    cinfo.Y_density = uint16_t(image.info.dpiY);
    jpeg_start_compress(&cinfo, TRUE);
    const uint32_t height = cinfo.image_height;
    while (cinfo.next_scanline < height) {
        // A record is stored top-down, an image bottom-up.
        JSAMPROW row = record ? record->pixels + size_t(cinfo.next_scanline) * record->width * 4
                              : image.Row(int32_t(height - 1 - cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool CxImageJPG::Decode(CxFile* file) { return file && RunDecode(*this, file, false); }

bool CxImageJPG::DecodeDcOnly(CxFile* file) { return file && RunDecode(*this, file, true); }

bool CxImageJPG::DecodeInto(CxFile* file, Bitmap32* target, bool dcOnly) {
    if (!file || !target)
        return false;
    bool intoRecord = false;
    if (!RunDecode(*this, file, dcOnly, target, &intoRecord))
        return false;
    return intoRecord || target->FromCxImage(this);
}

bool CxImageJPG::Encode(CxFile* file) { return file && RunEncode(*this, file); }

bool CxImageJPG::EncodeFrom(CxFile* file, const Bitmap32* source) {
    return file && source && RunEncode(*this, file, source);
}
