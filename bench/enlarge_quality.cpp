// Quality of the four enlargement modes on real photos, beside the centred
// Lanczos-3 resize a user would otherwise pick. Every photo (JPEG or PNG,
// read with libjpeg and libpng) is the reference; its low-resolution input
// is the 3 x 3 area average of the photo in the linear working space,
// (sum + 4) / 9 per channel, exactly as tools/train makes its training
// pairs. A second set of columns takes that input as a user's photo holds
// it: saved as a JPEG of quality 85 (4:2:0) and decoded again. Each mode
// enlarges the input 3x, and 2x (3x, then the program's area reduction); the
// reference of 2x is the photo's grey plane reduced by the same area
// reduction. Lanczos-3 resizes the input's 8-bit grey plane, the one the
// networks see, straight to the size. Printed per photo and as the mean, per
// method: luma PSNR and SSIM (the 8-bit sRGB-encoded luma the program
// enlarges), the PSNR difference to Lanczos-3 of the same input, and each
// mode's speed relative to bicubic. A side-by-side crop (reference, bicubic,
// classic, network, guided) of the first photo, where it has the most
// edges, goes to a PNG for a person's look.
//
//   bench_enlarge_quality FOLDER [--models DIR/] [--crop out.png] [--threes-only] [--psnr-only]
//                         [--modes 0123]   (the modes to run; Lanczos-3 always runs)
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/AdvResize.h"
#include "bench/AlgorithmRun.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/ColourPipeline.h"
#include "platform/Text.h"
#include "tests/engine/support/EnlargeQuality.h"

namespace {

// The program's bicubic (mode 3) is corner-aligned Mitchell-Netravali (B 0.33, C 0.73).
const char* kMethodNames[] = {"guided", "network", "classic", "bicubic*", "lanczos3"};
// The values 0 to 3 go unchanged into the mode field of the enlargement parameters, and the
// baseline takes the next index. One number therefore selects the name, the run flag and the
// score, so a new mode must be inserted before kLanczos and the names kept in the same order.
constexpr int kModes = 4;
constexpr int kBicubic = 3;
constexpr int kLanczos = 4;  // not a mode: the baseline, tests/engine/support's Lanczos3
constexpr int kMethods = 5;
constexpr int kJpegQuality = 85;

// Rows are packed without padding, so pixel (x, y) starts at byte (y * w + x) * 3. Both libpng
// calls rely on this, because they pass a row stride of 0.
struct Rgb {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> px;  // R, G, B rows top first
};

// mgr has to stay the first member: libjpeg hands back only a pointer to it, and OnJpegError casts
// that pointer to the whole struct to reach the jump buffer.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. The jump
// takes control back into LoadJpeg, so one broken photo costs only its own row in the table.
void OnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

bool LoadJpeg(const std::string& path, Rgb* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    // Control comes here a second time when a libjpeg call below fails. f is not changed after
    // this point, so its value is still defined after the jump and the file can be closed.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        std::fclose(f);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // This has to stand between the two calls: jpeg_read_header sets a default output colour
    // space, and jpeg_start_decompress fixes the conversion. Grey photos are expanded to three
    // channels, while a CMYK file has no conversion to RGB and ends in the error branch above.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out->w = info.output_width;
    out->h = info.output_height;
    out->px.assign(size_t(out->w) * out->h * 3, 0);
    // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out anew
    // from it in each pass.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out->px.data() + size_t(info.output_scanline) * out->w * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return true;
}

bool LoadPng(const std::string& path, Rgb* out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;  // alpha dropped, grey and palette expanded
    out->w = image.width;
    out->h = image.height;
    // The zeros matter for pictures with transparency: given no background colour, libpng composes
    // them onto what the buffer already holds, which here is black.
    out->px.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->px.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const Rgb& img) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = img.w;
    image.height = img.h;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, img.px.data(), 0, nullptr) != 0;
}


// The photo, cut to sides that are multiples of 3, in the working space.
bool ToWorking(const Rgb& rgb, Bitmap64* out) {
    // Integer division drops up to two columns at the right and two rows at the bottom: 4000 x
    // 3000 becomes 3999 x 3000. The 3 x 3 average then has whole cells, and a 3x enlargement of it
    // has exactly the reference's size.
    const uint32_t w = rgb.w / 3 * 3, h = rgb.h / 3 * 3;
    if (w == 0 || h == 0)
        return false;
    Bitmap32 b;
    if (!b.Create(w, h))
        return false;
    for (uint32_t y = 0; y < h; ++y) {
        // The source row is found with the uncut width rgb.w and the target row with w. Using w
        // for both would shear the picture whenever columns were cut.
        const uint8_t* s = rgb.px.data() + size_t(y) * rgb.w * 3;
        uint8_t* d = b.pixels + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, s += 3, d += 4) {
            // Bitmap32 holds blue first, so red and blue change places; the fourth byte is set to
            // opaque.
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    }
    const bool ok = out->Create(w, h) && SrgbToWorking(&b, out);
    ReleasePixels(&b);
    return ok;
}

// Separable Gaussian (11 taps, sigma 1.5) over the valid area.
std::vector<double> Gauss(const std::vector<double>& v, uint32_t w, uint32_t h, uint32_t* ow, uint32_t* oh) {
    // The weights are made on the first call and divided by their sum, so a flat area keeps its
    // value through both passes.
    static const std::vector<double> k = [] {
        std::vector<double> t(11);
        double s = 0;
        for (int i = 0; i < 11; ++i)
            s += t[i] = std::exp(-(i - 5) * (i - 5) / (2 * 1.5 * 1.5));
        for (double& x : t)
            x /= s;
        return t;
    }();
    // A window needs five neighbours on each side, so ten positions are lost per direction: 240
    // leaves 230. Both sides must be at least 11, since the unsigned subtraction would wrap below
    // 10; Ssim checks this before it calls.
    const uint32_t w2 = w - 10, h2 = h - 10;
    std::vector<double> tmp(size_t(w2) * h), out(size_t(w2) * h2);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w2; ++x) {
            double s = 0;
            for (int i = 0; i < 11; ++i)
                s += k[i] * v[size_t(y) * w + x + i];
            tmp[size_t(y) * w2 + x] = s;
        }
    // The second pass runs down the columns of tmp, which is already narrowed to w2 but still has
    // all h rows, so y + i reaches h - 1 at most.
    for (uint32_t y = 0; y < h2; ++y)
        for (uint32_t x = 0; x < w2; ++x) {
            double s = 0;
            for (int i = 0; i < 11; ++i)
                s += k[i] * tmp[size_t(y + i) * w2 + x];
            out[size_t(y) * w2 + x] = s;
        }
    *ow = w2;
    *oh = h2;
    return out;
}

// Mean SSIM with the usual constants (K1 0.01, K2 0.03, L 255).
double Ssim(const Plane8* a, const Plane8* b) {
    // Only a's size is read, so b must be at least as large; main passes planes of the same size.
    const uint32_t w = a->width, h = a->height;
    if (w < 11 || h < 11)
        return 0;
    std::vector<double> x(size_t(w) * h), y(x.size()), xx(x.size()), yy(x.size()), xy(x.size());
    for (uint32_t j = 0; j < h; ++j)
        for (uint32_t i = 0; i < w; ++i) {
            const size_t n = size_t(j) * w + i;
            x[n] = a->Row(j)[i];
            y[n] = b->Row(j)[i];
            xx[n] = x[n] * x[n];
            yy[n] = y[n] * y[n];
            xy[n] = x[n] * y[n];
        }
    uint32_t gw = 0, gh = 0;
    // Blurring the values, their squares and their products gives the weighted means from which
    // the variances and the covariance follow below. Each call writes the same gw and gh, which
    // are not needed afterwards.
    const auto mx = Gauss(x, w, h, &gw, &gh), my = Gauss(y, w, h, &gw, &gh), sxx = Gauss(xx, w, h, &gw, &gh),
               syy = Gauss(yy, w, h, &gw, &gh), sxy = Gauss(xy, w, h, &gw, &gh);
    // These come to 6.5025 and 58.5225. They keep the quotient defined where both windows are
    // black or flat, and identical planes still score exactly 1.
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (size_t n = 0; n < mx.size(); ++n) {
        // Variance is the mean of the squares minus the square of the mean, and covariance
        // likewise. For equal weights on 10 and 20 that is 250 - 225 = 25.
        const double vx = sxx[n] - mx[n] * mx[n], vy = syy[n] - my[n] * my[n], cxy = sxy[n] - mx[n] * my[n];
        sum += (2 * mx[n] * my[n] + c1) * (2 * cxy + c2) / ((mx[n] * mx[n] + my[n] * my[n] + c1) * (vx + vy + c2));
    }
    return sum / double(mx.size());
}

// One enlargement on the algorithm thread, as the enlarger page runs it.
bool Enlarge(const std::u16string& models, int mode, Bitmap64* src, Bitmap64* dst, uint32_t w, uint32_t h,
             double* seconds) {
    AdvResizeParams p;
    // The parameter block holds 16-bit sizes, so neither side of the result may exceed 65535.
    p.width = uint16_t(w);
    p.height = uint16_t(h);
    p.mode = uint16_t(mode);
    plat::StrCopy(p.modelFolder, std::size(p.modelFolder), models);
    CAdvResize op;
    // A result of another size counts as a failure, because the scores compare it with the
    // reference pixel by pixel.
    return bench::RunOnAlgorithmThread(&op, src, dst, &p, seconds) == 1 && dst->width == w && dst->height == h;
}

// In a photo's scores these are single values; in main's mean they are sums over the measured
// photos, divided only when printed.
struct Score {
    double psnr = 0, ssim = 0, seconds = 0;
};

// Copies a square of side pixels at (x0, y0) into the given column of the sheet. The square must
// lie inside img. Columns are side + 4 pixels apart, so with side 240 column 2 starts at x = 488.
// If the conversion fails, the panel stays white.
void AppendPanel(Rgb* sheet, const Bitmap64* img, uint32_t x0, uint32_t y0, uint32_t side, uint32_t column) {
    Bitmap32 b;
    if (!b.Create(img->width, img->height) || !img->ToBitmap32Plain(&b))
        return;
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x) {
            const uint8_t* s = b.pixels + (size_t(y0 + y) * b.width + x0 + x) * 4;
            uint8_t* d = sheet->px.data() + (size_t(y) * sheet->w + column * (side + 4) + x) * 3;
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    ReleasePixels(&b);
}

std::string ShortName(const std::filesystem::path& p) {
    std::string s = p.filename().string();
    return s.size() > 22 ? s.substr(0, 22) : s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s FOLDER [--models DIR/] [--crop out.png] [--threes-only] [--psnr-only] [--modes 0123]\n",
                     argv[0]);
        return 2;
    }
    std::string models = std::string(ORBISCA_SOURCE_DIR) + "/models/", cropPath;
    bool threesOnly = false, psnrOnly = false;
    bool run[kMethods] = {true, true, true, true, true};
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--models") && i + 1 < argc)
            models = argv[++i];
        else if (!std::strcmp(argv[i], "--crop") && i + 1 < argc)
            cropPath = argv[++i];
        else if (!std::strcmp(argv[i], "--threes-only"))
            threesOnly = true;
        else if (!std::strcmp(argv[i], "--psnr-only"))
            psnrOnly = true;
        else if (!std::strcmp(argv[i], "--modes") && i + 1 < argc) {
            const std::string list = argv[++i];
            // The loop ends before kLanczos, so the baseline that every difference is taken from
            // stays on. With the list 03, only guided and bicubic run beside it.
            for (int m = 0; m < kModes; ++m)
                run[m] = list.find(char('0' + m)) != std::string::npos;
        }
    }
    if (!models.empty() && models.back() != '/')
        models += '/';
    std::vector<std::filesystem::path> files;
    // With the error code, a folder that cannot be opened yields an empty listing instead of an
    // exception, and the message below reports it.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(argv[1], ec)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".png")
            files.push_back(e.path());
    }
    // Directory order is unspecified. Sorting keeps the table comparable between runs and settles
    // which photo is the first one, used for the crop.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no JPEG or PNG photos in %s\n", argv[1]);
        return 1;
    }
    BuildColourTables();
    if (!theAlgorithmThread.CreateThread())
        return 1;
    bench::ListenForCompletion();
    const std::u16string modelFolder = plat::FromUtf8(models);
    // 3x stands first so that --threes-only can drop 2x by shortening the count alone.
    const int scales[] = {3, 2};
    const int scaleCount = threesOnly ? 1 : 2;
    const char* inputNames[] = {"clean", "JPEG-85"};
    // Columns: scale major, then the clean input and its JPEG copy.
    const int columns = scaleCount * 2;

    std::printf("Luma PSNR (dB) and SSIM of the enlargement modes and a centred Lanczos-3; input = 3 x 3 area\n"
                "average of the photo, clean and as a JPEG of quality %d (4:2:0); d = PSNR difference to\n"
                "Lanczos-3 of the same input; bicubic* = the program's corner-aligned Mitchell-Netravali\n"
                "(B 0.33, C 0.73); models from %s\n\n",
                kJpegQuality, models.c_str());
    std::printf("%-22s %-10s %-8s", "photo", "input", "method");
    for (int c = 0; c < columns; ++c)
        std::printf(" %dx %-8sPSNR   SSIM      d", scales[c / 2], inputNames[c % 2]);
    std::printf("\n");
    // Entry c * kMethods + m belongs to column c and method m. With both scales that makes 4 x 5 =
    // 20 entries; Lanczos-3 at 2x from the clean input is 2 * 5 + 4 = 14.
    std::vector<Score> mean(kMethods * columns);
    double inputPixels = 0;
    size_t measured = 0;
    for (size_t fi = 0; fi < files.size(); ++fi) {
        Rgb rgb;
        const std::string path = files[fi].string();
        const std::string ext = files[fi].extension().string();
        const bool isPng = ext == ".png" || ext == ".PNG";
        if (!(isPng ? LoadPng(path, &rgb) : LoadJpeg(path, &rgb))) {
            std::printf("%-22s cannot be read\n", ShortName(files[fi]).c_str());
            continue;
        }
        OwnedBitmap64 photo, inputs[2];
        OwnedPlane8 reference, greys[2];
        // The order matters, as later steps read what earlier ones filled: the clean input comes
        // from the cut photo, its JPEG copy from the clean input, and each grey plane from its own
        // input.
        if (!ToWorking(rgb, &photo) || !AreaThird(&photo, &inputs[0]) || !photo.ToGreyPlane8(&reference) ||
            !JpegRoundTrip(&inputs[0], kJpegQuality, &inputs[1]) || !inputs[0].ToGreyPlane8(&greys[0]) ||
            !inputs[1].ToGreyPlane8(&greys[1])) {
            std::printf("%-22s too small\n", ShortName(files[fi]).c_str());
            continue;
        }
        std::vector<Score> scores(kMethods * columns);
        bool ok = true;
        OwnedBitmap64 results[kModes];
        for (int c = 0; c < columns && ok; ++c) {
            const int scale = scales[c / 2], in = c % 2;
            // A photo cut to 3999 x 3000 gives an input of 1333 x 1000, so 3x asks for 3999 x 3000
            // and 2x for 2666 x 2000.
            const uint32_t w = inputs[in].width * scale, h = inputs[in].height * scale;
            OwnedPlane8 ref2;
            const Plane8* ref = &reference;
            if (scale != 3) {
                ok = reference.ShrinkArea(&ref2, w, h);
                ref = &ref2;
            }
            for (int m = 0; m < kMethods && ok; ++m) {
                if (!run[m])
                    continue;
                OwnedBitmap64 out;
                OwnedPlane8 luma;
                Score& sc = scores[c * kMethods + m];
                // The baseline is not timed: its seconds stay 0, which is why the speed table at
                // the end stops at kModes.
                if (m == kLanczos)
                    ok = Lanczos3(&greys[in], &luma, w, h);
                else
                    ok = Enlarge(modelFolder, m, &inputs[in], &out, w, h, &sc.seconds) && ResultLuma(&out, &luma);
                if (!ok)
                    break;
                sc.psnr = Psnr(&luma, ref);
                sc.ssim = psnrOnly ? 0 : Ssim(&luma, ref);
                // Only column 0, the 3x result of the clean input, is kept, since the crop shows
                // just that one.
                if (c == 0 && m < kModes)
                    ok = results[m].CopyFrom(&out);
            }
        }
        // One failure discards the photo in every column. Its scores have not been added to the
        // sums yet, so all means cover the same photos.
        if (!ok) {
            std::printf("%-22s enlargement failed\n", ShortName(files[fi]).c_str());
            continue;
        }
        ++measured;
        inputPixels += double(inputs[0].width) * inputs[0].height;
        for (int m = 0; m < kMethods; ++m) {
            if (!run[m])
                continue;
            char size[32];
            std::snprintf(size, sizeof size, "%ux%u", inputs[0].width, inputs[0].height);
            std::printf("%-22s %-10s %-8s", m == 0 ? ShortName(files[fi]).c_str() : "", m == 0 ? size : "",
                        kMethodNames[m]);
            for (int c = 0; c < columns; ++c) {
                const Score& sc = scores[c * kMethods + m];
                std::printf("   %13.3f %6.4f %+6.3f", sc.psnr, sc.ssim, sc.psnr - scores[c * kMethods + kLanczos].psnr);
                mean[c * kMethods + m].psnr += sc.psnr;
                mean[c * kMethods + m].ssim += sc.ssim;
                mean[c * kMethods + m].seconds += sc.seconds;
            }
            std::printf("\n");
        }
        std::fflush(stdout);
        if (!cropPath.empty() && measured == 1) {
            // A 3x detail where the photo has the most edges, reference first.
            const uint32_t side = std::min<uint32_t>({240, photo.width, photo.height});
            uint32_t x0 = 0, y0 = 0;
            // Starting below zero lets the first window win even in a photo without any edges,
            // where each sum is 0.
            double most = -1;
            for (uint32_t y = 0; y + side <= photo.height; y += side / 4)
                for (uint32_t x = 0; x + side <= photo.width; x += side / 4) {
                    // Sums the brightness steps to the right and lower neighbour at every second
                    // pixel in both directions. The bounds keep these neighbours inside the
                    // window.
                    double edges = 0;
                    for (uint32_t j = y; j + 1 < y + side; j += 2)
                        for (uint32_t i = x; i + 1 < x + side; i += 2)
                            edges += std::abs(int(reference.Row(j)[i + 1]) - reference.Row(j)[i]) +
                                     std::abs(int(reference.Row(j + 1)[i]) - reference.Row(j)[i]);
                    if (edges > most) {
                        most = edges;
                        x0 = x;
                        y0 = y;
                    }
                }
            Rgb sheet;
            // Five panels with four gaps of 4 pixels: for side 240 that is 1200 + 16 = 1216.
            sheet.w = 5 * side + 16;
            sheet.h = side;
            // White fills the gaps and also the panels of modes that were not run, so each method
            // keeps its place.
            sheet.px.assign(size_t(sheet.w) * sheet.h * 3, 255);
            AppendPanel(&sheet, &photo, x0, y0, side, 0);
            const int order[] = {kBicubic, 2, 1, 0};
            for (int i = 0; i < 4; ++i)
                if (run[order[i]])
                    AppendPanel(&sheet, &results[order[i]], x0, y0, side, uint32_t(i + 1));
            if (WritePng(cropPath, sheet))
                std::printf("%-22s crop: reference | bicubic | classic | network | guided -> %s\n", "",
                            cropPath.c_str());
        }
    }
    // The thread is stopped before the check below, so it is also shut down when no photo could be
    // measured.
    theAlgorithmThread.Shutdown();
    if (!measured)
        return 1;
    std::printf("\nmean of %zu photos\n", measured);
    for (int m = 0; m < kMethods; ++m) {
        if (!run[m])
            continue;
        std::printf("%-22s %-10s %-8s", "mean", "", kMethodNames[m]);
        for (int c = 0; c < columns; ++c) {
            const Score& sc = mean[c * kMethods + m];
            std::printf("   %13.3f %6.4f %+6.3f", sc.psnr / measured, sc.ssim / measured,
                        (sc.psnr - mean[c * kMethods + kLanczos].psnr) / measured);
        }
        std::printf("\n");
    }
    std::printf("\nspeed over all photos, clean input (input megapixels per second; x bicubic = relative to mode 3)\n");
    for (int s = 0; s < scaleCount; ++s)
        for (int m = 0; m < kModes; ++m) {
            if (!run[m])
                continue;
            // Column 2 * s is the clean input at scale s: 0 for 3x and 2 for 2x. The JPEG columns
            // are left out of the speeds.
            const Score& sc = mean[2 * s * kMethods + m];
            // The rate counts input pixels, not output pixels: two inputs of 1.333 megapixels
            // enlarged in 0.5 s together give 5.332 MP/s.
            std::printf("%dx %-8s %8.3f s %8.3f MP/s", scales[s], kMethodNames[m], sc.seconds,
                        inputPixels / 1e6 / sc.seconds);
            // Bicubic's time divided by this mode's: above 1 is faster than bicubic, and bicubic's
            // own row shows 1.000.
            if (run[kBicubic])
                std::printf("  x bicubic %.3f", mean[2 * s * kMethods + kBicubic].seconds / sc.seconds);
            std::printf("\n");
        }
    return 0;
}
