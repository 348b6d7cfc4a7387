// The watcher thread (a worker at idle priority, std::thread) against real folders.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "album/FolderWatchThread.h"
#include "platform/Text.h"
#include "support/TempFolder.h"

namespace folder_watch_test {

namespace {

using namespace std::chrono_literals;

void Touch(const std::string& path, const char* text = "x") { std::ofstream(path) << text; }

struct Watcher {
    std::atomic<int> notices{0};
    CFolderWatchThread thread;
    Watcher() { EXPECT_TRUE(thread.Start([this] { ++notices; })); }
    void Watch(const std::string& folder) { thread.SetFolder(plat::FromUtf8(folder + "/")); }
    // The watcher runs at idle priority, so on a busy machine it may be late:
    // an expected notice is waited for (up to two minutes); a notice that must not
    // come is looked for over a quiet spell.
    int NoticesAfter(std::chrono::milliseconds wait = 400ms) {
        std::this_thread::sleep_for(wait);
        return notices.load();
    }
    int NoticeAbove(int before, const std::string& probe = {}) {
        const auto end = std::chrono::steady_clock::now() + 2min;
        for (int i = 0; notices.load() <= before && std::chrono::steady_clock::now() < end; ++i) {
            if (!probe.empty() && i % 10 == 0)
                Touch(probe);  // again: the watch may not have been set the first time
            std::this_thread::sleep_for(10ms);
        }
        return notices.load();
    }
    // Watches `folder` and returns once the watch is known to be set (a probe
    // file was noticed) and its notices have settled.
    void WatchAndSettle(TempFolder& folder) {
        Watch(folder.Path());
        NoticeAbove(notices.load(), folder / ".probe");
        for (int seen = -1; seen != notices.load();) {
            seen = notices.load();
            std::this_thread::sleep_for(300ms);
        }
    }
};

TEST(FolderWatchThread, NoticesChangesOfTheFolderOnly) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "sub");
    Touch(folder / "a.jpg");
    Watcher w;
    w.WatchAndSettle(folder);
    const int settled = w.notices;

    Touch(folder / "sub/inner.jpg");
    chmod((folder / "a.jpg").c_str(), 0600);
    EXPECT_EQ(w.NoticesAfter(), settled) << "a sub-folder change or an attribute change is no notice";

    Touch(folder / "new.jpg");
    EXPECT_GT(w.NoticeAbove(settled), settled);

    const int beforeWrite = w.NoticesAfter();
    Touch(folder / "a.jpg", "changed content");
    EXPECT_GT(w.NoticeAbove(beforeWrite), beforeWrite) << "a write is a change";
}

// One wait drains every queued event: a burst of changes gives one change.
TEST(FolderWatch, OneWaitDrainsABurst) {
    TempFolder folder;
    plat::CFolderWatch watch;
    ASSERT_TRUE(watch.Watch(plat::FromUtf8(folder.Path() + "/")));
    for (int i = 0; i < 50; ++i)
        Touch(folder / ("burst" + std::to_string(i) + ".jpg"));
    EXPECT_EQ(watch.Wait(1000), plat::CFolderWatch::kChanged);
    EXPECT_EQ(watch.Wait(100), plat::CFolderWatch::kTimeout);
}

TEST(FolderWatchThread, SwitchSilencesTheOldFolderAndStopJoinsAtOnce) {
    TempFolder first, second;
    Watcher w;
    w.WatchAndSettle(first);
    w.WatchAndSettle(second);
    const int settled = w.notices;
    Touch(first / "old.jpg");
    EXPECT_EQ(w.NoticesAfter(), settled);
    Touch(second / "new.jpg");
    EXPECT_GT(w.NoticeAbove(settled), settled);

    // The same folder again does not restart (nothing to observe but no loss).
    w.Watch(second.Path());
    EXPECT_EQ(w.thread.Folder(), plat::FromUtf8(second.Path() + "/"));

    w.thread.Stop();
    EXPECT_FALSE(w.thread.IsRunning());
}

// Stop and a new folder reach the thread through Wake, which ends a wait at
// once instead of at its timeout, whether it comes before or during the wait.
TEST(FolderWatch, WakeEndsTheWaitAtOnce) {
    TempFolder folder;
    plat::CFolderWatch watch;
    ASSERT_TRUE(watch.Watch(plat::FromUtf8(folder.Path() + "/")));
    watch.Wake();
    EXPECT_EQ(watch.Wait(60000), plat::CFolderWatch::kWoken);
    std::thread waker([&watch] {
        std::this_thread::sleep_for(50ms);
        watch.Wake();
    });
    EXPECT_EQ(watch.Wait(60000), plat::CFolderWatch::kWoken);
    waker.join();
}

TEST(FolderWatchThread, RemovedFolderGivesANoticeAndAFolderThatCannotBeWatchedNone) {
    TempFolder parent;
    const std::string gone = parent / "gone";
    std::filesystem::create_directory(gone);
    Watcher w;
    w.Watch(parent / "missing");
    EXPECT_EQ(w.NoticesAfter(200ms), 0);
    w.Watch(gone);
    w.NoticeAbove(w.notices, gone + "/.probe");
    const int settled = w.NoticesAfter();
    std::filesystem::remove_all(gone);
    EXPECT_GT(w.NoticeAbove(settled), settled);
    // A long path is kept whole rather than cut.
    const std::u16string longPath = plat::FromUtf8(parent.Path() + "/" + std::string(600, 'd') + "/");
    w.thread.SetFolder(longPath);
    EXPECT_EQ(w.thread.Folder(), longPath);
}

}  // namespace

}  // namespace folder_watch_test
