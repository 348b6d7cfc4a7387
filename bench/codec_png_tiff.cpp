// PNG and TIFF codecs beside libvips on the same 12-megapixel 8-bit RGB photo
// in the same run: decode of a PNG and of TIFFs with deflate and with no
// compression, PNG encode at the default level and TIFF encode.
// Each figure is the best of several runs. The vips times include writing its
// output (`vips copy` to the program's raw .v format in the temporary
// folder) and starting the process, which is measured on its own and taken
// off for the ratios. libvips is a
// bench-only tool (apt-get install libvips-tools); without it the vips rows
// are left out with a note.
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxImage.h"
#include "platform/Path.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"

#include <tiffio.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// At 4000 x 3000 this is 12.0, the numerator of each MP/s figure in Report.
constexpr uint32_t kWidth = 4000, kHeight = 3000;  // 12 megapixels
constexpr double kMegapixels = kWidth * double(kHeight) / 1e6;
constexpr int kRuns = 5;

// Fixes the run count at 5 for both sides of a comparison. The result is in seconds; a negative
// one stands for a failed run, which Goal tests for before it divides.
double BestSeconds(const std::function<bool()>& run) { return bench::BestSeconds(run, kRuns); }

// An 8-bit RGB TIFF of the photo in strips, as other programs write them.
bool WriteTiff(const Bitmap32& photo, const std::string& path, uint16_t compression) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif)
        return false;
    // The tags come before the first scanline, because libtiff settles the layout of the file when
    // writing starts.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, photo.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, photo.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    // The predictor stores differences between neighbouring pixels, which deflate packs better
    // than the values themselves. The tag belongs to the compression codec, so it can be set only
    // after TIFFTAG_COMPRESSION, and a file with no compression has no use for it.
    if (compression == COMPRESSION_ADOBE_DEFLATE)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // Passing -1 leaves the strip height to libtiff. It works from the bytes in a scanline, so the
    // width, samples and bits tags have to be set by now.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, uint32_t(-1)));
    std::vector<uint8_t> row(size_t(photo.width) * 3);
    bool ok = true;
    for (uint32_t y = 0; y < photo.height && ok; ++y) {
        // Rows lie end to end at 4 bytes a pixel. The cast to size_t comes first so that the whole
        // product is computed in that width.
        const uint8_t* p = photo.pixels + size_t(y) * photo.width * 4;
        for (uint32_t x = 0; x < photo.width; ++x, p += 4) {
            // The record holds blue first and red third, while an RGB TIFF wants red first: bytes
            // 2, 1, 0 are taken in that order and the fourth byte is dropped.
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        // A negative return is an error; it clears ok, which ends the loop before the next row.
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    // Reached after a failed row as well, so the handle is released on both outcomes. Closing also
    // writes out what libtiff still buffers and the directory.
    TIFFClose(tif);
    return ok;
}

// A missing file gives -1 rather than an error, so the size line at the end of main shows -1 for
// vips' outputs when vips did not run.
long FileBytes(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return size;
}

// vips' figures net of its start-up (`startup`, measured on a 1 x 1 file):
// the ratio and the goals compare the codecs, not the process.
void Report(const char* what, double ours, double theirs, double startup, bool haveVips) {
    std::printf("%-34s ours %7.1f ms %6.1f MP/s", what, ours * 1000, kMegapixels / ours);
    if (!haveVips) {
        std::printf("   vips: not installed\n");
        return;
    }
    // Also the outcome for the two encode rows when vips is installed but its raw input could not
    // be made, since main then passes -1.
    if (theirs < 0) {
        std::printf("   vips: failed\n");
        return;
    }
    // With theirs 0.30 s and startup 0.05 s the net time is 0.25 s, or 48.0 MP/s; ours at 0.20 s
    // then gives a ratio of 0.80. Below 1 means ours is faster.
    const double net = theirs - startup;
    std::printf("   vips %7.1f ms, net %7.1f ms %6.1f MP/s   ratio %.2f\n", theirs * 1000, net * 1000,
                kMegapixels / net, ours / net);
}

// Prints nothing when either time is missing or failed. With a net vips time of 0.25 s and a limit
// of 1.2 the bound is 0.30 s, so 0.28 s prints "met (1.12)".
void Goal(const char* what, double ours, double theirs, double startup, double limit) {
    if (ours > 0 && theirs > 0)
        std::printf("goal: %s within %.2f x vips (net): %s (%.2f)\n", what, limit,
                    ours <= limit * (theirs - startup) ? "met" : "NOT met", ours / (theirs - startup));
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/orbisca-bench-pngtiff.XXXXXX";
    // mkdtemp replaces the X characters in place, which is why the template is a writable array
    // and the folder name is copied only after the call.
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    auto in = [&](const char* name) { return folder + "/" + name; };
    const std::string png = in("photo.png"), deflate = in("deflate.tif"), none = in("none.tif");
    const std::string raw = in("photo.v"), tiny = in("tiny.png"), tinyOut = in("tiny.v");
    const std::string out = in("out"), vipsOut = in("vips-out");

    Bitmap32 photo;
    bench::MakePhoto(&photo, kWidth, kHeight);
    CxImage source(CXIMAGE_FORMAT_BMP);
    Bitmap32 dot;
    CxImage tinyImage(CXIMAGE_FORMAT_BMP);
    // The chain stops at the first failure, and its order matters: each image is filled from its
    // record before it is saved. The filled source is kept, as it is the input of both encode
    // timings below.
    if (!photo.FillCxImage(&source, false) || !source.SaveToPath(png.c_str(), CXIMAGE_FORMAT_PNG) ||
        !WriteTiff(photo, deflate, COMPRESSION_ADOBE_DEFLATE) || !WriteTiff(photo, none, COMPRESSION_NONE) ||
        !bench::MakePhoto(&dot, 1, 1) || !dot.FillCxImage(&tinyImage, false) ||
        !tinyImage.SaveToPath(tiny.c_str(), CXIMAGE_FORMAT_PNG)) {
        std::fprintf(stderr, "cannot write the test files: %s\n", source.info.lastError);
        return 1;
    }
    std::printf("photo: %u x %u RGB; png %ld bytes, tiff deflate %ld, tiff none %ld\n", kWidth, kHeight,
                FileBytes(png), FileBytes(deflate), FileBytes(none));

    const bool haveVips = bench::RunProgram({"vips", "--version"});
    if (!haveVips)
        std::printf("note: vips not found; install libvips-tools for the comparison rows\n");
    // The encoders' input for vips: its own raw format, the cheapest to read.
    const bool haveRaw = haveVips && bench::RunProgram({"vips", "copy", none, raw});
    // Times one vips command. The argument list is put together once, outside the timed run, and
    // without vips the answer is -1 with nothing started.
    auto vips = [&](const std::vector<std::string>& args) -> double {
        if (!haveVips)
            return -1;
        std::vector<std::string> command{"vips"};
        command.insert(command.end(), args.begin(), args.end());
        return BestSeconds([&] { return bench::RunProgram(command); });
    };
    // This is -1 without vips, which does no harm: Report returns before using it and Goal needs a
    // positive vips time.
    const double startup = vips({"copy", tiny, tinyOut});
    if (haveVips)
        std::printf("vips start-up (1 x 1 PNG copied): %.1f ms, taken off its figures as \"net\"\n", startup * 1000);

    // Each run builds and drops its own image, so allocation counts in the figure. The width test
    // fails a run whose load reports success with a picture of another size.
    auto decode = [&](const std::string& path, int format) {
        return BestSeconds([&] {
            CxImage image(CXIMAGE_FORMAT_BMP);
            return image.LoadFromPath(path.c_str(), format) && image.Width() == int32_t(kWidth);
        });
    };
    const std::u16string widePng = plat::FromNativePath(png);
    // The same PNG through the record's own loader, with the path converted beforehand. The pixels
    // are released in each run, failed or not, so that no run leaves its 48 MB behind.
    const double pngRecord = BestSeconds([&] {
        Bitmap32 decoded;
        const bool ok = decoded.LoadFile(widePng.c_str()) == 1;
        ReleasePixels(&decoded);
        return ok;
    });

    const double pngDecode = decode(png, CXIMAGE_FORMAT_PNG);
    const double pngDecodeVips = vips({"copy", png, raw + ".png.v"});
    const double deflateDecode = decode(deflate, CXIMAGE_FORMAT_TIF);
    const double deflateDecodeVips = vips({"copy", deflate, raw + ".deflate.v"});
    const double noneDecode = decode(none, CXIMAGE_FORMAT_TIF);
    const double noneDecodeVips = vips({"copy", none, raw + ".none.v"});

    // The source image is already in memory, so this covers encoding and writing the file, with no
    // decode in it.
    const double pngEncode = BestSeconds([&] { return source.SaveToPath((out + ".png").c_str(), CXIMAGE_FORMAT_PNG); });
    // Level 6 with all filters is the setting named in the row's label, so both encoders are asked
    // for similar work.
    const double pngEncodeVips =
        haveRaw ? vips({"pngsave", raw, vipsOut + ".png", "--compression", "6", "--filter", "all"}) : -1;
    const double tiffEncode = BestSeconds([&] { return source.SaveToPath((out + ".tif").c_str(), CXIMAGE_FORMAT_TIF); });
    const double tiffEncodeVips =
        haveRaw ? vips({"tiffsave", raw, vipsOut + ".tif", "--compression", "lzw", "--predictor", "none"}) : -1;

    std::printf("\n");
    Report("decode PNG", pngDecode, pngDecodeVips, startup, haveVips);
    // Both PNG rows are set against the same vips measurement; only our side differs, a CxImage
    // above and a Bitmap32 here.
    Report("decode PNG to a Bitmap32", pngRecord, pngDecodeVips, startup, haveVips);
    Report("decode TIFF deflate", deflateDecode, deflateDecodeVips, startup, haveVips);
    Report("decode TIFF none", noneDecode, noneDecodeVips, startup, haveVips);
    Report("encode PNG level 6, all filters", pngEncode, pngEncodeVips, startup, haveVips);
    Report("encode TIFF LZW", tiffEncode, tiffEncodeVips, startup, haveVips);
    std::printf("our PNG %ld bytes, vips' %ld; our TIFF %ld bytes, vips' %ld\n", FileBytes(out + ".png"),
                FileBytes(vipsOut + ".png"), FileBytes(out + ".tif"), FileBytes(vipsOut + ".tif"));
    Goal("PNG decode", pngDecode, pngDecodeVips, startup, 1.2);
    Goal("TIFF deflate decode", deflateDecode, deflateDecodeVips, startup, 1.2);
    Goal("TIFF none decode", noneDecode, noneDecodeVips, startup, 1.2);
    Goal("PNG encode", pngEncode, pngEncodeVips, startup, 1.5);

    ReleasePixels(&photo);
    ReleasePixels(&dot);
    // The list has to name each file made above, because rmdir removes only an empty folder. Names
    // that were never created, such as vips' outputs without vips, just make remove fail, and that
    // result is ignored.
    for (const std::string& p : {png, deflate, none, raw, tiny, tinyOut, raw + ".png.v", raw + ".deflate.v",
                                 raw + ".none.v", out + ".png", out + ".tif", vipsOut + ".png", vipsOut + ".tif"})
        std::remove(p.c_str());
    rmdir(folder.c_str());
    return 0;
}
