// The album's watcher: a thread at the lowest ordinary priority (nice 19; an
// idle-class thread could hold up Stop for minutes) that watches the folder the
// grid shows and tells the album when its contents change, one notice per
// wake-up (a burst of changes gives a few notices, each a cheap relist).
// The folder is handed over under a lock; SetFolder of the folder already
// watched does not restart the watch. Stop joins the thread at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/FolderWatch.h"

class CFolderWatchThread {
public:
    static constexpr uint32_t kWaitMs = 1000;

    CFolderWatchThread() = default;
    ~CFolderWatchThread() { Stop(); }
    CFolderWatchThread(const CFolderWatchThread&) = delete;
    CFolderWatchThread& operator=(const CFolderWatchThread&) = delete;

    // `notify` runs on the watcher thread (the album posts SM_FOLDER_CHANGED
    // from it). False when the thread cannot start; the album then has no watcher.
    bool Start(std::function<void()> notify);
    // User-interface thread: watch this folder from now on (kept whole).
    void SetFolder(const std::u16string& folder);
    std::u16string Folder() const;
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }

private:
    void Run();

    mutable std::mutex lock_;
    std::u16string folder_;
    std::atomic<bool> restart_{false};
    std::atomic<bool> stop_{false};
    std::function<void()> notify_;
    plat::CFolderWatch watch_;
    std::thread thread_;
};
