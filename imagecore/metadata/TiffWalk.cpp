#include "imagecore/metadata/TiffWalk.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// Named for this file alone: the walk's state is built of these.
namespace tiff_walk {

using namespace std::string_view_literals;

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
constexpr uint16_t kTypeIfd = 13;
// Directories within directories are walked this deep.
constexpr int kMaxDepth = 4;
// Zeros fewer than this after a value align it: they are no padding.
constexpr uint64_t kMaxAlignment = 4;
// What remembering a directory's place costs.
constexpr size_t kSeenBytes = 64;

// How a maker note lays out its directory: what it starts with, where its
// directory lies (or where the offset naming it lies), what its offsets count
// from (the TIFF header, or a byte of the note: its start, or a TIFF header
// of its own), its byte order, and the tags of its entries that name
// directories (beside any of the IFD type).
constexpr int kBlockOrder = -1;   // the structure's
constexpr int kLittleOrder = -2;  // always little-endian
struct NoteLayout {
    std::string_view name;
    bool fromTiffHeader;
    size_t baseAt;
    int orderAt;  // where "II" or "MM" says its order, else kBlockOrder or kLittleOrder
    size_t directory;
    bool named;
    uint16_t pointers[2];  // 0 for none
};
constexpr NoteLayout kNoteLayouts[] = {
    {"Nikon\0\2"sv, false, 10, 10, 14, true, {0x0011, 0x0e10}},
    {"Nikon\0\1"sv, true, 0, kBlockOrder, 8, false, {}},
    {"OLYMPUS\0"sv, false, 0, 8, 12, false, {}},
    {"OLYMP\0"sv, true, 0, kBlockOrder, 8, false, {}},
    {"SANYO\0"sv, true, 0, kBlockOrder, 8, false, {}},
    {"SONY DSC "sv, true, 0, kBlockOrder, 12, false, {}},
    {"SONY CAM "sv, true, 0, kBlockOrder, 12, false, {}},
    {"Panasonic\0"sv, true, 0, kBlockOrder, 12, false, {}},
    {"FUJIFILM"sv, false, 0, kLittleOrder, 8, true, {}},
    {"Apple iOS\0"sv, false, 0, 12, 14, false, {}},
};
// A note that starts with none of those: a directory at its start, counting
// from the TIFF header, as most cameras write it.
constexpr NoteLayout kPlainNote = {""sv, true, 0, kBlockOrder, 0, false, {}};

const NoteLayout& LayoutOf(const std::vector<uint8_t>& note) {
    for (const NoteLayout& layout : kNoteLayouts)
        if (note.size() >= layout.name.size() && std::equal(layout.name.begin(), layout.name.end(), note.begin()))
            return layout;
    return kPlainNote;
}

// Where the offsets of the directories being read count from, in which byte
// order; within a maker note, the note's entry (its claim, its bytes) and
// layout.
struct Frame {
    uint64_t base = 0;
    bool big = false;
    uint64_t note = 0;  // the note's entry's claim; 0 outside notes
    uint64_t noteAt = 0, noteSize = 0;
    const NoteLayout* layout = nullptr;

    bool InNote() const { return note != 0; }
    bool WithinNote(uint64_t offset, uint64_t size) const {
        return offset >= noteAt && size <= noteSize && offset - noteAt <= noteSize - size;
    }
};

struct Claim {
    uint64_t offset = 0, size = 0;
    uint64_t owner = 0;
};

enum class Table { kRead, kLost, kUnreadable };

}  // namespace tiff_walk

struct CTiffWalk::State : TiffBudgetedRead {
    using Frame = tiff_walk::Frame;
    using Table = tiff_walk::Table;

    bool big = false;
    bool file = false;  // a TIFF file, not a block within another
    std::vector<TiffWalkDirectory> dirs;
    int index[3] = {-1, -1, -1};  // of the main, EXIF and GPS directories
    bool had[3] = {};
    TiffEditBlock blocked[3] = {};
    std::unordered_map<uint64_t, int> writable;  // the directories of `dirs`, by their tables' places
    std::unordered_set<uint64_t> seen;           // the other directories read
    std::vector<tiff_walk::Claim> claims;
    std::vector<TiffLost> lost;
    std::vector<TiffPointerField> pointers;
    std::vector<TiffNoteOwned> notes;
    std::unordered_map<uint64_t, uint64_t> entryOwners;  // every entry's claim, by its place
    uint64_t largestNext = 0;
    uint64_t room = 0;
    bool placeable = true;
    bool noteWhole = true;  // the note being walked is read whole
    uint64_t owners = 0;

    uint64_t NewOwner() { return ++owners; }
    Frame Block() const { return Frame{0, big}; }

    // Bytes of the structure named by something, clipped to it; `field` is
    // where the offset naming them lies. What lies past the end is lost: a
    // file's picture data a gap, a maker note's a reference that may be
    // followed, anything else a limit. A note's claims are of what lies
    // outside the note's own bytes, which its entry claims.
    void AddClaim(uint64_t offset, uint64_t size, uint64_t owner, bool picture, uint64_t field, const Frame& frame) {
        if (size == 0)
            return;
        if (offset + size > length) {
            const uint64_t from = std::max(offset, length);
            if (frame.InNote() && field != 0)
                notes.push_back({{field, offset, size, frame.base, frame.big}, frame.note});
            else
                lost.push_back(picture ? TiffLost{from, offset + size - from, UINT64_MAX, owner}
                                       : TiffLost{0, 0, offset + size - 1, owner});
        }
        if (offset < length && !(frame.InNote() && frame.WithinNote(offset, size)))
            claims.push_back({offset, std::min(size, length - offset), owner});
    }

    // The table at `at` with its entries, whose offsets count in `frame`;
    // the claims of the table and of the values out of line. A table that
    // the end cuts off is lost; one that ends the bytes without its next
    // pointer has none (`cut`), as readers take it. An entry of a type no
    // reader knows names what this cannot tell: nothing old may be reused
    // then, or, in a maker note, the note is not read whole.
    Table ReadTable(uint64_t at, const Frame& frame, TiffWalkDirectory& dir) {
        if (at < tiff_walk::kHeaderBytes)
            return Table::kUnreadable;
        if (at >= length) {
            lost.push_back({at, 2 + tiff_walk::kNextBytes, UINT64_MAX, 0});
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
        const size_t n = plat::Get16(raw.data(), frame.big);
        const uint64_t entriesEnd = at + 2 + tiff_walk::kEntryBytes * n;
        if (n > (frame.InNote() ? tiff_walk::kMaxNoteEntries : tiff_walk::kMaxEntries))
            return Table::kUnreadable;
        if (entriesEnd > length) {
            claims.push_back({at, length - at, 0});
            lost.push_back({0, 0, entriesEnd - 1, 0});
            return Table::kLost;
        }
        const bool cut = length - entriesEnd < tiff_walk::kNextBytes;
        if (!Take(at + 2, tiff_walk::kEntryBytes * n + (cut ? 0 : tiff_walk::kNextBytes), raw))
            return Table::kUnreadable;
        dir.at = at;
        dir.count = n;
        dir.cut = cut;
        dir.next = cut ? 0 : plat::Get32(raw.data() + tiff_walk::kEntryBytes * n, frame.big);
        dir.owner = NewOwner();
        claims.push_back({at, std::min(dir.TableBytes(), length - at), dir.owner});
        // A next pointer the end cuts into would read as what new bytes
        // hold: wholly past the end, they are zeros there.
        if (cut)
            lost.push_back(entriesEnd == length ? TiffLost{entriesEnd, tiff_walk::kNextBytes, UINT64_MAX, dir.owner}
                                                : TiffLost{0, 0, entriesEnd + tiff_walk::kNextBytes - 1, dir.owner});
        dir.entries.resize(n);
        for (size_t i = 0; i < n; ++i) {
            TiffWalkEntry& e = dir.entries[i];
            std::copy_n(raw.data() + tiff_walk::kEntryBytes * i, tiff_walk::kEntryBytes, e.raw);
            e.place = at + 2 + tiff_walk::kEntryBytes * i;
            e.tag = plat::Get16(e.raw, frame.big);
            e.type = plat::Get16(e.raw + 2, frame.big);
            e.count = plat::Get32(e.raw + 4, frame.big);
            e.owner = NewOwner();
            entryOwners[e.place] = e.owner;
            const size_t unit = TiffTypeBytes(e.type);
            e.known = unit != 0;
            if (!e.known) {
                if (e.count != 0)
                    (frame.InNote() ? noteWhole : placeable) = false;
                continue;
            }
            e.size = uint64_t(e.count) * unit;
            if (e.size <= 4)
                continue;
            const uint64_t offset = plat::Get32(e.raw + 8, frame.big);
            e.at = frame.base + offset;
            // An offset into the header names no value: readers skip it. What
            // it would name past the end stays there all the same.
            e.inHeader = offset < tiff_walk::kHeaderBytes;
            if (!e.inHeader)
                AddClaim(e.at, e.size, e.owner, false, e.place + 8, frame);
            else if (e.at + e.size > length)
                lost.push_back({0, 0, e.at + e.size - 1, e.owner});
        }
        return Table::kRead;
    }

    // Where the i-th number of an entry's value lies, and the number, of an
    // entry of offsets or byte counts.
    bool Number(const TiffWalkEntry& e, const std::vector<uint8_t>& bytes, size_t i, const Frame& frame,
                uint64_t& value, uint64_t& field) const {
        const uint64_t from = e.OutOfLine() ? e.at : e.place + 8;
        if (e.type == 3 && bytes.size() / 2 > i)
            return value = plat::Get16(bytes.data() + 2 * i, frame.big), field = from + 2 * i, true;
        if ((e.type == 4 || e.type == 13) && bytes.size() / 4 > i)
            return value = plat::Get32(bytes.data() + 4 * i, frame.big), field = from + 4 * i, true;
        return false;
    }

    bool OldValue(const TiffWalkEntry& e, std::vector<uint8_t>& out) {
        if (!e.known || e.inHeader)
            return false;
        if (e.size <= 4) {
            out.assign(e.raw + 8, e.raw + 8 + e.size);
            return true;
        }
        return Take(e.at, e.size, out);
    }

    // The picture data `offsets` names, `counts` long, claimed.
    bool ClaimPlaces(const TiffWalkEntry& o, const std::vector<uint8_t>& offsets, const TiffWalkEntry* c,
                     const std::vector<uint8_t>& counts, const Frame& frame) {
        uint64_t offset = 0, count = 0, field = 0, countField = 0;
        for (size_t i = 0; Number(o, offsets, i, frame, offset, field); ++i) {
            offset += frame.base;
            // Without its length, what it names may reach the end. A block's
            // picture data lies outside it: past its end, it is nothing of
            // the block's.
            const uint64_t toEnd = offset < length ? length - offset : 0;
            if (!c || !Number(*c, counts, i, frame, count, countField))
                count = toEnd;
            else if (!file && !frame.InNote())
                count = std::min(count, toEnd);
            if (!Charge(sizeof(tiff_walk::Claim) + sizeof(TiffLost)))
                return false;
            AddClaim(offset, count, o.owner, true, o.type == 3 ? 0 : field, frame);
        }
        return true;
    }

    // The picture data a directory names, claimed; false when it cannot be
    // read within the budget.
    bool ClaimPictures(const TiffWalkDirectory& dir, const Frame& frame) {
        static const struct {
            uint16_t offsets, counts;
        } kPlaces[] = {{273, 279}, {324, 325}, {513, 514}, {288, 289}, {519, 0}, {520, 0}, {521, 0}};
        // Of a tag written twice, readers differ on which entry they take:
        // what each names is claimed, with each of the counts.
        std::vector<uint8_t> offsets, counts;
        for (const auto& place : kPlaces)
            for (const TiffWalkEntry& o : dir.entries) {
                if (o.tag != place.offsets)
                    continue;
                if (!OldValue(o, offsets))
                    return false;
                bool counted = false;
                for (const TiffWalkEntry& c : dir.entries) {
                    if (!place.counts || c.tag != place.counts)
                        continue;
                    counted = true;
                    if (!OldValue(c, counts) || !ClaimPlaces(o, offsets, &c, counts, frame))
                        return false;
                }
                if (!counted && !ClaimPlaces(o, offsets, nullptr, counts, frame))
                    return false;
            }
        return true;
    }

    // Whether an entry of a directory read in `frame` points to directories.
    static bool IsPointer(const TiffWalkEntry& e, const Frame& frame) {
        if (!frame.InNote())
            return IsTiffPointerTag(e.tag);
        const uint16_t* tags = frame.layout->pointers;
        return e.type == tiff_walk::kTypeIfd ||
               (e.tag != 0 && std::find(tags, tags + std::size(frame.layout->pointers), e.tag) !=
                                  tags + std::size(frame.layout->pointers));
    }

    // All a directory names, claimed: its picture data (but in a maker
    // note's own directory, whose tags mean what the camera says), the
    // directories its pointers name, with all they name, and its maker
    // note's. A pointer of a directory an edit writes (`own`) that names
    // another such is known by the entry; one in other bytes by where it
    // lies. False when something cannot be read (within the budget), or a
    // pointer cannot be followed; what else it names is claimed all the same.
    bool ClaimNamed(TiffWalkDirectory& dir, const Frame& frame, int depth, bool own, bool noteTop = false) {
        bool whole = noteTop || ClaimPictures(dir, frame);
        for (TiffWalkEntry& e : dir.entries) {
            if (e.role)
                continue;
            if (!frame.InNote() && e.tag == tiff_walk::kTagMakerNote && e.OutOfLine()) {
                WalkNote(e);
                continue;
            }
            if (!IsPointer(e, frame))
                continue;
            // A list of sub-directories, each a chain; other pointers name one
            // directory, whose next pointer readers do not follow.
            const bool chain = !frame.InNote() && e.tag == kTiffTagSubDirectories;
            std::vector<uint8_t> places;
            uint64_t offset = 0, field = 0;
            if (chain || e.count > 1) {
                whole = OldValue(e, places) && whole;
                for (size_t i = 0; Number(e, places, i, frame, offset, field); ++i)
                    whole = ClaimChain(offset, frame, depth + 1, chain, nullptr, e.OutOfLine() || !own ? field : 0) &&
                            whole;
                continue;
            }
            uint32_t at = 0;
            whole = TiffPointerOffset(e.raw, frame.big, at) &&
                    ClaimChain(at, frame, depth + 1, false, own ? &e.names : nullptr, own ? 0 : e.place + 8) && whole;
        }
        return whole;
    }

    // A chain of directories from `offset` (counted in `frame`) that the
    // edit does not write, with all they name, claimed; only its first
    // directory unless `chain`. A directory seen before ends it, as readers
    // end it; one an edit writes is followed by the pointer that names it:
    // the first by the entry (`names`), or by the pointer's place (`field`),
    // a later one by the next pointer's place. False when the chain cannot
    // be read, or names a directory an edit writes where no pointer can
    // follow it.
    bool ClaimChain(uint64_t offset, const Frame& frame, int depth, bool chain, int* names, uint64_t field,
                    uint64_t* largest = nullptr) {
        if (depth > tiff_walk::kMaxDepth)
            return false;
        for (bool head = true; offset != 0; head = false) {
            const uint64_t at = frame.base + offset;
            const auto written = writable.find(at);
            if (written != writable.end()) {
                if (frame.InNote())
                    return false;
                if (head && names)
                    *names = written->second;
                else if (field != 0)
                    pointers.push_back({field, written->second});
                else
                    return false;
                return true;
            }
            if (!seen.insert(at).second)
                return true;
            if (!Charge(tiff_walk::kSeenBytes))
                return false;
            TiffWalkDirectory dir;
            const Table read = ReadTable(at, frame, dir);
            if (read != Table::kRead)
                return read == Table::kLost;
            if (!ClaimNamed(dir, frame, depth, false))
                return false;
            if (largest)
                *largest = std::max(*largest, 2 + tiff_walk::kEntryBytes * uint64_t(dir.count));
            if (dir.cut || !chain)
                return true;
            field = at + 2 + tiff_walk::kEntryBytes * dir.count;
            offset = dir.next;
        }
        return true;
    }

    // The directory the first directory's i-th entry, the pointer of `role`,
    // names: read for an edit, or the role blocked.
    void ReadSub(size_t i, TiffEditDirectory role) {
        const int r = int(role);
        had[r] = true;
        uint32_t at = 0;
        if (!TiffPointerOffset(dirs[0].entries[i].raw, big, at)) {
            blocked[r] = TiffEditBlock::kPointerUnreadable;
            placeable = false;
            return;
        }
        const auto written = writable.find(at);
        if (written != writable.end()) {
            dirs[0].entries[i].names = written->second;
            blocked[r] = TiffEditBlock::kShared;
            return;
        }
        TiffWalkDirectory dir;
        dir.role = role;
        const Table read = ReadTable(at, Block(), dir);
        if (read != Table::kRead) {
            blocked[r] = TiffEditBlock::kUnreadable;
            placeable = placeable && read == Table::kLost;
            return;
        }
        index[r] = int(dirs.size());
        writable[at] = index[r];
        dirs[0].entries[i].names = index[r];
        dirs.push_back(std::move(dir));
    }

    // What a maker note names, by the offsets its layout says: within the
    // structure claimed, past its end a reference. A note this cannot read
    // whole (an entry of a type no reader knows, a directory that cannot be
    // read) keeps every byte from its start to the end; one whose layout is
    // unknown is scanned for what it may name past the end.
    void WalkNote(const TiffWalkEntry& e) {
        if (e.at > length || e.size > length - e.at)
            return;
        std::vector<uint8_t> note;
        if (!Take(e.at, e.size, note)) {
            placeable = false;
            return;
        }
        const tiff_walk::NoteLayout& layout = tiff_walk::LayoutOf(note);
        Frame frame{layout.fromTiffHeader ? 0 : e.at + layout.baseAt, big, e.owner, e.at, e.size, &layout};
        if (layout.orderAt == tiff_walk::kLittleOrder) {
            frame.big = false;
        } else if (layout.orderAt != tiff_walk::kBlockOrder) {
            const size_t o = size_t(layout.orderAt);
            if (note.size() < o + 2 || note[o] != note[o + 1] || (note[o] != 'I' && note[o] != 'M'))
                return ScanNote(e, note);
            frame.big = note[o] == 'M';
        }
        uint64_t dirAt = e.at + layout.directory;
        if (layout.named) {
            if (note.size() < layout.directory + 4)
                return ScanNote(e, note);
            dirAt = frame.base + plat::Get32(note.data() + layout.directory, frame.big);
        }
        // Its directory lies within it, entries and all.
        const uint64_t start = dirAt - e.at;
        if (dirAt < e.at || start + 2 > note.size())
            return ScanNote(e, note);
        const size_t n = plat::Get16(note.data() + start, frame.big);
        if (n == 0 || n > tiff_walk::kMaxNoteEntries || note.size() - start - 2 < tiff_walk::kEntryBytes * n)
            return ScanNote(e, note);
        noteWhole = true;
        TiffWalkDirectory dir;
        if (ReadTable(dirAt, frame, dir) != Table::kRead || !ClaimNamed(dir, frame, 1, false, true))
            noteWhole = false;
        if (!noteWhole)
            claims.push_back({e.at, length - e.at, 0});
    }

    // A note of a layout this does not know may still name bytes by offsets
    // from the TIFF header: whatever of it reads as an entry of a known type
    // naming bytes past the end is taken as one, so that no new byte goes
    // where it may point. Only such an entry no larger than the structure is
    // claimed within it: any twelve bytes may read as an entry of a size
    // that reaches past the end.
    void ScanNote(const TiffWalkEntry& e, const std::vector<uint8_t>& note) {
        for (size_t p = 0; p + tiff_walk::kEntryBytes <= note.size(); p += 2) {
            const uint8_t* q = note.data() + p;
            const size_t unit = TiffTypeBytes(plat::Get16(q + 2, big));
            const uint64_t size = uint64_t(plat::Get32(q + 4, big)) * unit, offset = plat::Get32(q + 8, big);
            if (unit == 0 || size <= 4 || offset < tiff_walk::kHeaderBytes || offset + size <= length)
                continue;
            // Past what may be read, the note may name anything past the
            // end: the structure does not grow.
            if (!Charge(sizeof(TiffLost) + sizeof(tiff_walk::Claim))) {
                placeable = false;
                lost.push_back({0, 0, length, e.owner});
                return;
            }
            lost.push_back({0, 0, offset + size - 1, e.owner});
            if (offset < length && size <= length && !(offset >= e.at && offset + size <= e.at + e.size))
                claims.push_back({offset, length - offset, 0});
        }
    }

    // The zeros that end a block and that nothing names, but for the few a
    // writer aligns its last value with.
    void FindRoom() {
        room = length;
        if (file || !placeable)
            return;
        uint64_t named = tiff_walk::kHeaderBytes;
        for (const tiff_walk::Claim& c : claims)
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
        if (length - room < tiff_walk::kMaxAlignment)
            room = length;
    }
};

CTiffWalk::CTiffWalk() : state_(std::make_unique<State>()) {}
CTiffWalk::~CTiffWalk() = default;
CTiffWalk::CTiffWalk(CTiffWalk&&) noexcept = default;
CTiffWalk& CTiffWalk::operator=(CTiffWalk&&) noexcept = default;

std::vector<uint8_t> CTiffWalk::HeaderBytes(bool bigEndian) {
    using namespace tiff_walk;
    const uint8_t* header = bigEndian ? kBigHeader : kLittleHeader;
    return std::vector<uint8_t>(header, header + kHeaderBytes);
}

TiffEditOpen CTiffWalk::Open(const TiffReadAt& read, uint64_t length, size_t budget, TiffEditStructure structure) {
    using namespace tiff_walk;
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
    const uint64_t first = plat::Get32(header + 4, big);
    TiffWalkDirectory main;
    if (s.ReadTable(first, s.Block(), main) != Table::kRead) {
        state_ = std::make_unique<State>();
        return TiffEditOpen::kFirstDirectoryUnreadable;
    }
    s.index[0] = 0;
    s.had[0] = true;
    s.writable[first] = 0;
    s.dirs.push_back(std::move(main));
    // The first pointer of each kind in the first directory names the
    // directory an edit writes; a directory it cannot write blocks only the
    // edits that go there.
    for (size_t i = 0; i < s.dirs[0].entries.size(); ++i) {
        const uint16_t tag = s.dirs[0].entries[i].tag;
        const int role = tag == kTiffTagExifPointer ? 1 : tag == kTiffTagGpsPointer ? 2 : -1;
        if (role >= 0 && !s.had[role]) {
            s.dirs[0].entries[i].role = true;
            s.ReadSub(i, TiffEditDirectory(role));
        }
    }
    // Once every directory an edit may write is read, all that anything
    // names: their picture data, notes and other pointers, and the
    // thumbnail's directory or the later pages with all they name. A budget
    // these use up costs the edit its reuse of old bytes, never a directory.
    for (TiffWalkDirectory& dir : s.dirs)
        if (!s.ClaimNamed(dir, s.Block(), 0, true))
            s.placeable = false;
    if (!s.dirs[0].cut &&
        !s.ClaimChain(s.dirs[0].next, s.Block(), 0, true, &s.dirs[0].nextNames, 0, &s.largestNext))
        s.placeable = false;
    s.FindRoom();
    return TiffEditOpen::kOpened;
}

void CTiffWalk::OpenNew(bool bigEndian) {
    using namespace tiff_walk;
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.big = bigEndian;
    s.length = s.room = kHeaderBytes;
    s.read = TiffMemoryRead(bigEndian ? kBigHeader : kLittleHeader, kHeaderBytes);
}

bool CTiffWalk::BigEndian() const { return state_->big; }
uint64_t CTiffWalk::Length() const { return state_->length; }

bool CTiffWalk::Read(uint64_t offset, size_t count, uint8_t* out) const {
    const State& s = *state_;
    return offset <= s.length && count <= s.length - offset && (count == 0 || s.read(offset, count, out));
}

const std::vector<TiffWalkDirectory>& CTiffWalk::Directories() const { return state_->dirs; }
int CTiffWalk::Index(TiffEditDirectory dir) const { return state_->index[int(dir)]; }
bool CTiffWalk::Had(TiffEditDirectory dir) const { return state_->had[int(dir)]; }
TiffEditBlock CTiffWalk::Blocked(TiffEditDirectory dir) const { return state_->blocked[int(dir)]; }

bool CTiffWalk::Exclusive(uint64_t offset, uint64_t size, uint64_t owner) const {
    for (const tiff_walk::Claim& c : state_->claims)
        if (c.owner != owner && c.offset < offset + size && offset < c.offset + c.size)
            return false;
    return true;
}

uint64_t CTiffWalk::EntryOwner(uint64_t place) const {
    const auto owner = state_->entryOwners.find(place);
    return owner == state_->entryOwners.end() ? 0 : owner->second;
}

const std::vector<TiffLost>& CTiffWalk::Lost() const { return state_->lost; }
const std::vector<TiffPointerField>& CTiffWalk::Pointers() const { return state_->pointers; }
const std::vector<TiffNoteOwned>& CTiffWalk::NoteReferences() const { return state_->notes; }
uint64_t CTiffWalk::LargestNext() const { return state_->largestNext; }
uint64_t CTiffWalk::Room() const { return state_->room; }
bool CTiffWalk::Placeable() const { return state_->placeable; }
uint64_t CTiffWalk::Owners() const { return state_->owners; }
