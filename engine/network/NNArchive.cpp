/*
 * Copies raw bytes out of the input range or onto the output vector, refusing calls against the
 * archive's direction.
 */
#include "engine/network/NNArchive.h"

#include <cstring>
#include <new>

bool CNNArchive::Read(void* dst, size_t n) {
    // pos_ never passes size_, so the difference cannot wrap.
    if (!reading_ || n > size_ - pos_)
        return false;
    if (n) {
        std::memcpy(dst, in_ + pos_, n);
        pos_ += n;
    }
    return true;
}

bool CNNArchive::Write(const void* src, size_t n) {
    if (reading_)
        return false;
    const uint8_t* p = static_cast<const uint8_t*>(src);
    try {
        out_.insert(out_.end(), p, p + n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
