// The JPEG file-size optimiser on a 12-megapixel photo-like picture, for
// targets of 0.5, 1.5 and 4 MB: the quality search (policy 2, from quality
// 100) and the picture shrink (policy 1), both encoding only (as the JPEG
// save dialog's size search does), beside a plain bisection over
// libjpeg-turbo's quality with TurboJPEG into memory, 4:2:0 like ours, in the
// same run. Each time is the best of several runs.
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "filters/JpegOptimize.h"
#include "imagecore/PixelRecords.h"

#include <turbojpeg.h>

#include <cstdint>
#include <cstdio>

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;
constexpr int kRuns = 5;

struct Outcome {
    int32_t encodes = 0;
    int32_t quality = 0;  // policy 2 and the bisection
    int32_t passes = 0;   // policy 1
    int64_t bytes = 0;
    uint32_t width = 0, height = 0;
    double seconds = -1;
};

Outcome RunOptimiser(const Bitmap32& photo, uint8_t policy, int32_t targetKB) {
    Outcome out;
    out.seconds = bench::BestSeconds(
        [&] {
            JpegSaveOptions options;
            OwnedBitmap32 work;
            options.source = const_cast<Bitmap32*>(&photo);
            options.work = &work;
            options.quality = 100;
            options.sizePolicy = policy;
            options.targetKB = targetKB;
            options.outputFlags = kJpegEncodeOnly;
            CJpegOptimize op;
            op.m_pParams = &options;
            if (!op.Run())
                return false;
            out.encodes = op.m_nTrialEncodes;
            out.quality = op.m_nChosenQuality ? op.m_nChosenQuality : 100;
            out.passes = op.m_nTrialEncodes - 1;
            out.bytes = op.m_nEncodedSize;
            out.width = work.width;
            out.height = work.height;
            return true;
        },
        kRuns);
    return out;
}

// The highest quality whose file fits, by bisection over 1 .. 100.
Outcome Bisect(const Bitmap32& photo, int64_t target) {
    Outcome out;
    tjhandle handle = tjInitCompress();
    if (!handle)
        return out;
    out.seconds = bench::BestSeconds(
        [&] {
            int encodes = 0;
            int64_t fitting = 0;
            auto size = [&](int q) -> int64_t {
                unsigned char* buffer = nullptr;
                unsigned long length = 0;
                ++encodes;
                const int rc = tjCompress2(handle, photo.pixels, int(photo.width), 0, int(photo.height), TJPF_BGRX,
                                           &buffer, &length, TJSAMP_420, q, 0);
                tjFree(buffer);
                return rc == 0 ? int64_t(length) : -1;
            };
            int lo = 1, hi = 100;
            while (lo < hi) {
                const int mid = (lo + hi + 1) / 2;
                const int64_t s = size(mid);
                if (s < 0)
                    return false;
                if (s <= target) {
                    lo = mid;
                    fitting = s;
                } else {
                    hi = mid - 1;
                }
            }
            out.quality = lo;
            out.encodes = encodes;
            out.bytes = fitting ? fitting : size(lo);
            return true;
        },
        kRuns);
    tjDestroy(handle);
    return out;
}

}  // namespace

int main() {
    OwnedBitmap32 photo;
    if (!bench::MakePhoto(&photo, kWidth, kHeight)) {
        std::fprintf(stderr, "cannot make the picture\n");
        return 1;
    }
    std::printf("picture: %u x %u, photo-like; best of %d runs; sizes in bytes\n\n", kWidth, kHeight, kRuns);
    std::printf("%-7s %-26s %8s %12s %10s %12s %9s\n", "target", "method", "encodes", "quality/pass", "bytes",
                "picture", "seconds");
    bool met = true;
    for (const double mb : {0.5, 1.5, 4.0}) {
        const int32_t targetKB = int32_t(mb * 1024);
        const int64_t target = int64_t(targetKB) * 1024;
        const Outcome search = RunOptimiser(photo, kJpegPolicySearch, targetKB);
        const Outcome shrink = RunOptimiser(photo, kJpegPolicyShrink, targetKB);
        const Outcome bisect = Bisect(photo, target);
        auto row = [&](const char* method, const Outcome& o, bool passes) {
            char dims[32];
            std::snprintf(dims, sizeof dims, "%ux%u", o.width ? o.width : kWidth, o.height ? o.height : kHeight);
            std::printf("%4.1f MB %-26s %8d %12d %10lld %12s %9.3f\n", mb, method, o.encodes,
                        passes ? o.passes : o.quality, static_cast<long long>(o.bytes), dims, o.seconds);
        };
        row("policy 2 (quality search)", search, false);
        row("policy 1 (shrink, passes)", shrink, true);
        row("bisection, TurboJPEG", bisect, false);
        const bool sameQuality = search.quality == bisect.quality;
        const bool fewEncodes = search.encodes <= bisect.encodes + 2;
        const double ratio = bisect.seconds > 0 ? search.seconds / bisect.seconds : -1;
        std::printf("        policy 2 vs bisection: quality %s, %+d encodes, time x %.2f\n\n",
                    sameQuality ? "same" : "DIFFERENT", search.encodes - bisect.encodes, ratio);
        met = met && sameQuality && fewEncodes && ratio > 0 && ratio <= 1.5;
    }
    std::printf("goal (same quality, at most 2 encodes more, within 1.5 x the time): %s\n", met ? "met" : "NOT met");
    return 0;
}
