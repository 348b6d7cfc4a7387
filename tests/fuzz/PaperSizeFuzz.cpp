// Fuzz harness: the named print sizes file (papersize.set). What is read is
// written again and must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "enlarger/PrintPaperSizes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<PaperSizePreset> presets;
    if (!ParsePaperSizeFile(data, size, presets))
        return 0;
    for (const PaperSizePreset& p : presets)
        if (!(p.width > 0) || !(p.height > 0) || p.name[31] != 0)
            std::abort();
    const std::vector<uint8_t> bytes = PaperSizeFileBytes(presets);
    std::vector<PaperSizePreset> again;
    if (!ParsePaperSizeFile(bytes.data(), bytes.size(), again) || again.size() != presets.size())
        std::abort();
    for (size_t i = 0; i < presets.size(); ++i)
        if (std::memcmp(&again[i], &presets[i], sizeof(PaperSizePreset)) != 0)
            std::abort();
    return 0;
}
