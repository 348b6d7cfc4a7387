#include "imagecore/metadata/TiffEdit.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

// Named for this file alone: the edit's state is built of these.
namespace tiff_edit {

constexpr uint64_t kHeaderBytes = 8;
// The header of a new structure, with no directory yet.
constexpr uint8_t kLittleHeader[kHeaderBytes] = {'I', 'I', 42, 0, 0, 0, 0, 0};
constexpr uint8_t kBigHeader[kHeaderBytes] = {'M', 'M', 0, 42, 0, 0, 0, 0};
constexpr size_t kEntryBytes = 12;
constexpr size_t kNextBytes = 4;
// No directory of a photo comes near this; more is a broken file.
constexpr size_t kMaxEntries = 4096;
// Nor has a maker note's directory more entries than this.
constexpr size_t kMaxNoteEntries = 512;
constexpr uint16_t kTagMakerNote = 37500;
// Sub-directories within sub-directories are walked this deep.
constexpr int kMaxDepth = 4;
// Zeros fewer than this after a value align it: they are no padding.
constexpr uint64_t kMaxAlignment = 4;
// What remembering a kept directory's place costs.
constexpr size_t kSeenBytes = 64;
// New bytes pass a file's picture data cut off by at most the structure's
// length or this: a file cut short grows back to about its size, while one
// that names bytes far past any file is refused.
constexpr uint64_t kMaxBeyondGap = uint64_t(1) << 20;

enum Role { kMainRole, kExifRole, kGpsRole };

uint16_t PointerTag(int role) {
    return role == kExifRole ? kTiffTagExifPointer : kTiffTagGpsPointer;
}

struct Entry {
    // As the structure has it; a new entry has no old value.
    uint8_t raw[kEntryBytes] = {};
    bool existed = false;
    bool known = false;       // of a type whose size is known
    uint64_t oldSize = 0;     // its value's bytes
    uint64_t oldAt = 0;       // where its value lies, when out of line
    bool inHeader = false;    // it names the header's bytes: no value at all
    uint64_t owner = 0;       // its claim on its value's bytes
    // The entry as the edit leaves it.
    uint16_t tag = 0, type = 0;
    uint32_t count = 0;
    bool edited = false;
    std::vector<uint8_t> value;  // the new value, in the structure's order
    int sub = -1;                // the edited directory it points to
    bool role = false;           // the first directory's pointer to the EXIF or GPS directory

    bool OutOfLine() const { return existed && known && oldSize > 4 && !inHeader; }
};

struct Dir {
    int role = kMainRole;
    bool existed = false;
    bool gone = false;         // emptied by the edit
    uint64_t at = 0;
    size_t oldCount = 0;
    uint32_t next = 0;
    bool cut = false;          // it ends the structure without its next pointer
    int nextSub = -1;          // the edited directory its next pointer names
    uint64_t owner = 0;        // its claim on its table's bytes
    std::vector<Entry> entries;
    std::vector<Entry> removed;
    bool changed = false;

    uint64_t OldTableBytes() const { return 2 + kEntryBytes * uint64_t(oldCount) + kNextBytes; }
    uint64_t TableBytes() const { return 2 + kEntryBytes * uint64_t(entries.size()) + kNextBytes; }
};

struct Claim {
    uint64_t offset = 0, size = 0;
    uint64_t owner = 0;
};

// What the structure names past its end, which new bytes must not turn into
// something readable. A gap (a file's picture data cut off, a directory or
// next pointer wholly past the end) is passed by new bytes, zeros standing
// for it: picture data reads as lost, a directory as empty, a next pointer
// as none. Anything else (a value, a directory the end cuts into) puts a
// limit on the structure's new end, so that it stays cut off.
struct Lost {
    uint64_t offset = 0, size = 0;  // the gap; size 0 for a limit
    uint64_t limit = UINT64_MAX;
    uint64_t owner = 0;             // the entry or table it is of; 0 for none the edit replaces

    bool Gap() const { return size > 0; }
};

// A next pointer of a directory the edit keeps that names one it writes.
struct Reference {
    uint64_t field = 0;
    int dir = -1;
};

enum class Table { kRead, kLost, kUnreadable };

struct EditState : TiffBudgetedRead {
    bool big = false;
    bool file = false;  // a TIFF file, not a block within another
    std::vector<Dir> dirs;
    int index[3] = {-1, -1, -1};  // of the main, EXIF and GPS directories
    bool had[3] = {};
    TiffEditBlock blocked[3] = {};
    std::unordered_map<uint64_t, int> edited;  // the directories the edit writes, by their tables' places
    std::vector<Claim> claims;
    std::vector<Lost> lost;
    std::vector<Reference> references;
    std::vector<TiffNoteReference> notes;
    uint64_t noteOwner = 0;  // the maker note's entry, 0 when it names nothing past the end
    // The entries of the largest directory after the first, in bytes: some
    // readers take what follows the first directory as the room of those
    // after it, and call them short when it is less.
    uint64_t largestNext = 0;
    // Where zeros that end a block and that nothing names start: room for
    // new bytes. The structure's length when there are none.
    uint64_t room = 0;
    // False once the structure names bytes this cannot place: nothing old is
    // then reused or zeroed.
    bool placeable = true;
    bool changed = false;
    uint64_t owners = 0;

    uint64_t NewOwner() { return ++owners; }

    uint16_t U16(const uint8_t* p) const { return plat::Get16(p, big); }
    uint32_t U32(const uint8_t* p) const { return plat::Get32(p, big); }
    void Put16(uint8_t* p, uint16_t v) const { big ? plat::PutBE16(p, v) : plat::PutLE16(p, v); }
    void Put32(uint8_t* p, uint32_t v) const { big ? plat::PutBE32(p, v) : plat::PutLE32(p, v); }

    // Bytes of the structure named by something, clipped to it. What lies
    // past its end is lost: a file's picture data a gap, anything else a
    // limit.
    void AddClaim(uint64_t offset, uint64_t size, uint64_t owner, bool picture) {
        if (size == 0)
            return;
        if (offset + size > length) {
            const uint64_t from = std::max(offset, length);
            lost.push_back(picture ? Lost{from, offset + size - from, UINT64_MAX, owner}
                                   : Lost{0, 0, offset + size - 1, owner});
        }
        if (offset < length)
            claims.push_back({offset, std::min(size, length - offset), owner});
    }

    // The table at `at` with its entries; the claims of the table and the
    // values out of line. A table that the end cuts off is lost; one that
    // ends the bytes without its next pointer has none (`cut`), as readers
    // take it.
    Table ReadTable(uint64_t at, Dir& dir) {
        if (at < kHeaderBytes)
            return Table::kUnreadable;
        if (at >= length) {
            lost.push_back({at, 2 + kNextBytes, UINT64_MAX, 0});
            return Table::kLost;
        }
        if (length - at < 2) {
            claims.push_back({at, length - at, 0});
            lost.push_back({0, 0, at + 1, 0});
            return Table::kLost;
        }
        std::vector<uint8_t> raw;
        if (!Take(at, 2, raw))
            return Table::kUnreadable;
        const size_t n = U16(raw.data());
        const uint64_t entriesEnd = at + 2 + kEntryBytes * n;
        if (n > kMaxEntries)
            return Table::kUnreadable;
        if (entriesEnd > length) {
            claims.push_back({at, length - at, 0});
            lost.push_back({0, 0, entriesEnd - 1, 0});
            return Table::kLost;
        }
        const bool cut = length - entriesEnd < kNextBytes;
        if (!Take(at + 2, kEntryBytes * n + (cut ? 0 : kNextBytes), raw))
            return Table::kUnreadable;
        dir.existed = true;
        dir.at = at;
        dir.oldCount = n;
        dir.cut = cut;
        dir.next = cut ? 0 : U32(raw.data() + kEntryBytes * n);
        dir.owner = NewOwner();
        claims.push_back({at, std::min(dir.OldTableBytes(), length - at), dir.owner});
        // A next pointer the end cuts into would read as what new bytes
        // hold: wholly past the end, they are zeros there.
        if (cut)
            lost.push_back(entriesEnd == length ? Lost{entriesEnd, kNextBytes, UINT64_MAX, dir.owner}
                                                : Lost{0, 0, entriesEnd + kNextBytes - 1, dir.owner});
        dir.entries.resize(n);
        for (size_t i = 0; i < n; ++i) {
            Entry& e = dir.entries[i];
            std::copy_n(raw.data() + kEntryBytes * i, kEntryBytes, e.raw);
            e.existed = true;
            e.tag = U16(e.raw);
            e.type = U16(e.raw + 2);
            e.count = U32(e.raw + 4);
            e.owner = NewOwner();
            const size_t unit = TiffTypeBytes(e.type);
            e.known = unit != 0;
            if (!e.known) {
                // What it names, if anything, cannot be told.
                placeable = placeable && e.count == 0;
                continue;
            }
            e.oldSize = uint64_t(e.count) * unit;
            if (e.oldSize > 4) {
                e.oldAt = U32(e.raw + 8);
                // An offset into the header names no value: readers skip it.
                e.inHeader = e.oldAt < kHeaderBytes;
                if (!e.inHeader)
                    AddClaim(e.oldAt, e.oldSize, e.owner, false);
            }
        }
        return Table::kRead;
    }

    // The i-th number of an entry of offsets or byte counts.
    bool Number(const Entry& e, const std::vector<uint8_t>& bytes, size_t i, uint64_t& value) const {
        if (e.type == 3 && bytes.size() / 2 > i)
            return value = U16(bytes.data() + 2 * i), true;
        if ((e.type == 4 || e.type == 13) && bytes.size() / 4 > i)
            return value = U32(bytes.data() + 4 * i), true;
        return false;
    }

    bool OldValue(const Entry& e, std::vector<uint8_t>& out) {
        if (!e.known)
            return false;
        if (e.oldSize <= 4) {
            out.assign(e.raw + 8, e.raw + 8 + e.oldSize);
            return true;
        }
        return Take(e.oldAt, e.oldSize, out);
    }

    // The picture data `offsets` names, `counts` long, claimed.
    bool ClaimPlaces(const Entry& o, const std::vector<uint8_t>& offsets, const Entry* c,
                     const std::vector<uint8_t>& counts) {
        uint64_t offset = 0, count = 0;
        for (size_t i = 0; Number(o, offsets, i, offset); ++i) {
            // Without its length, what it names may reach the end. A block's
            // picture data lies outside it: past its end, it is nothing of
            // the block's.
            const uint64_t toEnd = offset < length ? length - offset : 0;
            if (!c || !Number(*c, counts, i, count))
                count = toEnd;
            else if (!file)
                count = std::min(count, toEnd);
            if (!Charge(sizeof(Claim) + sizeof(Lost)))
                return false;
            AddClaim(offset, count, 0, true);
        }
        return true;
    }

    // The picture data and sub-directories a directory names, claimed; false
    // when they cannot all be read within the budget.
    bool ClaimNamed(const Dir& dir, int depth, std::unordered_set<uint64_t>& seen) {
        static const struct {
            uint16_t offsets, counts;
        } kPlaces[] = {{273, 279}, {324, 325}, {513, 514}, {288, 289}, {519, 0}, {520, 0}, {521, 0}};
        const auto find = [&](uint16_t tag) -> const Entry* {
            for (const Entry& e : dir.entries)
                if (e.tag == tag && e.existed)
                    return &e;
            return nullptr;
        };
        // Of a tag written twice, readers differ on which entry they take:
        // what each names is claimed, with each of the counts.
        std::vector<uint8_t> offsets, counts;
        for (const auto& place : kPlaces)
            for (const Entry& o : dir.entries) {
                if (o.tag != place.offsets || !o.existed)
                    continue;
                if (!OldValue(o, offsets))
                    return false;
                bool counted = false;
                for (const Entry& c : dir.entries) {
                    if (!place.counts || c.tag != place.counts || !c.existed)
                        continue;
                    counted = true;
                    if (!OldValue(c, counts) || !ClaimPlaces(o, offsets, &c, counts))
                        return false;
                }
                if (!counted && !ClaimPlaces(o, offsets, nullptr, counts))
                    return false;
            }
        if (const Entry* subs = find(kTiffTagSubDirectories)) {
            std::vector<uint8_t> places;
            if (!OldValue(*subs, places))
                return false;
            uint64_t at = 0;
            for (size_t i = 0; Number(*subs, places, i, at); ++i)
                if (!ClaimChain(at, depth + 1, seen, nullptr))
                    return false;
        }
        return true;
    }

    // A chain of directories that the edit does not write (the thumbnail's,
    // later pages, sub-directories, the interoperability directory), with
    // all they name, claimed. A directory seen before ends it, as readers
    // end it; one the edit writes is followed by the pointer that names it:
    // the first, into `*first` (where no pointer can follow, false), a later
    // one as a reference. False when the chain cannot be read.
    bool ClaimChain(uint64_t at, int depth, std::unordered_set<uint64_t>& seen, int* first,
                    uint64_t* largest = nullptr) {
        if (depth > kMaxDepth)
            return false;
        uint64_t field = 0;  // the next pointer that names `at`
        for (bool head = true; at != 0; head = false) {
            const auto written = edited.find(at);
            if (written != edited.end()) {
                if (!head)
                    references.push_back({field, written->second});
                else if (!first)
                    return false;
                else
                    *first = written->second;
                return true;
            }
            if (!seen.insert(at).second)
                return true;
            Dir dir;
            if (!Charge(kSeenBytes))
                return false;
            const Table read = ReadTable(at, dir);
            if (read != Table::kRead)
                return read == Table::kLost;
            if (!ClaimNamed(dir, depth, seen))
                return false;
            if (largest)
                *largest = std::max(*largest, 2 + kEntryBytes * uint64_t(dir.oldCount));
            if (dir.cut)
                return true;
            field = at + 2 + kEntryBytes * dir.oldCount;
            at = dir.next;
        }
        return true;
    }

    // The directory the first directory's i-th entry, the pointer of `role`,
    // names: read for the edit, or the role blocked.
    void ReadSub(size_t i, int role) {
        had[role] = true;
        uint32_t at = 0;
        if (!TiffPointerOffset(dirs[0].entries[i].raw, big, at)) {
            blocked[role] = TiffEditBlock::kPointerUnreadable;
            placeable = false;
            return;
        }
        const auto written = edited.find(at);
        if (written != edited.end()) {
            dirs[0].entries[i].sub = written->second;
            blocked[role] = TiffEditBlock::kShared;
            return;
        }
        Dir dir;
        dir.role = role;
        const Table read = ReadTable(at, dir);
        if (read != Table::kRead) {
            blocked[role] = TiffEditBlock::kUnreadable;
            placeable = placeable && read == Table::kLost;
            return;
        }
        index[role] = int(dirs.size());
        edited[at] = index[role];
        dirs[0].entries[i].sub = index[role];
        dirs.push_back(std::move(dir));
    }

    // Where a maker note's directory starts: at its start, but for the few
    // headers known to come before a directory whose offsets count from the
    // TIFF header. Notes that count from themselves or from a header of their
    // own do not walk from here: their first bytes read as no entry count.
    static size_t NoteDirectory(const std::vector<uint8_t>& note) {
        const auto starts = [&](const char* text, size_t size) {
            return note.size() >= size && std::memcmp(note.data(), text, size) == 0;
        };
        if (starts("SONY DSC ", 9) || starts("SONY CAM ", 9) || starts("Panasonic\0", 10))
            return 12;
        if (starts("OLYMP\0", 6))
            return 8;
        return 0;
    }

    // What a maker note names by offsets from the TIFF header: within the
    // structure claimed, past its end noted. A note that does not walk as a
    // directory of known types names nothing this knows.
    void ClaimNote() {
        for (int role : {kExifRole, kMainRole}) {
            if (index[role] < 0)
                continue;
            for (const Entry& e : dirs[size_t(index[role])].entries) {
                if (e.tag != kTagMakerNote || !e.OutOfLine() || e.oldAt > length || e.oldSize > length - e.oldAt)
                    continue;
                std::vector<uint8_t> note;
                if (Take(e.oldAt, e.oldSize, note))
                    WalkNote(e, note);
                return;
            }
        }
    }

    void WalkNote(const Entry& e, const std::vector<uint8_t>& note) {
        const size_t start = NoteDirectory(note);
        if (note.size() < start + 2)
            return;
        const size_t n = U16(note.data() + start);
        if (n == 0 || n > kMaxNoteEntries || note.size() - start - 2 < kEntryBytes * n)
            return;
        std::vector<Claim> named;
        std::vector<TiffNoteReference> past;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = note.data() + start + 2 + kEntryBytes * i;
            const size_t unit = TiffTypeBytes(U16(p + 2));
            if (unit == 0)
                return;
            const uint64_t size = uint64_t(U32(p + 4)) * unit, offset = U32(p + 8);
            if (size <= 4 || offset < kHeaderBytes)
                continue;
            if (offset + size <= length)
                named.push_back({offset, size, 0});
            else
                past.push_back({e.oldAt + start + 2 + kEntryBytes * i + 8, offset, size});
        }
        for (const Claim& c : named)
            if (c.offset < e.oldAt || c.offset + c.size > e.oldAt + e.oldSize)
                claims.push_back(c);
        if (!past.empty()) {
            notes = std::move(past);
            noteOwner = e.owner;
        }
    }

    // The zeros that end a block and that nothing names, but for the few a
    // writer aligns its last value with.
    void FindRoom() {
        room = length;
        if (file || !placeable)
            return;
        uint64_t named = kHeaderBytes;
        for (const Claim& c : claims)
            named = std::max(named, c.offset + c.size);
        uint8_t chunk[256];
        while (room > named) {
            // Within the walk's budget: what it does not reach is no room.
            const size_t n = size_t(std::min<uint64_t>(sizeof chunk, room - named));
            if (!Charge(n) || !read(room - n, n, chunk))
                break;
            size_t zeros = 0;
            while (zeros < n && chunk[n - 1 - zeros] == 0)
                ++zeros;
            room -= zeros;
            if (zeros < n)
                break;
        }
        if (length - room < kMaxAlignment)
            room = length;
    }

    // The directory of `role`, made when it is not there.
    size_t Made(int role) {
        size_t d = size_t(index[role]);
        if (index[role] >= 0 && !dirs[d].gone)
            return d;
        if (index[role] >= 0) {
            // Emptied earlier in the edit: its table serves again.
            dirs[d].gone = false;
        } else {
            d = dirs.size();
            dirs.emplace_back();
            dirs[d].role = role;
            dirs[d].owner = NewOwner();
            index[role] = int(d);
        }
        dirs[d].changed = true;
        if (role != kMainRole) {
            Dir& main = dirs[Made(kMainRole)];
            Entry pointer;
            pointer.tag = PointerTag(role);
            pointer.type = 4;
            pointer.count = 1;
            pointer.sub = int(d);
            pointer.role = true;
            pointer.owner = NewOwner();
            Insert(main, std::move(pointer));
            main.changed = true;
        }
        return d;
    }

    static void Insert(tiff_edit::Dir& dir, Entry entry) {
        const auto at = std::find_if(dir.entries.begin(), dir.entries.end(),
                                     [&](const Entry& e) { return e.tag > entry.tag; });
        dir.entries.insert(at, std::move(entry));
    }

    bool Exclusive(uint64_t offset, uint64_t size, uint64_t owner) const {
        for (const Claim& c : claims)
            if (c.owner != owner && c.offset < offset + size && offset < c.offset + c.size)
                return false;
        return true;
    }
};

}  // namespace tiff_edit

struct CTiffEdit::State : tiff_edit::EditState {};

bool TiffValueInOrder(uint16_t type, const uint8_t* littleEndian, size_t size, bool bigEndian,
                      std::vector<uint8_t>& out) {
    const size_t unit = TiffTypeBytes(type);
    out.assign(littleEndian, littleEndian + size);
    if (unit == 0 || size % unit != 0)
        return false;
    if (!bigEndian || unit == 1)
        return true;
    // Rationals are two numbers of four bytes each.
    const size_t swap = type == 5 || type == 10 ? 4 : unit;
    for (size_t at = 0; at < size; at += swap)
        std::reverse(out.begin() + std::ptrdiff_t(at), out.begin() + std::ptrdiff_t(at + swap));
    return true;
}

bool TiffBlockNamesDirectory(const uint8_t* block, size_t size) {
    if (size < tiff_edit::kHeaderBytes)
        return false;
    const bool little = block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0;
    const bool big = block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42;
    return (little || big) && plat::Get32(block + 4, big) < size;
}

std::vector<uint8_t> ApplySplices(const uint8_t* bytes, size_t size, const std::vector<ByteSplice>& splices) {
    std::vector<uint8_t> out;
    size_t at = 0;
    for (const ByteSplice& splice : splices) {
        const size_t from = size_t(std::min<uint64_t>(std::max<uint64_t>(splice.offset, at), size));
        out.insert(out.end(), bytes + at, bytes + from);
        out.insert(out.end(), splice.bytes.begin(), splice.bytes.end());
        at = size_t(std::min<uint64_t>(from + splice.size, size));
    }
    out.insert(out.end(), bytes + at, bytes + size);
    return out;
}

CTiffEdit::CTiffEdit() : state_(std::make_unique<State>()) {}
CTiffEdit::~CTiffEdit() = default;

std::vector<uint8_t> CTiffEdit::HeaderBytes(bool bigEndian) {
    using namespace tiff_edit;
    const uint8_t* header = bigEndian ? kBigHeader : kLittleHeader;
    return std::vector<uint8_t>(header, header + kHeaderBytes);
}

TiffEditOpen CTiffEdit::Open(const TiffReadAt& read, uint64_t length, size_t budget, TiffEditStructure structure) {
    using namespace tiff_edit;
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.read = read;
    s.length = length;
    s.file = structure == TiffEditStructure::kFile;
    s.budget = budget;
    uint8_t header[kHeaderBytes];
    if (length < kHeaderBytes || !read(0, sizeof header, header))
        return TiffEditOpen::kNotTiff;
    const bool little = header[0] == 'I' && header[1] == 'I' && header[3] == 0;
    const bool big = header[0] == 'M' && header[1] == 'M' && header[2] == 0;
    if ((little && header[2] == 43) || (big && header[3] == 43))
        return TiffEditOpen::kBigTiff;
    if (!(little && header[2] == 42) && !(big && header[3] == 42))
        return TiffEditOpen::kNotTiff;
    s.big = big;
    const uint64_t first = s.U32(header + 4);
    tiff_edit::Dir main;
    if (s.ReadTable(first, main) != Table::kRead) {
        state_ = std::make_unique<State>();
        return TiffEditOpen::kFirstDirectoryUnreadable;
    }
    s.index[kMainRole] = 0;
    s.had[kMainRole] = true;
    s.edited[first] = 0;
    s.dirs.push_back(std::move(main));
    // The first pointer of each kind in the first directory names the
    // directory the edit writes; a directory it cannot write blocks only
    // the edits that go there.
    for (size_t i = 0; i < s.dirs[0].entries.size(); ++i) {
        const uint16_t tag = s.dirs[0].entries[i].tag;
        const int role = tag == kTiffTagExifPointer ? kExifRole : tag == kTiffTagGpsPointer ? kGpsRole : -1;
        if (role >= 0 && !s.had[role]) {
            s.dirs[0].entries[i].role = true;
            s.ReadSub(i, role);
        }
    }
    // Once every directory the edit may write is read, what they name: the
    // directories other pointers name (an interoperability directory, in
    // whichever directory it is), the picture data, the thumbnail's
    // directory or the later pages, the maker note's values. A budget these
    // use up costs the edit its reuse of old bytes, never a directory.
    std::unordered_set<uint64_t> seen;
    for (tiff_edit::Dir& dir : s.dirs)
        for (Entry& e : dir.entries) {
            uint32_t at = 0;
            if (!IsTiffPointerTag(e.tag) || e.tag == kTiffTagSubDirectories || e.role)
                continue;
            if (!TiffPointerOffset(e.raw, s.big, at) || !s.ClaimChain(at, kMaxDepth, seen, &e.sub))
                s.placeable = false;
        }
    for (const tiff_edit::Dir& dir : s.dirs)
        if (!s.ClaimNamed(dir, 0, seen))
            s.placeable = false;
    if (!s.ClaimChain(s.dirs[0].next, 0, seen, &s.dirs[0].nextSub, &s.largestNext))
        s.placeable = false;
    s.ClaimNote();
    s.FindRoom();
    return TiffEditOpen::kOpened;
}

void CTiffEdit::OpenNew(bool bigEndian) {
    using namespace tiff_edit;
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.big = bigEndian;
    s.length = s.room = kHeaderBytes;
    s.read = TiffMemoryRead(bigEndian ? kBigHeader : kLittleHeader, kHeaderBytes);
}

TiffEditBlock CTiffEdit::Blocked(TiffEditDirectory dir) const { return state_->blocked[int(dir)]; }

bool CTiffEdit::BigEndian() const { return state_->big; }

bool CTiffEdit::HasDirectory(TiffEditDirectory dir) const {
    using namespace tiff_edit;
    const int d = state_->index[int(dir)];
    return d >= 0 && !state_->dirs[size_t(d)].gone;
}

bool CTiffEdit::HadDirectory(TiffEditDirectory dir) const { return state_->had[int(dir)]; }

bool CTiffEdit::Has(TiffEditDirectory dir, uint16_t tag) const {
    using namespace tiff_edit;
    if (!HasDirectory(dir))
        return false;
    const auto& entries = state_->dirs[size_t(state_->index[int(dir)])].entries;
    return std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.tag == tag; });
}

std::vector<uint16_t> CTiffEdit::Tags(TiffEditDirectory dir) const {
    std::vector<uint16_t> tags;
    if (HasDirectory(dir))
        for (const tiff_edit::Entry& e : state_->dirs[size_t(state_->index[int(dir)])].entries)
            tags.push_back(e.tag);
    return tags;
}

bool CTiffEdit::Value(TiffEditDirectory dir, uint16_t tag, uint16_t* type, std::vector<uint8_t>* bytes) const {
    using namespace tiff_edit;
    if (!HasDirectory(dir))
        return false;
    State& s = *state_;
    for (const Entry& e : s.dirs[size_t(s.index[int(dir)])].entries) {
        if (e.tag != tag)
            continue;
        *type = e.type;
        if (e.edited) {
            *bytes = e.value;
            return true;
        }
        // Not charged: the caller asked for it.
        if (!e.known || e.inHeader)
            return false;
        if (e.oldSize <= 4) {
            bytes->assign(e.raw + 8, e.raw + 8 + e.oldSize);
            return true;
        }
        if (e.oldAt > s.length || e.oldSize > s.length - e.oldAt)
            return false;
        bytes->resize(size_t(e.oldSize));
        return s.read(e.oldAt, bytes->size(), bytes->data());
    }
    return false;
}

bool CTiffEdit::Set(TiffEditDirectory dir, uint16_t tag, uint16_t type, uint32_t count,
                    const std::vector<uint8_t>& bytes) {
    using namespace tiff_edit;
    State& s = *state_;
    const size_t unit = TiffTypeBytes(type);
    if (IsTiffPointerTag(tag) || unit == 0 || bytes.size() != uint64_t(count) * unit ||
        s.blocked[int(dir)] != TiffEditBlock::kNone)
        return false;
    tiff_edit::Dir& d = s.dirs[s.Made(int(dir))];
    bool set = false;
    for (auto it = d.entries.begin(); it != d.entries.end();) {
        if (it->tag != tag) {
            ++it;
            continue;
        }
        if (set) {
            d.removed.push_back(std::move(*it));
            it = d.entries.erase(it);
            continue;
        }
        it->type = type;
        it->count = count;
        it->value = bytes;
        it->edited = set = true;
        ++it;
    }
    if (!set) {
        Entry entry;
        entry.tag = tag;
        entry.type = type;
        entry.count = count;
        entry.value = bytes;
        entry.edited = true;
        entry.owner = s.NewOwner();
        tiff_edit::EditState::Insert(d, std::move(entry));
    }
    d.changed = s.changed = true;
    return true;
}

bool CTiffEdit::Remove(TiffEditDirectory dir, uint16_t tag) {
    using namespace tiff_edit;
    State& s = *state_;
    if (!HasDirectory(dir) || IsTiffPointerTag(tag))
        return false;
    tiff_edit::Dir& d = s.dirs[size_t(s.index[int(dir)])];
    bool removed = false;
    for (auto it = d.entries.begin(); it != d.entries.end();) {
        if (it->tag != tag) {
            ++it;
            continue;
        }
        d.removed.push_back(std::move(*it));
        it = d.entries.erase(it);
        removed = true;
    }
    if (!removed)
        return false;
    d.changed = s.changed = true;
    if (dir != TiffEditDirectory::kMain && d.entries.empty()) {
        d.gone = true;
        tiff_edit::Dir& main = s.dirs[size_t(s.index[kMainRole])];
        for (auto it = main.entries.begin(); it != main.entries.end(); ++it)
            if (it->role && it->tag == PointerTag(int(dir))) {
                main.removed.push_back(std::move(*it));
                main.entries.erase(it);
                break;
            }
        main.changed = true;
    }
    return true;
}

bool CTiffEdit::Changed() const { return state_->changed; }

std::vector<TiffNoteReference> CTiffEdit::NoteReferences() const {
    using namespace tiff_edit;
    const State& s = *state_;
    for (const tiff_edit::Dir& dir : s.dirs)
        for (const Entry& e : dir.entries)
            if (s.noteOwner != 0 && e.owner == s.noteOwner && !e.edited)
                return s.notes;
    return {};
}

TiffEditFinish CTiffEdit::Finish(uint64_t maxLength, std::vector<ByteSplice>& splices, bool notesFollowed) const {
    using namespace tiff_edit;
    splices.clear();
    const State& s = *state_;
    if (!s.changed)
        return TiffEditFinish::kDone;
    const size_t n = s.dirs.size();
    const size_t main = size_t(s.index[kMainRole]);

    // Which tables are written anew and which of them move: a directory the
    // edit changed, or one whose pointer names a table that moves. A table
    // moves unless it keeps its bytes and entries enough, and always where
    // the structure names what this cannot place: its old bytes may be that.
    std::vector<bool> rewrite(n, false), moves(n, false);
    for (bool again = true; again;) {
        again = false;
        for (size_t d = 0; d < n; ++d) {
            const tiff_edit::Dir& dir = s.dirs[d];
            if (dir.gone || rewrite[d])
                continue;
            bool named = dir.nextSub >= 0 && moves[size_t(dir.nextSub)];
            for (const Entry& e : dir.entries)
                named = named || (e.sub >= 0 && moves[size_t(e.sub)]);
            if (!dir.changed && !named)
                continue;
            rewrite[d] = again = true;
            moves[d] = !s.placeable || !dir.existed || dir.cut || dir.entries.size() > dir.oldCount ||
                       !s.Exclusive(dir.at, dir.OldTableBytes(), dir.owner);
        }
    }
    // What the edit lets go: the values of entries it replaced or removed,
    // the tables that move or go.
    std::unordered_set<uint64_t> dropped;
    for (size_t d = 0; d < n; ++d) {
        if (moves[d] || s.dirs[d].gone)
            dropped.insert(s.dirs[d].owner);
        for (const Entry& r : s.dirs[d].removed)
            dropped.insert(r.owner);
        for (const Entry& e : s.dirs[d].entries)
            if (e.edited)
                dropped.insert(e.owner);
    }

    std::vector<ByteSplice> patches;
    std::vector<TiffSpan> freed;
    const auto release = [&](uint64_t offset, uint64_t size, uint64_t owner) {
        if (s.placeable && size > 0 && offset < s.length && s.Exclusive(offset, size, owner))
            freed.push_back({offset, std::min(size, s.length - offset)});
    };
    // What goes after the structure: a directory's table or a value.
    struct TailItem {
        size_t dir;
        int entry;  // -1: the table
        uint64_t at = 0;
        uint64_t size = 0;
    };
    std::vector<TailItem> tables, values;
    std::vector<uint64_t> tableAt(n, 0);
    std::vector<std::vector<uint64_t>> valueAt(n);
    std::vector<std::vector<bool>> valueInTail(n);
    for (size_t d = 0; d < n; ++d) {
        const tiff_edit::Dir& dir = s.dirs[d];
        tableAt[d] = dir.at;
        for (const Entry& r : dir.removed)
            if (r.OutOfLine())
                release(r.oldAt, r.oldSize, r.owner);
        if (dir.gone) {
            if (dir.existed)
                release(dir.at, dir.OldTableBytes(), dir.owner);
            continue;
        }
        if (!rewrite[d])
            continue;
        valueAt[d].assign(dir.entries.size(), 0);
        valueInTail[d].assign(dir.entries.size(), false);
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            const Entry& e = dir.entries[i];
            if (!e.edited)
                continue;
            const uint64_t size = e.value.size();
            // Its old place serves when it lies wholly within the structure.
            const bool reuse = size > 4 && s.placeable && e.OutOfLine() && size <= e.oldSize &&
                               e.oldSize <= s.length - std::min(e.oldAt, s.length) &&
                               s.Exclusive(e.oldAt, e.oldSize, e.owner);
            if (reuse) {
                valueAt[d][i] = e.oldAt;
                ByteSplice patch{e.oldAt, e.oldSize, e.value};
                patch.bytes.resize(size_t(e.oldSize), 0);
                patches.push_back(std::move(patch));
            } else if (size > 4) {
                valueInTail[d][i] = true;
                values.push_back({d, int(i), 0, size});
            }
            if (e.OutOfLine() && !reuse)
                release(e.oldAt, e.oldSize, e.owner);
        }
        if (moves[d]) {
            // The first directory's table goes first: readers that size a
            // later directory by what follows the first find it all there.
            tables.insert(d == main ? tables.begin() : tables.end(), TailItem{d, -1, 0, dir.TableBytes()});
            if (dir.existed)
                release(dir.at, dir.OldTableBytes(), dir.owner);
        }
    }

    // Freed bytes that end the structure, or the room after it, are cut; the
    // others zeroed.
    std::vector<TiffSpan> merged = NormalTiffSpans(std::move(freed), 0, s.length);
    uint64_t keepEnd = s.room;
    const auto padOnly = [&](uint64_t at) {
        // The byte after a value of odd length that nothing names.
        return (at & 1) && at + 1 == keepEnd && s.Exclusive(at, 1, UINT64_MAX);
    };
    while (!merged.empty() && (merged.back().End() == keepEnd || padOnly(merged.back().End()))) {
        keepEnd = std::max(merged.back().offset, kHeaderBytes);
        merged.pop_back();
    }
    for (const TiffSpan& span : merged)
        patches.push_back({span.offset, span.size, std::vector<uint8_t>(size_t(span.size), 0)});

    // The tail, each item at an even offset, past the gaps it would cover.
    std::vector<TailItem> tail = std::move(tables);
    tail.insert(tail.end(), values.begin(), values.end());
    uint64_t tailSize = 0;
    for (const TailItem& item : tail)
        tailSize += item.size + (item.size & 1);
    uint64_t tailStart = keepEnd + (keepEnd & 1);
    const uint64_t maxGap = std::max<uint64_t>(s.length, kMaxBeyondGap);
    std::vector<TiffSpan> gaps;
    for (const Lost& l : s.lost)
        if (l.Gap() && !dropped.count(l.owner))
            gaps.push_back({l.offset, l.size});
    for (const TiffSpan& span : tail.empty() ? std::vector<TiffSpan>() : NormalTiffSpans(gaps, 0, UINT64_MAX)) {
        // In order of where they start, a span the tail does not reach is
        // followed only by such.
        if (span.offset >= tailStart + tailSize)
            break;
        if (tailStart < span.End())
            tailStart = span.End() + (span.End() & 1);
        if (tailStart - keepEnd > maxGap)
            return TiffEditFinish::kPictureFarPastEnd;
        if (tailStart > maxLength)
            return TiffEditFinish::kTooLarge;
    }
    uint64_t end = tailStart;
    for (TailItem& item : tail) {
        item.at = end;
        end += item.size;
        end += end & 1;
    }
    // Zeros a block was padded with that the tail leaves stay; a first
    // directory that moves leaves after it room for those after it.
    uint64_t newLength = std::max(tail.empty() ? keepEnd : end, s.room < s.length ? s.length : 0);
    for (const TailItem& item : tail)
        if (item.dir == main && item.entry < 0)
            newLength = std::max(newLength, item.at + s.largestNext);
    if (newLength > maxLength || newLength > UINT32_MAX)
        return TiffEditFinish::kTooLarge;
    if (newLength > s.length) {
        for (const Lost& l : s.lost)
            if (!l.Gap() && !dropped.count(l.owner) && newLength > l.limit)
                return TiffEditFinish::kNamesPastEnd;
        if (!notesFollowed)
            for (const TiffNoteReference& note : NoteReferences())
                if (newLength >= note.offset + note.size)
                    return TiffEditFinish::kNamesPastEnd;
    }
    for (const TailItem& item : tail) {
        if (item.entry < 0)
            tableAt[item.dir] = item.at;
        else
            valueAt[item.dir][size_t(item.entry)] = item.at;
    }

    std::vector<uint8_t> tailBytes(size_t(newLength - keepEnd), 0);
    const auto tailPlace = [&](uint64_t at) { return tailBytes.data() + (at - keepEnd); };
    for (size_t d = 0; d < n; ++d) {
        const tiff_edit::Dir& dir = s.dirs[d];
        if (!rewrite[d])
            continue;
        std::vector<uint8_t> table(size_t(dir.TableBytes()), 0);
        s.Put16(table.data(), uint16_t(dir.entries.size()));
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            const Entry& e = dir.entries[i];
            uint8_t* p = table.data() + 2 + kEntryBytes * i;
            if (e.existed && !e.edited) {
                // A pointer follows the table it names.
                std::copy_n(e.raw, kEntryBytes, p);
                if (e.sub >= 0 && moves[size_t(e.sub)])
                    s.Put32(p + 8, uint32_t(tableAt[size_t(e.sub)]));
                continue;
            }
            s.Put16(p, e.tag);
            s.Put16(p + 2, e.type);
            s.Put32(p + 4, e.count);
            if (e.sub >= 0) {
                s.Put32(p + 8, uint32_t(tableAt[size_t(e.sub)]));
            } else if (e.value.size() <= 4) {
                std::copy(e.value.begin(), e.value.end(), p + 8);
            } else {
                s.Put32(p + 8, uint32_t(valueAt[d][i]));
                if (valueInTail[d][i])
                    std::copy(e.value.begin(), e.value.end(), tailPlace(valueAt[d][i]));
            }
        }
        const uint32_t next = dir.nextSub >= 0 ? uint32_t(tableAt[size_t(dir.nextSub)]) : dir.next;
        s.Put32(table.data() + table.size() - kNextBytes, next);
        if (moves[d]) {
            std::copy(table.begin(), table.end(), tailPlace(tableAt[d]));
        } else {
            table.resize(size_t(dir.OldTableBytes()), 0);
            patches.push_back({dir.at, dir.OldTableBytes(), std::move(table)});
        }
    }
    const auto pointTo = [&](uint64_t field, size_t d) {
        std::vector<uint8_t> pointer(kNextBytes);
        s.Put32(pointer.data(), uint32_t(tableAt[d]));
        patches.push_back({field, kNextBytes, std::move(pointer)});
    };
    if (moves[main])
        pointTo(4, main);
    for (const Reference& ref : s.references)
        if (moves[size_t(ref.dir)])
            pointTo(ref.field, size_t(ref.dir));

    std::sort(patches.begin(), patches.end(),
              [](const ByteSplice& a, const ByteSplice& b) { return a.offset < b.offset; });
    uint64_t after = 0;
    for (const ByteSplice& patch : patches) {
        // Every patch is within bytes of its own, before the cut.
        if (patch.offset < after || patch.size > keepEnd || patch.offset > keepEnd - patch.size) {
            splices.clear();
            return TiffEditFinish::kUnplaceable;
        }
        after = patch.offset + patch.size;
    }
    splices = std::move(patches);
    if (!tail.empty() || keepEnd < s.room)
        splices.push_back({keepEnd, s.length - keepEnd, std::move(tailBytes)});
    return TiffEditFinish::kDone;
}
