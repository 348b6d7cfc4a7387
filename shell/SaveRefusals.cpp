#include "shell/SaveRefusals.h"

#include "imagecore/JpegRotate.h"
#include "imagecore/StagedSave.h"
#include "imagecore/metadata/ExifData.h"
#include "platform/Text.h"
#include "ui/resources/StringTable.h"

std::u16string SaveRefusalText(StagedSaveResult result, std::u16string_view name) {
    const std::u16string photo(name);
    switch (result) {
    case StagedSaveResult::kChanged:
        return FormatText(u"photochanged",
                          u"\"%s\" was left as it is: another program replaced, removed or wrote it since it was "
                          u"read here. Look at it again before you change it.",
                          photo);
    case StagedSaveResult::kReadOnly:
        return FormatText(u"photoreadonly", u"\"%s\" was left as it is: it is read-only.", photo);
    case StagedSaveResult::kBusy:
        return FormatText(u"photobusy",
                          u"\"%s\" was left as it is: another program is using it (a backup or sync tool may be "
                          u"copying it). Try again in a moment.",
                          photo);
    case StagedSaveResult::kSaved:
    case StagedSaveResult::kSavedWithoutPacket:
    case StagedSaveResult::kFailed:
        break;
    }
    return {};
}

std::u16string EditRefusalText(MetadataEditRefusal why, std::u16string_view name) {
    const std::u16string photo(name);
    switch (why) {
    case MetadataEditRefusal::kNone:
        break;
    case MetadataEditRefusal::kNotEditable:
        return FormatText(u"exifNotEditable",
                          u"The photo's data was not written: \"%s\" is not a JPEG, PNG or TIFF picture, whatever its "
                          u"name says.",
                          photo);
    case MetadataEditRefusal::kDamaged:
        return FormatText(u"exifDamaged",
                          u"The photo's data was not written: the EXIF data of \"%s\" is damaged, and writing into it "
                          u"could lose more of it.",
                          photo);
    case MetadataEditRefusal::kSegmentFull:
        return FormatText(u"exifSegmentFull",
                          u"The photo's data was not written: \"%s\" keeps its EXIF or XMP data in JPEG blocks of "
                          u"at most 64 KB, and the change does not fit in them.",
                          photo);
    case MetadataEditRefusal::kIndexCannotFollow:
        return FormatText(u"exifIndexCannotFollow",
                          u"The photo's data was not written: \"%s\" holds further pictures whose index could not be "
                          u"kept right.",
                          photo);
    case MetadataEditRefusal::kBigTiff:
        return FormatText(u"exifBigTiff",
                          u"The photo's data was not written: the metadata of a BigTIFF file such as \"%s\" cannot be "
                          u"edited here.",
                          photo);
    case MetadataEditRefusal::kTooLarge:
        return FormatText(u"exifTooLarge",
                          u"The photo's data was not written: \"%s\" would grow past the 4 GB a TIFF file can hold.",
                          photo);
    case MetadataEditRefusal::kPacketTooLong:
        return FormatText(u"exifPacketTooLong",
                          u"The photo's data was not written: the XMP data of \"%s\" is longer than 16 MB, so the "
                          u"copies of the changed fields in it could not be updated.",
                          photo);
    case MetadataEditRefusal::kPacketUnreadable:
        return FormatText(u"exifPacketUnreadable",
                          u"The photo's data was not written: the XMP data of \"%s\" is not well-formed, so the "
                          u"copies of the changed fields in it could not be told apart and updated.",
                          photo);
    case MetadataEditRefusal::kTooMuchMetadata:
        return FormatText(u"exifTooMuchMetadata",
                          u"The photo's data was not written: \"%s\" holds more metadata than is read here (more "
                          u"than 1,000 text chunks or 48 MB), so none of it is shown, nor would the change be.",
                          photo);
    }
    return {};
}

std::u16string PhotoNotWrittenText(StagedSaveResult result, std::u16string_view name, int cause,
                                   MetadataEditRefusal why) {
    std::u16string text = SaveRefusalText(result, name);
    if (text.empty())
        text = EditRefusalText(why, name);
    if (text.empty() && cause != 0)
        text = FormatText(u"exifWriteFailedWhy", u"The photo's data could not be written to the file: %s",
                          plat::ErrorText(cause));
    return text;
}

std::u16string TurnRefusalText(LosslessTurnRefusal why, std::u16string_view name, int cause) {
    const std::u16string photo(name);
    switch (why) {
    case LosslessTurnRefusal::kPartialBlocks:
        return FormatText(u"llrpartialblocks",
                          u"\"%s\" cannot be turned without loss: its width or height is not a whole number of the "
                          u"8 or 16 pixel blocks it is coded in.",
                          photo);
    case LosslessTurnRefusal::kTooLarge:
        return FormatText(u"llrtoolarge", u"\"%s\" is too large to be turned without loss.", photo);
    case LosslessTurnRefusal::kDamaged:
        return FormatText(u"llrdamaged", u"\"%s\" is damaged and cannot be turned without loss.", photo);
    case LosslessTurnRefusal::kThumbnailTooLarge:
        return FormatText(u"llrthumbnail",
                          u"\"%s\" was not turned: the thumbnail stored in it is larger than a thumbnail can be, "
                          u"and cannot be turned with the photo.",
                          photo);
    case LosslessTurnRefusal::kIndexedTail:
        return FormatText(u"llrindexedtail",
                          u"\"%s\" was not turned: the pictures stored after it are found through an index that "
                          u"could not be kept right.",
                          photo);
    case LosslessTurnRefusal::kUnreadable:
        return FormatText(u"llrunreadable", u"\"%s\" could not be read, so it was not turned.", photo);
    case LosslessTurnRefusal::kUnwritable:
        if (cause != 0)
            return FormatText(u"llrunwritablewhy", u"\"%s\" could not be written, so it was not turned: %s", photo,
                              plat::ErrorText(cause));
        return FormatText(u"llrunwritable",
                          u"\"%s\" could not be written, so it was not turned. The folder may be read-only or the "
                          u"disk full.",
                          photo);
    case LosslessTurnRefusal::kChanged:
        return SaveRefusalText(StagedSaveResult::kChanged, name);
    case LosslessTurnRefusal::kReadOnly:
        return SaveRefusalText(StagedSaveResult::kReadOnly, name);
    case LosslessTurnRefusal::kBusy:
        return SaveRefusalText(StagedSaveResult::kBusy, name);
    case LosslessTurnRefusal::kNotJpeg:
    case LosslessTurnRefusal::kNone:
        break;
    }
    return FormatText(u"errorllr", u"\"%s\" is not a JPEG file and cannot be turned without loss.", photo);
}
