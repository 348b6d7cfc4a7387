// The process-wide table of live sprites and list items. Objects are created
// and deleted on the user-interface thread while the render thread, worker
// threads and queued messages hold plain pointers to them; before such a
// pointer is used, the registry is asked whether it still denotes a live
// object. Ids grow from 1 and are never reused, so an id also tells a new
// object at a reused address from the one that was deleted.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

struct SpriteRegistryEntry {
    int32_t id = 0;
    const void* object = nullptr;
    void* context = nullptr;  // the sprite's render window; null for list items
    uint8_t alive = 0;
};

// One registry; the process uses GlobalSpriteRegistry(). Every operation is
// safe on any thread and holds the registry's lock for its whole run.
class CSpriteRegistry {
public:
    // Dead entries are dropped once this many removals have gathered.
    static constexpr int32_t kCompactAfter = 50;

    int32_t Register(const void* object, void* context = nullptr);
    void Unregister(int32_t id);
    bool IsIdAlive(int32_t id) const;
    bool IsAlive(const void* object) const;
    // The id of the newest live entry of the object, and the context given at
    // its registration; 0 when the object is not registered.
    int32_t FindLive(const void* object, void** context = nullptr) const;
    // Clears the context of every live entry that has it and returns their
    // objects (a window going away detaches its sprites).
    std::vector<const void*> DetachContext(const void* context);

    size_t EntryCount() const;

private:
    mutable std::mutex lock_;
    std::vector<SpriteRegistryEntry> entries_;
    // The live ids of each object, oldest first: the composition asks about
    // every sprite of every tile and the loaders about the list they answer,
    // while a photo list registers thousands of items, so no answer scans
    // the entries under the lock.
    std::unordered_map<const void*, std::vector<int32_t>> liveIds_;
    int32_t nextId_ = 1;
    int32_t removals_ = 0;
};

CSpriteRegistry& GlobalSpriteRegistry();

int32_t RegisterSprite(const void* object, void* context = nullptr);
void UnregisterSprite(int32_t id);
bool IsSpriteIdAlive(int32_t id);
bool IsSpriteAlive(const void* object);
