// Text rendering. Text is rasterised by the platform font into the shared
// 1024 x 256 coverage plane of CSkinImages, copied out as a coverage mask (a
// Bitmap32 whose four bytes per pixel all hold the coverage 0..255), and the
// mask is blended into a back buffer in any colour with DrawTextMask.
//
// Threads: every rasterisation runs under the skin lock. RenderTextUnlocked
// needs the caller to hold it; the others take it themselves. DrawTextMask
// touches only the caller's images. Masks belong to the caller (ReleasePixels).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imagecore/PixelRecords.h"
#include "platform/Font.h"
#include "platform/Window.h"

class CSkinImages;

constexpr int32_t kDefaultTextHeight = 14;

// A font of that cell height (pitch and family are kept for the callers'
// sake; the face name goes to fontconfig, empty for the desktop's sans face).
bool CreateTextFont(plat::CFont& font, int32_t height, int32_t weight, bool italic, bool underline,
                    uint8_t charSet, uint8_t quality, uint8_t pitchAndFamily, std::u16string_view face);

// One line in the cached font (`face` null: the default face; height 0: 14).
// A width limit above 0 cuts a text that reaches it with ".." (a height above
// 14 first tries 12); `cut` (may be null) tells whether it was cut. A text
// larger than the surface is cut to it. Returns 1, or 0 when the mask cannot
// be allocated. The caller holds the skin lock.
int RenderTextUnlocked(CSkinImages& skin, std::u16string_view text, Bitmap32* mask, const char16_t* face,
                       int32_t height, int32_t widthLimit, int32_t* cut);
int RenderText(CSkinImages& skin, std::u16string_view text, Bitmap32* mask, const char16_t* face, int32_t height,
               int32_t widthLimit, int32_t* cut);
// One line in the caller's font; italic and bold widen the extent.
int RenderTextWithFont(CSkinImages& skin, const plat::CFont& font, std::u16string_view text, Bitmap32* mask,
                       int32_t widthLimit);
// Several lines: split at CR and LF (empty lines vanish), word-wrapped at
// `wrapWidth` when it is not 0 (a line breaks before a space, an opening
// bracket or a unit of another script, and after a mark that ends what it
// follows, such as a colon), stacked left-aligned into one mask. The text
// is drawn as it is: a backslash is a backslash (the string table resolves
// its escapes when it reads them). The caller's text is never changed.
int RenderTextMultiline(CSkinImages& skin, Bitmap32* mask, std::u16string_view text, int32_t wrapWidth,
                        int32_t height);

// Blends the mask in `colour` (its alpha byte unused) with its top-left corner
// at (x, y); an empty clip (right == left, or null) is the whole destination,
// written back into the caller's rectangle.
void DrawTextMask(Bitmap32* dst, const Bitmap32* mask, int32_t x, int32_t y, uint32_t colour, plat::Rect* clip);
