/*
 * Builds photo records from EXIF data, keeps them packed in one growable buffer, and saves that
 * buffer to a file and reads it back. An update leaves the old record where it is, clears its
 * valid bit and puts the new one at the end; compaction later copies the valid records into a
 * fresh buffer. All stepping through records goes by WholeRecord, which ends a walk at the end of
 * the used bytes or at the first malformed record. Methods named Locked expect the caller to hold
 * lock_, which is not recursive, so they must not call the public methods that take it.
 */
#include "album/PhotoIndex.h"

#include <algorithm>
#include <cstring>

#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "platform/File.h"
#include "platform/Text.h"

namespace {

// These values are part of the file format: ParsePhotoIndex recomputes the hash of each live
// record, so a changed multiplier would make existing index files load as damaged.
constexpr uint32_t kHashMultipliers[13] = {2, 3, 5, 7, 11, 13, 17, 23, 29, 31, 37, 41, 43};
constexpr size_t kHeader = sizeof(PhotoRecord);

// The record at `at` of `bytes` (used bytes `used`) when it is whole: marker,
// a size of at least a header lying in the used bytes, path and tags inside.
bool WholeRecord(const uint8_t* bytes, size_t used, size_t at, PhotoRecordView& view) {
    // Needs at <= used, or the unsigned subtraction wraps. At the end of the data the difference
    // is 0, which is how a walk normally stops; an empty index with a null buffer stops here too,
    // before any byte is read.
    if (used - at < kHeader)
        return false;
    view.header = ReadRecordHeader(bytes + at);
    const size_t size = RecordSize(view.header);
    if (view.header.marker != kPhotoRecordMarker || size < kHeader || size > used - at || (size & 1) ||
        kHeader + size_t(view.header.pathBytes) + view.header.tagBytes > size)
        return false;
    // Record sizes are even, so a text here is aligned for its units.
    view.bytes = bytes + at;
    // The views point into the caller's buffer and hold no copy, so they are good only while that
    // buffer stays in place.
    view.path = {reinterpret_cast<const char16_t*>(view.bytes + kHeader), view.header.pathBytes / 2u};
    view.tags = {reinterpret_cast<const char16_t*>(view.bytes + kHeader + view.header.pathBytes),
                 view.header.tagBytes / 2u};
    return true;
}

// A text reduced to 7-bit characters in a field of `size` bytes.
void CopySevenBit(const char16_t* text, char* field, size_t size) {
    // Stops one byte short of the field, so the last byte keeps the zero the caller put there and
    // the text stays terminated: at most 15 characters for a 16-byte field. Masking changes
    // letters outside ASCII, for example U+00E9 becomes 'i' (0x69).
    for (size_t i = 0; text && text[i] && i + 1 < size; ++i)
        field[i] = char(text[i] & 0x7F);
}

// Adds degrees, minutes and seconds as fractions of a degree: 48/1, 30/1, 36/1 gives 48 + 0.5 +
// 0.01 = 48.51. A part with a zero denominator counts as 0.
double Degrees(const ExifRational (&parts)[3]) {
    double sum = 0;
    const double scale[3] = {1, 60, 3600};
    for (int i = 0; i < 3; ++i) {
        const int32_t n = int32_t(parts[i].numerator), d = int32_t(parts[i].denominator);
        if (d != 0)
            sum += double(n) / double(d) / scale[i];
    }
    return sum;
}

// The hash of a record's path read from its bytes, which in a file image may
// lie at any offset.
uint32_t StoredPathHash(const PhotoRecordView& view) {
    // Copied into a string because the version byte ahead of the records can leave the path at an
    // odd address, where reading 16-bit units directly is undefined.
    std::u16string path(view.header.pathBytes / 2u, u'\0');
    std::memcpy(path.data(), view.bytes + kHeader, path.size() * 2);
    return PathHash(path);
}

// Month in bits 1-4, day in bits 5-9, leaving bit 0 for the camera flag: 24 March gives 3 << 1 |
// 24 << 5 = 774.
uint16_t DateBits(const SYSTEMTIME& date) {
    return uint16_t(((date.wMonth & 0xF) << 1) | ((date.wDay & 0x1F) << 5));
}

}  // namespace

PhotoRecord ReadRecordHeader(const uint8_t* bytes) {
    PhotoRecord header;
    std::memcpy(&header, bytes, sizeof header);
    return header;
}

uint32_t PathHash(std::u16string_view path) {
    uint32_t h = 0;
    uint8_t x = 0;
    // Units after the first 1,024 do not change the hash, so long paths can share one; that is why
    // lookups compare the path as well.
    const size_t n = std::min<size_t>(path.size(), 1024);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t k = path[i];
        // Unsigned arithmetic wraps on purpose; of each unit only the low 10 bits survive this
        // shift. For "a" (97) the sum is 406847488 + 49664, x is 194, and the result 406897346.
        h += k << 22;
        const uint32_t p = k * kHashMultipliers[i % 13];
        x ^= uint8_t(p);
        h += p << 8;
    }
    return h + x;
}

bool BuildPhotoRecord(std::u16string_view path, std::vector<uint8_t>& record) {
    const size_t pathBytes = path.size() * 2;
    // Path and header must fit the 15-bit size even without tags, so a path may have at most
    // 16,307 units (152 + 32,614 = 32,766 bytes).
    if (path.empty() || kHeader + pathBytes > kPhotoRecordMaxBytes)
        return false;
    const std::u16string pathText(path);
    CExifData exif;
    InitExifData(&exif);
    // Frees the EXIF data on every return from here on. The tags below are a view into that data,
    // so they must be copied into the record before the method ends.
    struct Release {
        CExifData* e;
        ~Release() { ReleaseExifData(e); }
    } release{&exif};
    if (!ReadExif(&exif, pathText.c_str()) || exif.width == 0 || exif.height == 0)
        return false;

    // Zeroed so that fields without EXIF data, the reserved bytes and the ends of the two texts
    // are 0.
    PhotoRecord h{};
    h.marker = kPhotoRecordMarker;
    const int type = ImageTypeFromExtension(pathText.c_str());
    h.imageType = type == IMAGE_FILE_OTHER ? 255 : uint8_t(type);
    h.width = exif.width;
    h.height = exif.height;
    const bool camera = (exif.model && exif.model[0]) || (exif.make && exif.make[0]) ||
                        exif.exposureTime.denominator != 0 || exif.fNumber.denominator != 0;
    h.dateWord = camera ? 1 : 0;
    h.pathHash = PathHash(path);
    h.exposureNumerator = uint16_t(exif.exposureTime.numerator);
    h.exposureDenominator = uint16_t(exif.exposureTime.denominator);
    // Byte fields saturate: ISO 12800 or F/32 must not wrap to small values.
    if (exif.fNumber.denominator != 0)
        h.fNumber10 = uint8_t(std::min<uint64_t>(uint64_t(exif.fNumber.numerator) * 10 / exif.fNumber.denominator, 255));
    h.fileSize = exif.fileSize;
    if (exif.colourSpace != 0xFFFF)
        h.exposure |= uint8_t(exif.colourSpace & 3);
    // The digitized date is preferred; the original date is used only when the former has no year.
    const SYSTEMTIME& date = exif.dateDigitized.wYear != 0 ? exif.dateDigitized : exif.dateOriginal;
    // Bit 0 is kept while the date goes in above it: 24 March 2012 with camera data gives 1 + 774
    // + 2012 * 1024 = 2061063. Without a year all date bits stay 0.
    if (date.wYear != 0)
        h.dateWord = (h.dateWord & 1) | DateBits(date) | (uint32_t(date.wYear & 0x3FFF) << 10);
    if (exif.flash >= 0)
        h.exposure |= uint8_t((exif.flash & 3) << 6);
    // ISO 100 is stored as 2; ISO 12800 would be 256 and is held at 255.
    if (exif.isoSpeed != 0xFFFF)
        h.iso50 = uint8_t(std::min(exif.isoSpeed / 50, 255));
    if (exif.meteringMode >= 0)
        h.exposure |= uint8_t((exif.meteringMode & 0xF) << 2);
    CopySevenBit(exif.make, h.make, sizeof h.make);
    CopySevenBit(exif.model, h.model, sizeof h.model);
    // Without a latitude reference and a usable first part, both coordinates stay 0.
    if (exif.latitudeRef != 0 && exif.latitude[0].denominator > 0) {
        h.latitude = Degrees(exif.latitude);
        if (exif.latitudeRef == 'S')
            h.latitude = -h.latitude;
        // East is negated because the record counts west as positive: 2.5 degrees east is stored
        // as -2.5.
        h.longitude = Degrees(exif.longitude);
        if (exif.longitudeRef == 'E')
            h.longitude = -h.longitude;
    }

    // Tags beyond the 15-bit size are cut at the last whole word that fits.
    std::u16string_view tags = exif.photoTags ? std::u16string_view(exif.photoTags) : std::u16string_view();
    // Room in 16-bit units, rounded down: a 100-byte path leaves (32767 - 152 - 100) / 2 = 16257.
    const size_t room = (kPhotoRecordMaxBytes - kHeader - pathBytes) / 2;
    if (tags.size() > room) {
        size_t cut = room;
        // Reading tags[cut] is in range because the text is longer than room. A blank exactly at
        // room means the word before it just fits; a text without blanks is cut to nothing.
        while (cut > 0 && tags[cut] != u' ')
            --cut;
        tags = tags.substr(0, cut);
        while (!tags.empty() && tags.back() == u' ')
            tags.remove_suffix(1);
    }
    h.pathBytes = uint16_t(pathBytes);
    h.tagBytes = uint16_t(tags.size() * 2);
    // The total is at most 0x7FFF, so bit 15 is free for the valid flag. Both texts are whole
    // 16-bit units, which keeps the size even as WholeRecord demands.
    h.sizeBits = uint16_t((kHeader + pathBytes + h.tagBytes) | kPhotoRecordValid);
    record.assign(kHeader + pathBytes + h.tagBytes, 0);
    std::memcpy(record.data(), &h, kHeader);
    std::memcpy(record.data() + kHeader, path.data(), pathBytes);
    if (!tags.empty())
        std::memcpy(record.data() + kHeader + pathBytes, tags.data(), h.tagBytes);
    ++ThePhotoScanThread().built;
    return true;
}

bool EqualNoAsciiCase(std::u16string_view a, std::u16string_view b) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    // The sizes are compared first, because std::equal here is given no end for b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

std::vector<std::u16string_view> SplitAllSearchWords(std::u16string_view text) {
    std::vector<std::u16string_view> words;
    size_t i = 0;
    while (true) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        if (i >= text.size())
            return words;
        size_t end = i;
        while (end < text.size() && text[end] != u' ')
            ++end;
        // The rest of an overlong word is dropped, not started as another word, since i moves on
        // to its real end. The words are views, so the text must outlive them.
        words.push_back(text.substr(i, std::min<size_t>(end - i, 33)));
        i = end;
    }
}

int32_t SplitSearchWords(std::u16string_view text, SearchWords& words) {
    int32_t count = 0;
    for (std::u16string_view word : SplitAllSearchWords(text)) {
        // The limit counts distinct words only, so repeats use no slot: "Red red BLUE" gives 2
        // words and keeps the first spelling.
        if (count >= 16)
            break;
        bool seen = false;
        for (int32_t k = 0; k < count && !seen; ++k)
            seen = EqualNoAsciiCase(word, words[k]);
        if (seen)
            continue;
        // Clearing the whole 34-unit slot supplies the terminator after a word of up to 33 units.
        std::fill(std::begin(words[count]), std::end(words[count]), u'\0');
        std::copy(word.begin(), word.end(), words[count]);
        ++count;
    }
    return count;
}

bool PhotoIndex::AppendLocked(const uint8_t* record, size_t size) {
    PhotoRecordView view;
    // The size in the header must match exactly, because walks step by it; a mismatch would put
    // every later record out of reach.
    if (!WholeRecord(record, size, 0, view) || RecordSize(view.header) != size)
        return false;
    if (capacity_ - used_ < size) {
        // One doubling is enough: a record has at most 32,767 bytes and each step adds at least
        // 1,024,000.
        const uint64_t grown = capacity_ == 0 ? kPhotoIndexFirstCapacity : uint64_t(capacity_) * 2;
        // Offsets are 32-bit, so growth ends at 4,194,304,000 bytes; the next doubling is refused
        // and the index stays as it was.
        if (grown > UINT32_MAX)
            return false;
        std::unique_ptr<uint8_t[]> blob(new (std::nothrow) uint8_t[grown]);
        if (!blob)
            return false;
        if (used_)
            std::memcpy(blob.get(), blob_.get(), used_);
        // The old buffer is freed here, so `record` must not point into the blob itself: it is
        // read again below.
        blob_ = std::move(blob);
        capacity_ = uint32_t(grown);
    }
    std::memcpy(blob_.get() + used_, record, size);
    used_ += uint32_t(size);
    return true;
}

bool PhotoIndex::AppendPhotoRecord(const uint8_t* record, size_t size) {
    std::lock_guard guard(lock_);
    return AppendLocked(record, size);
}

void PhotoIndex::Walk(const std::function<bool(const PhotoRecordView&)>& visit) const {
    std::lock_guard guard(lock_);
    PhotoRecordView view;
    // Retired records are visited too, so a visitor that wants live ones tests the valid bit. It
    // runs with the lock held and must not call index methods that take it.
    for (size_t at = 0; WholeRecord(blob_.get(), used_, at, view); at += RecordSize(view.header)) {
        if (!visit(view))
            return;
    }
}

const uint8_t* PhotoIndex::FindPhotoRecord(std::u16string_view path) const {
    const uint32_t hash = PathHash(path);
    const uint8_t* found = nullptr;
    Walk([&](const PhotoRecordView& r) {
        if (r.header.pathHash == hash && r.path == path)
            found = r.bytes;
        return found == nullptr;
    });
    return found;
}

bool PhotoIndex::RetireLocked(uint32_t hash, std::u16string_view path) {
    PhotoRecordView old;
    for (size_t at = 0; WholeRecord(blob_.get(), used_, at, old); at += RecordSize(old.header)) {
        if (old.header.pathHash == hash && old.path == path && (old.header.sizeBits & kPhotoRecordValid)) {
            // Only the valid bit goes; the size stays, because walks still need it to step over
            // the retired record.
            const uint16_t retired = uint16_t(old.header.sizeBits & ~kPhotoRecordValid);
            std::memcpy(blob_.get() + at + offsetof(PhotoRecord, sizeBits), &retired, 2);
            return true;
        }
    }
    return false;
}

bool PhotoIndex::ReplacePhotoRecord(const std::vector<uint8_t>& record) {
    PhotoRecordView fresh;
    // Checked before anything is retired, so a malformed record does not cost the photo its old
    // one.
    if (!WholeRecord(record.data(), record.size(), 0, fresh))
        return false;
    // One lock spans both steps, so no walk can see the photo between them. A path with no old
    // record is simply appended.
    std::lock_guard guard(lock_);
    RetireLocked(fresh.header.pathHash, fresh.path);
    return AppendLocked(record.data(), record.size());
}

bool PhotoIndex::RetirePhotoRecord(std::u16string_view path) {
    std::lock_guard guard(lock_);
    return RetireLocked(PathHash(path), path);
}

bool PhotoIndex::CountView(std::u16string_view path) {
    const uint8_t* found = FindPhotoRecord(path);
    if (!found)
        return false;
    std::lock_guard guard(lock_);
    // Going through the offset turns the const pointer of the lookup into a writable one.
    uint8_t* at = blob_.get() + (found - blob_.get());
    uint32_t views;
    std::memcpy(&views, at + offsetof(PhotoRecord, viewCount), 4);
    if (views < 2147483647u)
        ++views;
    std::memcpy(at + offsetof(PhotoRecord, viewCount), &views, 4);
    return true;
}

bool PhotoIndex::CompactPhotoIndex() {
    std::lock_guard guard(lock_);
    if (!blob_ || used_ == 0)
        return true;
    // The same capacity holds whatever is kept, and the space of the dropped records is free for
    // later appends.
    std::unique_ptr<uint8_t[]> blob(new (std::nothrow) uint8_t[capacity_]);
    if (!blob)
        return false;
    size_t at = 0, kept = 0;
    PhotoRecordView view;
    for (; WholeRecord(blob_.get(), used_, at, view); at += RecordSize(view.header)) {
        if (view.header.sizeBits & kPhotoRecordValid) {
            std::memcpy(blob.get() + kept, view.bytes, RecordSize(view.header));
            kept += RecordSize(view.header);
        }
    }
    if (at != used_)
        return false;  // a broken record: keep everything as it was
    blob_ = std::move(blob);
    used_ = uint32_t(kept);
    return true;
}

bool PhotoIndex::SavePhotoIndex() {
    std::vector<uint8_t> bytes;
    {
        std::lock_guard guard(lock_);
        if (!blob_ || used_ == 0 || filePath_.empty())
            return false;
        // Copied under the lock and written after it, so slow disk work does not hold up walks.
        // Retired records are copied as well unless CompactPhotoIndex ran before; loading skips
        // them.
        bytes.reserve(1 + used_);
        bytes.push_back(kPhotoIndexFileVersion);
        bytes.insert(bytes.end(), blob_.get(), blob_.get() + used_);
    }
    // Must come before the write, which would replace the damaged file.
    if (!damaged_.KeepBeforeSave(filePath_)) {
        error_ = plat::Format(u"Cannot keep the damaged photo index %s as %s.bad", filePath_, filePath_);
        return false;
    }
    if (!plat::WriteFileAtomic(filePath_, bytes.data(), bytes.size())) {
        error_ = plat::Format(u"Cannot write the photo index %s", filePath_);
        return false;
    }
    return true;
}

bool PhotoIndex::ParsePhotoIndex(const uint8_t* data, size_t size, std::u16string& error) {
    // An empty file is an empty index, not damage.
    if (size == 0)
        return true;
    if (data[0] != kPhotoIndexFileVersion) {
        error = plat::Format(u"unknown version %u", unsigned(data[0]));
        return false;
    }
    // Counts bytes of the file, version byte included, so error texts give file offsets; the
    // records themselves start at data + 1, hence the at - 1 below.
    size_t at = 1;
    PhotoRecordView view;
    while (at < size) {
        // Stricter than a walk: the size must be exactly header plus texts, and both text lengths
        // even.
        if (!WholeRecord(data + 1, size - 1, at - 1, view) ||
            RecordSize(view.header) != kHeader + size_t(view.header.pathBytes) + view.header.tagBytes ||
            (view.header.pathBytes | view.header.tagBytes) & 1 ||
            // Lookups compare the hash first: a live record with a wrong one could never be found.
            ((view.header.sizeBits & kPhotoRecordValid) && view.header.pathHash != StoredPathHash(view))) {
            error = plat::Format(u"broken record at byte %u", unsigned(at));
            return false;
        }
        // Only live records are written; a retired one is skipped.
        if ((view.header.sizeBits & kPhotoRecordValid) && !AppendPhotoRecord(view.bytes, RecordSize(view.header))) {
            error = u"out of memory";
            return false;
        }
        at += RecordSize(view.header);
    }
    return true;
}

bool PhotoIndex::LoadPhotoIndex() {
    error_.clear();
    // No file yet, as on a first start, is a success with an empty index.
    if (filePath_.empty() || !plat::FileExists(filePath_))
        return true;
    std::vector<uint8_t> bytes;
    std::u16string problem;
    if (!plat::ReadWholeFile(filePath_, bytes, uint64_t(1) << 31))
        problem = u"unreadable or too large";
    else if (ParsePhotoIndex(bytes.data(), bytes.size(), problem))
        return true;
    error_ = plat::Format(u"The photo index %s is damaged (%s); it is kept as %s.bad", filePath_, problem, filePath_);
    damaged_.Mark(filePath_, error_);
    return false;
}

PhotoIndex& ThePhotoIndex() {
    static PhotoIndex index;
    return index;
}

CPhotoScanThread& ThePhotoScanThread() {
    static CPhotoScanThread scanner;
    return scanner;
}
