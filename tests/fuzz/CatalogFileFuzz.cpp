// UserSearchTree.db: the reader keeps what it can read, the writer writes it
// again, and the written bytes read back whole to the same tree.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "album/CatalogFile.h"

namespace {

size_t CountNodes(const CTreeNode& node) {
    size_t n = node.children.size();
    for (const CTreeNode* child : node.children)
        n += CountNodes(*child);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CSearchNode first;
    std::u16string error;
    ParseCatalogs(data, size, first, error);
    std::vector<uint8_t> written;
    if (!SerializeCatalogs(first, written, error))
        std::abort();  // whatever the reader accepts, the writer can write
    CSearchNode second;
    if (!ParseCatalogs(written.data(), written.size(), second, error) ||
        CountNodes(second) != CountNodes(first))
        std::abort();
    std::vector<uint8_t> again;
    if (!SerializeCatalogs(second, again, error) || again != written)
        std::abort();
    return 0;
}
