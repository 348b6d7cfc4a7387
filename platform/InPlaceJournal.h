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
//   2. List:   S is added to the list of open writes, on the disk.
//              Cut here: as at 1; the entry goes with S.
//   3. Mark:   R says "writing in place" with T's device, inode, old and new
//              length, on the disk.
//              Cut here: T holds its old bytes: the recovery finds it whole.
//   4. Write:  F's bytes past T's old length first (a full disk refuses
//              there, before an old byte changes), then block by block.
//              Cut here: T holds old and new bytes, by blocks (by sectors
//              after a power loss), its length between the two: the
//              recovery puts the old bytes back.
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
// ever undone). A live save's S is never touched; R "writing in place":
//   - T is looked for by what it is: the inode R names, on the device S is on
//     now (a disk may come back under another number), under R's name, else
//     under any name in S's folder, else under the name a listing found.
//     Locked by a live save (or another program's lock): left for later.
//   - T holds its old bytes, or its new ones whole: left as it is.
//   - T holds old and new bytes, sector by sector, its length between the
//     two: the old bytes go back, only the blocks that differ, holes as
//     holes; T is cut to its old length and reaches the disk.
//   - T holds anything else (written since by another program): left as it
//     is; R's old bytes become a visible copy beside it, "<name> (old
//     copy)<ext>", and the user is told.
//   - T is not found: left for later; at the saving user's start (the last
//     look) the old bytes and F become visible copies, "(old copy)" and
//     "(new copy)", and the user is told.
//   Then R is unmarked, S leaves the list, and S's files and S go.
// Listings and the start hand their recoveries to the journal's own thread
// (platform/PutBackThread.h): a photo being put back counts as busy meanwhile
// (the listings say so), and the program is told when each is done.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// to 7. kReplaced, or kFailed with errno: T then holds its old bytes, or,
// where they could not be put back, `*left` is set and S must stay for the
// recovery.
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
    const std::string& FolderPath();

    int folder_;
    uint64_t device_ = 0;
    std::string path_;  // the folder's, found on first use
    struct Listed {
        uint64_t inode;
        std::string staging;
    };
    std::vector<Listed> listed_;  // the open writes on this folder's device
};

// Whether the file `ino` on `dev` is being put back (handed to the journal's
// thread, not yet done): its bytes are not yet a photo's. Any thread.
bool IsBeingPutBack(uint64_t dev, uint64_t ino);

// The saving user's start: every write of the list is recovered on the
// journal's thread, and a photo not found is given up (its copies made
// visible). Entries whose staging folder is gone from a folder that is there
// are dropped.
void RecoverCutWrites();

// Waits until the journal's thread has nothing left to do.
void WaitForPutBacks();

// What the user is told of a recovery.
struct PutBackNotice {
    enum Kind {
        kWrittenSince,  // the photo was written since the cut: left, its old bytes kept as oldCopy
        kNotFound,      // the photo was not found: its old and new bytes kept as the copies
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

}  // namespace plat
