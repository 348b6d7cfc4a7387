// What a PNG's metadata read (ReadExif, as the album reads a photo) costs
// when the file holds very many empty chunks, against the same picture
// without them measured in the same run, and how soon a read whose thread is
// told to stop ends. The walk reads the file in blocks and holds no more
// chunks than the PNG library keeps: its time should grow with the file's
// bytes at memory speed, and a stopped read end at once.
//
// Measured on a machine shared with other builds (ms; best of 3 / one run
// before, when the walk read each chunk's head with a seek and a read of its
// own and never looked at the stop):
//   plain 0.05 / 5.8; 10,000 empty chunks (120 KB) 0.1 / 69; 100,000
//   (1.2 MB) 0.5 to 0.9 / 872; 4,000,000 (48 MB) 19 to 30 / 30,664. The
//   largest told to stop after 5 ms: ended after 6 to 17 ms (the stopping
//   thread's own wake-up on the loaded machine counts in it).
//
// Usage: bench_png_metadata_read [runs, default 3]
#include "BenchSupport.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/PngChunks.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/support/TestJpeg.h"
#include "imagecore/support/TestPng.h"
#include "platform/Text.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

double ReadMs(const std::u16string& path, int runs) {
    return 1e3 * bench::BestSeconds(
                     [&] {
                         CExifData record;
                         InitExifData(&record);
                         ReadExif(&record, path.c_str());
                         ReleaseExifData(&record);
                         return true;
                     },
                     runs);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string folder = std::filesystem::temp_directory_path() / "bench_png_metadata_read";
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> plain = testpng::WithTexts({{"Title", "a photo"}});
    const std::vector<uint8_t> one = EmptyPngChunk(PngChunkType("prVt"));
    double plainMs = 0;
    std::u16string largest;
    for (const size_t count : {size_t(0), size_t(10000), size_t(100000), size_t(4000000)}) {
        std::vector<uint8_t> png = plain, chunks;
        chunks.reserve(one.size() * count);
        for (size_t i = 0; i < count; ++i)
            chunks.insert(chunks.end(), one.begin(), one.end());
        InsertPngChunks(png, chunks);
        const std::string path = folder + "/chunks-" + std::to_string(count) + ".png";
        testjpeg::WriteBytes(path, png);
        largest = plat::FromUtf8(path);
        const double ms = ReadMs(largest, runs);
        if (count == 0)
            plainMs = ms;
        std::printf("%9zu empty chunks (%9zu bytes): read %8.2f ms, %6.1f x plain\n", count, png.size(), ms,
                    plainMs > 0 ? ms / plainMs : 0.0);
    }
    // A read of the largest told to stop 5 ms after it starts.
    std::atomic<bool> stop{false};
    const CxStopScope scope(&stop);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
    });
    std::printf("the largest, told to stop after 5 ms: ended after %.2f ms\n", ReadMs(largest, 1));
    stopper.join();
    std::filesystem::remove_all(folder);
    return 0;
}
