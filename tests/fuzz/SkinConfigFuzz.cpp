// Fuzz harness: the skin configuration file (config.txt of a named skin).
#include <cstddef>
#include <cstdint>

#include "ui/resources/UIResources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t colours[kSkinColourCount] = {};
    ParseSkinConfig(data, size, colours);
    return 0;
}
