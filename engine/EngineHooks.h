// What the engine needs of the user interface, as hooks the user interface
// installs at start-up: posting a sprite message, registering a worker's end
// event, and the run signal of the strip workers. The engine never includes a
// user-interface header; a sprite is only an address it passes on. Tests
// install recording fakes.
#pragma once

#include <atomic>
#include <cstdint>

class CSprite;
namespace plat {
class CEvent;
}

// Thread message that starts the current operation, and the sprite message
// code of its progress (wparam below 1000, lparam 0) and completion
// (wparam = request id + 1000, lparam = the result of Run).
constexpr uint32_t MSG_ALGORITHM = 11101;

// The one sprite that receives MSG_ALGORITHM; null: progress and completion go
// nowhere. A caller sets it just before it starts an operation and clears it
// when it stops listening. StartAlgorithm binds it to the run it takes.
extern std::atomic<CSprite*> AlgorithmNotifySprite;

// CSprite::PostSpriteMessage of the user interface: queues a message for the
// sprite from any thread; it is delivered later on the user-interface thread.
using PostSpriteMessageHook = void (*)(CSprite* sprite, uint32_t code, uint64_t wparam,
                                       int64_t lparam, void* data);
// CreateThreadEndEvent of the user interface: a new auto-reset event that the
// render window waits for when it closes; null when none could be made.
using CreateThreadEndEventHook = plat::CEvent* (*)();

void InstallPostSpriteMessageHook(PostSpriteMessageHook hook);
void InstallCreateThreadEndEventHook(CreateThreadEndEventHook hook);

// Posts through the installed hook; without one (or without a sprite) nothing happens.
void PostEngineSpriteMessage(CSprite* sprite, uint32_t code, uint64_t wparam, int64_t lparam);
// An end event from the installed hook, or null.
plat::CEvent* MakeThreadEndEvent();

// Run signal of the strip workers: it stands for the render window being
// alive. The render window lowers it when the main window is destroyed and the
// workers then leave their loops. Raised from the start so that the engine
// works without a window (tools, tests).
void SetRenderWindowAlive(bool alive);
bool RenderWindowAlive();
