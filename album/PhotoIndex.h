// The photo index: one in-memory table of photo records packed back to back
// in a growable buffer (the blob), each a 152-byte header, the path and the
// photo tags (UTF-16, no terminators). Paths are kept as given: Linux names
// differ by case, so two spellings are two records. Lookups are linear walks
// comparing a 32-bit hash before the path.
//
// Threads: one lock guards every walk, append, retire and compaction. A
// pointer from FindPhotoRecord stays valid until the next append that grows
// the blob or the next compaction; the caller uses it at once on its thread.
//
// Records in the blob lie at any even offset, so their headers are copied out
// (ReadRecordHeader) rather than read in place. A walk visits a record only
// while it starts with the marker, is at least a header long, lies wholly in
// the used bytes and holds its path and tags.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "album/DamagedFile.h"

struct PhotoRecord {
    uint32_t marker;       // kPhotoRecordMarker
    uint16_t sizeBits;     // bits 0-14 record size, bit 15 valid
    uint16_t reserved6;
    uint32_t pathHash;
    uint8_t imageType;     // 1 JPEG ... 8 RAW, 255 other
    uint8_t reserved13;
    uint16_t width;
    uint16_t height;
    uint16_t reserved18;
    uint32_t fileSize;
    uint32_t reserved24;
    uint32_t dateWord;     // bit 0 camera data, 1-4 month, 5-9 day, 10-23 year
    char make[16];         // 7-bit, NUL-terminated
    char model[32];
    uint8_t exposure;      // bits 0-1 colour space, 2-5 metering, 6-7 flash
    uint8_t iso50;         // ISO / 50, at most 255
    uint8_t fNumber10;     // F x 10, at most 255
    uint8_t reserved83;
    uint16_t exposureNumerator;
    uint16_t exposureDenominator;
    uint8_t conditionFlags;
    uint8_t reserved89[33];
    uint16_t pathBytes;
    uint16_t tagBytes;
    uint16_t reserved126;
    double latitude;       // north positive
    double longitude;      // WEST positive
    uint32_t viewCount;    // saturates at 2147483647
    uint32_t reserved148;
};
static_assert(sizeof(PhotoRecord) == 152);
static_assert(offsetof(PhotoRecord, sizeBits) == 4 && offsetof(PhotoRecord, pathHash) == 8 &&
              offsetof(PhotoRecord, imageType) == 12 && offsetof(PhotoRecord, width) == 14 &&
              offsetof(PhotoRecord, height) == 16 && offsetof(PhotoRecord, fileSize) == 20 &&
              offsetof(PhotoRecord, dateWord) == 28 && offsetof(PhotoRecord, make) == 32 &&
              offsetof(PhotoRecord, model) == 48 && offsetof(PhotoRecord, exposure) == 80 &&
              offsetof(PhotoRecord, iso50) == 81 && offsetof(PhotoRecord, fNumber10) == 82 &&
              offsetof(PhotoRecord, exposureNumerator) == 84 && offsetof(PhotoRecord, exposureDenominator) == 86 &&
              offsetof(PhotoRecord, conditionFlags) == 88 && offsetof(PhotoRecord, pathBytes) == 122 &&
              offsetof(PhotoRecord, tagBytes) == 124 && offsetof(PhotoRecord, latitude) == 128 &&
              offsetof(PhotoRecord, longitude) == 136 && offsetof(PhotoRecord, viewCount) == 144);

constexpr uint32_t kPhotoRecordMarker = 0xFFFFFFFF;
constexpr uint16_t kPhotoRecordValid = 0x8000;
constexpr uint32_t kPhotoRecordMaxBytes = 0x7FFF;  // the 15-bit size field
constexpr uint32_t kPhotoIndexFirstCapacity = 1024000;
constexpr uint8_t kPhotoIndexFileVersion = 3;

inline uint32_t RecordSize(const PhotoRecord& r) { return r.sizeBits & kPhotoRecordMaxBytes; }
inline bool CameraData(const PhotoRecord& r) { return (r.dateWord & 1) != 0; }
inline uint32_t RecordYear(const PhotoRecord& r) { return (r.dateWord >> 10) & 0x3FFF; }
inline uint32_t RecordMonth(const PhotoRecord& r) { return (r.dateWord >> 1) & 0xF; }
inline uint32_t RecordDay(const PhotoRecord& r) { return (r.dateWord >> 5) & 0x1F; }

// The header of the record at `bytes` (which holds at least 152 bytes).
PhotoRecord ReadRecordHeader(const uint8_t* bytes);

// One record as a walk sees it.
struct PhotoRecordView {
    PhotoRecord header;
    std::u16string_view path;
    std::u16string_view tags;
    const uint8_t* bytes;  // the record in the blob
};

// The hash of a path, as given (the text is not changed): for each unit k at
// index i (at most 1,024), h += k << 22; p = k x the (i mod 13)-th of 2, 3, 5,
// 7, 11, 13, 17, 23, 29, 31, 37, 41, 43; x ^= low byte of p; h += p << 8; the
// result is h + x. "abc" gives 1233377035.
uint32_t PathHash(std::u16string_view path);

// Fills `record` (header, path, tags) from the file's EXIF data. False when
// the EXIF data cannot be read, the picture has no size, or the path alone
// would not fit a record; tags that would not fit are cut at a word.
bool BuildPhotoRecord(std::u16string_view path, std::vector<uint8_t>& record);

// Splits a blank-separated text into at most 16 distinct words (distinct
// regardless of ASCII case) of at most 33 units, each NUL-terminated.
using SearchWords = char16_t[16][34];
int32_t SplitSearchWords(std::u16string_view text, SearchWords& words);
// Every blank-separated word of the text, each cut to 33 units, in order.
std::vector<std::u16string_view> SplitAllSearchWords(std::u16string_view text);
// Equal when only the case of ASCII letters differs.
bool EqualNoAsciiCase(std::u16string_view a, std::u16string_view b);

class PhotoIndex {
public:
    PhotoIndex() = default;
    PhotoIndex(const PhotoIndex&) = delete;
    PhotoIndex& operator=(const PhotoIndex&) = delete;

    // Copies a built record to the end of the blob, doubling the capacity
    // from 1,024,000 bytes when needed. False for a malformed record or when
    // memory runs out.
    bool AppendPhotoRecord(const uint8_t* record, size_t size);
    // The first record of exactly this path, or null.
    const uint8_t* FindPhotoRecord(std::u16string_view path) const;
    // The usual update of one photo: retires the path's old record and
    // appends the new one; CompactPhotoIndex after the batch drops the old.
    bool ReplacePhotoRecord(const std::vector<uint8_t>& record);
    // Retires the path's record (a photo gone from its path); false when the
    // path has none.
    bool RetirePhotoRecord(std::u16string_view path);
    // Raises a record's view count (saturating); false when the path has none.
    bool CountView(std::u16string_view path);
    // Drops retired records; false (index unchanged) when a record is broken.
    bool CompactPhotoIndex();
    // Visits the records in blob order under the lock; `visit` returns false to stop.
    void Walk(const std::function<bool(const PhotoRecordView&)>& visit) const;

    void SetFilePath(std::u16string path) { filePath_ = std::move(path); }
    // Writes the version byte and the used bytes (temporary file, then rename).
    bool SavePhotoIndex();
    // Reads the index file into an empty index. A damaged file keeps the
    // records before the damage, is reported in Error() and kept as
    // "<name>.bad" before the next save.
    bool LoadPhotoIndex();
    // The same from bytes: false with `error` at the first damage.
    bool ParsePhotoIndex(const uint8_t* data, size_t size, std::u16string& error);

    uint32_t Capacity() const { return capacity_; }
    uint32_t Used() const { return used_; }
    const std::u16string& Error() const { return error_; }

private:
    bool AppendLocked(const uint8_t* record, size_t size);
    // Clears the valid bit of the path's first valid record; false when none.
    bool RetireLocked(uint32_t hash, std::u16string_view path);

    mutable std::mutex lock_;
    std::unique_ptr<uint8_t[]> blob_;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
    std::u16string filePath_;
    std::u16string error_;
    CDamagedFile damaged_;
};

// The program's one index and its scanner object, which nothing starts: the
// state 2 would mark the index for saving at shut-down; the count is raised
// by every built record.
PhotoIndex& ThePhotoIndex();
struct CPhotoScanThread {
    std::atomic<uint32_t> state{0};
    std::atomic<uint32_t> built{0};
};
CPhotoScanThread& ThePhotoScanThread();
