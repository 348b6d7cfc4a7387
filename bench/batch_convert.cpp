// The batch dialog's own chain (load, one-step scheme, JPEG with the default
// preset, EXIF) over a folder of generated 12-megapixel JPEGs at two times, on
// the headless window: photos per second for bicubic beside a loop of
// `vips resize` (cubic kernel, JPEG at the same quality without chroma
// subsampling) over the same files in the same run. For the other methods the
// dialog's time is set beside the bare enlargement of the same files: the
// rest (load, conversions, JPEG, EXIF, the chain) is the difference.
//
// The yardstick is a bench-only tool, never a build or test dependency:
//   sudo apt-get install libvips-tools
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORBISCA_BENCH=ON
//   cmake --build build/bench --target bench_batch_convert orbisca_program_data
//   build/bench/bench_batch_convert [--photos 24] [--network-photos 2] [--only bicubic|vips|network]
// The photos are made once in $TMPDIR/orbisca-batch-bench/ and kept.
//
// Measured (RelWithDebInfo, processors 2-7 of 8 shared with other builds; the
// machine's load swings the figures by a factor of several, so only runs of
// one sitting compare):
//   load average ~10, 24 photos: dialog bicubic 65.7 s (0.366 photos/s),
//     vips 46.6 s (0.516 photos/s): ours/vips 0.71
//   load average ~28, 24 photos: dialog bicubic 446.5 s (0.054 photos/s),
//     vips 94.5 s (0.254 photos/s): ours/vips 0.21
//   farm-bench, 4 photos, 3 pairs: wall A/B median 3.95, cpu A/B 2.72; our
//     process spends 17.8 s in the kernel (fresh 48-megapixel buffers per
//     file) against vips' 1.6 s, peak 1447 MiB against 80 MiB
//   rest share (dialog time beside the bare enlargement), 1 and 2 photos:
//     guided network 37.5 % / 32.3 %, plain network 21.1 % / 64.3 %,
//     three-times enlarger 47.9 % / 10.9 %
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/PhotoPicture.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "enlarger/BatchDialog.h"
#include "filters/AutomationScheme.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFile.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "ui/AnimationSetting.h"
#include "ui/RenderWindow.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr uint32_t kWidth = 4000, kHeight = 3000;

// The generated photos, made when missing.
std::vector<fs::path> Photos(const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::vector<fs::path> paths;
    OwnedBitmap32 photo;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%02d.jpg", i);
        const fs::path path = folder / name;
        if (!fs::exists(path)) {
            if (!photo.HasPixels() && !bench::MakePhoto(&photo, kWidth, kHeight))
                return {};
            // Each photo a little different, so no cache helps.
            photo.pixels[size_t(i) * 4] ^= 0xFF;
            if (!SaveJpeg(nullptr, plat::FromUtf8(path.string()).c_str(), &photo, 92))
                return {};
        }
        paths.push_back(path);
    }
    return paths;
}

struct Host {
    std::unique_ptr<plat::CHeadlessWindow> wnd;
    std::unique_ptr<CRenderWindow> window;
};

// One run of the dialog over the files with the algorithm; seconds, or -1 when
// a file did not come out done.
double RunDialog(Host& host, const std::vector<fs::path>& files, const fs::path& out, int32_t algorithm,
                 double* bareSeconds = nullptr) {
    fs::remove_all(out);
    fs::create_directories(out);
    auto dialog = std::make_unique<CBatchDlg>();
    plat::Rect rect{};
    if (dialog->CreateFromTemplate(CBatchDlg::kTemplate, rect) != 1)
        return -1;
    for (const fs::path& f : files)
        dialog->AddFile(plat::FromUtf8(f.string()).c_str());
    dialog->m_folder = plat::FromUtf8(out.string());
    dialog->m_nAlgorithm = algorithm;
    dialog->m_nResizeValue = 200;
    CBatchDlg* d = dialog.get();
    Clock::time_point t0;
    bool pressed = false;
    SchemeStepList scheme;
    host.wnd->SetIdleHook([&] {
        if (pressed)
            return false;  // wait for the algorithm thread's messages
        pressed = true;
        t0 = Clock::now();
        d->OnOK();
        // The dialog frees its scheme when it ends: the bare runs take a copy.
        if (d->m_pScheme)
            for (const SchemeStep* step : d->m_pScheme->steps)
                scheme.steps.push_back(MakeSchemeStep(step->type, SchemeStepData(step), step->dataLength));
        return true;
    });
    const int32_t code = dialog->RunModal();
    const double seconds = Seconds(t0, Clock::now());
    host.wnd->SetIdleHook(nullptr);
    bool allDone = code == 1;
    for (const auto& e : dialog->m_files)
        allDone = allDone && e->state == 2;
    if (bareSeconds && allDone) {
        // The bare enlargement of the same files with the same scheme.
        double bare = 0;
        OwnedBitmap64 work;
        CAutomationScheme op;
        AlgorithmNotifySprite = nullptr;
        for (auto& e : dialog->m_files) {
            if (scheme.steps.size() != 1 || !dialog->LoadSource(*e))
                allDone = false;
            const auto b0 = Clock::now();
            if (!allDone || !StartAlgorithm(&op, &dialog->m_source, &work, &scheme, 1))
                break;
            theAlgorithmThread.WaitWhileBusy();
            bare += Seconds(b0, Clock::now());
            allDone = work.width == 2 * kWidth && work.height == 2 * kHeight;
        }
        *bareSeconds = bare;
    }
    FreeSchemeSteps(&scheme);
    return allDone ? seconds : -1;
}

double RunVips(const std::vector<fs::path>& files, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto t0 = Clock::now();
    for (const fs::path& f : files) {
        const std::string target = (out / f.filename()).string() + "[Q=95,subsample-mode=off]";
        if (!bench::RunProgram({"vips", "resize", f.string(), target, "2", "--kernel", "cubic"}))
            return -1;
    }
    return Seconds(t0, Clock::now());
}

const char* const kAlgorithmNames[] = {"guided network", "plain network", "three-times enlarger", "bicubic"};

}  // namespace

int main(int argc, char** argv) {
    int photos = 24, networkPhotos = 2;
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--photos"))
            photos = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--network-photos"))
            networkPhotos = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    setenv("ORBISCA_DPI", "96", 1);
    bench::UseBuildFolderData();
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp && *tmp ? tmp : "/tmp") / "orbisca-batch-bench";
    const std::vector<fs::path> files = Photos(folder / "in", std::max(photos, networkPhotos));
    if (files.empty()) {
        std::fprintf(stderr, "the photos cannot be made in %s\n", folder.c_str());
        return 1;
    }
    const std::vector<fs::path> all(files.begin(), files.begin() + photos);
    const std::vector<fs::path> few(files.begin(), files.begin() + networkPhotos);

    SetAnimationSetting(0);
    BuildColourTables();
    Host host;
    host.wnd = std::make_unique<plat::CHeadlessWindow>();
    host.wnd->SetAutoAdvance(false);
    host.window = std::make_unique<CRenderWindow>();
    host.window->SetRenderThreadEnabled(false);
    plat::WindowOptions options;
    if (!host.window->Create(host.wnd.get(), options) || theAlgorithmThread.CreateThread() != 1) {
        std::fprintf(stderr, "the window or the algorithm thread cannot be made\n");
        return 1;
    }
    host.window->SetReady(true);
    std::printf("%d photos of %u x %u at 2x, %d processors\n", photos, kWidth, kHeight, plat::ProcessorCount());

    if (only.empty() || only == "bicubic" || only == "vips") {
        double ours = 0, vips = 0;
        if (only != "vips")
            ours = RunDialog(host, all, folder / "out-bicubic", 3);
        if (only != "bicubic")
            vips = RunVips(all, folder / "out-vips");
        std::printf("\n%-26s %10s %12s\n", "chain", "seconds", "photos/s");
        if (ours > 0)
            std::printf("%-26s %10.1f %12.3f\n", "batch dialog, bicubic", ours, photos / ours);
        if (vips > 0)
            std::printf("%-26s %10.1f %12.3f\n", "vips resize, cubic", vips, photos / vips);
        if (ours > 0 && vips > 0)
            std::printf("bicubic photos/s over vips photos/s: %.2f (goal at least 0.33)\n", vips / ours);
        if (ours < 0 || vips < 0)
            std::printf("a chain failed (ours %.0f, vips %.0f)\n", ours, vips);
    }
    if (only.empty() || only == "network") {
        std::printf("\n%d photos per method\n%-22s %10s %12s %12s\n", networkPhotos, "method", "dialog s", "enlarge s",
                    "rest share");
        for (int32_t algorithm = 0; algorithm < 3; ++algorithm) {
            double enlarge = 0;
            const double total = RunDialog(host, few, folder / "out-network", algorithm, &enlarge);
            if (total < 0) {
                std::printf("%-22s failed (models next to the program?)\n", kAlgorithmNames[algorithm]);
                continue;
            }
            std::printf("%-22s %10.1f %12.1f %11.1f %% (goal under 25 %%)\n", kAlgorithmNames[algorithm], total,
                        enlarge, 100.0 * (total - enlarge) / total);
        }
    }
    theAlgorithmThread.Shutdown();
    return 0;
}
