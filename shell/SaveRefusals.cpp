/*
 * Turns outcome codes into the sentences the user reads, with an empty string meaning that the
 * outcome has no words here. PhotoNotWrittenText is built on that signal: it asks SaveRefusalText,
 * then EditRefusalText, then the system's cause, and stops at the first text that is not empty.
 * TurnRefusalText passes the outcomes it shares with a save on to SaveRefusalText, so both actions
 * use the same words, and it ends in a fallback text instead of an empty one. No state is kept
 * between calls.
 */
#include "shell/SaveRefusals.h"

#include "imagecore/JpegRotate.h"
#include "imagecore/StagedSave.h"
#include "imagecore/metadata/ExifData.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "ui/resources/StringTable.h"

// Only kListUnwritable looks at `cause`; the other texts drop it. The switch has no default label,
// so a compiler that warns about unhandled enumerators can point at a new outcome that still lacks
// a case.
std::u16string SaveRefusalText(StagedSaveResult result, std::u16string_view name, int cause) {
    const std::u16string photo(name);
    switch (result) {
    case StagedSaveResult::kChanged:
        return FormatText(u"photochanged",
                          u"\"%s\" was left as it is: another program replaced, removed or wrote it since it was "
                          u"read here. Look at it again before you change it.",
                          photo);
    // Kept apart from kChanged because that text blames another program, while here the bytes read
    // earlier were those of an unfinished save.
    case StagedSaveResult::kPutBack:
        return FormatText(u"photoputback",
                          u"\"%s\" was left as it is: a save of it that was cut short has been put back since it "
                          u"was read here, so what was read was not the photo. Look at it again before you change "
                          u"it.",
                          photo);
    // Replacing a file by renaming a new one over it would part it from its other hard links and
    // could change its owner, which is why such a photo is written in place. The three %s take the
    // photo, the folder and the system's reason in that order, so a reworded text must keep their
    // number and order. `cause` belongs to the note in the folder, not to the photo.
    case StagedSaveResult::kListUnwritable:
        return FormatText(u"photolistunwritable",
                          u"\"%s\" was left as it is: it has to be written in place (it has other names, or is "
                          u"another user's), and such a write is first noted in the folder \"%s\", which could not "
                          u"take the note: %s",
                          photo, plat::UserDataFolder(), plat::ErrorText(cause));
    case StagedSaveResult::kReadOnly:
        return FormatText(u"photoreadonly", u"\"%s\" was left as it is: it is read-only.", photo);
    case StagedSaveResult::kBusy:
        return FormatText(u"photobusy",
                          u"\"%s\" was left as it is: another program is using it (a backup or sync tool may be "
                          u"copying it). Try again in a moment.",
                          photo);
    // These give the empty string. For kFailed that matters: it lets PhotoNotWrittenText go on to
    // the edit's refusal and then to the system's cause.
    case StagedSaveResult::kSaved:
    case StagedSaveResult::kSavedWithoutPacket:
    case StagedSaveResult::kFailed:
        break;
    }
    return {};
}

// The limits in these texts (64 KB, 4 GB, 16 MB, 1,000 chunks, 48 MB) are typed into the wording
// and not taken from constants, so a limit changed in the code that enforces it has to be changed
// here by hand.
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
    // A JPEG segment states its length in 16 bits and counts those two length bytes, which leaves
    // at most 65,533 bytes for data.
    case MetadataEditRefusal::kSegmentFull:
        return FormatText(u"exifSegmentFull",
                          u"The photo's data was not written: \"%s\" keeps its EXIF or XMP data in JPEG blocks of "
                          u"at most 64 KB, and the change does not fit in them.",
                          photo);
    // An index that finds later pictures by their position goes wrong as soon as the metadata
    // before them grows or shrinks.
    case MetadataEditRefusal::kIndexCannotFollow:
        return FormatText(u"exifIndexCannotFollow",
                          u"The photo's data was not written: \"%s\" holds further pictures whose index could not be "
                          u"kept right.",
                          photo);
    // BigTIFF has 64-bit offsets and wider directory entries than classic TIFF, so it is a
    // different layout and not just a larger file.
    case MetadataEditRefusal::kBigTiff:
        return FormatText(u"exifBigTiff",
                          u"The photo's data was not written: the metadata of a BigTIFF file such as \"%s\" cannot be "
                          u"edited here.",
                          photo);
    // Classic TIFF offsets are 32 bits wide, so nothing past 2^32 bytes can be pointed to.
    case MetadataEditRefusal::kTooLarge:
        return FormatText(u"exifTooLarge",
                          u"The photo's data was not written: \"%s\" would grow past the 4 GB a TIFF file can hold.",
                          photo);
    // This case and the next concern fields held twice, in EXIF and in XMP. Changing one copy
    // alone would leave the two disagreeing, so the whole edit is refused.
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
    case MetadataEditRefusal::kNoPictureStart:
        return FormatText(u"exifNoPictureStart",
                          u"The photo's data was not written: the JPEG blocks at the start of \"%s\" do not lead to its "
                          u"picture, so the edit cannot tell where they end.",
                          photo);
    // Each PNG chunk is found by adding up the lengths of those before it, so one bad length loses
    // all that follow.
    case MetadataEditRefusal::kChunksUnreadable:
        return FormatText(u"exifChunksUnreadable",
                          u"The photo's data was not written: the PNG chunks of \"%s\" cannot be followed to the file's end, "
                          u"so the edit cannot tell where its data lies.",
                          photo);
    case MetadataEditRefusal::kBlockNotTiff:
        return FormatText(u"exifBlockNotTiff",
                          u"The photo's data was not written: the EXIF chunk of \"%s\" holds data that is not in the form "
                          u"EXIF data takes, so the edit cannot tell what it holds.",
                          photo);
    // This and the next three cases differ in what is wrong: the first directory itself, the
    // directory holding the changed field, the pointer leading to that directory, or a pointer
    // leading to a directory that already serves as another one. Keep the texts distinct, since
    // each describes a different state of the file.
    case MetadataEditRefusal::kFirstDirectoryUnreadable:
        return FormatText(u"exifFirstDirectoryUnreadable",
                          u"The photo's data was not written: the first directory of the EXIF data of \"%s\" runs past the "
                          u"data's end, so the edit cannot tell what it holds.",
                          photo);
    case MetadataEditRefusal::kDirectoryUnreadable:
        return FormatText(u"exifDirectoryUnreadable",
                          u"The photo's data was not written: the EXIF data of \"%s\" keeps the changed field in a directory "
                          u"(its EXIF or GPS directory) that runs past the data's end, and the edit does not write into it.",
                          photo);
    case MetadataEditRefusal::kPointerUnreadable:
        return FormatText(u"exifPointerUnreadable",
                          u"The photo's data was not written: the EXIF data of \"%s\" points to the directory of the changed "
                          u"field (its EXIF or GPS directory) in a form no reader follows, and the edit does not write into "
                          u"it.",
                          photo);
    case MetadataEditRefusal::kDirectoryShared:
        return FormatText(u"exifDirectoryShared",
                          u"The photo's data was not written: the EXIF data of \"%s\" names one of its other directories as "
                          u"the directory of the changed field, and the edit does not write into it.",
                          photo);
    // Data added at the end would land where the stray entries point. With 1,000 bytes of EXIF
    // data and an entry naming byte 1,200, adding 400 bytes fills 1,000 to 1,399, and that entry
    // would then read the new bytes as its own.
    case MetadataEditRefusal::kNamesPastEnd:
        return FormatText(u"exifNamesPastEnd",
                          u"The photo's data was not written: the EXIF data of \"%s\" has entries that point past its end, "
                          u"and the change would have to go where they point.",
                          photo);
    case MetadataEditRefusal::kPictureFarPastEnd:
        return FormatText(u"exifPictureFarPastEnd",
                          u"The photo's data was not written: \"%s\" names picture data far past the end of the file, so the "
                          u"edit cannot tell where new data may go.",
                          photo);
    // Maker notes have no common layout, and offsets inside them may count from a place outside
    // the note, so moving what they point to can break them.
    case MetadataEditRefusal::kNoteCannotFollow:
        return FormatText(u"exifNoteCannotFollow",
                          u"The photo's data was not written: the maker note of \"%s\" points to data among its JPEG blocks "
                          u"that the change would move.",
                          photo);
    case MetadataEditRefusal::kUnplaceable:
        return FormatText(u"exifUnplaceable",
                          u"The photo's data was not written: the parts of the EXIF data of \"%s\" overlap so that the "
                          u"change has no place of its own.",
                          photo);
    }
    return {};
}

std::u16string PhotoNotWrittenText(StagedSaveResult result, std::u16string_view name, int cause,
                                   MetadataEditRefusal why) {
    // The order decides which reason wins: a kReadOnly result hides both `why` and `cause`. With
    // kFailed and kNone, a nonzero `cause` gives the system's words, and 0 leaves the text empty,
    // so the caller has to be ready for an empty string.
    std::u16string text = SaveRefusalText(result, name, cause);
    if (text.empty())
        text = EditRefusalText(why, name);
    // This text gives the system's reason but not the photo's name, unlike the refusals above it.
    if (text.empty() && cause != 0)
        text = FormatText(u"exifWriteFailedWhy", u"The photo's data could not be written to the file: %s",
                          plat::ErrorText(cause));
    return text;
}

// Meant to be asked once there is something to report: kNone does not give an empty string here
// but the closing "not a JPEG" text.
std::u16string TurnRefusalText(LosslessTurnRefusal why, std::u16string_view name, int cause) {
    const std::u16string photo(name);
    switch (why) {
    // Turning moves whole coded blocks, and a partly filled block is only allowed at the right or
    // bottom edge, where a turn would not leave it. A height of 1080 is 135 blocks of 8 pixels but
    // 67.5 blocks of 16, so the same size can pass in one photo and be refused in another.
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
    // The one outcome here that reports a turn that did take place, so its text must not say that
    // the photo was left as it was.
    case LosslessTurnRefusal::kThumbnailDropped:
        return FormatText(u"llrthumbnaildropped",
                          u"\"%s\" was turned, but the thumbnail stored in it could not be turned with it and kept, "
                          u"even made smaller, so it was left out.",
                          photo);
    case LosslessTurnRefusal::kIndexedTail:
        return FormatText(u"llrindexedtail",
                          u"\"%s\" was not turned: the pictures stored after it are found through an index that "
                          u"could not be kept right.",
                          photo);
    case LosslessTurnRefusal::kStereoPair:
        return FormatText(u"llrstereo",
                          u"\"%s\" is a stereo picture and was not turned: turned this way, its views would no "
                          u"longer show depth.",
                          photo);
    case LosslessTurnRefusal::kStoredPictureUnreadable:
        return FormatText(u"llrstoredpicture",
                          u"\"%s\" was not turned: a picture stored in it after the photo (an HDR gain map, a "
                          u"preview or another view) could not be read, so it could not be turned with it.",
                          photo);
    case LosslessTurnRefusal::kUnreadable:
        return FormatText(u"llrunreadable", u"\"%s\" could not be read, so it was not turned.", photo);
    case LosslessTurnRefusal::kUnwritable:
        // With an errno the system's own reason is shown; with 0 only likely reasons can be
        // offered. The two texts have separate names, as they take different numbers of arguments.
        if (cause != 0)
            return FormatText(u"llrunwritablewhy", u"\"%s\" could not be written, so it was not turned: %s", photo,
                              plat::ErrorText(cause));
        return FormatText(u"llrunwritable",
                          u"\"%s\" could not be written, so it was not turned. The folder may be read-only or the "
                          u"disk full.",
                          photo);
    // These five outcomes map one to one onto save results that have a text, so none of them comes
    // back empty. `cause` is passed on each time, though only kListUnwritable uses it.
    case LosslessTurnRefusal::kChanged:
        return SaveRefusalText(StagedSaveResult::kChanged, name, cause);
    case LosslessTurnRefusal::kReadOnly:
        return SaveRefusalText(StagedSaveResult::kReadOnly, name, cause);
    case LosslessTurnRefusal::kBusy:
        return SaveRefusalText(StagedSaveResult::kBusy, name, cause);
    case LosslessTurnRefusal::kPutBack:
        return SaveRefusalText(StagedSaveResult::kPutBack, name, cause);
    case LosslessTurnRefusal::kListUnwritable:
        return SaveRefusalText(StagedSaveResult::kListUnwritable, name, cause);
    case LosslessTurnRefusal::kNotJpeg:
    case LosslessTurnRefusal::kNone:
        break;
    }
    // Reached by kNotJpeg, by kNone and by a value outside the enumeration.
    return FormatText(u"errorllr", u"\"%s\" is not a JPEG file and cannot be turned without loss.", photo);
}
