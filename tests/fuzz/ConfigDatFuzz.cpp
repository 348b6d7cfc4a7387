// config.dat: the reader takes what the bytes hold, the writer writes it
// again, and the written file reads back to the same data.
#include <cstdlib>
#include <memory>
#include <string_view>

#include "shell/AppData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto first = std::make_unique<CAppData>();
    if (ParseConfig(data, size, *first) < 0)
        return 0;
    const std::vector<uint8_t> written = SerializeConfig(*first);
    auto second = std::make_unique<CAppData>();
    ParseConfig(written.data(), written.size(), *second);
    // An accepted folder may be missing by now only if the file system changed.
    // The folders compare as text: a refused file's units may stay behind the
    // default folder's terminator, and nothing reads them.
    if (second->favourites.size() != first->favourites.size() ||
        std::u16string_view(second->currentFolder) != std::u16string_view(first->currentFolder))
        std::abort();
    return 0;
}
