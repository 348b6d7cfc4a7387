/*
 * Reads the first directory of a TIFF block, with its Exif, GPS and interoperability directories,
 * into a tree, and lays such a tree out again for another offset. ReadTiffTree checks the header,
 * then Walk descends recursively, drawing on one byte budget for all reads after the header.
 * Directories refer to their children by index instead of file offset, which lets TiffTreeBytes
 * assign new offsets in a first pass and write them in a second. Any failure while reading
 * discards the whole tree.
 */
#include "imagecore/TiffDirectory.h"

#include "platform/ByteOrder.h"

#include <algorithm>

namespace tiff_directory {
namespace {

constexpr uint16_t kTagExifPointer = 34665;
constexpr uint16_t kTagGpsPointer = 34853;
constexpr uint16_t kTagInteropPointer = 40965;
constexpr uint16_t kTagSubDirectories = 330;
// No directory of a photo comes near this; more is a broken file.
constexpr uint16_t kMaxEntries = 4096;

// Bytes per element of a TIFF field type. 0 marks an unknown type, which makes the reader refuse
// the file, since the extent of such a value cannot be told.
size_t TypeBytes(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// SubIFDs count as pointers here although no caller allows them: that is how Directory comes to
// refuse them instead of keeping their offset as a plain number.
bool IsPointer(uint16_t tag) {
    return tag == kTagExifPointer || tag == kTagGpsPointer || tag == kTagInteropPointer || tag == kTagSubDirectories;
}

// State of one read, shared by all levels of the recursion. It holds references to the reader and
// the tree, so it must not outlive them.
struct Walk {
    const TiffReadAt& read;
    uint64_t length;
    size_t budget;
    TiffTree& tree;

    bool Take(uint64_t offset, size_t count, uint8_t* out) {
        // The offset is compared first so that length - offset cannot wrap. With length 100 and
        // offset 90, a count of 12 exceeds the 10 bytes left and is refused. The budget also
        // limits entries that name the same large range over and over.
        if (count > budget || offset > length || count > length - offset)
            return false;
        budget -= count;
        return read(offset, count, out);
    }

    // The directory at `offset` and those it points to; `pointers` the
    // directory pointers it may hold.
    bool Directory(uint64_t offset, std::initializer_list<uint16_t> pointers) {
        const bool big = tree.bigEndian;
        uint8_t head[2];
        if (!Take(offset, 2, head))
            return false;
        const uint16_t n = plat::Get16(head, big);
        if (n == 0 || n > kMaxEntries)
            return false;
        // Twelve bytes per entry and the four of the next-directory offset. The entry limit keeps
        // this allocation below 50 KB, whatever the file says.
        std::vector<uint8_t> raw(size_t(n) * 12 + 4);
        if (!Take(offset + 2, raw.size(), raw.data()))
            return false;
        // An index, not a reference: the recursion below appends to the same vector, which may
        // move its elements.
        const size_t index = tree.directories.size();
        tree.directories.emplace_back();
        tree.directories[index].next = plat::Get32(raw.data() + raw.size() - 4, big);
        for (uint16_t i = 0; i < n; ++i) {
            const uint8_t* e = raw.data() + size_t(i) * 12;
            TiffTree::Entry entry;
            entry.tag = plat::Get16(e, big);
            entry.type = plat::Get16(e + 2, big);
            entry.count = plat::Get32(e + 4, big);
            const size_t unit = TypeBytes(entry.type);
            // Multiplied in 64 bits and checked before the resize below, so a wild count cannot
            // ask for more memory than the file is long.
            if (unit == 0 || uint64_t(entry.count) * unit > length)
                return false;
            const size_t bytes = size_t(entry.count) * unit;
            // Values of up to four bytes sit in the entry itself: two 16-bit numbers do, three
            // take 6 bytes and are stored at an offset. The bytes keep the file's order, so the
            // tree's bigEndian must stay as read.
            if (bytes <= 4) {
                entry.value.assign(e + 8, e + 8 + bytes);
            } else {
                entry.value.resize(bytes);
                if (!Take(plat::Get32(e + 8, big), bytes, entry.value.data()))
                    return false;
            }
            if (IsPointer(entry.tag)) {
                // The allowed list shrinks at each level, down to none, so a file whose pointers
                // form a loop cannot recurse without end. One element of type 4 or 13 also
                // guarantees the four bytes that Get32 reads below.
                if (std::find(pointers.begin(), pointers.end(), entry.tag) == pointers.end() ||
                    (entry.type != 4 && entry.type != 13) || entry.count != 1)
                    return false;
                // With repeated pointers refused, a tree has at most four directories.
                for (const TiffTree::Entry& seen : tree.directories[index].entries)
                    if (seen.tag == entry.tag)
                        return false;
                // Taken before the call, which appends the child at exactly this index.
                entry.sub = int(tree.directories.size());
                const uint32_t at = plat::Get32(entry.value.data(), big);
                if (!Directory(at, entry.tag == kTagExifPointer ? std::initializer_list<uint16_t>{kTagInteropPointer}
                                                                : std::initializer_list<uint16_t>{}))
                    return false;
                // A child's link to a further directory is dropped; the first directory keeps its
                // own as read.
                tree.directories[size_t(entry.sub)].next = 0;
            }
            tree.directories[index].entries.push_back(std::move(entry));
        }
        return true;
    }
};

}  // namespace
}  // namespace tiff_directory

bool ReadTiffTree(const TiffReadAt& read, uint64_t length, size_t maxBytes, TiffTree& tree) {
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
    tiff_directory::Walk walk{read, length, maxBytes, tree};
    // SubIFDs hold pictures of their own, with data this does not move.
    if (!walk.Directory(plat::Get32(header + 4, tree.bigEndian),
                        {tiff_directory::kTagExifPointer, tiff_directory::kTagGpsPointer})) {
        // Clears what was read before the failure, so the caller never sees half a tree.
        tree = TiffTree();
        return false;
    }
    return true;
}

bool ReadTiffTree(const uint8_t* bytes, size_t size, TiffTree& tree) {
    // Needs no bounds check of its own: the header test and Take have compared the range with the
    // size before it is called.
    const TiffReadAt read = [&](uint64_t offset, size_t count, uint8_t* out) {
        std::copy_n(bytes + offset, count, out);
        return true;
    };
    return ReadTiffTree(read, size, size, tree);
}

// Lays the tree out as a block to be stored at offset base, without a TIFF header. The result is
// empty when the tree has no directories or the end would not fit a 32-bit offset.
std::vector<uint8_t> TiffTreeBytes(const TiffTree& tree, uint64_t base) {
    const bool big = tree.bigEndian;
    const auto even = [](uint64_t n) { return n + (n & 1); };
    // Where each directory and each value out of line goes.
    std::vector<uint64_t> at(tree.directories.size());
    // Directories and values start at even offsets. An odd base of 1001 puts the first directory
    // at 1002, and the block begins with one zero byte.
    uint64_t end = even(base);
    for (size_t d = 0; d < tree.directories.size(); ++d) {
        at[d] = end;
        // Two entries take 2 + 24 + 4 = 30 bytes; a 7-byte value after them ends at 37, rounded up
        // to 38.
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
        // Must advance exactly as in the first pass, or values would run into the next directory.
        uint64_t valueAt = at[d] + 2 + 12 * uint64_t(directory.entries.size()) + 4;
        for (size_t i = 0; i < directory.entries.size(); ++i) {
            const TiffTree::Entry& entry = directory.entries[i];
            uint8_t* e = p + 2 + 12 * i;
            put16(e, entry.tag);
            put16(e + 2, entry.type);
            put32(e + 4, entry.count);
            if (entry.sub >= 0) {
                // The offset read from the old file is ignored in favour of the child's new place.
                put32(e + 8, uint32_t(at[size_t(entry.sub)]));
            } else if (entry.value.size() <= 4) {
                // A value shorter than four bytes leaves the rest of the field at the vector's
                // initial zeros.
                std::copy(entry.value.begin(), entry.value.end(), e + 8);
            } else {
                put32(e + 8, uint32_t(valueAt));
                std::copy(entry.value.begin(), entry.value.end(), place(valueAt));
                valueAt = even(valueAt + entry.value.size());
            }
        }
        // Written as stored, not relocated like the pointers above, so it must already be right
        // for the file that receives the block.
        put32(p + 2 + 12 * directory.entries.size(), directory.next);
    }
    return out;
}
