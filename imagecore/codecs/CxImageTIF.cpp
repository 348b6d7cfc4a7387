#include "imagecore/codecs/CxImageTIF.h"
#include "imagecore/codecs/CxFile.h"
#include "platform/Memory.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr uint64_t kMaxBufferBytes = (uint64_t(1) << 31) - 1;  // no single allocation of 2 GiB or more
constexpr uint32_t kMaxPages = 65535;
constexpr uint32_t kRgbRowsPerStrip = 8;

const char kOpenFailed[] = "Error encountered while opening TIFF file";
const char kPageMissing[] = "Error: page not present in TIFF file";
const char kCancelled[] = "Cancelled";
const char kCorrupted[] = "Corrupted TIFF file!";
const char kCutShort[] = "Premature end of TIFF file";
const char kWriteFailed[] = "Error writing TIFF file";

// --- client I/O over a CxFile ---------------------------------------------------

CxFile* StreamOf(thandle_t handle) { return static_cast<CxFile*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    return size > 0 ? tmsize_t(StreamOf(handle)->Read(buffer, 1, size_t(size))) : 0;
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    return size > 0 ? tmsize_t(StreamOf(handle)->Write(buffer, 1, size_t(size))) : 0;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
    const int32_t size = StreamOf(handle)->Size();
    return size > 0 ? toff_t(size) : 0;
}

// Nothing is mapped: a file that another program shortens while it is read
// would take the process down with it. The library reads through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

constexpr size_t kTextBytes = sizeof(CxImageInfo::lastError);

// Appends to a zero-terminated text of kTextBytes, cutting what does not fit.
void AppendText(char* text, const char* more) {
    size_t used = std::strlen(text);
    while (*more && used + 1 < kTextBytes)
        text[used++] = *more++;
    text[used] = 0;
}

// The library's messages: the last error is kept for our error text,
// warnings are dropped.
int KeepError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    auto* text = static_cast<char*>(userData);
    char message[kTextBytes];
    std::vsnprintf(message, sizeof message, format, args);
    text[0] = 0;
    if (module) {
        AppendText(text, module);
        AppendText(text, ": ");
    }
    AppendText(text, message);
    return 1;  // handled: the process-wide handler stays silent
}

int DropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// `messages` (256 bytes) receives the library's last error and must outlive
// the handle.
TiffHandle OpenTiff(CxFile* stream, const char* mode, char* messages) {
    // Messages raised before a handle exists go to the process-wide handlers.
    static std::once_flag silenced;
    std::call_once(silenced, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(kMaxBufferBytes));
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, DropWarning, nullptr);
    TIFF* tif = TIFFClientOpenExt("TIFF IMAGE", mode, stream, ReadProc, WriteProc, CxTiffSeek, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return TiffHandle(tif);
}

// --- decoding -------------------------------------------------------------------

struct PageTags {
    uint32_t width = 0, height = 0, rowsPerStrip = 0xFFFFFFFF;
    uint16_t samples = 1, bits = 1, photometric = PHOTOMETRIC_MINISWHITE, orientation = ORIENTATION_TOPLEFT;
    uint16_t planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    bool alphaSample = false;  // the first extra sample is alpha
    bool premultiplied = false;  // ...and the colours are multiplied by it
    // The fourth sample of an RGB page that does not say what it holds: alpha,
    // as the library's RGBA reader takes it, with the colours as stored.
    bool unmarkedAlpha = false;
};

// A float tag truncated to an integer, or `fallback` when absent or absurd.
int32_t IntegerTag(TIFF* tif, ttag_t tag, int32_t fallback) {
    float value = 0;
    if (!TIFFGetField(tif, tag, &value) || !(value >= float(INT32_MIN) && value < float(INT32_MAX)))
        return fallback;
    return int32_t(value);
}

// A resolution tag in dots per inch.
int32_t ResolutionTag(TIFF* tif, ttag_t tag, uint16_t unit, int32_t fallback) {
    float value = 0;
    if (!TIFFGetField(tif, tag, &value) || !(value > 0 && value < 1e6f))
        return fallback;
    // Inches are cut to whole dots as they always were; centimetres round.
    return unit == RESUNIT_CENTIMETER ? int32_t(std::lround(value * 2.54)) : int32_t(value);
}

PageTags ReadTags(TIFF* tif) {
    PageTags t;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric);
    TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression);
    uint16_t extraCount = 0;
    uint16_t* extra = nullptr;
    const uint16_t first = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra
                               ? extra[0]
                               : EXTRASAMPLE_UNSPECIFIED;
    t.premultiplied = first == EXTRASAMPLE_ASSOCALPHA;
    t.unmarkedAlpha = first == EXTRASAMPLE_UNSPECIFIED && t.photometric == PHOTOMETRIC_RGB && t.samples == 4;
    t.alphaSample = t.premultiplied || first == EXTRASAMPLE_UNASSALPHA || t.unmarkedAlpha;
    // No strip may be taller than the page, and none of 0 rows.
    if (t.rowsPerStrip == 0 || t.rowsPerStrip > t.height)
        t.rowsPerStrip = t.height;
    return t;
}

bool Contiguous(const PageTags& t) { return t.samples == 1 || t.planar == PLANARCONFIG_CONTIG; }

// Floating-point and complex samples are no pixel values to copy.
bool IntegerSamples(const PageTags& t) {
    return t.sampleFormat == SAMPLEFORMAT_UINT || t.sampleFormat == SAMPLEFORMAT_INT ||
           t.sampleFormat == SAMPLEFORMAT_VOID;
}

// Grey, bilevel and palette strips the palette path reads sample by sample.
bool PalettePath(TIFF* tif, const PageTags& t) {
    if (TIFFIsTiled(tif) || !Contiguous(t) || !IntegerSamples(t))
        return false;
    if (t.photometric != PHOTOMETRIC_MINISWHITE && t.photometric != PHOTOMETRIC_MINISBLACK &&
        t.photometric != PHOTOMETRIC_PALETTE)
        return false;
    if (t.photometric == PHOTOMETRIC_PALETTE && t.bits > 8)
        return false;
    if (t.samples == 1)
        return t.bits == 1 || t.bits == 4 || t.bits == 8 || t.bits == 16;
    return t.samples == 2 && (t.bits == 8 || t.bits == 16);
}

// 8-bit RGB or RGBA strips, read without the RGBA reader's premultiplying.
bool DirectRgbPath(TIFF* tif, const PageTags& t) {
    return !TIFFIsTiled(tif) && t.photometric == PHOTOMETRIC_RGB && t.bits == 8 && IntegerSamples(t) &&
           t.planar == PLANARCONFIG_CONTIG && (t.samples == 3 || t.samples == 4);
}

// A strip or tile that cannot be read leaves its rows black and marks the
// page damaged, as a cut JPEG, PNG or BMP is; the first such block names the
// damage. A page of which fewer than an eighth of the rows were read fails.
struct BlockDamage {
    CxImageTIF& image;
    bool cutShort;         // some strip or tile of the page ends beyond the file
    const char* messages;  // the library's last error
    uint64_t rowsRead = 0;

    void Read(uint32_t rows) { rowsRead += rows; }
    // A fax decoder that runs out of codes before the strip's last row (a fax
    // without EOL codes, or without the codes that end the page) fails the
    // read with the rows it did decode in the buffer: those stand, as the
    // library's RGBA reader shows them, unless the data was cut short.
    void FaxEnded(uint32_t rows) {
        if (cutShort)
            Failed();
        else
            Read(rows);
    }
    void Failed() {
        if (!image.info.damage[0])
            std::snprintf(image.info.damage, sizeof image.info.damage, "%s",
                          cutShort ? kCutShort : messages[0] ? messages : kCorrupted);
    }
    // At the end of the page.
    void Check(uint32_t height) {
        if (!image.info.damage[0] || rowsRead * 8 >= height)
            return;
        image.info.damage[0] = 0;
        throw static_cast<const char*>(cutShort ? kCutShort : kCorrupted);
    }
};

bool Fax(uint16_t compression) {
    return compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
           compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
}

// Whether a strip or tile of the page reaches beyond the file's end.
bool DataCutShort(TIFF* tif, uint64_t fileBytes) {
    constexpr uint32_t kMaxLooked = uint32_t(1) << 22;  // as DataCanFill counts them
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < std::min(count, kMaxLooked); ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i), bytes = TIFFGetStrileByteCount(tif, i);
        if (offset > fileBytes || bytes > fileBytes - offset)
            return true;
    }
    return false;
}

struct StripReader {
    TIFF* tif;
    const PageTags& tags;
    BlockDamage& damage;
    uint64_t rowBytes;           // bytes of one file row
    std::unique_ptr<uint8_t[]> buffer;  // cleared strip by strip, as far as each reaches

    StripReader(TIFF* t, const PageTags& p, BlockDamage& d) : tif(t), tags(p), damage(d) {
        rowBytes = (uint64_t(p.samples) * p.bits * p.width + 7) / 8;
        // The reads ask for whole strips of rows: the buffer holds the larger
        // of the library's strip size and those rows.
        const uint64_t bytes = std::max<uint64_t>(uint64_t(std::max<tmsize_t>(TIFFStripSize(t), 0)),
                                                  rowBytes * p.rowsPerStrip);
        if (bytes > kMaxBufferBytes)
            throw static_cast<const char*>(kCxErrorTooLarge);
        buffer = plat::AllocArray<uint8_t>(bytes);
        if (!buffer)
            throw "Can't allocate memory";
    }

    // The `rows` file rows from `first` on into the buffer; a short strip
    // leaves zeros, not the previous strip's rows, and so does what a strip
    // that fails did not decode.
    void Read(uint32_t first, uint32_t rows) {
        const uint64_t want = rowBytes * rows;
        std::memset(buffer.get(), 0, size_t(want));
        const tmsize_t got = TIFFReadEncodedStrip(tif, first / tags.rowsPerStrip, buffer.get(), tmsize_t(want));
        if (got >= 0)
            damage.Read(rows);
        else if (Fax(tags.compression))
            damage.FaxEnded(rows);
        else
            damage.Failed();
    }

    uint8_t* Row(uint32_t k) { return buffer.get() + size_t(k) * rowBytes; }
};

// Each 16-bit sample of the row keeps its high byte, packed at the row's start.
void NarrowRow(uint8_t* row, uint64_t samples) {
    for (uint64_t i = 0; i < samples; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        row[i] = uint8_t(v >> 8);
    }
}

void SetUpPalette(CxImageTIF& image, TIFF* tif, const PageTags& t) {
    const uint32_t colours = image.ColorsUsed();
    CxRgbQuad* entries = image.PaletteTable();
    if (!entries)
        throw "Unable to allocate TIFF palette";
    if ((t.photometric == PHOTOMETRIC_MINISWHITE || t.photometric == PHOTOMETRIC_MINISBLACK) && t.bits == 1) {
        image.PutPaletteRgb(t.photometric == PHOTOMETRIC_MINISBLACK ? 1 : 0, 255, 255, 255);
    } else if (t.photometric == PHOTOMETRIC_MINISBLACK || t.photometric == PHOTOMETRIC_MINISWHITE) {
        const uint32_t step = 255 / (colours - 1);
        for (uint32_t i = 0; i < colours; ++i) {
            const uint8_t v = uint8_t(t.photometric == PHOTOMETRIC_MINISBLACK ? i * step : 255 - i * step);
            image.PutPaletteRgb(i, v, v, v);
        }
    } else if (t.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
            throw kCorrupted;
        // The map holds 2^bits entries; the table never more than 256.
        const uint32_t n = std::min<uint32_t>(1u << t.bits, colours);
        bool wide = false;
        for (uint32_t i = 0; i < n; ++i)
            wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
        auto to8 = [wide](uint16_t v) { return uint8_t(wide ? uint32_t(v) * 255 / 65535 : v); };
        for (uint32_t i = 0; i < n; ++i)
            image.PutPaletteRgb(i, to8(red[i]), to8(green[i]), to8(blue[i]));
    }
}

// How a page's file rows become the picture. The flips of its orientation are
// made as the rows pass: a bottom-up page's file row r lands in stored row r,
// a mirrored one's columns run backwards. A turn (orientation 5 to 8) needs
// the whole picture: the rows are stored as the file holds them, then turned
// (Turn). Values out of range are taken as top-left.
struct RowPlacement {
    bool bottomUp;
    bool mirrored;
    bool turned;
};

RowPlacement PlacementOf(uint16_t orientation) {
    switch (orientation) {
    case ORIENTATION_TOPRIGHT: return {false, true, false};
    case ORIENTATION_BOTRIGHT: return {true, true, false};
    case ORIENTATION_BOTLEFT: return {true, false, false};
    case ORIENTATION_LEFTTOP:
    case ORIENTATION_RIGHTTOP:
    case ORIENTATION_RIGHTBOT:
    case ORIENTATION_LEFTBOT: return {false, false, true};
    default: return {false, false, false};
    }
}

// The whole picture of a turned page, stored as the file holds it, upright.
void Turn(CxImageTIF& image, uint16_t orientation) {
    bool ok = true;
    switch (orientation) {
    case ORIENTATION_LEFTTOP: ok = image.RotateRight90() && image.MirrorHorizontal(); break;
    case ORIENTATION_RIGHTTOP: ok = image.RotateRight90(); break;
    case ORIENTATION_RIGHTBOT: ok = image.RotateLeft90() && image.MirrorHorizontal(); break;
    case ORIENTATION_LEFTBOT: ok = image.RotateLeft90(); break;
    default: break;
    }
    if (!ok)
        throw image.Cancelled() ? kCancelled : "Can't allocate memory";
}

// Where the rows go: the whole image, stored bottom-up, or its one row handed
// to the sink as each completes.
struct RowTarget {
    CxImageTIF& image;
    CxRowSink* sink;  // null: the whole image
    uint32_t height;

    uint32_t AllocatedRows() const { return sink ? 1 : height; }
    // The image row for stored row y of the whole picture.
    int32_t Row(int32_t y) const { return sink ? 0 : y; }
    // The sink is told the picture's size.
    void Begin(uint32_t width) const {
        if (sink && !sink->Begin(int32_t(width), int32_t(height)))
            throw kCancelled;
    }
    // Stored row y is complete.
    void Done(int32_t y) const {
        if (sink && (image.Cancelled() || !sink->TakeRow(image, 0, int32_t(height) - 1 - y)))
            throw kCancelled;
    }
    // The stored row of file row r.
    int32_t StoredRow(const RowPlacement& place, uint32_t r) const {
        return int32_t(place.bottomUp ? r : height - 1 - r);
    }
};

// Palette rows are packed: a mirrored page is mirrored whole, after its rows.
void DecodePalettePage(CxImageTIF& image, TIFF* tif, const PageTags& t, const RowTarget& target,
                       const RowPlacement& place, BlockDamage& damage) {
    const uint32_t bits = t.bits == 16 ? 8 : t.bits;
    if (!image.Allocate(t.width, target.AllocatedRows(), bits, CXIMAGE_FORMAT_TIF))
        throw "Can't allocate memory";
    const bool alpha = t.samples == 2;
    if (alpha && !image.CreateAlphaPlane())
        throw "Can't allocate memory";
    SetUpPalette(image, tif, t);
    target.Begin(t.width);

    StripReader strips(tif, t, damage);
    const uint32_t w = t.width, h = t.height;
    const uint64_t samples = uint64_t(t.samples) * w;
    const size_t copyBytes = size_t(std::min<uint64_t>(t.bits == 16 ? samples : strips.rowBytes, image.info.effWidth));
    for (uint32_t r = 0; r < h; r += t.rowsPerStrip) {
        if (image.Cancelled())
            throw kCancelled;
        const uint32_t n = std::min(t.rowsPerStrip, h - r);
        strips.Read(r, n);
        for (uint32_t k = 0; k < n; ++k) {
            uint8_t* src = strips.Row(k);
            if (t.bits == 16)
                NarrowRow(src, samples);
            const int32_t y = target.StoredRow(place, r + k);
            uint8_t* dst = image.Row(target.Row(y));
            if (!alpha) {
                std::memcpy(dst, src, copyBytes);
            } else {
                uint8_t* a = image.AlphaPlane() + size_t(target.Row(y)) * w;
                for (uint32_t x = 0; x < w; ++x) {
                    dst[x] = src[2 * size_t(x)];
                    a[x] = src[2 * size_t(x) + 1];
                }
            }
            target.Done(y);
        }
    }
    if (place.mirrored && !image.MirrorHorizontal())
        throw image.Cancelled() ? kCancelled : "Can't allocate memory";
}

// A colour multiplied by alpha `a`, as it was before.
uint32_t Unpremultiplied(uint32_t c, uint32_t a) {
    return a > 0 && a < 255 ? std::min(255u, (c * 255 + a / 2) / a) : c;
}

void DecodeRgbPage(CxImageTIF& image, TIFF* tif, const PageTags& t, const RowTarget& target,
                   const RowPlacement& place, BlockDamage& damage) {
    if (!image.Allocate(t.width, target.AllocatedRows(), 24, CXIMAGE_FORMAT_TIF))
        throw "Can't allocate memory";
    const bool alpha = t.samples == 4 && t.alphaSample;
    const bool premultiplied = alpha && t.premultiplied;
    if (alpha && !image.CreateAlphaPlane())
        throw "Can't allocate memory";
    target.Begin(t.width);
    StripReader strips(tif, t, damage);
    const uint32_t w = t.width, h = t.height, spp = t.samples;
    for (uint32_t r = 0; r < h; r += t.rowsPerStrip) {
        if (image.Cancelled())
            throw kCancelled;
        const uint32_t n = std::min(t.rowsPerStrip, h - r);
        strips.Read(r, n);
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* src = strips.Row(k);
            const int32_t y = target.StoredRow(place, r + k);
            uint8_t* dst = image.Row(target.Row(y));
            uint8_t* a = alpha ? image.AlphaPlane() + size_t(target.Row(y)) * w : nullptr;
            for (uint32_t x = 0; x < w; ++x, src += spp) {
                const uint32_t dx = place.mirrored ? w - 1 - x : x;
                uint8_t* p = dst + 3 * size_t(dx);
                uint8_t red = src[0], green = src[1], blue = src[2];
                if (a) {
                    const uint8_t av = src[3];
                    a[dx] = av;
                    if (premultiplied) {
                        red = uint8_t(Unpremultiplied(red, av));
                        green = uint8_t(Unpremultiplied(green, av));
                        blue = uint8_t(Unpremultiplied(blue, av));
                    }
                }
                p[0] = blue;
                p[1] = green;
                p[2] = red;
            }
            target.Done(y);
        }
    }
}

// What the RGBA reader refuses: samples it has no conversion for are named
// (they are no damage), anything else is taken as damage.
const char* UnsupportedSamples(const PageTags& t) {
    const bool cmyk = t.photometric == PHOTOMETRIC_SEPARATED;
    const bool oddBits = t.bits != 1 && t.bits != 2 && t.bits != 4 && t.bits != 8 && t.bits != 16;
    if (IntegerSamples(t) && !oddBits && !(cmyk && t.bits != 8))
        return kCorrupted;
    const char* colour = t.photometric == PHOTOMETRIC_MINISWHITE || t.photometric == PHOTOMETRIC_MINISBLACK ? "grey"
                         : t.photometric == PHOTOMETRIC_RGB                                             ? "RGB"
                         : t.photometric == PHOTOMETRIC_PALETTE                                         ? "palette"
                         : cmyk                                                                        ? "CMYK"
                         : t.photometric == PHOTOMETRIC_YCBCR                                           ? "YCbCr"
                                                                                                        : "colour";
    const char* kind = t.sampleFormat == SAMPLEFORMAT_IEEEFP                     ? "floating-point "
                       : t.sampleFormat == SAMPLEFORMAT_INT                      ? "signed integer "
                       : t.sampleFormat == SAMPLEFORMAT_COMPLEXINT               ? "complex integer "
                       : t.sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP            ? "complex floating-point "
                       : t.bits > 16                                             ? "integer "
                                                                                 : "";
    // The text outlives the throw that carries it.
    thread_local char text[kTextBytes];
    std::snprintf(text, sizeof text, "TIFF sample format not supported: %u-bit %s%s", unsigned(t.bits), kind,
                  colour);
    return text;
}

// Everything else: the library's RGBA reader, a band of whole strips or tile
// rows at a time, so that a band that fails is all it loses and no more than
// a band is held besides the rows. The reader is asked for the file's own
// layout (it would flip the page, and take a turn for a flip); the rows are
// placed as every page's are. It premultiplies colour by alpha, which is
// undone for pages with alpha; an alpha plane is kept only when some pixel is
// not opaque.
void DecodeRgbaPage(CxImageTIF& image, TIFF* tif, const PageTags& t, const RowTarget& target,
                    const RowPlacement& place, BlockDamage& damage) {
    if (!image.Allocate(t.width, target.AllocatedRows(), 24, CXIMAGE_FORMAT_TIF) || !image.CreateAlphaPlane())
        throw "Can't allocate memory";
    char problem[1024] = "";
    TIFFRGBAImage reader;
    if (!TIFFRGBAImageOK(tif, problem) || !TIFFRGBAImageBegin(&reader, tif, 1, problem))
        throw UnsupportedSamples(t);
    struct ReaderEnd {
        TIFFRGBAImage* reader;
        ~ReaderEnd() { TIFFRGBAImageEnd(reader); }
    } end{&reader};
    reader.req_orientation = reader.orientation;
    uint32_t band = t.rowsPerStrip;
    if (TIFFIsTiled(tif) && !TIFFGetField(tif, TIFFTAG_TILELENGTH, &band))
        band = 0;
    const uint32_t w = t.width, h = t.height;
    band = band == 0 || band > h ? h : band;
    if (uint64_t(band) * w * 4 > kMaxBufferBytes)
        throw static_cast<const char*>(kCxErrorTooLarge);
    std::unique_ptr<uint32_t[]> raster = plat::AllocArray<uint32_t>(uint64_t(band) * w);
    if (!raster)
        throw "No space for raster buffer";
    target.Begin(w);
    // A band that fails is black, opaque unless the page has alpha.
    const uint32_t missing = t.alphaSample ? 0 : 0xFF000000u;
    bool translucent = false;
    for (uint32_t r = 0; r < h; r += band) {
        if (image.Cancelled())
            throw kCancelled;
        const uint32_t n = std::min(band, h - r);
        reader.row_offset = int(r);
        reader.col_offset = 0;
        if (TIFFRGBAImageGet(&reader, raster.get(), w, n)) {
            damage.Read(n);
        } else {
            damage.Failed();
            std::fill_n(raster.get(), size_t(n) * w, missing);
        }
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t* src = raster.get() + size_t(k) * w;
            const int32_t y = target.StoredRow(place, r + k);
            uint8_t* dst = image.Row(target.Row(y));
            uint8_t* a = image.AlphaPlane() + size_t(target.Row(y)) * w;
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t v = src[x], dx = place.mirrored ? w - 1 - x : x;
                uint32_t red = TIFFGetR(v), green = TIFFGetG(v), blue = TIFFGetB(v);
                const uint32_t av = TIFFGetA(v);
                translucent = translucent || av != 255;
                a[dx] = uint8_t(av);
                // The reader multiplies by alpha, or passes on what the page
                // holds: premultiplied colours, or unmarked alpha's straight ones.
                if (!t.unmarkedAlpha) {
                    red = Unpremultiplied(red, av);
                    green = Unpremultiplied(green, av);
                    blue = Unpremultiplied(blue, av);
                }
                uint8_t* p = dst + 3 * size_t(dx);
                p[0] = uint8_t(blue);
                p[1] = uint8_t(green);
                p[2] = uint8_t(red);
            }
            target.Done(y);
        }
    }
    if (!target.sink && !translucent)
        image.DeleteAlphaPlane();
}

// The most bytes of rows one compressed byte can give, by compression, and
// the share of the rows the data must be able to fill. Where the format has a
// largest expansion it is that: a fax row takes at least one bit; a Huffman-
// coded JPEG block at least one bit for 64 samples, colour ones at most 8/3
// times that with the widest chroma subsampling; a NeXT or ThunderScan byte
// codes at most 63 pixels; PixarLog inflates 16-bit values that may become
// floats. Where it has none (JBIG, LZMA, Zstandard, WebP, LERC, and any
// compression not named here), a generous bound far beyond real pictures.
// Where one byte may stand for hundreds, the bound leaves room for any real
// picture cut short, and the data must be able to fill all of the rows; else
// an eighth of them, as a short uncompressed file must.
struct Expansion {
    uint64_t perByte;
    uint64_t filledShare;
};

Expansion LargestExpansion(uint16_t compression, const PageTags& t, uint64_t rowBytes) {
    constexpr uint64_t kGenerous = uint64_t(1) << 16;
    constexpr uint64_t kWholeFillFrom = 256;
    const uint64_t sampleBytes = (uint64_t(t.bits) + 7) / 8;
    uint64_t perByte = kGenerous;
    switch (compression) {
    case COMPRESSION_NONE: perByte = 1; break;
    case COMPRESSION_PACKBITS: perByte = 64; break;  // a 2-byte run gives 128 bytes
    case COMPRESSION_LZW: perByte = 4096; break;     // a 9-bit code gives at most 4096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: perByte = CxMaxInflatedSize(1); break;
    case COMPRESSION_PIXARLOG: perByte = 2 * CxMaxInflatedSize(1); break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: perByte = 8 * std::max<uint64_t>(rowBytes, 1); break;
    case COMPRESSION_OJPEG:
    case COMPRESSION_JPEG: perByte = 8 * (t.samples >= 3 ? (64 * 8 + 2) / 3 : 64) * sampleBytes; break;
    case COMPRESSION_NEXT: perByte = 16; break;         // 63 2-bit pixels
    case COMPRESSION_THUNDERSCAN: perByte = 32; break;  // 63 4-bit pixels
    case COMPRESSION_SGILOG24: perByte = 16; break;     // 3 bytes a pixel, up to 3 floats
    case COMPRESSION_SGILOG: perByte = 1024; break;     // runs of 129 bytes, up to floats
    default: break;
    }
    return {perByte, perByte >= kWholeFillFrom ? uint64_t(1) : uint64_t(8)};
}

// The page's strips or tiles, as far as they lie in the file, against the
// rows they must fill, before anything is allocated.
bool DataCanFill(CxImageTIF& image, TIFF* tif, const PageTags& t, CxFile* file) {
    const uint64_t rowBytes = (uint64_t(t.samples) * t.bits * t.width + 7) / 8;
    const Expansion expansion = LargestExpansion(t.compression, t, rowBytes);
    const uint64_t fileBytes = uint64_t(std::max<int32_t>(file->Size(), 0));
    // Beyond this many strips or tiles the count costs more than it saves:
    // the file's bytes stand for them, less their offsets and byte counts
    // (two bytes each at least).
    constexpr uint32_t kMaxCounted = uint32_t(1) << 22;
    const uint32_t count = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t present = count <= kMaxCounted ? 0 : fileBytes - std::min<uint64_t>(fileBytes, 4 * uint64_t(count));
    for (uint32_t i = 0; count <= kMaxCounted && i < count && present < fileBytes; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tif, i);
        if (offset < fileBytes)
            present += std::min<uint64_t>(TIFFGetStrileByteCount(tif, i), fileBytes - offset);
    }
    present = std::min(present, fileBytes);
    const uint64_t filled = present > INT64_MAX / expansion.perByte ? INT64_MAX : present * expansion.perByte;
    return image.CheckDataFills(rowBytes * t.height, int64_t(filled), expansion.filledShare);
}

// The bytes of rows the page's decode makes: the larger of the file's rows
// and the rows the chosen path fills (indices, B, G, R, or the RGBA raster),
// alpha besides.
uint64_t RowWork(const PageTags& t, bool palette, bool rgb) {
    const uint64_t w = t.width, fileRow = (uint64_t(t.samples) * t.bits * w + 7) / 8;
    const uint64_t made = palette ? (w * std::min<uint64_t>(t.bits, 8) + 7) / 8 + (t.samples == 2 ? w : 0)
                          : rgb   ? 3 * w + (t.samples == 4 && t.alphaSample ? w : 0)
                                  : 4 * w;
    return std::max(fileRow, made) * t.height;
}

// The pages are the directories that read, one after another from the first
// (which the open read): a last directory without the link to a next one
// still counts.
int32_t CountPages(CxImageTIF& image, TIFF* tif) {
    int32_t pages = 1;
    while (pages < int32_t(kMaxPages) && !image.Cancelled() && TIFFReadDirectory(tif))
        ++pages;
    if (image.Cancelled())
        throw kCancelled;
    return pages;
}

// libtiff 4.5 takes an uncompressed tile only from a raw buffer of exactly the
// tile's size, which its own buffers (rounded up to a kilobyte) are not: an
// unmapped file's page of such tiles gets one from us, held until the handle
// is closed.
std::unique_ptr<uint8_t[]> ExactTileBuffer(TIFF* tif, const PageTags& t) {
    if (!TIFFIsTiled(tif) || t.compression != COMPRESSION_NONE)
        return nullptr;
    const tmsize_t bytes = TIFFTileSize(tif);
    if (bytes <= 0 || uint64_t(bytes) > kMaxBufferBytes)
        return nullptr;  // the library refuses the tiles itself
    std::unique_ptr<uint8_t[]> buffer = plat::AllocArray<uint8_t>(uint64_t(bytes));
    if (!buffer || !TIFFReadBufferSetup(tif, buffer.get(), bytes))
        throw "Can't allocate memory";
    return buffer;
}

bool DecodeBody(CxImageTIF& image, CxFile* file, char* messages) {
    image.info.damage[0] = 0;
    std::unique_ptr<uint8_t[]> tileBuffer;  // outlives the handle
    TiffHandle tif = OpenTiff(file, "r", messages);
    if (!tif)
        throw kOpenFailed;
    image.info.frameCount = CountPages(image, tif.get());
    if (image.info.frameIndex < 0 || image.info.frameIndex >= image.info.frameCount ||
        !TIFFSetDirectory(tif.get(), tdir_t(image.info.frameIndex)))
        throw kPageMissing;
    messages[0] = 0;  // what the count met past the last page is no fault of this one
    const PageTags t = ReadTags(tif.get());
    // The row sink gets the rows as they are read, strip by strip or band by
    // band, unless the page turns (or, packed in a palette, mirrors): such a
    // page decodes whole, within what its load takes.
    CxRowSink* const sink = image.info.rowSink;
    const bool palette = PalettePath(tif.get(), t), rgb = !palette && DirectRgbPath(tif.get(), t);
    const RowPlacement place = PlacementOf(t.orientation);
    const bool streams = sink && !place.turned && !(palette && place.mirrored);
    if (!image.CheckDecodeSize(t.width, t.height, streams))
        return false;
    if (!DataCanFill(image, tif.get(), t, file) || (!streams && !image.WholeFitsRowSink(t.width, t.height, 4)) ||
        !image.CheckSinkWork(RowWork(t, palette, rgb)))
        return false;
    if (image.Cancelled())
        throw kCancelled;
    tileBuffer = ExactTileBuffer(tif.get(), t);
    BlockDamage damage{image, DataCutShort(tif.get(), uint64_t(std::max<int32_t>(file->Size(), 0))), messages};
    const RowTarget target{image, streams ? sink : nullptr, t.height};
    if (palette)
        DecodePalettePage(image, tif.get(), t, target, place, damage);
    else if (rgb)
        DecodeRgbPage(image, tif.get(), t, target, place, damage);
    else
        DecodeRgbaPage(image, tif.get(), t, target, place, damage);
    damage.Check(t.height);
    if (place.turned)
        Turn(image, t.orientation);
    image.info.transparentIndex = -1;
    // Dots per centimetre become dots per inch; other units are taken as inches.
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    image.SetDpiX(ResolutionTag(tif.get(), TIFFTAG_XRESOLUTION, unit, image.info.dpiX));
    image.SetDpiY(ResolutionTag(tif.get(), TIFFTAG_YRESOLUTION, unit, image.info.dpiY));
    image.info.offsetX = IntegerTag(tif.get(), TIFFTAG_XPOSITION, image.info.offsetX);
    image.info.offsetY = IntegerTag(tif.get(), TIFFTAG_YPOSITION, image.info.offsetY);
    if (!streams && !image.FeedRowSink())
        throw kCancelled;
    return true;
}

// --- encoding -------------------------------------------------------------------

// Palette entry i is the grey of a ramp over the image's colour count.
bool HasGreyRampOfItsDepth(const CxImage& image) {
    const uint32_t colours = image.ColorsUsed();
    if (colours < 2)
        return false;
    const uint32_t step = 255 / (colours - 1);
    for (uint32_t i = 0; i < colours; ++i) {
        const CxRgbQuad c = image.PaletteEntryAt(i);
        if (c.red != i * step || c.green != i * step || c.blue != i * step)
            return false;
    }
    return true;
}

template <typename T>
void SetTag(TIFF* tif, ttag_t tag, T value) {
    if (!TIFFSetField(tif, tag, value))
        throw kWriteFailed;
}

// The image's own rows, or (24-bit) the rows of a source.
void EncodePage(CxImageTIF& image, TIFF* tif, CxRowSource* rows) {
    const uint32_t bits = rows ? 24 : image.Bits();
    const uint32_t w = rows ? rows->width : uint32_t(image.Width());
    const uint32_t h = rows ? rows->height : uint32_t(image.Height());
    const bool alpha = rows ? rows->alpha : image.HasAlpha() && (bits == 24 || bits == 8);
    const uint16_t samples = bits == 24 ? (alpha ? 4 : 3) : (alpha ? 2 : 1);
    const uint16_t sampleBits = uint16_t(bits == 24 ? 8 : bits);

    // Bilevel pages are min-is-white: the lighter colour must be index 0.
    bool invert = false;
    uint16_t photometric = PHOTOMETRIC_RGB;
    if (bits == 1) {
        const CxRgbQuad c0 = image.PaletteEntryAt(0), c1 = image.PaletteEntryAt(1);
        invert = CompareLuminance(&c0, &c1) < 0;
        photometric = PHOTOMETRIC_MINISWHITE;
    } else if (bits <= 8) {
        photometric = HasGreyRampOfItsDepth(image) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
    }
    const uint16_t compression = bits == 1 ? COMPRESSION_CCITTFAX4 : bits == 8 ? COMPRESSION_PACKBITS : COMPRESSION_LZW;

    SetTag(tif, TIFFTAG_IMAGEWIDTH, w);
    SetTag(tif, TIFFTAG_IMAGELENGTH, h);
    SetTag(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    SetTag(tif, TIFFTAG_BITSPERSAMPLE, sampleBits);
    SetTag(tif, TIFFTAG_PHOTOMETRIC, photometric);
    SetTag(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    SetTag(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    SetTag(tif, TIFFTAG_COMPRESSION, compression);
    if (alpha) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        if (!TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra))
            throw kWriteFailed;
    }
    SetTag(tif, TIFFTAG_ROWSPERSTRIP, bits == 24 ? kRgbRowsPerStrip : TIFFDefaultStripSize(tif, uint32_t(-1)));
    SetTag(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    SetTag(tif, TIFFTAG_XRESOLUTION, double(std::max(image.info.dpiX, 1)));
    SetTag(tif, TIFFTAG_YRESOLUTION, double(std::max(image.info.dpiY, 1)));
    SetTag(tif, TIFFTAG_SUBFILETYPE, uint32_t(0));
    if (photometric == PHOTOMETRIC_PALETTE) {
        uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
        for (uint32_t i = 0; i < image.ColorsUsed(); ++i) {
            const CxRgbQuad c = image.PaletteEntryAt(i);
            red[i] = uint16_t(c.red * 257);
            green[i] = uint16_t(c.green * 257);
            blue[i] = uint16_t(c.blue * 257);
        }
        if (!TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue))
            throw kWriteFailed;
    }

    const tmsize_t lineBytes = TIFFScanlineSize(tif);
    if (lineBytes <= 0)
        throw kWriteFailed;
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
    for (uint32_t j = 0; j < h; ++j) {
        uint8_t* out = line.data();
        if (rows) {
            const uint8_t* src = rows->NextRow();
            if (!src)
                throw static_cast<const char*>(kCxErrorRowsFailed);
            for (uint32_t x = 0; x < w; ++x, src += 4) {
                *out++ = src[2];
                *out++ = src[1];
                *out++ = src[0];
                if (alpha)
                    *out++ = src[3];
            }
            if (TIFFWriteScanline(tif, line.data(), j, 0) < 0)
                throw kWriteFailed;
            continue;
        }
        const int32_t y = int32_t(h - 1 - j);
        const uint8_t* src = image.Row(y);
        const uint8_t* a = alpha ? image.AlphaPlane() + size_t(y) * w : nullptr;
        if (bits == 24) {
            for (uint32_t x = 0; x < w; ++x, src += 3) {
                *out++ = src[2];
                *out++ = src[1];
                *out++ = src[0];
                if (a)
                    *out++ = a[x];
            }
        } else if (a) {
            for (uint32_t x = 0; x < w; ++x) {
                *out++ = src[x];
                *out++ = a[x];
            }
        } else {
            std::memcpy(out, src, std::min<size_t>(line.size(), image.info.effWidth));
            if (invert)
                for (uint8_t& b : line)
                    b = uint8_t(~b);
        }
        if (TIFFWriteScanline(tif, line.data(), j, 0) < 0)
            throw kWriteFailed;
    }
}

bool EncodeBody(CxImageTIF& image, CxFile* file, char* messages, CxRowSource* rows = nullptr) {
    if (!file)
        throw "invalid file pointer";
    if (rows ? rows->width == 0 || rows->height == 0 : !image.PixelBits())
        throw "Empty image";
    TiffHandle tif = OpenTiff(file, "w", messages);
    if (!tif)
        throw "initialization fail";
    EncodePage(image, tif.get(), rows);
    if (!TIFFFlush(tif.get()))  // writes the directory
        throw kWriteFailed;
    tif.reset();
    if (!file->Flush() || file->Error() != 0)
        throw kWriteFailed;
    return true;
}

// Our text, then the library's last message when it gave one.
bool Finish(CxImageTIF& image, bool ok, const char* messages) {
    if (!ok && messages[0]) {
        char text[kTextBytes];
        std::memcpy(text, image.info.lastError, kTextBytes);
        AppendText(text, " (");
        AppendText(text, messages);
        AppendText(text, ")");
        image.SetError(text);
    }
    return ok;
}

}  // namespace

uint64_t CxTiffSeek(void* stream, uint64_t offset, int whence) {
    CxFile* file = StreamOf(stream);
    // Offsets beyond the stream's 32-bit positions cannot be reached.
    const int64_t signedOffset = int64_t(offset);
    if (whence < 0 || whence > 2 || signedOffset < INT32_MIN || signedOffset > INT32_MAX ||
        !file->Seek(int32_t(signedOffset), whence))
        return ~uint64_t(0);
    const int32_t position = file->Tell();
    return position < 0 ? ~uint64_t(0) : uint64_t(position);
}

bool CxImageTIF::Decode(CxFile* file) {
    if (!file)
        return false;
    char messages[kTextBytes] = "";
    return Finish(*this, RunCodecBody(*this, [&] { return DecodeBody(*this, file, messages); }), messages);
}

bool CxImageTIF::Encode(CxFile* file) {
    char messages[kTextBytes] = "";
    return Finish(*this, RunCodecBody(*this, [&] { return EncodeBody(*this, file, messages); }), messages);
}

bool CxImageTIF::EncodeRows(CxFile* file, CxRowSource& rows) {
    char messages[kTextBytes] = "";
    return Finish(*this, RunCodecBody(*this, [&] { return EncodeBody(*this, file, messages, &rows); }), messages);
}
