/*
 * Keeps the setting in an atomic, so threads share it without a lock.
 */
#include "ui/AnimationSetting.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_animation{1};
}

int32_t GetAnimationSetting() { return g_animation.load(); }

void SetAnimationSetting(int32_t value) { g_animation.store(value); }
