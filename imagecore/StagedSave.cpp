#include "imagecore/StagedSave.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "imagecore/metadata/ExifData.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace {

std::atomic<StagedCommitHook> g_commitHook{nullptr};

}  // namespace

CStagedSave::~CStagedSave() { Abandon(); }

StagedSaveResult CStagedSave::Finish(StagedSaveResult result, int cause) {
    Abandon();
    result_ = result;
    cause_ = result == StagedSaveResult::kFailed || result == StagedSaveResult::kListUnwritable ? cause : 0;
    if (result != StagedSaveResult::kFailed)
        refusal_ = MetadataEditRefusal::kNone;
    return result;
}

bool CStagedSave::Begin(std::u16string_view target, const plat::FileIdentity* read) {
    Abandon();
    cause_ = 0;
    refusal_ = MetadataEditRefusal::kNone;
    result_ = StagedSaveResult::kSaved;
    target_ = target;
    checkRead_ = read != nullptr;
    if (read)
        read_ = *read;
    const auto refuse = [this](StagedSaveResult result, int cause) {
        Finish(result, cause);
        return false;
    };
    const std::string native = plat::ToNativePath(target);
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file a link names is replaced, and the link stays a link to it.
        // A link that names no file is refused rather than made a file, or
        // its target created: that is often a card or share not mounted.
        char* real = ::realpath(native.c_str(), nullptr);
        if (!real)
            return refuse(StagedSaveResult::kFailed, errno);
        target_ = plat::FromNativePath(real);
        std::free(real);
    }
    // The file read is checked at the commit, under the target's lock.
    const bool exists = ::stat(plat::ToNativePath(target_).c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode))
        return refuse(StagedSaveResult::kFailed, S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
    if (exists && !plat::MayWriteFile(target_))
        return refuse(StagedSaveResult::kReadOnly, 0);
    if (!staging_.Create(plat::PathDirectory(target_), plat::PathFileName(target_)))
        return refuse(StagedSaveResult::kFailed, errno);
    staged_ = staging_.File();
    return true;
}

void CStagedSave::Abandon() {
    staging_.Remove();
    staged_.clear();
}

StagedSaveResult CStagedSave::Commit(CExifData* record, StagedMetadata how) {
    cause_ = 0;
    refusal_ = MetadataEditRefusal::kNone;
    if (staged_.empty() || (how == StagedMetadata::kEdit && !record))
        return Finish(StagedSaveResult::kFailed, 0);
    // A result whose content carries no metadata here is written as it was
    // encoded.
    if (how != StagedMetadata::kEdit && (!record || !CarriesExif(staged_.c_str())))
        how = StagedMetadata::kNone;
    int written = 1;
    errno = 0;
    switch (how) {
    case StagedMetadata::kNone:
        if (!plat::FileExists(staged_))
            written = 0;
        break;
    case StagedMetadata::kConverted:
        written = WriteExif(staged_.c_str(), record, EXIF_WRITE_CONVERTED);
        break;
    case StagedMetadata::kTags:
        written = WriteExifTags(record, staged_.c_str());
        break;
    case StagedMetadata::kEdit:
        // The photo's own bytes, with the fields, go to the staged name: read
        // whole, not while another instance of the program puts them back.
        if (!plat::SettleBeforeRead(target_))
            return Finish(errno == EBUSY ? StagedSaveResult::kBusy : StagedSaveResult::kFailed, errno);
        written = WriteExif(staged_.c_str(), record, EXIF_WRITE_IN_PLACE, target_.c_str(), &refusal_);
        break;
    }
    if (!written)
        return Finish(StagedSaveResult::kFailed, errno);
    if (const StagedCommitHook hook = g_commitHook.load())
        hook(target_);
    errno = 0;
    switch (staging_.Replace(checkRead_ ? &read_ : nullptr)) {
    case plat::ReplaceResult::kReplaced:
        return Finish(written == kExifWrittenWithoutPacket ? StagedSaveResult::kSavedWithoutPacket
                                                           : StagedSaveResult::kSaved,
                      0);
    case plat::ReplaceResult::kChanged:
        return Finish(StagedSaveResult::kChanged, 0);
    case plat::ReplaceResult::kReadOnly:
        return Finish(StagedSaveResult::kReadOnly, 0);
    case plat::ReplaceResult::kBusy:
        return Finish(StagedSaveResult::kBusy, 0);
    case plat::ReplaceResult::kPutBack:
        return Finish(StagedSaveResult::kPutBack, 0);
    case plat::ReplaceResult::kListUnwritable:
        return Finish(StagedSaveResult::kListUnwritable, errno);
    case plat::ReplaceResult::kFailed:
        break;
    }
    return Finish(StagedSaveResult::kFailed, errno);
}

StagedCommitHook SetStagedCommitHookForTest(StagedCommitHook hook) { return g_commitHook.exchange(hook); }
