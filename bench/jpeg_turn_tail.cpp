// The memory a lossless turn costs for what follows the picture: a photo
// followed by a motion photo's video of the given size is turned in a child
// process, once with a video of 1 MiB and once with the given size. Printed:
// the child's peak resident memory above what it held before the turn, and
// the difference the longer video made, as a share of its size. Goal: about
// 0 (what follows is copied in blocks, never held). Measured at 60 MiB:
// 0.000 (11.2 MiB either way for a 1600 x 1200 photo of 422 KiB); the turn
// that read the whole file (and then dropped the video) took 1.033.
//
// Usage: bench_jpeg_turn_tail [MiB, default 60]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "imagecore/JpegRotate.h"
#include "imagecore/support/PhotoTails.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? size_t(std::atol(argv[1])) : 60;
    char pattern[] = "/tmp/jpeg_turn_tail.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern, path = folder + "/motion.jpg";
    OwnedBitmap32 picture;
    if (!testjpeg::MakePicture(&picture, 1600, 1200))
        return 1;
    const std::vector<uint8_t> photo = testjpeg::Encode(picture, 90, true);
    std::printf("peak memory of turning a photo of %zu KiB followed by a video\n", photo.size() >> 10);
    long growth[2] = {-1, -1};
    const size_t sizes[2] = {1, mib};
    for (int i = 0; i < 2; ++i) {
        if (!testjpeg::WriteBytes(path, testtail::MotionPhoto(photo, testtail::Mp4(sizes[i] << 20))))
            return 1;
        growth[i] = bench::ChildPeakGrowthKib([&] { return RotateJpegLossless(plat::FromUtf8(path).c_str(), 1) == 1; });
        std::printf("video %4zu MiB: %8ld KiB\n", sizes[i], growth[i]);
    }
    std::filesystem::remove_all(folder);
    if (growth[0] < 0 || growth[1] < 0)
        return 1;
    std::printf("the longer video's share: %.3f\n",
                double(growth[1] - growth[0]) / double((sizes[1] - sizes[0]) << 10));
    return 0;
}
