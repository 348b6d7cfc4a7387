// Fuzz harness: file-system labels as udev names their links (any bytes).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/MountPoints.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string label = plat::DecodeMountLabel(std::string_view(reinterpret_cast<const char*>(data), size));
    // Every escape shortens the text: never more units than bytes.
    if (label.size() > size)
        __builtin_trap();
    return 0;
}
