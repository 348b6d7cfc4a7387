// Content-aware scaling of a 12-megapixel photo-like picture to 80 % of its
// width: the analysis (seam maps) and the carve apart, in megapixels per
// second, and the same on a 3-megapixel copy beside ImageMagick's
// -liquid-rescale (liblqr) on that copy when /usr/bin/convert has the lqr
// delegate (Debian's imagemagick package), per megapixel. ImageMagick's time
// includes reading and writing a BMP; a plain convert of the same file is
// shown so that it can be taken off.
//
//   bench_content_aware_scale
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "filters/ContentAwareScale.h"
#include "imagecore/ColourPipeline.h"

namespace {

// Used both in a shell command line by HasLqr and as the program to start in main.
const std::string kConvert = "/usr/bin/convert";

// Seconds for each step; -1 stands until a step has been measured.
struct Timing {
    double analysis = -1, carve = -1;
};

// Times the two steps on one operation object, analysis first, so whatever state it keeps from the
// analysis is there for the carve. The target width multiplies before it divides: 4000 gives 3200
// and 2000 gives 1600.
Timing Measure(const Bitmap64& photo, int runs) {
    Timing t;
    const int32_t w = int32_t(photo.width) * 8 / 10;
    CContentAwareScale op;
    OwnedBitmap64 out, unused;
    ContentAwareScaleParams analysis;
    analysis.width = w;
    analysis.height = int32_t(photo.height);
    analysis.analysis = 1;
    // Copied after the sizes are set, so the two parameter sets differ in the analysis flag alone.
    ContentAwareScaleParams carve = analysis;
    carve.analysis = 0;
    // The member takes a non-const pointer, hence the cast. The operation holds plain pointers to
    // the source, targets and parameters, which all have to outlive its runs.
    op.m_pSource = const_cast<Bitmap64*>(&photo);
    t.analysis = bench::BestSeconds(
        [&] {
            op.m_pTarget = &unused;
            op.m_pParams = &analysis;
            return op.Run() == 1;
        },
        runs);
    // Besides the return value, a carve has to deliver the reduced width to count as a success.
    t.carve = bench::BestSeconds(
        [&] {
            op.m_pTarget = &out;
            op.m_pParams = &carve;
            return op.Run() == 1 && out.width == uint32_t(w);
        },
        runs);
    return t;
}

bool HasLqr() {
    // The command goes through the shell, where the redirection hides error messages from convert.
    FILE* pipe = popen((kConvert + " -list configure 2>/dev/null").c_str(), "r");
    if (!pipe)
        return false;
    char line[4096];
    bool found = false;
    // rfind with position 0 tests whether the line begins with DELEGATES. The space in " lqr"
    // makes the match start at a word. Reading goes on after a match, so the program can finish
    // its output before the pipe is closed.
    while (fgets(line, sizeof line, pipe))
        if (std::string(line).rfind("DELEGATES", 0) == 0 && std::string(line).find(" lqr") != std::string::npos)
            found = true;
    pclose(pipe);
    return found;
}

}  // namespace

int main() {
    BuildColourTables();
    std::printf("content-aware scaling to 80 %% width (best of runs)\n");
    std::printf("%-34s %9s %9s %9s\n", "picture", "seconds", "MP/s", "s/MP");
    const struct {
        uint32_t w, h;
        int runs;
    } sizes[] = {{4000, 3000, 2}, {2000, 1500, 3}};
    for (const auto& size : sizes) {
        OwnedBitmap32 photo8;
        OwnedBitmap64 photo;
        if (!bench::MakePhoto(&photo8, size.w, size.h) || !photo.FromBitmap32(&photo8, kColourModeSrgb))
            return 1;
        const double mp = size.w * double(size.h) / 1e6;
        const Timing t = Measure(photo, size.runs);
        char name[64];
        std::snprintf(name, sizeof name, "ours %ux%u analysis", size.w, size.h);
        std::printf("%-34s %9.3f %9.2f %9.3f\n", name, t.analysis, mp / t.analysis, t.analysis / mp);
        std::snprintf(name, sizeof name, "ours %ux%u carve", size.w, size.h);
        std::printf("%-34s %9.3f %9.2f %9.3f\n", name, t.carve, mp / t.carve, t.carve / mp);
        std::snprintf(name, sizeof name, "ours %ux%u both", size.w, size.h);
        const double both = t.analysis + t.carve;
        std::printf("%-34s %9.3f %9.2f %9.3f\n", name, both, mp / both, both / mp);

        // Only the 3-megapixel picture goes on to the comparison.
        if (size.w != 2000)
            continue;
        // The file test comes first, so HasLqr starts a process only when there is a program to
        // run.
        if (access(kConvert.c_str(), X_OK) != 0 || !HasLqr()) {
            std::printf("ImageMagick with liblqr not found (%s): no comparison\n", kConvert.c_str());
            continue;
        }
        // The process id keeps two benches running at once from sharing files.
        const std::string in = "/tmp/bench_cas_" + std::to_string(getpid()) + ".bmp";
        const std::string out = "/tmp/bench_cas_out_" + std::to_string(getpid()) + ".bmp";
        // Widening byte by byte is enough here because the path is plain ASCII.
        const std::u16string in16(in.begin(), in.end());
        if (!photo8.SaveFile(in16.c_str(), false))
            return 1;
        const double plain = bench::BestSeconds([&] { return bench::RunProgram({kConvert, in, out}); }, 3);
        // The exclamation mark makes ImageMagick ignore the aspect ratio, so only the width
        // shrinks, to 1600 x 1500, the same target as ours.
        const double lqr = bench::BestSeconds(
            [&] { return bench::RunProgram({kConvert, in, "-liquid-rescale", "80%x100%!", out}); }, 2);
        std::printf("%-34s %9.3f %9.2f %9.3f\n", "ImageMagick 2000x1500 read+write", plain, mp / plain, plain / mp);
        std::printf("%-34s %9.3f %9.2f %9.3f\n", "ImageMagick 2000x1500 lqr (all)", lqr, mp / lqr, lqr / mp);
        // Takes file reading, writing and start-up off. With 5.0 s in all and 0.2 s plain, 4.8 s
        // is left, or 1.6 s per megapixel.
        const double lqrOnly = lqr - plain;
        std::printf("%-34s %9.3f %9.2f %9.3f\n", "ImageMagick lqr less read+write", lqrOnly, mp / lqrOnly,
                    lqrOnly / mp);
        unlink(in.c_str());
        unlink(out.c_str());
    }
    return 0;
}
