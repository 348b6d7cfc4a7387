/*
 * Keeps the engine's replaceable callbacks and a few shared flags in atomics, so any thread may
 * set or read them. Without an installed hook, posting a message does nothing and
 * MakeThreadEndEvent returns null.
 */
#include "engine/EngineHooks.h"

#include "platform/Seams.h"

std::atomic<CSprite*> AlgorithmNotifySprite{nullptr};

namespace {

std::atomic<PostSpriteMessageHook> g_postHook{nullptr};
std::atomic<CreateThreadEndEventHook> g_endEventHook{nullptr};
std::atomic<bool> g_renderWindowAlive{true};

[[maybe_unused]] const bool kEngineSeams =
    plat::RegisterSeam("InstallPostSpriteMessageHook", [] { return g_postHook.load() != nullptr; }) &&
    plat::RegisterSeam("InstallCreateThreadEndEventHook", [] { return g_endEventHook.load() != nullptr; });

}  // namespace

void InstallPostSpriteMessageHook(PostSpriteMessageHook hook) { g_postHook.store(hook); }

void InstallCreateThreadEndEventHook(CreateThreadEndEventHook hook) { g_endEventHook.store(hook); }

void PostEngineSpriteMessage(CSprite* sprite, uint32_t code, uint64_t wparam, int64_t lparam) {
    // Loaded once into a local, so the pointer tested is the one called even if another thread
    // installs a different hook in between.
    PostSpriteMessageHook hook = g_postHook.load();
    if (sprite && hook)
        hook(sprite, code, wparam, lparam, nullptr);
}

plat::CEvent* MakeThreadEndEvent() {
    CreateThreadEndEventHook hook = g_endEventHook.load();
    return hook ? hook() : nullptr;
}

void SetRenderWindowAlive(bool alive) { g_renderWindowAlive.store(alive); }

bool RenderWindowAlive() { return g_renderWindowAlive.load(); }
