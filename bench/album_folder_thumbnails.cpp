// The album's 200-pixel thumbnails of a folder of 12-megapixel JPEGs (or of
// 24-megapixel PNGs), one thread, as the thumbnail loader makes them: the
// time per photo of the best of several rounds, after one round that brings
// the files into the page cache, and the process's peak memory. The folder is
// kept between runs; photos missing from it are made first by ImageMagick
// (fractal scenes; JPEGs 4:2:0, a quarter of them progressive, half with a
// camera-style EXIF thumbnail written by exiftool; PNGs 8-bit RGB, every
// fifth with alpha), so that the files come from other programs than ours. To
// compare two builds, run each build's program on the same folder in turn.
//
// Usage: bench_album_folder_thumbnails FOLDER [photos, default 200] [jpg|png]
#include "imagecore/ImageFile.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "bench/BenchSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kThumbSize = 200;
constexpr int kRounds = 3;

constexpr int kScenes = 20;  // fractal scenes; the other photos are shifted, recoloured copies

// Photo i of the folder, made when missing (from `scene`, photo i % kScenes,
// past the scenes); false when a tool failed.
bool MakePng(const std::string& path, int i, const std::string& scene) {
    if (std::filesystem::exists(path))
        return true;
    const std::string scratch = path + ".part.png";
    std::vector<std::string> convert = {"convert", "-seed", std::to_string(i + 1), "-size", "6000x4000",
                                        "plasma:fractal", "-blur", "0x1"};
    if (i >= kScenes)
        convert = {"convert", scene, "-roll", "+" + std::to_string(i * 37 % 6000) + "+" + std::to_string(i * 53 % 4000),
                   "-modulate", "100," + std::to_string(80 + i % 40) + "," + std::to_string(i * 7 % 200)};
    if (i % 5 == 4)
        convert.insert(convert.end(), {"-alpha", "set", "-channel", "A", "-evaluate", "set", "80%", "+channel"});
    convert.insert(convert.end(), {"-depth", "8", "-define", "png:compression-level=3", scratch});
    if (!bench::RunProgram(convert))
        return false;
    std::filesystem::rename(scratch, path);
    return true;
}

bool MakePhoto(const std::string& path, int i, const std::string& scene) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0)
        return MakePng(path, i, scene);
    if (std::filesystem::exists(path))
        return true;
    const std::string scratch = path + ".part.jpg";
    std::vector<std::string> convert = {"convert", "-seed", std::to_string(i + 1), "-size", "4000x3000",
                                        "plasma:fractal", "-blur", "0x1"};
    if (i >= kScenes)
        convert = {"convert", scene, "-roll", "+" + std::to_string(i * 37 % 4000) + "+" + std::to_string(i * 53 % 3000),
                   "-modulate", "100," + std::to_string(80 + i % 40) + "," + std::to_string(i * 7 % 200)};
    convert.insert(convert.end(), {"-quality", std::to_string(85 + i % 10), "-sampling-factor", "2x2"});
    if (i % 4 == 3)
        convert.insert(convert.end(), {"-interlace", "JPEG"});
    convert.push_back(scratch);
    if (!bench::RunProgram(convert))
        return false;
    if (i % 2 == 0) {
        const std::string thumb = path + ".thumb.jpg";
        const bool ok = bench::RunProgram({"convert", scratch, "-thumbnail", "160x120", "-quality", "80", thumb}) &&
                        bench::RunProgram({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + thumb,
                                           scratch});
        std::filesystem::remove(thumb);
        if (!ok)
            return false;
    }
    std::filesystem::rename(scratch, path);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [photos]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    const std::string kind = argc > 3 ? argv[3] : "jpg";
    if (kind != "jpg" && kind != "png") {
        std::fprintf(stderr, "the kind is jpg or png\n");
        return 2;
    }
    std::filesystem::create_directories(folder);
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/photo%03d.%s", i, kind.c_str());
        files.push_back(folder + name);
    }
    // The missing photos, the scenes first, by as many tool processes at once
    // as there are processors.
    std::atomic<int> failed{0};
    for (const auto& [first, last] : {std::pair{0, std::min(count, kScenes)}, std::pair{kScenes, count}}) {
        std::atomic<int> next{first};
        std::vector<std::thread> makers;
        for (int t = 0; t < plat::ProcessorCount(); ++t)
            makers.emplace_back([&] {
                for (int i; (i = next++) < last;)
                    if (!MakePhoto(files[size_t(i)], i, files[size_t(i % kScenes)]))
                        ++failed;
            });
        for (std::thread& m : makers)
            m.join();
    }
    if (failed > 0) {
        std::fprintf(stderr, "could not make %d photos (ImageMagick and exiftool are needed)\n", failed.load());
        return 1;
    }

    plat::ParallelismLimit oneThread(1);
    ThumbnailContext context;
    int exif = 0;
    const double seconds = bench::BestSeconds(
        [&] {
            exif = 0;
            for (const std::string& f : files) {
                Bitmap32 thumb;
                const int r = LoadThumbnail(&context, plat::FromNativePath(f).c_str(), kThumbSize, &thumb, false);
                const bool made = r != kThumbnailFailed && thumb.width == kThumbSize;
                ReleasePixels(&thumb);
                if (!made)
                    return false;
                exif += r == kThumbnailFromExif;
            }
            return true;
        },
        kRounds);
    if (seconds <= 0) {
        std::printf("a thumbnail failed\n");
        return 1;
    }
    std::printf("%d photos (%d from their EXIF thumbnail): %.2f ms a photo, %.2f s the folder, peak %.0f MiB\n",
                count, exif, 1000 * seconds / count, seconds, bench::StatusMiB("VmHWM:"));
    return 0;
}
