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
// each), as a share of the 16-bit result it holds. Times: one run each (the
// files are hundreds of megabytes); the peers' include starting their process.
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

#include <sys/stat.h>
#include <unistd.h>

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
    double peakMiB;
    double fileMiB;
    const char* peer;
    double peerSeconds;
    double goal;  // the ratio asked for against the peer
};

}  // namespace

int main() {
    char folderTemplate[] = "/tmp/orbisca-save-large-XXXXXX";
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
        row.seconds = Seconds([&] { return save(wide); });
        row.peakMiB = bench::StatusMiB("VmHWM:");
        row.fileMiB = FileMiB(path);
        std::remove(path.c_str());
    };
    auto peer = [&](bool present, const std::vector<std::string>& args, const std::string& out) {
        if (!present)
            return -1.0;
        const double s = Seconds([&] { return bench::RunProgram(args); });
        std::remove(out.c_str());
        return s;
    };

    std::vector<Row> rows;
    Row jpeg{"JPEG q90 4:2:0", 0, 0, 0, "cjpeg", 0, 1.3};
    ours("a.jpg", [&](const std::u16string& p) { return SaveJpeg64(nullptr, p.c_str(), &result, kQuality); }, jpeg);
    jpeg.peerSeconds = peer(cjpeg, {"cjpeg", "-quality", "90", "-outfile", dir + "/c.jpg", ppm}, dir + "/c.jpg");
    rows.push_back(jpeg);

    Row before{"JPEG, before", 0, 0, 0, "cjpeg", jpeg.peerSeconds, 0};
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

    Row png{"PNG", 0, 0, 0, "vips", 0, 1.2};
    ours("a.png", [&](const std::u16string& p) { return SavePicture64(&result, p.c_str(), false) != 0; }, png);
    png.peerSeconds = peer(vips, {"vips", "copy", ppm, dir + "/v.png[compression=6,filter=all]"}, dir + "/v.png");
    rows.push_back(png);

    Row tiff{"TIFF LZW", 0, 0, 0, "vips", 0, 1.2};
    ours("a.tif", [&](const std::u16string& p) { return SavePicture64(&result, p.c_str(), false) != 0; }, tiff);
    tiff.peerSeconds = peer(vips, {"vips", "copy", ppm, dir + "/v.tif[compression=lzw]"}, dir + "/v.tif");
    rows.push_back(tiff);

    Row bmp{"BMP", 0, 0, 0, "", -1, 0};
    ours("a.bmp", [&](const std::u16string& p) { return SavePicture64(&result, p.c_str(), false) != 0; }, bmp);
    rows.push_back(bmp);

    Row psd{"PSD (exchange)", 0, 0, 0, "", -1, 0};
    ours("a.psd", [&](const std::u16string& p) { return SavePsdLayerFile(p.c_str(), &result); }, psd);
    rows.push_back(psd);

    std::printf("save_large: 16000 x 12000 result (16 bits per channel, %.0f MiB held), %d processors, "
                "load average %s\n",
                resultMiB, plat::ProcessorCount(), LoadAverage().c_str());
    std::printf("%-16s %8s %9s %7s %9s  %-6s %8s %7s %6s\n", "save", "seconds", "peak MiB", "/ held", "file MiB",
                "peer", "seconds", "ratio", "goal");
    bool met = true;
    for (const Row& r : rows) {
        const double share = r.peakMiB / resultMiB;
        std::printf("%-16s %8.2f %9.0f %7.2f %9.1f", r.what, r.seconds, r.peakMiB, share, r.fileMiB);
        if (r.peerSeconds > 0) {
            const double ratio = r.seconds / r.peerSeconds;
            std::printf("  %-6s %8.2f %7.2f %6s", r.peer, r.peerSeconds, ratio,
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
