// A codec stream over a block of memory: either a caller's block, read in
// place and never freed or grown, or a block of its own opened empty with
// Open that grows in 4096-byte steps while an encoder writes. An encoder that
// succeeded hands its block to the caller with GetBuffer(true).
#pragma once

#include "imagecore/codecs/CxFile.h"

class CxMemFile : public CxFile {
public:
    // Over a caller's block of `size` bytes; owns nothing unless buffer is null.
    explicit CxMemFile(void* buffer = nullptr, uint32_t size = 0);
    ~CxMemFile() override;
    CxMemFile(const CxMemFile&) = delete;
    CxMemFile& operator=(const CxMemFile&) = delete;

    // Opens an empty stream with a block of its own; false when one is open.
    bool Open();
    // The block; with detach the stream gives up ownership (the caller frees
    // it with free()).
    uint8_t* GetBuffer(bool detach = true);

    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    bool Seek(int32_t offset, int origin) override;
    int32_t Tell() override;
    int32_t Size() override;
    bool Flush() override;
    bool Eof() override;
    int32_t Error() override;
    bool PutC(uint8_t c) override;
    int32_t GetC() override;

    uint32_t Capacity() const { return capacity_; }

private:
    bool Grow(uint64_t needed);
    bool Store(const void* source, uint64_t bytes);

    uint8_t* buffer_;
    uint32_t size_;      // valid data bytes
    bool owns_;
    int32_t position_;
    uint32_t capacity_;  // bytes allocated
};
