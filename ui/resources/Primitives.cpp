/*
 * Draws straight into the 32-bit pixels of a Bitmap32: tiled frames, blends, borders, lines,
 * ellipses, fills and gradients. Images without pixels are left alone, and clipping is done in
 * 64-bit integers. AlphaBlendOnto and DrawRectBorder mix through the tables of BlendTables, while
 * lines and fills compute their own integer mix. The outline and the ellipse are chains of
 * DrawLineAA calls joined by the thread's pen, so they set the pen first and leave it moved.
 */
#include "ui/resources/Primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "ui/AlphaTables.h"
#include "ui/resources/SkinImages.h"

namespace {

inline uint32_t Channel(uint32_t pixel, int shift) { return (pixel >> shift) & 0xFF; }

// One pixel blended as AlphaBlendOnto does, at weight a (1..255).
inline uint32_t BlendPixel(const AlphaTables& t, uint32_t s, uint32_t d, uint32_t a, bool withAlpha) {
    uint32_t out = 0;
    // The sums are shifted in without a mask, so the two table entries for one weight must add up
    // to 255 at most; more would spill into the next channel.
    for (int shift = 0; shift < 24; shift += 8)
        out |= uint32_t(t.t1[a][Channel(s, shift)] + t.t2[a][Channel(d, shift)]) << shift;
    const uint32_t alpha = withAlpha ? uint32_t(t.t2[a][Channel(d, 24)] + t.t1[a][255]) : Channel(d, 24);
    return out | (alpha << 24);
}

bool Drawable(const Bitmap32* image) { return image && image->HasPixels() && image->width && image->height; }

}  // namespace

// The window's shared tables, held for the whole run so that drawing works
// before (or without) a window and never sees them freed.
const AlphaTables* BlendTables() {
    // The initialiser runs once, even when threads race to it, and a failed build stays null
    // without another try.
    static const AlphaTables* const tables = [] { return BuildAlphaTables() ? GetAlphaTables() : nullptr; }();
    return tables;
}

int StretchNineSlice(Bitmap32* dst, const Bitmap32* src, int32_t left, int32_t top) {
    if (!Drawable(dst) || !Drawable(src))
        return 1;
    const int64_t W = src->width, H = src->height, Wd = dst->width, Hd = dst->height;
    // The tile is N by M; the floor of 10 also keeps the modulo below from dividing by zero. With
    // H = 100 and top = 0: M = 35, T = 32 and B = 33.
    const int64_t N = std::max<int64_t>((W - left - 30) / 2, 10);
    const int64_t M = std::max<int64_t>((H - top - 30) / 2, 10);
    const int64_t L = left == 0 ? (W - N) / 2 : left;
    const int64_t T = top == 0 ? (H - M) / 2 : top;
    const int64_t R = W - L - N;
    const int64_t B = H - T - M;
    // Margins larger than the source would point outside it: clamp.
    std::vector<uint32_t> column(static_cast<size_t>(Wd));
    for (int64_t j = 0; j < Wd; ++j) {
        const int64_t s = j < L ? j : (j > Wd - R ? j + W - Wd : L + (j - L) % N);
        column[size_t(j)] = uint32_t(std::clamp<int64_t>(s, 0, W - 1));
    }
    for (int64_t i = 0; i < Hd; ++i) {
        // In the same example with Hd = 200, rows 0 to 31 are copied, rows 167 to 199 read source
        // rows 67 to 99, and those between repeat 32 to 66.
        const int64_t s = i < T ? i : (i >= Hd - B ? i + H - Hd : T + (i - T) % M);
        const uint32_t* from = src->Row32(uint32_t(std::clamp<int64_t>(s, 0, H - 1)));
        uint32_t* to = dst->Row32(uint32_t(i));
        for (int64_t j = 0; j < Wd; ++j)
            to[j] = from[column[size_t(j)]];
    }
    return 1;
}

void AlphaBlendOnto(Bitmap32* dst, const Bitmap32* src, int32_t x, int32_t y, bool withAlpha, plat::Rect* clip,
                    int32_t opacity) {
    if (!Drawable(src) || !Drawable(dst))
        return;
    const int64_t Wd = dst->width, Hd = dst->height, Ws = src->width, Hs = src->height;
    plat::Rect whole{0, 0, int32_t(Wd), int32_t(Hd)};
    // Only right == left marks an empty clip. The write-back comes before the visibility test, so
    // the caller gets the whole rectangle even when the image lies outside.
    if (!clip || clip->right == clip->left) {
        if (clip)
            *clip = whole;
        clip = &whole;
    }
    if (std::max<int64_t>(x, 0) >= Wd || std::max<int64_t>(y, 0) >= Hd || x + Ws < 0 || y + Hs < 0)
        return;
    const int64_t x0 = std::max<int64_t>({x, 0, clip->left}), x1 = std::min<int64_t>({x + Ws, Wd, clip->right});
    const int64_t y0 = std::max<int64_t>({y, 0, clip->top}), y1 = std::min<int64_t>({y + Hs, Hd, clip->bottom});
    // Full strength is 256 because the product is shifted down by 8: alpha 255 stays 255 at 256
    // and becomes 127 at 128.
    const uint32_t o = uint32_t(std::clamp(opacity, 0, 256));
    const AlphaTables* tables = BlendTables();
    if (!tables)
        return;
    const AlphaTables& t = *tables;
    for (int64_t row = y0; row < y1; ++row) {
        const uint32_t* s = src->Row32(uint32_t(row - y));
        uint32_t* d = dst->Row32(uint32_t(row));
        // The result of BlendRun is taken as the number of pixels done from x0; the loop finishes
        // the row from there.
        int64_t col = x0 + BlendRun(s + (x0 - x), d + x0, x1 - x0, o, false, withAlpha);
        for (; col < x1; ++col) {
            const uint32_t sp = s[col - x];
            const uint32_t a = (Channel(sp, 24) * o) >> 8;
            if (a != 0)
                d[col] = BlendPixel(t, sp, d[col], a, withAlpha);
        }
    }
}

void DrawRectBorder(Bitmap32* dst, const plat::Rect& rect, uint32_t colour, uint32_t alpha) {
    const int64_t w = int64_t(rect.right) - rect.left, h = int64_t(rect.bottom) - rect.top;
    if (!Drawable(dst) || w <= 0 || h <= 0 || (alpha & 0xFF) == 0)
        return;
    const AlphaTables* tables = BlendTables();
    if (!tables)
        return;
    const AlphaTables& t = *tables;
    const uint32_t a = alpha & 0xFF;
    auto put = [&](int64_t col, int64_t row) {
        if (col < 0 || row < 0 || col >= dst->width || row >= dst->height)
            return;
        uint32_t& d = dst->Row32(uint32_t(row))[col];
        d = BlendPixel(t, colour, d, a, true);
    };
    // The loop bounds leave out the corners. With h = 1 the top and bottom edges are one row, and
    // the test on h keeps it from being blended twice.
    for (int64_t j = 1; j < w - 1; ++j) {
        put(rect.left + j, rect.top);
        if (h > 1)
            put(rect.left + j, rect.top + h - 1);
    }
    for (int64_t i = 1; i < h - 1; ++i) {
        put(rect.left, rect.top + i);
        if (w > 1)
            put(rect.left + w - 1, rect.top + i);
    }
}

void DrawLineAA(CSkinImages& skin, Bitmap32* dst, plat::Point to, uint32_t colour, int32_t width, bool dashed,
                uint32_t alpha) {
    plat::Point& pen = skin.Pen();
    const int64_t x0 = pen.x, y0 = pen.y, x1 = to.x, y1 = to.y;
    if (x0 == x1 && y0 == y1)
        return;
    const double dxr = double(x0 - x1), dy = double(y1 - y0);
    const double length = std::sqrt(dxr * dxr + dy * dy);
    // A refused line leaves the pen where it was, whereas an undrawable image below skips only the
    // pixels and still moves it.
    if (length > 10000)
        return;
    if (Drawable(dst)) {
        const double half = (width / 10.0) / 2;
        // This c makes i * dxr + j * dy + c zero on the line through both ends; divided by length,
        // its size is the distance of pixel (j, i).
        const double c = -(double(x0) * dy + double(y0) * dxr);
        const int64_t m = int64_t((width / 10.0 + 1) * 0.5);
        const int64_t minX = std::min(x0, x1), maxX = std::max(x0, x1);
        const int64_t minY = std::min(y0, y1), maxY = std::max(y0, y1);
        const int64_t rowFrom = std::max<int64_t>(minY - m, 0), rowTo = std::min<int64_t>(maxY + m, dst->height - 1);
        const int64_t colFrom = std::max<int64_t>(minX - m, 0), colTo = std::min<int64_t>(maxX + m, dst->width - 1);
        const int32_t A = int32_t(std::min<uint32_t>(alpha, 255));
        for (int64_t i = rowFrom; i <= rowTo; ++i) {
            uint32_t* row = dst->Row32(uint32_t(i));
            for (int64_t j = colFrom; j <= colTo; ++j) {
                const double d = std::fabs(double(i) * dxr + double(j) * dy + c) / length;
                if (d > half + 0.5)
                    continue;
                // Coverage falls from full to almost none across one pixel centred on the edge.
                // For width 10, distance 0 gives 255, 0.5 gives 128 and 1 gives 1.
                int32_t k = std::clamp(128 - int32_t(255 * (d - half)), 0, 255);
                if ((j < minX && i < minY) || (j > maxX && i > maxY))
                    k = 0;
                // The distance is to an endless line, so fully covered pixels outside the box of
                // the two ends are dropped; partly covered ones can remain as a soft edge.
                if (k == 255 && (j < minX || j > maxX || i < minY || i > maxY))
                    k = 0;
                uint32_t col = colour;
                if (dashed) {
                    // Distance from the start in rounded steps of 4: below 2 is colour, 2 to below
                    // 6 black, 6 to below 10 colour again.
                    const double e = std::sqrt(double((j - x0) * (j - x0) + (i - y0) * (i - y0)));
                    if (int64_t(e * 0.25 + 0.5) % 2 == 1)
                        col = 0xFF000000u;
                }
                const int32_t q = k * A / 255;
                uint32_t& p = row[j];
                uint32_t out = 0;
                for (int shift = 0; shift < 24; shift += 8) {
                    const int32_t v = int32_t(Channel(p, shift));
                    out |= uint32_t(v + (((int32_t(Channel(col, shift)) - v) * q) >> 8)) << shift;
                }
                const int32_t a = int32_t(Channel(p, 24));
                out |= uint32_t(a + (((255 - a) * q) >> 8)) << 24;
                p = out;
            }
        }
    }
    pen = to;
}

void DrawRectOutline(CSkinImages& skin, Bitmap32* dst, const plat::Rect& rect, uint32_t colour) {
    // Each side starts where the pen stands, so the first corner must be set before the loop.
    skin.Pen() = {rect.left, rect.top};
    const plat::Point corners[] = {{rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left, rect.bottom},
                                   {rect.left, rect.top}};
    for (const plat::Point& p : corners)
        DrawLineAA(skin, dst, p, colour, 10, false, 255);
}

void DrawEllipse(CSkinImages& skin, Bitmap32* dst, plat::Rect& rect, uint32_t colour) {
    if (rect.top == rect.bottom)
        return;
    if (rect.right < rect.left)
        std::swap(rect.left, rect.right);
    if (rect.bottom < rect.top)
        std::swap(rect.top, rect.bottom);
    const double w = double(rect.right) - rect.left, h = double(rect.bottom) - rect.top;
    // The outline is a polygon with more sides the larger it is: 20 by 10 gives 34. The loop
    // includes n so that the last side completes the turn.
    const int64_t n = int64_t(w) + int64_t(h) + 4;
    for (int64_t i = 0; i <= n; ++i) {
        const double theta = double(i) * 2 * 3.1415926535 / double(n);
        const plat::Point p{int32_t((std::cos(theta) + 1) * w * 0.5 + rect.left + 0.5),
                            int32_t((std::sin(theta) + 1) * h * 0.5 + rect.top + 0.5)};
        if (i == 0)
            skin.Pen() = p;
        else
            DrawLineAA(skin, dst, p, colour, 10, false, 255);
    }
}

void FillRectSolid(Bitmap32* dst, const plat::Rect& rect, uint32_t colour) {
    if (!Drawable(dst))
        return;
    const int64_t x0 = std::max<int64_t>(rect.left, 0), x1 = std::min<int64_t>(rect.right, dst->width);
    // Without the test on x0 and x1, a width clipped away would be negative and become a huge
    // size_t count.
    for (int64_t y = std::max<int64_t>(rect.top, 0); y < std::min<int64_t>(rect.bottom, dst->height); ++y)
        if (x0 < x1)
            std::fill_n(dst->Row32(uint32_t(y)) + x0, size_t(x1 - x0), colour);
}

void FillRectAlpha(Bitmap32* dst, const plat::Rect& rect, uint32_t colour, uint32_t alpha) {
    if (!Drawable(dst))
        return;
    const int32_t A = int32_t(std::min<uint32_t>(alpha, 255));
    const int64_t Wd = dst->width, Hd = dst->height;
    const int64_t colFrom = std::max<int64_t>(rect.left, 1), colTo = std::min<int64_t>(rect.right, Wd - 1);
    for (int64_t i = std::max<int64_t>(rect.top, 0); i < std::min<int64_t>(rect.bottom, Hd); ++i) {
        uint32_t* row = dst->Row32(uint32_t(i));
        for (int64_t j = colFrom; j < colTo; ++j) {
            uint32_t p = row[j];
            // At full strength an empty pixel is made opaque first, so the fill replaces its
            // colour. At lower strength a pixel with alpha 0 gets q = 0 and stays unchanged.
            if (A == 255 && Channel(p, 24) == 0)
                p |= 0xFF000000u;
            const int32_t q = A * int32_t(Channel(p, 24)) / 255;
            uint32_t out = p & 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const int32_t v = int32_t(Channel(p, shift));
                out |= uint32_t(v + (int32_t(Channel(colour, shift)) - v) * q / 255) << shift;
            }
            row[j] = out;
        }
    }
}

namespace {

uint32_t GradientColour(uint32_t c0, uint32_t c1, double t, double exponent) {
    // With exponent 1, t = 0.5 weighs 128 and takes a channel running from 0 to 255 to 127;
    // exponent 2 weighs 64 and gives 63.
    const double weight = std::pow(t, exponent) * 256;
    const int32_t f = weight >= 255 ? 255 : std::max(int32_t(weight), 0);
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int32_t a = int32_t(Channel(c0, shift)), b = int32_t(Channel(c1, shift));
        out |= uint32_t(a + (((b - a) * f) >> 8)) << shift;
    }
    return out;
}

// Position along the line: from start to end, or mirrored from the middle out.
double GradientPosition(int64_t v, int64_t v0, int64_t v1, bool mirrored) {
    // The ends must differ, or this divides by zero; DrawGradientLine sees to that.
    if (!mirrored)
        return double(v - v0) / double(v1 - v0);
    // From 10 to 20 the middle is 15 and half is 5: v = 10 gives 1, 15 gives 0 and 19 gives 0.8.
    // An upward line of odd length can pass 1 (5 to 0 starts at 1.5), which GradientColour caps.
    const int64_t mid = (v0 + v1) / 2, half = std::llabs(v1 - v0) / 2;
    // A line of one pixel has no half to divide by: its one pixel is the middle.
    return half == 0 ? 0.0 : double(std::llabs(v - mid)) / double(half);
}

}  // namespace

void DrawGradientLine(Bitmap32* dst, plat::Point from, plat::Point to, uint32_t c0, uint32_t c1, bool mirrored,
                      double exponent) {
    if (!Drawable(dst) || (from.x == to.x && from.y == to.y) || from.x < 0 || to.x < 0)
        return;
    const int64_t Wd = dst->width, Hd = dst->height;
    const int64_t x0 = from.x, y0 = from.y, x1 = to.x, y1 = to.y;
    if (x0 == x1) {
        if (x0 >= Wd || y0 >= Hd)
            return;
        const int64_t count = std::llabs(y1 - y0);
        for (int64_t k = 0; k < count; ++k) {
            const int64_t y = y1 > y0 ? y0 + k : y0 - k;
            if (y < 0 || y >= Hd)
                break;
            dst->Row32(uint32_t(y))[x0] = GradientColour(c0, c1, GradientPosition(y, y0, y1, mirrored), exponent);
        }
        return;
    }
    if (y0 < 0 || y0 >= Hd || x0 >= Wd)
        return;
    uint32_t* row = dst->Row32(uint32_t(y0));
    // A line running leftwards draws nothing. Cutting at the image edge does not shift the
    // colours, since the position is measured over the full length.
    for (int64_t x = x0; x < x1 && x < Wd; ++x)
        row[x] = GradientColour(c0, c1, GradientPosition(x, x0, x1, mirrored), exponent);
}
