// Thumbnails of 200 pixels for a folder of 12-megapixel JPEGs, one thread,
// against `vipsthumbnail -s 200` on the same files in the same run. Two
// folders: photos without an EXIF thumbnail (our DC-only decode) and the same
// photos with one (our EXIF path). vipsthumbnail runs once per folder and
// round with all the files, so its start-up is shared by them; it writes its
// thumbnails as small JPEGs into a scratch folder. Each figure is the best of
// several rounds, after one round that brings the files into the page cache.
//
// Usage: bench_imagefile_thumbnails [photos per folder, default 16]
#include "imagecore/ImageFile.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "bench/BenchSupport.h"
#include "tests/imagecore/support/TestJpeg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>


namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr int kThumbSize = 200;
constexpr int kRounds = 5;

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// vipsthumbnail on one thread (VIPS_CONCURRENCY=1), output into `outDir`.
bool RunVips(const std::vector<std::string>& files, const std::string& outDir) {
    std::vector<std::string> args = {"vipsthumbnail", "-s", std::to_string(kThumbSize), "-o", outDir + "/%s.jpg"};
    args.insert(args.end(), files.begin(), files.end());
    return bench::RunProgram(args, {"VIPS_CONCURRENCY=1"});
}

// Our thumbnails per second (best round); -1 when any thumbnail fails or
// does not come back with the expected result code.
double OursPerSecond(const std::vector<std::string>& files, int expected) {
    ThumbnailContext context;
    double best = 1e300;
    for (int round = 0; round <= kRounds; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const std::string& f : files) {
            Bitmap32 thumb;
            const int r = LoadThumbnail(&context, plat::FromNativePath(f).c_str(), kThumbSize, &thumb, false);
            ReleasePixels(&thumb);
            if (r != expected)
                return -1;
        }
        if (round > 0)  // round 0 warms the page cache
            best = std::min(best, Seconds(t0));
    }
    return double(files.size()) / best;
}

double VipsPerSecond(const std::vector<std::string>& files, const std::string& outDir) {
    double best = 1e300;
    for (int round = 0; round <= kRounds; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!RunVips(files, outDir))
            return -1;
        if (round > 0)
            best = std::min(best, Seconds(t0));
    }
    return double(files.size()) / best;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    char pattern[] = "/tmp/orbisca-bench-thumbs.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    const std::string outDir = root + "/vips-out";
    if (std::system(("mkdir -p '" + outDir + "'").c_str()) != 0)
        return 1;

    std::printf("generating %d photos of %u x %u ...\n", count, kWidth, kHeight);
    std::vector<std::string> plain, withThumb;
    for (int i = 0; i < count; ++i) {
        Bitmap32 photo;
        if (!testjpeg::MakePicture(&photo, kWidth, kHeight, uint32_t(i + 1)))
            return 1;
        const std::vector<uint8_t> jpeg = testjpeg::Encode(photo, 90, true);
        const std::vector<uint8_t> thumb = testjpeg::LetterboxedThumbnail(photo, 8);
        ReleasePixels(&photo);
        plain.push_back(root + "/plain" + std::to_string(i) + ".jpg");
        withThumb.push_back(root + "/exif" + std::to_string(i) + ".jpg");
        if (!testjpeg::WriteBytes(plain.back(), jpeg) ||
            !testjpeg::WriteBytes(withThumb.back(), testjpeg::WithSegment(jpeg, testjpeg::ExifSegment(thumb, 1))))
            return 1;
    }

    int failures = 0;
    {
        plat::ParallelismLimit oneThread(1);
        struct Set {
            const char* name;
            const std::vector<std::string>* files;
            int expected;
        } sets[] = {{"without EXIF thumbnail", &plain, kThumbnailDone},
                    {"with EXIF thumbnail", &withThumb, kThumbnailFromExif}};
        for (const Set& s : sets) {
            const double ours = OursPerSecond(*s.files, s.expected);
            const double vips = VipsPerSecond(*s.files, outDir);
            if (ours <= 0 || vips <= 0) {
                std::printf("%-24s failed (ours %.1f, vipsthumbnail %.1f)\n", s.name, ours, vips);
                ++failures;
                continue;
            }
            std::printf("%-24s ours %7.1f thumbs/s   vipsthumbnail %7.1f thumbs/s   ratio %.2f\n", s.name, ours,
                        vips, ours / vips);
            if (s.expected == kThumbnailDone)
                std::printf("goal: without EXIF thumbnail at least 1.5 x vipsthumbnail: %s\n",
                            ours >= 1.5 * vips ? "met" : "NOT met");
        }
    }
    std::system(("rm -rf '" + root + "'").c_str());
    return failures ? 1 : 0;
}
