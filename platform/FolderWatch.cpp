/*
 * Turns the kernel's inotify events for one folder into a single result per wait. Wait polls two
 * descriptors, the inotify queue and an eventfd that Wake writes to, and boils down whatever is
 * queued to one answer. Both descriptors live as long as the object, while the watch on the folder
 * comes and goes with Watch and Unwatch.
 */
#include "platform/FolderWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/Path.h"

namespace plat {

namespace {
// IN_ONLYDIR makes inotify_add_watch fail on a path that is not a folder, so Watch returns false
// for a plain file.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
}

CFolderWatch::CFolderWatch() {
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CFolderWatch::~CFolderWatch() {
    if (notify_ >= 0)
        ::close(notify_);
    if (wake_ >= 0)
        ::close(wake_);
}

bool CFolderWatch::Watch(std::u16string_view folder) {
    Unwatch();
    if (notify_ < 0 || folder.empty())
        return false;
    watch_ = ::inotify_add_watch(notify_, ToNativePath(folder).c_str(), kWatchMask);
    return watch_ >= 0;
}

void CFolderWatch::Unwatch() {
    if (watch_ >= 0 && notify_ >= 0)
        ::inotify_rm_watch(notify_, watch_);
    watch_ = -1;
}

void CFolderWatch::Wake() {
    if (wake_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

CFolderWatch::WaitResult CFolderWatch::Wait(uint32_t timeoutMs) {
    if (!IsOpen())
        return kFailed;
    pollfd fds[2] = {{wake_, POLLIN, 0}, {notify_, POLLIN, 0}};
    const int n = ::poll(fds, 2, int(timeoutMs));
    if (n < 0)
        return errno == EINTR ? kTimeout : kFailed;
    if (n == 0)
        return kTimeout;
    if (fds[0].revents & POLLIN) {
        uint64_t count = 0;
        // One read sets the eventfd counter back to zero, so several Wake calls before it end a
        // single Wait. The inotify queue stays unread here and its changes show up in the next
        // Wait.
        [[maybe_unused]] ssize_t r = ::read(wake_, &count, sizeof count);
        return kWoken;
    }
    bool changed = false, gone = false;
    alignas(inotify_event) char buffer[8192];
    // The descriptor is non-blocking, so read fails once the queue is empty and that ends the
    // loop.
    for (;;) {
        const ssize_t len = ::read(notify_, buffer, sizeof buffer);
        if (len <= 0)
            break;
        for (ssize_t at = 0; at < len;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Records vary in length: event->len bytes of name follow the fixed part.
            at += ssize_t(sizeof(inotify_event) + event->len);
            if (event->wd != watch_)
                continue;  // a watch replaced earlier
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                gone = true;
            else if (event->mask & kWatchMask)
                changed = true;
        }
    }
    if (gone) {
        watch_ = -1;  // the kernel dropped it; what was shown has gone
        return kChanged;
    }
    return changed ? kChanged : kTimeout;
}

}  // namespace plat
