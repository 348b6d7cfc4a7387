// JPEG codec against the library's own command-line tools on the same
// 12-megapixel photo in the same run: full decode to a Bitmap32 (djpeg),
// DC-only decode (djpeg -scale 1/8) and encode at quality 90 (cjpeg).
// Each figure is the best of several runs; the tools' times include starting
// the process, reading the file and writing their output to /dev/null.
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "platform/Path.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>


namespace {

constexpr int kWidth = 4000, kHeight = 3000;  // 12 megapixels
constexpr int kRuns = 7;

// Best of kRuns in milliseconds; -1 when a run fails.
double BestMs(const std::function<bool()>& run) {
    const double s = bench::BestSeconds(run, kRuns);
    return s < 0 ? -1 : s * 1000;
}

bool WritePpm(const Bitmap32& photo, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::fprintf(f, "P6\n%u %u\n255\n", photo.width, photo.height);
    std::vector<uint8_t> row(size_t(photo.width) * 3);
    for (uint32_t y = 0; y < photo.height; ++y) {
        const uint8_t* p = photo.pixels + size_t(y) * photo.width * 4;
        for (uint32_t x = 0; x < photo.width; ++x, p += 4) {
            row[x * 3] = p[2];
            row[x * 3 + 1] = p[1];
            row[x * 3 + 2] = p[0];
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    return std::fclose(f) == 0;
}

void Report(const char* what, double ours, const char* tool, double theirs) {
    if (ours < 0 || theirs < 0) {
        std::printf("%-28s ours %8.1f ms   %-22s failed or missing\n", what, ours, tool);
        return;
    }
    std::printf("%-28s ours %8.1f ms   %-22s %8.1f ms   ratio %.2f\n", what, ours, tool, theirs, ours / theirs);
}

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/orbisca-bench-jpeg.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;
    const std::string photoPath = folder + "/photo.jpg", ppmPath = folder + "/photo.ppm";
    const std::string outPath = folder + "/out.jpg", toolOutPath = folder + "/tool.jpg";

    Bitmap32 photo;
    bench::MakePhoto(&photo, kWidth, kHeight);
    CxImage source(CXIMAGE_FORMAT_JPG);
    photo.FillCxImage(&source, false);
    source.info.quality = 92;  // a camera's file: 4:2:0, high quality
    if (!source.SaveToPath(photoPath.c_str(), CXIMAGE_FORMAT_JPG) || !WritePpm(photo, ppmPath)) {
        std::fprintf(stderr, "cannot write the test photo: %s\n", source.info.lastError);
        return 1;
    }
    FILE* f = std::fopen(photoPath.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::printf("photo: %d x %d, %ld bytes, quality 92, 4:2:0\n", kWidth, kHeight, std::ftell(f));
    std::fclose(f);

    const std::u16string widePhoto = plat::FromNativePath(photoPath);
    double fullOurs = BestMs([&] {
        Bitmap32 decoded;
        bool ok = decoded.LoadFile(widePhoto.c_str()) == 1 && decoded.width == kWidth;
        ReleasePixels(&decoded);
        return ok;
    });
    double fullTool = BestMs([&] { return bench::RunProgram({"djpeg", "-outfile", "/dev/null", photoPath}); });
    // The earlier road, through a codec image and a conversion, beside the
    // decode into a record kept from one run to the next (a folder of
    // pictures of one size).
    double fullThroughImage = BestMs([&] {
        CxImage image(CXIMAGE_FORMAT_BMP);
        Bitmap32 decoded;
        bool ok = image.LoadFromPath(photoPath.c_str(), CXIMAGE_FORMAT_JPG) && decoded.FromCxImage(&image) == 1;
        ReleasePixels(&decoded);
        return ok;
    });
    OwnedBitmap32 kept;
    double fullReused = BestMs([&] {
        FILE* in = std::fopen(photoPath.c_str(), "rb");
        if (!in)
            return false;
        CxImageJPG jpeg;
        bool ok = false;
        {
            CxIOFile stream(in);
            ok = jpeg.DecodeInto(&stream, &kept);
        }
        std::fclose(in);
        return ok;
    });

    double dcOurs = BestMs([&] {
        FILE* in = std::fopen(photoPath.c_str(), "rb");
        if (!in)
            return false;
        CxIOFile stream(in);
        CxImageJPG image;
        bool ok = image.DecodeDcOnly(&stream);
        std::fclose(in);
        Bitmap32 decoded;
        ok = ok && decoded.FromCxImage(&image) == 1 && decoded.width == kWidth / 8;
        ReleasePixels(&decoded);
        return ok;
    });
    double dcTool = BestMs([&] { return bench::RunProgram({"djpeg", "-scale", "1/8", "-outfile", "/dev/null", photoPath}); });

    double encodeOurs = BestMs([&] {
        CxImage image(CXIMAGE_FORMAT_JPG);
        if (!photo.FillCxImage(&image, false))
            return false;
        image.info.quality = 90;
        return image.SaveToPath(outPath.c_str(), CXIMAGE_FORMAT_JPG);
    });
    double encodeTool =
        BestMs([&] { return bench::RunProgram({"cjpeg", "-quality", "90", "-outfile", toolOutPath, ppmPath}); });

    Report("decode to Bitmap32", fullOurs, "djpeg", fullTool);
    Report("decode into a kept Bitmap32", fullReused, "djpeg", fullTool);
    Report("decode to Bitmap32", fullOurs, "through a codec image", fullThroughImage);
    Report("DC-only decode to Bitmap32", dcOurs, "djpeg -scale 1/8", dcTool);
    Report("encode quality 90", encodeOurs, "cjpeg -quality 90", encodeTool);
    if (fullOurs > 0 && fullTool > 0)
        std::printf("goal: full decode within 1.20 x djpeg: %s\n", fullOurs <= 1.2 * fullTool ? "met" : "NOT met");

    ReleasePixels(&photo);
    for (const std::string& p : {photoPath, ppmPath, outPath, toolOutPath})
        std::remove(p.c_str());
    rmdir(folder.c_str());
    return 0;
}
