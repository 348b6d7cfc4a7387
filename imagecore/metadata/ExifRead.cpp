// Reading a record from a file: the property items of JPEG, PNG, TIFF and the
// other formats, the size of TGA files, LibRaw's metadata of RAW files, and
// the file's own name, size and time.
#include "imagecore/CameraRaw.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/metadata/ExifDetail.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/ImageFile.h"
#include "imagecore/ImageFileProbe.h"
#include "imagecore/Orientation.h"
#include "imagecore/OwnedString.h"
#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxImage.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"

#include <libraw/libraw.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

// Items of this size or more are not kept (the property buffer's size), but
// for the XMP packet.
constexpr size_t kMaxItemBytes = 65536;
constexpr size_t kFileNameChars = 256;
constexpr size_t kMaxRawTextChars = 1023;

uint16_t Side16(uint64_t side) {
    return uint16_t(std::min<uint64_t>(side, 0xFFFF));
}

// EXIF dates carry no day of the week; file times do.
SYSTEMTIME BreakDownUtc(time_t seconds, bool withDayOfWeek) {
    SYSTEMTIME out = {};
    std::tm parts = {};
    if (!gmtime_r(&seconds, &parts) || parts.tm_year + 1900 < 0 || parts.tm_year + 1900 > 0xFFFF)
        return out;
    out.wYear = uint16_t(parts.tm_year + 1900);
    out.wMonth = uint16_t(parts.tm_mon + 1);
    out.wDay = uint16_t(parts.tm_mday);
    out.wHour = uint16_t(parts.tm_hour);
    out.wMinute = uint16_t(parts.tm_min);
    out.wSecond = uint16_t(parts.tm_sec);
    if (withDayOfWeek)
        out.wDayOfWeek = uint16_t(parts.tm_wday);
    return out;
}

// The file name into the record's field: 253 characters and ".." when it is
// longer than 254.
void StoreFileName(char16_t (&field)[kFileNameChars], std::u16string_view name) {
    if (name.size() <= kFileNameChars - 2) {
        plat::StrCopy(field, kFileNameChars, name);
        return;
    }
    size_t keep = kFileNameChars - 3;
    if (name[keep - 1] >= 0xD800 && name[keep - 1] <= 0xDBFF)
        --keep;  // never half a surrogate pair
    std::u16string cut(name.substr(0, keep));
    cut += u"..";
    plat::StrCopy(field, kFileNameChars, cut);
}

// LibRaw's camera texts, each byte widened as it is.
void StoreRawText(char16_t** field, const char* text, size_t capacity) {
    const size_t length = std::min(strnlen(text, capacity), kMaxRawTextChars);
    if (length == 0)
        return;
    std::u16string wide(length, u'\0');
    for (size_t i = 0; i < length; ++i)
        wide[i] = char16_t(uint8_t(text[i]));
    SetOwnedString(field, wide.c_str());
}

ExifRational TenThousandths(double value) {
    return ExifRational{RoundNearestU32(value * 10000.0), 10000};
}

bool ReadTgaInfo(CExifData* record, const char16_t* path) {
    CxImage image(CXIMAGE_FORMAT_TGA);
    const std::string native = plat::ToNativePath(path);
    if (!image.LoadFromPath(native.c_str(), CXIMAGE_FORMAT_TGA))
        return false;
    ReadFileInfo(record, path, nullptr);
    record->width = Side16(uint64_t(std::max(0, image.Width())));
    record->height = Side16(uint64_t(std::max(0, image.Height())));
    return true;
}

}  // namespace

void ReadFileInfo(CExifData* record, const char16_t* path, const CExifPropertyImage* image) {
    if (!record)
        return;
    record->width = image ? Side16(image->Width()) : 0;
    record->height = image ? Side16(image->Height()) : 0;
    if (!path)
        return;
    struct stat info;
    if (stat(plat::ToNativePath(path).c_str(), &info) != 0)
        return;
    record->fileTime = BreakDownUtc(info.st_mtim.tv_sec, true);
    record->fileTime.wMilliseconds = uint16_t(info.st_mtim.tv_nsec / 1000000);
    record->fileSize = uint32_t(uint64_t(info.st_size));
    StoreFileName(record->fileName, plat::PathFileName(path));
}

int RawReadExif(const char16_t* path, CExifData* record) {
    if (!record || !path)
        return 0;
    try {
        CRawFile file;
        LibRaw* raw = file.Decoder();
        if (!raw || !file.Open(path))
            return 0;
        const libraw_data_t& data = raw->imgdata;
        StoreRawText(&record->make, data.idata.make, sizeof(data.idata.make));
        StoreRawText(&record->model, data.idata.model, sizeof(data.idata.model));
        record->flash = data.color.flash_used != 0.0f ? 1 : 0;
        record->exposureBias = ExifSRational{RoundNearestI32(file.Extras().ExposureBias() * 10000.0), 10000};
        const libraw_imgother_t& other = data.other;
        if (other.iso_speed > 0.0f)
            record->isoSpeed = uint16_t(std::min(double(other.iso_speed), 65534.0));
        if (other.shutter > 0.0f)
            record->exposureTime = TenThousandths(other.shutter);
        if (other.aperture > 0.0f)
            record->fNumber = TenThousandths(other.aperture);
        if (other.focal_len > 0.0f)
            record->focalLength = TenThousandths(other.focal_len);
        if (data.sizes.width != 0)
            record->width = data.sizes.width;
        if (data.sizes.height != 0)
            record->height = data.sizes.height;
        const unsigned* gps = other.gpsdata;
        if (gps[1] != 0) {
            for (int k = 0; k < 3; ++k) {
                record->latitude[k] = ExifRational{gps[2 * k], gps[2 * k + 1]};
                record->longitude[k] = ExifRational{gps[6 + 2 * k], gps[7 + 2 * k]};
            }
            record->altitude = ExifRational{gps[18], gps[19]};
            record->latitudeRef = uint8_t(gps[29]);
            record->longitudeRef = uint8_t(gps[30]);
            record->altitudeRef = uint8_t(gps[31]);
        }
        record->dateOriginal = BreakDownUtc(other.timestamp, false);
        record->dateDigitized = record->dateOriginal;
        return 1;
    } catch (...) {
        return 0;
    }
}

void ReadImageItems(CExifData* record, const CExifPropertyImage& image) {
    for (const ExifPropertyItem& property : image.Items()) {
        // The orientation is read whatever integer type holds it, though
        // items of 32-bit types are not kept.
        if (property.id == kExifOrientationTag)
            record->orientation = OrientationTagValue(property.type, property.value.data(), property.value.size(), false);
        // The packet is kept whole up to its own bound; one larger is told
        // when a result is written without it.
        const bool packet = property.id == kExifTagXmpPacket;
        if (packet && property.value.size() > kMaxXmpPacketBytes)
            record->xmpPacketLeftOut = true;
        if (IsExcludedExifTag(property.id) ||
            property.value.size() >= (packet ? kMaxXmpPacketBytes + 1 : kMaxItemBytes) ||
            property.type == EXIF_TYPE_LONG || property.type == EXIF_TYPE_SLONG)
            continue;
        AppendTagItem(record, property.id, ExifUnitForType(property.type), property.type, property.value.data(),
                      uint32_t(property.value.size()));
    }
    if (image.PacketLeftOut())
        record->xmpPacketLeftOut = true;
    DecodeExifItems(record);
    if (record->colourSpace == 0xFFFE && record->make && record->make[0])
        record->colourSpace = 2;
}

bool ReadExif(CExifData* record, const char16_t* path) {
    if (!record)
        return false;
    ResetExifData(record);
    if (!path || !*path || CxStopRequested())
        return false;
    const ImageFileType type = ImageTypeFromExtension(path);
    if (type == IMAGE_FILE_RAW) {
        std::lock_guard<plat::CRecursiveLock> hold(RawDecodeLock);
        return RawReadExif(path, record) != 0;
    }
    if (type == IMAGE_FILE_TGA)
        return ReadTgaInfo(record, path);

    // The file must be readable; whether it holds a picture the property
    // layer knows only decides whether there are items.
    plat::CFile file;
    if (!plat::FileExists(path) || !file.Open(path, plat::CFile::modeRead))
        return false;
    file.Close();
    CExifPropertyImage image;
    if (!image.Load(path) && CxStopRequested())
        return false;
    ReadFileInfo(record, path, &image);
    if (record->width == 0 && record->height == 0) {
        // A picture exiv2 does not size (BMP, GIF, PCX...): its header.
        ImageHeader header;
        if (ProbeImageFile(path, &header)) {
            record->width = Side16(header.width);
            record->height = Side16(header.height);
        }
    }
    ReadImageItems(record, image);
    // The extension is joined only by a write that needs the whole packet.
    if (image.PacketNamesExtension())
        record->xmpExtensionFile = path;
    return true;
}
