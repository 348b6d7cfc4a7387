// Writing a record into a JPEG, PNG or TIFF file: the edited fields, the raw
// tags of a source photo copied into a saved result, and the photo tags.
// Every rewrite goes through a temporary file beside the photo, so a failure
// never damages it; exiv2 leaves the pixel data as it was.
#include "imagecore/metadata/ExifData.h"
#include "imagecore/Orientation.h"
#include "imagecore/metadata/ExifEdit.h"
#include "imagecore/metadata/ExifProperties.h"
#include "imagecore/OwnedString.h"
#include "imagecore/StagedSave.h"
#include "platform/ByteOrder.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// ASCII items are cut to this many bytes of UTF-8.
constexpr size_t kMaxTextBytes = 2047;
constexpr size_t kMaxTagWordChars = 32;
constexpr size_t kMaxPhotoTagsChars = 255;
constexpr uint32_t kTagColourSpace = 40961;

// A source's XMP packet carries copies of EXIF values. In a converted result
// those the EXIF side rewrites say what it says (upright, sRGB), and those of
// the structural tags, which the copy never takes from a source (size,
// resolution, layout, versions, the profile's name), go: the result's own
// header tells them, and a stale copy would contradict it for readers that
// prefer the packet. So do its claims of what follows the picture in the
// photo. A packet the toolkit cannot parse cannot be fixed: it goes into the
// result as the photo has it rather than being lost.
constexpr XmpPropertyFix kConvertedXmpFixes[] = {
    {"Xmp.tiff.Orientation", "1"},
    {"Xmp.exif.ColorSpace", "1"},
    {"Xmp.tiff.ImageWidth", nullptr},
    {"Xmp.tiff.ImageLength", nullptr},
    {"Xmp.exif.PixelXDimension", nullptr},
    {"Xmp.exif.PixelYDimension", nullptr},
    {"Xmp.tiff.XResolution", nullptr},
    {"Xmp.tiff.YResolution", nullptr},
    {"Xmp.tiff.ResolutionUnit", nullptr},
    {"Xmp.tiff.BitsPerSample", nullptr},
    {"Xmp.tiff.Compression", nullptr},
    {"Xmp.tiff.PhotometricInterpretation", nullptr},
    {"Xmp.tiff.SamplesPerPixel", nullptr},
    {"Xmp.tiff.PlanarConfiguration", nullptr},
    {"Xmp.tiff.YCbCrSubSampling", nullptr},
    {"Xmp.tiff.YCbCrPositioning", nullptr},
    {"Xmp.tiff.YCbCrCoefficients", nullptr},
    {"Xmp.tiff.TransferFunction", nullptr},
    {"Xmp.tiff.WhitePoint", nullptr},
    {"Xmp.tiff.PrimaryChromaticities", nullptr},
    {"Xmp.tiff.ReferenceBlackWhite", nullptr},
    {"Xmp.exif.ExifVersion", nullptr},
    {"Xmp.exif.FlashpixVersion", nullptr},
    {"Xmp.exif.ComponentsConfiguration", nullptr},
    {"Xmp.exif.CompressedBitsPerPixel", nullptr},
    {"Xmp.photoshop.ICCProfile", nullptr},
    // What the packet says of pictures and videos stored after the picture
    // (an HDR gain map, the container directory that lists it, a motion
    // photo's video): a result is written alone, and a reader that believed
    // the packet would take the end of the result's own data for them.
    {"Xmp.hdrgm.Version", nullptr},
    {"Xmp.hdrgm.BaseRenditionIsHDR", nullptr},
    {"Xmp.hdrgm.GainMapMin", nullptr},
    {"Xmp.hdrgm.GainMapMax", nullptr},
    {"Xmp.hdrgm.Gamma", nullptr},
    {"Xmp.hdrgm.OffsetSDR", nullptr},
    {"Xmp.hdrgm.OffsetHDR", nullptr},
    {"Xmp.hdrgm.HDRCapacityMin", nullptr},
    {"Xmp.hdrgm.HDRCapacityMax", nullptr},
    {"Xmp.HDRGainMap.HDRGainMapVersion", nullptr},
    {"Xmp.Container.Directory", nullptr},
    {"Xmp.GCamera.MicroVideo", nullptr},
    {"Xmp.GCamera.MicroVideoVersion", nullptr},
    {"Xmp.GCamera.MicroVideoOffset", nullptr},
    {"Xmp.GCamera.MicroVideoPresentationTimestampUs", nullptr},
    {"Xmp.GCamera.MotionPhoto", nullptr},
    {"Xmp.GCamera.MotionPhotoVersion", nullptr},
    {"Xmp.GCamera.MotionPhotoPresentationTimestampUs", nullptr},
};

void WriteText(CExifItemWriter* image, uint32_t id, const char16_t* text) {
    if (text && *text)
        SetPropertyItem(image, id, 0, EXIF_TYPE_ASCII, text);
    else
        image->RemoveItem(id);
}

void WriteRational(CExifItemWriter* image, uint32_t id, uint32_t numerator, uint32_t denominator,
                   uint16_t type) {
    if (denominator == 0) {
        image->RemoveItem(id);
        return;
    }
    uint8_t bytes[8];
    plat::PutLE32(bytes, numerator);
    plat::PutLE32(bytes + 4, denominator);
    SetPropertyItem(image, id, sizeof(bytes), type, bytes);
}

void WriteShort(CExifItemWriter* image, uint32_t id, uint16_t value) {
    const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
    SetPropertyItem(image, id, sizeof(bytes), EXIF_TYPE_SHORT, bytes);
}

void WriteShortUnless(CExifItemWriter* image, uint32_t id, uint16_t value, uint16_t absent) {
    if (value == absent)
        image->RemoveItem(id);
    else
        WriteShort(image, id, value);
}

void WriteDate(CExifItemWriter* image, uint32_t id, const SYSTEMTIME& date) {
    if (date.wYear == 0) {
        image->RemoveItem(id);
        return;
    }
    const std::u16string text = plat::Format(u"%d:%02d:%02d %02d:%02d:%02d", date.wYear, date.wMonth, date.wDay,
                                             date.wHour, date.wMinute, date.wSecond);
    SetPropertyItem(image, id, 0, EXIF_TYPE_ASCII, text.c_str());
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Whole words of a tag text compared without regard to case.
bool HasTagWord(std::u16string_view tags, std::u16string_view word) {
    size_t i = 0;
    while (i < tags.size()) {
        while (i < tags.size() && IsBlank(tags[i]))
            ++i;
        size_t end = i;
        while (end < tags.size() && !IsBlank(tags[end]))
            ++end;
        if (end > i && plat::StrCompareNoCase(tags.substr(i, end - i), word) == 0)
            return true;
        i = end;
    }
    return false;
}

// Fields compared as the record reads them: an absent text is an empty one,
// a rational its value (or its absence, a zero denominator), a date its
// fields to the second.
bool SameText(const char16_t* a, const char16_t* b) {
    return std::u16string_view(a ? a : u"") == std::u16string_view(b ? b : u"");
}

template <typename Rational>
bool SameValue(const Rational& a, const Rational& b) {
    if ((a.denominator == 0) != (b.denominator == 0))
        return false;
    if (a.denominator == 0)
        return true;
    using Wide = std::conditional_t<std::is_signed_v<decltype(a.numerator)>, int64_t, uint64_t>;
    return Wide(a.numerator) * Wide(b.denominator) == Wide(b.numerator) * Wide(a.denominator);
}

bool SameDate(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay && a.wHour == b.wHour &&
           a.wMinute == b.wMinute && a.wSecond == b.wSecond;
}

// The XMP copies of the fields an edit writes. Programs that prefer the
// packet would go on showing a copy the user replaced, so an edit that
// changes a field takes its copies out of the packet; readers then take the
// field from EXIF.
struct XmpCopies {
    uint32_t tag;
    const char* keys[2];
};
constexpr XmpCopies kEditedFieldCopies[] = {
    {270, {"Xmp.dc.description", nullptr}},
    {271, {"Xmp.tiff.Make", nullptr}},
    {272, {"Xmp.tiff.Model", nullptr}},
    {305, {"Xmp.tiff.Software", "Xmp.xmp.CreatorTool"}},
    {315, {"Xmp.dc.creator", "Xmp.tiff.Artist"}},
    {33432, {"Xmp.dc.rights", "Xmp.tiff.Copyright"}},
    {33437, {"Xmp.exif.FNumber", "Xmp.exif.ApertureValue"}},
    {33434, {"Xmp.exif.ExposureTime", "Xmp.exif.ShutterSpeedValue"}},
    {34855, {"Xmp.exif.ISOSpeedRatings", nullptr}},
    {34850, {"Xmp.exif.ExposureProgram", nullptr}},
    {37380, {"Xmp.exif.ExposureBiasValue", nullptr}},
    {37383, {"Xmp.exif.MeteringMode", nullptr}},
    {37386, {"Xmp.exif.FocalLength", nullptr}},
    {37382, {"Xmp.exif.SubjectDistance", nullptr}},
    {36867, {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated"}},
    {36868, {"Xmp.exif.DateTimeDigitized", "Xmp.xmp.CreateDate"}},
    {306, {"Xmp.tiff.DateTime", "Xmp.xmp.ModifyDate"}},
};

// The packet's copies of the fields whose tags an edit changed.
std::vector<XmpPropertyFix> CopiesOf(const std::vector<uint32_t>& tags) {
    std::vector<XmpPropertyFix> fixes;
    for (const XmpCopies& field : kEditedFieldCopies)
        if (std::find(tags.begin(), tags.end(), field.tag) != tags.end())
            for (const char* key : field.keys)
                if (key)
                    fixes.push_back({key, nullptr});
    return fixes;
}

// The fields of the record that differ from what `held` gives them, written
// into their items, so that an item the record holds unchanged stays byte
// for byte as it was, however the record would write it: a text past 2,047
// bytes or past a zero byte, Latin-1 bytes, a date the record cannot read,
// an APEX value beside it.
void EncodeChangedFields(const CExifData* record, const CExifData& held, CExifItemWriter* image) {
    const auto text = [&](uint32_t id, char16_t* CExifData::*field) {
        if (!SameText(record->*field, held.*field))
            WriteText(image, id, record->*field);
    };
    text(271, &CExifData::make);
    text(305, &CExifData::software);
    text(272, &CExifData::model);
    text(270, &CExifData::description);
    text(315, &CExifData::artist);
    text(33432, &CExifData::rightsNotice);

    const auto rational = [&](uint32_t id, ExifRational CExifData::*field, uint32_t apex) {
        if (SameValue(record->*field, held.*field))
            return;
        WriteRational(image, id, (record->*field).numerator, (record->*field).denominator, EXIF_TYPE_RATIONAL);
        // The APEX form would contradict an edited value.
        if (apex)
            image->RemoveItem(apex);
    };
    rational(33437, &CExifData::fNumber, 37378);
    rational(33434, &CExifData::exposureTime, 37377);

    const auto word = [&](uint32_t id, uint16_t value, uint16_t was, uint16_t absent) {
        if (value != was)
            WriteShortUnless(image, id, value, absent);
    };
    word(34855, record->isoSpeed, held.isoSpeed, 0xFFFF);
    word(34850, uint16_t(record->exposureProgram), uint16_t(held.exposureProgram), uint16_t(-1));
    // Signed, so that a negative bias reads back as negative everywhere.
    if (!SameValue(record->exposureBias, held.exposureBias))
        WriteRational(image, 37380, uint32_t(record->exposureBias.numerator),
                      uint32_t(record->exposureBias.denominator), EXIF_TYPE_SRATIONAL);
    word(37383, uint16_t(record->meteringMode), uint16_t(held.meteringMode), uint16_t(-1));
    word(37385, uint16_t(record->flash), uint16_t(held.flash), uint16_t(-1));
    rational(37386, &CExifData::focalLength, 0);
    rational(37382, &CExifData::subjectDistance, 0);

    text(kExifTagPhotoTags, &CExifData::photoTags);

    const auto date = [&](uint32_t id, SYSTEMTIME CExifData::*field) {
        if (!SameDate(record->*field, held.*field))
            WriteDate(image, id, record->*field);
    };
    date(36868, &CExifData::dateDigitized);
    date(36867, &CExifData::dateOriginal);
    date(306, &CExifData::dateTime);
}

// The record's fields written into the photo's own structures (ExifEdit.h):
// those that differ from what the photo gives the record now, which is what
// the record was read as, so that nothing the user did not change is
// written, whichever of the photo's blocks the reading took them from. The
// photo read and the file written may be one.
int EditPhotoFields(const char16_t* out, const CExifData* record, const char16_t* photo,
                    MetadataEditRefusal* refusal) {
    CExifData held;
    InitExifData(&held);
    CExifEdit edit;
    bool written = ReadExif(&held, photo) && edit.Open(photo);
    if (written) {
        EncodeChangedFields(record, held, &edit);
        const std::vector<XmpPropertyFix> copies = CopiesOf(edit.ChangedTags());
        written = edit.FixXmpProperties(copies.data(), copies.size()) && edit.Write(out);
    }
    if (refusal)
        *refusal = edit.Refusal();
    ReleaseExifData(&held);
    return written ? 1 : 0;
}

}  // namespace

int SetPropertyItem(CExifItemWriter* image, uint32_t id, uint32_t length, uint16_t type, const void* value) {
    if (!image)
        return 0;
    if (type == EXIF_TYPE_ASCII) {
        const std::string text = WideToExifText(static_cast<const char16_t*>(value), kMaxTextBytes);
        // The zero byte is part of an ASCII item.
        return image->SetItem(id, type, text.c_str(), uint32_t(text.size() + 1)) ? 1 : 0;
    }
    return image->SetItem(id, type, value, length) ? 1 : 0;
}

int EncodeExifItems(CExifData* record, CExifPropertyImage* image, ExifWriteKind kind) {
    if (!record || !image)
        return 1;
    CExifData held;
    InitExifData(&held);
    ReadImageItems(&held, *image);
    EncodeChangedFields(record, held, image);
    ReleaseExifData(&held);

    // Only a result converted to sRGB is labelled sRGB; an edit of the photo
    // itself keeps the colour space it has. A result is made from the picture
    // as it was shown, upright: the photo's orientation would turn it again.
    if (kind == EXIF_WRITE_CONVERTED) {
        WriteShort(image, kTagColourSpace, 1);
        WriteShort(image, kExifOrientationTag, kOrientationUpright);
        image->FixXmpProperties(kConvertedXmpFixes, std::size(kConvertedXmpFixes), false);
    }
    return 1;
}

int WriteExif(const char16_t* path, CExifData* record, ExifWriteKind kind, const char16_t* encoded,
              MetadataEditRefusal* refusal) {
    if (refusal)
        *refusal = MetadataEditRefusal::kNone;
    if (!record || !path)
        return 0;
    // The edit types the photo by its content, and names what it refuses.
    if (kind == EXIF_WRITE_IN_PLACE)
        return EditPhotoFields(path, record, encoded ? encoded : path, refusal);
    if (!CarriesExif(encoded ? encoded : path))
        return 0;
    CExifPropertyImage image;
    if (!image.LoadForRewrite(encoded ? encoded : path))
        return 0;
    EncodeExifItems(record, &image, kind);
    // A converted result may drop an item that does not fit.
    return image.Save(path) ? 1 : 0;
}

int WriteExifTags(CExifData* record, const char16_t* path, const char16_t* encoded) {
    if (!path || !CarriesExif(encoded ? encoded : path))
        return 1;
    if (!record)
        return 0;
    CExifPropertyImage image;
    if (!image.LoadForRewrite(encoded ? encoded : path))
        return 0;
    // The raw items as read, the XMP packet among them; one the layer refuses
    // (a structural tag of a project file's block, a packet that does not
    // fit) is left out, and a packet left out is told: it may hold what the
    // user keeps of the photo.
    bool packetLeftOut = record->xmpPacketLeftOut;
    for (const ExifTagItem* item : record->tags) {
        if (!item)
            continue;
        if (item->tagId != kExifTagXmpPacket) {
            image.SetItem(item->tagId, item->gdiType, item->Data(), item->length);
            continue;
        }
        if (item->gdiType != EXIF_TYPE_BYTE && item->gdiType != EXIF_TYPE_UNDEFINED) {
            packetLeftOut = true;
            continue;
        }
        // A JPEG's main part goes with its extension from the photo, or as
        // it is, naming what the result lacks.
        bool whole = false;
        const char16_t* extensionFile = record->xmpExtensionFile.empty() ? nullptr : record->xmpExtensionFile.c_str();
        if (!image.SetXmpPacket(item->Data(), item->length, extensionFile, &whole) || !whole)
            packetLeftOut = true;
    }
    // The source's thumbnail does not show the result.
    image.RemoveItem(kExifTagThumbnailOffset);
    image.RemoveItem(kExifTagThumbnailLength);
    image.RemoveItem(kExifTagThumbnailData);
    EncodeExifItems(record, &image, EXIF_WRITE_CONVERTED);
    if (!image.Save(path))
        return 0;
    return packetLeftOut ? kExifWrittenWithoutPacket : 1;
}

int AddPhotoTag(CExifData* record, const char16_t* path, const char16_t* word, CStagedSave* save,
                StagedSaveResult* written) {
    StagedSaveResult ignored;
    StagedSaveResult& result = written ? *written : ignored;
    result = StagedSaveResult::kFailed;
    if (!record || !path)
        return ADD_TAG_FAILED;
    // The file's identity is taken before it is read, so that the commit
    // leaves alone whatever another program puts there meanwhile.
    plat::FileIdentity read;
    if (!plat::IdentityOf(path, &read) || !ReadExif(record, path))
        return ADD_TAG_FAILED;
    const size_t wordLength = plat::StrLen(word);
    if (wordLength == 0)
        return ADD_TAG_FAILED;
    const std::u16string_view wordView(word, wordLength);
    for (char16_t c : wordView)
        if (IsBlank(c))
            return ADD_TAG_NOT_ACCEPTED;
    if (wordLength > kMaxTagWordChars)
        return ADD_TAG_NOT_ACCEPTED;

    std::u16string tags;
    if (record->photoTags && record->photoTags[0]) {
        const std::u16string_view existing(record->photoTags);
        if (existing.size() + wordLength + 1 > kMaxPhotoTagsChars || HasTagWord(existing, wordView))
            return ADD_TAG_FAILED;
        tags.assign(existing);
        tags += u' ';
    }
    tags += wordView;
    SetOwnedString(&record->photoTags, tags.c_str());
    CStagedSave local;
    CStagedSave& staged = save ? *save : local;
    result = staged.Begin(path, &read) ? staged.Commit(record, StagedMetadata::kEdit) : staged.Result();
    return result == StagedSaveResult::kSaved ? ADD_TAG_WRITTEN : ADD_TAG_FAILED;
}
