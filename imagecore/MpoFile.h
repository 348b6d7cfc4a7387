// The multi-picture (MPO) file of a stereo pair: two JPEG encodings joined
// with the two APP2 segments of a template (resources/basic/mpoApp2.dat,
// written by tools/mpo/make_mpo_template.py). The template's first segment is
// its first byte and every byte up to the next 0xFF (the MP index); the second
// is the rest (the second picture's MP attributes).
//
// Each picture keeps its start marker and its 18-byte JFIF segment, turned
// into an APP1 segment, then its template segment, then its bytes from the
// first quantisation table (FF DB) on; what lies between is left out. The MP
// index gets the two pictures' sizes (offsets 62 and 78) and the second one's
// start counted from its MP header (offset 82).
//
// Any multi-picture file (a camera's as well) keeps its MP index in its first
// picture: each picture's size, and where each later one starts, counted from
// the first picture's MP header. A change of the first picture's length (an
// edit of its metadata) moves the later ones, which the index then follows;
// a lossless turn changes their lengths too, and sets each one's place.
//
// Pure functions over bytes; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Bytes of the template the writer reads at most.
constexpr size_t kMpoTemplateMaxBytes = 512;
// The index segment must hold the three values written into it.
constexpr size_t kMpoIndexMinBytes = 86;
constexpr size_t kMpoFirstSizeAt = 62;
constexpr size_t kMpoSecondSizeAt = 78;
constexpr size_t kMpoSecondStartAt = 82;
// Start marker and JFIF segment, copied from each encoding.
constexpr size_t kMpoJpegHeadBytes = 20;

struct MpoTemplate {
    std::vector<uint8_t> index;       // A
    std::vector<uint8_t> attributes;  // B
};

// Splits the template; false when no second 0xFF byte follows the first byte
// or the index segment is too short for the three values.
bool SplitMpoTemplate(const uint8_t* data, size_t size, MpoTemplate* out);

// Offset of the first quantisation table segment (FF DB) at or after `from`,
// among the JPEG's segments before its scan; `size` when there is none.
size_t FindJpegQuantTable(const uint8_t* data, size_t size, size_t from);

// The whole file into `out`. False, with `out` left empty, when the template
// does not split, an encoding does not start with the start marker and an
// 18-byte APP0 segment, has no FF DB after its head, or a size exceeds 32 bits.
bool AssembleMpo(const uint8_t* left, size_t leftSize, const uint8_t* right, size_t rightSize,
                 const uint8_t* templ, size_t templSize, std::vector<uint8_t>* out);

// The MP index of a first picture: where its MP header lies in the
// picture's bytes and, for each entry, where its size and start fields lie
// and what they hold, and the picture's attributes (its flags, its data
// format in bits 24 to 26, 0 for JPEG, and its type in the low 24 bits).
struct MpoIndex {
    struct Entry {
        size_t sizeAt = 0, startAt = 0;
        uint32_t size = 0, start = 0;
        uint32_t attribute = 0;
    };
    size_t header = 0;
    bool big = false;  // the header's byte order
    std::vector<Entry> entries;
};

enum class MpoIndexFound {
    kNone,        // the picture has no "MPF" APP2 segment
    kFound,
    kUnreadable,  // it has one, but its index cannot be read
};

// The index in the first "MPF" APP2 segment among the JPEG's segments
// before its scan.
MpoIndexFound FindMpoIndex(const uint8_t* jpeg, size_t size, MpoIndex* index);

// Whether the index can follow a change of its picture's length: every
// later picture starts past the picture's end `pictureEnd`.
bool MpoIndexMovable(const MpoIndex& index, uint64_t pictureEnd);

// The picture's data is JPEG.
constexpr bool IsMpoJpeg(uint32_t attribute) { return (attribute >> 24 & 7) == 0; }
// The picture is one of several frames of a scene seen side by side: a
// stereo pair's (disparity), a panorama's or a multi-angle set's. A frame's
// place among the others is across the picture: a turn that moves that
// across, or mirrors it, breaks the set.
constexpr bool IsMpoMultiFrame(uint32_t attribute) { return (attribute & 0xFF0000) == 0x020000; }

// Where a picture of the index lies in a file: its size and its start,
// counted from the file's start (0 for the first picture, and for one the
// file does not hold).
struct MpoPlace {
    uint64_t size = 0, start = 0;
};

// Sets the index of `picture`, a first picture (of which `picture` holds
// the first `size` bytes, its segments up to the index at least), to the
// places of its entries, one each, in the index's order: each start counted
// from the MP header as it now lies. `*changedAt` and `*changedSize` get the
// range of bytes changed. False, with the picture untouched, when it holds
// no readable index of that many entries, or a value leaves 32 bits or would
// name the MP header itself.
bool PlaceMpoIndex(uint8_t* picture, size_t size, const std::vector<MpoPlace>& places, size_t* changedAt,
                   size_t* changedSize);

// Sets the index of `picture`, the first picture rewritten (`length` bytes
// long, of which `picture` holds the first `size`, its segments up to the
// index at least; its segments and index copied from the picture that
// `before` was read from, `beforeEnd` bytes long), to the pictures that
// follow it as they followed that one: the first picture's size changes with
// its length, and each later start with its end and against its MP header.
// `*changedAt` and `*changedSize` get the range of bytes changed (the index
// segment). False, with the picture untouched, when the picture does not hold
// the same index or a value leaves 32 bits.
bool MoveMpoIndex(const MpoIndex& before, uint64_t beforeEnd, uint8_t* picture, size_t size, uint64_t length,
                  size_t* changedAt, size_t* changedSize);
