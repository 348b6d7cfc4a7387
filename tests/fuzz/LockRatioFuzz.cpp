// Fuzz harness: the ratio presets file (lockratio.set). What is read is
// written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enlarger/LockRatioPresets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<LockRatioPreset> presets;
    if (!ParseLockRatioFile(data, size, presets))
        return 0;
    const std::vector<uint8_t> bytes = LockRatioFileBytes(presets);
    std::vector<LockRatioPreset> again;
    if (!ParseLockRatioFile(bytes.data(), bytes.size(), again) || again.size() != presets.size())
        std::abort();
    for (size_t i = 0; i < presets.size(); ++i)
        if (std::memcmp(&again[i], &presets[i], sizeof(LockRatioPreset)) != 0)
            std::abort();
    return 0;
}
