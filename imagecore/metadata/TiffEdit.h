// The edit of a TIFF structure in place: an EXIF block (a JPEG's APP1
// segment, a PNG's eXIf chunk) or a TIFF file itself. What the structure
// holds and names is its walk's (TiffWalk.h); this places the edit. An edit
// changes the entries it sets or removes and no other byte: a value that fits
// its old place is written there, a longer one and a directory that gains an
// entry go after the structure's last named byte (into the zeros a camera
// pads a block with and that nothing names, before the block grows), and the
// bytes they leave are zeroed, those that end the structure cut off.
// Whatever else the structure holds keeps its offset and its bytes: maker
// notes and what they name, the thumbnail, picture data, directories this
// does not edit and entries of types it does not know. Bytes that anything
// else may name are never zeroed nor reused: when the structure names what
// the walk cannot tell (an entry of an unknown type, more than the walk's
// budget), nothing old is zeroed or reused at all. A pointer names after the
// edit what it named before, or nothing readable: one to a directory the edit
// moves follows it, and what anything named past the old end (a value or
// directory the structure lost, what a maker note names) stays past the end
// or reads as an empty directory.
//
// Pure over the bytes it is given; one edit per object, on one thread.
#pragma once

#include "imagecore/metadata/TiffWalk.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Bytes of a structure replaced: `size` bytes from `offset` by `bytes` (an
// insertion when `size` is 0).
struct ByteSplice {
    uint64_t offset = 0, size = 0;
    std::vector<uint8_t> bytes;
};
// `bytes` with the splices (in order, apart, within or at the end of them)
// applied.
std::vector<uint8_t> ApplySplices(const uint8_t* bytes, size_t size, const std::vector<ByteSplice>& splices);

// Values given little-endian (as the flat items hold them) in the byte order
// of a structure; false when the bytes are no whole number of values.
bool TiffValueInOrder(uint16_t type, const uint8_t* littleEndian, size_t size, bool bigEndian,
                      std::vector<uint8_t>& out);

// Whether a block opens with a classic TIFF header whose first directory
// lies within it: an EXIF block that holds anything at all.
bool TiffBlockNamesDirectory(const uint8_t* block, size_t size);

enum class TiffEditFinish {
    kDone,
    kTooLarge,          // the structure would pass the length it may have
    kNamesPastEnd,      // it would grow over what entries name past its end, making that readable
    kPictureFarPastEnd, // a file's picture data is named so far past its end that new bytes cannot pass it
    kUnplaceable,       // what it names overlaps so that the edit's bytes have no place of their own
};

class CTiffEdit {
public:
    CTiffEdit();
    ~CTiffEdit();
    CTiffEdit(const CTiffEdit&) = delete;
    CTiffEdit& operator=(const CTiffEdit&) = delete;

    // Walks a structure of `length` bytes (CTiffWalk::Open) within `budget`
    // bytes of reading. `read` stays in use until Finish (a value is read
    // when asked).
    TiffEditOpen Open(const TiffReadAt& read, uint64_t length, size_t budget, TiffEditStructure structure);
    // A new structure of one header (8 bytes, HeaderBytes) in the byte order
    // given, with no directory yet: Finish's splices apply to that header.
    void OpenNew(bool bigEndian);
    static std::vector<uint8_t> HeaderBytes(bool bigEndian);

    bool BigEndian() const;
    // Why `dir` cannot take entries; kNone when it can.
    TiffEditBlock Blocked(TiffEditDirectory dir) const;
    bool HasDirectory(TiffEditDirectory dir) const;
    // Whether the directory was there before the edit.
    bool HadDirectory(TiffEditDirectory dir) const;
    // Whether an entry of `tag` is in `dir`.
    bool Has(TiffEditDirectory dir, uint16_t tag) const;
    // The tags of the entries of `dir`, in their order.
    std::vector<uint16_t> Tags(TiffEditDirectory dir) const;
    // The type and the bytes (in the structure's order) of the first entry of
    // `tag` in `dir`, as it stands in the edit; false when there is none, its
    // type is unknown or its bytes cannot be read.
    bool Value(TiffEditDirectory dir, uint16_t tag, uint16_t* type, std::vector<uint8_t>* bytes) const;

    // Sets the first entry of `tag` in `dir` to `count` values of `type`,
    // `bytes` in the structure's byte order, and removes any later entry of
    // it there; a new entry goes before the first entry of a higher tag, the
    // others keeping their order. A directory that is not there is made, its
    // pointer put into the first directory. False for a tag that points to a
    // directory, bytes that are not `count` values, or a directory Blocked.
    bool Set(TiffEditDirectory dir, uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& bytes);
    // Removes every entry of `tag` from `dir`; true when there was one. A
    // directory left without entries goes, with its pointer (the first stays).
    bool Remove(TiffEditDirectory dir, uint16_t tag);
    // Whether Set or Remove changed anything.
    bool Changed() const;

    // What the maker notes the edit keeps name past the structure's end, in
    // the order of the notes' entries.
    std::vector<TiffNoteReference> NoteReferences() const;

    // The edit as splices over the bytes walked, in order and apart, the last
    // of which may add bytes past their end. Zeros a block is padded with at
    // its end take new bytes first, and what they do not take stays. New
    // bytes never become what an entry names past the end: a value lost there
    // stays past the end, a directory lost there reads as an empty one, and a
    // file's picture data cut off is passed (zeros standing for it), by at
    // most the structure's length or 1 MiB. With `notesFollowed`, what a maker
    // note names past the end moves with the bytes after the structure and
    // its offsets are the caller's to follow (NoteReferences); else it too
    // stays past the end. Refused, the splices empty, when the structure
    // would pass `maxLength` bytes (or what 32-bit offsets reach), over what
    // is named past its end, or past a gap's bound.
    TiffEditFinish Finish(uint64_t maxLength, std::vector<ByteSplice>& splices, bool notesFollowed = false) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
