// Saving a large result: the 4x enlargement of a 12-megapixel photo, 16000 x
// 12000 at 16 bits per channel, written as JPEG, PNG, TIFF, BMP and the
// exchange PSD the way the save dialog and the exchange write it (the rows
// diffused to 8 bits and streamed into the encoder), beside the tools a user
// would pick for the same 8-bit pixels: cjpeg at the same quality and
// subsampling from a PPM, and vips copying that PPM to PNG (same zlib level,
// every row filter tried, as libpng does) and to LZW TIFF. One row also times
// the route before streaming (the whole 8-bit copy and the codec's image of
// it) for JPEG.
//
// Peak: the process's peak resident memory during the save (reset before
// each), as a share of the 16-bit result it holds. Times: the JPEG rows are
// the median of RUNS (default 3), ours and cjpeg's taken in turn so that both
// see the same machine; the others one run each (the files are hundreds of
// megabytes). The peers' times include starting their process and reading the
// PPM. Every file, the PPM and the outputs of both sides, lies in a folder
// under /dev/shm: neither side waits for a disk (on one, our save would also
// wait for its file to be synced before it is renamed into place, which the
// peers do not do). Two more rows split the streamed JPEG save: the encoder
// alone on 8-bit rows already held, and the diffusion alone (rows taken, none
// encoded); "cpu s" is processor time, which on few processors bounds the
// streamed save (the diffusion and the encoder share them).
// Usage: bench_save_large [RUNS] [--jpeg (the JPEG rows only)]
// cjpeg (libjpeg-turbo-progs) and vips (libvips-tools) are bench-only tools;
// without one its row is left out with a note.
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PictureFiles.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/PsdLayerSave.h"
#include "imagecore/codecs/CxImage.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kWidth = 16000, kHeight = 12000;
constexpr int kQuality = 90;

double Seconds(const std::function<bool()>& run) { return bench::BestSeconds(run, 1); }

// Processor seconds (user and system) of this process, or of its children.
double CpuSeconds(int who) {
    rusage u{};
    ::getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Peak resident memory from here on is measured afresh.
void ResetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

bool Has(const char* tool) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

double FileMiB(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? double(st.st_size) / (1 << 20) : -1;
}

std::string LoadAverage() {
    char text[64] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    return s.substr(0, s.find(' ', s.find(' ', s.find(' ') + 1) + 1));
}

struct Row {
    const char* what;
    double seconds;
    double cpu;  // processor seconds
    double peakMiB;
    double fileMiB;
    const char* peer;
    double peerSeconds;
    double goal;  // the ratio asked for against the peer
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    bool jpegOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--jpeg")
            jpegOnly = true;
        else
            runs = std::max(1, std::atoi(argv[i]));
    }
    char folderTemplate[] = "/dev/shm/orbisca-save-large-XXXXXX";
    if (!mkdtemp(folderTemplate))
        return 1;
    const std::string dir = folderTemplate;
    const std::string ppm = dir + "/photo.ppm";
    OwnedBitmap64 result;
    {
        std::printf("making the 16000 x 12000 picture...\n");
        std::fflush(stdout);
        OwnedBitmap32 photo;
        if (!bench::MakePhoto(&photo, kWidth, kHeight) || !result.FromBitmap32(&photo, kColourModeSrgb))
            return 1;
        // The peers encode the same 8-bit pixels the save writes.
        OwnedBitmap32 eight;
        if (!result.ToBitmap32(&eight) || !bench::WritePpm(eight, ppm))
            return 1;
    }
    const double resultMiB = double(result.byteSize) / (1 << 20);
    const bool cjpeg = Has("cjpeg"), vips = Has("vips");

    auto ours = [&](const char* name, const std::function<bool(const std::u16string&)>& save, Row& row) {
        const std::string path = dir + "/" + name;
        const std::u16string wide = plat::FromUtf8(path);
        ResetPeak();
        const double cpu0 = CpuSeconds(RUSAGE_SELF);
        row.seconds = Seconds([&] { return save(wide); });
        row.cpu = CpuSeconds(RUSAGE_SELF) - cpu0;
        row.peakMiB = bench::StatusMiB("VmHWM:");
        row.fileMiB = FileMiB(path);
        std::remove(path.c_str());
    };
    double peerCpu = 0;
    auto peer = [&](bool present, const std::vector<std::string>& args, const std::string& out) {
        if (!present)
            return -1.0;
        const double cpu0 = CpuSeconds(RUSAGE_CHILDREN);
        const double s = Seconds([&] { return bench::RunProgram(args); });
        peerCpu = CpuSeconds(RUSAGE_CHILDREN) - cpu0;
        std::remove(out.c_str());
        return s;
    };

    std::vector<Row> rows;
    double jpegPeerCpu = -1;
    Row jpeg{"JPEG q90 4:2:0", 0, 0, 0, 0, "cjpeg", 0, 1.3};
    {
        std::vector<double> mine, theirs, mineCpu, theirCpu;
        double peak = 0;
        for (int i = 0; i < runs; ++i) {
            ours("a.jpg", [&](const std::u16string& p) { return SaveJpeg64(nullptr, p.c_str(), &result, kQuality); },
                 jpeg);
            mine.push_back(jpeg.seconds);
            mineCpu.push_back(jpeg.cpu);
            peak = std::max(peak, jpeg.peakMiB);
            theirs.push_back(
                peer(cjpeg, {"cjpeg", "-quality", "90", "-outfile", dir + "/c.jpg", ppm}, dir + "/c.jpg"));
            theirCpu.push_back(peerCpu);
        }
        jpeg.cpu = Median(mineCpu);
        jpegPeerCpu = Median(theirCpu);
        jpeg.seconds = Median(mine);
        jpeg.peakMiB = peak;
        jpeg.peerSeconds = Median(theirs);
    }
    rows.push_back(jpeg);

    // The streamed save taken apart: the encoder on rows already diffused,
    // and the diffusion with no encoder taking its rows.
    Row encoder{"  encoder alone", 0, 0, 0, 0, "cjpeg", jpeg.peerSeconds, 0};
    Row diffusion{"  diffusion alone", 0, 0, 0, 0, "", -1, 0};
    {
        OwnedBitmap32 eight;
        if (!result.ToBitmap32(&eight))
            return 1;
        std::vector<double> e, d, ec, dc;
        for (int i = 0; i < runs; ++i) {
            ours("e.jpg", [&](const std::u16string& p) { return SaveJpeg(nullptr, p.c_str(), &eight, kQuality); },
                 encoder);
            e.push_back(encoder.seconds);
            ec.push_back(encoder.cpu);
            ours("none", [&](const std::u16string&) {
                CDiffusedRows source(result, false);
                for (uint32_t y = 0; y < kHeight; ++y)
                    if (!source.NextRow())
                        return false;
                return true;
            }, diffusion);
            d.push_back(diffusion.seconds);
            dc.push_back(diffusion.cpu);
        }
        encoder.seconds = Median(e);
        diffusion.seconds = Median(d);
        encoder.cpu = Median(ec);
        diffusion.cpu = Median(dc);
    }
    rows.push_back(encoder);
    rows.push_back(diffusion);
    if (!jpegOnly) {
        Row before{"JPEG, before", 0, 0, 0, 0, "cjpeg", jpeg.peerSeconds, 0};
        ours("b.jpg",
             [&](const std::u16string& p) {
                 OwnedBitmap32 eight;
                 CxImage image(CXIMAGE_FORMAT_BMP);
                 if (!result.ToBitmap32(&eight) || !eight.FillCxImage(&image, false))
                     return false;
                 image.info.quality = kQuality;
                 return image.SaveToPath(plat::ToNativePath(p).c_str(), CXIMAGE_FORMAT_JPG);
             },
             before);
        rows.push_back(before);

        Row png{"PNG", 0, 0, 0, 0, "vips", 0, 1.2};
        ours("a.png", [&](const std::u16string& p) { return SavePicture64(&result, p.c_str(), false) != 0; }, png);
        png.peerSeconds = peer(vips, {"vips", "copy", ppm, dir + "/v.png[compression=6,filter=all]"}, dir + "/v.png");
        rows.push_back(png);

        Row tiff{"TIFF LZW", 0, 0, 0, 0, "vips", 0, 1.2};
        ours("a.tif", [&](const std::u16string& p) { return SavePicture64(&result, p.c_str(), false) != 0; }, tiff);
        tiff.peerSeconds = peer(vips, {"vips", "copy", ppm, dir + "/v.tif[compression=lzw]"}, dir + "/v.tif");
        rows.push_back(tiff);

        Row bmp{"BMP", 0, 0, 0, 0, "", -1, 0};
        ours("a.bmp", [&](const std::u16string& p) { return SavePicture64(&result, p.c_str(), false) != 0; }, bmp);
        rows.push_back(bmp);

        Row psd{"PSD (exchange)", 0, 0, 0, 0, "", -1, 0};
        ours("a.psd", [&](const std::u16string& p) { return SavePsdLayerFile(p.c_str(), &result); }, psd);
        rows.push_back(psd);
    }

    std::printf("save_large: 16000 x 12000 result (16 bits per channel, %.0f MiB held), %d processors, "
                "load average %s, JPEG rows median of %d\n",
                resultMiB, plat::ProcessorCount(), LoadAverage().c_str(), runs);
    std::printf("%-18s %8s %6s %9s %7s %9s  %-6s %8s %6s %7s %6s\n", "save", "seconds", "cpu s", "peak MiB",
                "/ held", "file MiB", "peer", "seconds", "cpu s", "ratio", "goal");
    bool met = true;
    for (const Row& r : rows) {
        const double share = r.peakMiB / resultMiB;
        std::printf("%-18s %8.2f %6.2f %9.0f %7.2f %9.1f", r.what, r.seconds, r.cpu, r.peakMiB, share, r.fileMiB);
        if (r.peerSeconds > 0) {
            const double ratio = r.seconds / r.peerSeconds;
            char cpu[16] = "";
            if (&r == &rows[0])
                std::snprintf(cpu, sizeof cpu, "%.2f", jpegPeerCpu);
            std::printf("  %-6s %8.2f %6s %7.2f %6s", r.peer, r.peerSeconds, cpu, ratio,
                        r.goal > 0 ? (ratio <= r.goal ? "met" : "missed") : "");
            if (r.goal > 0 && ratio > r.goal)
                met = false;
        } else if (r.peer[0]) {
            std::printf("  %-6s (not installed)", r.peer);
        }
        std::printf("\n");
        if (r.goal > 0 && share > 1.25)
            met = false;
    }
    std::printf("goals: streamed saves peak at most 1.25 x the held result; JPEG within 1.3 x cjpeg, PNG and "
                "TIFF within 1.2 x vips: %s\n", met ? "met" : "missed");
    std::remove(ppm.c_str());
    ::rmdir(dir.c_str());
    return 0;
}
