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

// How far a work has come, told to whoever shows it: `done` of `total`
// (units of the reporter's own, bytes or rows), from the work's thread.
class CxProgress {
public:
    virtual ~CxProgress() = default;
    virtual void Report(uint64_t done, uint64_t total) = 0;
};

// A worker that shows how far its work has come (a save or load under the
// window's busy indicator) gives a receiver to the work of its own thread for
// as long as this scope lives. Reads of a file (CxIOFile) report the bytes
// read of the file's size, the rows of a working picture given to an encoder
// (CDiffusedRows) the rows given of its height, and an operation run on the
// thread its percent (CAlgorithm::SetProgress); a load divides its time into
// parts (CxProgressPart). Scopes nest; the receiver must outlive the scope.
class CxProgressScope {
public:
    explicit CxProgressScope(CxProgress* receiver);
    ~CxProgressScope();
    CxProgressScope(const CxProgressScope&) = delete;
    CxProgressScope& operator=(const CxProgressScope&) = delete;

private:
    CxProgress* outer_;
};

// A part of a work that tells its progress: what is told within the part's
// scope counts as the share `from`..`to` percent of the whole, and the part's
// end as `to`. Nothing while the thread has no receiver.
class CxProgressPart : public CxProgress {
public:
    CxProgressPart(uint32_t from, uint32_t to);
    ~CxProgressPart() override;
    CxProgressPart(const CxProgressPart&) = delete;
    CxProgressPart& operator=(const CxProgressPart&) = delete;
    void Report(uint64_t done, uint64_t total) override;

private:
    CxProgress* outer_;
    uint32_t from_, to_;
};

// Tells the calling thread's receiver, if it has one.
void CxReportProgress(uint64_t done, uint64_t total);
// Whether the calling thread has a receiver.
bool CxProgressWanted();

// The calling thread's stop flag, or null outside any CxStopScope.
const std::atomic<bool>* CxThreadStop();
// Whether the calling thread's stop flag is set.
inline bool CxStopRequested() {
    const std::atomic<bool>* stop = CxThreadStop();
    return stop && stop->load(std::memory_order_relaxed);
}
