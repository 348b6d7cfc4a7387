// A TIFF structure edited in place as the EXIF edit edits one: texts set in
// the first and the EXIF directory (one short enough to go into its entry,
// others out of line), fields removed, one value replaced by a shorter one;
// an EXIF directory the edit cannot write takes none of them. The result must
// walk again, hold the values set and none removed, and every other entry of
// the edited directories must keep its tag, type and bytes, in its order (one
// whose value could not be read, lying past the end, must still be
// unreadable, never the edit's bytes nor zeros). The bytes are also walked as
// the start of a long sparse file, within the walk's bound.
#include "imagecore/metadata/TiffEdit.h"

#include "FuzzBounds.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct TiffEditFuzzEntry {
    uint16_t tag, type;
    bool readable;
    std::vector<uint8_t> value;
};

// An entry as it was: a value that could be read is the same, one that
// could not (past the end, over the header, of an unknown type) still cannot.
bool TiffEditFuzzKept(const std::vector<TiffEditFuzzEntry>& before, const std::vector<TiffEditFuzzEntry>& after) {
    if (before.size() != after.size())
        return false;
    for (size_t i = 0; i < before.size(); ++i) {
        const TiffEditFuzzEntry &was = before[i], &is = after[i];
        if (was.tag != is.tag || was.type != is.type || was.readable != is.readable ||
            (was.readable && was.value != is.value))
            return false;
    }
    return true;
}

constexpr TiffEditDirectory kTiffEditFuzzDirs[] = {TiffEditDirectory::kMain, TiffEditDirectory::kExif,
                                                   TiffEditDirectory::kGps};

// The entries of a directory as the edit sees them, but for those of `skip`.
std::vector<TiffEditFuzzEntry> TiffEditFuzzEntries(const CTiffEdit& edit, TiffEditDirectory dir,
                                                   const std::vector<uint16_t>& skip) {
    std::vector<TiffEditFuzzEntry> entries;
    for (uint16_t tag : edit.Tags(dir)) {
        if (std::find(skip.begin(), skip.end(), tag) != skip.end())
            continue;
        TiffEditFuzzEntry entry{tag, 0, false, {}};
        entry.readable = edit.Value(dir, tag, &entry.type, &entry.value);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<uint8_t> TiffEditFuzzText(const char* text) {
    return std::vector<uint8_t>(text, text + std::char_traits<char>::length(text) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A whole TIFF file or an EXIF block, by the input's length.
    const TiffEditStructure structure = size % 2 ? TiffEditStructure::kBlock : TiffEditStructure::kFile;
    const TiffReadAt sparse = fuzz::SparseRead(data, size);
    CTiffEdit walked;
    walked.Open(sparse, fuzz::kSparseLength, fuzz::kRewriteBound, structure);

    const std::vector<uint8_t> bytes(data, data + size);
    const TiffReadAt read = TiffMemoryRead(bytes.data(), bytes.size());
    CTiffEdit edit;
    if (edit.Open(read, bytes.size(), 4 * bytes.size() + 4096, structure) != TiffEditOpen::kOpened)
        return 0;
    // The fields edited, and the pointers to the directories, which move.
    const std::vector<uint16_t> touched = {315, 270, 306, 36867, 37378, 53089, 34665, 34853, 40965};
    std::vector<std::vector<TiffEditFuzzEntry>> before;
    for (TiffEditDirectory dir : kTiffEditFuzzDirs)
        before.push_back(TiffEditFuzzEntries(edit, dir, touched));

    const std::vector<uint8_t> artist = TiffEditFuzzText("Someone who edits"), tags = TiffEditFuzzText("ab"),
                               date = TiffEditFuzzText("2001:02:03 04:05:06"), time = TiffEditFuzzText("2001");
    const bool big = edit.BigEndian();
    std::vector<uint8_t> bias;
    const uint8_t rational[8] = {1, 0, 0, 0, 3, 0, 0, 0};
    TiffValueInOrder(10, rational, sizeof rational, big, bias);
    const bool exif = edit.Blocked(TiffEditDirectory::kExif) == TiffEditBlock::kNone;
    if (!edit.Set(TiffEditDirectory::kMain, 315, 2, uint32_t(artist.size()), artist) ||
        !edit.Set(TiffEditDirectory::kMain, 53089, 2, uint32_t(tags.size()), tags) ||
        edit.Set(TiffEditDirectory::kExif, 36867, 2, uint32_t(date.size()), date) != exif ||
        !edit.Set(TiffEditDirectory::kMain, 306, 2, uint32_t(time.size()), time))
        std::abort();
    edit.Remove(TiffEditDirectory::kMain, 270);
    edit.Remove(TiffEditDirectory::kExif, 37378);
    std::vector<ByteSplice> splices;
    if (edit.Finish(0xFFFF, splices) != TiffEditFinish::kDone)
        return 0;
    uint64_t after = 0;
    for (size_t i = 0; i < splices.size(); ++i) {
        if (splices[i].offset < after || splices[i].offset > bytes.size() ||
            splices[i].size > bytes.size() - splices[i].offset || (i + 1 < splices.size() && splices[i].size == 0))
            std::abort();
        after = splices[i].offset + splices[i].size;
    }
    const std::vector<uint8_t> result = ApplySplices(bytes.data(), bytes.size(), splices);
    if (result.size() > 0xFFFF || !TiffBlockNamesDirectory(result.data(), result.size()))
        std::abort();

    const TiffReadAt readResult = TiffMemoryRead(result.data(), result.size());
    CTiffEdit again;
    if (again.Open(readResult, result.size(), 4 * result.size() + 4096, structure) != TiffEditOpen::kOpened)
        std::abort();
    const auto holds = [&](TiffEditDirectory dir, uint16_t tag, const std::vector<uint8_t>& value) {
        uint16_t type = 0;
        std::vector<uint8_t> got;
        return again.Value(dir, tag, &type, &got) && type == 2 && got == value;
    };
    if (!holds(TiffEditDirectory::kMain, 315, artist) || !holds(TiffEditDirectory::kMain, 53089, tags) ||
        (exif && !holds(TiffEditDirectory::kExif, 36867, date)) || !holds(TiffEditDirectory::kMain, 306, time) ||
        again.Has(TiffEditDirectory::kMain, 270) || again.Has(TiffEditDirectory::kExif, 37378))
        std::abort();
    for (size_t d = 0; d < std::size(kTiffEditFuzzDirs); ++d)
        if (!TiffEditFuzzKept(before[d], TiffEditFuzzEntries(again, kTiffEditFuzzDirs[d], touched)))
            std::abort();
    // An edit that changes nothing writes nothing.
    std::vector<ByteSplice> none;
    if (again.Finish(0xFFFF, none) != TiffEditFinish::kDone || !none.empty())
        std::abort();
    return 0;
}
