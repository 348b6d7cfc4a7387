#include "imagecore/codecs/CxIOFile.h"

#include <sys/mman.h>
#include <sys/stat.h>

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

size_t CxIOFile::Read(void* buffer, size_t size, size_t count) {
    if (!stream_ || !buffer || CxStopRequested())
        return 0;
    return std::fread(buffer, size, count, stream_);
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

// Only a regular file of up to the streams' 32-bit sizes: a pipe or device
// has no bytes to map, and no position beyond 2 GiB is read anyway.
const uint8_t* CxIOFile::MapBytes(size_t* size) {
    *size = 0;
    struct stat info;
    if (!stream_ || fstat(fileno(stream_), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        info.st_size > INT32_MAX)
        return nullptr;
    void* bytes = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fileno(stream_), 0);
    if (bytes == MAP_FAILED)
        return nullptr;
    *size = size_t(info.st_size);
    return static_cast<const uint8_t*>(bytes);
}

void CxIOFile::ReleaseBytes(const uint8_t* bytes, size_t size) {
    if (bytes && size)
        munmap(const_cast<uint8_t*>(bytes), size);
}
