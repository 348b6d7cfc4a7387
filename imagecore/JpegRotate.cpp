#include "imagecore/JpegRotate.h"

#include "imagecore/metadata/ExifEdit.h"
#include "imagecore/metadata/ExifThumbnail.h"
#include "imagecore/metadata/TiffWalk.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/JpegReencode.h"
#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "imagecore/Orientation.h"
#include "imagecore/StagedSave.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/FileCopy.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kTagCompression = 0x0103;
constexpr uint16_t kTagExifDirectory = 0x8769;
constexpr uint16_t kTagPixelXDimension = 0xA002;
constexpr uint16_t kTagPixelYDimension = 0xA003;
constexpr uint16_t kTagThumbnailOffset = 0x0201;  // JPEGInterchangeFormat
constexpr uint16_t kTagThumbnailLength = 0x0202;  // JPEGInterchangeFormatLength
constexpr uint16_t kCompressionJpeg = 6;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntryBytes = 12;
constexpr size_t kMaxSegmentLength = 65535;
constexpr size_t kExifIdBytes = 6;       // "Exif\0\0" before the TIFF header
constexpr size_t kSegmentHeadBytes = 4;  // marker and length before the id
// The EXIF block is found through a memory stream of 32-bit positions.
constexpr uint64_t kMaxRotateBytes = uint64_t(1) << 30;

// One TJ transform of a whole JPEG in memory (the picture or its thumbnail).
// False when TurboJPEG refuses it. The transform holds every coefficient of
// the picture, up to 6 bytes a pixel: a small file claiming a huge picture
// stays within the budget. A warning fails the transform anyway, so it stops
// at the first one: damaged data that ends early costs what it holds, not the
// size it claims. So do more scans than any encoder writes. The file is
// first put to the decode's own floors: a file the decode refuses for its data
// (a huge picture claimed by a few coded bytes, which decode without a warning
// when they end in a proper end marker) or for its scans (many passes over
// every block of a large picture, paid for by a few bytes) is not worked
// through to be turned.
bool Transform(const uint8_t* jpeg, size_t size, int op, int options, std::vector<uint8_t>* out) {
    CxMemFile stream(const_cast<uint8_t*>(jpeg), uint32_t(size));
    ImageHeader header;
    if (!ProbeImageHeader(&stream, &header) || header.format != CXIMAGE_FORMAT_JPG)
        return false;
    if (uint64_t(header.width) * header.height * 6 > CxDecodeBudget())
        return false;
    CxMemFile floors(const_cast<uint8_t*>(jpeg), uint32_t(size));
    if (JpegDecodeRefusal(&floors))
        return false;
    tjhandle handle = tjInitTransform();
    if (!handle)
        return false;
    tjtransform transform;
    std::memset(&transform, 0, sizeof transform);
    transform.op = op;
    transform.options = options;
    unsigned char* result = nullptr;
    unsigned long resultSize = 0;
    bool ok = tjTransform(handle, jpeg, static_cast<unsigned long>(size), 1, &result, &resultSize, &transform,
                          TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) == 0 &&
              result && resultSize > 0;
    if (ok) {
        try {
            out->assign(result, result + resultSize);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    tjFree(result);
    tjDestroy(handle);
    return ok;
}

// The transform that sets a picture of each EXIF orientation upright.
constexpr int kTransformOfOrientation[9] = {TJXOP_NONE,      TJXOP_NONE,  TJXOP_HFLIP, TJXOP_ROT180, TJXOP_VFLIP,
                                            TJXOP_TRANSPOSE, TJXOP_ROT90, TJXOP_TRANSVERSE, TJXOP_ROT270};

enum class TurnCheck { kFits, kPartial, kTooLarge, kDamaged };

// Whether the transform can move every block whole: the edges that move to
// the top or the left must be whole coding units, as the transform's
// "perfect" option asks, and its coefficients must fit the decode budget.
TurnCheck CheckTurn(const uint8_t* jpeg, size_t size, int op) {
    tjhandle handle = tjInitDecompress();
    if (!handle)
        return TurnCheck::kTooLarge;
    int width = 0, height = 0, subsampling = -1, colourspace = 0;
    const bool read = tjDecompressHeader3(handle, jpeg, static_cast<unsigned long>(size), &width, &height,
                                          &subsampling, &colourspace) == 0;
    tjDestroy(handle);
    if (!read || width < 1 || height < 1 || subsampling < 0 || subsampling >= TJ_NUMSAMP)
        return TurnCheck::kDamaged;
    if (uint64_t(width) * uint64_t(height) * 6 > CxDecodeBudget())
        return TurnCheck::kTooLarge;
    const bool wholeAcross = width % tjMCUWidth[subsampling] == 0;
    const bool wholeDown = height % tjMCUHeight[subsampling] == 0;
    switch (op) {
        case TJXOP_HFLIP:
        case TJXOP_ROT270: return wholeAcross ? TurnCheck::kFits : TurnCheck::kPartial;
        case TJXOP_VFLIP:
        case TJXOP_ROT90: return wholeDown ? TurnCheck::kFits : TurnCheck::kPartial;
        case TJXOP_ROT180:
        case TJXOP_TRANSVERSE: return wholeAcross && wholeDown ? TurnCheck::kFits : TurnCheck::kPartial;
        default: return TurnCheck::kFits;
    }
}

// The TIFF structure of an EXIF block inside the JPEG bytes; every read and
// write is bounds-checked against the block.
class ExifBlock {
public:
    ExifBlock(std::vector<uint8_t>& jpeg, size_t start, size_t size) : jpeg_(jpeg), start_(start), size_(size) {
        big_ = size_ >= 2 && jpeg_[start_] == 'M';
    }

    bool Valid() const {
        uint16_t magic = 0;
        return size_ >= 8 && (jpeg_[start_] == jpeg_[start_ + 1]) && Get16(2, &magic) && magic == 42;
    }
    size_t Size() const { return size_; }

    bool Get16(size_t at, uint16_t* v) const {
        if (at > size_ || size_ - at < 2)
            return false;
        const uint8_t* p = &jpeg_[start_ + at];
        *v = plat::Get16(p, big_);
        return true;
    }
    bool Get32(size_t at, uint32_t* v) const {
        uint16_t a = 0, b = 0;
        if (!Get16(at, &a) || !Get16(at + 2, &b))
            return false;
        *v = big_ ? (uint32_t(a) << 16) | b : (uint32_t(b) << 16) | a;
        return true;
    }
    bool Put16(size_t at, uint16_t v) {
        if (at > size_ || size_ - at < 2)
            return false;
        uint8_t* p = &jpeg_[start_ + at];
        p[0] = uint8_t(big_ ? v >> 8 : v);
        p[1] = uint8_t(big_ ? v : v >> 8);
        return true;
    }
    bool Put32(size_t at, uint32_t v) {
        if (at > size_ || size_ - at < 4)
            return false;
        uint8_t* p = &jpeg_[start_ + at];
        for (int i = 0; i < 4; ++i)
            p[i] = uint8_t(big_ ? v >> (24 - 8 * i) : v >> (8 * i));
        return true;
    }
    uint8_t* At(size_t at) { return &jpeg_[start_ + at]; }

    // A directory: its entry count, and the position of its entry for `tag`.
    bool Directory(size_t at, uint16_t* count) const {
        return Get16(at, count) && size_ - at - 2 >= size_t(*count) * kEntryBytes + 4;
    }
    bool FindEntry(size_t ifd, uint16_t tag, size_t* entry) const {
        uint16_t count = 0;
        if (!Directory(ifd, &count))
            return false;
        for (uint16_t i = 0; i < count; ++i) {
            uint16_t t = 0;
            const size_t e = ifd + 2 + size_t(i) * kEntryBytes;
            if (Get16(e, &t) && t == tag) {
                *entry = e;
                return true;
            }
        }
        return false;
    }
    // A SHORT or LONG value held in the entry itself.
    bool EntryValue(size_t entry, uint32_t* value) const {
        uint16_t type = 0;
        uint32_t count = 0;
        if (!Get16(entry + 2, &type) || !Get32(entry + 4, &count) || count != 1)
            return false;
        if (type == kTypeShort) {
            uint16_t v = 0;
            if (!Get16(entry + 8, &v))
                return false;
            *value = v;
            return true;
        }
        return type == kTypeLong && Get32(entry + 8, value);
    }
    // Sets a SHORT or LONG value held in the entry itself; false when it
    // does not fit the entry's type.
    bool SetEntryValue(size_t entry, uint32_t value) {
        uint16_t type = 0;
        if (!Get16(entry + 2, &type))
            return false;
        if (type == kTypeShort)
            return value <= 0xFFFF && Put16(entry + 8, uint16_t(value));
        return type == kTypeLong && Put32(entry + 8, value);
    }
    size_t FirstDirectory() const {
        uint32_t at = 0;
        return Get32(4, &at) ? at : 0;
    }
    // Position of the link to the next directory, after the entries.
    bool NextLink(size_t ifd, size_t* link) const {
        uint16_t count = 0;
        if (!Directory(ifd, &count))
            return false;
        *link = ifd + 2 + size_t(count) * kEntryBytes;
        return true;
    }

private:
    std::vector<uint8_t>& jpeg_;
    size_t start_;
    size_t size_;
    bool big_ = false;
};

// Takes the entry out of the first directory: the later entries and the
// link move up, the freed bytes at the end are zeroed.
void RemoveOrientation(ExifBlock& exif) {
    const size_t ifd = exif.FirstDirectory();
    size_t entry = 0, link = 0;
    uint16_t count = 0;
    if (!exif.FindEntry(ifd, kExifOrientationTag, &entry) || !exif.Directory(ifd, &count) || !exif.NextLink(ifd, &link))
        return;
    std::memmove(exif.At(entry), exif.At(entry + kEntryBytes), link + 4 - entry - kEntryBytes);
    std::memset(exif.At(link + 4 - kEntryBytes), 0, kEntryBytes);
    exif.Put16(ifd, uint16_t(count - 1));
}

// Where an EXIF block keeps its JPEG thumbnail: the link to its directory,
// the entries of its offset and length, and their values.
struct ThumbnailPlace {
    size_t link = 0;
    size_t offsetEntry = 0, lengthEntry = 0;
    uint32_t offset = 0, length = 0;
};

// False when the block names no JPEG thumbnail.
bool FindThumbnail(const ExifBlock& exif, ThumbnailPlace* place) {
    uint32_t ifd1 = 0;
    if (!exif.NextLink(exif.FirstDirectory(), &place->link) || !exif.Get32(place->link, &ifd1) || ifd1 == 0)
        return false;
    size_t compressionEntry = 0;
    uint32_t compression = kCompressionJpeg;
    if (exif.FindEntry(ifd1, kTagCompression, &compressionEntry))
        exif.EntryValue(compressionEntry, &compression);
    return compression == kCompressionJpeg && exif.FindEntry(ifd1, kTagThumbnailOffset, &place->offsetEntry) &&
           exif.FindEntry(ifd1, kTagThumbnailLength, &place->lengthEntry) &&
           exif.EntryValue(place->offsetEntry, &place->offset) && exif.EntryValue(place->lengthEntry, &place->length);
}

bool InsideBlock(const ExifBlock& exif, const ThumbnailPlace& place) {
    return place.length > 0 && place.offset <= exif.Size() && place.length <= exif.Size() - place.offset;
}

// The EXIF block of a JPEG in memory; false when it has none.
bool ExifOf(std::vector<uint8_t>& jpeg, std::optional<ExifBlock>* exif, size_t* start) {
    CxMemFile stream(jpeg.data(), uint32_t(jpeg.size()));
    ImageHeader header;
    ProbeImageHeader(&stream, &header);
    if (header.exifSize == 0 || size_t(header.exifOffset) < kSegmentHeadBytes + kExifIdBytes)
        return false;
    *start = size_t(header.exifOffset);
    exif->emplace(jpeg, *start, header.exifSize);
    return (*exif)->Valid();
}

// Whether the file's EXIF thumbnail claims a picture larger than a thumbnail
// can be: it is not worked through to be turned, nor dropped, and the turn is
// refused, so that nothing of the file is lost.
bool ThumbnailTooLarge(std::vector<uint8_t>& jpeg) {
    std::optional<ExifBlock> exif;
    size_t start = 0;
    ThumbnailPlace place;
    if (!ExifOf(jpeg, &exif, &start) || !FindThumbnail(*exif, &place) || !InsideBlock(*exif, place))
        return false;
    CxMemFile stream(exif->At(place.offset), place.length);
    ImageHeader header;
    return ProbeImageHeader(&stream, &header) && header.format == CXIMAGE_FORMAT_JPG &&
           (header.width > kMaxExifThumbnailSide || header.height > kMaxExifThumbnailSide);
}

// Whether a SHORT or LONG entry can hold `value`; sets it when `set`.
bool EntryHolds(ExifBlock& exif, size_t entry, uint32_t value, bool set) {
    uint16_t type = 0;
    exif.Get16(entry + 2, &type);
    if (type == kTypeShort && value <= 0xFFFF)
        return !set || exif.Put16(entry + 8, uint16_t(value));
    return type == kTypeLong && (!set || exif.Put32(entry + 8, value));
}

// The turned thumbnail made again from its pixels at the highest of a few
// qualities whose coding fits `capacity` bytes; empty when not even the
// lowest does.
std::vector<uint8_t> ReencodeToFit(const std::vector<uint8_t>& turned, uint64_t capacity) {
    static const uint8_t kQualities[] = {85, 70, 55, 40, 25, 10};
    OwnedBitmap32 pixels;
    if (DecodeJpegMemory(turned.data(), turned.size(), &pixels) != 1)
        return {};
    for (uint8_t quality : kQualities) {
        CxImageJPG encoder;
        encoder.info.quality = quality;
        encoder.info.standardSubsampling = 1;
        CxMemFile stream;
        if (!stream.Open() || !encoder.EncodeFrom(&stream, &pixels) || stream.Size() <= 0)
            return {};
        if (uint64_t(stream.Size()) <= capacity) {
            const uint8_t* bytes = stream.GetBuffer(false);
            return std::vector<uint8_t>(bytes, bytes + stream.Size());
        }
    }
    return {};
}

// Turns the EXIF thumbnail with the picture. Its size need not be whole
// blocks, so partial edge blocks are dropped. A turned thumbnail larger than
// its old bytes goes where the block has room, by the rule of room an edit
// keeps (TiffWalk.h): in its own place when only zeros that nothing names
// follow it (the padding a camera fills its block with), else into those
// zeros at the block's end, its old bytes zeroed where nothing else names
// them; the block grows within its segment where they are too few, and where
// even that is too little the thumbnail is made again from its pixels,
// smaller, to fit. One that cannot be turned or put back is unlinked, as a
// stale one would show the old orientation: false then.
bool RotateThumbnail(std::vector<uint8_t>& jpeg, size_t start, ExifBlock& exif, int op) {
    ThumbnailPlace place;
    if (!FindThumbnail(exif, &place))
        return true;
    const auto unlink = [&] {
        exif.Put32(place.link, 0);
        return false;
    };
    std::vector<uint8_t> turned;
    if (!InsideBlock(exif, place) || !Transform(exif.At(place.offset), place.length, op, TJXOPT_TRIM, &turned))
        return unlink();
    const size_t size = exif.Size(), offset = place.offset, length = place.length;
    const auto inOwnPlace = [&] {
        if (!EntryHolds(exif, place.lengthEntry, uint32_t(turned.size()), true))
            return unlink();
        std::memcpy(exif.At(offset), turned.data(), turned.size());
        std::memset(exif.At(offset + turned.size()), 0, length - turned.size());
        return true;
    };
    if (turned.size() <= length)
        return inOwnPlace();
    CTiffWalk walk;
    const bool walked = walk.Open(TiffMemoryRead(exif.At(0), size), size, 4 * size + 4096,
                                  TiffEditStructure::kBlock) == TiffEditOpen::kOpened;
    const uint64_t room = walked ? walk.Room() : size;
    const uint64_t at = offset + length == room ? offset : room + (room & 1);
    const uint64_t maxSize = kMaxSegmentLength - 2 - kExifIdBytes;
    const uint64_t capacity = std::max<uint64_t>(length, at < maxSize ? maxSize - at : 0);
    if (turned.size() > capacity)
        turned = ReencodeToFit(turned, capacity);
    if (turned.empty())
        return unlink();
    if (turned.size() <= length)
        return inOwnPlace();
    if (!EntryHolds(exif, place.offsetEntry, uint32_t(at), false) ||
        !EntryHolds(exif, place.lengthEntry, uint32_t(turned.size()), false))
        return unlink();
    if (at != offset && walked && walk.Exclusive(offset, length, walk.EntryOwner(place.offsetEntry)))
        std::memset(exif.At(offset), 0, length);
    EntryHolds(exif, place.offsetEntry, uint32_t(at), true);
    EntryHolds(exif, place.lengthEntry, uint32_t(turned.size()), true);
    const uint64_t end = at + turned.size();
    if (end > size) {
        jpeg.insert(jpeg.begin() + ptrdiff_t(start + size), size_t(end - size), 0);
        const size_t segmentLength = 2 + kExifIdBytes + size_t(end);
        uint8_t* lengthField = &jpeg[start - kExifIdBytes - 2];
        lengthField[0] = uint8_t(segmentLength >> 8);
        lengthField[1] = uint8_t(segmentLength);
    }
    std::copy(turned.begin(), turned.end(), jpeg.begin() + ptrdiff_t(start + at));
    return true;
}

// The EXIF block of the rotated file: orientation removed, thumbnail turned.
// False when its thumbnail could not be kept.
bool UpdateExif(std::vector<uint8_t>& jpeg, int op) {
    std::optional<ExifBlock> exif;
    size_t start = 0;
    if (!ExifOf(jpeg, &exif, &start))
        return true;
    RemoveOrientation(*exif);
    return RotateThumbnail(jpeg, start, *exif, op);
}

// The file's picture, from its start to its end marker: what follows (a
// phone's video, an MPO's next picture) is copied as it is. The whole file
// when no end marker is found: the transform then judges it.
LosslessTurnRefusal ReadPicture(plat::CFile& file, int64_t length, std::vector<uint8_t>* picture) {
    JpegFileBytes bytes(file);
    uint64_t end = 0;
    if (!FindJpegPictureEnd(bytes, kMaxRotateBytes, &end))
        end = uint64_t(length);
    if (end > kMaxRotateBytes)
        return LosslessTurnRefusal::kTooLarge;
    try {
        picture->resize(size_t(end));
    } catch (const std::bad_alloc&) {
        return LosslessTurnRefusal::kTooLarge;
    }
    if (file.Seek(0, plat::CFile::begin) != 0 || file.Read(picture->data(), picture->size()) != picture->size())
        return LosslessTurnRefusal::kUnreadable;
    return LosslessTurnRefusal::kNone;
}

// A picture the MP index lists after the first: where the file holds it,
// the entries that list it, and its bytes turned (or, before, as they are).
struct StoredPicture {
    uint64_t start = 0, size = 0;
    std::vector<size_t> entries;
    std::vector<uint8_t> bytes;
};

// The pictures the index lists after the first that the file holds, in the
// order they lie, read. Refused when two overlap (the index cannot then be
// kept right), or one is cut short by the file's end or larger than a turn
// may hold. A picture that starts past the file's end is not in it.
LosslessTurnRefusal ReadStoredPictures(plat::CFile& file, uint64_t length, const MpoIndex& index,
                                       std::vector<StoredPicture>* pictures) {
    for (size_t i = 0; i < index.entries.size(); ++i) {
        const MpoIndex::Entry& entry = index.entries[i];
        const uint64_t start = index.header + uint64_t(entry.start);
        if (entry.start == 0 || start >= length)
            continue;
        const auto same = std::find_if(pictures->begin(), pictures->end(), [&](const StoredPicture& p) {
            return p.start == start && p.size == entry.size;
        });
        if (same != pictures->end())
            same->entries.push_back(i);
        else
            pictures->push_back({start, entry.size, {i}, {}});
    }
    std::sort(pictures->begin(), pictures->end(),
              [](const StoredPicture& a, const StoredPicture& b) { return a.start < b.start; });
    for (size_t i = 0; i < pictures->size(); ++i) {
        StoredPicture& p = (*pictures)[i];
        if (i > 0 && (*pictures)[i - 1].start + (*pictures)[i - 1].size > p.start)
            return LosslessTurnRefusal::kIndexedTail;
        if (p.size > length - p.start || p.size == 0)
            return LosslessTurnRefusal::kStoredPictureUnreadable;
        if (p.size > kMaxRotateBytes)
            return LosslessTurnRefusal::kTooLarge;
        try {
            p.bytes.resize(size_t(p.size));
        } catch (const std::bad_alloc&) {
            return LosslessTurnRefusal::kTooLarge;
        }
        if (file.Seek(int64_t(p.start), plat::CFile::begin) != int64_t(p.start) ||
            file.Read(p.bytes.data(), p.bytes.size()) != p.bytes.size())
            return LosslessTurnRefusal::kUnreadable;
    }
    return LosslessTurnRefusal::kNone;
}

// Whether a set of views side by side stays so: its rows stay rows, and the
// left view's picture the left one's (a mirror or a half turn would show
// each eye the other's view, the depth inside out).
bool KeepsViewsSideBySide(int op) { return op == TJXOP_NONE || op == TJXOP_VFLIP; }

// The EXIF block's pixel width and height (in its EXIF directory) of a
// picture coded again turned: swapped, as the library's transform sets them
// where it turns without loss.
void SwapExifPixelSides(std::vector<uint8_t>& jpeg) {
    std::optional<ExifBlock> exif;
    size_t start = 0, pointer = 0, across = 0, down = 0;
    uint32_t directory = 0, width = 0, height = 0;
    if (!ExifOf(jpeg, &exif, &start) || !exif->FindEntry(exif->FirstDirectory(), kTagExifDirectory, &pointer) ||
        !exif->EntryValue(pointer, &directory) || !exif->FindEntry(directory, kTagPixelXDimension, &across) ||
        !exif->FindEntry(directory, kTagPixelYDimension, &down) || !exif->EntryValue(across, &width) ||
        !exif->EntryValue(down, &height) || !exif->SetEntryValue(across, height))
        return;
    if (!exif->SetEntryValue(down, width))
        exif->SetEntryValue(across, width);
}

// Turns a picture stored after the first as the first is turned (`op`, the
// transform of `orientation`): without loss where its blocks allow, else
// coded again from its pixels; its EXIF block as the first one's.
LosslessTurnRefusal TurnStoredPicture(StoredPicture& picture, uint32_t attribute, int orientation, int op) {
    std::vector<uint8_t> turned;
    if (!IsMpoJpeg(attribute))
        return LosslessTurnRefusal::kStoredPictureUnreadable;
    if (ThumbnailTooLarge(picture.bytes))
        return LosslessTurnRefusal::kThumbnailTooLarge;
    switch (CheckTurn(picture.bytes.data(), picture.bytes.size(), op)) {
    case TurnCheck::kFits:
        if (!Transform(picture.bytes.data(), picture.bytes.size(), op, TJXOPT_PERFECT, &turned))
            return LosslessTurnRefusal::kStoredPictureUnreadable;
        break;
    case TurnCheck::kPartial:
        if (!ReencodeJpegOriented(picture.bytes.data(), picture.bytes.size(), orientation, &turned))
            return LosslessTurnRefusal::kStoredPictureUnreadable;
        if (OrientationSwapsSides(orientation))
            SwapExifPixelSides(turned);
        break;
    case TurnCheck::kTooLarge: return LosslessTurnRefusal::kTooLarge;
    case TurnCheck::kDamaged: return LosslessTurnRefusal::kStoredPictureUnreadable;
    }
    UpdateExif(turned, op);
    picture.bytes = std::move(turned);
    return LosslessTurnRefusal::kNone;
}

// The turned file's packet: its copy of the orientation says upright, as the
// EXIF block does (programs that read the packet would otherwise apply it to
// the turned picture again), and the lengths its container directory gives
// the pictures stored after the first, their turned ones. The directory
// lists the first picture, then what follows it in the order it lies (a
// video too, which no index lists); an item of a picture turned is known by
// its old length. A packet that names none of this, or cannot be read, is
// left as the turn wrote it.
void FixTurnedPacket(const std::u16string& path, const std::vector<StoredPicture>& stored) {
    CExifEdit edit;
    if (!edit.Open(path.c_str()))
        return;
    std::vector<std::string> keys, values;
    size_t next = 0;  // the next picture stored, in the order they lie
    for (size_t item = 2; next < stored.size(); ++item) {
        const std::string key = "Xmp.Container.Directory[" + std::to_string(item) + "]/Container:Item/Item:Length";
        std::string length;
        if (!edit.ReadXmpProperty(key.c_str(), &length))
            break;
        const auto picture = std::find_if(stored.begin() + std::ptrdiff_t(next), stored.end(),
                                          [&](const StoredPicture& p) { return length == std::to_string(p.size); });
        if (picture == stored.end())
            continue;
        keys.push_back(key);
        values.push_back(std::to_string(picture->bytes.size()));
        next = size_t(picture - stored.begin()) + 1;
    }
    std::vector<XmpPropertyFix> fixes = {{"Xmp.tiff.Orientation", "1"}};
    for (size_t i = 0; i < keys.size(); ++i)
        fixes.push_back({keys[i].c_str(), values[i].c_str()});
    bool changed = false;
    if (edit.FixXmpProperties(fixes.data(), fixes.size(), &changed) && changed)
        edit.Write(path.c_str());
}

enum class TailResult { kDone, kIndexRefused, kFailed };

// Puts what followed the picture in the source after the turned picture in
// `staged`: the stored pictures turned, the bytes around them as they were
// (holes kept as holes), and sets the MP index of the turned picture (read
// from the source as `index`, when it has one) to where the pictures now lie.
// errno tells the cause of kFailed.
TailResult AppendTail(const std::u16string& staged, plat::CFile& source, uint64_t pictureEnd, uint64_t length,
                      const MpoIndex* index, const std::vector<StoredPicture>& stored) {
    plat::CFile out;
    const auto failed = [](const plat::CFile& file) {
        errno = file.LastError() ? file.LastError() : EIO;
        return TailResult::kFailed;
    };
    if (!out.Open(staged, plat::CFile::modeReadWrite))
        return failed(out);
    const int64_t turnedEnd = out.GetLength();
    if (turnedEnd < 0)
        return failed(out);
    // Where a byte of the source's tail now lies: each picture before it
    // (the first one too) took its turned length.
    const auto now = [&](uint64_t at) {
        int64_t moved = turnedEnd - int64_t(pictureEnd);
        for (const StoredPicture& p : stored)
            if (p.start + p.size <= at)
                moved += int64_t(p.bytes.size()) - int64_t(p.size);
        return uint64_t(int64_t(at) + moved);
    };
    if (index) {
        std::vector<uint8_t> turned;
        try {
            turned.resize(size_t(turnedEnd));
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return TailResult::kFailed;
        }
        if (out.Seek(0, plat::CFile::begin) != 0 || out.Read(turned.data(), turned.size()) != turned.size())
            return failed(out);
        std::vector<MpoPlace> places;
        for (size_t i = 0; i < index->entries.size(); ++i) {
            const MpoIndex::Entry& was = index->entries[i];
            MpoPlace place{was.size, 0};
            if (was.start != 0) {
                place.start = now(index->header + uint64_t(was.start));
                for (const StoredPicture& p : stored)
                    if (std::find(p.entries.begin(), p.entries.end(), i) != p.entries.end())
                        place.size = p.bytes.size();
            } else if (i == 0) {
                const int64_t size = int64_t(was.size) + turnedEnd - int64_t(pictureEnd);
                if (size < 0)
                    return TailResult::kIndexRefused;
                place.size = uint64_t(size);
            }
            places.push_back(place);
        }
        size_t at = 0, count = 0;
        if (!PlaceMpoIndex(turned.data(), turned.size(), places, &at, &count))
            return TailResult::kIndexRefused;
        if (out.Seek(int64_t(at), plat::CFile::begin) != int64_t(at) || !out.Write(turned.data() + at, count))
            return failed(out);
    }
    // The bytes around the turned pictures keep their holes: a sparse tail
    // costs what its data costs. A source cut short meanwhile fails the turn.
    uint64_t from = pictureEnd, written = uint64_t(turnedEnd);
    for (const StoredPicture& p : stored) {
        if (!plat::CopyFileBytes(source.Descriptor(), from, out.Descriptor(), written, p.start - from))
            return TailResult::kFailed;
        written += p.start - from;
        if (out.Seek(int64_t(written), plat::CFile::begin) != int64_t(written) ||
            !out.Write(p.bytes.data(), p.bytes.size()))
            return failed(out);
        written += p.bytes.size();
        from = p.start + p.size;
    }
    if (!plat::CopyFileBytes(source.Descriptor(), from, out.Descriptor(), written, length - from))
        return TailResult::kFailed;
    if (!out.Flush() || !out.Close())
        return failed(out);
    return TailResult::kDone;
}

}  // namespace

int RotateJpegLossless(const char16_t* path, int rotation, LosslessTurnRefusal* why, int* cause) {
    if (cause)
        *cause = 0;
    auto refuse = [why](LosslessTurnRefusal reason) {
        if (why)
            *why = reason;
        return 0;
    };
    // The user reads why the turned file could not be written.
    auto unwritable = [&](int error) {
        if (cause)
            *cause = error;
        return refuse(LosslessTurnRefusal::kUnwritable);
    };
    refuse(LosslessTurnRefusal::kNone);
    if (!path || rotation < 0 || rotation > 3)
        return 0;
    // What is read here is what the result replaces, and nothing else: a
    // file another program puts in its place meanwhile stays. A put back of
    // it by another instance of the program is waited for as a lock.
    if (!plat::SettleBeforeRead(path))
        return errno == EBUSY ? refuse(LosslessTurnRefusal::kBusy) : unwritable(errno);
    plat::CFile file;
    plat::FileIdentity read;
    if (!file.Open(path, plat::CFile::modeRead) || !plat::IdentityOf(file, &read))
        return refuse(LosslessTurnRefusal::kUnreadable);
    if (!plat::MayWriteFile(path))
        return refuse(LosslessTurnRefusal::kReadOnly);
    const int64_t length = file.GetLength();
    if (length < 0)
        return refuse(LosslessTurnRefusal::kUnreadable);
    std::vector<uint8_t> source, rotated;
    if (const LosslessTurnRefusal failed = ReadPicture(file, length, &source); failed != LosslessTurnRefusal::kNone)
        return refuse(failed);
    if (source.empty())
        return refuse(LosslessTurnRefusal::kNotJpeg);
    CxMemFile stream(source.data(), uint32_t(source.size()));
    ImageHeader header;
    if (!ProbeImageHeader(&stream, &header) || header.format != CXIMAGE_FORMAT_JPG)
        return refuse(LosslessTurnRefusal::kNotJpeg);
    // What follows the picture stays; where the picture's MP index finds the
    // pictures there, it must be kept right when the picture's length changes.
    const uint64_t pictureEnd = source.size();
    const bool tail = uint64_t(length) > pictureEnd;
    MpoIndex index;
    const MpoIndexFound indexed = FindMpoIndex(source.data(), source.size(), &index);
    const bool moveIndex = indexed == MpoIndexFound::kFound && MpoIndexMovable(index, pictureEnd);
    if (tail && indexed != MpoIndexFound::kNone && !moveIndex)
        return refuse(LosslessTurnRefusal::kIndexedTail);
    // The file is stored as its tag says to turn it; the turn asked is of
    // what is shown, so both go into the one transform.
    static const int kTurns[4] = {kOrientationUpright, kOrientationTurnRight, 3, kOrientationTurnLeft};
    const int orientation = ComposeOrientation(StreamOrientation(&stream, header), kTurns[rotation]);
    const int op = kTransformOfOrientation[orientation];
    if (ThumbnailTooLarge(source))
        return refuse(LosslessTurnRefusal::kThumbnailTooLarge);
    const TurnCheck check = CheckTurn(source.data(), source.size(), op);
    if (check != TurnCheck::kFits)
        return refuse(check == TurnCheck::kPartial    ? LosslessTurnRefusal::kPartialBlocks
                      : check == TurnCheck::kTooLarge ? LosslessTurnRefusal::kTooLarge
                                                      : LosslessTurnRefusal::kDamaged);
    // The pictures stored after it turn with it, or the photo is not turned.
    std::vector<StoredPicture> stored;
    if (moveIndex && op != TJXOP_NONE) {
        try {
            if (const LosslessTurnRefusal failed = ReadStoredPictures(file, uint64_t(length), index, &stored);
                failed != LosslessTurnRefusal::kNone)
                return refuse(failed);
            for (const StoredPicture& picture : stored)
                for (const size_t entry : picture.entries)
                    if (IsMpoMultiFrame(index.entries[entry].attribute) && !KeepsViewsSideBySide(op))
                        return refuse(LosslessTurnRefusal::kStereoPair);
            for (StoredPicture& picture : stored) {
                const uint32_t attribute = index.entries[picture.entries[0]].attribute;
                if (const LosslessTurnRefusal failed = TurnStoredPicture(picture, attribute, orientation, op);
                    failed != LosslessTurnRefusal::kNone)
                    return refuse(failed);
            }
        } catch (const std::bad_alloc&) {
            return refuse(LosslessTurnRefusal::kTooLarge);
        }
    }
    if (!Transform(source.data(), source.size(), op, TJXOPT_PERFECT, &rotated))
        return refuse(LosslessTurnRefusal::kDamaged);
    std::vector<uint8_t>().swap(source);
    bool thumbnailKept = true;
    try {
        thumbnailKept = UpdateExif(rotated, op);
    } catch (const std::bad_alloc&) {
        return refuse(LosslessTurnRefusal::kTooLarge);
    }
    // The turned pictures, the packet that describes them and what followed
    // them replace the photo in one step.
    CStagedSave save;
    errno = 0;
    if (!save.Begin(path, &read) || !plat::WriteFileAtomic(save.Staged(), rotated.data(), rotated.size()))
        return unwritable(errno);
    std::vector<uint8_t>().swap(rotated);
    try {
        FixTurnedPacket(save.Staged(), stored);
    } catch (const std::bad_alloc&) {
        return refuse(LosslessTurnRefusal::kTooLarge);
    }
    if (tail || moveIndex) {
        errno = 0;
        switch (AppendTail(save.Staged(), file, pictureEnd, uint64_t(length), moveIndex ? &index : nullptr, stored)) {
        case TailResult::kDone: break;
        case TailResult::kIndexRefused: return refuse(LosslessTurnRefusal::kIndexedTail);
        case TailResult::kFailed: return unwritable(errno);
        }
    }
    switch (save.Commit(nullptr, StagedMetadata::kNone)) {
    case StagedSaveResult::kSaved:
    case StagedSaveResult::kSavedWithoutPacket:
        if (!thumbnailKept)
            refuse(LosslessTurnRefusal::kThumbnailDropped);
        return 1;
    case StagedSaveResult::kChanged:
        return refuse(LosslessTurnRefusal::kChanged);
    case StagedSaveResult::kReadOnly:
        return refuse(LosslessTurnRefusal::kReadOnly);
    case StagedSaveResult::kBusy:
        return refuse(LosslessTurnRefusal::kBusy);
    case StagedSaveResult::kPutBack:
        return refuse(LosslessTurnRefusal::kPutBack);
    case StagedSaveResult::kListUnwritable:
        if (cause)
            *cause = save.Cause();
        return refuse(LosslessTurnRefusal::kListUnwritable);
    case StagedSaveResult::kFailed:
        break;
    }
    return unwritable(save.Cause());
}
