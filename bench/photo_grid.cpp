// The photo grid on files it writes itself, on the headless window with both
// thumbnail loaders running.
//
// Listing: 2,000 small JPEGs are listed, added and sorted (the listing time),
// then scrolled end to end in every view mode, one wheel notch per frame,
// while the loaders fill the pictures, at scale factors 1 and 2. Frames start
// at most every 30 ms, as the render thread starts them. It prints the largest
// and the median frame time beside one full composition of the window
// measured in the same run, the median processor time of the drawing thread
// per frame (what a frame costs when a shared machine keeps it waiting), the
// frames in which the drawing thread waited for another thread, and the load
// average. Goals: the largest frame within 16.7 ms, the median within
// 8 ms, at both scale factors.
//
// Trace: for the slowest frames of each row and for its median one, where the
// time went: the list's drawing (moving what is drawn and clearing what the
// move uncovered, items drawn, those to be drawn again because a loader held
// what they needed, their scaled pictures), the composition and showing of
// the tiles, the showing of the screen (the user-interface thread's copy of
// what the frame changed) apart from the messages handled; and whether the
// thread waited (voluntary switches: a lock or a sleep) or was put aside
// (involuntary switches: other work on the core), in the whole frame and in
// those two steps.
//
// Thumbnails: 12-megapixel JPEGs with and without an EXIF thumbnail are
// shown in a list and timed until every picture has arrived, first pass and
// (for the EXIF ones) second pass, and folder fans of four such photos each;
// beside `vipsthumbnail -s 200` with one thread on the same files. Goal: the
// full-decode pass reaches at least 80 % of vipsthumbnail's rate.
// vipsthumbnail is a bench-only tool (apt-get install libvips-tools); without
// it that row says so.
//
// Usage: bench_photo_grid [small files, default 2000] [large photos, default
// 12; 0 leaves the thumbnail rows out] [--unpaced: frames back to back]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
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

// Voluntary and involuntary context switches of the calling thread.
struct Switches {
    long waited = 0;
    long preempted = 0;
};
Switches ThreadSwitches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return {u.ru_nvcsw, u.ru_nivcsw};
}

double LoadAverage() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = -1;
        std::fclose(f);
    }
    return load;
}

// Where one frame's time went.
struct FrameTrace {
    double wallMs = 0, cpuMs = 0;
    double wheelMs = 0, renderMs = 0, drawMs = 0, presentMs = 0, dispatchMs = 0;
    double itemMs = 0, thumbMs = 0;
    int items = 0, retried = 0, scaled = 0, arrived = 0, tiles = 0;
    long waited = 0, preempted = 0;
    // Of the showing and of the messages alone.
    Switches presentSwitches, dispatchSwitches;
};

// The frame being traced; the drawing thread is the bench's own.
FrameTrace* g_trace = nullptr;

// Times its scaled pictures (a wait for a lock shows as a voluntary switch).
class CTracedItem : public CPhotoItem {
public:
    const Bitmap32* GetThumbnail(int32_t size, bool square) override {
        if (!g_trace || (m_scaled.HasPixels() && int32_t(std::max(m_scaled.width, m_scaled.height)) == size))
            return CPhotoItem::GetThumbnail(size, square);
        const auto t0 = Clock::now();
        const Bitmap32* out = CPhotoItem::GetThumbnail(size, square);
        g_trace->thumbMs += Ms(t0);
        ++g_trace->scaled;
        return out;
    }
};

// Counts the pictures that arrived, per loader, and traces its drawing.
class CTimedList : public CSPhotoList {
public:
    int32_t OnSpriteMessage(SpriteMessage* m) override {
        if (m->code == SM_THUMBNAIL_READY) {
            ++(m->lparam == reinterpret_cast<uint64_t>(&SecondLoader()) ? second : first);
            if (g_trace)
                ++g_trace->arrived;
        }
        return CSPhotoList::OnSpriteMessage(m);
    }
    CListItem* CreateItem() override { return new (std::nothrow) CTracedItem; }
    bool Draw(uint32_t now) override {
        const auto t0 = Clock::now();
        const bool drew = CSPhotoList::Draw(now);
        if (g_trace)
            g_trace->drawMs += Ms(t0);
        return drew;
    }
    bool DrawItem(int32_t index) override {
        const auto t0 = Clock::now();
        const bool drew = CSPhotoList::DrawItem(index);
        if (g_trace && drew) {
            g_trace->itemMs += Ms(t0);
            ++g_trace->items;
            g_trace->retried += Item(index)->m_bRetry;
        }
        return drew;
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

bool g_paced = true;

void PrintTrace(const FrameTrace& t) {
    std::printf("      %6.2f ms (cpu %5.2f): wheel %.2f, frame %.2f = list draw %.2f (moving what is drawn and clearing "
                "%.2f, %d items %.2f, %d to redraw, %d scaled %.2f) + composing %d tiles and showing them %.2f; "
                "showing the screen %.2f (%ld waited, %ld put aside); messages %.2f (%d pictures; %ld waited, %ld put "
                "aside); switches %ld waited, %ld put aside\n",
                t.wallMs, t.cpuMs, t.wheelMs, t.renderMs, t.drawMs, t.drawMs - t.itemMs, t.items, t.itemMs, t.retried,
                t.scaled, t.thumbMs, t.tiles, t.renderMs - t.drawMs, t.presentMs, t.presentSwitches.waited,
                t.presentSwitches.preempted, t.dispatchMs, t.arrived, t.dispatchSwitches.waited,
                t.dispatchSwitches.preempted, t.waited, t.preempted);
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
        const double load = LoadAverage();
        std::vector<FrameTrace> frames;
        int guard = 0;
        while (guard++ < 200000) {
            FrameTrace t;
            g_trace = &t;
            const Switches s0 = ThreadSwitches();
            const auto f0 = Clock::now();
            const double c0 = ThreadCpuMs();
            list.OnMouseWheel({10, 10}, -120);
            t.wheelMs = Ms(f0);
            w.wnd->AdvanceTime(CRenderWindow::kFrameMs);
            const auto r0 = Clock::now();
            w.window->RenderFrame(w.wnd->Now());
            t.renderMs = Ms(r0);
            t.tiles = w.window->LastComposedTiles();
            // Taking a look at the queue shows what the frame drew (the
            // user-interface thread's share of a frame), then the messages.
            const Switches p0 = ThreadSwitches();
            const auto p1 = Clock::now();
            plat::Message peeked;
            w.wnd->PeekMessage(peeked, false);
            t.presentMs = Ms(p1);
            const Switches d0s = ThreadSwitches();
            const auto d0 = Clock::now();
            w.wnd->DispatchPending();
            t.dispatchMs = Ms(d0);
            const Switches d1s = ThreadSwitches();
            t.presentSwitches = {d0s.waited - p0.waited, d0s.preempted - p0.preempted};
            t.dispatchSwitches = {d1s.waited - d0s.waited, d1s.preempted - d0s.preempted};
            t.wallMs = Ms(f0);
            t.cpuMs = ThreadCpuMs() - c0;
            const Switches s1 = ThreadSwitches();
            t.waited = s1.waited - s0.waited;
            t.preempted = s1.preempted - s0.preempted;
            g_trace = nullptr;
            frames.push_back(t);
            if (list.m_nScrollY >= list.m_nContentHeight - list.Height())
                break;
            // The render thread starts a frame at most every 30 ms.
            if (g_paced && t.wallMs < CRenderWindow::kFrameMs)
                plat::SleepMs(uint32_t(CRenderWindow::kFrameMs - t.wallMs));
        }
        std::vector<double> wall, cpu;
        int waitedFrames = 0;
        for (const FrameTrace& t : frames) {
            wall.push_back(t.wallMs);
            cpu.push_back(t.cpuMs);
            waitedFrames += t.waited > 0;
        }
        std::sort(wall.begin(), wall.end());
        std::sort(cpu.begin(), cpu.end());
        const double largest = wall.back();
        const double median = wall[wall.size() / 2];
        const bool met = largest <= largestGoal && median <= medianGoal;
        std::printf("  %.0fx mode %d: %4zu frames  largest %6.2f ms  median %5.2f ms  (%.2f x / %.2f x full)  "
                    "cpu median %5.2f ms  %3d waited  load %.1f  goal largest <= %.1f, median <= %.1f ms: %s\n",
                    scale, mode, frames.size(), largest, median, largest / fullMs, median / fullMs,
                    cpu[cpu.size() / 2], waitedFrames, load, largestGoal, medianGoal, met ? "met" : "MISSED");
        std::sort(frames.begin(), frames.end(),
                  [](const FrameTrace& a, const FrameTrace& b) { return a.wallMs > b.wallMs; });
        for (size_t i = 0; i < std::min<size_t>(3, frames.size()); ++i)
            PrintTrace(frames[i]);
        std::printf("      median frame:\n");
        PrintTrace(frames[frames.size() / 2]);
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
    const int failures = ScrollGrid(folder, "96", 16.7, 8) + ScrollGrid(folder, "192", 16.7, 8);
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
    std::vector<const char*> numbers;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unpaced") == 0)
            g_paced = false;
        else
            numbers.push_back(argv[i]);
    }
    const int small = numbers.size() > 0 ? std::max(1, std::atoi(numbers[0])) : 2000;
    const int large = numbers.size() > 1 ? std::max(0, std::atoi(numbers[1])) : 12;
    setenv("ORBISCA_DPI", "96", 1);
    char pattern[] = "/tmp/orbisca-bench-grid.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    int failures = Listing(root, small);
    if (large > 0)
        failures += Thumbnails(root, std::max(4, large));
    std::system(("rm -rf '" + root + "'").c_str());
    return failures ? 1 : 0;
}
