// The record itself: set-up and release, the raw tag items, decoding the
// items into fields, the date and maker-note parsers, the project-file
// metadata stream and the size estimate.
#include "imagecore/metadata/ExifData.h"

#include "imagecore/metadata/ExifDetail.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/Orientation.h"
#include "imagecore/OwnedString.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/Text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

namespace {

// Bound for every stream item but the XMP packet; a larger one is skipped and the stream read on.
constexpr uint32_t kStreamItemMaxBytes = 256000;
// Added to an item's data length in both modes of the estimate, so they count alike: a 20-byte
// item counts as 32.
constexpr uint32_t kTagBytesOverhead = 12;
constexpr uint32_t kEstimateBaseBytes = 256;
// Longer parts are cut to this before conversion, not refused.
constexpr size_t kDatePartMaxChars = 50;

using plat::Get16;
using plat::Get32;
using plat::GetLE16;
using plat::GetLE32;

// The caller must have checked that 8 bytes are there. Items are read as little-endian throughout
// the decoding, so whoever appends one must have put its numbers in that order.
ExifRational ReadRational(const uint8_t* p) {
    return ExifRational{GetLE32(p), GetLE32(p + 4)};
}

// The seven fields set through here are the ones FreeExifStrings has to release; a new string
// field needs a line there and in InitExifData too.
void SetItemString(char16_t** field, const ExifTagItem& item) {
    const std::u16string text = ExifTextToWide(item.Data(), item.length);
    SetOwnedString(field, text.c_str());
}

// The date is cleared before parsing, so a later item with unusable text wipes out what an earlier
// one gave.
SYSTEMTIME* ParseItemDate(SYSTEMTIME* out, const ExifTagItem& item) {
    const std::u16string text = ExifTextToWide(item.Data(), item.length);
    return ParseExifDate(out, text.c_str());
}

bool IsDateDelimiter(char16_t c) {
    return c == u':' || c == u' ';
}

// Compares raw bytes, so a zero inside the prefix has to match as well; the caller must make sure
// that `count` bytes can be read.
bool StartsWith(const uint8_t* bytes, const char* prefix, size_t count) {
    return std::memcmp(bytes, prefix, count) == 0;
}

}  // namespace

uint32_t RoundNearestU32(double value) {
    const double rounded = std::floor(value + 0.5);
    // Written as a negated test so that NaN, which fails every comparison, gives 0 along with the
    // negative values.
    if (!(rounded > 0.0))
        return 0;
    return rounded >= 4294967295.0 ? UINT32_MAX : uint32_t(rounded);
}

// Halves go upwards: 2.5 gives 3 and -2.5 gives -2. NaN has to be caught before the clamp, which
// would let it through to a cast that is undefined for it.
int32_t RoundNearestI32(double value) {
    const double rounded = std::floor(value + 0.5);
    if (std::isnan(rounded))
        return 0;
    return int32_t(std::clamp(rounded, double(INT32_MIN), double(INT32_MAX)));
}

// Copies the bytes into a new item that the record then owns. On failure the list is as it was and
// nothing leaks. The record's fields don't change until DecodeExifItems runs.
bool AppendTagItem(CExifData* record, uint32_t id, uint32_t unitCode, uint16_t type, const uint8_t* bytes,
                   uint32_t length) {
    auto* item = new (std::nothrow) ExifTagItem;
    if (!item)
        return false;
    // The unit code must be set before SetData, which works out the item's count from it.
    item->tagId = id;
    item->unitCode = unitCode;
    item->gdiType = type;
    if (!item->SetData(bytes, length)) {
        delete item;
        return false;
    }
    // Until push_back succeeds nobody else owns the item, so it is deleted here if the list can't
    // grow.
    try {
        record->tags.push_back(item);
    } catch (...) {
        delete item;
        return false;
    }
    return true;
}

ExifTagItem::~ExifTagItem() {
    delete[] heapData;
}

// Short data goes into the inline buffer, longer data onto the heap. Null `bytes` with a length
// gives that many zeros. The old block is freed first, so `bytes` must not point into it; if
// memory runs out the item is left empty and 0 is returned.
int ExifTagItem::SetData(const void* bytes, uint32_t byteCount) {
    delete[] heapData;
    heapData = nullptr;
    length = 0;
    count = 0;
    data[0] = 0;
    uint8_t* target = data;
    if (byteCount > kInlineBytes) {
        // Widened before the one is added, so that with a 64-bit size_t the largest length doesn't
        // wrap to zero.
        heapData = new (std::nothrow) uint8_t[size_t(byteCount) + 1];
        if (!heapData)
            return 0;
        target = heapData;
    }
    if (byteCount > 0 && bytes)
        std::memcpy(target, bytes, byteCount);
    else if (byteCount > 0)
        std::memset(target, 0, byteCount);
    // The terminator is not part of `length`. With exactly kInlineBytes of data it lands one past
    // them, so the inline buffer must have that extra byte.
    target[byteCount] = 0;
    length = byteCount;
    // Counts round down: 7 bytes of shorts give 3. Code that reads values must therefore check the
    // byte length too.
    switch (unitCode) {
    case EXIF_UNIT_SHORTS:
        count = byteCount / 2;
        break;
    case EXIF_UNIT_LONGS:
        count = byteCount / 4;
        break;
    case EXIF_UNIT_RATIONALS:
        count = byteCount / 8;
        break;
    default:
        count = byteCount;
        break;
    }
    return 1;
}

// Only sets values and frees nothing: strings the record still owns must be released first, or
// they leak. The tag list, keptTagBytes, orientation and the XMP fields are left alone;
// ResetExifData deals with those.
CExifData* InitExifData(CExifData* record) {
    if (!record)
        return record;
    record->width = record->height = 0;
    record->fileSize = 0;
    record->fileTime = {};
    record->fileName[0] = 0;
    record->dateTime = {};
    record->description = record->make = record->model = record->software = nullptr;
    record->artist = record->rightsNotice = record->photoTags = nullptr;
    // Stands for "not given"; DecodeExifItems keeps a real 0xFFFF apart from it.
    record->colourSpace = 0xFFFF;
    record->userComment = nullptr;
    record->dateOriginal = record->dateDigitized = {};
    // A zero denominator marks these two as missing, which is what lets an APEX value fill them
    // in.
    record->fNumber = record->exposureTime = {};
    record->exposureProgram = -1;
    // The mark for "not given" that ParseMakerNoteIso looks for before it writes a speed.
    record->isoSpeed = 0xFFFF;
    record->exposureBias = {};
    record->subjectDistance = {};
    record->meteringMode = record->lightSource = record->flash = -1;
    record->focalLength = record->flashEnergy = {};
    record->latitudeRef = record->longitudeRef = record->altitudeRef = 0;
    std::fill(std::begin(record->latitude), std::end(record->latitude), ExifRational{});
    std::fill(std::begin(record->longitude), std::end(record->longitude), ExifRational{});
    record->altitude = {};
    return record;
}

// userComment is not freed here, since it points to an item of the tag list and owns nothing.
void FreeExifStrings(CExifData* record) {
    if (!record)
        return;
    FreeOwnedString(&record->photoTags);
    FreeOwnedString(&record->rightsNotice);
    FreeOwnedString(&record->artist);
    FreeOwnedString(&record->software);
    FreeOwnedString(&record->model);
    FreeOwnedString(&record->make);
    FreeOwnedString(&record->description);
}

void ClearExifTags(CExifData* record) {
    if (!record)
        return;
    for (ExifTagItem* item : record->tags)
        delete item;
    record->tags.clear();
    // It pointed to one of the items just deleted.
    record->userComment = nullptr;
}

void ReleaseExifData(CExifData* record) {
    if (!record)
        return;
    ClearExifTags(record);
    // clear() keeps the vector's storage; swapping with an empty one gives it back.
    std::vector<ExifTagItem*>().swap(record->tags);
    FreeExifStrings(record);
}

void ResetExifData(CExifData* record) {
    if (!record)
        return;
    // Release must come before InitExifData, which overwrites the string pointers.
    ReleaseExifData(record);
    InitExifData(record);
    record->keptTagBytes = 0;
    record->orientation = 0;
    record->xmpPacketLeftOut = false;
    record->xmpExtensionFile.clear();
}

// Returns `out` in every case; text that can't be used leaves it all zero. "2004:05:17 13:45:09"
// is split into 2004, 5, 17, 13 and 45, and what follows the last delimiter gives 9.
SYSTEMTIME* ParseExifDate(SYSTEMTIME* out, const char16_t* text) {
    if (!out)
        return out;
    *out = {};
    if (!text)
        return out;
    // Five numbers separated by runs of ':' and blanks, then the rest of the
    // text for the second.
    int32_t parts[6] = {};
    const char16_t* p = text;
    for (int i = 0; i < 5; ++i) {
        while (*p && IsDateDelimiter(*p))
            ++p;
        // Parts that are missing stay 0. "2004:05" thus passes the range test with day 0, while
        // "2004" alone fails on month 0 and gives an empty date.
        if (!*p)
            break;
        const char16_t* start = p;
        while (*p && !IsDateDelimiter(*p))
            ++p;
        // Only the copy is cut; `p` already stands behind the whole part, so its tail isn't taken
        // for the next number.
        const std::u16string part(start, std::min(size_t(p - start), kDatePartMaxChars));
        parts[i] = plat::ToInt(part.c_str());
        if (*p)
            ++p;  // the delimiter that ended the part
        if (i == 4)
            parts[5] = plat::ToInt(p);
    }
    const int32_t year = parts[0], month = parts[1], day = parts[2];
    const int32_t hour = parts[3], minute = parts[4], second = parts[5];
    // Both ends of each range are accepted, and the day isn't held against the length of its
    // month. Nothing is written until all six have passed, so a date is never half filled.
    if (year < 1980 || year > 2100 || month < 1 || month > 12 || day < 0 || day > 31 || hour < 0 ||
        hour > 24 || minute < 0 || minute > 60 || second < 0 || second > 60)
        return out;
    out->wYear = uint16_t(year);
    out->wMonth = uint16_t(month);
    out->wDay = uint16_t(day);
    out->wHour = uint16_t(hour);
    out->wMinute = uint16_t(minute);
    out->wSecond = uint16_t(second);
    return out;
}

// Finds the note's directory by the signature at its start, then walks the entries for an ISO
// speed. It fills the speed in only while none is known.
void ParseMakerNoteIso(CExifData* record, const uint8_t* bytes, uint32_t length) {
    // At least 12 bytes, which covers the longest signature compared below (10 bytes). The first
    // test keeps the subtraction from wrapping.
    if (!record || !bytes || length < 10 || length - 10 < 2)
        return;
    const uint8_t* header = bytes;
    // Notes with these signatures are given up here; otherwise they would be read as a directory
    // starting at offset 0.
    if (StartsWith(header, "KDK", 3) || StartsWith(header, "VER", 3) || StartsWith(header, "IIII", 4) ||
        StartsWith(header, "MMMM", 4) || StartsWith(header, "KC", 2) || StartsWith(header, "MLY", 3))
        return;

    bool nikon = false;
    bool bigEndian = true;
    bool orderKnown = false;
    // Stays 0 for a note with no known signature, which is then taken to start with its directory.
    uint64_t directory = 0;
    if (StartsWith(header, "Nikon\0", 6)) {
        // Its own TIFF header at 10: byte order, 42, directory offset.
        if (length < 18)
            return;
        // Anything but "II" is read as big-endian, and the 42 must then be found in that order.
        bigEndian = !(bytes[10] == 'I' && bytes[11] == 'I');
        orderKnown = true;
        if (Get16(bytes + 12, bigEndian) != 42)
            return;
        // The offset counts from the TIFF header, not from the note: 8 leads to byte 18. The sum
        // is made in 64 bits so that a huge offset can't wrap past the length test.
        directory = 10 + uint64_t(Get32(bytes + 14, bigEndian));
        nikon = true;
    } else if (StartsWith(header, "OLYMPUS\0", 8) || StartsWith(header, "FUJIFILM", 8) ||
               StartsWith(header, "SONY", 4) || StartsWith(header, "Panasonic\0", 10)) {
        directory = 12;
    } else if (StartsWith(header, "OLYMP\0", 6) || StartsWith(header, "LEICA\0", 6) ||
               StartsWith(header, "Ricoh\0", 6) || StartsWith(header, "EPSON\0", 6)) {
        directory = 8;
    } else if (StartsWith(header, "AOC\0", 4) || StartsWith(header, "QVC\0", 4)) {
        directory = 6;
    }
    if (directory + 2 > length)
        return;

    // Without a TIFF header of its own a note is in the byte order of the
    // block around it; its entry count (1 to 100) tells which, since no two
    // bytes read as a count in that range both ways.
    uint16_t entries = Get16(bytes + directory, bigEndian);
    // The bytes 1B 00 read as 6912 in big-endian order, which is out of range, so they are read
    // again as little-endian and give 27.
    if (!orderKnown && (entries < 1 || entries > 100)) {
        bigEndian = false;
        entries = Get16(bytes + directory, bigEndian);
    }
    if (entries < 1 || entries > 100)
        return;
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries are 12 bytes each and follow the 2-byte count: tag at 0, value count at 4, value
        // field at 8.
        const uint64_t at = directory + 2 + uint64_t(i) * 12;
        if (at + 12 > length)
            return;
        const uint8_t* entry = bytes + at;
        const uint16_t tag = Get16(entry, bigEndian);
        const uint32_t valueCount = Get32(entry + 4, bigEndian);
        if (tag == 2 && nikon && record->isoSpeed == 0xFFFF) {
            // Two shorts in the value field: 0 and the ISO speed.
            record->isoSpeed = Get16(entry + 10, bigEndian);
            return;
        }
        if (tag == 4 && valueCount >= 27 && valueCount <= 34) {
            const uint32_t value = Get32(entry + 8, bigEndian);
            if (value != 0x7FFF && record->isoSpeed == 0xFFFF) {
                // The division drops the remainder: 160 gives 5, less 4 is 1, so the speed is 100.
                // The quotient is made signed before the subtraction because it may be below 4: 64
                // gives 12.5, stored as 12.
                const double iso = 50.0 * std::exp2(double(int64_t(value / 32) - 4));
                // Keeps the cast in range and the "not given" mark from being stored as a speed.
                if (iso < 65535.0)
                    record->isoSpeed = uint16_t(iso);
            }
            return;
        }
    }
}

// Goes through the items in list order, so of two with the same tag the later usually wins. Fields
// whose tags are absent keep their old values, so a fresh result needs a reset record.
// keptTagBytes is counted anew on each run.
void DecodeExifItems(CExifData* record) {
    if (!record)
        return;
    uint64_t kept = 0;
    for (ExifTagItem* item : record->tags) {
        if (!item)
            continue;
        const uint8_t* d = item->Data();
        const uint32_t n = item->length;
        // Tells whether the item goes into keptTagBytes, not whether it was decoded: orientation,
        // tag 306 and flash energy are read but left out. Fixed-size values replace it with their
        // length test, so one that is too short neither sets its field nor counts.
        bool counted = true;
        switch (item->tagId) {
        case 1:
            counted = n >= 1;
            if (counted)
                record->latitudeRef = d[0];
            break;
        case 2:
        case 4:
            // SetData derives the count from the unit code, so both tests hold only for rationals:
            // 24 bytes of longs would give a count of 6.
            counted = item->count == 3 && n >= 24;
            if (counted) {
                ExifRational* target = item->tagId == 2 ? record->latitude : record->longitude;
                for (int k = 0; k < 3; ++k)
                    target[k] = ReadRational(d + 8 * k);
            }
            break;
        case 3:
            counted = n >= 1;
            if (counted)
                record->longitudeRef = d[0];
            break;
        case 5:
            counted = n >= 1;
            if (counted)
                record->altitudeRef = d[0];
            break;
        case 6:
            counted = n >= 8;
            if (counted)
                record->altitude = ReadRational(d);
            break;
        case 270:
            SetItemString(&record->description, *item);
            break;
        case 271:
            SetItemString(&record->make, *item);
            break;
        case 272:
            SetItemString(&record->model, *item);
            break;
        case 305:
            SetItemString(&record->software, *item);
            break;
        case 315:
            SetItemString(&record->artist, *item);
            break;
        case 33432:
            SetItemString(&record->rightsNotice, *item);
            break;
        case kExifTagPhotoTags:
            SetItemString(&record->photoTags, *item);
            break;
        case 274:
            counted = false;
            record->orientation = OrientationTagValue(item->gdiType, d, n, false);
            break;
        case 306:
            counted = false;
            ParseItemDate(&record->dateTime, *item);
            break;
        case 33434:
        case 33437:
            counted = n >= 8;
            if (counted)
                (item->tagId == 33434 ? record->exposureTime : record->fNumber) = ReadRational(d);
            break;
        case 34850:
            counted = n >= 2;
            if (counted)
                record->exposureProgram = int16_t(GetLE16(d));
            break;
        // Written whatever the field holds, so this tag takes precedence over a maker note's speed
        // whichever of them comes first.
        case 34855:
            counted = n >= 2;
            if (counted)
                record->isoSpeed = GetLE16(d);
            break;
        case 36867:
            ParseItemDate(&record->dateOriginal, *item);
            break;
        case 36868:
            ParseItemDate(&record->dateDigitized, *item);
            break;
        case 37377:
        case 37378: {
            // APEX values stand in for a missing exposure time or f-number.
            ExifRational& target = item->tagId == 37377 ? record->exposureTime : record->fNumber;
            // Works in either order: after a direct value with a nonzero denominator the APEX item
            // is passed over, and a direct value that comes later overwrites the converted one.
            counted = target.denominator == 0 && n >= 8;
            if (!counted)
                break;
            const int32_t num = int32_t(GetLE32(d)), den = int32_t(GetLE32(d + 4));
            // No quotient exists, so the field stays missing and a later item can still fill it.
            if (den == 0) {
                target = {};
                break;
            }
            const double apex = double(num) / double(den);
            // Both are kept in ten-thousandths. An exposure of APEX 7 gives 10000 / 128 = 78.125,
            // stored as 78/10000 s; an aperture of APEX 4 gives 10000 x 4, which is f/4. Extreme
            // exponents end at the limits of RoundNearestU32.
            const double scaled = item->tagId == 37377 ? 10000.0 / std::exp2(apex) : 10000.0 * std::exp2(apex / 2.0);
            target = ExifRational{RoundNearestU32(scaled), 10000};
            break;
        }
        case 37380:
            counted = n >= 8;
            if (counted)
                record->exposureBias = ExifSRational{int32_t(GetLE32(d)), int32_t(GetLE32(d + 4))};
            break;
        case 37382:
        case 37386:
            counted = n >= 8;
            if (counted)
                (item->tagId == 37382 ? record->subjectDistance : record->focalLength) = ReadRational(d);
            break;
        case 37383:
        case 37384:
        case 37385:
            counted = n >= 2;
            if (counted) {
                const int16_t value = int16_t(GetLE16(d));
                if (item->tagId == 37383)
                    record->meteringMode = value;
                else if (item->tagId == 37384)
                    record->lightSource = value;
                else
                    record->flash = value;
            }
            break;
        case kExifTagMakerNote:
            counted = false;
            ParseMakerNoteIso(record, d, n);
            break;
        case kExifTagUserComment:
            // Borrowed, not copied: it is good only as long as the item stays in the record's
            // list.
            record->userComment = item;
            break;
        case 40961:
            counted = n >= 2;
            if (counted) {
                const uint16_t value = GetLE16(d);
                // 0xFFFF already means "not given" in this field, so the tag's own 0xFFFF is
                // stored as 0xFFFE.
                record->colourSpace = value == 0xFFFF ? 0xFFFE : value;
            }
            break;
        case 41483:
            counted = false;
            if (n >= 8)
                record->flashEnergy = ReadRational(d);
            break;
        default:
            counted = false;
            break;
        }
        if (counted)
            kept += uint64_t(n) + kTagBytesOverhead;
    }
    record->keptTagBytes = uint32_t(std::min<uint64_t>(kept, UINT32_MAX));
}

// Replaces the record's metadata with the stream's. A stream that breaks off is no error: the
// items read so far are kept and decoded, and the result is 1 on every path.
int ReadExifStream(CExifData* record, plat::CFile& file) {
    if (!record)
        return 1;
    {
        // The stream describes the picture, not the file the record names.
        const uint16_t width = record->width, height = record->height;
        const uint32_t fileSize = record->fileSize;
        const SYSTEMTIME fileTime = record->fileTime;
        decltype(CExifData::fileName) fileName;
        std::copy(std::begin(record->fileName), std::end(record->fileName), std::begin(fileName));
        ResetExifData(record);
        record->width = width, record->height = height;
        record->fileSize = fileSize;
        record->fileTime = fileTime;
        std::copy(std::begin(fileName), std::end(fileName), record->fileName);
    }
    const int64_t end = file.GetLength();
    std::vector<uint8_t> buffer;
    for (;;) {
        // u32 tag id, u32 unit code, u16 type, u32 count (recomputed), u32 length, data.
        uint8_t head[18];
        // Also the normal end of the stream, which has no end mark or item count.
        if (file.Read(head, sizeof(head)) != sizeof(head))
            break;
        const uint32_t id = GetLE32(head), length = GetLE32(head + 14);
        // Every length is known, so an item too large to keep is passed
        // over and the items after it still read; one that runs past the
        // end of the file ends the stream.
        const int64_t at = file.GetPosition();
        // The length is held against the bytes that remain, in 64 bits, before any memory is asked
        // for. An item of length 0 ends the stream as well.
        if (length == 0 || end < 0 || at < 0 || int64_t(length) > end - at)
            break;
        // The XMP packet is kept whole up to its own bound, as a photo's is;
        // one larger is told when a result is written without it.
        const bool packet = id == kExifTagXmpPacket;
        bool keep = length <= (packet ? kMaxXmpPacketBytes : kStreamItemMaxBytes);
        if (keep) {
            try {
                buffer.resize(length);
            } catch (const std::bad_alloc&) {
                // Running out of memory for one item is treated like an item over the bound: it is
                // skipped.
                keep = false;
            }
        }
        if (!keep) {
            record->xmpPacketLeftOut = record->xmpPacketLeftOut || packet;
            // The seek has to land exactly behind the item, or the next header would be read from
            // the middle of data.
            if (file.Seek(int64_t(length), plat::CFile::current) != at + int64_t(length))
                break;
            continue;
        }
        if (file.Read(buffer.data(), length) != length)
            break;
        // The file already stands at the next item, so one that can't be stored doesn't stop the
        // reading; only the loss of the XMP packet is noted.
        if (!AppendTagItem(record, id, GetLE32(head + 4), GetLE16(head + 8), buffer.data(), length))
            record->xmpPacketLeftOut = record->xmpPacketLeftOut || packet;
    }
    // Once, after the last item, since decoding counts the bytes of the whole list.
    DecodeExifItems(record);
    return 1;
}

// Mode 1 takes the count made by the last DecodeExifItems, so it doesn't see items appended since.
// Mode 2 adds up the list as it is now, without the thumbnail: a single 20-byte item gives 256 +
// 32 = 288. A null record or another mode gives the base alone.
uint32_t EstimateExifSize(const CExifData* record, int mode) {
    uint64_t bytes = kEstimateBaseBytes;
    if (record && mode == 1) {
        bytes += record->keptTagBytes;
    } else if (record && mode == 2) {
        for (const ExifTagItem* item : record->tags)
            if (item && item->tagId != kExifTagThumbnailData)
                bytes += uint64_t(item->length) + kTagBytesOverhead;
    }
    // Summed in 64 bits and capped, so a huge total can't wrap round to a small estimate.
    return uint32_t(std::min<uint64_t>(bytes, UINT32_MAX));
}
