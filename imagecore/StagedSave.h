// Saves that replace a file with a picture and its metadata in one step. The
// picture is encoded into a file in a staging folder beside the target
// (Staged(): hidden, never listed, gone with the save even when the process
// is killed), the metadata is written into that file, and one step puts it in
// the target's place (plat::CStagingFolder::Replace: the target keeps its owner,
// group, attributes, links and mode): until then the target is as it was,
// and on any failure nothing is left beside it. A save over a file the
// program read first (a turn, an edit of the photo's metadata) names what it
// read, and the commit leaves the file alone when the path names another
// file by then, or none, or the file was written since. A read-only target is
// refused, by Begin and again by the commit.
//
// One save per object, on one thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/File.h"
#include "platform/FileReplace.h"

struct CExifData;
enum class MetadataEditRefusal;

// What the commit writes into the staged picture.
enum class StagedMetadata {
    kNone,       // nothing: the staged file is the result
    kConverted,  // the record's fields, for a result converted from the photo
    kTags,       // the source photo's raw tags and fields, for a result made from it
    kEdit,       // the record's fields into the target itself, losing nothing: no picture is staged
};

enum class StagedSaveResult {
    kSaved,
    kSavedWithoutPacket,  // saved without the photo's XMP packet, which did not fit: tell the user
    kFailed,              // not saved; Cause() holds the system's reason when it gave one
    kChanged,             // not saved: the path no longer names the file that was read
    kReadOnly,            // not saved: the file read may not be written
    kBusy,                // not saved: another program kept the file locked for longer than a save waits
    kPutBack,             // not saved: a save of the file cut short was put back since it was read
    kListUnwritable,      // not saved: the write in place it needs could not be noted in the user's
                          // data folder; Cause() holds that folder's reason
};

class CStagedSave {
public:
    CStagedSave() = default;
    ~CStagedSave();  // a staged file not committed is removed
    CStagedSave(const CStagedSave&) = delete;
    CStagedSave& operator=(const CStagedSave&) = delete;

    // Prepares a save of `target` (a link is saved through, to the file it
    // names). With `read`, the target must still be that file at the commit.
    // False when the save cannot be made, Result() saying why: kReadOnly, or
    // kFailed with Cause() (a link that names no file, a target that is not
    // a file, a folder that takes no new files).
    bool Begin(std::u16string_view target, const plat::FileIdentity* read = nullptr);
    // Where the picture is to be encoded: in the staging folder, under the
    // target's name.
    const std::u16string& Staged() const { return staged_; }
    // The file the save replaces (a link's target).
    const std::u16string& Target() const { return target_; }
    // Adds the metadata (none for a type that carries none) to the staged
    // picture, then puts it in the target's place. The staged file is gone
    // afterwards, whatever the result.
    StagedSaveResult Commit(CExifData* record, StagedMetadata how);
    // Drops the staged file without touching the target.
    void Abandon();
    // What the last Begin or Commit came to: kSaved after a Begin that
    // succeeded.
    StagedSaveResult Result() const { return result_; }
    // errno of a failure (kFailed, kListUnwritable); 0 when the system gave no reason.
    int Cause() const { return cause_; }
    // Why an edit of the photo's metadata was refused (ExifData.h), when it
    // was for a reason of the photo's own.
    MetadataEditRefusal Refusal() const { return refusal_; }

private:
    // Ends a Begin or Commit with `result`, the staged file dropped.
    StagedSaveResult Finish(StagedSaveResult result, int cause);

    std::u16string target_;
    std::u16string staged_;
    plat::CStagingFolder staging_;
    plat::FileIdentity read_;
    bool checkRead_ = false;
    StagedSaveResult result_ = StagedSaveResult::kSaved;
    int cause_ = 0;
    MetadataEditRefusal refusal_{};
};

// Test seam: called with the target between the metadata and the rename, so
// that a test can replace, remove or rewrite the file there, or stop the save
// there. The previous hook.
using StagedCommitHook = void (*)(const std::u16string& target);
StagedCommitHook SetStagedCommitHookForTest(StagedCommitHook hook);
