#include "imagecore/PixelRecords.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint64_t kLargeBlock = uint64_t(4) << 20;

// The last large block given back waits for the next record of its size: a
// folder of one camera's photos, or photos opened one after another, are then
// decoded into memory already faulted in rather than into fresh pages that
// the kernel must map and zero first. One block at most, and none beyond kRecycleMax.
constexpr uint64_t kRecycleMax = uint64_t(128) << 20;
// A block serves a request it exceeds by no more than this (the heap rounds
// large blocks up to whole pages).
constexpr uint64_t kRecycleSlack = uint64_t(64) << 10;

struct RecycledBlock {
    std::mutex lock;
    void* block = nullptr;
    uint64_t bytes = 0;  // usable size
};

// Never destroyed: records released by other static destructors still come here.
RecycledBlock& Recycled() {
    static RecycledBlock* recycled = new RecycledBlock;
    return *recycled;
}

void* TakeRecycled(uint64_t bytes) {
    if (bytes < kLargeBlock || bytes > kRecycleMax)
        return nullptr;
    RecycledBlock& r = Recycled();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.block || r.bytes < bytes || r.bytes - bytes > kRecycleSlack)
        return nullptr;
    void* block = r.block;
    r.block = nullptr;
    // A block comes back as a fresh one would: zeroed. Decoders that leave
    // rows a short file does not fill must never show another photo's pixels,
    // and clearing pages already mapped still costs far less than faulting in
    // new ones.
    std::memset(block, 0, bytes);
    return block;
}

}  // namespace

void* AllocPixelMemory(int32_t size) {
    uint64_t bytes = size < 0 ? uint64_t(-int64_t(size)) : uint64_t(size);
    if (void* block = TakeRecycled(bytes))
        return block;
    void* block = std::malloc(bytes ? bytes : 1);
    AdviseLargePixelBlock(block, bytes);
    return block;
}

void FreePixelMemory(void* block) {
    const uint64_t bytes = block ? malloc_usable_size(block) : 0;
    if (bytes >= kLargeBlock && bytes <= kRecycleMax + kRecycleSlack) {
        RecycledBlock& r = Recycled();
        std::unique_lock<std::mutex> hold(r.lock);
        std::swap(r.block, block);
        r.bytes = bytes;
    }
    std::free(block);  // the block that waited before, if any
}

namespace {

// The whole pages of a large block, or false for a small one.
bool LargeBlockPages(void* block, uint64_t bytes, uintptr_t* start, uintptr_t* end) {
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    *start = (uintptr_t(block) + page - 1) & ~(page - 1);
    *end = (uintptr_t(block) + bytes) & ~(page - 1);
    return block && bytes >= kLargeBlock && *end > *start;
}

}  // namespace

void AdviseLargePixelBlock(void* block, uint64_t bytes) {
    uintptr_t start, end;
    if (LargeBlockPages(block, bytes, &start, &end))
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint
}

void WarmLargePixelBlock(void* block, uint64_t bytes) {
    uintptr_t start, end;
    if (!LargeBlockPages(block, bytes, &start, &end))
        return;
    try {
        std::thread([start, end] {
            // Only a hint: without it the writer faults the pages in itself.
            madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
        }).detach();
    } catch (...) {  // no thread to spare: the same
    }
}

namespace {

// Allocation bytes for a record, or 0 when it would not fit the records'
// 32-bit size (byte size below 2^31, and the 16 spare bytes on top).
uint64_t AllocationBytes(uint32_t w, uint32_t h, uint32_t bpp) {
    uint64_t bytes = uint64_t(w) * h * bpp;
    if (bytes + 16 > uint64_t(INT32_MAX))
        return 0;
    return bytes + 16;
}

template <typename T>
T* AlignPixels(void* block) {
    uintptr_t p = reinterpret_cast<uintptr_t>(block);
    return reinterpret_cast<T*>((p & ~uintptr_t(15)) + 16);
}

template <typename R>
int CreateRecord(R* r, uint32_t w, uint32_t h, bool zeroToOne, bool setCount) {
    if (zeroToOne) {
        if (w == 0) w = 1;
        if (h == 0) h = 1;
    }
    if (r->pixels && r->width == w && r->height == h)
        return 1;
    if (r->raw)
        FreePixelMemory(r->raw);
    r->raw = nullptr;
    r->pixels = nullptr;
    r->width = r->height = r->byteSize = 0;
    if (setCount)
        r->pixelCount = 0;
    uint64_t bytes = AllocationBytes(w, h, R::kBytesPerPixel);
    if (bytes == 0)
        return 0;
    void* block = AllocPixelMemory(int32_t(bytes));
    if (!block)
        return 0;
    r->raw = block;
    r->pixels = AlignPixels<std::remove_pointer_t<decltype(r->pixels)>>(block);
    r->width = w;
    r->height = h;
    r->byteSize = uint32_t(bytes - 16);
    if (setCount)
        r->pixelCount = w * h;
    return 1;
}

// Copies the pixels of src into r. A failed copy leaves r as it was: a new
// block is made before the old one is given up.
template <typename R>
int CopyRecord(R* r, const R* src) {
    if (!src || !src->pixels)
        return 0;
    if (src == r)
        return 1;
    if (r->pixels && r->byteSize == src->byteSize) {
        r->width = src->width;
        r->height = src->height;
        r->pixelCount = src->pixelCount;
    } else {
        R fresh;
        if (!CreateRecord(&fresh, src->width, src->height, true, true))
            return 0;
        if (r->raw)
            FreePixelMemory(r->raw);
        r->raw = fresh.raw;
        r->pixels = fresh.pixels;
        r->width = fresh.width;
        r->height = fresh.height;
        r->byteSize = fresh.byteSize;
        r->pixelCount = fresh.pixelCount;
        fresh.raw = nullptr;
        fresh.pixels = nullptr;
    }
    std::memcpy(r->pixels, src->pixels, src->byteSize);
    return 1;
}

template <typename R>
int ReleaseRecord(R* r) {
    if (!r)
        return 0;
    if (r->pixels && r->raw)
        FreePixelMemory(r->raw);
    r->raw = nullptr;
    r->pixels = nullptr;
    r->width = r->height = r->byteSize = r->pixelCount = 0;
    return 0;
}

}  // namespace

int Bitmap32::Create(uint32_t w, uint32_t h) { return CreateRecord(this, w, h, true, true); }
int Bitmap64::Create(uint32_t w, uint32_t h) { return CreateRecord(this, w, h, true, true); }
int Plane8::Create(uint32_t w, uint32_t h) { return CreateRecord(this, w, h, true, false); }
int Plane16::Create(uint32_t w, uint32_t h) { return CreateRecord(this, w, h, false, true); }

int Bitmap32::CopyFrom(const Bitmap32* src) { return CopyRecord(this, src); }
int Bitmap64::CopyFrom(const Bitmap64* src) { return CopyRecord(this, src); }

namespace {

template <typename Record, typename Channel>
bool AnyAlphaBelow(const Record& record, Channel opaque) {
    const uint64_t count = uint64_t(record.width) * record.height;
    for (uint64_t i = 0; record.pixels && i < count; ++i)
        if (record.pixels[i * 4 + 3] != opaque)
            return true;
    return false;
}

}  // namespace

bool Bitmap32::HasTransparency() const { return AnyAlphaBelow(*this, uint8_t(255)); }
bool Bitmap64::HasTransparency() const { return AnyAlphaBelow(*this, uint16_t(0xFFFF)); }

int Bitmap64::CopyRectOnWhite(Bitmap64* target, int32_t left, int32_t top, int32_t right, int32_t bottom) const {
    const int64_t w = int64_t(right) - left, h = int64_t(bottom) - top;
    if (!target || target == this || w <= 0 || h <= 0 || w > UINT32_MAX || h > UINT32_MAX ||
        !target->Create(uint32_t(w), uint32_t(h)))
        return 0;
    std::fill_n(target->pixels, size_t(w) * size_t(h) * 4, uint16_t(0xFFFF));
    if (!pixels)
        return 1;
    // The part of the rectangle inside the picture.
    const int64_t x0 = std::max<int64_t>(left, 0), x1 = std::min<int64_t>(right, width);
    const int64_t y0 = std::max<int64_t>(top, 0), y1 = std::min<int64_t>(bottom, height);
    for (int64_t y = y0; y < y1 && x0 < x1; ++y)
        std::memcpy(target->Row(uint32_t(y - top)) + (x0 - left) * 4, Row(uint32_t(y)) + x0 * 4,
                    size_t(x1 - x0) * 8);
    return 1;
}

int ReleasePixels(Bitmap32* r) { return ReleaseRecord(r); }
int ReleasePixels(Bitmap64* r) { return ReleaseRecord(r); }
int ReleasePixels(Plane8* r) { return ReleaseRecord(r); }
int ReleasePixels(Plane16* r) { return ReleaseRecord(r); }

int Plane8::Release() {
    if (raw)
        FreePixelMemory(raw);
    raw = nullptr;
    pixels = nullptr;
    return 0;
}

int Plane8::CopyFrom(const Plane8* src) {
    if (!src)
        return 0;
    if (src == this)
        return 1;
    if (!src->pixels) {
        ReleasePixels(this);
        return 1;
    }
    Plane8 copy;
    if (!copy.Create(src->width, src->height))
        return 0;
    std::memcpy(copy.pixels, src->pixels, size_t(src->width) * src->height);
    TakePixels(this, &copy);
    return 1;
}

int Plane8::FromRedChannel(const Bitmap32* src) {
    if (!src || !src->pixels || !Create(src->width, src->height))
        return 0;
    size_t n = size_t(width) * height;
    for (size_t i = 0; i < n; ++i)
        pixels[i] = src->pixels[i * 4 + 2];
    return 1;
}

int Plane16::FromChannel(const Bitmap64* src, int channel) {
    if (!src || !src->pixels || channel < 0 || channel > 3 || !Create(src->width, src->height))
        return 0;
    size_t n = size_t(width) * height;
    for (size_t i = 0; i < n; ++i)
        pixels[i] = src->pixels[i * 4 + size_t(channel)];
    return 1;
}

int Plane8::AddMask(const Plane8* other) {
    if (!other || !other->pixels)
        return 0;
    if (pixels && width == other->width && height == other->height) {
        size_t n = size_t(width) * height;
        for (size_t i = 0; i < n; ++i) {
            unsigned o = other->pixels[i];
            if (o > 0) {
                unsigned m = pixels[i];
                pixels[i] = uint8_t(m + (255 - m) * o / 255);
            }
        }
        return 1;
    }
    if (!Create(other->width, other->height))
        return 0;
    std::memcpy(pixels, other->pixels, size_t(width) * height);
    return 1;
}

void Bitmap32List::Clear() {
    for (Bitmap32* b : items_) {
        ReleasePixels(b);
        delete b;
    }
    items_.clear();
}

void Bitmap32List::Free() {
    Clear();
    std::vector<Bitmap32*>().swap(items_);
}

int Bitmap32List::AppendOwned(Bitmap32* owned) {
    if (!owned)
        return 0;
    items_.push_back(owned);
    return 1;
}

int Bitmap32List::AppendCopy(const Bitmap32* src) {
    Bitmap32* copy = new (std::nothrow) Bitmap32;
    if (!copy)
        return 0;
    copy->CopyFrom(src);  // an empty source appends an empty record
    items_.push_back(copy);
    return 1;
}

int Bitmap32List::AppendCopies(const Bitmap32List* other) {
    if (!other)
        return 0;
    // Indexed, with the count taken first, so that appending a list to itself works.
    size_t n = other->items_.size();
    for (size_t i = 0; i < n; ++i)
        if (!AppendCopy(other->items_[i]))
            return 0;
    return 1;
}

// The text may lie inside the buffer (a field shortened in place): moved, not copied.
void CopyStringEllipsis(char16_t* buffer, size_t size, const char16_t* text) {
    if (!buffer || size == 0)
        return;
    if (!text) {
        buffer[0] = 0;
        return;
    }
    size_t len = 0;
    while (text[len])
        ++len;
    if (len + 1 < size) {
        std::memmove(buffer, text, len * sizeof(char16_t));
        buffer[len] = 0;
        return;
    }
    if (size < 3) {
        // No room for the dots: keep what fits.
        size_t keep = size - 1;
        if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
            --keep;
        std::memmove(buffer, text, keep * sizeof(char16_t));
        buffer[keep] = 0;
        return;
    }
    size_t keep = size - 3;
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF)
        --keep;  // do not split a surrogate pair
    std::memmove(buffer, text, keep * sizeof(char16_t));
    buffer[keep] = u'.';
    buffer[keep + 1] = u'.';
    buffer[keep + 2] = 0;
}
