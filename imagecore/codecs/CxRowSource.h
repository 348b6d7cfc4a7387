// A picture handed to an encoder a row at a time, top row first, as 8-bit
// B, G, R, A pixels, so that a large picture is written without a whole
// codec image of it. An encoder that takes rows writes the same bytes as from
// the 24-bit image of those pixels (with their alpha as its alpha plane when
// `alpha` is set, else without one) under the settings of its own info block.
#pragma once

#include <cstdint>

struct Bitmap32;

class CxRowSource {
public:
    CxRowSource(uint32_t w, uint32_t h, bool withAlpha) : width(w), height(h), alpha(withAlpha) {}
    virtual ~CxRowSource() = default;
    CxRowSource(const CxRowSource&) = delete;
    CxRowSource& operator=(const CxRowSource&) = delete;

    // The next row (width x 4 bytes, valid until the next call), or null when
    // the rows are used up or could not be made.
    virtual const uint8_t* NextRow() = 0;

    const uint32_t width, height;
    const bool alpha;
};

// The rows of a pixel record as they lie in it.
class CxRecordRows : public CxRowSource {
public:
    CxRecordRows(const Bitmap32& record, bool withAlpha);
    const uint8_t* NextRow() override;

private:
    const uint8_t* pixels_;
    uint32_t next_ = 0;
};
