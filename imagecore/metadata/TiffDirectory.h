// A classic TIFF's first directory with the EXIF, GPS and interoperability
// directories under it, every value read out, so that the tree can be written
// at another place of a file: a rewrite puts a picture's metadata after its
// picture data instead of reading the picture whole, and clears the bytes the
// old tree took, so that nothing the rewrite left out stays in the file.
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
        uint32_t pointer = 0;        // where a directory pointer names its directory
        uint64_t at = 0;             // where the value was read, when out of line; else 0
    };
    struct Directory {
        std::vector<Entry> entries;
        uint32_t next = 0;           // the next directory's offset (first only); 0 when cut off
        uint64_t at = 0;             // where it was read
    };
    bool bigEndian = false;
    std::vector<Directory> directories;  // the first directory first
};

// Bytes of a file: [offset, offset + size).
struct TiffSpan {
    uint64_t offset = 0, size = 0;
    uint64_t End() const { return offset + size; }
};

// Spans in order, clipped to [from, to), those that overlap or touch joined.
std::vector<TiffSpan> NormalTiffSpans(std::vector<TiffSpan> spans, uint64_t from, uint64_t to);

// `count` bytes from `offset` into `out`; false when they are not there.
using TiffReadAt = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;
// A reader of `size` bytes in memory, which must outlive it.
TiffReadAt TiffMemoryRead(const uint8_t* bytes, size_t size);

// The tags of entries that point to other directories.
constexpr uint16_t kTiffTagSubDirectories = 330;
constexpr uint16_t kTiffTagExifPointer = 34665;
constexpr uint16_t kTiffTagGpsPointer = 34853;
constexpr uint16_t kTiffTagInteropPointer = 40965;
bool IsTiffPointerTag(uint16_t tag);
// Where a directory pointer (its 12 bytes as the structure has them) names
// its directory, as readers follow one: a LONG, SLONG or IFD of one value,
// or of none with the offset in its value field. False for any other.
bool TiffPointerOffset(const uint8_t* entry, bool bigEndian, uint32_t& offset);

// The bytes of one value of a TIFF type; 0 for a type this does not know.
size_t TiffTypeBytes(uint16_t type);

// Reads of a structure of `length` bytes, each counted against `budget`
// before anything is allocated, whatever a count in the bytes says.
struct TiffBudgetedRead {
    TiffReadAt read;
    uint64_t length = 0;
    size_t budget = 0;

    bool Charge(uint64_t count);
    // `count` bytes at `offset` into `out`.
    bool Take(uint64_t offset, uint64_t count, std::vector<uint8_t>& out);
};

// Reads the tree of a classic TIFF of `length` bytes; false on anything
// unexpected (BigTIFF, a value outside the file, an unknown type, a pointer
// where it has no place, more than `maxBytes` of directories and values). A
// directory that ends the bytes without its next pointer has none, as
// readers take it.
// Nothing is allocated beyond what the budget allows, whatever a count says.
bool ReadTiffTree(const TiffReadAt& read, uint64_t length, size_t maxBytes, TiffTree& tree);
bool ReadTiffTree(const uint8_t* bytes, size_t size, TiffTree& tree);

// The tree's directories and values as they go at `base` of a file, the
// first directory at `base` rounded up to even (a padding byte before it
// when odd); empty when they would not fit a classic TIFF.
std::vector<uint8_t> TiffTreeBytes(const TiffTree& tree, uint64_t base);

// What stays of a file when its tree is written anew after its other bytes:
// the file up to `keepEnd`, with the `clear` spans zeroed. The old tree's
// bytes that nothing else in the file uses (the first directory's picture
// data, the later pages' directories, values and picture data) are cleared,
// and those that end the file cut off, so that a tree rewritten again and
// again takes the place of the one before. The header (8 bytes) is kept.
struct TiffTreeRelease {
    std::vector<TiffSpan> clear;  // in order, apart, within [8, keepEnd)
    uint64_t keepEnd = 0;
};

// ReadTiffTree, then the pages after the first and the release of the tree,
// all within `maxBytes`; false when any of them cannot be walked (a loop of
// pages, a page outside the file).
bool ReadTiffTreeForRewrite(const TiffReadAt& read, uint64_t length, size_t maxBytes, TiffTree& tree,
                            TiffTreeRelease& release);

// Zeroes in `bytes` (the file's bytes from `at`, `count` of them) what the
// spans (in order, apart) hold of them.
void ClearTiffSpans(const std::vector<TiffSpan>& spans, uint64_t at, uint8_t* bytes, size_t count);
