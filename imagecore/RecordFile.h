// The file object the document, layer, pixel and plane records are written to
// and read from: a seekable byte stream whose Read returns the bytes it
// delivered. Two kinds: over an open disk file (history files, projects) and
// over memory (a project handed over in a block, tests, fuzzing). Positions
// and lengths are 64-bit; failures are return values.
#pragma once

#include "platform/File.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CRecordFile {
public:
    virtual ~CRecordFile() = default;

    // Bytes actually read: fewer than asked at the end of the data.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes all bytes or fails.
    virtual bool Write(const void* buffer, size_t count) = 0;
    virtual int64_t GetPosition() const = 0;
    // From the start; false for a negative position or a failed seek.
    virtual bool Seek(int64_t position) = 0;
    // -1 when unknown.
    virtual int64_t GetLength() const = 0;

    // Bytes between the position and the end: the most that any size field
    // read from here can honestly describe. 0 when unknown.
    uint64_t Remaining() const;

    // Reads exactly count bytes; false on a short read.
    bool ReadAll(void* buffer, size_t count) { return Read(buffer, count) == count; }
};

// Over a disk file the caller opened (and closes).
class CRecordDiskFile final : public CRecordFile {
public:
    explicit CRecordDiskFile(plat::CFile& file) : file_(file) {}

    size_t Read(void* buffer, size_t count) override { return file_.Read(buffer, count); }
    bool Write(const void* buffer, size_t count) override { return file_.Write(buffer, count); }
    int64_t GetPosition() const override { return file_.GetPosition(); }
    bool Seek(int64_t position) override {
        return position >= 0 && file_.Seek(position, plat::CFile::begin) == position;
    }
    int64_t GetLength() const override { return file_.GetLength(); }

private:
    plat::CFile& file_;
};

// Over memory: either the caller's bytes, read in place and never written, or
// a growing block of its own.
class CRecordMemFile final : public CRecordFile {
public:
    CRecordMemFile() = default;  // empty, writable
    CRecordMemFile(const uint8_t* data, size_t size) : data_(data), size_(size), readOnly_(true) {}

    size_t Read(void* buffer, size_t count) override;
    bool Write(const void* buffer, size_t count) override;
    int64_t GetPosition() const override { return int64_t(position_); }
    bool Seek(int64_t position) override;
    int64_t GetLength() const override { return int64_t(readOnly_ ? size_ : own_.size()); }

    // The bytes written so far (a writable stream).
    const std::vector<uint8_t>& Bytes() const { return own_; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool readOnly_ = false;
    std::vector<uint8_t> own_;
    size_t position_ = 0;
};
