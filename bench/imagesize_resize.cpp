// Output megapixels per second of the resize methods and the three-times
// enlarger on a 12-megapixel 16-bit picture, beside ImageMagick's -resize and
// libvips' vips resize on the same picture (16-bit RGBA) in the same run. A
// tool that is not installed is skipped. The two-times enlarger also runs its
// reference steps (per-pixel loops, the general box reduction) for the ratio
// of the vector paths over them. The tools are timed as whole
// commands on files in /dev/shm; their plain copy of the picture (load and
// save without resizing) is shown and subtracted for a second ratio.
//
//   bench_imagesize_resize [text [--ours | --vips]]   only the methods whose
//                     name holds text; no outside tool, or libvips alone
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/2XEnlarge.h"
#include "engine/AlgorithmThread.h"
#include "engine/ImageSize.h"
#include "engine/X3Enlarge.h"
#include "imagecore/PixelRecords.h"
#include "bench/BenchSupport.h"


namespace {

constexpr uint32_t kW = 4000, kH = 3000;
// The folder lives in shared memory, so the tools' reads and writes don't wait for a disk. Prepare
// creates it and the end of main removes it.
const char* kDir = "/dev/shm/orbisca-imagesize-bench";

// The callback reports success whatever f does, so a caller that can fail has to keep its own
// flag, as main does with ok.
double Seconds(const std::function<void()>& f, int runs) {
    return bench::BestSeconds([&] { f(); return true; }, runs);
}

// Here a failed command does reach BestSeconds. The table in main takes a time of zero or less as
// no measurement and prints "-".
double ToolSeconds(const std::vector<std::string>& args, int runs) {
    return bench::BestSeconds([&] { return bench::RunProgram(args); }, runs);
}

// An empty magick or vips means that tool is skipped everywhere in main, so a path is filled in
// only when the tool can be used.
struct Tools {
    std::string magick, vips;
    std::string raw, v;  // the picture as raw RGBA16 (little-endian) and as a vips file
};

bool Exists(const char* p) { return access(p, X_OK) == 0; }

// Two ramps and a checkerboard, each with noise, from a fixed seed, so every run of the bench
// measures the same pixels.
void MakePicture(Bitmap64* b) {
    b->Create(kW, kH);
    uint32_t s = 12345;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            s = s * 1664525u + 1013904223u;
            uint16_t* p = b->Row(y) + uint64_t(x) * 4;
            // The top byte, shifted to -128 .. 127; the low bits of such a generator repeat after
            // short periods.
            const int noise = int(s >> 24) - 128;
            // The sum is unsigned because x is, and the cast to int brings the sign back: x = 0
            // with noise -128 gives -5120, clamped to 0. At the right edge 3999 * 16 + 127 * 40 =
            // 69064 is cut to 65535.
            p[0] = uint16_t(std::clamp(int(x * 16 + noise * 40), 0, 65535));
            p[1] = uint16_t(std::clamp(int(y * 21 + noise * 40), 0, 65535));
            // Squares of 64 pixels at 5000 or 55000, hard edges for the filters. The noise adds
            // -2560 to 2540, so this channel stays inside the range without the clamp.
            p[2] = uint16_t(std::clamp(int(((x / 64 + y / 64) % 2) * 50000 + 5000 + noise * 20), 0, 65535));
            p[3] = 0xFFFF;
        }
}

Tools Prepare(const Bitmap64& pic) {
    Tools t;
    bench::RunProgram({"/bin/mkdir", "-p", kDir});
    t.raw = std::string(kDir) + "/in.rgba";
    // Raw R, G, B, A 16-bit little-endian, the order both tools read.
    if (FILE* f = std::fopen(t.raw.c_str(), "wb")) {
        std::vector<uint16_t> row(size_t(kW) * 4);
        for (uint32_t y = 0; y < kH; ++y) {
            const uint16_t* p = pic.Row(y);
            for (uint32_t x = 0; x < kW; ++x) {
                // The picture is stored B, G, R, A, so channels 0 and 2 change places on the way
                // into the file.
                row[x * 4 + 0] = p[x * 4 + 2];
                row[x * 4 + 1] = p[x * 4 + 1];
                row[x * 4 + 2] = p[x * 4 + 0];
                row[x * 4 + 3] = p[x * 4 + 3];
            }
            std::fwrite(row.data(), 2, row.size(), f);
        }
        std::fclose(f);
    }
    if (Exists("/usr/bin/convert-im6.q16"))
        t.magick = "/usr/bin/convert-im6.q16";
    else if (Exists("/usr/bin/magick"))
        t.magick = "/usr/bin/magick";
    if (Exists("/usr/bin/vips")) {
        const std::string tmp = std::string(kDir) + "/raw.v";
        t.v = std::string(kDir) + "/in.v";
        // Two steps: rawload only learns the size, the four bands and the sample type, then copy
        // marks the result as 16-bit RGB. If either fails, vips stays empty and libvips is left
        // out of the run.
        if (!bench::RunProgram({"/usr/bin/vips", "rawload", t.raw, tmp, std::to_string(kW), std::to_string(kH), "4", "--format",
                  "ushort"}) ||
            !bench::RunProgram({"/usr/bin/vips", "copy", tmp, t.v, "--interpretation", "rgb16"}))
            t.v.clear();
        else
            t.vips = "/usr/bin/vips";
    }
    return t;
}

// Three significant digits. It also formats the scale arguments given to the tools, so a scale
// that needs more digits would reach them rounded; from 1000 on the output turns to exponent form.
std::string Num(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3g", v);
    return b;
}

// One row of the table. ours returns 0 on failure; its last two arguments are the output width and
// height, which the fixed-factor enlargers ignore.
struct Case {
    const char* name;
    double scale;              // output size over input size, per side
    const char* magickFilter;  // -filter, or null for the default
    const char* vipsKernel;    // --kernel, or null for the default
    std::function<int32_t(CImageSize&, const Bitmap64&, Bitmap64*, int32_t, int32_t)> ours;
};

}  // namespace

int main(int argc, char** argv) {
    // The text always comes first, so --ours or --vips is only seen as the second argument. "x"
    // occurs in every case name and so selects them all.
    const char* only = argc > 1 ? argv[1] : nullptr;
    // The strip workers of the program, for the two-times enlarger's strips.
    theAlgorithmThread.CreateThread();
    Bitmap64 pic, out;
    MakePicture(&pic);
    const bool oursOnly = argc > 2 && std::strcmp(argv[2], "--ours") == 0;
    // With --ours both tool paths stay empty and no picture files are written.
    Tools tools = oursOnly ? Tools{} : Prepare(pic);
    if (argc > 2 && std::strcmp(argv[2], "--vips") == 0)
        tools.magick.clear();
    std::printf("picture %ux%u, 16-bit BGRA; ImageMagick: %s; libvips: %s\n", kW, kH,
                tools.magick.empty() ? "missing (skipped)" : tools.magick.c_str(),
                tools.vips.empty() ? "missing (skipped)" : tools.vips.c_str());

    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const std::string imOut = std::string(kDir) + "/out.rgba", vOut = std::string(kDir) + "/out.v";
    // -1 stands for not measured; the columns with the copy subtracted then show "-".
    double imCopy = -1, vipsCopy = -1;
    // Raw RGBA has no header, so size, depth and byte order must be named before the input.
    if (!tools.magick.empty())
        imCopy = ToolSeconds({tools.magick, "-size", size, "-depth", "16", "-endian", "LSB", "rgba:" + tools.raw,
                              "-depth", "16", "rgba:" + imOut}, 2);
    if (!tools.vips.empty())
        vipsCopy = ToolSeconds({tools.vips, "copy", tools.v, vOut}, 2);
    std::printf("plain copy (load + save): ImageMagick %s s, libvips %s s\n\n", Num(imCopy).c_str(),
                Num(vipsCopy).c_str());

    const std::vector<Case> cases = {
        {"CX3Enlarge x3", 3, "Mitchell", "mitchell",
         [](CImageSize&, const Bitmap64& s, Bitmap64* d, int32_t, int32_t) {
             CX3Enlarge e;
             return Enlarge3X(&e, &s, d);
         }},
        {"nearest x0.5", 0.5, "Point", "nearest",
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t w, int32_t h) { return o.ResizeNearest(&s, d, w, h); }},
        {"bilinear x1.5", 1.5, "Triangle", "linear",
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t w, int32_t h) { return o.ResizeBilinear(&s, d, w, h); }},
        {"bilinear (average) x0.5", 0.5, "Triangle", "linear",
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t w, int32_t h) { return o.ResizeBilinear(&s, d, w, h); }},
        {"bicubic x2", 2, "Mitchell", "mitchell",
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t w, int32_t h) { return o.ResizeBicubic(&s, d, w, h); }},
        {"bicubic x0.5", 0.5, "Mitchell", "mitchell",
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t w, int32_t h) { return o.ResizeBicubic(&s, d, w, h); }},
        {"high-quality reduction x0.5 (box)", 0.5, nullptr, nullptr,
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t w, int32_t h) { return o.ResizeDownHQ(&s, d, w, h); }},
        {"high-quality reduction x0.6 (sampled)", 0.6, nullptr, nullptr,
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t w, int32_t h) { return o.ResizeDownHQ(&s, d, w, h); }},
        {"two times (reference steps) x2", 2, "Mitchell", "mitchell",
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t, int32_t) {
             // Both switches outlast the call, so they are put back here; otherwise the plain "two
             // times x2" case would run the reference steps too.
             ForceTwoTimesReference(true);
             ForceX3EnlargeBaseline(true);
             const int32_t ok = o.EnlargeTwoTimes(&s, d);
             ForceX3EnlargeBaseline(false);
             ForceTwoTimesReference(false);
             return ok;
         }},
        {"two times x2", 2, "Mitchell", "mitchell",
         [](CImageSize& o, const Bitmap64& s, Bitmap64* d, int32_t, int32_t) { return o.EnlargeTwoTimes(&s, d); }},
    };
    double twoTimesReference = -1, twoTimes = -1;

    std::printf("%-40s %9s %9s %9s %9s %9s %12s %12s\n", "method", "ours MP/s", "IM MP/s", "vips MP/s",
                "x IM", "x vips", "x IM (-copy)", "x vips(-copy)");
    for (const Case& c : cases) {
        if (only && !std::strstr(c.name, only))
            continue;
        // Rounded to the nearest pixel: 0.6 gives 2400 x 1800. The rate counts output pixels, so
        // x3 is 108 megapixels and x0.5 is 3.
        const int32_t w = int32_t(kW * c.scale + 0.5), h = int32_t(kH * c.scale + 0.5);
        const double mp = double(w) * h / 1e6;
        CImageSize op;
        int32_t ok = 1;
        // Once a run fails, ok stays 0 and the remaining runs skip the work, so the time means
        // nothing until ok has been checked.
        const double ours = Seconds([&] { ok = ok && c.ours(op, pic, &out, w, h); }, c.scale >= 3 ? 2 : 3);
        // Freed before the tools start: the x3 output alone is 864 MB of pixels.
        ReleasePixels(&out);
        if (!ok) {
            std::printf("%-40s failed\n", c.name);
            continue;
        }
        // ImageMagick takes a percentage, "50%", where vips resize below takes the factor, "0.5".
        const std::string pct = Num(c.scale * 100) + "%";
        double im = -1, vips = -1;
        if (!tools.magick.empty()) {
            std::vector<std::string> a = {tools.magick, "-size", size, "-depth", "16", "-endian", "LSB",
                                          "rgba:" + tools.raw};
            if (c.magickFilter)
                a.insert(a.end(), {"-filter", c.magickFilter});
            a.insert(a.end(), {"-resize", pct, "-depth", "16", "rgba:" + imOut});
            im = ToolSeconds(a, c.scale >= 3 ? 1 : 2);
        }
        if (!tools.vips.empty()) {
            std::vector<std::string> a = {tools.vips, "resize", tools.v, vOut, Num(c.scale)};
            if (c.vipsKernel)
                a.insert(a.end(), {"--kernel", c.vipsKernel});
            vips = ToolSeconds(a, 2);
        }
        // These names must match the table exactly; after a rename the closing comparison would
        // silently vanish.
        if (std::strcmp(c.name, "two times (reference steps) x2") == 0)
            twoTimesReference = ours;
        if (std::strcmp(c.name, "two times x2") == 0)
            twoTimes = ours;
        auto rate = [&](double s) { return s > 0 ? Num(mp / s) : std::string("-"); };
        auto ratio = [&](double s) { return s > 0 ? Num(s / ours) : std::string("-"); };
        // Takes the plain copy off the tool's time, with a floor of 1 ms in case the resize was no
        // slower than the copy. With 1.2 s for the tool, 0.4 s for its copy and 0.1 s for ours,
        // the ratio is 8 instead of 12.
        auto less = [&](double s, double base) { return s > 0 && base > 0 ? Num(std::max(s - base, 1e-3) / ours) : std::string("-"); };
        std::printf("%-40s %9s %9s %9s %9s %9s %12s %12s\n", c.name, rate(ours).c_str(), rate(im).c_str(),
                    rate(vips).c_str(), ratio(im).c_str(), ratio(vips).c_str(), less(im, imCopy).c_str(),
                    less(vips, vipsCopy).c_str());
        std::fflush(stdout);
    }
    std::printf("\nratios: our speed over the tool's (above 1: we are faster)\n");
    // Needs both cases to have run; a text such as "reference" selects just one, and the line is
    // left out.
    if (twoTimesReference > 0 && twoTimes > 0)
        std::printf("two times x2: vector paths %s x the reference steps' speed\n", Num(twoTimesReference / twoTimes).c_str());
    ReleasePixels(&pic);
    bench::RunProgram({"/bin/rm", "-rf", kDir});
    theAlgorithmThread.Shutdown();
    return 0;
}
