/*
 * Runs the thread that waits on the folder watch and calls the notify function on a change; the
 * other methods steer it through a locked path, two atomic flags and Wake.
 */
#include "album/FolderWatchThread.h"

#include "platform/Thread.h"

bool CFolderWatchThread::Start(std::function<void()> notify) {
    if (thread_.joinable() || !watch_.IsOpen())
        return false;
    notify_ = std::move(notify);
    stop_ = false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (...) {
        return false;
    }
    return true;
}

void CFolderWatchThread::SetFolder(const std::u16string& folder) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (folder == folder_)
            return;
        folder_ = folder;
    }
    // The flag is raised after the path is stored, so the thread that sees it reads the new
    // folder; Wake then ends the current wait.
    restart_ = true;
    watch_.Wake();
}

std::u16string CFolderWatchThread::Folder() const {
    std::lock_guard<std::mutex> g(lock_);
    return folder_;
}

void CFolderWatchThread::Stop() {
    if (!thread_.joinable())
        return;
    stop_ = true;
    watch_.Wake();
    thread_.join();
}

void CFolderWatchThread::Run() {
    plat::LowerCurrentThreadPriority(plat::kIdleNice);
    while (!stop_) {
        // The flag is cleared before the folder is read, so a SetFolder in between raises it
        // again.
        if (restart_.exchange(false)) {
            std::u16string folder = Folder();
            watch_.Watch(folder);
        }
        // Waits also with nothing watched: a wake-up brings a folder or the stop.
        const auto result = watch_.Wait(kWaitMs);
        if (result == plat::CFolderWatch::kChanged && !stop_ && notify_)
            notify_();
        else if (result == plat::CFolderWatch::kFailed)
            watch_.Unwatch();
    }
    watch_.Unwatch();
}
