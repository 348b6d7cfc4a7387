/*
 * Keeps a table of registered addresses so that any thread can ask whether a pointer or an id
 * still denotes a live object. A registration is recorded under one lock in entries_, sorted by
 * id, and in liveIds_, which lists the live ids of an address. Unregister takes the id out of
 * liveIds_ but only marks the entry dead; a later call sweeps dead entries out in bulk. Code that
 * changes one table must bring the other into line before it releases the lock.
 */
#include "ui/SpriteRegistry.h"

#include <algorithm>

namespace {

// The entry of an id: entries stay in id order, so a binary search finds it.
template <typename Entries>
auto EntryOf(Entries& entries, int32_t id) -> decltype(&entries[0]) {
    // The result points into the vector, so a later push_back or erase can leave it dangling:
    // callers use it only while they hold lock_.
    auto it = std::lower_bound(entries.begin(), entries.end(), id,
                               [](const SpriteRegistryEntry& e, int32_t v) { return e.id < v; });
    return it != entries.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

int32_t CSpriteRegistry::Register(const void* object, void* context) {
    std::lock_guard<std::mutex> g(lock_);
    // Taking the id under the same lock as the append keeps entries_ sorted, which EntryOf needs,
    // and each list of live ids oldest first.
    const int32_t id = nextId_++;
    entries_.push_back(SpriteRegistryEntry{id, object, context, 1});
    liveIds_[object].push_back(id);
    return id;
}

void CSpriteRegistry::Unregister(int32_t id) {
    std::lock_guard<std::mutex> g(lock_);
    // The sweep comes before the lookup because it would invalidate e. It keeps the order of the
    // remaining entries, so the binary search still works.
    if (removals_ >= kCompactAfter) {
        std::erase_if(entries_, [](const SpriteRegistryEntry& e) { return e.alive == 0; });
        removals_ = 0;
    }
    SpriteRegistryEntry* e = EntryOf(entries_, id);
    if (!e)
        return;
    if (e->alive) {
        auto live = liveIds_.find(e->object);
        if (live != liveIds_.end()) {
            std::erase(live->second, id);
            // An empty list must go: IsAlive only asks whether the key exists.
            if (live->second.empty())
                liveIds_.erase(live);
        }
    }
    e->alive = 0;
    ++removals_;
}

bool CSpriteRegistry::IsIdAlive(int32_t id) const {
    std::lock_guard<std::mutex> g(lock_);
    const SpriteRegistryEntry* e = EntryOf(entries_, id);
    return e && e->alive != 0;
}

bool CSpriteRegistry::IsAlive(const void* object) const {
    if (!object)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    return liveIds_.count(object) != 0;
}

int32_t CSpriteRegistry::FindLive(const void* object, void** context) const {
    if (!object)
        return 0;
    std::lock_guard<std::mutex> g(lock_);
    const auto live = liveIds_.find(object);
    if (live == liveIds_.end())
        return 0;
    // The newest entry: a sprite created twice lives through its last registration.
    const int32_t id = live->second.back();
    const SpriteRegistryEntry* e = EntryOf(entries_, id);
    if (!e)
        return 0;
    if (context)
        *context = e->context;
    return id;
}

std::vector<const void*> CSpriteRegistry::DetachContext(const void* context) {
    std::vector<const void*> objects;
    if (!context)
        return objects;
    std::lock_guard<std::mutex> g(lock_);
    for (SpriteRegistryEntry& e : entries_) {
        // The entries stay alive and lose only their context. An object registered twice with this
        // context is returned twice.
        if (e.alive && e.context == context) {
            e.context = nullptr;
            objects.push_back(e.object);
        }
    }
    return objects;
}

size_t CSpriteRegistry::EntryCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return entries_.size();
}

CSpriteRegistry& GlobalSpriteRegistry() {
    // Never destroyed: sprites held by static objects unregister during exit.
    static CSpriteRegistry* registry = new CSpriteRegistry;
    return *registry;
}

int32_t RegisterSprite(const void* object, void* context) { return GlobalSpriteRegistry().Register(object, context); }
void UnregisterSprite(int32_t id) { GlobalSpriteRegistry().Unregister(id); }
bool IsSpriteIdAlive(int32_t id) { return GlobalSpriteRegistry().IsIdAlive(id); }
bool IsSpriteAlive(const void* object) { return GlobalSpriteRegistry().IsAlive(object); }
