// A TIFF's directory tree as a rewrite walks it: read out of the bytes, then
// written at the end of the file and read again, which must give the same
// tree with the same values.
#include "imagecore/TiffDirectory.h"

#include "platform/ByteOrder.h"

#include <cstdlib>
#include <vector>

namespace {

bool SameTree(const TiffTree& a, const TiffTree& b) {
    if (a.bigEndian != b.bigEndian || a.directories.size() != b.directories.size())
        return false;
    for (size_t d = 0; d < a.directories.size(); ++d) {
        const auto& x = a.directories[d].entries;
        const auto& y = b.directories[d].entries;
        if (x.size() != y.size() || a.directories[d].next != b.directories[d].next)
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (x[i].tag != y[i].tag || x[i].type != y[i].type || x[i].count != y[i].count ||
                x[i].sub != y[i].sub || (x[i].sub < 0 && x[i].value != y[i].value))
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TiffTree tree;
    if (!ReadTiffTree(data, size, tree))
        return 0;
    const std::vector<uint8_t> tail = TiffTreeBytes(tree, size);
    if (tail.empty())
        return 0;
    std::vector<uint8_t> moved(data, data + size);
    moved.insert(moved.end(), tail.begin(), tail.end());
    const uint32_t firstAt = uint32_t(size + (size & 1));
    tree.bigEndian ? plat::PutBE32(moved.data() + 4, firstAt) : plat::PutLE32(moved.data() + 4, firstAt);
    TiffTree again;
    if (!ReadTiffTree(moved.data(), moved.size(), again) || !SameTree(tree, again))
        std::abort();
    return 0;
}
