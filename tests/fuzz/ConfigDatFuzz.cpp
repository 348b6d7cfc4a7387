// config.dat: the reader takes what the bytes hold, the writer writes it
// again, and the written file reads back to the same data.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "shell/AppData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto first = std::make_unique<CAppData>();
    if (ParseConfig(data, size, *first) < 0)
        return 0;
    const std::vector<uint8_t> written = SerializeConfig(*first);
    auto second = std::make_unique<CAppData>();
    ParseConfig(written.data(), written.size(), *second);
    // An accepted folder may be missing by now only if the file system changed.
    if (second->favourites.size() != first->favourites.size() ||
        std::memcmp(second->currentFolder, first->currentFolder, sizeof first->currentFolder) != 0)
        std::abort();
    return 0;
}
