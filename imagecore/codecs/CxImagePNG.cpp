// The library returns from its failures by longjmp to the setjmp of the
// running decode or encode. Those two functions and every callback hold only
// plain C data, so no destructor is ever skipped; the one buffer allocated
// after setjmp is held in a volatile pointer and freed on the way out.
#include "imagecore/codecs/CxImagePNG.h"
#include "imagecore/codecs/CxFile.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

static_assert(sizeof(png_color) == 3, "PLTE entries are read as red, green, blue triples");

const char kCannotAllocate[] = "Can't allocate memory";

png_uint_32 PngPixelsPerMetre(int32_t dpi) { return png_uint_32((int64_t(dpi) * 10000 + 127) / 254); }

// The library's message becomes lastError; control returns to the setjmp.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    auto* lastError = static_cast<char*>(png_get_error_ptr(png));
    if (lastError)
        std::snprintf(lastError, sizeof(CxImageInfo::lastError), "%s", message ? message : "");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<CxFile*>(png_get_io_ptr(png));
    if (file->Read(data, 1, length) != length)
        png_error(png, "Read Error");
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<CxFile*>(png_get_io_ptr(png));
    if (file->Write(data, 1, length) != length)
        png_error(png, "Write Error");
}

void FlushData(png_structp png) {
    auto* file = static_cast<CxFile*>(png_get_io_ptr(png));
    if (!file->Flush())
        png_error(png, "Flush Error");
}

// A sample of `depth` bits (1 to 16) as 8 bits.
uint8_t To8Bits(uint32_t value, int depth) {
    if (depth == 16)
        return uint8_t(value >> 8);
    if (depth == 8)
        return uint8_t(value);
    return uint8_t(value * 255 / ((1u << depth) - 1));
}

// The file's background colour, kept as the transparent colour of images
// with alpha.
void TakeBackground(CxImagePNG& image, png_structp png, png_infop info, int depth, int colourType) {
    png_color_16p background = nullptr;
    if (!png_get_bKGD(png, info, &background) || !background)
        return;
    if (colourType & PNG_COLOR_MASK_COLOR) {
        image.info.transparentColor = CxRgbQuad{To8Bits(background->blue, depth), To8Bits(background->green, depth),
                                                To8Bits(background->red, depth), 0};
    } else {
        const uint8_t grey = To8Bits(background->gray, depth);
        image.info.transparentColor = CxRgbQuad{grey, grey, grey, 0};
    }
}

// Palette and transparency of a palette or grey image.
void SetUpPalette(CxImagePNG& image, png_structp png, png_infop info, int depth) {
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &palette, &count) && palette) {
        image.SetPaletteTriplets(reinterpret_cast<const uint8_t*>(palette), uint32_t(count));
    } else if (depth == 2) {
        const uint8_t greys[4] = {0, 85, 170, 255};
        for (uint32_t i = 0; i < 4; ++i)
            image.PutPaletteRgb(i, greys[i], greys[i], greys[i]);
    } else {
        image.SetGreyPalette();
    }
    png_bytep trans = nullptr;
    int transCount = 0;
    if (!png_get_tRNS(png, info, &trans, &transCount, nullptr) || !trans || transCount <= 0)
        return;
    CxRgbQuad* entries = image.PaletteTable();
    const uint32_t colours = image.ColorsUsed();
    for (uint32_t i = 0; i < colours && i < uint32_t(transCount); ++i)
        entries[i].reserved = trans[i];
    if (transCount == 1 && trans[0] == 0) {
        image.info.transparentIndex = 0;
        return;
    }
    image.info.paletteAlpha = true;
    for (uint32_t i = uint32_t(transCount); i < colours; ++i)
        entries[i].reserved = 255;
}

// Rows of a decode that ran out of data: past an eighth of them, the picture
// loads with the rest black (the decode is marked damaged); before, it fails.
// A decode that fails after its last row keeps them all.
bool KeepsPartialRows(int32_t read, int32_t height) { return read > 0 && int64_t(read) * 8 >= height; }

bool RunDecode(CxImagePNG& image, CxFile* file) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, image.info.lastError, OnError, OnWarning);
    if (!png) {
        image.SetError("Failed to create PNG structure");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        image.SetError("Failed to initialize PNG info structure");
        return false;
    }
    uint8_t* volatile buffer = nullptr;
    // Rows of a plain (not interlaced) file read whole; -1 for an interlaced one.
    volatile int32_t rowsRead = -1;
    volatile int32_t rowsClaimed = 0;
    CxRowSink* volatile streamedTo = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(buffer);
        png_destroy_read_struct(&png, &info, nullptr);
        if (!KeepsPartialRows(rowsRead, rowsClaimed) || image.Cancelled())
            return false;
        std::snprintf(image.info.damage, sizeof image.info.damage, "%s", image.info.lastError);
        image.info.lastError[0] = 0;
        // The missing rows of a streamed decode go over as a whole decode
        // leaves them: every byte 0.
        if (CxRowSink* sink = streamedTo) {
            std::memset(image.Row(0), 0, image.info.effWidth);
            if (image.AlphaPlane())
                std::memset(image.AlphaPlane(), 0, size_t(image.Width()));
            for (int32_t j = rowsRead; j < rowsClaimed; ++j)
                if (!sink->TakeRow(image, 0, j))
                    return false;
            return true;
        }
        return !image.info.rowSink || image.FeedRowSink();
    }
    png_set_read_fn(png, file, ReadData);
    // Of the optional chunks only the background and the resolution are read;
    // the library skips every other in small pieces, where it would first make
    // room for the whole of it and only then read it (a text chunk claiming
    // 2 GiB in a file of 41 bytes), so that none costs more than its bytes.
    static const png_byte kRead[] = "bKGD\0pHYs";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kRead, 2);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    CxRowSink* const sink = image.info.rowSink;
    const bool streams = sink && interlace == PNG_INTERLACE_NONE;
    // A streamed decode holds one row; the others, the whole picture.
    if (!image.CheckDecodeSize(width, height, streams)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // The data floor: deflate cannot make an eighth of the rows (their filter
    // bytes among them) out of fewer bytes than this.
    const uint64_t rowBytes = (uint64_t(width) * uint64_t(png_get_channels(png, info)) * uint64_t(depth) + 7) / 8 + 1;
    const int64_t dataBytes = int64_t(file->Size()) - file->Tell();
    if (!image.CheckDataFills(rowBytes * height, int64_t(CxMaxInflatedSize(uint64_t(std::max<int64_t>(dataBytes, 0)))))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_uint_32 ppmX = 0, ppmY = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &ppmX, &ppmY, &unit) && unit == PNG_RESOLUTION_METER && ppmX > 0 && ppmY > 0 &&
        ppmX < 100000000 && ppmY < 100000000) {
        image.SetDpiX(int32_t((uint64_t(ppmX) * 254 + 5000) / 10000));
        image.SetDpiY(int32_t((uint64_t(ppmY) * 254 + 5000) / 10000));
    }

    const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
    const bool keyed = !palette && png_get_valid(png, info, PNG_INFO_tRNS);
    const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || keyed;
    uint32_t bits = 24;
    if (depth == 16)
        png_set_strip_16(png);
    if (alpha) {
        TakeBackground(image, png, info, depth, colourType);
        if (!(colourType & PNG_COLOR_MASK_COLOR)) {
            png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
        if (keyed)
            png_set_tRNS_to_alpha(png);
    } else if (!(colourType & PNG_COLOR_MASK_COLOR) || palette) {
        bits = depth == 16 ? 8 : uint32_t(depth);
    }
    // The library gives 2-bit rows only here, with neither alpha nor colour
    // expanded; the image holds them as 4 bits.
    const bool twoBitRows = bits == 2;
    if (colourType & PNG_COLOR_MASK_COLOR)
        png_set_bgr(png);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The work of the rows: what the data inflates to, or what the library
    // makes of it (a keyed grey pixel of 1 bit becomes 4 bytes).
    const uint64_t madeRowBytes = alpha ? 4 * uint64_t(width) : (uint64_t(width) * (twoBitRows ? 4 : bits) + 7) / 8;
    if (!image.CheckSinkWork(std::max(rowBytes, madeRowBytes) * height))
        png_error(png, kCxErrorTooLarge);

    // An interlaced file cannot stream: it decodes whole, within the sink's cap.
    if (sink && !streams && !image.WholeFitsRowSink(width, height, (bits + 7) / 8 + (alpha ? 1 : 0)))
        png_error(png, kCxErrorTooLarge);
    const int32_t h = int32_t(height);
    if (!image.Allocate(width, streams ? 1 : height, bits, CXIMAGE_FORMAT_PNG) ||
        (alpha && !image.CreateAlphaPlane()))
        png_error(png, kCannotAllocate);
    if (bits <= 8)
        SetUpPalette(image, png, info, depth);
    if (streams && !sink->Begin(int32_t(width), h))
        png_error(png, "Cancelled");
    if (streams)
        streamedTo = sink;
    rowsClaimed = h;
    if (passes == 1)
        rowsRead = 0;
    // Where row j (0 is the top) is stored.
    auto stored = [&](int32_t j) { return streams ? 0 : h - 1 - j; };
    auto rowDone = [&](int32_t j) {
        if (passes != 1)
            return;
        if (twoBitRows)
            CxImagePNG::ExpandTwoBitRow(image.Row(stored(j)), width);
        if (streams && !sink->TakeRow(image, 0, j))
            png_error(png, "Cancelled");
        rowsRead = j + 1;
    };

    if (alpha) {
        // B, G, R, A rows, split into the pixel rows and the alpha plane. An
        // interlaced file's later passes are read over the row as it stands.
        buffer = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
        if (!buffer)
            png_error(png, kCannotAllocate);
        uint8_t* const bgra = buffer;
        for (int pass = 0; pass < passes; ++pass) {
            for (int32_t j = 0; j < h; ++j) {
                if (image.Cancelled())
                    png_error(png, "Cancelled");
                const bool inPass = passes == 1 || PNG_ROW_IN_INTERLACE_PASS(j, pass);
                uint8_t* row = image.Row(stored(j));
                uint8_t* a = image.AlphaPlane() + size_t(stored(j)) * width;
                if (inPass && pass > 0) {
                    for (uint32_t x = 0; x < width; ++x) {
                        std::memcpy(bgra + 4 * size_t(x), row + 3 * size_t(x), 3);
                        bgra[4 * size_t(x) + 3] = a[x];
                    }
                }
                png_read_row(png, bgra, nullptr);
                if (!inPass)
                    continue;
                for (uint32_t x = 0; x < width; ++x) {
                    std::memcpy(row + 3 * size_t(x), bgra + 4 * size_t(x), 3);
                    a[x] = bgra[4 * size_t(x) + 3];
                }
                rowDone(j);
            }
        }
        std::free(buffer);
        buffer = nullptr;
    } else {
        // Straight into the rows, which are stored bottom-up; the library
        // combines an interlaced file's passes in place.
        for (int pass = 0; pass < passes; ++pass)
            for (int32_t j = 0; j < h; ++j) {
                if (image.Cancelled())
                    png_error(png, "Cancelled");
                png_read_row(png, image.Row(stored(j)), nullptr);
                rowDone(j);
            }
        if (twoBitRows && passes != 1)
            for (int32_t y = 0; y < h; ++y)
                CxImagePNG::ExpandTwoBitRow(image.Row(y), width);
    }
    // Every row is in: an end cut off or damaged (a file cut after its data,
    // or followed by foreign bytes) loads the picture marked damaged.
    rowsRead = h;
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return sink && !streams ? image.FeedRowSink() : true;
}

// Alpha of an encoded pixel: the plane's (opaque without one), 0 for the
// transparent colour, scaled by alphaMax.
struct AlphaSource {
    const CxImagePNG* image;
    bool keyed;
    CxRgbQuad key;
};

uint8_t AlphaOf(const AlphaSource& s, int32_t x, int32_t y, CxRgbQuad colour) {
    if (s.keyed && std::memcmp(&colour, &s.key, sizeof colour) == 0)
        return 0;
    const uint32_t a = s.image->HasAlpha() ? s.image->AlphaAt(x, y) : 255;
    return uint8_t(a * s.image->info.alphaMax / 255);
}

// The image's own rows, or (24-bit only) the rows of a source.
bool RunEncode(CxImagePNG& image, CxFile* file, CxRowSource* rows = nullptr) {
    if (rows ? rows->width == 0 || rows->height == 0 : !image.PixelBits()) {
        image.SetError("Empty image");
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, image.info.lastError, OnError, OnWarning);
    if (!png) {
        image.SetError("Failed to create PNG structure");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        image.SetError("Failed to initialize PNG info structure");
        return false;
    }
    uint8_t* volatile buffer = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        std::free(buffer);
        png_destroy_write_struct(&png, &info);
        image.SetError("Error saving PNG file");
        return false;
    }
    png_set_write_fn(png, file, WriteData, FlushData);
    // The print size: dots per inch as pixels per metre.
    if (image.info.dpiX > 0 && image.info.dpiY > 0)
        png_set_pHYs(png, info, PngPixelsPerMetre(image.info.dpiX), PngPixelsPerMetre(image.info.dpiY),
                     PNG_RESOLUTION_METER);

    const uint32_t width = rows ? rows->width : uint32_t(image.Width());
    const int32_t h = rows ? int32_t(rows->height) : image.Height();
    const bool palette = !rows && image.ColorsUsed() != 0;
    // A palette image with an alpha plane is written as RGBA like a 24-bit one.
    const AlphaSource alpha{&image, !palette && image.info.transparentIndex >= 0, image.TransparentColorOf()};
    const bool rgba = rows ? rows->alpha || alpha.keyed : image.HasAlpha() || alpha.keyed;

    if (rows) {
        png_set_IHDR(png, info, width, uint32_t(h), 8, rgba ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        if (rgba) {
            buffer = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
            if (!buffer)
                png_error(png, kCannotAllocate);
        } else {
            // B, G, R and a byte the library drops: the rows go in as they come.
            png_set_bgr(png);
            png_set_filler(png, 0, PNG_FILLER_AFTER);
        }
        for (int32_t j = 0; j < h; ++j) {
            const uint8_t* in = rows->NextRow();
            if (!in)
                png_error(png, kCxErrorRowsFailed);
            if (!rgba) {
                png_write_row(png, in);
                continue;
            }
            // As the 24-bit image with the rows' alpha plane gives them.
            uint8_t* p = buffer;
            for (uint32_t x = 0; x < width; ++x, in += 4, p += 4) {
                const CxRgbQuad c{in[0], in[1], in[2], image.info.transparentColor.reserved};
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
                p[3] = alpha.keyed && std::memcmp(&c, &alpha.key, sizeof c) == 0
                           ? 0
                           : uint8_t(uint32_t(rows->alpha ? in[3] : 255) * image.info.alphaMax / 255);
            }
            png_write_row(png, buffer);
        }
    } else if (rgba) {
        png_set_IHDR(png, info, width, uint32_t(h), 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        buffer = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
        if (!buffer)
            png_error(png, kCannotAllocate);
        uint8_t* const out = buffer;
        for (int32_t j = 0; j < h; ++j) {
            const int32_t y = h - 1 - j;
            for (uint32_t x = 0; x < width; ++x) {
                const CxRgbQuad c = image.PixelColorAt(int32_t(x), y);
                uint8_t* p = out + 4 * size_t(x);
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
                p[3] = AlphaOf(alpha, int32_t(x), y, c);
            }
            png_write_row(png, out);
        }
    } else if (palette) {
        const int32_t t = image.info.transparentIndex;
        if (t > 0 && uint32_t(t) < image.ColorsUsed()) {
            // Readers expect a single transparent entry at index 0.
            image.SwapWithIndexZero(uint8_t(t));
            image.info.transparentIndex = 0;
            if (image.info.ghostOf)
                image.info.ghostOf->info.transparentIndex = 0;
        }
        png_color entries[256];
        png_byte trans[256];
        int transCount = 0;
        const uint32_t colours = image.ColorsUsed();
        for (uint32_t i = 0; i < colours; ++i)
            image.PaletteRgbAt(i, &entries[i].red, &entries[i].green, &entries[i].blue);
        if (image.info.paletteAlpha) {
            for (uint32_t i = 0; i < colours; ++i)
                trans[i] = image.PaletteEntryAt(i).reserved;
            transCount = int(colours);
        } else if (image.info.transparentIndex == 0) {
            trans[0] = 0;
            transCount = 1;
        }
        png_set_IHDR(png, info, width, uint32_t(h), int(image.Bits()), PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png, info, entries, int(colours));
        if (transCount > 0)
            png_set_tRNS(png, info, trans, transCount, nullptr);
        png_write_info(png, info);
        for (int32_t j = 0; j < h; ++j)
            png_write_row(png, image.Row(h - 1 - j));
    } else {
        png_set_IHDR(png, info, width, uint32_t(h), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_set_bgr(png);  // the rows go in as they are stored
        for (int32_t j = 0; j < h; ++j)
            png_write_row(png, image.Row(h - 1 - j));
    }
    std::free(buffer);
    buffer = nullptr;
    png_write_end(png, info);
    FlushData(png);
    if (file->Error() != 0)
        png_error(png, "Write Error");
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void CxImagePNG::ExpandTwoBitRow(uint8_t* row, uint32_t width) {
    if (!row)
        return;
    // Pairs from the last to the first: pair k reads byte k / 2 and writes
    // byte k, so no pixel is overwritten before it is read.
    for (uint32_t k = (width + 1) / 2; k-- > 0;) {
        const uint32_t x = 2 * k;
        const uint8_t first = (row[x / 4] >> (6 - 2 * (x % 4))) & 3;
        const uint8_t second = x + 1 < width ? (row[(x + 1) / 4] >> (6 - 2 * ((x + 1) % 4))) & 3 : 0;
        row[k] = uint8_t((first << 4) | second);
    }
}

bool CxImagePNG::Decode(CxFile* file) { return file && RunDecode(*this, file); }

bool CxImagePNG::Encode(CxFile* file) { return file && RunEncode(*this, file); }

bool CxImagePNG::EncodeRows(CxFile* file, CxRowSource& rows) { return file && RunEncode(*this, file, &rows); }
