/*
 * Implements a seekable byte stream over one memory block, either the caller's or its own. Reads
 * and writes share a single position, and a write passes through Store, which asks Grow for room
 * before it copies. The ownership flag decides whether the block may be reallocated and whether
 * Close frees it. A null block marks a closed stream, which refuses reads, writes and seeks.
 */
#include "imagecore/codecs/CxMemFile.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {
constexpr uint64_t kGrowStep = 4096;
constexpr uint64_t kMaxBytes = INT32_MAX;  // positions are 32-bit
}  // namespace

CxMemFile::CxMemFile(void* buffer, uint32_t size)
    : buffer_(static_cast<uint8_t*>(buffer)), size_(size), owns_(buffer == nullptr),
      position_(0), capacity_(size) {}

CxMemFile::~CxMemFile() { Close(); }

bool CxMemFile::Open() {
    if (buffer_)
        return false;
    buffer_ = static_cast<uint8_t*>(std::malloc(1));  // never null for a successful open
    if (!buffer_)
        return false;
    owns_ = true;
    size_ = 0;
    position_ = 0;
    // The single byte is not counted, so the first write goes through Grow, which reallocates it
    // to 4096 bytes.
    capacity_ = 0;
    return true;
}

uint8_t* CxMemFile::GetBuffer(bool detach) {
    if (detach)
        owns_ = false;
    return buffer_;
}

bool CxMemFile::Close() {
    if (buffer_ && owns_) {
        std::free(buffer_);
        buffer_ = nullptr;
        size_ = 0;
    }
    return true;
}

size_t CxMemFile::Read(void* buffer, size_t size, size_t count) {
    if (!buffer_ || !buffer || size == 0 || count == 0)
        return 0;
    if (position_ < 0 || uint32_t(position_) > size_)
        return 0;
    uint64_t n = uint64_t(size) * count;
    // A product that overflows is saturated, then cut to the bytes left.
    if (count > SIZE_MAX / size)
        n = UINT64_MAX;
    uint64_t left = size_ - uint32_t(position_);
    if (n > left)
        n = left;
    std::memcpy(buffer, buffer_ + position_, size_t(n));
    // The position moves by bytes, not whole items: with 10 bytes left, a request for 3 items of 4
    // copies 10 bytes and returns 2.
    position_ += int32_t(n);
    return size_t(n / size);
}

// Capacity grows by whole 4096-byte steps. A caller's block is never
// reallocated: it is not ours to move.
bool CxMemFile::Grow(uint64_t needed) {
    if (needed <= capacity_)
        return true;
    if (!owns_ || needed > kMaxBytes)
        return false;
    // Rounds the shortfall up: needing 5000 with 4096 allocated adds one step, giving 8192.
    uint64_t steps = (needed - capacity_ + kGrowStep - 1) / kGrowStep;
    uint64_t newCapacity = capacity_ + steps * kGrowStep;
    // Near the 32-bit limit a whole step would overshoot, so the exact size is taken.
    if (newCapacity > kMaxBytes)
        newCapacity = needed;
    void* block = std::realloc(buffer_, size_t(newCapacity));
    if (!block)
        return false;
    buffer_ = static_cast<uint8_t*>(block);
    capacity_ = uint32_t(newCapacity);
    return true;
}

// Writes bytes at the position; a gap left by a seek past the end is zeroed
// so that no stale memory ends up in the data.
bool CxMemFile::Store(const void* source, uint64_t bytes) {
    uint64_t end = uint64_t(position_) + bytes;
    // Must come first, since reallocation may move the block.
    if (!Grow(end))
        return false;
    // With 10 bytes of data and the position at 20, bytes 10 to 19 are cleared.
    if (uint32_t(position_) > size_)
        std::memset(buffer_ + size_, 0, uint32_t(position_) - size_);
    std::memcpy(buffer_ + position_, source, size_t(bytes));
    position_ = int32_t(end);
    // Overwriting earlier data leaves the size alone.
    if (uint32_t(position_) > size_)
        size_ = uint32_t(position_);
    return true;
}

size_t CxMemFile::Write(const void* buffer, size_t size, size_t count) {
    if (!buffer_ || !buffer || size == 0 || count == 0)
        return 0;
    // Dividing avoids overflow in the product; a write is all or nothing.
    if (count > kMaxBytes / size)
        return 0;
    return Store(buffer, uint64_t(size) * count) ? count : 0;
}

bool CxMemFile::Seek(int32_t offset, int origin) {
    if (!buffer_)
        return false;
    int64_t target;
    switch (origin) {
    case 0: target = offset; break;
    case 1: target = int64_t(position_) + offset; break;
    case 2: target = int64_t(size_) + offset; break;
    default: return false;
    }
    // A target past the data is allowed; Read then returns 0 and Error 1 until a seek back or a
    // write.
    if (target < 0 || target > int64_t(kMaxBytes))
        return false;
    position_ = int32_t(target);
    return true;
}

int32_t CxMemFile::Tell() { return buffer_ ? position_ : -1; }

int32_t CxMemFile::Size() { return buffer_ ? int32_t(size_) : -1; }

bool CxMemFile::Flush() { return buffer_ != nullptr; }

bool CxMemFile::Eof() { return !buffer_ || uint32_t(position_) >= size_; }

int32_t CxMemFile::Error() {
    if (!buffer_)
        return -1;
    return uint32_t(position_) > size_ ? 1 : 0;
}

bool CxMemFile::PutC(uint8_t c) { return buffer_ && Store(&c, 1); }

int32_t CxMemFile::GetC() {
    if (!buffer_ || Eof())
        return -1;
    return buffer_[position_++];
}
