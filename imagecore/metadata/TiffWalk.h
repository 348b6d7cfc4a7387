// What a TIFF structure (an EXIF block, a TIFF file) holds and names, read
// apart from any change of it: the directories an edit may write (the first
// one and the EXIF and GPS directories its pointers name), and every byte
// that anything in the structure names, so that a writer (the edit,
// TiffEdit.h; the turn's thumbnail) knows which bytes are its to reuse and
// which zeros are room.
//
// Every pointer of every directory walked is followed before any byte
// counts as room: the EXIF, GPS and interoperability directories of the
// first directory and of those after it (a thumbnail's directory may copy
// the first one's, EXIF directory and all), sub-directories, the picture
// data, the thumbnail, and what maker notes name (by offsets from the TIFF
// header, from the note itself or from a header of its own, as the note's
// layout says). A note this cannot read whole keeps every byte from its
// start to the structure's end; one whose layout is unknown is read for
// what it may name past the end. What anything names past the end is
// noted, so that new bytes placed there never become what it names.
//
// Every byte is untrusted: reads are counted against a budget before
// anything is allocated. One walk per object, on one thread.
#pragma once

#include "imagecore/metadata/TiffDirectory.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The directories an edit writes entries into.
enum class TiffEditDirectory { kMain, kExif, kGps };

enum class TiffEditOpen {
    kOpened,
    kNotTiff,                   // no classic TIFF header
    kBigTiff,                   // a BigTIFF header
    kFirstDirectoryUnreadable,  // the first directory runs past the end, or past what may be read
};

// Why a directory under the first cannot take entries (the edit writes the
// others all the same).
enum class TiffEditBlock {
    kNone,
    kUnreadable,         // its table runs past the end, or past what may be read
    kPointerUnreadable,  // its pointer is of a type or count no reader follows
    kShared,             // its pointer names a directory the edit writes as another
};

// What a structure is: a TIFF file, whose directories name its pictures, or
// an EXIF block within a JPEG or PNG, whose picture data lies elsewhere.
enum class TiffEditStructure { kFile, kBlock };

// An entry of a maker note that names bytes past the structure's end (a
// preview a JPEG keeps after its picture): `field` is where its 4-byte offset
// lies in the structure, `offset` where what it names starts, counted from
// the TIFF header, and the field holds `offset - base` in the note's byte
// order.
struct TiffNoteReference {
    uint64_t field = 0, offset = 0, size = 0;
    uint64_t base = 0;
    bool bigEndian = false;
};

// An entry of a directory as the structure has it.
struct TiffWalkEntry {
    uint8_t raw[12] = {};
    uint64_t place = 0;     // where its 12 bytes lie
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    bool known = false;     // of a type whose size is known
    uint64_t size = 0;      // its value's bytes
    uint64_t at = 0;        // where its value lies, when out of line
    bool inHeader = false;  // its offset names the header's bytes: no value readers read
    uint64_t owner = 0;     // its claim on its value's bytes (or on the picture data it places)
    int names = -1;         // the directory of Directories() it points to
    bool role = false;      // the first directory's pointer to the EXIF or GPS directory

    bool OutOfLine() const { return known && size > 4 && !inHeader; }
};

// A directory an edit may write, as the structure has it.
struct TiffWalkDirectory {
    TiffEditDirectory role = TiffEditDirectory::kMain;
    uint64_t at = 0;
    size_t count = 0;
    uint32_t next = 0;
    bool cut = false;     // it ends the structure without its next pointer
    int nextNames = -1;   // the directory of Directories() its next pointer names
    uint64_t owner = 0;   // its claim on its table's bytes
    std::vector<TiffWalkEntry> entries;

    uint64_t TableBytes() const { return 2 + 12 * uint64_t(count) + 4; }
};

// What the structure names past its end, which new bytes must not turn into
// something readable. A gap (a file's picture data cut off, a directory or
// next pointer wholly past the end) is passed by new bytes, zeros standing
// for it: picture data reads as lost, a directory as empty, a next pointer
// as none. Anything else (a value, a directory the end cuts into) puts a
// limit on the structure's new end, so that it stays cut off.
struct TiffLost {
    uint64_t offset = 0, size = 0;  // the gap; size 0 for a limit
    uint64_t limit = UINT64_MAX;    // the last byte that must stay past the end
    uint64_t owner = 0;             // the entry or table it is of; 0 for none an edit replaces

    bool Gap() const { return size > 0; }
};

// A pointer in bytes no edit rewrites (a directory's next pointer, a
// pointer of a thumbnail's directory) that names a directory of
// Directories(): `field` is where its 4 bytes lie.
struct TiffPointerField {
    uint64_t field = 0;
    int names = -1;
};

// A reference past the end, of the maker note whose entry's claim is `owner`.
struct TiffNoteOwned {
    TiffNoteReference reference;
    uint64_t owner = 0;
};

class CTiffWalk {
public:
    CTiffWalk();
    ~CTiffWalk();
    CTiffWalk(CTiffWalk&&) noexcept;
    CTiffWalk& operator=(CTiffWalk&&) noexcept;

    // Walks a structure of `length` bytes within `budget` bytes of reading.
    // `read` stays in use while the walk does (Read).
    TiffEditOpen Open(const TiffReadAt& read, uint64_t length, size_t budget, TiffEditStructure structure);
    // A structure of one header in the byte order given (8 bytes held here),
    // with no directory yet.
    void OpenNew(bool bigEndian);
    static std::vector<uint8_t> HeaderBytes(bool bigEndian);

    bool BigEndian() const;
    uint64_t Length() const;
    // `count` bytes of the structure from `offset`, not counted against the
    // budget (a reader asked for them).
    bool Read(uint64_t offset, size_t count, uint8_t* out) const;

    // The directories an edit may write: the first, then the EXIF and GPS
    // directories its first pointers of each kind name, where read.
    const std::vector<TiffWalkDirectory>& Directories() const;
    // The index in Directories() of `dir`; -1 when it was not read.
    int Index(TiffEditDirectory dir) const;
    // Whether the structure had the directory (read or not).
    bool Had(TiffEditDirectory dir) const;
    TiffEditBlock Blocked(TiffEditDirectory dir) const;

    // Whether the bytes [offset, offset + size) are named by nothing but
    // `owner`'s claim.
    bool Exclusive(uint64_t offset, uint64_t size, uint64_t owner) const;
    // The claim of the entry whose 12 bytes lie at `place` (of any directory
    // walked, the thumbnail's too): what its value or picture data is
    // named by; 0 for no entry read there.
    uint64_t EntryOwner(uint64_t place) const;
    const std::vector<TiffLost>& Lost() const;
    const std::vector<TiffPointerField>& Pointers() const;
    const std::vector<TiffNoteOwned>& NoteReferences() const;
    // The entries of the largest directory after the first, in bytes: some
    // readers take what follows the first directory as the room of those
    // after it, and call them short when it is less.
    uint64_t LargestNext() const;
    // Where zeros that end a block and that nothing names start: room for
    // new bytes. The structure's length when there are none (and always in a
    // file, whose end is its own).
    uint64_t Room() const;
    // False once the structure names bytes this cannot tell (an entry of a
    // type no reader knows, more than the budget reads): no old byte may
    // then be reused or zeroed.
    bool Placeable() const;
    // The claims given out; a writer numbers its own from the next.
    uint64_t Owners() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
