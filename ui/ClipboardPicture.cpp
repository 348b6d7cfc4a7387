/*
 * Turns clipboard bitmaps into a 32-bit picture and then into the caller's working-space bitmap.
 * PasteImageFromClipboard picks a source, the process's own CF_DIB or CF_DIBV5 block first and the
 * desktop's PNG or BMP after them. A BMP file is reduced to a block plus a pixel offset, so
 * ParseClipboardDib checks the layout for every source but PNG. It describes the checked rows in a
 * DibRows, whose Copy writes the pixels and reports whether the stored alphas were all alike,
 * which decides if they are kept. DibRows checks nothing itself, so it must not be filled from
 * unchecked fields.
 */
#include "ui/ClipboardPicture.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "imagecore/ColourPipeline.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/Resample.h"
#include "imagecore/codecs/CxImagePNG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/ByteOrder.h"
#include "platform/Clipboard.h"
#include "ui/Clipboard.h"
#include "ui/MessageBoxService.h"
#include "ui/resources/StringTable.h"

namespace {

constexpr uint32_t kDibInfoHeaderBytes = 40;
constexpr uint32_t kDibMasksEnd = 52;  // three u32 masks from offset 40
constexpr uint32_t kDibPlain = 0;
constexpr uint32_t kDibBitfields = 3;
constexpr size_t kBmpFileHeaderBytes = 14;

// The byte of a 32-bit pixel a mask selects; -1 unless it is one whole byte.
int DibMaskByte(uint32_t mask) {
    // Mask 0x00FF0000 matches at i = 2, so that channel is byte 2 of the stored pixel; 0x7C00 or 0
    // matches nothing and gives -1.
    for (int i = 0; i < 4; ++i)
        if (mask == 0xFFu << (8 * i))
            return i;
    return -1;
}

// Copies the checked rows into `out`, top row first.
struct DibRows {
    const uint8_t* first;  // the first stored row
    // Distance in bytes between the starts of two stored rows, padding included.
    uint64_t stride;
    uint32_t width, height;
    bool bottomUp;
    uint32_t bits;
    int blue, green, red;  // byte of each channel in a stored pixel
    bool keepAlpha;        // 32-bit plain: the fourth byte is alpha

    // For a bottom-up block of height 3, output row 0 is stored row 2 and output row 2 is stored
    // row 0.
    const uint8_t* Stored(uint32_t row) const { return first + stride * (bottomUp ? height - 1 - row : row); }

    // True when every alpha copied equals `firstAlpha`.
    bool Copy(Bitmap32* out, uint8_t firstAlpha) const {
        // Shared by the row bands and only ever changed from true to false, so the order in which
        // bands store to it does not matter.
        std::atomic<bool> alike{true};
        const bool plainOrder = blue == 0 && green == 1 && red == 2;
        ForEachRowBand(height, width, [&](uint32_t y0, uint32_t y1) {
            const uint32_t firstWord = uint32_t(firstAlpha) << 24;
            // Gathers the alpha differences of one band, so the shared flag is written at most
            // once per band.
            uint32_t differ = 0;
            for (uint32_t y = y0; y < y1; ++y) {
                const uint8_t* src = Stored(y);
                uint32_t* dst = out->Row32(y);
                if (bits == 32 && plainOrder) {
                    // Sixteen bytes at a time (SSE2 is part of every x86-64).
                    const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
                    const __m128i first = _mm_set1_epi32(int32_t(firstWord));
                    __m128i seen = _mm_setzero_si128();
                    uint32_t x = 0;
                    for (; x + 4 <= width; x += 4) {
                        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * size_t(x)));
                        // XOR with the first alpha leaves a non-zero top byte where a pixel's
                        // alpha differs. It has to use the stored value, before the next step sets
                        // the alpha to 255. The colour bytes gather noise here, which the mask
                        // after the loops removes.
                        seen = _mm_or_si128(seen, _mm_xor_si128(v, first));
                        if (!keepAlpha)
                            v = _mm_or_si128(v, alpha);
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), v);
                    }
                    // The up to three pixels left over; memcpy is used because a row need not
                    // start at an address aligned for uint32_t.
                    for (; x < width; ++x) {
                        uint32_t v;
                        std::memcpy(&v, src + 4 * size_t(x), 4);
                        differ |= (v ^ firstWord) & 0xFF000000u;
                        dst[x] = keepAlpha ? v : v | 0xFF000000u;
                    }
                    uint32_t seenWords[4];
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(seenWords), _mm_and_si128(seen, alpha));
                    differ |= seenWords[0] | seenWords[1] | seenWords[2] | seenWords[3];
                } else if (bits == 32) {
                    // Another byte order can come only from colour masks, where no alpha is kept,
                    // so the alpha is written as 255.
                    for (uint32_t x = 0; x < width; ++x) {
                        const uint8_t* p = src + 4 * size_t(x);
                        dst[x] = uint32_t(p[blue]) | uint32_t(p[green]) << 8 | uint32_t(p[red]) << 16 | 0xFF000000u;
                    }
                } else {
                    // Four pixels from three words while they are all inside the row.
                    uint32_t x = 0;
                    for (; x + 4 <= width; x += 4) {
                        // Read little-endian, the words hold B0 G0 R0 B1, then G1 R1 B2 G2, then
                        // R2 B3 G3 R3. A neighbour's byte that lands in the top byte of a result
                        // is covered by the OR with 0xFF000000.
                        uint32_t w[3];
                        std::memcpy(w, src + 3 * size_t(x), 12);
                        dst[x] = w[0] | 0xFF000000u;
                        dst[x + 1] = (w[0] >> 24) | (w[1] << 8) | 0xFF000000u;
                        dst[x + 2] = (w[1] >> 16) | (w[2] << 16) | 0xFF000000u;
                        dst[x + 3] = (w[2] >> 8) | 0xFF000000u;
                    }
                    // A width of 5 takes one group of 12 bytes above and reads bytes 12 to 14
                    // here, so the copy stays inside a last row that has no padding.
                    for (; x < width; ++x) {
                        const uint8_t* p = src + 3 * size_t(x);
                        dst[x] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
                    }
                }
            }
            if (differ)
                alike.store(false, std::memory_order_relaxed);
        });
        return alike.load();
    }
};

// A separate pass after the copy, since whether the alphas are all alike is known only once the
// last row has been read.
void MakeDibOpaque(Bitmap32* picture) {
    ForEachRowBand(picture->height, picture->width, [&](uint32_t y0, uint32_t y1) {
        for (uint32_t y = y0; y < y1; ++y) {
            uint32_t* row = picture->Row32(y);
            for (uint32_t x = 0; x < picture->width; ++x)
                row[x] |= 0xFF000000u;
        }
    });
}

bool DecodeClipboardPng(const std::vector<uint8_t>& bytes, Bitmap32* out) {
    // The stream is given a 32-bit length, so a longer block is refused rather than cut.
    if (bytes.empty() || bytes.size() > UINT32_MAX)
        return false;
    CxMemFile stream(const_cast<uint8_t*>(bytes.data()), uint32_t(bytes.size()));
    CxImagePNG png;
    return png.Decode(&stream) && out->FromCxImage(&png);
}

bool OffersPictureType(const std::vector<std::string>& targets, const char* name) {
    return std::find(targets.begin(), targets.end(), name) != targets.end();
}

// Another program's picture: PNG first (the codec's size limits, alpha
// kept), then a BMP file.
DibRead ReadDesktopPicture(Bitmap32* out) {
    const std::vector<std::string> targets = plat::DesktopClipboardTargets();
    std::vector<uint8_t> bytes;
    if (OffersPictureType(targets, "image/png") && plat::ReadDesktopClipboard("image/png", bytes) &&
        DecodeClipboardPng(bytes, out))
        return DibRead::kPicture;
    // A PNG that failed may have left pixels behind; they are dropped before the BMP offer is
    // tried.
    ReleasePixels(out);
    // The parser's result is passed on as it is, so an unsupported BMP file leads to the message
    // in PasteImageFromClipboard.
    if (OffersPictureType(targets, "image/bmp") && plat::ReadDesktopClipboard("image/bmp", bytes))
        return ParseBmpFileDib(bytes.data(), bytes.size(), out);
    return DibRead::kNothing;
}

}  // namespace

DibRead ParseClipboardDib(const uint8_t* data, size_t size, int64_t pixelOffset, Bitmap32* out) {
    if (!out)
        return DibRead::kNothing;
    ReleasePixels(out);
    if (!data || size < kDibInfoHeaderBytes)
        return DibRead::kNothing;
    const uint32_t headerSize = plat::GetLE32(data);
    // With this the header end starts out inside the block, and the fixed fields read below are
    // covered by the 40-byte minimum.
    if (headerSize < kDibInfoHeaderBytes || headerSize > size)
        return DibRead::kNothing;
    const int32_t width = int32_t(plat::GetLE32(data + 4));
    const int32_t height = int32_t(plat::GetLE32(data + 8));
    const uint32_t bits = plat::GetLE16(data + 14);
    const uint32_t compression = plat::GetLE32(data + 16);
    const uint32_t imageSize = plat::GetLE32(data + 20);
    // The format is judged before the dimensions: a 16-bit block is reported as unsupported even
    // when its width is 0.
    if (bits != 24 && bits != 32)
        return DibRead::kUnsupported;
    // Compressed rows (run lengths, embedded JPEG or PNG) are not raw rows.
    if (compression != kDibPlain && !(bits == 32 && compression == kDibBitfields))
        return DibRead::kUnsupported;

    DibRows rows{};
    rows.bits = bits;
    rows.blue = 0, rows.green = 1, rows.red = 2;
    rows.keepAlpha = bits == 32 && compression == kDibPlain;
    // Where the header (with the masks a short header is followed by) ends.
    uint64_t headerEnd = headerSize;
    if (bits == 32 && compression == kDibBitfields) {
        if (size < kDibMasksEnd)
            return DibRead::kNothing;
        // The masks occupy bytes 40 to 51. After a 40-byte header they push the earliest pixel
        // start to 52; a 124-byte header already contains them, and 124 stays.
        headerEnd = std::max<uint64_t>(headerSize, kDibMasksEnd);
        rows.red = DibMaskByte(plat::GetLE32(data + 40));
        rows.green = DibMaskByte(plat::GetLE32(data + 44));
        rows.blue = DibMaskByte(plat::GetLE32(data + 48));
        if (rows.red < 0 || rows.green < 0 || rows.blue < 0)
            return DibRead::kUnsupported;
    }
    // INT32_MIN has no positive counterpart, so negating it below would overflow.
    if (width == 0 || height == 0 || width == INT32_MIN || height == INT32_MIN)
        return DibRead::kNothing;
    rows.width = uint32_t(width < 0 ? -width : width);
    rows.height = uint32_t(height < 0 ? -height : height);
    rows.bottomUp = height > 0;
    if (rows.width > uint32_t(kCxMaxDecodeSide) || rows.height > uint32_t(kCxMaxDecodeSide))
        return DibRead::kNothing;
    const uint64_t rowBytes = uint64_t(rows.width) * (bits / 8);
    // Five 24-bit pixels take 15 bytes and get a stride of 16; 32-bit rows are a multiple of 4
    // already.
    rows.stride = bits == 24 ? (rowBytes + 3) & ~uint64_t(3) : rowBytes;

    uint64_t start = headerEnd;
    if (pixelOffset >= 0) {
        start = uint64_t(pixelOffset);
    } else if (pixelOffset == kDibPixelsByImageSize && imageSize != 0) {
        if (imageSize > size)
            return DibRead::kNothing;
        // Counting back from the end steps over whatever lies between header and pixels: in a
        // block of 1012 bytes with an image size of 960 the rows start at 52, even if the header
        // ends at 40.
        start = size - imageSize;
    }
    // Also catches an image size or file offset that would put the pixels inside the header. A
    // start equal to the size passes here and fails the next test, as a row has at least 3 bytes.
    if (start < headerEnd || start > size)
        return DibRead::kNothing;
    // The last row needs no padding after it.
    if (rows.stride * (rows.height - 1) + rowBytes > size - start)
        return DibRead::kNothing;
    rows.first = data + start;

    // Memory is taken after the block has proved long enough for its rows, so a short block that
    // claims large dimensions allocates nothing.
    if (!out->Create(rows.width, rows.height))
        return DibRead::kNothing;
    // Only a plain 32-bit pixel has a fourth byte: a 1x1 24-bit block ends before it.
    const uint8_t firstAlpha = rows.keepAlpha ? rows.first[3] : 0xFF;
    // Stored alphas 0, 0, 0 make the picture opaque, 0, 128, 0 are kept as they are, and 255
    // throughout needs no second pass.
    const bool alike = rows.Copy(out, firstAlpha);
    // A plain 32-bit block whose alphas are all alike carries none (often all 0).
    if (rows.keepAlpha && alike && firstAlpha != 0xFF)
        MakeDibOpaque(out);
    return DibRead::kPicture;
}

DibRead ParseBmpFileDib(const uint8_t* data, size_t size, Bitmap32* out) {
    // Released here as well, because the checks below can return before ParseClipboardDib gets to
    // do it.
    if (out)
        ReleasePixels(out);
    if (!data || size < kBmpFileHeaderBytes || data[0] != 'B' || data[1] != 'M')
        return DibRead::kNothing;
    // Counted from the start of the file, so 54 becomes 40 within the block. A value under 14
    // would wrap in the subtraction below; with those refused, the result is never negative and
    // cannot be mistaken for one of the two pixel-start rules.
    const uint32_t offset = plat::GetLE32(data + 10);
    if (offset < kBmpFileHeaderBytes)
        return DibRead::kNothing;
    return ParseClipboardDib(data + kBmpFileHeaderBytes, size - kBmpFileHeaderBytes,
                             int64_t(offset - kBmpFileHeaderBytes), out);
}

int32_t PasteImageFromClipboard(Bitmap64* target) {
    if (!target)
        return 0;
    OwnedBitmap32 picture;
    DibRead read = DibRead::kNothing;
    std::vector<uint8_t> block;
    // What our own process put there first; the store drops it when another
    // program takes the clipboard.
    if (GetClipboardSize(plat::CF_DIB) > 0 && ReadClipboard(plat::CF_DIB, block) && !block.empty())
        read = ParseClipboardDib(block.data(), block.size(), kDibPixelsByImageSize, &picture);
    else if (GetClipboardSize(plat::CF_DIBV5) > 0 && ReadClipboard(plat::CF_DIBV5, block) && !block.empty())
        read = ParseClipboardDib(block.data(), block.size(), kDibPixelsAfterHeader, &picture);
    else
        read = ReadDesktopPicture(&picture);
    // Gives the block's memory back before the working-space bitmap is created.
    std::vector<uint8_t>().swap(block);
    if (read == DibRead::kUnsupported) {
        ShowMessageBox(LookupText(u"unsupportunPatternpaste"), MB_ICON_ERROR, MB_BUTTONS_OK);
        return 0;
    }
    if (read != DibRead::kPicture)
        return 0;
    // A target that was created but not converted is released, so a result of 0 leaves no
    // half-made picture. The earlier returns do not touch the target.
    if (!target->Create(picture.width, picture.height) || !SrgbToWorking(&picture, target)) {
        ReleasePixels(target);
        return 0;
    }
    return 1;
}

// Looks at sizes and offered type names without decoding, so a true result can still be followed
// by a paste that returns 0.
bool HasClipboardPicture() {
    if (GetClipboardSize(plat::CF_DIB) > 0 || GetClipboardSize(plat::CF_DIBV5) > 0)
        return true;
    const std::vector<std::string> targets = plat::DesktopClipboardTargets();
    return OffersPictureType(targets, "image/png") || OffersPictureType(targets, "image/bmp");
}
