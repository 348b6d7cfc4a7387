// The JPEG file-size optimiser on a 12-megapixel photo-like picture, for
// targets of 0.5, 1.5 and 4 MB, in the same run:
// - encoding only (as the JPEG save dialog's size search does): the quality
//   search (policy 2, from quality 100) and the picture shrink (policy 1),
//   beside a plain bisection over libjpeg-turbo's quality with TurboJPEG into
//   memory, 4:2:0 like ours;
// - writing the file (as the save dialogs and the batch do): the quality
//   search beside a quality bisection with cjpeg from a PPM file to the same
//   target, when cjpeg is installed.
// Each time is the best of several runs. The peak is the resident memory of
// one more run in a process of its own: ours a new start of this program that
// makes the picture and runs once (--peak), cjpeg at the quality found.
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "filters/JpegOptimize.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/PixelRecords.h"
#include "platform/Text.h"

#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr int kRuns = 5;
constexpr double kMiB = 1024.0 * 1024.0;

struct Outcome {
    int32_t encodes = 0;
    int32_t quality = 0;  // policy 2 and the bisections
    int32_t passes = 0;   // policy 1
    int64_t bytes = 0;
    uint32_t width = 0, height = 0;
    double seconds = -1;
    double peakMiB = -1;  // the whole process
    double heldMiB = -1;  // ours: before the run, the picture made
};

// One optimiser run from quality 100; into a file when `path` is given.
bool Optimise(const Bitmap32& photo, uint8_t policy, int32_t targetKB, const std::string& path, Outcome* out) {
    JpegSaveOptions options;
    OwnedBitmap32 work;
    options.source = const_cast<Bitmap32*>(&photo);
    options.work = &work;
    options.quality = 100;
    options.sizePolicy = policy;
    options.targetKB = targetKB;
    options.outputFlags = kJpegEncodeOnly;
    if (!path.empty()) {
        options.outputFlags = kJpegWriteFile;
        plat::StrCopy(options.path, std::size(options.path), plat::FromUtf8(path));
    }
    CJpegOptimize op;
    op.m_pParams = &options;
    if (!op.Run())
        return false;
    out->encodes = op.m_nTrialEncodes;
    out->quality = op.m_nChosenQuality ? op.m_nChosenQuality : 100;
    out->passes = op.m_nTrialEncodes - 1;
    out->width = work.width;
    out->height = work.height;
    out->bytes = op.m_nEncodedSize;
    if (!path.empty()) {
        // A run that writes the file leaves the prepared picture in the work picture.
        ImageHeader header;
        if (!ProbeImageFile(plat::FromUtf8(path).c_str(), &header))
            return false;
        out->width = header.width;
        out->height = header.height;
        out->bytes = int64_t(std::filesystem::file_size(path));
    }
    return true;
}

// The --peak run: the picture made, one optimiser run; the peak resident
// memory of the process and what it held before the run, in MiB, go to `report`.
int PeakRun(uint8_t policy, int32_t targetKB, const std::string& path, const std::string& report) {
    OwnedBitmap32 photo;
    Outcome unused;
    if (!bench::MakePhoto(&photo, kWidth, kHeight))
        return 1;
    const double before = bench::StatusMiB("VmRSS:");
    if (!Optimise(photo, policy, targetKB, path == "-" ? std::string() : path, &unused))
        return 1;
    FILE* f = std::fopen(report.c_str(), "w");
    return f && std::fprintf(f, "%.1f %.1f\n", bench::StatusMiB("VmHWM:"), before) > 0 && std::fclose(f) == 0 ? 0 : 1;
}

Outcome RunOptimiser(const Bitmap32& photo, uint8_t policy, int32_t targetKB, const std::string& folder,
                     const std::string& path = {}) {
    Outcome out;
    out.seconds = bench::BestSeconds([&] { return Optimise(photo, policy, targetKB, path, &out); }, kRuns);
    const std::string report = folder + "/peak.txt";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    if (bench::RunProgram({self, "--peak", std::to_string(policy), std::to_string(targetKB), path.empty() ? "-" : path,
                           report})) {
        FILE* f = std::fopen(report.c_str(), "r");
        if (f && std::fscanf(f, "%lf %lf", &out.peakMiB, &out.heldMiB) != 2)
            out.peakMiB = -1;
        if (f)
            std::fclose(f);
    }
    return out;
}

// The highest quality whose file fits, by bisection over 1 .. 100; `size`
// encodes at a quality and gives the byte count, -1 on failure.
template <typename Size>
bool BisectQuality(int64_t target, Size size, Outcome* out) {
    int lo = 1, hi = 100;
    int64_t fitting = 0;
    out->encodes = 0;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        const int64_t s = size(mid);
        ++out->encodes;
        if (s < 0)
            return false;
        if (s <= target) {
            lo = mid;
            fitting = s;
        } else {
            hi = mid - 1;
        }
    }
    out->quality = lo;
    if (!fitting) {
        fitting = size(lo);
        ++out->encodes;
    }
    out->bytes = fitting;
    return fitting > 0;
}

Outcome BisectTurbo(const Bitmap32& photo, int64_t target) {
    Outcome out;
    tjhandle handle = tjInitCompress();
    if (!handle)
        return out;
    auto size = [&](int q) -> int64_t {
        unsigned char* buffer = nullptr;
        unsigned long length = 0;
        const int rc = tjCompress2(handle, photo.pixels, int(photo.width), 0, int(photo.height), TJPF_BGRX, &buffer,
                                   &length, TJSAMP_420, q, 0);
        tjFree(buffer);
        return rc == 0 ? int64_t(length) : -1;
    };
    out.seconds = bench::BestSeconds([&] { return BisectQuality(target, size, &out); }, kRuns);
    tjDestroy(handle);
    return out;
}

// cjpeg from the PPM file; every trial is a file, and the last one that fits
// is kept as the result.
Outcome BisectCjpeg(const std::string& ppm, const std::string& folder, int64_t target) {
    Outcome out;
    const std::string trial = folder + "/trial.jpg", result = folder + "/cjpeg.jpg";
    auto command = [&](int q) -> std::vector<std::string> {
        return {"cjpeg", "-quality", std::to_string(q), "-outfile", trial, ppm};
    };
    auto size = [&](int q) -> int64_t {
        if (!bench::RunProgram(command(q)))
            return -1;
        std::error_code error;
        const int64_t bytes = int64_t(std::filesystem::file_size(trial, error));
        if (error)
            return -1;
        if (bytes <= target)
            std::filesystem::rename(trial, result, error);
        return error ? -1 : bytes;
    };
    out.seconds = bench::BestSeconds([&] { return BisectQuality(target, size, &out); }, kRuns);
    out.peakMiB = bench::ProgramPeakMiB(command(out.quality), folder + "/time.txt");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--peak")
        return PeakRun(uint8_t(std::atoi(argv[2])), std::atoi(argv[3]), argv[4], argv[5]);
    OwnedBitmap32 photo;
    if (!bench::MakePhoto(&photo, kWidth, kHeight)) {
        std::fprintf(stderr, "cannot make the picture\n");
        return 1;
    }
    char folderTemplate[] = "/tmp/orbisca-bench-jpegopt.XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate, ppm = folder + "/photo.ppm", ours = folder + "/ours.jpg";
    const bool cjpeg = bench::RunProgram({"sh", "-c", "command -v cjpeg"}) && bench::WritePpm(photo, ppm);
    const double pictureMiB = double(photo.byteSize) / kMiB;
    std::printf("picture: %u x %u, photo-like, %.1f MiB; best of %d runs; sizes in bytes; peak: resident memory\n"
                "of a process that makes the picture and runs once (cjpeg: of its process)\n\n",
                kWidth, kHeight, pictureMiB, kRuns);
    std::printf("%-7s %-28s %8s %12s %10s %12s %9s %9s\n", "target", "method", "encodes", "quality/pass", "bytes",
                "picture", "seconds", "peak MiB");
    bool metEncode = true, metFile = cjpeg, metMemory = true;
    for (const double mb : {0.5, 1.5, 4.0}) {
        const int32_t targetKB = int32_t(mb * 1024);
        const int64_t target = int64_t(targetKB) * 1024;
        const Outcome search = RunOptimiser(photo, kJpegPolicySearch, targetKB, folder);
        const Outcome shrink = RunOptimiser(photo, kJpegPolicyShrink, targetKB, folder);
        const Outcome turbo = BisectTurbo(photo, target);
        const Outcome file = RunOptimiser(photo, kJpegPolicySearch, targetKB, folder, ours);
        const Outcome shrinkFile = RunOptimiser(photo, kJpegPolicyShrink, targetKB, folder, ours);
        const Outcome tool = cjpeg ? BisectCjpeg(ppm, folder, target) : Outcome{};
        auto row = [&](const char* method, const Outcome& o, bool passes) {
            char dims[32];
            std::snprintf(dims, sizeof dims, "%ux%u", o.width ? o.width : kWidth, o.height ? o.height : kHeight);
            std::printf("%4.1f MB %-28s %8d %12d %10lld %12s %9.3f %9.1f\n", mb, method, o.encodes,
                        passes ? o.passes : o.quality, static_cast<long long>(o.bytes), dims, o.seconds, o.peakMiB);
        };
        row("policy 2 (search), memory", search, false);
        row("policy 1 (shrink), memory", shrink, true);
        row("bisection, TurboJPEG", turbo, false);
        row("policy 2 (search), file", file, false);
        row("policy 1 (shrink), file", shrinkFile, true);
        if (cjpeg)
            row("bisection, cjpeg, file", tool, false);
        const bool sameQuality = search.quality == turbo.quality;
        const bool fewEncodes = search.encodes <= turbo.encodes + 2;
        const double ratio = turbo.seconds > 0 ? search.seconds / turbo.seconds : -1;
        std::printf("        policy 2 vs TurboJPEG: quality %s, %+d encodes, time x %.2f\n",
                    sameQuality ? "same" : "DIFFERENT", search.encodes - turbo.encodes, ratio);
        metEncode = metEncode && sameQuality && fewEncodes && ratio > 0 && ratio <= 1.5;
        if (cjpeg) {
            const double fileRatio = tool.seconds > 0 && file.seconds > 0 ? file.seconds / tool.seconds : -1;
            std::printf("        policy 2 file vs cjpeg: quality %s, time x %.2f\n",
                        file.quality == tool.quality ? "same" : "DIFFERENT", fileRatio);
            metFile = metFile && file.quality == tool.quality && fileRatio > 0 && fileRatio <= 1.1;
        }
        std::printf("        policy 2 file peak: %.1f MiB = the picture (%.1f MiB) + %.1f MiB (%.1f MiB held before "
                    "the run); cjpeg %.1f MiB\n\n",
                    file.peakMiB, pictureMiB, file.peakMiB - pictureMiB, file.heldMiB, tool.peakMiB);
        metMemory = metMemory && file.peakMiB > 0 && file.peakMiB <= pictureMiB + 64;
    }
    std::printf("goal (encoding only: same quality, at most 2 encodes more, within 1.5 x TurboJPEG's time): %s\n",
                metEncode ? "met" : "NOT met");
    std::printf("goal (file: same quality, within 1.1 x the time of the cjpeg bisection): %s\n",
                cjpeg ? (metFile ? "met" : "NOT met") : "not measured, cjpeg missing");
    std::printf("goal (file: peak memory at most the picture + 64 MiB): %s\n", metMemory ? "met" : "NOT met");
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return 0;
}
