// Fuzz harness: the file-list block another program put on the clipboard.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/Clipboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::u16string> names;
    ParseFileListBlock(data, size, names);
    return 0;
}
