// The album's 200-pixel thumbnail of valid pictures far larger than a photo
// (a 20000 x 20000 ZSTD TIFF in one strip, flat PNGs of 20000 x 20000 RGB and
// 16000 x 16000 RGBA of 16 bits) beside real large photos of 50 megapixels
// (PNG, a TIFF in strips of 8 rows, an uncompressed TIFF in one strip): the
// processor time and peak memory of each thumbnail in a child process of its
// own, as `/usr/bin/time -v` measures one, with the result, the unreadable
// mark and a hash of the thumbnail's pixels, so that two builds can be
// compared photo by photo. The files are written here with libpng and libtiff
// into FOLDER, where they are kept between runs.
//
//   bench_huge_thumbnails FOLDER                  every file, one line each
//   bench_huge_thumbnails --thumbnail PATH        one thumbnail, for /usr/bin/time -v
#include "imagecore/ImageFile.h"
#include "platform/Text.h"

#include <png.h>
#include <tiffio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kThumbSize = 200;

// A photo-like sample: smooth shapes with fine grain, so that the files
// compress as photos do.
uint8_t PhotoSample(uint32_t x, uint32_t y, uint32_t c) {
    uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u * c) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    const uint32_t grain = h >> 28;  // 0 to 15
    return uint8_t((x / 7 + y / 5 + c * 60 + ((x / 300 + y / 200) % 3) * 50 + grain) & 0xFF);
}

// Rows from the top; `row` fills one row of `bytes` bytes.
using RowMaker = std::function<void(uint32_t y, uint8_t* row)>;

bool WritePng(const std::string& path, uint32_t w, uint32_t h, int depth, int colourType, int level,
              const RowMaker& make) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, w, h, depth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(png_get_rowbytes(png, info));
    for (uint32_t y = 0; y < h; ++y) {
        make(y, row.data());
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

bool WriteTiff(const std::string& path, uint32_t w, uint32_t h, uint16_t samples, uint16_t photometric,
               uint16_t compression, uint32_t rowsPerStrip, const RowMaker& make) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, compression) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<uint8_t> row(size_t(w) * samples);
    for (uint32_t y = 0; ok && y < h; ++y) {
        make(y, row.data());
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

struct File {
    const char* name;
    std::function<bool(const std::string&)> make;
};

std::vector<File> Files() {
    constexpr uint32_t kPhotoW = 8660, kPhotoH = 5774;  // 50 megapixels, 3:2
    auto photo = [](uint32_t samples) {
        return [samples](uint32_t y, uint8_t* row) {
            for (uint32_t x = 0; x < kPhotoW; ++x)
                for (uint32_t c = 0; c < samples; ++c)
                    row[x * samples + c] = PhotoSample(x, y, c);
        };
    };
    auto flat = [](size_t bytes) { return [bytes](uint32_t, uint8_t* row) { std::memset(row, 0x40, bytes); }; };
    return {
        {"zstd-grey-20000x20000-one-strip.tif",
         [=](const std::string& p) {
             return WriteTiff(p, 20000, 20000, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ZSTD, 20000, flat(20000));
         }},
        {"flat-rgb-20000x20000.png",
         [=](const std::string& p) { return WritePng(p, 20000, 20000, 8, PNG_COLOR_TYPE_RGB, 9, flat(60000)); }},
        {"flat-rgba16-16000x16000.png",
         [=](const std::string& p) {
             return WritePng(p, 16000, 16000, 16, PNG_COLOR_TYPE_RGB_ALPHA, 9, flat(128000));
         }},
        // Just within the thumbnails' work bound of 128 MiB of rows: the
        // most a flat file may cost.
        {"zstd-grey-11585x11585-one-strip.tif",
         [=](const std::string& p) {
             return WriteTiff(p, 11585, 11585, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ZSTD, 11585, flat(11585));
         }},
        {"flat-rgb-6688x6688.png",
         [=](const std::string& p) { return WritePng(p, 6688, 6688, 8, PNG_COLOR_TYPE_RGB, 9, flat(20064)); }},
        {"flat-rgba16-4095x4095.png",
         [=](const std::string& p) {
             return WritePng(p, 4095, 4095, 16, PNG_COLOR_TYPE_RGB_ALPHA, 9, flat(32760));
         }},
        {"photo-rgb-50mp.png",
         [=](const std::string& p) { return WritePng(p, kPhotoW, kPhotoH, 8, PNG_COLOR_TYPE_RGB, 3, photo(3)); }},
        {"photo-rgba-50mp.png",
         [=](const std::string& p) {
             return WritePng(p, kPhotoW, kPhotoH, 8, PNG_COLOR_TYPE_RGB_ALPHA, 3, photo(4));
         }},
        {"photo-rgb-50mp-lzw.tif",
         [=](const std::string& p) {
             return WriteTiff(p, kPhotoW, kPhotoH, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, 8, photo(3));
         }},
        {"photo-rgb-50mp-one-strip.tif",
         [=](const std::string& p) {
             return WriteTiff(p, kPhotoW, kPhotoH, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE, kPhotoH, photo(3));
         }},
        {"photo-grey-50mp-one-strip-deflate.tif",
         [=](const std::string& p) {
             return WriteTiff(p, kPhotoW, kPhotoH, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, kPhotoH,
                              photo(1));
         }},
    };
}

int ThumbnailOne(const std::string& path) {
    const std::u16string wide = plat::FromUtf8(path);
    ThumbnailContext context;
    OwnedBitmap32 thumbnail;
    const int result = LoadThumbnail(&context, wide.c_str(), kThumbSize, &thumbnail, false);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a of the pixels
    for (uint32_t i = 0; thumbnail.pixels && i < thumbnail.byteSize; ++i)
        hash = (hash ^ thumbnail.pixels[i]) * 1099511628211ull;
    std::printf("result %d%s, %ux%u, pixels %016llx", result, context.unreadable ? " (unreadable)" : "",
                thumbnail.width, thumbnail.height, static_cast<unsigned long long>(hash));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--thumbnail") == 0) {
        ThumbnailOne(argv[2]);
        std::printf("\n");
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER | --thumbnail PATH\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    TIFFSetWarningHandler(nullptr);
    std::printf("%-40s %10s %7s %9s  %s\n", "file", "bytes", "cpu s", "peak MiB", "thumbnail");
    for (const File& f : Files()) {
        const std::string path = (folder / f.name).string();
        if (!std::filesystem::exists(path)) {
            const std::string part = path + ".part";
            if (!f.make(part)) {
                std::printf("%-40s could not be made\n", f.name);
                continue;
            }
            std::filesystem::rename(part, path);
        }
        std::fflush(stdout);
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            dup2(fds[1], 1);
            const int code = ThumbnailOne(path);
            std::fflush(stdout);
            _exit(code);
        }
        close(fds[1]);
        std::string said;
        char buffer[256];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, size_t(n));
        close(fds[0]);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::printf("%-40s %10llu %7.2f %9.1f  %s%s\n", f.name,
                    static_cast<unsigned long long>(std::filesystem::file_size(path)), cpu,
                    double(usage.ru_maxrss) / 1024, said.c_str(),
                    WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");
        std::fflush(stdout);
    }
    return 0;
}
