/*
 * Turns queued requests into thumbnails, folder pictures and metadata on two worker threads. A
 * worker copies the front request, checks that its sprite id is still alive, and does the file
 * work with no lock held. It then takes both loader locks, checks the id again and only then
 * writes into the item, because the item may have been freed during the read. A non-zero result is
 * posted to the requester. Frames use the try-lock paths, so a busy loader costs them a missed
 * turn and not a wait.
 */
#include "ui/photos/ThumbnailLoader.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "imagecore/codecs/CxFile.h"
#include "platform/FolderList.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/photos/PhotoList.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/UIResources.h"

// A null text is stored as an empty path.
void ThumbnailRequest::SetPath(const char16_t* text) { CopyStringEllipsis(path, kPathUnits, text ? text : u""); }

CHelpLoaderThread& FirstLoader() {
    static CHelpLoaderThread loader;
    return loader;
}

CHelpLoaderThread& SecondLoader() {
    static CHelpLoaderThread loader;
    return loader;
}

// Both results are taken before they are combined, so a first loader that fails to start does not
// keep the second from starting.
bool StartThumbnailLoaders() {
    const bool first = FirstLoader().Start();
    const bool second = SecondLoader().Start();
    return first && second;
}

// The first loader is joined before the second is told to stop, since its worker queues quality
// requests on the second.
void StopThumbnailLoaders() {
    FirstLoader().Stop();
    SecondLoader().Stop();
}

// The worker copies from m_folderPicture, so it must be joined before those pixels are released.
CHelpLoaderThread::~CHelpLoaderThread() {
    Stop();
    ReleasePixels(&m_folderPicture);
}

// Both stop flags are cleared before the thread exists, so a loader that was stopped can run
// again. Stop leaves the queues as they are, and requests still waiting are served after a
// restart.
bool CHelpLoaderThread::Start() {
    if (m_thread.IsRunning())
        return false;
    {
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        m_bStop = false;
    }
    m_stopReads = false;
    return m_thread.Start([this] { InitInstance(); });
}

void CHelpLoaderThread::Stop() {
    {
        // The flag is set under the lock the worker waits with. Otherwise the worker could test
        // its condition, miss the notification and sleep on while Join waits for it.
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        m_bStop = true;
    }
    m_stopReads = true;
    m_wake.notify_all();
    m_thread.Join();
}

bool CHelpLoaderThread::PushLocked(const ThumbnailRequest& request, bool folderQueue) {
    try {
        (folderQueue ? m_folderQueue : m_photoQueue).push_back(request);
    } catch (const std::bad_alloc&) {
        return false;  // asked again when the item is drawn again
    }
    return true;
}

void CHelpLoaderThread::Queue(const ThumbnailRequest& request, bool folderQueue) {
    bool queued;
    {
        std::lock_guard<plat::CRecursiveLock> g(m_lock);
        queued = PushLocked(request, folderQueue);
    }
    // Notified after the lock is released, so the woken worker does not run straight into it.
    if (queued)
        m_wake.notify_one();
}

namespace {

// Tries a lock for a few microseconds: long enough for a holder that runs,
// far shorter than a frame. A holder that outlasts that is off the processor,
// so for the next few milliseconds this thread only tries once.
bool TryLockBriefly(plat::CRecursiveLock& lock) {
    // Kept per thread, so one thread's failed attempt does not shorten another's. It starts at the
    // clock's epoch, which lets the first call spin the full 256 tries.
    thread_local std::chrono::steady_clock::time_point spinAgain{};
    const bool spin = std::chrono::steady_clock::now() >= spinAgain;
    for (int i = 0; i < (spin ? 256 : 1); ++i) {
        if (lock.TryLock())
            return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // A failed single try also moves the time on, so a thread that keeps failing at less than 3 ms
    // intervals stays at one try per call.
    spinAgain = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
    return false;
}

}  // namespace

// False also means that memory ran out while queueing; in both cases the caller has to ask again
// later.
bool CHelpLoaderThread::QueueIfFree(const ThumbnailRequest& request, bool folderQueue) {
    if (!TryLockBriefly(m_lock))
        return false;
    const bool queued = PushLocked(request, folderQueue);
    m_lock.Unlock();
    if (queued)
        m_wake.notify_one();
    return queued;
}

// With kBoth the result is all or nothing: when the second lock is busy the first is given back,
// so the object never keeps just one of the two. The order is that of CBothLoaderLocks.
CLoaderLocksIfFree::CLoaderLocksIfFree(Which which) {
    if (!TryLockBriefly(FirstLoader().m_lock))
        return;
    held_ = 1;
    if (which == kFirstOnly)
        return;
    if (TryLockBriefly(SecondLoader().m_lock)) {
        held_ = 2;
        return;
    }
    FirstLoader().m_lock.Unlock();
    held_ = 0;
}

CLoaderLocksIfFree::~CLoaderLocksIfFree() {
    if (held_ == 2)
        SecondLoader().m_lock.Unlock();
    if (held_ >= 1)
        FirstLoader().m_lock.Unlock();
}

// A request being processed still counts, because the worker removes it only when it is done.
size_t CHelpLoaderThread::Pending() {
    std::lock_guard<plat::CRecursiveLock> g(m_lock);
    return m_photoQueue.size() + m_folderQueue.size();
}

int32_t CHelpLoaderThread::InitInstance() {
    plat::LowerCurrentThreadPriority(plat::kBelowNormalNice);
    const CxStopScope stopReads(&m_stopReads);
    plat::CEvent* end = CreateThreadEndEvent();
    while (LiveRenderWindow.load()) {
        ThumbnailRequest request;
        bool fromPhotos;
        bool process = false;
        {
            std::unique_lock<plat::CRecursiveLock> lock(m_lock);
            m_wake.wait(lock, [this] { return m_bStop || !m_photoQueue.empty() || !m_folderQueue.empty(); });
            if (m_bStop)
                break;
            // The choice of queue is remembered for the removal below. A photo request may arrive
            // while a folder request is in work, and choosing again would then drop the wrong one.
            fromPhotos = !m_photoQueue.empty();
            request = fromPhotos ? m_photoQueue.front() : m_folderQueue.front();
        }
        {
            // Items are freed only under both loader locks: an id alive here
            // keeps the target alive while it is read.
            CBothLoaderLocks both;
            // A first-pass request is skipped when its target already has pixels, as when an item
            // was queued twice. Quality and metadata passes go on, since they usually meet a
            // target that is already filled.
            if (IsSpriteIdAlive(request.itemId) && request.target)
                process = request.kind != ThumbnailRequest::kFirstPass || !request.target->HasPixels();
        }
        if (process)
            ProcessRequest(request);
        {
            std::lock_guard<plat::CRecursiveLock> g(m_lock);
            std::deque<ThumbnailRequest>& queue = fromPhotos ? m_photoQueue : m_folderQueue;
            // New requests are only appended, so the front is still the one just handled.
            if (!queue.empty())
                queue.pop_front();
        }
    }
    if (end)
        end->Set();
    return 1;
}

int32_t CHelpLoaderThread::ProcessRequest(ThumbnailRequest& request) {
    if (request.kind < ThumbnailRequest::kFirstPass || request.kind > ThumbnailRequest::kMetadataPass ||
        !request.target)
        return 0;
    const int32_t result = request.kind == ThumbnailRequest::kMetadataPass
                               ? LoadMetadataRequest(request)
                               : LoadThumbnailRequest(this, request, request.kind == ThumbnailRequest::kQualityPass);
    // The parameter goes through uint32_t so that a negative value is not sign-extended: -1
    // arrives as 0xFFFFFFFF.
    if (result && request.requester && IsSpriteIdAlive(request.itemId))
        CSprite::PostSpriteMessageTo(request.requester, SM_THUMBNAIL_READY, uint64_t(uint32_t(request.messageParam)),
                                     reinterpret_cast<uint64_t>(this), request.requester);
    return result;
}

// The assignment copies plain pointers, so the order matters. The lists of both records are set
// aside first, and the old strings of `to` are freed before they are overwritten. Afterwards the
// string pointers in `from` are cleared, or its release would free strings that `to` now owns. Its
// own tag list is put back so that it is released with it.
void MoveExifValues(CExifData* to, CExifData* from) {
    std::vector<ExifTagItem*> keptTags = std::move(to->tags);
    ExifTagItem* keptComment = to->userComment;
    uint32_t keptBytes = to->keptTagBytes;
    std::vector<ExifTagItem*> fromTags = std::move(from->tags);
    FreeExifStrings(to);
    *to = *from;  // the string pointers change owner here
    to->tags = std::move(keptTags);
    to->userComment = keptComment;
    to->keptTagBytes = keptBytes;
    from->description = from->make = from->model = from->software = nullptr;
    from->artist = from->rightsNotice = from->photoTags = nullptr;
    from->userComment = nullptr;
    from->tags = std::move(fromTags);
    ReleaseExifData(from);
}

namespace {

uint64_t g_metadataWrites = 0;  // under both loader locks

bool IsAlive(const ThumbnailRequest& r) { return IsSpriteIdAlive(r.itemId); }

// A record counts as unread while the height and both denominators are zero; any one of them being
// set keeps later reads from replacing it.
bool MetadataUnread(const CExifData* m) {
    return m->height == 0 && m->exposureTime.denominator == 0 && m->fNumber.denominator == 0;
}

}  // namespace

void StoreRequestMetadata(ThumbnailRequest& request, CExifData* read) {
    MoveExifValues(request.metadata, read);
    ++g_metadataWrites;
    // Only a write into the item's own record stamps the item. The counter is raised first, so the
    // first stamp is 1.
    if (request.item && request.metadata == &request.item->m_metadata)
        request.item->m_nMetadataStamp = g_metadataWrites;
}

uint64_t MetadataWriteCount() { return g_metadataWrites; }

int32_t LoadThumbnailRequest(CHelpLoaderThread* loader, ThumbnailRequest& request, bool quality) {
    {
        // This loader's lock alone is enough here, because freeing an item takes both. An item no
        // longer on screen is dropped before any decoding.
        std::lock_guard<plat::CRecursiveLock> g(loader->m_lock);
        if (!IsAlive(request) || !request.item || !request.item->m_bOnScreen.load())
            return 0;
    }
    const ImageFileType type = ImageTypeFromExtension(request.path);
    OwnedBitmap32 picture;
    int32_t result;
    loader->m_nDecodes.fetch_add(1);
    // A path without a known image extension is treated as a folder.
    if (type == IMAGE_FILE_OTHER)
        result = LoadFolderThumbnail(loader, request.path, &picture);
    else
        result = LoadThumbnail(&loader->m_context, request.path, CHelpLoaderThread::kThumbnailSize, &picture, quality);
    // A picture whose reading was stopped is no picture of its file.
    if (CxStopRequested())
        return 0;
    // A file no decoder reads gets the failure picture, not a black square. A
    // folder's picture is its own: the flag then tells of its last photo.
    const bool unreadable = type != IMAGE_FILE_OTHER && loader->m_context.unreadable;
    if (result != kThumbnailFailed && picture.HasPixels() && !unreadable) {
        // Read outside the locks: a slow file never holds up the list.
        CExifData exif;
        bool haveExif = false;
        if (request.metadata && type != IMAGE_FILE_OTHER) {
            InitExifData(&exif);
            haveExif = ReadExif(&exif, request.path);
        }
        // Stays 0 when the item died during the read, which suppresses both the quality request
        // and the reply.
        int32_t written = 0;
        // The picture is moved in, and the one it replaces freed after the
        // locks: the list's frames only try them.
        OwnedBitmap32 replaced;
        {
            CBothLoaderLocks both;
            if (IsAlive(request)) {
                TakePixels(static_cast<Bitmap32*>(&replaced), request.target);
                TakePixels(request.target, static_cast<Bitmap32*>(&picture));
                written = result;
                // haveExif is set only when request.metadata is not null, so the pointer needs no
                // check here.
                if (haveExif && MetadataUnread(request.metadata))
                    StoreRequestMetadata(request, &exif);
            }
        }
        ReleaseExifData(&exif);
        // The embedded thumbnail is already in place and shown while the second loader decodes the
        // file. The copy carries no metadata pointer, so the metadata is not read a second time.
        if (result == kThumbnailFromExif && type != IMAGE_FILE_RAW && written) {
            ThumbnailRequest quality2 = request;
            quality2.kind = ThumbnailRequest::kQualityPass;
            quality2.metadata = nullptr;
            SecondLoader().Queue(quality2, false);
        }
        return written;
    }
    // The failure path. The blank square is prepared before the locks are taken, to keep the time
    // under them short.
    OwnedBitmap32 blank;
    const bool made = blank.Create(CHelpLoaderThread::kThumbnailSize, CHelpLoaderThread::kThumbnailSize);
    if (made)
        std::fill_n(blank.Row32(0), size_t(blank.width) * blank.height, 0u);
    CBothLoaderLocks both;
    if (!IsAlive(request))
        return 0;
    // The grid is told, so that it shows the broken-file tile instead of the placeholder.
    const Bitmap32* failure = loader->m_pFailurePicture;
    // Giving back kThumbnailDone makes ProcessRequest post the reply; the blank square below
    // returns 0 and is not announced.
    if (failure && failure->HasPixels())
        return request.target->CopyFrom(failure) ? kThumbnailDone : 0;
    if (made)
        request.target->CopyFrom(&blank);
    return 0;
}

int32_t LoadMetadataRequest(ThumbnailRequest& request) {
    {
        CBothLoaderLocks both;
        if (!IsAlive(request) || !request.metadata || !MetadataUnread(request.metadata))
            return 0;
    }
    // Read outside the locks, as a picture's metadata is.
    CExifData exif;
    InitExifData(&exif);
    int32_t written = 0;
    if (ReadExif(&exif, request.path)) {
        CBothLoaderLocks both;
        // Checked again because the other loader or a freed item may have changed things while the
        // file was read.
        if (IsAlive(request) && MetadataUnread(request.metadata)) {
            StoreRequestMetadata(request, &exif);
            written = 1;
        }
    }
    ReleaseExifData(&exif);
    return written;
}

int32_t LoadFolderThumbnail(CHelpLoaderThread* loader, const char16_t* folder, Bitmap32* out) {
    // The background is loaded once per loader and then copied for each folder. A failed load
    // leaves it empty, so the next folder request tries again.
    if (!loader->m_folderPicture.HasPixels()) {
        const std::u16string path = plat::JoinPath(UIResources().skinPaths.skinFolder, u"folderthumb.png");
        if (!loader->m_folderPicture.LoadFile(path.c_str()) || !loader->m_folderPicture.HasPixels()) {
            ReleasePixels(&loader->m_folderPicture);
            return 0;
        }
    }
    if (!out->CopyFrom(&loader->m_folderPicture))
        return 0;
    std::vector<plat::FolderEntry> entries;
    // A folder that cannot be listed still succeeds, with the bare background.
    if (!plat::ListFolder(folder ? folder : u"", entries))
        return 1;
    int32_t placed = 0;
    for (const plat::FolderEntry& e : entries) {
        if (placed >= 4 || CxStopRequested())
            break;
        if (e.isFolder)
            continue;
        const std::u16string path = plat::JoinPath(folder, e.name);
        const ImageFileType type = ImageTypeFromExtension(path.c_str());
        if (type == IMAGE_FILE_OTHER || type == IMAGE_FILE_RAW)
            continue;
        OwnedBitmap32 small;
        // The square of a file that cannot be read, or is too large to be,
        // stands for no picture: the fan shows photos only.
        LoadThumbnail(&loader->m_context, path.c_str(), CHelpLoaderThread::kFolderThumbSize, &small, false);
        // `placed` is both the count and the next position in the fan. A thumbnail that is turned
        // down adds 0, so the next photo takes the same place.
        if (small.HasPixels() && ThumbnailShowsPicture(loader->m_context))
            placed += PlaceFolderThumb(placed, &small, out);
    }
    return 1;
}

int32_t PlaceFolderThumb(int32_t n, const Bitmap32* thumbnail, Bitmap32* canvas) {
    // Answering 1 for an unusable canvas lets the caller's count reach four, so it does not decode
    // the whole folder for nothing.
    if (!canvas || !canvas->HasPixels() || canvas->width <= 197 || canvas->height <= 197)
        return 1;
    if (!thumbnail || !thumbnail->HasPixels())
        return 0;
    const uint32_t w = thumbnail->width, h = thumbnail->height;
    // Strips longer than 3:1 do not count: 64 x 21 is refused because 64 > 63, while 64 x 22
    // passes.
    if (w > 64 || h > 64 || uint64_t(w) > 3ull * h || uint64_t(h) > 3ull * w)
        return 0;
    if (n > 4)
        return 1;
    // Each photo sits 24 pixels further left and 16 lower than the one before, overlapping it: n =
    // 0 gives (130, 57), n = 3 gives (58, 105). The shorter side is then centred in a 64-pixel
    // square, so a 64 x 48 photo at n = 0 lands at (130, 65). For n from 0 to 4 the squares reach
    // at most x = 193 and y = 184, inside the smallest canvas accepted above.
    int32_t x = 130 - 24 * n, y = 57 + 16 * n;
    if (h < w)
        y += (64 - int32_t(h)) / 2;
    else
        x += (64 - int32_t(w)) / 2;
    AlphaBlendOnto(canvas, thumbnail, x, y, false, nullptr, 256);
    return 1;
}
