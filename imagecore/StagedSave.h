// Saves that replace a file with a picture and its metadata in one step. The
// picture is encoded into a file beside the target (Staged()), the metadata
// is written into that file, and one rename puts it in the target's place:
// until then the target is as it was, and on any failure nothing is left
// beside it. A save over a file the program read first (a turn, an edit of
// the photo's metadata) names what it read, and the commit leaves the file
// alone when the path names another file by then, or none.
//
// One save per object, on one thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/File.h"

struct CExifData;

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
};

class CStagedSave {
public:
    CStagedSave() = default;
    ~CStagedSave();  // a staged file not committed is removed
    CStagedSave(const CStagedSave&) = delete;
    CStagedSave& operator=(const CStagedSave&) = delete;

    // Prepares a save of `target` (a link is saved through, to the file it
    // names). With `read`, the target must still be that file at the commit,
    // and one the user may write. False when no name beside it can be made.
    bool Begin(std::u16string_view target, const plat::FileIdentity* read = nullptr);
    // Where the picture is to be encoded: beside the target, with its extension.
    const std::u16string& Staged() const { return staged_; }
    // The file the save replaces (a link's target).
    const std::u16string& Target() const { return target_; }
    // Adds the metadata (none for a type that carries none) to the staged
    // picture, then puts it in the target's place with the target's
    // permissions. The staged file is gone afterwards, whatever the result.
    StagedSaveResult Commit(CExifData* record, StagedMetadata how);
    // Drops the staged file without touching the target.
    void Abandon();
    // errno of the failure; 0 when the system gave no reason.
    int Cause() const { return cause_; }

private:
    std::u16string target_;
    std::u16string staged_;
    plat::FileIdentity read_;
    bool checkRead_ = false;
    int cause_ = 0;
};

// Test seam: called with the target between the metadata and the rename, so
// that a test can replace or remove the file there. The previous hook.
using StagedCommitHook = void (*)(const std::u16string& target);
StagedCommitHook SetStagedCommitHookForTest(StagedCommitHook hook);
