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

namespace {

using namespace std::chrono_literals;

void Touch(const std::string& path, const char* text = "x") { std::ofstream(path) << text; }

struct Watcher {
    std::atomic<int> notices{0};
    CFolderWatchThread thread;
    Watcher() { EXPECT_TRUE(thread.Start([this] { ++notices; })); }
    void Watch(const std::string& folder) { thread.SetFolder(plat::FromUtf8(folder + "/")); }
    // Notices rise within the wait (about a second); then settle.
    int NoticesAfter(std::chrono::milliseconds wait = 400ms) {
        std::this_thread::sleep_for(wait);
        return notices.load();
    }
};

TEST(FolderWatchThread, NoticesChangesOfTheFolderOnly) {
    TempFolder folder;
    std::filesystem::create_directory(folder / "sub");
    Touch(folder / "a.jpg");
    Watcher w;
    w.Watch(folder.Path());
    std::this_thread::sleep_for(200ms);  // the watch is set

    Touch(folder / "sub/inner.jpg");
    chmod((folder / "a.jpg").c_str(), 0600);
    EXPECT_EQ(w.NoticesAfter(), 0) << "a sub-folder change or an attribute change is no notice";

    Touch(folder / "new.jpg");
    EXPECT_GE(w.NoticesAfter(), 1);

    const int before = w.notices;
    for (int i = 0; i < 50; ++i)
        Touch(folder / ("burst" + std::to_string(i) + ".jpg"));
    const int burst = w.NoticesAfter() - before;
    EXPECT_GE(burst, 1);
    EXPECT_LT(burst, 50) << "a wake-up drains the queued events into one notice";

    const int beforeWrite = w.notices;
    Touch(folder / "a.jpg", "changed content");
    EXPECT_GT(w.NoticesAfter(), beforeWrite) << "a write is a change";
}

TEST(FolderWatchThread, SwitchSilencesTheOldFolderAndStopJoinsAtOnce) {
    TempFolder first, second;
    Watcher w;
    w.Watch(first.Path());
    std::this_thread::sleep_for(200ms);
    w.Watch(second.Path());
    std::this_thread::sleep_for(200ms);
    Touch(first / "old.jpg");
    EXPECT_EQ(w.NoticesAfter(), 0);
    Touch(second / "new.jpg");
    EXPECT_GE(w.NoticesAfter(), 1);

    // The same folder again does not restart (nothing to observe but no loss).
    w.Watch(second.Path());
    EXPECT_EQ(w.thread.Folder(), plat::FromUtf8(second.Path() + "/"));

    const auto start = std::chrono::steady_clock::now();
    w.thread.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << "stop wakes the wait instead of timing out";
    EXPECT_FALSE(w.thread.IsRunning());
}

TEST(FolderWatchThread, RemovedFolderGivesANoticeAndAFolderThatCannotBeWatchedNone) {
    TempFolder parent;
    const std::string gone = parent / "gone";
    std::filesystem::create_directory(gone);
    Watcher w;
    w.Watch(parent / "missing");
    EXPECT_EQ(w.NoticesAfter(200ms), 0);
    w.Watch(gone);
    std::this_thread::sleep_for(200ms);
    std::filesystem::remove(gone);
    EXPECT_GE(w.NoticesAfter(), 1);
    // A long path is kept whole rather than cut.
    const std::u16string longPath = plat::FromUtf8(parent.Path() + "/" + std::string(600, 'd') + "/");
    w.thread.SetFolder(longPath);
    EXPECT_EQ(w.thread.Folder(), longPath);
}

}  // namespace
