#include "imagecore/StagedSave.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "imagecore/ExifData.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace {

std::atomic<StagedCommitHook> g_commitHook{nullptr};

}  // namespace

CStagedSave::~CStagedSave() { Abandon(); }

bool CStagedSave::Begin(std::u16string_view target, const plat::FileIdentity* read) {
    Abandon();
    cause_ = 0;
    target_ = target;
    // The file a link names is replaced, and the link stays a link to it.
    if (char* real = ::realpath(plat::ToNativePath(target).c_str(), nullptr)) {
        target_ = plat::FromNativePath(real);
        std::free(real);
    }
    checkRead_ = read != nullptr;
    if (read)
        read_ = *read;
    const std::u16string_view extension = plat::PathExtension(plat::PathFileName(target_));
    staged_ = plat::MakeUniqueName(plat::PathDirectory(target_), u".orbisca-save-",
                                   extension.empty() ? u"" : u"." + std::u16string(extension));
    return !staged_.empty();
}

void CStagedSave::Abandon() {
    if (!staged_.empty())
        plat::RemoveFile(staged_);
    staged_.clear();
}

StagedSaveResult CStagedSave::Commit(CExifData* record, StagedMetadata how) {
    cause_ = 0;
    if (staged_.empty())
        return StagedSaveResult::kFailed;
    const auto fail = [this](StagedSaveResult result) {
        const int cause = result == StagedSaveResult::kFailed ? errno : 0;
        Abandon();
        cause_ = cause;
        return result;
    };
    if (checkRead_) {
        plat::FileIdentity now;
        if (!plat::IdentityOf(target_, &now) || !(now == read_))
            return fail(StagedSaveResult::kChanged);
        if (!plat::MayWriteFile(target_))
            return fail(StagedSaveResult::kReadOnly);
    }
    if (how == StagedMetadata::kEdit && !record)
        return fail(StagedSaveResult::kFailed);
    // A type that carries no metadata here is written as it was encoded.
    if (how != StagedMetadata::kEdit && (!record || !CarriesExif(target_.c_str())))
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
        // The photo's own bytes, with the fields, go to the staged name.
        written = WriteExif(staged_.c_str(), record, EXIF_WRITE_IN_PLACE, target_.c_str());
        break;
    }
    if (!written)
        return fail(StagedSaveResult::kFailed);
    if (const StagedCommitHook hook = g_commitHook.load())
        hook(target_);
    errno = 0;
    switch (plat::ReplaceWithFile(staged_, target_, checkRead_ ? &read_ : nullptr)) {
    case plat::ReplaceResult::kReplaced:
        staged_.clear();
        return written == kExifWrittenWithoutPacket ? StagedSaveResult::kSavedWithoutPacket : StagedSaveResult::kSaved;
    case plat::ReplaceResult::kChanged:
        return fail(StagedSaveResult::kChanged);
    case plat::ReplaceResult::kFailed:
        break;
    }
    return fail(StagedSaveResult::kFailed);
}

StagedCommitHook SetStagedCommitHookForTest(StagedCommitHook hook) { return g_commitHook.exchange(hook); }
