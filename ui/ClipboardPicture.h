// Pictures from the clipboard: the bitmap blocks our own process puts in the
// store (CF_DIB, then CF_DIBV5) and, after them, what another program offers
// on the desktop's clipboard ("image/png", then "image/bmp").
//
// A bitmap block, little-endian: the information header (its size u32, at
// least 40; width i32; height i32, rows bottom-up when positive; planes u16;
// bit count u16; compression u32, 0 plain, 3 colour masks; image size u32;
// ...), after a 40-byte header with compression 3 the red, green and blue
// masks (u32 each; larger headers hold them at the same place), then rows of
// 24 or 32 bits, each padded to 4 bytes. A BMP file is a 14-byte file header
// ("BM", file size u32, reserved u32, offset of the pixels u32) and a block.
//
// Every byte is untrusted: the reader checks the whole layout before it
// reads a pixel and never reads outside the bytes it is given.
#pragma once

#include <cstddef>
#include <cstdint>

struct Bitmap32;
struct Bitmap64;

enum class DibRead {
    kNothing,      // nothing usable: no message
    kPicture,      // `out` holds the picture, upright, alpha 255 where the block has none
    kUnsupported,  // a bit count other than 24 or 32, compressed rows, or colour masks that are not whole bytes
};

// Where the pixels of a block start: an offset from the block's start, or
// one of these rules.
// The last `image size` bytes of the block when the header gives that size,
// else right after the header (and its masks): CF_DIB.
constexpr int64_t kDibPixelsByImageSize = -1;
// Right after the header (and its masks): CF_DIBV5.
constexpr int64_t kDibPixelsAfterHeader = -2;

// Reads a bitmap block into `out` (created at its size). A 32-bit plain block
// whose alphas are all alike is made opaque; one whose alphas differ keeps
// them. `out` is left without pixels unless the result is kPicture.
DibRead ParseClipboardDib(const uint8_t* data, size_t size, int64_t pixelOffset, Bitmap32* out);
// Reads a BMP file (file header and block), the pixels where the file header puts them.
DibRead ParseBmpFileDib(const uint8_t* data, size_t size, Bitmap32* out);

// Reads the clipboard's picture into `target` (created at its size) in the
// working space: 1, or 0 when there is nothing usable. An unsupported bitmap
// shows "unsupportunPatternpaste" before 0. A store bitmap that is present
// is the clipboard's content: when it is unusable nothing else is tried.
// User-interface thread only.
int32_t PasteImageFromClipboard(Bitmap64* target);

// Whether the clipboard holds a picture to paste: a store bitmap of nonzero
// size, or a desktop offer of "image/png" or "image/bmp".
bool HasClipboardPicture();
