/*
 * Puts the codecs' stream calls over a stdio FILE and keeps two pointers per thread, a stop flag
 * and a progress receiver, so that code deep in a decode finds them without being handed them.
 * Scope objects set a pointer when built and put the former one back when destroyed, so they must
 * nest and end on the thread that made them. Read and GetC look for a stop before taking bytes,
 * and ReportRead turns the bytes they took into progress through the file.
 */
#include "imagecore/codecs/CxIOFile.h"

#include <sys/stat.h>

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
thread_local CxProgress* t_progress = nullptr;
}

CxStopScope::CxStopScope(const std::atomic<bool>* stop) : outer_(t_stop) { t_stop = stop; }

CxStopScope::~CxStopScope() { t_stop = outer_; }

const std::atomic<bool>* CxThreadStop() { return t_stop; }

CxProgressScope::CxProgressScope(CxProgress* receiver) : outer_(t_progress) { t_progress = receiver; }

CxProgressScope::~CxProgressScope() { t_progress = outer_; }

CxProgressPart::CxProgressPart(uint32_t from, uint32_t to) : outer_(t_progress), from_(from), to_(std::max(from, to)) {
    if (outer_)
        t_progress = this;
}

// Reports the part as finished even if its work told less, so the next part starts from a full
// bar.
CxProgressPart::~CxProgressPart() {
    if (!outer_)
        return;
    t_progress = outer_;
    outer_->Report(to_, 100);
}

// Maps the part onto its share of the outer range without dividing: for a part from 20 to 60, 1 of
// 4 done becomes 20 * 4 + 40 * 1 = 120 of 400, or 30 percent. Here outer_ is set, since the
// constructor installs the part only then.
void CxProgressPart::Report(uint64_t done, uint64_t total) {
    if (total > 0)
        outer_->Report(from_ * total + (to_ - from_) * std::min(done, total), 100 * total);
}

void CxReportProgress(uint64_t done, uint64_t total) {
    if (CxProgress* receiver = t_progress)
        receiver->Report(done, total);
}

bool CxProgressWanted() { return t_progress != nullptr; }

void CxIOFile::ReportRead(uint64_t bytes) {
    read_ += bytes;
    // The file is asked for its size once; 0 stands for a failed or empty answer and silences the
    // reports.
    if (fileSize_ < 0) {
        struct stat info {};
        fileSize_ = ::fstat(::fileno(stream_), &info) == 0 && info.st_size > 0 ? int64_t(info.st_size) : 0;
    }
    // Bytes read again after a seek count twice, hence the cap at the file's size.
    if (fileSize_ > 0)
        CxReportProgress(std::min<uint64_t>(read_, uint64_t(fileSize_)), uint64_t(fileSize_));
}

// A large read goes a megabyte at a time, so that a stop ends it too.
size_t CxIOFile::Read(void* buffer, size_t size, size_t count) {
    if (!stream_ || !buffer || size == 0)
        return 0;
    constexpr size_t kPieceBytes = size_t(1) << 20;
    // Items of 3 bytes go 349525 at a time; one larger than a megabyte goes alone.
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
    if (done > 0 && CxProgressWanted())
        ReportRead(uint64_t(done) * size);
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
    // The position is kept and put back, so asking the size does not disturb reading.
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

int32_t CxIOFile::GetC() {
    if (!stream_ || CxStopRequested())
        return -1;
    const int32_t c = std::fgetc(stream_);
    // Byte by byte, the progress is told every 64 KiB.
    if (c >= 0 && CxProgressWanted() && (++bytesSinceReport_ & 0xFFFF) == 0)
        ReportRead(0x10000);
    return c;
}
