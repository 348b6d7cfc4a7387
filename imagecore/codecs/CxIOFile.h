// A codec stream over a C stdio stream. Callers open the FILE themselves and
// close it afterwards; a stream built without one owns nothing to close.
#pragma once

#include "imagecore/codecs/CxFile.h"

#include <cstdio>

class CxIOFile : public CxFile {
public:
    explicit CxIOFile(FILE* stream = nullptr) : stream_(stream), owns_(stream == nullptr) {}
    ~CxIOFile() override;
    CxIOFile(const CxIOFile&) = delete;
    CxIOFile& operator=(const CxIOFile&) = delete;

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

private:
    // Tells the thread's progress receiver that `bytes` more were read.
    void ReportRead(uint64_t bytes);

    FILE* stream_;
    bool owns_;
    uint64_t read_ = 0;            // bytes read, for the progress
    uint32_t bytesSinceReport_ = 0;
    int64_t fileSize_ = -1;        // -1: not yet asked
};
