// The drawing primitives sprites use on their Bitmap32 back buffers. Colours
// are pixel values: blue in the low byte, then green, red and alpha.
// Rectangles are left, top, right, bottom, right and bottom exclusive unless
// said otherwise. Nothing is ever written outside an image.
//
// Threads: the primitives take no lock; a sprite calls them on its own back
// buffer under its own lock. The blends use the render window's blend tables
// (ui/AlphaTables.h), or the same numbers computed once when no window built them.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "platform/Window.h"

class CSkinImages;
struct AlphaTables;

// The blend tables the primitives use; null only when memory was short.
const AlphaTables* BlendTables();

// Frame of any size from a skin image: corners copied, edges and middle
// tiled, never stretched. `left`/`top` 0 centre the middle tile. The
// destination has its final size. Returns 1.
int StretchNineSlice(Bitmap32* dst, const Bitmap32* src, int32_t left, int32_t top);

// Blends `src` with its top-left corner at (x, y) at opacity 0..256. An empty
// clip (right == left, or null) is the whole destination, written back into
// the caller's rectangle. `withAlpha` blends the destination alpha too.
void AlphaBlendOnto(Bitmap32* dst, const Bitmap32* src, int32_t x, int32_t y, bool withAlpha, plat::Rect* clip,
                    int32_t opacity);

// One-pixel border without its four corner pixels, blended at `alpha`.
void DrawRectBorder(Bitmap32* dst, const plat::Rect& rect, uint32_t colour, uint32_t alpha);

// Anti-aliased line from the calling thread's pen to `to`, `width` in tenths
// of a pixel; dashed alternates about 4 pixels of colour and black. Lines
// longer than 10000 pixels are refused. The pen then stands at `to`.
void DrawLineAA(CSkinImages& skin, Bitmap32* dst, plat::Point to, uint32_t colour, int32_t width, bool dashed,
                uint32_t alpha);
// Right and bottom inclusive, 1 pixel wide.
void DrawRectOutline(CSkinImages& skin, Bitmap32* dst, const plat::Rect& rect, uint32_t colour);
// Normalises the rectangle in place (the caller sees it); nothing when top == bottom.
void DrawEllipse(CSkinImages& skin, Bitmap32* dst, plat::Rect& rect, uint32_t colour);

// Overwrites the rectangle (clipped to the image) with one colour.
void FillRectSolid(Bitmap32* dst, const plat::Rect& rect, uint32_t colour);

// Translucent fill weighted by each pixel's alpha; the image's first and last
// columns are never changed.
void FillRectAlpha(Bitmap32* dst, const plat::Rect& rect, uint32_t colour, uint32_t alpha);

// Overwrites a vertical line, or row y0 from x0 to x1 (exclusive), from c0 to
// c1 with weight t^exponent; mirrored runs c0 in the middle to c1 at both ends.
void DrawGradientLine(Bitmap32* dst, plat::Point from, plat::Point to, uint32_t c0, uint32_t c1, bool mirrored,
                      double exponent);
