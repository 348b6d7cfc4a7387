// The memory a result's EXIF costs: a staged JPEG, PNG and TIFF of the given
// size get a photo's metadata (WriteExif with the staged file, as the batch
// and the saves call it), each in a child process of its own. Printed: the
// child's peak resident memory above what it held before the write, as a
// share of the file's size. Goal: about 0 for each (the picture data is
// copied, never held: a JPEG's scans, a PNG's IDAT run, a TIFF's strips with
// its metadata appended). Measured at 256 MiB: 0.015, 0.013, 0.012; a TIFF
// read whole, as before, took 2.01.
// Then the edit of a scan's TIFF of that size with its artist in its first
// directory (as the EXIF dialog writes it), which rewrites the directory and
// copies the strips: goal about 0 too (measured 0.014). And two files that
// claim far more than they hold, whose edit is refused: a sparse 2 GiB TIFF
// whose artist claims 1.75 GiB, and a sparse PNG whose chunks before its
// picture come 6 bytes short of the 48 MiB the rewrite holds of a PNG, then
// one that claims 1 GiB. Goal: their peak within the rewrite's bound (48 MiB),
// not what they claim; measured 3 MiB and 50 MiB (the PNG's 48 MiB of text
// is read), where allocating before the bound was checked took 2.4 GB and
// 3.8 GB.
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
#include "fuzz/HostileFiles.h"
#include "imagecore/metadata/ExifData.h"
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

// An uncompressed grey TIFF of about `bytes`, as a scanner leaves it when
// `artist`: the artist and a description in its first directory.
bool MakeTiff(const std::string& path, size_t bytes, bool artist) {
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
    if (artist) {
        TIFFSetField(tif, TIFFTAG_ARTIST, "Old Artist Name");
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "Old scanner description");
    }
    std::vector<uint8_t> row(width, 0x55);
    for (uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFClose(tif);
    return true;
}

bool MakeStagedTiff(const std::string& path, size_t bytes) { return MakeTiff(path, bytes, false); }
bool MakeScanTiff(const std::string& path, size_t bytes) { return MakeTiff(path, bytes, true); }

// `bytes` followed by a hole up to `length`.
bool MakeSparse(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t length) {
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return f && std::fclose(f) == 0 && written && truncate(path.c_str(), off_t(length)) == 0;
}

// Peak growth of a child that writes the metadata, in KiB (-1 when the
// child failed), and whether the write succeeded. `source` is a staged result
// (converted) or a photo (edited).
long RewritePeakKib(const std::string& source, const std::string& target, ExifWriteKind kind, bool* written) {
    return bench::ChildPeakGrowthKib(
        [&] {
            // An edit reads the photo's record first, as the dialog does.
            CExifData record;
            InitExifData(&record);
            if (kind == EXIF_WRITE_IN_PLACE)
                ReadExif(&record, plat::FromUtf8(source).c_str());
            SetOwnedString(&record.make, u"Camera");
            SetOwnedString(&record.model, u"Model");
            SetOwnedString(&record.artist, u"");
            return WriteExif(plat::FromUtf8(target).c_str(), &record, kind, plat::FromUtf8(source).c_str()) != 0;
        },
        written);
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
        const char* name;
        const char* ext;
        bool (*make)(const std::string&, size_t);
        ExifWriteKind kind;
    } kinds[] = {{"jpg", "jpg", MakeJpeg, EXIF_WRITE_CONVERTED},
                 {"png", "png", MakePng, EXIF_WRITE_CONVERTED},
                 {"tif", "tif", MakeStagedTiff, EXIF_WRITE_CONVERTED},
                 {"tif edit", "tif", MakeScanTiff, EXIF_WRITE_IN_PLACE}};
    int status = 0;
    for (const auto& kind : kinds) {
        const std::string source = folder + "/source." + kind.ext, target = folder + "/result." + kind.ext;
        if (!kind.make(source, mib << 20)) {
            status = 1;
            continue;
        }
        bool written = false;
        const long growth = RewritePeakKib(source, target, kind.kind, &written);
        if (growth < 0 || !written)
            status = 1;
        std::printf("%-8s %8ld KiB  %.3f\n", kind.name, growth,
                    growth < 0 ? -1.0 : double(growth) / double(mib << 10));
        std::filesystem::remove(source);
        std::filesystem::remove(target);
    }
    std::printf("peak memory of the refused edit of a file that claims more than it holds\n");
    const struct {
        const char* name;
        const char* ext;
        std::vector<uint8_t> bytes;
        uint64_t length;
    } claims[] = {
        {"tif, artist claims 1.75 GiB", "tif", hostile::ArtistClaimingTiff(uint32_t(1792) << 20), uint64_t(2) << 30},
        {"png, head 6 bytes short of 48 MiB, then a 1 GiB chunk", "png",
         hostile::HeadNearBoundPng(size_t(48) << 20, 6), (uint64_t(1) << 30) + (uint64_t(64) << 20)},
    };
    for (const auto& claim : claims) {
        const std::string source = folder + "/claims." + claim.ext, target = folder + "/result." + claim.ext;
        bool written = true;
        const long growth =
            MakeSparse(source, claim.bytes, claim.length) ? RewritePeakKib(source, target, EXIF_WRITE_IN_PLACE, &written) : -1;
        if (growth < 0 || written)
            status = 1;
        std::printf("%-56s %8ld KiB%s\n", claim.name, growth, written ? "  (written?)" : "");
        std::filesystem::remove(source);
    }
    std::filesystem::remove_all(folder);
    return status;
}
