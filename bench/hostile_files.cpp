// The processor time and peak memory of each hand-made hostile file
// (tests/fuzz/HostileFiles.h) through the program's own loaders and decode
// budget: the whole picture, then the album's thumbnail of 200 pixels by both
// of its routes (the files of the lossless turn's harness: a quarter turn).
// Each file runs in a child process of its own, measured as `/usr/bin/time -v`
// measures one; a file may also be given alone:
//
//   bench_hostile_files                 every hostile file, one line each
//   bench_hostile_files --load PATH     one file, for /usr/bin/time -v; prints
//                                       a hash of the loaded picture's pixels
//   bench_hostile_files --turn PATH     the album's lossless quarter turn of a
//                                       copy of one JPEG, for /usr/bin/time -v
#include "fuzz/HostileFiles.h"

#include "imagecore/ImageFile.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/PixelRecords.h"
#include "platform/Text.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

int LoadOne(const std::string& path) {
    const std::u16string wide = plat::FromUtf8(path);
    OwnedBitmap32 picture;
    const int loaded = LoadImageFile(wide.c_str(), &picture);
    int thumbnails = 0;
    for (const bool itself : {false, true}) {
        ThumbnailContext context;
        OwnedBitmap32 thumbnail;
        thumbnails += LoadThumbnail(&context, wide.c_str(), 200, &thumbnail, itself) != kThumbnailFailed;
    }
    // The pixels' FNV-1a hash, to tell a decode that changed from one that did not.
    uint64_t hash = 14695981039346656037ull;
    for (uint32_t i = 0; loaded && i < picture.byteSize; ++i)
        hash = (hash ^ picture.pixels[i]) * 1099511628211ull;
    std::printf("%s: loaded %d (%ux%u, pixels %016llx), thumbnails %d\n", path.c_str(), loaded, picture.width,
                picture.height, static_cast<unsigned long long>(hash), thumbnails);
    return 0;
}

int TurnOne(const std::string& path) {
    const std::string copy = path + ".turned.jpg";
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    LosslessTurnRefusal why = LosslessTurnRefusal::kNone;
    const int turned = RotateJpegLossless(plat::FromUtf8(copy).c_str(), 1, &why);
    std::printf("%s: turned %d (refusal %d)\n", path.c_str(), turned, int(why));
    std::filesystem::remove(copy);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0)
        return LoadOne(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--turn") == 0)
        return TurnOne(argv[2]);
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("orbisca-hostile-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::printf("%-52s %8s %10s\n", "file", "cpu s", "peak MiB");
    for (const hostile::File& f : hostile::All()) {
        if (std::strcmp(f.harness, "IcoFile") == 0 || std::strcmp(f.harness, "RawFile") == 0)
            continue;  // no extension loads an icon; RAW files take the camera decoder
        const std::string path = (folder / f.name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()),
                                                     std::streamsize(f.bytes.size()));
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stdout);
            _exit(std::strcmp(f.harness, "JpegRotate") == 0 ? TurnOne(path) : LoadOne(path));
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        std::printf("%-52s %8.2f %10.1f%s\n", f.name, cpu, double(usage.ru_maxrss) / 1024,
                    WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");
        std::fflush(stdout);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
