/*
 * Works out how many bytes a stream has left, and implements the in-memory stream, whose reads and
 * writes share one position.
 */
#include "imagecore/RecordFile.h"

#include <algorithm>
#include <cstring>

uint64_t CRecordFile::Remaining() const {
    const int64_t length = GetLength(), position = GetPosition();
    // A position past the end gives 0; the bare subtraction would wrap to a huge count.
    return length >= 0 && position >= 0 && length > position ? uint64_t(length - position) : 0;
}

size_t CRecordMemFile::Read(void* buffer, size_t count) {
    const uint8_t* data = readOnly_ ? data_ : own_.data();
    const size_t size = readOnly_ ? size_ : own_.size();
    // Seek may have gone past the end, where size - position_ would wrap.
    if (position_ >= size)
        return 0;
    const size_t n = std::min(count, size - position_);
    std::memcpy(buffer, data + position_, n);
    position_ += n;
    return n;
}

bool CRecordMemFile::Write(const void* buffer, size_t count) {
    if (readOnly_)
        return false;
    try {
        // Grows only, so overwriting keeps the tail; with 4 bytes held, writing 2 at position 6
        // gives 8, bytes 4 and 5 zero.
        if (own_.size() < position_ + count)
            own_.resize(position_ + count);
    } catch (...) {
        return false;
    }
    if (count)
        std::memcpy(own_.data() + position_, buffer, count);
    position_ += count;
    return true;
}

bool CRecordMemFile::Seek(int64_t position) {
    // Past the end is allowed, as in a file: a write there fills the gap.
    if (position < 0)
        return false;
    position_ = size_t(position);
    return true;
}
