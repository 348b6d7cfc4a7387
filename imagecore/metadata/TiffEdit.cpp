#include "imagecore/metadata/TiffEdit.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <unordered_set>

// Named for this file alone: the edit's state is built of these.
namespace tiff_edit {

constexpr uint64_t kHeaderBytes = 8;
// The header of a new structure, with no directory yet.
constexpr uint8_t kLittleHeader[kHeaderBytes] = {'I', 'I', 42, 0, 0, 0, 0, 0};
constexpr uint8_t kBigHeader[kHeaderBytes] = {'M', 'M', 0, 42, 0, 0, 0, 0};
constexpr size_t kEntryBytes = 12;
// No directory of a photo comes near this; more is a broken file.
constexpr size_t kMaxEntries = 4096;
// Sub-directories within sub-directories are walked this deep.
constexpr int kMaxDepth = 4;
// New bytes clear what entries name past the end by at most the structure's
// length or this: a file cut short grows back to about its size, while an
// entry that names bytes far past any file is damage, which an edit refuses.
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

    bool OutOfLine() const { return existed && known && oldSize > 4 && !inHeader; }
};

struct Dir {
    int role = kMainRole;
    bool existed = false;
    bool gone = false;         // emptied by the edit
    uint64_t at = 0;
    size_t oldCount = 0;
    uint32_t next = 0;
    uint64_t owner = 0;        // its claim on its table's bytes
    std::vector<Entry> entries;
    std::vector<Entry> removed;
    bool changed = false;

    uint64_t OldTableBytes() const { return 2 + kEntryBytes * uint64_t(oldCount) + 4; }
    uint64_t TableBytes() const { return 2 + kEntryBytes * uint64_t(entries.size()) + 4; }
};

struct Claim {
    uint64_t offset = 0, size = 0;
    uint64_t owner = 0;
};

struct EditState : TiffBudgetedRead {
    bool big = false;
    bool file = false;  // a TIFF file, not a block within another
    std::vector<Dir> dirs;
    int index[3] = {-1, -1, -1};  // of the main, EXIF and GPS directories
    bool had[3] = {};
    std::vector<Claim> claims;
    // Bytes past the structure's end that an entry names: a value or picture
    // data it lost (a file cut short), which the edit's new bytes must not
    // become.
    std::vector<TiffSpan> beyond;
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

    // Bytes of the structure named by something, clipped to it; what lies
    // past its end is noted.
    void AddClaim(uint64_t offset, uint64_t size, uint64_t owner) {
        if (size > 0 && offset + size > length) {
            const uint64_t from = std::max(offset, length);
            beyond.push_back({from, offset + size - from});
        }
        if (offset >= length || size == 0)
            return;
        claims.push_back({offset, std::min(size, length - offset), owner});
    }

    // The table at `at` with its entries; the claims of the table and the
    // values out of line. False when it cannot be read.
    bool ReadTable(uint64_t at, Dir& dir) {
        std::vector<uint8_t> raw;
        if (at < kHeaderBytes || !Take(at, 2, raw))
            return false;
        const size_t n = U16(raw.data());
        if (n > kMaxEntries || !Take(at + 2, kEntryBytes * n + 4, raw))
            return false;
        dir.existed = true;
        dir.at = at;
        dir.oldCount = n;
        dir.next = U32(raw.data() + kEntryBytes * n);
        dir.owner = NewOwner();
        AddClaim(at, dir.OldTableBytes(), dir.owner);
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
                if (e.oldAt >= length || e.oldSize > length - e.oldAt)
                    placeable = false;
                if (!e.inHeader)
                    AddClaim(e.oldAt, e.oldSize, e.owner);
            }
        }
        return true;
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
        std::vector<uint8_t> offsets, counts;
        for (const auto& place : kPlaces) {
            const Entry* o = find(place.offsets);
            const Entry* c = place.counts ? find(place.counts) : nullptr;
            if (!o)
                continue;
            if (!OldValue(*o, offsets) || (c && !OldValue(*c, counts)))
                return false;
            uint64_t offset = 0, count = 0;
            for (size_t i = 0; Number(*o, offsets, i, offset); ++i) {
                // Without its length, what it names may reach the end. A
                // block's picture data lies outside it: past its end, it is
                // nothing of the block's.
                const uint64_t toEnd = offset < length ? length - offset : 0;
                if (!c || !Number(*c, counts, i, count))
                    count = toEnd;
                else if (!file)
                    count = std::min(count, toEnd);
                if (!Charge(sizeof(Claim) + sizeof(TiffSpan)))
                    return false;
                AddClaim(offset, count, 0);
            }
        }
        if (const Entry* subs = find(kTiffTagSubDirectories)) {
            std::vector<uint8_t> places;
            if (!OldValue(*subs, places))
                return false;
            uint64_t at = 0;
            for (size_t i = 0; Number(*subs, places, i, at); ++i)
                if (!ClaimChain(at, depth + 1, seen))
                    return false;
        }
        return true;
    }

    // A chain of directories that the edit does not write (the thumbnail's,
    // later pages, sub-directories), with all they name, claimed.
    bool ClaimChain(uint64_t at, int depth, std::unordered_set<uint64_t>& seen) {
        if (depth > kMaxDepth)
            return false;
        while (at != 0) {
            Dir dir;
            if (!Charge(64) || !seen.insert(at).second || !ReadTable(at, dir) || !ClaimNamed(dir, depth, seen))
                return false;
            at = dir.next;
        }
        return true;
    }

    // Reads an edited directory at `at` and those it points to.
    TiffEditOpen ReadEdited(uint64_t at, int role, std::unordered_set<uint64_t>& seen) {
        if (!seen.insert(at).second)
            return TiffEditOpen::kDamaged;
        const size_t d = dirs.size();
        dirs.emplace_back();
        dirs[d].role = role;
        if (!ReadTable(at, dirs[d]))
            return TiffEditOpen::kDamaged;
        index[role] = int(d);
        had[role] = true;
        for (size_t i = 0; i < dirs[d].entries.size(); ++i) {
            const Entry e = dirs[d].entries[i];
            if (!IsTiffPointerTag(e.tag) || e.tag == kTiffTagSubDirectories)
                continue;
            const int subRole = e.tag == kTiffTagExifPointer ? kExifRole : e.tag == kTiffTagGpsPointer ? kGpsRole : -1;
            const bool placed = role == kMainRole ? subRole >= 0 : role == kExifRole && e.tag == kTiffTagInteropPointer;
            if (!placed || (e.type != 4 && e.type != 13) || e.count != 1)
                return TiffEditOpen::kDamaged;
            const uint64_t subAt = U32(e.raw + 8);
            if (subRole < 0) {
                // The interoperability directory is not edited, only kept.
                if (!ClaimChain(subAt, kMaxDepth, seen))
                    placeable = false;
                continue;
            }
            if (index[subRole] >= 0)
                return TiffEditOpen::kDamaged;
            const TiffEditOpen sub = ReadEdited(subAt, subRole, seen);
            if (sub != TiffEditOpen::kOpened)
                return sub;
            dirs[d].entries[i].sub = index[subRole];
        }
        return TiffEditOpen::kOpened;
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
    std::unordered_set<uint64_t> seen;
    const uint64_t first = s.U32(header + 4);
    const TiffEditOpen opened = s.ReadEdited(first, kMainRole, seen);
    if (opened != TiffEditOpen::kOpened) {
        state_ = std::make_unique<State>();
        return opened;
    }
    // Once every directory the edit may write is read, what they name, and
    // the thumbnail's directory or the later pages: a budget these use up
    // costs the edit its reuse of old bytes, never a directory.
    for (const tiff_edit::Dir& dir : s.dirs)
        if (!s.ClaimNamed(dir, 0, seen))
            s.placeable = false;
    if (!s.ClaimChain(s.dirs[size_t(s.index[kMainRole])].next, 0, seen))
        s.placeable = false;
    return TiffEditOpen::kOpened;
}

void CTiffEdit::OpenNew(bool bigEndian) {
    using namespace tiff_edit;
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.big = bigEndian;
    s.length = kHeaderBytes;
    s.read = TiffMemoryRead(bigEndian ? kBigHeader : kLittleHeader, kHeaderBytes);
}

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
    if (IsTiffPointerTag(tag) || unit == 0 || bytes.size() != uint64_t(count) * unit)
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
            if (it->tag == PointerTag(int(dir))) {
                main.removed.push_back(std::move(*it));
                main.entries.erase(it);
                break;
            }
        main.changed = true;
    }
    return true;
}

bool CTiffEdit::Changed() const { return state_->changed; }

TiffEditFinish CTiffEdit::Finish(uint64_t maxLength, std::vector<ByteSplice>& splices) const {
    using namespace tiff_edit;
    splices.clear();
    const State& s = *state_;
    if (!s.changed)
        return TiffEditFinish::kDone;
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
    std::vector<TailItem> tail, tables;
    const size_t n = s.dirs.size();
    // Where each directory's table and each edited value goes.
    std::vector<uint64_t> tableAt(n, 0);
    std::vector<bool> tableInTail(n, false), rewrite(n, false);
    std::vector<std::vector<uint64_t>> valueAt(n);
    std::vector<std::vector<int>> valueTail(n);

    // The directories under the first one first: their places decide its
    // pointers.
    std::vector<size_t> order;
    for (int role : {kExifRole, kGpsRole, kMainRole})
        if (s.index[role] >= 0)
            order.push_back(size_t(s.index[role]));
    for (size_t d : order) {
        const tiff_edit::Dir& dir = s.dirs[d];
        for (const Entry& r : dir.removed)
            if (r.OutOfLine())
                release(r.oldAt, r.oldSize, r.owner);
        if (dir.gone) {
            if (dir.existed)
                release(dir.at, dir.OldTableBytes(), dir.owner);
            continue;
        }
        bool pointerMoves = false;
        for (const Entry& e : dir.entries)
            pointerMoves = pointerMoves || (e.sub >= 0 && (tableInTail[size_t(e.sub)] || !e.existed));
        rewrite[d] = dir.changed || pointerMoves;
        if (!rewrite[d])
            continue;
        valueAt[d].assign(dir.entries.size(), 0);
        valueTail[d].assign(dir.entries.size(), -1);
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            const Entry& e = dir.entries[i];
            if (!e.edited)
                continue;
            const uint64_t size = e.value.size();
            const bool reuse = size > 4 && s.placeable && e.OutOfLine() && size <= e.oldSize &&
                               s.Exclusive(e.oldAt, e.oldSize, e.owner);
            if (reuse) {
                valueAt[d][i] = e.oldAt;
                ByteSplice patch{e.oldAt, e.oldSize, e.value};
                patch.bytes.resize(size_t(e.oldSize), 0);
                patches.push_back(std::move(patch));
            } else if (size > 4) {
                valueTail[d][i] = int(tail.size());
                tail.push_back({d, int(i), 0, size});
            }
            if (e.OutOfLine() && !reuse)
                release(e.oldAt, e.oldSize, e.owner);
        }
        if (dir.existed && dir.entries.size() <= dir.oldCount && s.Exclusive(dir.at, dir.OldTableBytes(), dir.owner)) {
            tableAt[d] = dir.at;
        } else {
            tableInTail[d] = true;
            tables.push_back(TailItem{d, -1, 0, dir.TableBytes()});
            if (dir.existed)
                release(dir.at, dir.OldTableBytes(), dir.owner);
        }
    }

    // Freed bytes that end the structure are cut; the others zeroed.
    std::vector<TiffSpan> merged = NormalTiffSpans(std::move(freed), 0, s.length);
    uint64_t keepEnd = s.length;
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

    // The tail, each item at an even offset: the values, then the tables,
    // the first directory's last, so that the next edit that moves a table
    // again finds it at the end and cuts it.
    tail.insert(tail.end(), tables.begin(), tables.end());
    uint64_t tailSize = 0;
    for (const TailItem& item : tail)
        tailSize += item.size + (item.size & 1);
    // Past any bytes an entry names beyond the end that it would cover.
    uint64_t tailStart = keepEnd + (keepEnd & 1);
    const uint64_t maxGap = std::max<uint64_t>(s.length, kMaxBeyondGap);
    const std::vector<TiffSpan> beyond =
        tail.empty() ? std::vector<TiffSpan>() : NormalTiffSpans(s.beyond, 0, UINT64_MAX);
    for (const TiffSpan& span : beyond) {
        // In order of where they start, a span the tail does not reach is
        // followed only by such.
        if (span.offset >= tailStart + tailSize)
            break;
        if (tailStart < span.End())
            tailStart = span.End() + (span.End() & 1);
        if (tailStart - keepEnd > maxGap)
            return TiffEditFinish::kDamaged;
        if (tailStart > maxLength)
            return TiffEditFinish::kTooLarge;
    }
    uint64_t end = tailStart;
    for (TailItem& item : tail) {
        item.at = end;
        end += item.size;
        end += end & 1;
    }
    if (end > maxLength || end > UINT32_MAX)
        return TiffEditFinish::kTooLarge;
    for (size_t k = 0; k < tail.size(); ++k) {
        if (tail[k].entry < 0)
            tableAt[tail[k].dir] = tail[k].at;
        else
            valueAt[tail[k].dir][size_t(tail[k].entry)] = tail[k].at;
    }
    for (size_t d = 0; d < n; ++d)
        if (!rewrite[d] && !s.dirs[d].gone && s.dirs[d].existed)
            tableAt[d] = s.dirs[d].at;

    std::vector<uint8_t> tailBytes(size_t(end - keepEnd), 0);
    const auto tailPlace = [&](uint64_t at) { return tailBytes.data() + (at - keepEnd); };
    for (size_t d : order) {
        const tiff_edit::Dir& dir = s.dirs[d];
        if (!rewrite[d])
            continue;
        std::vector<uint8_t> table(size_t(dir.TableBytes()), 0);
        s.Put16(table.data(), uint16_t(dir.entries.size()));
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            const Entry& e = dir.entries[i];
            uint8_t* p = table.data() + 2 + kEntryBytes * i;
            if (e.existed && !e.edited && e.sub < 0) {
                std::copy_n(e.raw, kEntryBytes, p);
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
                if (valueTail[d][i] >= 0)
                    std::copy(e.value.begin(), e.value.end(), tailPlace(valueAt[d][i]));
            }
        }
        s.Put32(table.data() + table.size() - 4, dir.next);
        if (tableInTail[d]) {
            std::copy(table.begin(), table.end(), tailPlace(tableAt[d]));
        } else {
            table.resize(size_t(dir.OldTableBytes()), 0);
            patches.push_back({dir.at, dir.OldTableBytes(), std::move(table)});
        }
    }
    const size_t main = size_t(s.index[kMainRole]);
    if (tableInTail[main]) {
        std::vector<uint8_t> pointer(4);
        s.Put32(pointer.data(), uint32_t(tableAt[main]));
        patches.push_back({4, 4, std::move(pointer)});
    }

    std::sort(patches.begin(), patches.end(),
              [](const ByteSplice& a, const ByteSplice& b) { return a.offset < b.offset; });
    uint64_t after = 0;
    for (const ByteSplice& patch : patches) {
        // Every patch is within bytes of its own, before the cut.
        if (patch.offset < after || patch.size > keepEnd || patch.offset > keepEnd - patch.size) {
            splices.clear();
            return TiffEditFinish::kDamaged;
        }
        after = patch.offset + patch.size;
    }
    splices = std::move(patches);
    if (!tailBytes.empty() || keepEnd < s.length)
        splices.push_back({keepEnd, s.length - keepEnd, std::move(tailBytes)});
    return TiffEditFinish::kDone;
}
