// A TIFF's directory tree as a rewrite walks it: read out of the bytes, then
// written at the end of the file and read again, which must give the same
// tree with the same values; and written as a rewrite writes it, over the
// old tree's bytes released, which must clear only what nothing else names
// and leave the first picture's data as it was. The bytes are also read as
// the start of a long sparse file, whose counts claim what its length
// allows: the walk must hold no more than its bound, whatever they claim.
#include "imagecore/metadata/TiffDirectory.h"

#include "FuzzBounds.h"

#include "platform/ByteOrder.h"

#include <algorithm>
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

// `bytes` up to `keep`, then the tree after them, the header pointing at it.
std::vector<uint8_t> Moved(const uint8_t* bytes, size_t keep, const TiffTree& tree) {
    const std::vector<uint8_t> tail = TiffTreeBytes(tree, keep);
    if (tail.empty())
        return {};
    std::vector<uint8_t> moved(bytes, bytes + keep);
    moved.insert(moved.end(), tail.begin(), tail.end());
    const uint32_t firstAt = uint32_t(keep + (keep & 1));
    tree.bigEndian ? plat::PutBE32(moved.data() + 4, firstAt) : plat::PutLE32(moved.data() + 4, firstAt);
    return moved;
}

// The bytes of a strip or tile `i` of the first directory, by its offsets
// and byte counts; false when it has none.
bool Strip(const TiffTree& tree, size_t i, uint64_t& offset, uint64_t& size) {
    const TiffTree::Entry* offsets = nullptr;
    const TiffTree::Entry* counts = nullptr;
    for (const TiffTree::Entry& entry : tree.directories[0].entries) {
        offsets = entry.tag == 273 || entry.tag == 324 ? &entry : offsets;
        counts = entry.tag == 279 || entry.tag == 325 ? &entry : counts;
    }
    if (!offsets || !counts || offsets->type != 4 || counts->type != 4 || offsets->value.size() / 4 <= i ||
        counts->value.size() / 4 <= i)
        return false;
    offset = plat::Get32(offsets->value.data() + 4 * i, tree.bigEndian);
    size = plat::Get32(counts->value.data() + 4 * i, tree.bigEndian);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const TiffReadAt sparse = fuzz::SparseRead(data, size);
    TiffTree tree;
    TiffTreeRelease release;
    ReadTiffTreeForRewrite(sparse, fuzz::kSparseLength, fuzz::kRewriteBound, tree, release);

    if (!ReadTiffTree(data, size, tree))
        return 0;
    const std::vector<uint8_t> moved = Moved(data, size, tree);
    TiffTree again;
    if (!moved.empty() && (!ReadTiffTree(moved.data(), moved.size(), again) || !SameTree(tree, again)))
        std::abort();

    const TiffReadAt read = [&](uint64_t offset, size_t count, uint8_t* out) {
        std::copy_n(data + offset, count, out);
        return true;
    };
    TiffTree walked;
    if (!ReadTiffTreeForRewrite(read, size, size, walked, release))
        return 0;
    if (!SameTree(tree, walked) || release.keepEnd < 8 || release.keepEnd > size)
        std::abort();
    uint64_t after = 8;
    for (const TiffSpan& span : release.clear) {
        if (span.size == 0 || span.offset < after || span.End() > release.keepEnd)
            std::abort();
        after = span.End() + 1;
    }
    std::vector<uint8_t> cleared(data, data + size);
    // In blocks, as a rewrite copies the file.
    for (size_t at = 0; at < size; at += 100)
        ClearTiffSpans(release.clear, at, cleared.data() + at, std::min<size_t>(100, size - at));
    for (const TiffSpan& span : release.clear)
        if (std::any_of(cleared.begin() + std::ptrdiff_t(span.offset), cleared.begin() + std::ptrdiff_t(span.End()),
                        [](uint8_t b) { return b != 0; }))
            std::abort();
    const std::vector<uint8_t> rewritten = Moved(cleared.data(), release.keepEnd, walked);
    if (rewritten.empty())
        return 0;
    if (!ReadTiffTree(rewritten.data(), rewritten.size(), again) || !SameTree(tree, again))
        std::abort();
    // The first picture's data (its first strips) is where it was, as it was.
    uint64_t offset = 0, bytes = 0;
    for (size_t i = 0; i < 64 && Strip(tree, i, offset, bytes); ++i)
        for (uint64_t at = std::max<uint64_t>(offset, 8); at < offset + bytes && at < size; ++at)
            if (at >= release.keepEnd || rewritten[at] != data[at])
                std::abort();
    return 0;
}
