/*
 * Edits the main, EXIF and GPS directories of a TIFF structure in memory, then works out the byte
 * replacements that bring the structure to the edited state. Opening has the walk read the
 * structure, and Start() copies its directories into editable ones. Set and Remove change those
 * copies and mark what changed. Finish leaves this state as it is: it picks the tables to rewrite,
 * reuses or frees old bytes, lays out a tail for what has no old place, and returns splices in
 * order of offset, as ApplySplices needs them. Owner numbers tie a span of bytes to the entry or
 * table that uses it.
 */
#include "imagecore/metadata/TiffEdit.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <unordered_set>

// Named for this file alone: the edit's state is built of these.
namespace tiff_edit {

constexpr uint64_t kHeaderBytes = 8;
// Tag (2), type (2), count (4), then 4 bytes holding the value itself or its offset, hence the `+
// 8` wherever that field is read or written.
constexpr size_t kEntryBytes = 12;
constexpr size_t kNextBytes = 4;
// New bytes pass a file's picture data cut off by at most the structure's
// length or this: a file cut short grows back to about its size, while one
// that names bytes far past any file is refused.
constexpr uint64_t kMaxBeyondGap = uint64_t(1) << 20;

// Any role but kExif gives the GPS tag, so kMain must not be passed: no pointer entry names the
// main directory.
uint16_t PointerTag(TiffEditDirectory role) {
    return role == TiffEditDirectory::kExif ? kTiffTagExifPointer : kTiffTagGpsPointer;
}

// An entry as the edit leaves it: one the walk read (`existed`, its old
// value's place and bytes kept as read), changed or not, or a new one.
struct Entry : TiffWalkEntry {
    // Finish copies an entry that existed and was not edited byte for byte from `raw`. An entry
    // with neither flag set is a pointer made by Made(), written from `names`.
    bool existed = false;
    bool edited = false;
    std::vector<uint8_t> value;  // the new value, in the structure's order
};

// A directory as the edit leaves it.
struct Dir {
    TiffEditDirectory role = TiffEditDirectory::kMain;
    bool existed = false;
    bool gone = false;  // emptied by the edit
    uint64_t at = 0;
    // The entries the old table has room for. It stays as read while entries come and go, since it
    // decides whether the new table fits in the old place.
    size_t oldCount = 0;
    uint32_t next = 0;
    bool cut = false;
    int nextSub = -1;
    uint64_t owner = 0;
    std::vector<Entry> entries;
    // Kept until Finish, which needs their places to free out-of-line values and their owners to
    // know what no longer counts.
    std::vector<Entry> removed;
    bool changed = false;

    Dir() = default;
    explicit Dir(const TiffWalkDirectory& read)
        : role(read.role), existed(true), at(read.at), oldCount(read.count), next(read.next), cut(read.cut),
          nextSub(read.nextNames), owner(read.owner) {
        for (const TiffWalkEntry& e : read.entries) {
            Entry entry;
            static_cast<TiffWalkEntry&>(entry) = e;
            entry.existed = true;
            entries.push_back(std::move(entry));
        }
    }

    // Count, entries and next pointer: 3 entries take 2 + 36 + 4 = 42 bytes.
    uint64_t OldTableBytes() const { return 2 + kEntryBytes * uint64_t(oldCount) + kNextBytes; }
    uint64_t TableBytes() const { return 2 + kEntryBytes * uint64_t(entries.size()) + kNextBytes; }
};

struct EditState {
    CTiffWalk walk;
    std::vector<Dir> dirs;  // as the walk's Directories(), then those the edit makes
    // Places in `dirs` by role, -1 when there is none. Indices stay good when `dirs` grows, where
    // references would not.
    int index[3] = {-1, -1, -1};
    bool changed = false;
    // New numbers go on from the walk's count, so that an entry the edit makes does not take the
    // number of one that was read.
    uint64_t owners = 0;

    uint64_t NewOwner() { return ++owners; }

    // Must follow the walk's opening. `dirs` keeps the walk's order because `names` and `nextSub`
    // are indices into it; for the same reason an emptied directory is marked gone rather than
    // erased.
    void Start() {
        dirs.clear();
        for (const TiffWalkDirectory& read : walk.Directories())
            dirs.emplace_back(read);
        for (TiffEditDirectory role : {TiffEditDirectory::kMain, TiffEditDirectory::kExif, TiffEditDirectory::kGps})
            index[int(role)] = walk.Index(role);
        owners = walk.Owners();
    }

    bool Big() const { return walk.BigEndian(); }
    void Put16(uint8_t* p, uint16_t v) const { Big() ? plat::PutBE16(p, v) : plat::PutLE16(p, v); }
    void Put32(uint8_t* p, uint32_t v) const { Big() ? plat::PutBE32(p, v) : plat::PutLE32(p, v); }

    // The directory of `role`, made when it is not there.
    size_t Made(TiffEditDirectory role) {
        const int r = int(role);
        // Without a directory this is a cast of -1, so `d` is used only after `index[r]` has been
        // checked.
        size_t d = size_t(index[r]);
        if (index[r] >= 0 && !dirs[d].gone)
            return d;
        if (index[r] >= 0) {
            // Emptied earlier in the edit: its table serves again.
            dirs[d].gone = false;
        } else {
            d = dirs.size();
            dirs.emplace_back();
            dirs[d].role = role;
            dirs[d].owner = NewOwner();
            index[r] = int(d);
        }
        dirs[d].changed = true;
        // A new or revived EXIF or GPS directory needs a pointer in the main one, which the nested
        // call makes if it is missing. That call can grow `dirs`, so the reference to main is
        // taken from its result and `d` is held as an index.
        if (role != TiffEditDirectory::kMain) {
            Dir& main = dirs[Made(TiffEditDirectory::kMain)];
            Entry pointer;
            pointer.tag = PointerTag(role);
            // One LONG, the form readers of a directory pointer expect.
            pointer.type = 4;
            pointer.count = 1;
            // The offset is not known yet; Finish writes it once the table has its place.
            pointer.names = int(d);
            pointer.role = true;
            pointer.owner = NewOwner();
            Insert(main, std::move(pointer));
            main.changed = true;
        }
        return d;
    }

    // Puts the entry before the first one of a larger tag, so a table in ascending order stays so
    // and an equal tag goes last among its equals: 271 put into 256, 271, 305 lands just before
    // 305. A table read out of order is not sorted.
    static void Insert(Dir& dir, Entry entry) {
        const auto at = std::find_if(dir.entries.begin(), dir.entries.end(),
                                     [&](const Entry& e) { return e.tag > entry.tag; });
        dir.entries.insert(at, std::move(entry));
    }
};

}  // namespace tiff_edit

struct CTiffEdit::State : tiff_edit::EditState {};

// Turns a little-endian value into the structure's order by reversing each number in it. `out` is
// overwritten even when the result is false, which an unknown type or a size that is no whole
// number of values gives.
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

// Checks the byte order mark, the number 42 and that the first directory's offset lies within the
// block. The directory itself is not looked at.
bool TiffBlockNamesDirectory(const uint8_t* block, size_t size) {
    if (size < tiff_edit::kHeaderBytes)
        return false;
    const bool little = block[0] == 'I' && block[1] == 'I' && block[2] == 42 && block[3] == 0;
    const bool big = block[0] == 'M' && block[1] == 'M' && block[2] == 0 && block[3] == 42;
    return (little || big) && plat::Get32(block + 4, big) < size;
}

// Copies the bytes between splices and puts each splice's bytes in place of the `size` bytes it
// covers; the two lengths may differ. Splices must be in order of offset. With 10 bytes and a
// splice of 3 bytes over 2 at offset 4, the result is bytes 0 to 3, the 3 new ones, then 6 to 9:
// 11 in all. A splice at the end appends.
std::vector<uint8_t> ApplySplices(const uint8_t* bytes, size_t size, const std::vector<ByteSplice>& splices) {
    std::vector<uint8_t> out;
    size_t at = 0;
    for (const ByteSplice& splice : splices) {
        // Held between what is already copied and the end, so that the ranges copied here never
        // run backwards or past `size`.
        const size_t from = size_t(std::min<uint64_t>(std::max<uint64_t>(splice.offset, at), size));
        out.insert(out.end(), bytes + at, bytes + from);
        out.insert(out.end(), splice.bytes.begin(), splice.bytes.end());
        at = size_t(std::min<uint64_t>(from + splice.size, size));
    }
    out.insert(out.end(), bytes + at, bytes + size);
    return out;
}

CTiffEdit::CTiffEdit() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, as unique_ptr needs to delete it.
CTiffEdit::~CTiffEdit() = default;

std::vector<uint8_t> CTiffEdit::HeaderBytes(bool bigEndian) {
    return CTiffWalk::HeaderBytes(bigEndian);
}

TiffEditOpen CTiffEdit::Open(const TiffReadAt& read, uint64_t length, size_t budget, TiffEditStructure structure) {
    // A fresh state drops the edits of a structure opened before. Start() runs whatever the walk
    // answers, so the indices match what it holds.
    state_ = std::make_unique<State>();
    const TiffEditOpen opened = state_->walk.Open(read, length, budget, structure);
    state_->Start();
    return opened;
}

void CTiffEdit::OpenNew(bool bigEndian) {
    state_ = std::make_unique<State>();
    state_->walk.OpenNew(bigEndian);
    state_->Start();
}

TiffEditBlock CTiffEdit::Blocked(TiffEditDirectory dir) const { return state_->walk.Blocked(dir); }

bool CTiffEdit::BigEndian() const { return state_->Big(); }

// Tells of the directory as edited, whereas HadDirectory asks the walk, which Set and Remove do
// not touch.
bool CTiffEdit::HasDirectory(TiffEditDirectory dir) const {
    const int d = state_->index[int(dir)];
    return d >= 0 && !state_->dirs[size_t(d)].gone;
}

bool CTiffEdit::HadDirectory(TiffEditDirectory dir) const { return state_->walk.Had(dir); }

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

// Answers for the first entry of the tag. An edited value comes from memory, one of up to 4 bytes
// from the entry's own value field, and a longer one is read through the walk. `type` may be set
// even when the result is false.
bool CTiffEdit::Value(TiffEditDirectory dir, uint16_t tag, uint16_t* type, std::vector<uint8_t>* bytes) const {
    using namespace tiff_edit;
    if (!HasDirectory(dir))
        return false;
    const State& s = *state_;
    for (const Entry& e : s.dirs[size_t(s.index[int(dir)])].entries) {
        if (e.tag != tag)
            continue;
        *type = e.type;
        if (e.edited) {
            *bytes = e.value;
            return true;
        }
        if (!e.known || e.inHeader)
            return false;
        if (e.size <= 4) {
            bytes->assign(e.raw + 8, e.raw + 8 + e.size);
            return true;
        }
        // Checked before the resize, so a huge count in an entry cannot ask for more memory than
        // the structure is long.
        if (e.size > s.walk.Length())
            return false;
        bytes->resize(size_t(e.size));
        return s.walk.Read(e.at, bytes->size(), bytes->data());
    }
    return false;
}

bool CTiffEdit::Set(TiffEditDirectory dir, uint16_t tag, uint16_t type, uint32_t count,
                    const std::vector<uint8_t>& bytes) {
    using namespace tiff_edit;
    State& s = *state_;
    const size_t unit = TiffTypeBytes(type);
    // All refusals come before Made(), so a failed Set creates no directory. The size must match
    // exactly, 6 bytes for 3 SHORTs, and the product is taken in 64 bits so that a large count
    // cannot wrap.
    if (IsTiffPointerTag(tag) || unit == 0 || bytes.size() != uint64_t(count) * unit ||
        s.walk.Blocked(dir) != TiffEditBlock::kNone)
        return false;
    Dir& d = s.dirs[s.Made(dir)];
    bool set = false;
    for (auto it = d.entries.begin(); it != d.entries.end();) {
        if (it->tag != tag) {
            ++it;
            continue;
        }
        // The first entry of the tag takes the value; duplicates go to `removed`, so the tag is
        // left once.
        if (set) {
            d.removed.push_back(std::move(*it));
            it = d.entries.erase(it);
            continue;
        }
        // `raw`, `at`, `size` and `owner` still describe the old value, which lets Finish reuse or
        // free its place.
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
        EditState::Insert(d, std::move(entry));
    }
    d.changed = s.changed = true;
    return true;
}

// Takes out every entry of the tag. Pointer tags are refused, since a pointer goes only with its
// directory.
bool CTiffEdit::Remove(TiffEditDirectory dir, uint16_t tag) {
    using namespace tiff_edit;
    State& s = *state_;
    if (!HasDirectory(dir) || IsTiffPointerTag(tag))
        return false;
    Dir& d = s.dirs[size_t(s.index[int(dir)])];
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
    // An EXIF or GPS directory left empty goes, together with its pointer in the main directory.
    // The main directory stays even without entries.
    if (dir != TiffEditDirectory::kMain && d.entries.empty()) {
        d.gone = true;
        Dir& main = s.dirs[size_t(s.index[int(TiffEditDirectory::kMain)])];
        for (auto it = main.entries.begin(); it != main.entries.end(); ++it)
            if (it->role && it->tag == PointerTag(dir)) {
                main.removed.push_back(std::move(*it));
                main.entries.erase(it);
                break;
            }
        main.changed = true;
    }
    return true;
}

// Stays true once an edit succeeds, even if a later one undoes it, until a structure is opened
// again.
bool CTiffEdit::Changed() const { return state_->changed; }

std::vector<TiffNoteReference> CTiffEdit::NoteReferences() const {
    using namespace tiff_edit;
    const State& s = *state_;
    // A note's entry the edit replaced or removed names nothing any more.
    std::unordered_set<uint64_t> gone;
    for (const Dir& dir : s.dirs) {
        for (const Entry& e : dir.removed)
            gone.insert(e.owner);
        for (const Entry& e : dir.entries)
            if (e.edited)
                gone.insert(e.owner);
    }
    std::vector<TiffNoteReference> kept;
    for (const TiffNoteOwned& note : s.walk.NoteReferences())
        if (!gone.count(note.owner))
            kept.push_back(note.reference);
    return kept;
}

// Fills `splices` only on kDone, and leaves them empty when nothing changed. Places are settled
// first and bytes written after, because tables hold the offsets of values and of other tables.
// `notesFollowed` skips the check of note references against a longer structure.
TiffEditFinish CTiffEdit::Finish(uint64_t maxLength, std::vector<ByteSplice>& splices, bool notesFollowed) const {
    using namespace tiff_edit;
    splices.clear();
    const State& s = *state_;
    if (!s.changed)
        return TiffEditFinish::kDone;
    const size_t n = s.dirs.size();
    const size_t main = size_t(s.index[int(TiffEditDirectory::kMain)]);
    const CTiffWalk& walk = s.walk;
    const uint64_t length = walk.Length();

    // Which tables are written anew and which of them move: a directory the
    // edit changed, or one whose pointer names a table that moves. A table
    // moves unless it keeps its bytes and entries enough, and always where
    // the structure names what this cannot place: its old bytes may be that.
    std::vector<bool> rewrite(n, false), moves(n, false);
    // Repeats until a pass marks nothing: when EXIF gains an entry and its table moves, the main
    // table must be rewritten for the new offset even if the edit did not touch it. Each directory
    // is marked at most once, so this ends.
    for (bool again = true; again;) {
        again = false;
        for (size_t d = 0; d < n; ++d) {
            const Dir& dir = s.dirs[d];
            if (dir.gone || rewrite[d])
                continue;
            bool named = dir.nextSub >= 0 && moves[size_t(dir.nextSub)];
            for (const Entry& e : dir.entries)
                named = named || (e.names >= 0 && moves[size_t(e.names)]);
            if (!dir.changed && !named)
                continue;
            rewrite[d] = again = true;
            // With 10 old entries, 9 or 10 can stay in place while 11 must move. A table whose
            // bytes something else uses moves too, as writing over it would change that other use.
            moves[d] = !walk.Placeable() || !dir.existed || dir.cut || dir.entries.size() > dir.oldCount ||
                       !walk.Exclusive(dir.at, dir.OldTableBytes(), dir.owner);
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
    // Frees bytes only where no other owner uses them, and clips them to the structure's end.
    // Anything else stays as it is.
    const auto release = [&](uint64_t offset, uint64_t size, uint64_t owner) {
        if (walk.Placeable() && size > 0 && offset < length && walk.Exclusive(offset, size, owner))
            freed.push_back({offset, std::min(size, length - offset)});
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
        const Dir& dir = s.dirs[d];
        tableAt[d] = dir.at;
        for (const Entry& r : dir.removed)
            if (r.OutOfLine())
                release(r.at, r.size, r.owner);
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
            const bool reuse = size > 4 && walk.Placeable() && e.OutOfLine() && size <= e.size &&
                               e.size <= length - std::min(e.at, length) &&
                               walk.Exclusive(e.at, e.size, e.owner);
            if (reuse) {
                valueAt[d][i] = e.at;
                ByteSplice patch{e.at, e.size, e.value};
                patch.bytes.resize(size_t(e.size), 0);
                patches.push_back(std::move(patch));
            } else if (size > 4) {
                valueInTail[d][i] = true;
                values.push_back({d, int(i), 0, size});
            }
            // Reached when the new value has outgrown its old place, now fits in the entry, or may
            // not use the old bytes.
            if (e.OutOfLine() && !reuse)
                release(e.at, e.size, e.owner);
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
    std::vector<TiffSpan> merged = NormalTiffSpans(std::move(freed), 0, length);
    uint64_t keepEnd = walk.Room();
    const auto padOnly = [&](uint64_t at) {
        // The byte after a value of odd length that nothing names.
        return (at & 1) && at + 1 == keepEnd && walk.Exclusive(at, 1, UINT64_MAX);
    };
    // Works back from the end, one freed span at a time. With `keepEnd` 300, a freed [200, 300)
    // lowers it to 200; a freed [150, 199) then counts as the end too if byte 199 is unused
    // padding. The header's 8 bytes always stay.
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
    // With `keepEnd` 1001 the tail starts at 1002. If it is 50 bytes long, a gap [1040, 1500) lies
    // in its way and moves it to 1500; a gap from 2000 on is then out of reach and ends the loop.
    // Written over such a gap, metadata would be read as the data named there.
    uint64_t tailStart = keepEnd + (keepEnd & 1);
    const uint64_t maxGap = std::max<uint64_t>(length, kMaxBeyondGap);
    std::vector<TiffSpan> gaps;
    for (const TiffLost& l : walk.Lost())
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
    uint64_t newLength = std::max(tail.empty() ? keepEnd : end, walk.Room() < length ? length : 0);
    for (const TailItem& item : tail)
        if (item.dir == main && item.entry < 0)
            newLength = std::max(newLength, item.at + walk.LargestNext());
    // Offsets in a classic TIFF have 32 bits.
    if (newLength > maxLength || newLength > UINT32_MAX)
        return TiffEditFinish::kTooLarge;
    // Growth can bring bytes to where an entry named something past the old end, and a reader
    // would then take them for its value. References whose owner the edit dropped no longer
    // matter.
    if (newLength > length) {
        for (const TiffLost& l : walk.Lost())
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

    // Covers all from `keepEnd` to the new end. It starts as zeros, so padding, skipped gaps and
    // spare room need no writing of their own.
    std::vector<uint8_t> tailBytes(size_t(newLength - keepEnd), 0);
    const auto tailPlace = [&](uint64_t at) { return tailBytes.data() + (at - keepEnd); };
    for (size_t d = 0; d < n; ++d) {
        const Dir& dir = s.dirs[d];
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
                // Only the offset changes; tag, type and count stay as read.
                if (e.names >= 0 && moves[size_t(e.names)])
                    s.Put32(p + 8, uint32_t(tableAt[size_t(e.names)]));
                continue;
            }
            s.Put16(p, e.tag);
            s.Put16(p + 2, e.type);
            s.Put32(p + 4, e.count);
            if (e.names >= 0) {
                s.Put32(p + 8, uint32_t(tableAt[size_t(e.names)]));
            } else if (e.value.size() <= 4) {
                // A short value starts at the field's first byte in either byte order, and the
                // rest of the field stays zero.
                std::copy(e.value.begin(), e.value.end(), p + 8);
            } else {
                s.Put32(p + 8, uint32_t(valueAt[d][i]));
                // A value that reuses its old place already has its patch.
                if (valueInTail[d][i])
                    std::copy(e.value.begin(), e.value.end(), tailPlace(valueAt[d][i]));
            }
        }
        const uint32_t next = dir.nextSub >= 0 ? uint32_t(tableAt[size_t(dir.nextSub)]) : dir.next;
        // Must come before the resize below: the next pointer follows the last entry left, not the
        // end of the old table. Going from 10 entries to 8, the table takes 102 bytes and the
        // patch 126, its last 24 zero.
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
    // The header names the first directory at byte 4.
    if (moves[main])
        pointTo(4, main);
    // These fields get patches of their own; one inside a table patched above would overlap it and
    // fail the check below.
    for (const TiffPointerField& ref : walk.Pointers())
        if (moves[size_t(ref.names)])
            pointTo(ref.field, size_t(ref.names));

    // Both the overlap check and ApplySplices go by ascending offset.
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
    // Replaces everything from `keepEnd` on, so it can lengthen or shorten the structure. It comes
    // last because each patch ends by `keepEnd`, and it is left out when the edit fits in place
    // and frees nothing at the end.
    if (!tail.empty() || keepEnd < walk.Room())
        splices.push_back({keepEnd, length - keepEnd, std::move(tailBytes)});
    return TiffEditFinish::kDone;
}
