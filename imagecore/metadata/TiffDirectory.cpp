#include "imagecore/metadata/TiffDirectory.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <unordered_set>

bool IsTiffPointerTag(uint16_t tag) {
    return tag == kTiffTagExifPointer || tag == kTiffTagGpsPointer || tag == kTiffTagInteropPointer ||
           tag == kTiffTagSubDirectories;
}

bool TiffPointerOffset(const uint8_t* entry, bool bigEndian, uint32_t& offset) {
    const uint16_t type = plat::Get16(entry + 2, bigEndian);
    if ((type != 4 && type != 9 && type != 13) || plat::Get32(entry + 4, bigEndian) > 1)
        return false;
    offset = plat::Get32(entry + 8, bigEndian);
    return true;
}

size_t TiffTypeBytes(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

bool TiffBudgetedRead::Charge(uint64_t count) {
    if (count > budget)
        return false;
    budget -= size_t(count);
    return true;
}

bool TiffBudgetedRead::Take(uint64_t offset, uint64_t count, std::vector<uint8_t>& out) {
    if (offset > length || count > length - offset || !Charge(count))
        return false;
    out.resize(size_t(count));
    return count == 0 || read(offset, out.size(), out.data());
}

namespace tiff_directory {
namespace {

// No directory of a photo comes near this; more is a broken file.
constexpr uint16_t kMaxEntries = 4096;
// What remembering one page's place costs.
constexpr size_t kSeenPageBytes = 64;

// The i-th number of an entry of unsigned integers (offsets, byte counts).
bool Number(const TiffTree::Entry& entry, size_t i, bool big, uint64_t& value) {
    if (entry.type == 3 && entry.value.size() / 2 > i)
        return value = plat::Get16(entry.value.data() + 2 * i, big), true;
    if ((entry.type == 4 || entry.type == 13) && entry.value.size() / 4 > i)
        return value = plat::Get32(entry.value.data() + 4 * i, big), true;
    return false;
}

// The bytes of `spans` that `taken` does not hold; both normal.
std::vector<TiffSpan> Without(const std::vector<TiffSpan>& spans, const std::vector<TiffSpan>& taken) {
    std::vector<TiffSpan> out;
    size_t t = 0;
    for (TiffSpan span : spans) {
        while (t < taken.size() && taken[t].End() <= span.offset)
            ++t;
        for (size_t k = t; k < taken.size() && taken[k].offset < span.End() && span.size; ++k) {
            if (taken[k].offset > span.offset)
                out.push_back({span.offset, taken[k].offset - span.offset});
            const uint64_t end = std::min(span.End(), taken[k].End());
            span = {end, span.End() - end};
        }
        if (span.size)
            out.push_back(span);
    }
    return out;
}

bool Covers(const std::vector<TiffSpan>& spans, uint64_t at) {
    const auto it = std::upper_bound(spans.begin(), spans.end(), at,
                                     [](uint64_t x, const TiffSpan& span) { return x < span.offset; });
    return it != spans.begin() && std::prev(it)->End() > at;
}

struct Walk : TiffBudgetedRead {
    bool big;

    // A span added to `spans`, counted against the budget unless it joins
    // the one before (strips and tiles mostly follow each other).
    bool Add(std::vector<TiffSpan>& spans, TiffSpan span) {
        if (!spans.empty() && spans.back().End() == span.offset) {
            spans.back().size += span.size;
            return true;
        }
        if (!Charge(sizeof(TiffSpan)))
            return false;
        spans.push_back(span);
        return true;
    }

    // One directory with its values; the pointers in it are not followed.
    bool Read(uint64_t offset, TiffTree::Directory& directory) {
        std::vector<uint8_t> raw;
        if (!Take(offset, 2, raw))
            return false;
        const uint16_t n = plat::Get16(raw.data(), big);
        if (n == 0 || n > kMaxEntries || !Take(offset + 2, size_t(n) * 12, raw))
            return false;
        directory.at = offset;
        // One that ends the bytes without its next pointer has none.
        std::vector<uint8_t> next;
        const uint64_t nextAt = offset + 2 + size_t(n) * 12;
        if (nextAt + 4 <= length && !Take(nextAt, 4, next))
            return false;
        directory.next = next.empty() ? 0 : plat::Get32(next.data(), big);
        directory.entries.resize(n);
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t* e = raw.data() + size_t(i) * 12;
            TiffTree::Entry& entry = directory.entries[i];
            entry.tag = plat::Get16(e, big);
            entry.type = plat::Get16(e + 2, big);
            entry.count = plat::Get32(e + 4, big);
            const size_t unit = TiffTypeBytes(entry.type);
            const uint64_t bytes = uint64_t(entry.count) * unit;
            if (unit == 0 || (IsTiffPointerTag(entry.tag) && entry.tag != kTiffTagSubDirectories &&
                              !TiffPointerOffset(e, big, entry.pointer)))
                return false;
            if (bytes <= 4) {
                entry.value.assign(e + 8, e + 8 + bytes);
            } else {
                entry.at = plat::Get32(e + 8, big);
                if (!Take(entry.at, bytes, entry.value))
                    return false;
            }
        }
        return true;
    }

    // The directory at `offset` and those it points to; `pointers` the
    // directory pointers it may hold.
    bool Tree(uint64_t offset, std::initializer_list<uint16_t> pointers, TiffTree& tree) {
        const size_t index = tree.directories.size();
        tree.directories.emplace_back();
        if (!Read(offset, tree.directories[index]))
            return false;
        // Read() sized the entries; a sub-directory read below adds to
        // `directories`, so the entries are reached through it each time.
        const size_t n = tree.directories[index].entries.size();
        for (size_t i = 0; i < n; ++i) {
            const TiffTree::Entry& entry = tree.directories[index].entries[i];
            if (!IsTiffPointerTag(entry.tag))
                continue;
            if (std::find(pointers.begin(), pointers.end(), entry.tag) == pointers.end())
                return false;
            for (size_t j = 0; j < i; ++j)
                if (tree.directories[index].entries[j].tag == entry.tag)
                    return false;
            const uint16_t tag = entry.tag;
            const uint32_t at = entry.pointer;
            const int sub = int(tree.directories.size());
            tree.directories[index].entries[i].sub = sub;
            if (!Tree(at, tag == kTiffTagExifPointer ? std::initializer_list<uint16_t>{kTiffTagInteropPointer}
                                                 : std::initializer_list<uint16_t>{},
                      tree))
                return false;
            tree.directories[size_t(sub)].next = 0;
        }
        return true;
    }

    // The picture data the entries name, added to `spans`.
    bool PictureSpans(const std::vector<TiffTree::Entry>& entries, std::vector<TiffSpan>& spans) {
        // Offsets and byte counts in pairs; old-style JPEG tables by their
        // offsets alone, at most a quantisation table or a Huffman table long.
        static const struct {
            uint16_t offsets, counts;
            uint64_t fixed;
        } kPlaces[] = {{273, 279, 0}, {324, 325, 0}, {513, 514, 0}, {519, 0, 64}, {520, 0, 16 + 256}, {521, 0, 16 + 256}};
        // Of a tag written twice, readers differ on which entry they take:
        // what each names is kept, with each of the counts.
        for (const auto& place : kPlaces)
            for (const TiffTree::Entry& offsets : entries)
                for (const TiffTree::Entry& counts : entries) {
                    if (offsets.tag != place.offsets || (place.counts ? counts.tag != place.counts : &counts != &offsets))
                        continue;
                    uint64_t offset = 0, count = place.fixed;
                    for (size_t i = 0; Number(offsets, i, big, offset) && (!place.counts || Number(counts, i, big, count));
                         ++i)
                        if (offset < length && count > 0 && !Add(spans, {offset, std::min(count, length - offset)}))
                            return false;
                }
        return true;
    }

    // Each directory of the chain from `offset` on, with its values and
    // picture data, added to `spans`.
    bool PageSpans(uint64_t offset, std::vector<TiffSpan>& spans) {
        std::unordered_set<uint64_t> seen;
        while (offset != 0) {
            TiffTree::Directory directory;
            // A page seen before is a loop; each costs its place in the set.
            if (!Charge(kSeenPageBytes) || !seen.insert(offset).second || !Read(offset, directory))
                return false;
            if (!Add(spans, {offset, 2 + 12 * uint64_t(directory.entries.size()) + 4}))
                return false;
            for (const TiffTree::Entry& entry : directory.entries)
                if (entry.value.size() > 4 && !Add(spans, {entry.at, entry.value.size()}))
                    return false;
            if (!PictureSpans(directory.entries, spans))
                return false;
            offset = directory.next;
        }
        return true;
    }
};

// The tree of a classic TIFF; with `kept`, also the picture data of its
// first directory and the pages after it, within the same budget.
bool ReadTree(const TiffReadAt& read, uint64_t length, size_t maxBytes, TiffTree& tree, std::vector<TiffSpan>* kept) {
    tree = TiffTree();
    uint8_t header[8];
    if (length < 8 || !read(0, 8, header))
        return false;
    if (header[0] == 'I' && header[1] == 'I' && header[2] == 42 && header[3] == 0)
        tree.bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M' && header[2] == 0 && header[3] == 42)
        tree.bigEndian = true;
    else
        return false;
    Walk walk{{read, length, maxBytes}, tree.bigEndian};
    // SubIFDs hold pictures of their own, with data this does not move. Some
    // writers put the interoperability pointer into the first directory.
    if (!walk.Tree(plat::Get32(header + 4, tree.bigEndian),
                   {kTiffTagExifPointer, kTiffTagGpsPointer, kTiffTagInteropPointer}, tree) ||
        (kept && (!walk.PictureSpans(tree.directories[0].entries, *kept) ||
                  !walk.PageSpans(tree.directories[0].next, *kept)))) {
        tree = TiffTree();
        return false;
    }
    return true;
}

TiffTreeRelease Release(const TiffTree& tree, const std::vector<TiffSpan>& keptSpans, uint64_t length) {
    constexpr uint64_t kHeaderBytes = 8;
    std::vector<TiffSpan> old;
    for (const TiffTree::Directory& directory : tree.directories) {
        old.push_back({directory.at, 2 + 12 * uint64_t(directory.entries.size()) + 4});
        for (const TiffTree::Entry& entry : directory.entries)
            if (entry.value.size() > 4)
                old.push_back({entry.at, entry.value.size()});
    }
    const std::vector<TiffSpan> kept = NormalTiffSpans(keptSpans, kHeaderBytes, length);
    TiffTreeRelease release;
    release.clear = Without(NormalTiffSpans(std::move(old), kHeaderBytes, length), kept);
    // What ends the file goes, with the padding byte a value may leave
    // before the next, unless that byte is something's.
    release.keepEnd = length;
    while (!release.clear.empty()) {
        const TiffSpan& last = release.clear.back();
        if (last.End() + 1 < release.keepEnd || (last.End() < release.keepEnd && Covers(kept, last.End())))
            break;
        release.keepEnd = last.offset;
        release.clear.pop_back();
    }
    return release;
}

}  // namespace
}  // namespace tiff_directory

bool ReadTiffTree(const TiffReadAt& read, uint64_t length, size_t maxBytes, TiffTree& tree) {
    return tiff_directory::ReadTree(read, length, maxBytes, tree, nullptr);
}

bool ReadTiffTree(const uint8_t* bytes, size_t size, TiffTree& tree) {
    return ReadTiffTree(TiffMemoryRead(bytes, size), size, size, tree);
}

bool ReadTiffTreeForRewrite(const TiffReadAt& read, uint64_t length, size_t maxBytes, TiffTree& tree,
                            TiffTreeRelease& release) {
    std::vector<TiffSpan> kept;
    release = TiffTreeRelease();
    if (!tiff_directory::ReadTree(read, length, maxBytes, tree, &kept))
        return false;
    release = tiff_directory::Release(tree, kept, length);
    return true;
}

void ClearTiffSpans(const std::vector<TiffSpan>& spans, uint64_t at, uint8_t* bytes, size_t count) {
    auto it = std::upper_bound(spans.begin(), spans.end(), at,
                               [](uint64_t x, const TiffSpan& span) { return x < span.End(); });
    for (; it != spans.end() && it->offset < at + count; ++it) {
        const uint64_t from = std::max(it->offset, at), to = std::min(it->End(), at + count);
        std::fill(bytes + (from - at), bytes + (to - at), 0);
    }
}

std::vector<uint8_t> TiffTreeBytes(const TiffTree& tree, uint64_t base) {
    const bool big = tree.bigEndian;
    const auto even = [](uint64_t n) { return n + (n & 1); };
    // Where each directory and each value out of line goes.
    std::vector<uint64_t> at(tree.directories.size());
    uint64_t end = even(base);
    for (size_t d = 0; d < tree.directories.size(); ++d) {
        at[d] = end;
        end += 2 + 12 * uint64_t(tree.directories[d].entries.size()) + 4;
        for (const TiffTree::Entry& entry : tree.directories[d].entries)
            if (entry.sub < 0 && entry.value.size() > 4)
                end = even(end + entry.value.size());
    }
    if (end > UINT32_MAX || tree.directories.empty())
        return {};
    const auto put16 = [big](uint8_t* p, uint16_t v) { big ? plat::PutBE16(p, v) : plat::PutLE16(p, v); };
    const auto put32 = [big](uint8_t* p, uint32_t v) { big ? plat::PutBE32(p, v) : plat::PutLE32(p, v); };
    std::vector<uint8_t> out(size_t(end - base));
    const auto place = [&](uint64_t offset) { return out.data() + (offset - base); };
    for (size_t d = 0; d < tree.directories.size(); ++d) {
        const TiffTree::Directory& directory = tree.directories[d];
        uint8_t* p = place(at[d]);
        put16(p, uint16_t(directory.entries.size()));
        uint64_t valueAt = at[d] + 2 + 12 * uint64_t(directory.entries.size()) + 4;
        for (size_t i = 0; i < directory.entries.size(); ++i) {
            const TiffTree::Entry& entry = directory.entries[i];
            uint8_t* e = p + 2 + 12 * i;
            put16(e, entry.tag);
            put16(e + 2, entry.type);
            put32(e + 4, entry.count);
            if (entry.sub >= 0) {
                put32(e + 8, uint32_t(at[size_t(entry.sub)]));
            } else if (entry.value.size() <= 4) {
                std::copy(entry.value.begin(), entry.value.end(), e + 8);
            } else {
                put32(e + 8, uint32_t(valueAt));
                std::copy(entry.value.begin(), entry.value.end(), place(valueAt));
                valueAt = even(valueAt + entry.value.size());
            }
        }
        put32(p + 2 + 12 * directory.entries.size(), directory.next);
    }
    return out;
}

std::vector<TiffSpan> NormalTiffSpans(std::vector<TiffSpan> spans, uint64_t from, uint64_t to) {
    std::vector<TiffSpan> out;
    for (TiffSpan& span : spans) {
        const uint64_t start = std::max(span.offset, from);
        const uint64_t end = span.offset > to || span.size > to - span.offset ? to : span.End();
        span = start < end ? TiffSpan{start, end - start} : TiffSpan{};
    }
    std::erase_if(spans, [](const TiffSpan& span) { return span.size == 0; });
    std::sort(spans.begin(), spans.end(), [](const TiffSpan& a, const TiffSpan& b) { return a.offset < b.offset; });
    for (const TiffSpan& span : spans) {
        if (!out.empty() && span.offset <= out.back().End())
            out.back().size = std::max(out.back().End(), span.End()) - out.back().offset;
        else
            out.push_back(span);
    }
    return out;
}

TiffReadAt TiffMemoryRead(const uint8_t* bytes, size_t size) {
    return [bytes, size](uint64_t offset, size_t count, uint8_t* out) {
        if (offset > size || count > size - offset)
            return false;
        std::copy_n(bytes + offset, count, out);
        return true;
    };
}
