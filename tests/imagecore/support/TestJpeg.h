// JPEG fixtures made in memory: a textured test picture, its encoding with a
// chosen quality and subsampling, files coded by the library itself (with
// restart markers, progressive, of any colour space), and an EXIF APP1
// segment with an orientation tag and an IFD1 thumbnail. Shared by the tests and the
// thumbnail benchmark, so nothing here depends on the test framework.
#pragma once

#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImage.h"
#include "tests/support/FileBytes.h"

#include <turbojpeg.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

namespace testjpeg {

// Smooth colour ramps with a fine texture, so that coded blocks carry AC
// detail as a photo's do. Every pixel has non-zero red and green.
inline bool MakePicture(Bitmap32* picture, uint32_t w, uint32_t h, uint32_t seed = 1) {
    if (!picture->Create(w, h))
        return false;
    uint32_t state = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* p = picture->pixels + uint64_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, p += 4) {
            state = state * 1103515245u + 12345u;
            const uint32_t noise = (state >> 16) & 15;
            p[0] = uint8_t(32 + (x * 160ull / w) + noise);
            p[1] = uint8_t(24 + (y * 180ull / h) + noise);
            p[2] = uint8_t(40 + ((x + y) * 150ull / (w + h)) + noise);
            p[3] = 255;
        }
    }
    return true;
}

// The JPEG bytes of a codec image, with its own quality settings.
inline std::vector<uint8_t> EncodeImage(CxImage& image) {
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    if (!image.EncodeJpegToBuffer(buffer, size))
        return {};
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// quality 1-100; subsampling: standard 4:2:0, else 4:4:4.
inline std::vector<uint8_t> Encode(const Bitmap32& picture, int quality, bool subsampling) {
    CxImage image(CXIMAGE_FORMAT_BMP);
    if (!picture.FillCxImage(&image, false))
        return {};
    image.info.quality = uint8_t(quality);
    image.info.standardSubsampling = subsampling ? 1 : 0;
    return EncodeImage(image);
}

// The file through the library's transform without loss (an op and options
// of TurboJPEG's), its markers kept; empty where it refuses.
inline std::vector<uint8_t> Transformed(const std::vector<uint8_t>& jpeg, int op, int options) {
    std::vector<uint8_t> out;
    tjhandle handle = tjInitTransform();
    if (!handle)
        return out;
    tjtransform transform;
    std::memset(&transform, 0, sizeof transform);
    transform.op = op;
    transform.options = options;
    unsigned char* result = nullptr;
    unsigned long size = 0;
    if (tjTransform(handle, jpeg.data(), jpeg.size(), 1, &result, &size, &transform, 0) == 0)
        out.assign(result, result + size);
    tjFree(result);
    tjDestroy(handle);
    return out;
}

// The file with its blocks coded in progressive scans, its markers kept;
// empty on failure.
inline std::vector<uint8_t> Progressive(const std::vector<uint8_t>& jpeg) {
    return Transformed(jpeg, TJXOP_NONE, TJXOPT_PROGRESSIVE);
}

// Sample c of pixel (x, y), counted from the top.
using SampleFn = std::function<int(int x, int y, int c)>;

struct JpegSource {
    int width = 16, height = 16;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;  // input colour space
    int quality = 95;
    bool fullChroma = true;         // 4:4:4 for colour input
    int lumaH = 0, lumaV = 0;       // other luma sampling factors than fullChroma's
    int restartRows = 0;            // a restart marker every so many MCU rows
    int restartMcus = 0;            // or every so many MCUs
    bool progressive = false;       // the library's standard progression
    int densityUnit = -1;           // -1: the library's default JFIF header
    int xDensity = 1, yDensity = 1;
    SampleFn sample = [](int x, int y, int c) { return (x * 7 + y * 3 + c * 60) & 0xFF; };
};

// A file coded by the library itself from samples given by a function: rows
// top-down, components interleaved, as the library takes them.
inline std::vector<uint8_t> MakeJpeg(const JpegSource& s) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(s.width);
    c.image_height = JDIMENSION(s.height);
    c.input_components = s.components;
    c.in_color_space = s.space;
    jpeg_set_defaults(&c);
    if (s.space == JCS_CMYK)
        jpeg_set_colorspace(&c, JCS_CMYK);  // stored as is, Adobe marker written
    if (s.fullChroma)
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (s.lumaH > 0) {
        c.comp_info[0].h_samp_factor = s.lumaH;
        c.comp_info[0].v_samp_factor = s.lumaV;
    }
    c.restart_in_rows = s.restartRows;
    c.restart_interval = JDIMENSION(s.restartMcus);
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.progressive)
        jpeg_simple_progression(&c);
    if (s.densityUnit >= 0) {
        c.density_unit = UINT8(s.densityUnit);
        c.X_density = UINT16(s.xDensity);
        c.Y_density = UINT16(s.yDensity);
    }
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(s.width) * s.components);
    for (int y = 0; y < s.height; ++y) {
        for (int x = 0; x < s.width; ++x)
            for (int k = 0; k < s.components; ++k)
                row[size_t(x) * s.components + k] = uint8_t(s.sample(x, y, k));
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// An APP1 "Exif" segment, little-endian: IFD0 with Make and, when not 0,
// Orientation; IFD1 with the JPEG thumbnail (none when `thumbnail` is empty).
// The orientation's tag is of `orientationType` (3 SHORT; any integer type).
inline std::vector<uint8_t> ExifSegment(const std::vector<uint8_t>& thumbnail, int orientation,
                                        uint16_t orientationType = 3) {
    std::vector<uint8_t> t;  // the TIFF block
    auto u16 = [&t](uint32_t v) {
        t.push_back(uint8_t(v));
        t.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // push_back, not insert: GCC 12 warns falsely about range inserts here.
    auto append = [&t](const void* data, size_t n) {
        for (size_t i = 0; i < n; ++i)
            t.push_back(static_cast<const uint8_t*>(data)[i]);
    };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        if (type == 3 || type == 8) {
            u16(value);
            u16(0);
        } else {
            u32(value);
        }
    };
    const bool hasThumb = !thumbnail.empty();
    const uint32_t ifd0Entries = orientation ? 2 : 1;
    const uint32_t ifd0 = 8;
    const uint32_t ifd1 = ifd0 + 2 + ifd0Entries * 12 + 4;
    const uint32_t make = ifd1 + (hasThumb ? 2 + 3 * 12 + 4 : 0);
    const char kMake[] = "Orbisca";  // 8 bytes with its terminator
    const uint32_t thumbAt = make + sizeof kMake;
    append("II*\0", 4);
    u32(ifd0);
    u16(ifd0Entries);
    entry(0x010F, 2, sizeof kMake, make);
    if (orientation)
        entry(0x0112, orientationType, 1, uint32_t(orientation));
    u32(hasThumb ? ifd1 : 0);
    if (hasThumb) {
        u16(3);
        entry(0x0103, 3, 1, 6);
        entry(0x0201, 4, 1, thumbAt);
        entry(0x0202, 4, 1, uint32_t(thumbnail.size()));
        u32(0);
    }
    append(kMake, sizeof kMake);
    append(thumbnail.data(), thumbnail.size());

    const size_t length = 8 + t.size();  // length field, "Exif\0\0", block
    const uint8_t head[10] = {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> segment(sizeof head + t.size());
    std::memcpy(segment.data(), head, sizeof head);
    std::memcpy(segment.data() + sizeof head, t.data(), t.size());
    return segment;
}

// The segment placed right after the start-of-image marker.
inline std::vector<uint8_t> WithSegment(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& segment) {
    if (jpeg.size() < 2)
        return {};
    std::vector<uint8_t> out(jpeg.size() + segment.size());
    std::memcpy(out.data(), jpeg.data(), 2);
    std::memcpy(out.data() + 2, segment.data(), segment.size());
    std::memcpy(out.data() + 2 + segment.size(), jpeg.data() + 2, jpeg.size() - 2);
    return out;
}

// A 160 x 120 camera-style thumbnail of the picture: its content letterboxed
// between black bars of `bar` rows at the top and the bottom, 4:4:4.
inline std::vector<uint8_t> LetterboxedThumbnail(const Bitmap32& picture, uint32_t bar) {
    constexpr uint32_t kW = 160, kH = 120;
    Bitmap32 thumb;
    if (!thumb.Create(kW, kH))
        return {};
    const uint32_t inner = kH - 2 * bar;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            uint8_t* d = thumb.pixels + (uint64_t(y) * kW + x) * 4;
            if (y < bar || y >= kH - bar) {
                d[0] = d[1] = d[2] = 0;
                d[3] = 255;
                continue;
            }
            const uint8_t* s = picture.pixels +
                               (uint64_t((y - bar) * uint64_t(picture.height) / inner) * picture.width +
                                uint64_t(x) * picture.width / kW) * 4;
            for (int c = 0; c < 4; ++c)
                d[c] = s[c];
        }
    std::vector<uint8_t> bytes = Encode(thumb, 95, false);
    ReleasePixels(&thumb);
    return bytes;
}

using ::ReadBytes;
using ::WriteBytes;

// A JPEG without its end marker followed by zeros up to `fileSize` bytes,
// which the file system keeps sparse (no disk): a file carved from a disk, a
// download written into its full size. True when written.
inline bool WriteWithTail(const std::string& path, std::vector<uint8_t> jpeg, uint64_t fileSize) {
    if (jpeg.size() >= 2 && jpeg[jpeg.size() - 2] == 0xFF && jpeg.back() == 0xD9)
        jpeg.resize(jpeg.size() - 2);
    return WriteBytes(path, jpeg) && truncate(path.c_str(), off_t(fileSize)) == 0;
}

}  // namespace testjpeg
