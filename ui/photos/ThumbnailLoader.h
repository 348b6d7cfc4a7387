// The two thumbnail loader threads of the photo grid. The first makes the
// first picture of every item (a 200-pixel thumbnail of a photo, or a folder
// picture with up to four small photos fanned out on it) and reads the
// photo's metadata once; when that thumbnail came from the file's embedded
// EXIF thumbnail it hands a quality request to the second loader, which
// decodes the file itself. Both report SM_THUMBNAIL_READY to the list.
//
// Life: both are process-wide objects. The render window starts their threads
// when it is created (after LiveRenderWindow is set) and stops and joins them
// when it is destroyed. An idle loader sleeps on a condition variable that a
// queued request or the window's end wakes.
//
// Locks: each loader's lock guards its queues and every picture or metadata
// record it writes. Writers of an item's picture or metadata hold the first
// and then the second loader's lock (CBothLoaderLocks), as does everyone who
// reads them or frees items, so a loader that found an item's registry id
// alive under its lock writes into a live item. A list's own lock comes
// before both. Nobody waits for a loader while holding a loader lock, and a
// loader holds its lock only for moments (a decoded picture is moved into
// its target, not copied); a frame only tries the locks (CLoaderLocksIfFree).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>

#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"

class CSprite;
class CPhotoItem;

struct ThumbnailRequest {
    static constexpr size_t kPathUnits = 1024;
    static constexpr uint8_t kFirstPass = 1;
    static constexpr uint8_t kQualityPass = 2;
    static constexpr uint8_t kMetadataPass = 3;  // the metadata alone, of an item drawn or not

    int32_t itemId = 0;  // registry id of the item; stale once no longer alive
    uint8_t kind = kFirstPass;
    Bitmap32* target = nullptr;
    CSprite* requester = nullptr;  // receives the reply
    CPhotoItem* item = nullptr;
    CExifData* metadata = nullptr;  // filled once; null in quality requests
    int32_t messageParam = 0;
    char16_t path[kPathUnits] = {};  // 1023 units or more: cut to 1021 + ".."

    void SetPath(const char16_t* text);
};

class CHelpLoaderThread {
public:
    static constexpr int32_t kThumbnailSize = 200;
    static constexpr int32_t kFolderThumbSize = 64;

    CHelpLoaderThread() = default;
    ~CHelpLoaderThread();
    CHelpLoaderThread(const CHelpLoaderThread&) = delete;
    CHelpLoaderThread& operator=(const CHelpLoaderThread&) = delete;

    // Starts the worker thread; false when it cannot be started or runs.
    bool Start();
    // Wakes the worker so that it sees the window's end, stops the file reads
    // of the picture in hand (the close waits for no picture), and joins it.
    void Stop();
    // The worker loop: runs while LiveRenderWindow is set; returns 1.
    int32_t InitInstance();
    // One request: loads it and posts the reply on success.
    int32_t ProcessRequest(ThumbnailRequest& request);
    // Appends a request at the back of a queue under the lock and wakes the worker.
    void Queue(const ThumbnailRequest& request, bool folderQueue);
    // The same from a frame: false, with nothing queued, when the lock is not free.
    bool QueueIfFree(const ThumbnailRequest& request, bool folderQueue);
    // Requests waiting (tests and the benchmark).
    size_t Pending();
    // Decodes started (files and folder fans), for tests and the benchmark.
    uint64_t Decodes() const { return m_nDecodes.load(); }

    std::deque<ThumbnailRequest> m_photoQueue;  // served first
    std::deque<ThumbnailRequest> m_folderQueue;
    plat::CRecursiveLock m_lock;
    Bitmap32 m_folderPicture;                     // folderthumb.png, loaded on first use
    const Bitmap32* m_pFailurePicture = nullptr;  // what an undecodable file's target gets
    ThumbnailContext m_context;                   // this thread's decoder context
    std::atomic<uint64_t> m_nDecodes{0};

private:
    // Appends a request to a queue; the caller holds the lock.
    bool PushLocked(const ThumbnailRequest& request, bool folderQueue);
    plat::CThread m_thread;
    std::condition_variable_any m_wake;
    bool m_bStop = false;  // under the lock
    // The worker's file reads and decodes end once set (CxStopScope); set by Stop.
    std::atomic<bool> m_stopReads{false};
};

CHelpLoaderThread& FirstLoader();
CHelpLoaderThread& SecondLoader();

// Started by the render window's creation and stopped by its destruction.
bool StartThumbnailLoaders();
void StopThumbnailLoaders();

// The first loader's lock, then the second's, for as long as the object lives.
class CBothLoaderLocks {
public:
    CBothLoaderLocks() {
        FirstLoader().m_lock.Lock();
        SecondLoader().m_lock.Lock();
    }
    ~CBothLoaderLocks() {
        SecondLoader().m_lock.Unlock();
        FirstLoader().m_lock.Unlock();
    }
    CBothLoaderLocks(const CBothLoaderLocks&) = delete;
    CBothLoaderLocks& operator=(const CBothLoaderLocks&) = delete;
};

// The first loader's lock, or both, for a frame, which must not wait for a
// loader: a loader holds them only for moments, so they are tried for a few
// microseconds, and when a loader that holds one is kept off the processor
// the frame goes on without them (false) and draws from what it has.
class CLoaderLocksIfFree {
public:
    enum Which { kFirstOnly, kBoth };
    explicit CLoaderLocksIfFree(Which which = kBoth);
    ~CLoaderLocksIfFree();
    explicit operator bool() const { return held_ != 0; }
    CLoaderLocksIfFree(const CLoaderLocksIfFree&) = delete;
    CLoaderLocksIfFree& operator=(const CLoaderLocksIfFree&) = delete;

private:
    int held_ = 0;  // locks held, first loader's first
};

// The steps of a request. LoadThumbnailRequest gives 0 (nothing made), 1
// (decoded, or the failure picture given to a file that cannot be read) or 2
// (from the EXIF thumbnail).
int32_t LoadThumbnailRequest(CHelpLoaderThread* loader, ThumbnailRequest& request, bool quality);
// The folder picture with up to four small photos of the folder on it; 0
// when the folder picture cannot be loaded.
int32_t LoadFolderThumbnail(CHelpLoaderThread* loader, const char16_t* folder, Bitmap32* out);
// Places small photo number n of a folder's fan; 1 placed (or nothing to
// place on), 0 when the thumbnail does not count.
int32_t PlaceFolderThumb(int32_t n, const Bitmap32* thumbnail, Bitmap32* canvas);
// Reads the metadata of a kMetadataPass request into its item when the
// item's is still unread; 1 written, 0 not.
int32_t LoadMetadataRequest(ThumbnailRequest& request);
// Moves every value of `from` but the raw tag list and the comment pointer
// into `to`; the strings change owner, `from` is released.
void MoveExifValues(CExifData* to, CExifData* from);
// Moves what a loader read into the request's metadata record and stamps the
// item with the new count of such writes, so that a list knows which items'
// dates came since it last put them in order. The caller holds both loader locks.
void StoreRequestMetadata(ThumbnailRequest& request, CExifData* read);
// The count of metadata writes so far; the caller holds a loader lock.
uint64_t MetadataWriteCount();
