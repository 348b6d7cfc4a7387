// Exposure alignment and HDR merge on three 12-megapixel photo-like
// exposures made here (dark, middle, and a bright one shifted by (9, -5)
// pixels and turned by 0.3 degrees): the alignment time of CShakeMap, the
// megapixels per second of CHDRMerge, beside OpenCV's bitmap alignment and
// exposure fusion on the same pictures (through bench/hdr_merge_opencv.py
// with the system's python3, when python3-opencv is installed) and a plain
// copy of the three pictures as the memory bound. Best of several runs.
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "filters/ExposureAlign.h"
#include "filters/HDRMerge.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
// The same count goes to the script on its command line, so both sides take their best of equally
// many runs.
constexpr int kRuns = 3;
// Shared by MakeExposure, which applies the movement, and by the corner check in main, which
// measures the fit against it. The turn is about pixel (0, 0), not the centre.
constexpr double kShiftX = 9, kShiftY = -5, kTurnDegrees = 0.3;

bool MakeScene(Bitmap32* scene) {
    return bench::MakePhoto(scene, kWidth, kHeight) && bench::AddRandomTexture(scene);
}

// The scene at another exposure (a gain on the 8-bit values), optionally
// moved and turned: picture(T(x, y)) = scene(x, y).
bool MakeExposure(const Bitmap32& scene, double gain, bool moved, Bitmap32* out) {
    if (!out->Create(kWidth, kHeight))
        return false;
    const double a = kTurnDegrees * 3.14159265358979323846 / 180;
    const double c = std::cos(a), s = std::sin(a);
    // An unmoved exposure samples through the record's default values, so these have to stand for
    // the identity.
    MergeSourceRecord inverse;  // T^-1
    if (moved) {
        inverse.m11 = c;
        inverse.m12 = s;
        // The shift is undone before the turn, so it is itself turned back: about (-8.97, 5.05)
        // here. Picture pixel (9, 0) then reads the scene at about (0.03, 5.00).
        inverse.tx = -(c * kShiftX + s * kShiftY);
        inverse.m21 = -s;
        inverse.m22 = c;
        inverse.ty = -(-s * kShiftX + c * kShiftY);
    }
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* p = out->pixels + size_t(y) * kWidth * 4;
        for (uint32_t x = 0; x < kWidth; ++x, p += 4) {
            uint8_t sample[4] = {0, 0, 0, 255};
            SampleAffine(&scene, int32_t(x), int32_t(y), &inverse, sample);
            // The product is cut off, not rounded. At a gain of 1.35 a value of 188 gives 253 and
            // everything from 189 up clips to 255, so the bright exposure loses its highlights as
            // an overexposed photo does; at 0.55 white falls to 140.
            for (int ch = 0; ch < 3; ++ch)
                p[ch] = uint8_t(std::min(255.0, sample[ch] * gain));
            p[3] = 255;
        }
    }
    return true;
}

// Writes the pixels alone, 4 bytes each and without a header (48,000,000 bytes a picture), so the
// reader must be told width and height separately.
bool WriteRaw(const Bitmap32& b, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(b.pixels, 1, b.byteSize, f) == b.byteSize;
    // Closing comes first in the condition so that the file is closed after a short write too. Its
    // result counts because buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// OpenCV's two times, or -1 each when the script cannot run.
void OpenCvTimes(const std::vector<std::string>& files, double* align, double* fusion) {
    *align = *fusion = -1;
    std::string command = "/usr/bin/python3 '" ORBISCA_SOURCE_DIR "/bench/hdr_merge_opencv.py' " +
                          std::to_string(kWidth) + " " + std::to_string(kHeight) + " " + std::to_string(kRuns);
    for (const std::string& f : files)
        command += " '" + f + "'";
    // A missing interpreter or module thus stays silent: no line matches below and both times
    // remain -1.
    command += " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return;
    char line[128];
    while (std::fgets(line, sizeof line, pipe)) {
        double v = 0;
        if (std::sscanf(line, "align %lf", &v) == 1)
            *align = v;
        else if (std::sscanf(line, "fusion %lf", &v) == 1)
            *fusion = v;
    }
    pclose(pipe);
}

}  // namespace

int main() {
    OwnedBitmap32 scene, dark, middle, bright;
    if (!MakeScene(&scene) || !MakeExposure(scene, 0.55, false, &dark) || !MakeExposure(scene, 1.0, false, &middle) ||
        !MakeExposure(scene, 1.35, true, &bright)) {
        std::fprintf(stderr, "cannot make the pictures\n");
        return 1;
    }
    // 12 for this size. Every rate counts the pixels of one picture, also where three sources are
    // read, so a step of 0.5 s shows 24 MP/s.
    const double megapixels = kWidth * double(kHeight) / 1e6;

    // Alignment of the moved exposure against the middle one.
    MergeSourceRecord found;
    const double alignSeconds = bench::BestSeconds(
        [&] {
            // A new object for each run, so that no run profits from what an earlier one left in
            // it.
            CShakeMap map;
            ShakeMapParams params;
            params.wideGate = 1;
            params.reference = &middle;
            params.picture = &bright;
            map.m_pParams = &params;
            if (!map.Run())
                return false;
            // Kept outside the timed function because both the merge and the corner check below
            // need the transform.
            found = map.m_result;
            return true;
        },
        kRuns);

    OwnedBitmap64 dark64, middle64, bright64, merged;
    // The conversion is done before the clock starts and is not part of the merge time.
    if (!dark64.FromBitmap32(&dark, kColourModeSrgb) || !middle64.FromBitmap32(&middle, kColourModeSrgb) ||
        !bright64.FromBitmap32(&bright, kColourModeSrgb)) {
        std::fprintf(stderr, "cannot convert the pictures\n");
        return 1;
    }
    HDRMergeParams block;
    InitHDRMergeParams(&block);
    block.sourceCount = 3;
    block.dark = &dark64;
    block.middle = &middle64;
    block.bright = &bright64;
    block.base = &middle64;
    block.enhancement = 60;
    block.highlightWeight = 90;
    block.shadowWeight = 90;
    block.radius = 8;
    // The measured transform is used, not the true one, so the alignment has to run first. The
    // dark exposure was never moved and gets none.
    block.brightAlign = found;
    const double mergeSeconds = bench::BestSeconds(
        [&] {
            CHDRMerge merge;
            merge.m_pSource = &middle64;
            merge.m_pTarget = &merged;
            merge.m_pParams = &block;
            return merge.Run() == 1;
        },
        kRuns);
    OwnedBitmap64 copies[3];
    const double copySeconds = bench::BestSeconds(
        [&] {
            return copies[0].CopyFrom(&dark64) && copies[1].CopyFrom(&middle64) && copies[2].CopyFrom(&bright64);
        },
        kRuns);

    // An array, not a pointer to the literal, because mkdtemp writes the final name over the six X
    // characters.
    char folder[] = "/tmp/hdr_merge_benchXXXXXX";
    double cvAlign = -1, cvFusion = -1;
    if (mkdtemp(folder)) {
        std::vector<std::string> files;
        const Bitmap32* pictures[3] = {&dark, &middle, &bright};
        bool written = true;
        for (int i = 0; i < 3; ++i) {
            // The name is listed before the write, so a file left incomplete by a failure is
            // unlinked as well; rmdir removes only an empty folder.
            files.push_back(std::string(folder) + "/exposure" + std::to_string(i) + ".raw");
            written = written && WriteRaw(*pictures[i], files.back());
        }
        if (written)
            OpenCvTimes(files, &cvAlign, &cvFusion);
        for (const std::string& f : files)
            unlink(f.c_str());
        rmdir(folder);
    }

    // How far the fitted transform is from the true one at the corners.
    double worst = 0;
    const double a = kTurnDegrees * 3.14159265358979323846 / 180, c = std::cos(a), s = std::sin(a);
    // The four corners suffice: the difference of two affine maps is itself affine, and its length
    // over a rectangle is greatest at a corner. The true place of corner (3999, 0) is about
    // (4007.95, 15.94), where the turn moves it by 21 pixels, more than the shift does.
    for (const double x : {0.0, kWidth - 1.0})
        for (const double y : {0.0, kHeight - 1.0}) {
            const double ex = c * x - s * y + kShiftX, ey = s * x + c * y + kShiftY;
            const double fx = found.m11 * x + found.m12 * y + found.tx, fy = found.m21 * x + found.m22 * y + found.ty;
            worst = std::max(worst, std::hypot(fx - ex, fy - ey));
        }

    std::printf("pictures: three %u x %u exposures, photo-like; best of %d runs; %d threads\n\n", kWidth, kHeight,
                kRuns, plat::ProcessorCount());
    std::printf("%-40s %10s %10s\n", "step", "seconds", "MP/s");
    auto row = [&](const char* name, double seconds, double mp) {
        if (seconds < 0)
            std::printf("%-40s %10s %10s\n", name, "n/a", "n/a");
        else
            std::printf("%-40s %10.3f %10.1f\n", name, seconds, mp / seconds);
    };
    row("CShakeMap alignment (one pair)", alignSeconds, megapixels);
    // AlignMTB finds a whole-pixel shift only, while the line above also fits the turn, so the two
    // times are not for equal work.
    row("OpenCV AlignMTB shift (one pair)", cvAlign, megapixels);
    row("CHDRMerge (three sources)", mergeSeconds, megapixels);
    row("OpenCV MergeMertens (three sources)", cvFusion, megapixels);
    row("copy of the three 16-bit sources", copySeconds, megapixels);
    std::printf("\nalignment error at the corners: %.2f pixels (factor %.3f)\n", worst, found.factor);
    // Below 1 means faster than OpenCV. The ratio is left out when either time is missing.
    if (alignSeconds > 0 && cvAlign > 0)
        std::printf("alignment time / OpenCV's: %.2f\n", alignSeconds / cvAlign);
    if (mergeSeconds > 0 && cvFusion > 0)
        std::printf("merge time / OpenCV's fusion: %.2f (goal: at most 1)\n", mergeSeconds / cvFusion);
    return 0;
}
