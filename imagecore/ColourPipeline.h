// The colour pipeline between 8-bit sRGB and the working space: 16 bits per
// channel, linear light, Adobe RGB (1998) primaries. A working pixel holds
// u16 B', G', R', A where G' is linear sRGB green and R', B' are mixed with it.
// The member conversions of the records are declared in
// imagecore/PixelRecords.h and defined in ColourPipeline.cpp.
#pragma once

#include "imagecore/PixelRecords.h"
#include "imagecore/codecs/CxRowSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Colour modes of Bitmap64::FromBitmap32.
constexpr int kColourModeSrgb = 1;      // sRGB into the working space
constexpr int kColourModeAdobeRgb = 2;  // linearised only, no mixing
// Any other mode only allocates; the caller fills the pixels.

// The four transfer tables, read-only views. They hold zeros until
// BuildColourTables has run; every function of this file builds them first.
extern const uint16_t (&SrgbToLinearTable)[256];
extern const uint16_t (&AdobeGammaToLinearTable)[256];
extern const uint8_t (&LinearToSrgbTable)[65536];
extern const uint8_t (&LinearToAdobeGammaTable)[65536];

// A working pixel's grey as 8-bit sRGB, (6 G' + 3 R' + B') / 10: the byte of
// Bitmap64::ToGreyPlane8, which the enlargement's colour merge relies on.
inline uint8_t GreyByte(const uint16_t* p) { return LinearToSrgbTable[(6 * p[1] + 3 * p[2] + p[0]) / 10]; }

// One pixel (B, G, R, A) to luma-chroma in place and back, exactly as the
// records' ToYCbCr and FromYCbCr convert each pixel: luma in R, Cb in G, Cr
// in B, with 10-bit integer weights. T is the channel type, kHalf the chroma
// offset (128 or 32768). For loops that convert on the way.
template <typename T, int kMax, int kHalf>
inline void PixelToYCbCr(T* q) {
    const int bl = q[0], g = q[1], r = q[2];
    const int y = (306 * r + 601 * g + 117 * bl) >> 10;
    const int cb = (((bl - y) * 579) >> 10) + kHalf;
    const int cr = (((r - y) * 730) >> 10) + kHalf;
    q[2] = T(y);
    q[1] = T(cb < 0 ? 0 : (cb > kMax ? kMax : cb));
    q[0] = T(cr < 0 ? 0 : (cr > kMax ? kMax : cr));
}
template <typename T, int kMax, int kHalf>
inline void PixelFromYCbCr(T* q) {
    const int y = q[2], cb = q[1], cr = q[0];
    const int r = y + ((1437 * cr - 1437 * kHalf) >> 10);
    const int g = y - ((731 * cr + 352 * cb - 1083 * kHalf) >> 10);
    const int bl = y + ((1812 * cb - 1812 * kHalf) >> 10);
    q[2] = T(r < 0 ? 0 : (r > kMax ? kMax : r));
    q[1] = T(g < 0 ? 0 : (g > kMax ? kMax : g));
    q[0] = T(bl < 0 ? 0 : (bl > kMax ? kMax : bl));
}
inline void PixelToYCbCr16(uint16_t* q) { PixelToYCbCr<uint16_t, 65535, 32768>(q); }
inline void PixelFromYCbCr16(uint16_t* q) { PixelFromYCbCr<uint16_t, 65535, 32768>(q); }

// Fills the tables once. Safe from any thread and any number of times: a
// caller returns only when the tables are complete.
void BuildColourTables();

// Converts every pixel of src into the same index of dst, which must already
// hold at least as many pixels. 0 when it does not or either has no pixels.
int SrgbToWorking(const Bitmap32* src, Bitmap64* dst);

// One working pixel (u16 B', G', R', A) as 8-bit sRGB B, G, R, A.
void WorkingPixelToBgra8(const uint16_t* pixel, uint8_t* out);

// An 8-bit Adobe RGB photo to 8-bit sRGB in place; alpha untouched.
int AdobeRgbToSrgb8(Bitmap32* bitmap);

// HSL of 16-bit B, G, R, A pixels in place: H in the R slot, S in G, L in B.
void RgbToHsl64(uint16_t* pixels, size_t count);
void HslToRgb64(uint16_t* pixels, size_t count);

// The rows Bitmap64::ToBitmap32 gives, made a group of bands at a time for an
// encoder, so that a large picture is saved without a whole 8-bit copy: the
// next group is diffused on a thread of its own while the encoder takes the
// rows of the last one. The picture must stay unchanged while rows are taken.
class CDiffusedRows : public CxRowSource {
public:
    CDiffusedRows(const Bitmap64& picture, bool withAlpha);
    ~CDiffusedRows() override;
    const uint8_t* NextRow() override;

private:
    struct Pipeline;
    std::unique_ptr<Pipeline> pipeline_;
};
