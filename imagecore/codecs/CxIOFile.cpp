#include "imagecore/codecs/CxIOFile.h"

#include <algorithm>
#include <climits>

CxIOFile::~CxIOFile() {
    if (owns_ && stream_)
        std::fclose(stream_);
}

bool CxIOFile::Close() {
    if (!stream_ || !owns_)
        return true;
    int rc = std::fclose(stream_);
    stream_ = nullptr;
    return rc == 0;
}

namespace {
thread_local const std::atomic<bool>* t_stop = nullptr;
}

CxStopScope::CxStopScope(const std::atomic<bool>* stop) : outer_(t_stop) { t_stop = stop; }

CxStopScope::~CxStopScope() { t_stop = outer_; }

const std::atomic<bool>* CxThreadStop() { return t_stop; }

// A large read goes a megabyte at a time, so that a stop ends it too.
size_t CxIOFile::Read(void* buffer, size_t size, size_t count) {
    if (!stream_ || !buffer || size == 0)
        return 0;
    constexpr size_t kPieceBytes = size_t(1) << 20;
    const size_t itemsPerPiece = std::max<size_t>(1, kPieceBytes / size);
    auto* at = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count && !CxStopRequested()) {
        const size_t want = std::min(itemsPerPiece, count - done);
        const size_t got = std::fread(at + done * size, size, want, stream_);
        done += got;
        if (got < want)
            break;
    }
    return done;
}

size_t CxIOFile::Write(const void* buffer, size_t size, size_t count) {
    if (!stream_ || !buffer)
        return 0;
    return std::fwrite(buffer, size, count, stream_);
}

bool CxIOFile::Seek(int32_t offset, int origin) {
    if (!stream_)
        return false;
    return std::fseek(stream_, offset, origin) == 0;
}

// Positions beyond what 32 bits hold are reported as failures.
static int32_t Position32(long pos) { return (pos < 0 || pos > INT32_MAX) ? -1 : int32_t(pos); }

int32_t CxIOFile::Tell() {
    if (!stream_)
        return 0;
    return Position32(std::ftell(stream_));
}

int32_t CxIOFile::Size() {
    if (!stream_)
        return -1;
    long pos = std::ftell(stream_);
    if (pos < 0 || std::fseek(stream_, 0, SEEK_END) != 0)
        return -1;
    long size = std::ftell(stream_);
    std::fseek(stream_, pos, SEEK_SET);
    return Position32(size);
}

bool CxIOFile::Flush() { return stream_ && std::fflush(stream_) == 0; }

bool CxIOFile::Eof() { return !stream_ || std::feof(stream_) != 0; }

int32_t CxIOFile::Error() { return stream_ ? std::ferror(stream_) : -1; }

bool CxIOFile::PutC(uint8_t c) { return stream_ && std::fputc(c, stream_) == c; }

int32_t CxIOFile::GetC() { return stream_ && !CxStopRequested() ? std::fgetc(stream_) : -1; }
