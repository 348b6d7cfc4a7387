// The byte stream every codec reads and writes through, so that one decoder
// or encoder serves a disk file and a block of memory alike. Positions and
// sizes are 32-bit: data of 2 GiB and more is outside what streams support.
// Failures are return values (false, 0 or -1); nothing throws.
#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

class CxFile {
public:
    virtual ~CxFile() = default;

    virtual bool Close() = 0;
    // Number of whole items read or written.
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
    // origin: 0 from the start, 1 from the current position, 2 from the end.
    virtual bool Seek(int32_t offset, int origin) = 0;
    virtual int32_t Tell() = 0;
    virtual int32_t Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    virtual int32_t Error() = 0;
    virtual bool PutC(uint8_t c) { return Write(&c, 1, 1) == 1; }
    // The byte 0..255, or -1 at the end or on failure.
    virtual int32_t GetC() = 0;
};

// Seeks to a position computed in 64 bits from file fields; false when it
// does not fit the stream's 32-bit positions.
inline bool SeekAbsolute(CxFile* file, int64_t position) {
    return position >= 0 && position <= INT32_MAX && file->Seek(int32_t(position), 0);
}

// A worker that must end promptly whatever file it is reading (a thumbnail
// loader when the window closes) gives its stop flag to the work of its own
// thread for as long as this scope lives. Once the flag is set, CxIOFile
// reads give nothing (a large read ends within a megabyte), and every
// decoder, Resize and row hand-over ends as cancelled within a row, strip or
// band (CxImage::Cancelled). Scopes nest; the flag must outlive the scope.
class CxStopScope {
public:
    explicit CxStopScope(const std::atomic<bool>* stop);
    ~CxStopScope();
    CxStopScope(const CxStopScope&) = delete;
    CxStopScope& operator=(const CxStopScope&) = delete;

private:
    const std::atomic<bool>* outer_;
};

// The calling thread's stop flag, or null outside any CxStopScope.
const std::atomic<bool>* CxThreadStop();
// Whether the calling thread's stop flag is set.
inline bool CxStopRequested() {
    const std::atomic<bool>* stop = CxThreadStop();
    return stop && stop->load(std::memory_order_relaxed);
}
