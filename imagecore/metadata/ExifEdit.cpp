/*
 * Edits a photo's metadata without rebuilding the rest of the file. Open picks a format handler by
 * the file's first bytes; the item and XMP calls then change that handler's structures in memory,
 * and Write turns the changes into splices and copies the photo's other bytes around them into a
 * new file. Nothing can be set, removed or written until Open has succeeded. A failure either
 * leaves a reason in refusal_, which blocks Write until the next Open, or leaves refusal_ alone,
 * as an item that is merely not accepted does.
 */
#include "imagecore/metadata/ExifEdit.h"

#include "imagecore/metadata/MetadataFormat.h"
#include "imagecore/metadata/XmpTextEdit.h"
#include "platform/File.h"
#include "platform/FileCopy.h"

#include <algorithm>
#include <cerrno>

namespace exif_edit {
namespace {

// Ids 0 to 31 are taken as GPS tags, so 31 goes to the GPS directory and 32 to the main or EXIF
// one.
constexpr uint32_t kLastGpsTag = 31;

MetadataEditRefusal RefusalOf(TiffEditBlock blocked) {
    switch (blocked) {
    case TiffEditBlock::kNone:
        return MetadataEditRefusal::kNone;
    case TiffEditBlock::kUnreadable:
        return MetadataEditRefusal::kDirectoryUnreadable;
    case TiffEditBlock::kPointerUnreadable:
        return MetadataEditRefusal::kPointerUnreadable;
    case TiffEditBlock::kShared:
        break;
    }
    return MetadataEditRefusal::kDirectoryShared;
}

}  // namespace
}  // namespace exif_edit

CExifEdit::CExifEdit() = default;
CExifEdit::~CExifEdit() = default;

// Returns false so that a caller can record the reason and fail in one statement.
bool CExifEdit::Refuse(MetadataEditRefusal why) {
    refusal_ = why;
    return false;
}

// format_ is set only at the end, so after a failed Open the edit holds no file, not even the one
// opened before.
bool CExifEdit::Open(const char16_t* path) {
    format_.reset();
    changed_.clear();
    refusal_ = MetadataEditRefusal::kNone;
    plat::CFile file;
    if (!path || !file.Open(path, plat::CFile::modeRead)) {
        errno = file.LastError() ? file.LastError() : EINVAL;
        return false;
    }
    const int64_t length = file.GetLength();
    uint8_t magic[8] = {};
    // A file under eight bytes is refused as not editable; a read that fails gives the system's
    // cause in errno instead.
    if (length < int64_t(sizeof magic) || file.Read(magic, sizeof magic) != sizeof magic)
        return file.Failed() ? (errno = file.LastError(), false) : Refuse(MetadataEditRefusal::kNotEditable);
    // Typed by its content, as the program's own walks read it.
    std::unique_ptr<CMetadataFormat> format = MetadataFormatOf(magic, sizeof magic);
    // The handler takes over the open file, which Write later reads its bytes from; the length
    // given here is the one Write checks against.
    format->Attach(std::move(file), uint64_t(length));
    if (!format->OpenEdit())
        return format->Refusal() != MetadataEditRefusal::kNone ? Refuse(format->Refusal()) : false;
    format_ = std::move(format);
    return true;
}

bool CExifEdit::SetItem(uint32_t id, uint16_t type, const void* bytes, uint32_t length) {
    using namespace exif_edit;
    // The id must fit the 16 bits it is cast to below. Directory pointers and picture layout tags
    // are barred because a caller's value there would misdirect readers of the file. An empty
    // value may come with null bytes.
    if (!format_ || id > 0xFFFF || (length > 0 && !bytes) || IsExcludedExifTag(id) || IsPictureLayoutTag(id) ||
        id == kExifTagThumbnailData || id == kExifTagXmpPacket || IsTiffPointerTag(uint16_t(id)) || type < 1 ||
        type > 12)
        return false;
    CTiffEdit& tiff = format_->Tiff();
    std::vector<uint8_t> value;
    if (!TiffValueInOrder(type, static_cast<const uint8_t*>(bytes), length, tiff.BigEndian(), value))
        return false;
    const uint16_t tag = uint16_t(id);
    // GPS tags share the low ids; every other item keeps the directory it
    // is in, or goes where the EXIF standard puts it.
    TiffEditDirectory dir = TiffEditDirectory::kGps;
    // The main directory is asked first, so a tag present in both is set there.
    if (id > kLastGpsTag) {
        dir = tiff.Has(TiffEditDirectory::kMain, tag)   ? TiffEditDirectory::kMain
              : tiff.Has(TiffEditDirectory::kExif, tag) ? TiffEditDirectory::kExif
              : IsExifDirectoryTag(id)                  ? TiffEditDirectory::kExif
                                                        : TiffEditDirectory::kMain;
    }
    // A directory the edit cannot write refuses the edit, not just the item.
    if (tiff.Blocked(dir) != TiffEditBlock::kNone)
        return Refuse(RefusalOf(tiff.Blocked(dir)));
    // The count is in values, not bytes: 24 bytes of type 5, rationals of 8 bytes, give 3.
    if (!tiff.Set(dir, tag, type, uint32_t(length / TiffTypeBytes(type)), value))
        return false;
    // Drops a second copy from the EXIF directory, which would otherwise keep the old value beside
    // the new one.
    if (dir == TiffEditDirectory::kMain)
        tiff.Remove(TiffEditDirectory::kExif, tag);
    if (std::find(changed_.begin(), changed_.end(), id) == changed_.end())
        changed_.push_back(id);
    return true;
}

// True also when the file had no such item; changed_ gains the id only when something was removed.
bool CExifEdit::RemoveItem(uint32_t id) {
    using namespace exif_edit;
    if (!format_ || id > 0xFFFF || IsExcludedExifTag(id) || id == kExifTagXmpPacket)
        return false;
    CTiffEdit& tiff = format_->Tiff();
    bool removed = false;
    if (id <= kLastGpsTag) {
        removed = tiff.Remove(TiffEditDirectory::kGps, uint16_t(id));
    } else {
        removed = tiff.Remove(TiffEditDirectory::kMain, uint16_t(id));
        // Remove stands before the || so that it runs even when the main directory had the tag;
        // the other way round, the EXIF copy would stay.
        removed = tiff.Remove(TiffEditDirectory::kExif, uint16_t(id)) || removed;
    }
    if (removed && std::find(changed_.begin(), changed_.end(), id) == changed_.end())
        changed_.push_back(id);
    return true;
}

// With no open file or no fixes there is nothing to do, which counts as success with `changed`
// false.
bool CExifEdit::FixXmpProperties(const XmpPropertyFix* fixes, size_t count, bool* changed) {
    bool any = false;
    const bool fixed = !format_ || count == 0 || format_->FixEditPackets(fixes, count, &any);
    if (changed)
        *changed = any;
    return fixed || Refuse(format_->Refusal());
}

bool CExifEdit::ReadXmpProperty(const char* key, std::string* value) {
    if (!format_)
        return false;
    // The first packet that has the property decides. An unreadable one ends the search, so a
    // later packet's value is not given as if it were the only one.
    for (const std::string& packet : format_->EditPackets()) {
        switch (ReadXmpPacketValue(packet, key, *value)) {
        case XmpValueRead::kFound: return true;
        case XmpValueRead::kUnreadable: return false;
        case XmpValueRead::kAbsent: break;
        }
    }
    return false;
}

bool CExifEdit::Write(const char16_t* path) {
    if (!format_ || !path) {
        errno = EINVAL;
        return false;
    }
    if (refusal_ != MetadataEditRefusal::kNone)
        return false;
    CMetadataFormat& format = *format_;
    CTiffEdit& tiff = format.Tiff();
    // A new EXIF directory gets the entries the standard asks of it.
    if (!tiff.HadDirectory(TiffEditDirectory::kExif) && tiff.HasDirectory(TiffEditDirectory::kExif))
        for (const ExifDirectoryEntry& entry : format.NewExifDirectoryEntries())
            if (!tiff.Has(TiffEditDirectory::kExif, entry.tag))
                tiff.Set(TiffEditDirectory::kExif, entry.tag, EXIF_TYPE_UNDEFINED, sizeof entry.value,
                         std::vector<uint8_t>(std::begin(entry.value), std::end(entry.value)));
    std::vector<ByteSplice> splices;
    // The splices are made before the output is opened, so a refusal here creates no file.
    if (!format.EditSplices(splices))
        return Refuse(format.Refusal());

    plat::CAtomicFile out;
    // The cause the file system gave, if any, survives the clean-up.
    const auto failed = [&](const plat::CFile& file) {
        // Taken before Abandon, whose own calls may change errno.
        const int cause = file.LastError() ? file.LastError() : errno ? errno : EIO;
        out.Abandon();
        errno = cause;
        return false;
    };
    // Cleared so that failed() cannot report a cause left from earlier work.
    errno = 0;
    if (!out.Open(path))
        return failed(out.File());
    // The file's own bytes are copied with their holes (a sparse tail after
    // the picture stays one), the splices written between them.
    uint64_t written = 0;
    const auto copy = [&](uint64_t from, uint64_t to) {
        if (!plat::CopyFileBytes(format.Source().Descriptor(), from, out.File().Descriptor(), written, to - from))
            return failed(format.Source());
        written += to - from;
        // The copy works on the descriptor at given offsets, so the file object is moved to the
        // end of the copied bytes before its next Write.
        if (out.File().Seek(int64_t(written), plat::CFile::begin) != int64_t(written))
            return failed(out.File());
        return true;
    };
    uint64_t at = 0;
    // Splices must come in ascending order without overlap, since copy subtracts unsigned offsets.
    // For one at offset 100 that replaces 10 bytes with 14, bytes 0 to 99 are copied, 14 written,
    // and copying resumes at source byte 110, output byte 114.
    for (const ByteSplice& splice : splices) {
        if (!copy(at, splice.offset))
            return false;
        if (!out.Write(splice.bytes.data(), splice.bytes.size()))
            return failed(out.File());
        written += splice.bytes.size();
        at = splice.offset + splice.size;
    }
    // The file must still be as long as it was read.
    if (!copy(at, format.Length()))
        return false;
    // A byte readable at the old end means the photo has grown since Open; the output would lack
    // that tail, so it is dropped.
    uint8_t more = 0;
    if (format.Source().Seek(int64_t(format.Length()), plat::CFile::begin) < 0 || format.Source().Read(&more, 1) != 0) {
        out.Abandon();
        errno = EIO;
        return false;
    }
    if (!out.Commit())
        return failed(out.File());
    return true;
}
