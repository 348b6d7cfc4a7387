// The journal's own thread (platform/InPlaceJournal.h), inside the platform
// layer: the recoveries of writes in place cut short that the listings and
// the start hand it run there one at a time, each photo counting as busy
// until its recovery has run; one left for later is not taken again from a
// listing unless that names a new place to look. It keeps what its put backs
// left their photos as (IsPutBackResult). A child process made by fork
// starts with none (the parent's thread is not its own).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/InPlaceJournal.h"

namespace plat {

// The recovery of one staging folder: a job of the thread, or of a save
// that settles it itself.
struct PutBackJob {
    std::string staging;       // its path, absolute
    std::string hint;          // a path where a listing found another name of its photo
    bool lastLook = false;     // the saving user's start: a photo not found is given copies
    int lockedTarget = -1;     // the photo, open and locked by a save that settles it
    uint64_t listedDevice = 0; // the photo's device as the list of open writes gives it; 0 when not from it
};

enum class PutBackJobEnd { kDone, kLater };

// Runs one job by the journal's protocol; what the user is to be told goes
// to `notices`; `stop`, when set, ends a put back between blocks (kLater).
// Any thread (InPlaceJournal.cpp).
PutBackJobEnd RunPutBackJob(const PutBackJob& job, const std::atomic<bool>* stop, std::vector<PutBackNotice>* notices);

// Hands a job to the thread (the photo `inode` on `device` counts as busy
// meanwhile; a listing's device replaces the start's guess of a job still
// queued); `retry` takes one left for later again.
void QueueRecovery(PutBackJob job, uint64_t device, uint64_t inode, bool retry);
// The staging folder is to be recovered by the caller: taken out of the
// queue, and waited for while the thread is at it.
void WithdrawRecovery(const std::string& staging);
// Keeps the notices of a recovery run elsewhere and tells the listener.
void TellOfRecovery(std::vector<PutBackNotice> notices);
// Keeps what a put back left its photo as (IsPutBackResult).
void NotePutBackResult(const FileIdentity& identity);

}  // namespace plat
