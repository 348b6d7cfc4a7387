// JPEG codec against the library's own command-line tools on the same
// 12-megapixel photo in the same run: full decode to a Bitmap32 (djpeg), into
// fresh memory and into the block of a photo of the same size freed before,
// DC-only decode (djpeg -scale 1/8) and encode at quality 90 (cjpeg); the
// decodes also beside the earlier road through a codec image. Then the full
// decode in bands against the one-thread decode, in turns: the 4:2:0 photo,
// that photo with restart markers (cjpeg), the 4:4:4 photo at /tmp/p12.jpg
// when there is one, and smaller 4:2:0
// photos in bands whatever their size, to show where bands start to pay.
// Each figure is the best of several runs; the tools' times include starting
// the process, reading the file and writing their output to /dev/null.
#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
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

// A full decode of a file under a band plan into a record, as a picture file is loaded.
bool DecodeFile(const std::string& path, const JpegBandPlan& plan, OwnedBitmap32* picture, int* bands) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return false;
    bool ok = false;
    {
        CxIOFile stream(in);
        CxImageJPG image;
        ok = DecodeJpegWithPlan(image, &stream, picture, plan, bands);
    }
    std::fclose(in);
    return ok;
}

// Serial and banded decodes of one file alternating, 15 of each: best and
// median times, and whether the pictures were byte for byte the same.
void CompareBands(const char* what, const std::string& path, const JpegBandPlan& plan = kJpegBands) {
    constexpr int kTurns = 15;
    const JpegBandPlan serialPlan{0, 0};
    std::vector<double> times[2];
    OwnedBitmap32 pictures[2];
    int bands = 0;
    for (int turn = 0; turn < 2 * kTurns; ++turn) {
        const int which = turn % 2;
        OwnedBitmap32 picture;
        int used = 0;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = DecodeFile(path, which ? plan : serialPlan, &picture, &used);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) {
            std::printf("%-34s decode failed\n", what);
            return;
        }
        times[which].push_back(ms);
        if (which)
            bands = used;
        if (turn < 2)
            TakePixels<Bitmap32>(&pictures[which], &picture);
    }
    const bool same = pictures[0].byteSize == pictures[1].byteSize &&
                      std::memcmp(pictures[0].pixels, pictures[1].pixels, pictures[0].byteSize) == 0;
    double best[2], median[2];
    for (int i = 0; i < 2; ++i) {
        std::sort(times[i].begin(), times[i].end());
        best[i] = times[i].front();
        median[i] = times[i][times[i].size() / 2];
    }
    std::printf("%-34s one thread %6.1f ms (median %6.1f)   %d bands %6.1f ms (median %6.1f)   "
                "ratio %.2f (median %.2f)   %s\n",
                what, best[0], median[0], bands, best[1], median[1], best[0] / best[1], median[0] / median[1],
                same ? "same bytes" : "BYTES DIFFER");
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
    if (!source.SaveToPath(photoPath.c_str(), CXIMAGE_FORMAT_JPG) || !bench::WritePpm(photo, ppmPath)) {
        std::fprintf(stderr, "cannot write the test photo: %s\n", source.info.lastError);
        return 1;
    }
    FILE* f = std::fopen(photoPath.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    std::printf("photo: %d x %d, %ld bytes, quality 92, 4:2:0\n", kWidth, kHeight, std::ftell(f));
    std::fclose(f);

    const std::u16string widePhoto = plat::FromNativePath(photoPath);
    auto loadPhoto = [&] {
        OwnedBitmap32 decoded;
        return decoded.LoadFile(widePhoto.c_str()) == 1 && decoded.width == kWidth;
    };
    // The first photo of its size: a record of that size is held while the
    // photo decodes, so that the decode writes into fresh pages.
    double fullFresh = 1e300;
    for (int i = 0; i < kRuns && fullFresh > 0; ++i) {
        OwnedBitmap32 held;
        if (!held.Create(kWidth, kHeight))
            return 1;
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = loadPhoto();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        fullFresh = ok ? std::min(fullFresh, ms) : -1;
    }
    // Photo after photo of one size: the freed block serves the next.
    double fullOurs = BestMs(loadPhoto);
    double fullTool = BestMs([&] { return bench::RunProgram({"djpeg", "-outfile", "/dev/null", photoPath}); });
    // The earlier road, through a codec image and a conversion.
    double fullThroughImage = BestMs([&] {
        CxImage image(CXIMAGE_FORMAT_BMP);
        OwnedBitmap32 decoded;
        return image.LoadFromPath(photoPath.c_str(), CXIMAGE_FORMAT_JPG) && decoded.FromCxImage(&image) == 1;
    });

    auto dcDecode = [&](bool intoRecord) {
        FILE* in = std::fopen(photoPath.c_str(), "rb");
        if (!in)
            return false;
        CxIOFile stream(in);
        CxImageJPG image;
        OwnedBitmap32 decoded;
        bool ok = intoRecord ? image.DecodeInto(&stream, &decoded, true)
                             : image.DecodeDcOnly(&stream) && decoded.FromCxImage(&image) == 1;
        std::fclose(in);
        return ok && decoded.width == kWidth / 8;
    };
    double dcOurs = BestMs([&] { return dcDecode(true); });
    double dcThroughImage = BestMs([&] { return dcDecode(false); });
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

    Report("decode, fresh memory", fullFresh, "djpeg", fullTool);
    Report("decode, same size again", fullOurs, "djpeg", fullTool);
    Report("decode, same size again", fullOurs, "through a codec image", fullThroughImage);
    Report("DC-only decode", dcOurs, "djpeg -scale 1/8", dcTool);
    Report("DC-only decode", dcOurs, "through a codec image", dcThroughImage);
    Report("encode quality 90", encodeOurs, "cjpeg -quality 90", encodeTool);
    // At least 0.95 x djpeg's speed: a time ratio of at most 1 / 0.95.
    for (auto [what, ms] : {std::pair{"fresh memory", fullFresh}, std::pair{"same size again", fullOurs}})
        if (ms > 0 && fullTool > 0)
            std::printf("goal: decode (%s) at least 0.95 x the speed of djpeg: %.2f x, %s\n", what, fullTool / ms,
                        fullTool / ms >= 0.95 ? "met" : "NOT met");

    plat::WarmParallelism();
    std::printf("\nfull decode in bands against one thread (%d processors):\n", plat::ProcessorCount());
    CompareBands("12 MP 4:2:0", photoPath);
    // A camera's file: a restart marker at every row of blocks.
    const std::string restartPath = folder + "/restarts.jpg";
    if (bench::RunProgram({"cjpeg", "-quality", "92", "-sample", "2x2", "-restart", "1", "-outfile", restartPath,
                           ppmPath}))
        CompareBands("12 MP 4:2:0, restart every row", restartPath);
    if (FILE* p12 = std::fopen("/tmp/p12.jpg", "rb")) {
        std::fclose(p12);
        CompareBands("/tmp/p12.jpg", "/tmp/p12.jpg");
    }
    std::vector<std::string> smaller;
    for (auto [w, h] : {std::pair{800, 600}, std::pair{1024, 768}, std::pair{1280, 960}, std::pair{2000, 1500}}) {
        Bitmap32 small;
        bench::MakePhoto(&small, w, h);
        CxImage image(CXIMAGE_FORMAT_JPG);
        small.FillCxImage(&image, false);
        image.info.quality = 92;
        const std::string path = folder + "/" + std::to_string(w) + ".jpg";
        ReleasePixels(&small);
        if (!image.SaveToPath(path.c_str(), CXIMAGE_FORMAT_JPG))
            continue;
        smaller.push_back(path);
        const std::string what = std::to_string(w) + " x " + std::to_string(h) + " 4:2:0";
        CompareBands(what.c_str(), path, JpegBandPlan{1, 0});  // in bands whatever the size
    }

    ReleasePixels(&photo);
    smaller.push_back(restartPath);
    for (const std::string& p : smaller)
        std::remove(p.c_str());
    for (const std::string& p : {photoPath, ppmPath, outPath, toolOutPath})
        std::remove(p.c_str());
    rmdir(folder.c_str());
    return 0;
}
