// Change notices of one folder (not its sub-folders): creations, deletions,
// moves, writes and its own removal; attribute changes are not noticed.
// One thread waits; any thread may wake it.
#pragma once

#include <cstdint>
#include <string_view>

namespace plat {

class CFolderWatch {
public:
    enum WaitResult { kTimeout, kChanged, kWoken, kFailed };

    CFolderWatch();
    ~CFolderWatch();
    CFolderWatch(const CFolderWatch&) = delete;
    CFolderWatch& operator=(const CFolderWatch&) = delete;

    bool IsOpen() const { return notify_ >= 0 && wake_ >= 0; }
    // Replaces the folder watched; false (nothing watched) when it cannot be.
    bool Watch(std::u16string_view folder);
    void Unwatch();
    bool IsWatching() const { return watch_ >= 0; }
    // Waits up to `timeoutMs`. A wake-up wins over changes; changes drain
    // every queued event at once. The folder's own removal is a change after
    // which nothing is watched. kFailed: the watch could not be waited on.
    WaitResult Wait(uint32_t timeoutMs);
    // Any thread: ends the current or next Wait with kWoken.
    void Wake();

private:
    int notify_ = -1;
    int wake_ = -1;
    int watch_ = -1;
};

}  // namespace plat
