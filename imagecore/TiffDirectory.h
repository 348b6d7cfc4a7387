// A classic TIFF's first directory with the EXIF, GPS and interoperability
// directories under it, every value read out, so that the tree can be written
// at another place of a file: a rewrite appends a result's metadata after its
// picture data instead of reading the picture whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct TiffTree {
    struct Entry {
        uint16_t tag = 0, type = 0;
        uint32_t count = 0;
        std::vector<uint8_t> value;  // in the file's byte order
        int sub = -1;                // the directory it points to
    };
    struct Directory {
        std::vector<Entry> entries;
        uint32_t next = 0;           // the next directory's offset (first only)
    };
    bool bigEndian = false;
    std::vector<Directory> directories;  // the first directory first
};

// `count` bytes from `offset` into `out`; false when they are not there.
using TiffReadAt = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;

// Reads the tree of a classic TIFF of `length` bytes; false on anything
// unexpected (BigTIFF, a value outside the file, an unknown type, a pointer
// where it has no place, more than `maxBytes` of directories and values).
bool ReadTiffTree(const TiffReadAt& read, uint64_t length, size_t maxBytes, TiffTree& tree);
bool ReadTiffTree(const uint8_t* bytes, size_t size, TiffTree& tree);

// The tree's directories and values as they go at `base` of a file, the
// first directory at `base` rounded up to even (a padding byte before it
// when odd); empty when they would not fit a classic TIFF.
std::vector<uint8_t> TiffTreeBytes(const TiffTree& tree, uint64_t base);
