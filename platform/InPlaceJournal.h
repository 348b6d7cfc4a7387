// The journal of a write in place: a save whose photo cannot be replaced by
// rename (it has other names, or its owner or attributes cannot be given to
// a new file) writes the photo's own bytes, which is not atomic. The staging
// folder of the save (platform/FileReplace.h) keeps the photo's old bytes in
// its record (platform/StagingRecord.h) and a mark, and the user's list of
// open writes (platform/OpenWriteList.h) names the folder, so that whatever
// cuts the write short, every name of the photo comes back whole.
//
// The protocol, with the target T (locked by the save), the staging folder S
// (locked while its save lives), its record R and the save's finished file F:
//
//   1. Keep:   F reaches the disk; T's old bytes are copied into R from
//              kStagingKeptAt on (holes as holes) and reach the disk.
//              Cut here: R says "staging": the recovery removes S's files.
//   2. List:   S is added to the list of open writes, on the disk (a data
//              folder that cannot hold it refuses the save, as that folder's
//              fault, before T changes).
//              Cut here: as at 1; the entry goes with S.
//   3. Mark:   R says "writing in place" with T's device, inode, old and new
//              length, mode, owner and group, on the disk.
//              Cut here: T holds its old bytes: the recovery finds it whole.
//   4. Write:  F's bytes past T's old length first (a full disk refuses
//              there, before an old byte changes), then block by block.
//              Cut here: T holds old and new bytes, by blocks (by sectors
//              after a power loss, a sector torn between the two), its length
//              between the two: the recovery puts the old bytes back.
//   5. End:    T is cut to the new length when shorter, and reaches the disk.
//              Cut here: T holds the new bytes whole (left so) or a mix.
//   6. Unmark: R says "staging" again, on the disk.
//              Cut here: T holds the new bytes; the recovery removes S's files.
//   7. Unlist: S leaves the list.
//              Cut here: as at 6; the entry goes with S.
//   8. S's files and S are removed.
//
// A failure (not a cut) at 4 or 5 puts the old bytes back at once and the
// save says it was not made; where that fails too, S stays marked and listed
// for the recovery.
//
// The recovery runs at a listing of S's folder, at a listing of any folder
// that holds another name of T (found through the list by its inode), at the
// saving user's next start (for every listed write), and, synchronously,
// before a later save of T (which settles it first, so that no later save is
// ever undone) or its read for an edit (which waits for another instance's
// put back as for a lock). A live save's S is never touched; R "writing in
// place" (or "copies kept"):
//   - T is looked for by what it is: the inode R names, on the device S is on
//     now (a disk may come back under another number), under R's name, else
//     under the name a listing found, else under any name in S's folder.
//     Locked by a live save (or another program's lock): left for later.
//   - T holds its old bytes, or its new ones whole: left as it is.
//   - T holds old and new bytes, sector by sector, its length between the
//     two, a sector it tore holding bytes of each: the old bytes go back, only
//     the blocks that differ, holes as holes; T is cut to its old length and
//     reaches the disk. What that leaves T as is kept (IsPutBackResult).
//   - T holds anything else (written since by another program): left as it
//     is; R's old bytes become a visible copy beside it, "<name> (old
//     copy)<ext>", and the user is told. Where F is gone from S (removed by
//     another), the new bytes cannot be told from another's: T is left, its
//     old bytes kept the same way, and the user is told that.
//   - T is not found: left for later. At the saving user's start (the last
//     look) the old bytes and F are copied to visible copies, "(old copy)" and
//     "(new copy)", with T's mode, owner and group as far as the user may give
//     them; R then says "copies kept" and the user is told that other names of
//     T may hold a half-written picture until their folder is listed. S stays
//     listed for as long as T may have a name: a listing that finds T by its
//     inode puts it back (or finds it whole, or another's: nothing more is
//     copied or told), and S goes.
//   Then R is unmarked, S leaves the list, and S's files and S go. An entry
//   whose folder is gone from the photo's disk (renamed, moved or removed
//   with S) leaves the list: a listing of the folder S went to still finds S.
// Listings look up only the list's entries that the mount table puts on
// their own folder's file system, and the start none: every other lookup runs
// on the journal's own thread (platform/PutBackThread.h), so that a disk that
// answers nothing holds no listing and no start. A photo being put back
// counts as busy meanwhile (the listings say so), and the program is told
// when each is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/FileReplace.h"

namespace plat {

// ------------------------------------------------------------- the write

// A write in place as its staging folder hands it over.
struct InPlaceWrite {
    int record = -1;         // R, open read-write
    int parent = -1;         // the folder of T and of S
    std::string staging;     // S's name in `parent`
    std::string name;        // T's name in `parent`, and F's in S
    std::string targetPath;  // T's path, for the test seam
};

// Writes F (open as `finished`) over T (open as `target`, locked) by steps 1
// to 7. kReplaced; kListUnwritable with errno, T untouched; or kFailed with
// errno: T then holds its old bytes, or, where they could not be put back,
// `*left` is set and S must stay for the recovery.
ReplaceResult WriteInPlace(const InPlaceWrite& write, int finished, int target, bool* left);

// Before a save replaces T (open as `target`, locked by the save): every
// write in place of T cut short is settled, so that its recovery can never
// undo this save. False, errno set, when one could not be (EBUSY: another
// holds its staging folder).
bool SettleCutWrites(int target);

// ---------------------------------------------------------- the recovery

// What a listing of one folder does about saves cut short. One per listing,
// on the listing's thread.
class CCutSaveScan {
public:
    explicit CCutSaveScan(int folderFd);
    CCutSaveScan(const CCutSaveScan&) = delete;
    CCutSaveScan& operator=(const CCutSaveScan&) = delete;

    // An entry named as a staging folder: when it is this user's, marked as
    // a save's and held by no live save, what its save wrote is removed, and
    // a write in place it records is handed to the journal's thread.
    void StagingFolder(const char* name);
    // An entry `name` that is a regular file `ino` on `dev`: when the list of
    // open writes names it, its write is handed to the journal's thread.
    void File(const char* name, uint64_t dev, uint64_t ino);

private:
    int folder_;
    uint64_t device_ = 0;
    std::string path_;  // the folder's, as the system names it; empty when it cannot tell
    struct Listed {
        uint64_t inode;
        uint64_t device;  // the photo's, as the list gives it
        std::string staging;
    };
    std::vector<Listed> listed_;  // the open writes on this folder's device
};

// Whether the file `ino` on `dev` is being put back (handed to the journal's
// thread, not yet done): its bytes are not yet a photo's. Any thread.
bool IsBeingPutBack(uint64_t dev, uint64_t ino);
// Whether a file is as a put back of this process left it (its identity
// then): what was read of it before was not a photo's, and no other program
// has changed it since. Any thread.
bool IsPutBackResult(const FileIdentity& identity);

// The saving user's start: every write of the list is handed to the
// journal's thread, unlooked at, and recovered there; a photo not found gets
// its copies (kNotFound). Entries whose staging folder is gone are dropped.
void RecoverCutWrites();

// Waits until the journal's thread has nothing left to do.
void WaitForPutBacks();

// What the user is told of a recovery.
struct PutBackNotice {
    enum Kind {
        kWrittenSince,  // the photo was written since the cut: left, its old bytes kept as oldCopy
        kCannotTell,    // the save's file was removed: the photo, not old, left; its old bytes kept as oldCopy
        kNotFound,      // the photo was not in its folder at the start: its old and new bytes kept
                        // as the copies, its other names put back when their folder is listed
    };
    Kind kind = kWrittenSince;
    std::u16string photo;    // where it was saved
    std::u16string oldCopy;  // empty when none was made
    std::u16string newCopy;
};
// The notices since the last call, oldest first. Any thread.
std::vector<PutBackNotice> TakePutBackNotices();

// Called on the journal's thread after each recovery it ran (its photo no
// longer busy, perhaps a notice to take). Installed by the program's start.
using PutBackListener = void (*)();
void SetPutBackListener(PutBackListener listener);

// Test seam: the device number a write in place records for its photo,
// given the system's. Null: the system's. The previous hook.
using RecordedDeviceHook = uint64_t (*)(uint64_t device);
RecordedDeviceHook SetRecordedDeviceHookForTest(RecordedDeviceHook hook);
// Test seam: called with the path of a listed staging folder before it is
// looked up (a stat, an open) on the calling thread, where a share that went
// away would hold it. Null: none. The previous hook.
using ListedLookupHook = void (*)(const std::string& staging);
ListedLookupHook SetListedLookupHookForTest(ListedLookupHook hook);

}  // namespace plat
