// The photo grid on files it writes itself, on the headless window with both
// thumbnail loaders running.
//
// Listing: 2,000 small JPEGs are listed, added and sorted (the listing time),
// then scrolled end to end in every view mode, one wheel notch per frame,
// while the loaders fill the pictures, at scale factors 1 and 2; it prints
// the largest and the median frame time beside one full composition of the
// window measured in the same run, and the median processor time of the
// drawing thread per frame (what a frame costs when a shared machine keeps
// it waiting). Goals: the largest frame within 16.7 ms at
// 1x and 25 ms at 2x, the median within 8 ms.
//
// Thumbnails: 12-megapixel JPEGs with and without an EXIF thumbnail are
// shown in a list and timed until every picture has arrived, first pass and
// (for the EXIF ones) second pass, and folder fans of four such photos each;
// beside `vipsthumbnail -s 200` with one thread on the same files. Goal: the
// full-decode pass reaches at least 80 % of vipsthumbnail's rate.
// vipsthumbnail is a bench-only tool (apt-get install libvips-tools); without
// it that row says so.
//
// Usage: bench_photo_grid [small files, default 2000] [large photos, default 12]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/HeadlessHost.h"
#include "imagecore/ImageFile.h"
#include "platform/FolderList.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "tests/imagecore/support/TestJpeg.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/photos/PhotoList.h"
#include "ui/photos/ThumbnailLoader.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// Processor time of the calling thread, in milliseconds.
double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Counts the pictures that arrived, per loader.
class CTimedList : public CSPhotoList {
public:
    int32_t OnSpriteMessage(SpriteMessage* m) override {
        if (m->code == SM_THUMBNAIL_READY)
            ++(m->lparam == reinterpret_cast<uint64_t>(&SecondLoader()) ? second : first);
        return CSPhotoList::OnSpriteMessage(m);
    }
    int first = 0;
    int second = 0;
};

bool WriteSmall(const std::string& path, uint32_t seed) {
    OwnedBitmap32 p;
    return testjpeg::MakePicture(&p, 160, 120, seed) && testjpeg::WriteBytes(path, testjpeg::Encode(p, 85, true));
}

// Lists a folder into the list (folders first by name), as the album does.
void ListInto(CSPhotoList& list, const std::string& folder) {
    std::vector<plat::FolderEntry> entries;
    plat::ListFolder(plat::FromNativePath(folder), entries);
    for (const plat::FolderEntry& e : entries) {
        const std::u16string path = plat::JoinPath(plat::FromNativePath(folder), e.name);
        list.AddPhotoItem(e.isFolder ? CPhotoItem::kFolderType : int32_t(ImageTypeFromExtension(path.c_str())),
                          path.c_str());
    }
    list.Sort();
}

// Scrolls the listed folder end to end in every view mode, one wheel notch per
// frame, at the scale factor of the display density; the frame that switches
// the view mode is drawn first and not counted. Returns the goals missed.
int ScrollGrid(const std::string& folder, const char* dpi, double largestGoal, double medianGoal) {
    setenv("ORBISCA_DPI", dpi, 1);
    bench::HeadlessHost w;
    if (!w.Open())
        return 1;
    w.Frame();
    const plat::Point size = w.window->LogicalSize();
    CTimedList list;
    list.Create(nullptr, w.window.get(), 1, plat::Rect{0, 0, size.x, size.y}, 1);
    w.window->AddTopLevelSprite(&list);
    list.SetRect(0, 0, size.x, size.y);
    const auto t0 = Clock::now();
    ListInto(list, folder);
    const double listingMs = Ms(t0);

    // One full composition of the window: the baseline of a frame.
    double fullMs = 1e300;
    for (int i = 0; i < 5; ++i) {
        {
            CDrawLock g(&list);
            list.m_bDirty = 1;
        }
        w.window->MarkAllDirty();
        const auto f0 = Clock::now();
        w.Frame();
        fullMs = std::min(fullMs, Ms(f0));
    }
    const double scale = w.window->ScaleFactor();
    std::printf("scale %.0fx, %d x %d logical: listing %d files (list, add, sort) %.1f ms, full composition %.2f ms\n",
                scale, size.x, size.y, list.ItemCount(), listingMs, fullMs);

    int failures = 0;
    for (int32_t mode : {1, 2, 3, 4}) {
        list.SetViewMode(mode);
        list.Relayout(true);
        w.Frame();
        std::vector<double> frames, cpu;
        int guard = 0;
        while (guard++ < 200000) {
            const auto f0 = Clock::now();
            const double c0 = ThreadCpuMs();
            list.OnMouseWheel({10, 10}, -120);
            w.Frame();
            frames.push_back(Ms(f0));
            cpu.push_back(ThreadCpuMs() - c0);
            if (list.m_nScrollY >= list.m_nContentHeight - list.Height())
                break;
        }
        std::sort(frames.begin(), frames.end());
        std::sort(cpu.begin(), cpu.end());
        const double largest = frames.back();
        const double median = frames[frames.size() / 2];
        const bool met = largest <= largestGoal && median <= medianGoal;
        std::printf("  %.0fx mode %d: %4zu frames  largest %6.2f ms  median %5.2f ms  (%.2f x / %.2f x full)  "
                    "cpu median %5.2f ms  goal largest <= %.1f, median <= %.1f ms: %s\n",
                    scale, mode, frames.size(), largest, median, largest / fullMs, median / fullMs,
                    cpu[cpu.size() / 2], largestGoal, medianGoal, met ? "met" : "MISSED");
        failures += !met;
    }
    list.Detach();
    return failures;
}

int Listing(const std::string& root, int count) {
    const std::string folder = root + "/small";
    if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0)
        return 1;
    std::printf("writing %d small JPEGs ...\n", count);
    for (int i = 0; i < count; ++i)
        if (!WriteSmall(folder + "/img" + std::to_string(100000 + i) + ".jpg", uint32_t(i + 1)))
            return 1;
    const int failures = ScrollGrid(folder, "96", 16.7, 8) + ScrollGrid(folder, "192", 25, 8);
    setenv("ORBISCA_DPI", "96", 1);
    return failures;
}

// Seconds until every item of the list has its pictures.
double TimeUntil(bench::HeadlessHost& w, CTimedList& list, int first, int second) {
    const auto t0 = Clock::now();
    while (list.first < first || list.second < second) {
        w.Frame();
        plat::SleepMs(2);
        if (Ms(t0) > 600000)
            return -1;
    }
    return Ms(t0) / 1000;
}

int Thumbnails(const std::string& root, int count) {
    const std::string plainDir = root + "/plain", exifDir = root + "/exif", fanDir = root + "/fans";
    if (std::system(("mkdir -p '" + plainDir + "' '" + exifDir + "' '" + fanDir + "' '" + root + "/vips'").c_str()))
        return 1;
    std::printf("writing %d photos of 4000 x 3000, with and without an EXIF thumbnail ...\n", count);
    std::vector<std::string> plain;
    for (int i = 0; i < count; ++i) {
        OwnedBitmap32 photo;
        if (!testjpeg::MakePicture(&photo, 4000, 3000, uint32_t(i + 1)))
            return 1;
        const std::vector<uint8_t> jpeg = testjpeg::Encode(photo, 90, true);
        const std::vector<uint8_t> thumb = testjpeg::LetterboxedThumbnail(photo, 8);
        const std::string name = "/p" + std::to_string(100 + i) + ".jpg";
        plain.push_back(plainDir + name);
        if (!testjpeg::WriteBytes(plain.back(), jpeg) ||
            !testjpeg::WriteBytes(exifDir + name, testjpeg::WithSegment(jpeg, testjpeg::ExifSegment(thumb, 1))))
            return 1;
        // Folder fans: four photos in each folder, as links to the plain files.
        const std::string fan = fanDir + "/f" + std::to_string(100 + i / 4);
        if (i % 4 == 0 && std::system(("mkdir -p '" + fan + "'").c_str()) != 0)
            return 1;
        if (link(plain.back().c_str(), (fan + name).c_str()) != 0)
            return 1;
    }
    const int fans = (count + 3) / 4;

    bench::HeadlessHost w;
    if (!w.Open())
        return 1;
    w.Frame();
    const plat::Point size = w.window->LogicalSize();
    struct Row {
        const char* name;
        std::string folder;
        int items, first, second;
    } rows[] = {{"without EXIF thumbnail (full decode)", plainDir, count, count, 0},
                {"with EXIF thumbnail, both passes", exifDir, count, count, count},
                {"folder fans of four", fanDir, fans, fans, 0}};
    double fullDecodeRate = 0;
    for (const Row& r : rows) {
        CTimedList list;
        list.Create(nullptr, w.window.get(), 1, plat::Rect{0, 0, size.x, size.y}, 1);
        w.window->AddTopLevelSprite(&list);
        list.SetRect(0, 0, size.x, size.y);
        ListInto(list, r.folder);
        list.Relayout(true);
        const double seconds = TimeUntil(w, list, r.first, r.second);
        if (seconds <= 0) {
            std::printf("%-38s failed\n", r.name);
            return 1;
        }
        if (r.second) {
            // The first pass alone: the time until the first loader's replies.
            std::printf("%-38s %7.1f photos/s (first and second pass)\n", r.name, r.items / seconds);
        } else {
            std::printf("%-38s %7.1f %s/s\n", r.name, r.items / seconds, r.folder == fanDir ? "folders" : "photos");
        }
        if (r.folder == plainDir)
            fullDecodeRate = r.items / seconds;
        list.Detach();
        w.Frame();
    }

    // vipsthumbnail with one thread over the plain files, best of three.
    std::vector<std::string> args = {"vipsthumbnail", "-s", "200", "-o", root + "/vips/%s.jpg"};
    args.insert(args.end(), plain.begin(), plain.end());
    const double vips = bench::BestSeconds([&] { return bench::RunProgram(args, {"VIPS_CONCURRENCY=1"}); }, 3);
    if (vips <= 0) {
        std::printf("vipsthumbnail: not installed or failed\n");
        return 0;
    }
    const double vipsRate = plain.size() / vips;
    std::printf("vipsthumbnail -s 200 (one thread)       %7.1f photos/s   ours / vips %.2f   goal >= 0.80: %s\n",
                vipsRate, fullDecodeRate / vipsRate, fullDecodeRate >= 0.8 * vipsRate ? "met" : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int small = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int large = argc > 2 ? std::max(4, std::atoi(argv[2])) : 12;
    setenv("ORBISCA_DPI", "96", 1);
    char pattern[] = "/tmp/orbisca-bench-grid.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    int failures = Listing(root, small);
    failures += Thumbnails(root, large);
    std::system(("rm -rf '" + root + "'").c_str());
    return failures ? 1 : 0;
}
