// Thumbnails of 200 pixels for a folder of 12-megapixel JPEGs, one thread,
// against `vipsthumbnail -s 200` on the same files in the same run. Two
// folders: photos without an EXIF thumbnail (our DC-only decode) and the same
// photos with one (our EXIF path). vipsthumbnail runs once per folder and
// round with all the files, so its start-up is shared by them; it writes its
// thumbnails as small JPEGs into a scratch folder. Each figure is the best of
// several rounds, after one round that brings the files into the page cache.
// Beside them, the library's own 1/8-scale decode of the same files alone:
// the floor under a thumbnail made from the scan.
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

#include <jpeglib.h>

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

// Files per second of the best of kRounds rounds (`round` makes one pass over
// every file and says whether all went well), after a round 0 that brings the
// files into the page cache; -1 when a round fails.
template <typename Round>
double BestPerSecond(size_t files, Round round) {
    double best = 1e300;
    for (int r = 0; r <= kRounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!round())
            return -1;
        if (r > 0)
            best = std::min(best, Seconds(t0));
    }
    return double(files) / best;
}

// Our thumbnails; each must come back with the expected result code.
double OursPerSecond(const std::vector<std::string>& files, int expected) {
    ThumbnailContext context;
    return BestPerSecond(files.size(), [&] {
        for (const std::string& f : files) {
            Bitmap32 thumb;
            const int r = LoadThumbnail(&context, plat::FromNativePath(f).c_str(), kThumbSize, &thumb, false);
            ReleasePixels(&thumb);
            if (r != expected)
                return false;
        }
        return true;
    });
}

double VipsPerSecond(const std::vector<std::string>& files, const std::string& outDir) {
    return BestPerSecond(files.size(), [&] { return RunVips(files, outDir); });
}

// The library's own decode at 1/8 scale (the DC values) of each file, and
// nothing else: no record, no resize. A baseline JPEG holds its DC values
// among the other coefficients, so every thumbnail taken from the scan costs
// at least this much.
double LibraryDcOnlyPerSecond(const std::vector<std::string>& files) {
    return BestPerSecond(files.size(), [&] {
        for (const std::string& f : files) {
            FILE* in = std::fopen(f.c_str(), "rb");
            if (!in)
                return false;
            jpeg_decompress_struct cinfo;
            jpeg_error_mgr err;
            cinfo.err = jpeg_std_error(&err);  // the bench's own files: an error ends the bench
            jpeg_create_decompress(&cinfo);
            jpeg_stdio_src(&cinfo, in);
            jpeg_read_header(&cinfo, TRUE);
            cinfo.scale_num = 1;
            cinfo.scale_denom = 8;
            jpeg_start_decompress(&cinfo);
            std::vector<JSAMPLE> row(size_t(cinfo.output_width) * size_t(cinfo.output_components));
            JSAMPROW rows[1] = {row.data()};
            while (cinfo.output_scanline < cinfo.output_height)
                jpeg_read_scanlines(&cinfo, rows, 1);
            jpeg_finish_decompress(&cinfo);
            jpeg_destroy_decompress(&cinfo);
            std::fclose(in);
        }
        return true;
    });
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
            if (s.expected != kThumbnailDone)
                continue;
            const double floor = LibraryDcOnlyPerSecond(*s.files);
            std::printf("%-24s the library's 1/8 decode alone %7.1f files/s   ratio %.2f (the most a thumbnail "
                        "from the scan can reach)\n", "", floor, floor / vips);
            std::printf("goal: without EXIF thumbnail at least 1.5 x vipsthumbnail: %s\n",
                        ours >= 1.5 * vips ? "met" : "NOT met");
        }
    }
    std::system(("rm -rf '" + root + "'").c_str());
    return failures ? 1 : 0;
}
