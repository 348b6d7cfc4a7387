// The process-wide animation setting: fades, fly-ins and cross-fades run only
// while it is on. 1 at start; the settings store replaces it at start-up.
#pragma once

#include <cstdint>

int32_t GetAnimationSetting();
void SetAnimationSetting(int32_t value);
