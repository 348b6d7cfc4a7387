// The memory a result's EXIF costs: a staged JPEG, PNG and TIFF of the given
// size get a photo's metadata (WriteExif with the staged file, as the batch
// and the saves call it), each in a child process of its own. Printed: the
// child's peak resident memory above what it held before the write, as a
// share of the file's size. Goal: about 0 for each (the picture data is
// copied, never held: a JPEG's scans, a PNG's IDAT run, a TIFF's strips with
// its metadata appended). Measured at 256 MiB: 0.015, 0.013, 0.012; a TIFF
// read whole, as before, took 2.01.
//
// Usage: bench_exif_rewrite [MiB, default 256]
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "imagecore/ExifData.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/OwnedString.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/Text.h"

namespace {

// A JPEG whose scan is `bytes` long (the scan is copied, never decoded).
bool MakeJpeg(const std::string& path, size_t bytes) {
    const std::vector<uint8_t> plain = testexif::PlainJpeg(48, 32);
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    if (!ListJpegSegments(plain.data(), plain.size(), segments, &scanAt))
        return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    const size_t header = 2 + (size_t(plain[scanAt + 2]) << 8 | plain[scanAt + 3]);
    std::fwrite(plain.data(), 1, scanAt + header, f);
    const std::vector<uint8_t> block(1 << 20, 0x55);
    for (size_t done = 0; done < bytes; done += block.size())
        std::fwrite(block.data(), 1, block.size(), f);
    std::fwrite("\xFF\xD9", 1, 2, f);
    return std::fclose(f) == 0;
}

void PutChunk(FILE* f, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    std::fwrite(length, 1, 4, f);
    std::fwrite(type, 1, 4, f);
    std::fwrite(data.data(), 1, data.size(), f);
    uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type), 4), data.data(), uInt(data.size()));
    const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::fwrite(c, 1, 4, f);
}

// A PNG whose IDAT run is `bytes` long.
bool MakePng(const std::string& path, size_t bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    PutChunk(f, "IHDR", {0, 0, 0x40, 0, 0, 0, 0x40, 0, 8, 2, 0, 0, 0});
    const std::vector<uint8_t> block(1 << 20, 0x55);
    for (size_t done = 0; done < bytes; done += block.size())
        PutChunk(f, "IDAT", block);
    PutChunk(f, "IEND", {});
    return std::fclose(f) == 0;
}

// An uncompressed grey TIFF of about `bytes`.
bool MakeTiff(const std::string& path, size_t bytes) {
    const uint32_t width = 4096, height = uint32_t(bytes / width);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    std::vector<uint8_t> row(width, 0x55);
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
    return true;
}

// Peak growth of a child that writes the metadata, in KiB; -1 on failure.
long RewritePeakKib(const std::string& staged, const std::string& target) {
    return bench::ChildPeakGrowthKib([&] {
        CExifData record;
        InitExifData(&record);
        SetOwnedString(&record.make, u"Camera");
        SetOwnedString(&record.model, u"Model");
        return WriteExif(plat::FromUtf8(target).c_str(), &record, EXIF_WRITE_CONVERTED,
                         plat::FromUtf8(staged).c_str()) != 0;
    });
}

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(std::atol(argv[1])) : 256;
    char pattern[] = "/tmp/exif_rewrite.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    std::printf("peak memory of adding EXIF to a staged result of %zu MiB, as a share of its size\n", mib);
    const struct {
        const char* ext;
        bool (*make)(const std::string&, size_t);
    } kinds[] = {{"jpg", MakeJpeg}, {"png", MakePng}, {"tif", MakeTiff}};
    int status = 0;
    for (const auto& kind : kinds) {
        const std::string staged = folder + "/staged." + kind.ext, target = folder + "/result." + kind.ext;
        if (!kind.make(staged, mib << 20)) {
            status = 1;
            continue;
        }
        const long growth = RewritePeakKib(staged, target);
        if (growth < 0)
            status = 1;
        std::printf("%-4s %8ld KiB  %.3f\n", kind.ext, growth, growth < 0 ? -1.0 : double(growth) / double(mib << 10));
        std::filesystem::remove(staged);
        std::filesystem::remove(target);
    }
    std::filesystem::remove_all(folder);
    return status;
}
