// Fuzz harness: the JPEG presets file (jpgsave.set). What is read holds no
// references, and written again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enlarger/JpegPresets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<JpegPreset> presets;
    if (!ParseJpegPresetFile(data, size, presets))
        return 0;
    for (const JpegPreset& p : presets)
        if (p.options.source || p.options.work || p.options.extra || p.name[31] != 0)
            std::abort();
    const std::vector<uint8_t> bytes = JpegPresetFileBytes(presets);
    std::vector<JpegPreset> again;
    if (!ParseJpegPresetFile(bytes.data(), bytes.size(), again) || again.size() != presets.size())
        std::abort();
    for (size_t i = 0; i < presets.size(); ++i)
        if (std::memcmp(&again[i], &presets[i], sizeof(JpegPreset)) != 0)
            std::abort();
    return 0;
}
