/*
 * Turns UTF-16 text into coverage masks and blends those masks into 32-bit images. The single-line
 * functions measure the text, shorten it when it reaches a width limit, and hand it to
 * RasteriseToMask, which draws in one shared 8-bit plane and copies the result out. The multi-line
 * function splits and wraps first, renders each piece through RenderTextUnlocked, and stacks the
 * pieces into one mask. The plane and the cached font both live in CSkinImages, so the skin lock
 * must cover everything from choosing the font to copying the pixels. DrawTextMask is the separate
 * last step and uses neither of them.
 */
#include "ui/resources/TextRender.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ui/AlphaTables.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"

namespace {

constexpr int32_t kW = CSkinImages::kSurfaceWidth;
constexpr int32_t kH = CSkinImages::kSurfaceHeight;
constexpr size_t kMaxLineUnits = 1022;
constexpr size_t kMaxMultilineUnits = 4096;
constexpr size_t kMaxPieceUnits = 255;

// Texts longer than the line buffer keep their first 1021 units and "..".
std::u16string WorkingText(std::u16string_view text) {
    // A text of exactly 1022 units passes unchanged; one of 2000 units becomes 1021 + 2 = 1023
    // units.
    if (text.size() <= kMaxLineUnits)
        return std::u16string(text);
    return std::u16string(text.substr(0, kMaxLineUnits - 1)) + u"..";
}

bool EnsureSurface(CSkinImages& skin) {
    // The plane is allocated at first use and then reused. Its old contents stay, so
    // RasteriseToMask has to clear the part it draws on.
    if (skin.surface.size() == size_t(kW) * kH)
        return true;
    try {
        skin.surface.assign(size_t(kW) * kH, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// The cached font for the face and height, made again only when they change.
const plat::CFont* SelectFont(CSkinImages& skin, const char16_t* face, int32_t height) {
    // A null face and an empty face give the same cache key. The returned pointer stays valid
    // until a call with another face or height replaces the font.
    const std::u16string_view want = face ? std::u16string_view(face) : std::u16string_view();
    if (skin.font && skin.sizeCache == height && skin.faceCache == want)
        return skin.font.get();
    // The old font goes first, so after a failed creation the cache is empty and the next call
    // tries again, whatever the stored face and height say.
    skin.font.reset();
    auto font = std::make_unique<plat::CFont>();
    if (!CreateTextFont(*font, height, plat::FW_NORMAL, false, false, 0, plat::ANTIALIASED_QUALITY, 2, want))
        return nullptr;
    skin.font = std::move(font);
    skin.faceCache.assign(want);
    skin.sizeCache = height;
    return skin.font.get();
}

// The longest "first n units + .." narrower than the limit, n from length - 2
// down; " " when only n = 0 (or nothing) fits. `extent` becomes that of the
// last candidate measured.
std::u16string CutToLimit(const plat::CFont& font, const std::u16string& working, int32_t limit,
                          plat::TextSize& extent) {
    // "Hello" is tried as "Hel..", "He..", "H.." and "..". The index is signed because a one-unit
    // text starts at -1: the loop is then skipped and `extent` keeps the caller's value.
    for (ptrdiff_t n = ptrdiff_t(working.size()) - 2; n >= 0; --n) {
        // Never split a surrogate pair.
        if (n > 0 && working[size_t(n) - 1] >= 0xD800 && working[size_t(n) - 1] <= 0xDBFF)
            continue;
        const std::u16string candidate = working.substr(0, size_t(n)) + u"..";
        extent = font.GetTextExtent(candidate);
        if (extent.cx < limit)
            return n == 0 ? std::u16string(u" ") : candidate;
    }
    return u" ";
}

// Draws the text white on black into the surface and copies the w x h corner
// out as a coverage mask. Returns 0 when the mask cannot be allocated.
int RasteriseToMask(CSkinImages& skin, const plat::CFont& font, std::u16string_view text, int32_t w, int32_t h,
                    Bitmap32* mask) {
    // The mask needs at least one pixel each way, and the drawing must not run past the plane.
    w = std::clamp(w, 1, kW);
    h = std::clamp(h, 1, kH);
    if (!EnsureSurface(skin) || !mask->Create(uint32_t(w), uint32_t(h)))
        return 0;
    uint8_t* plane = skin.surface.data();
    // The plane still holds the text drawn before. Clearing just the w x h corner is enough,
    // because nothing outside it is copied.
    for (int32_t i = 0; i < h; ++i)
        std::memset(plane + size_t(i) * kW, 0, size_t(w));
    font.DrawText(text, 0, 0, plane, w, h, size_t(kW));
    for (int32_t i = 0; i < h; ++i) {
        const uint8_t* from = plane + size_t(i) * kW;
        uint32_t* to = mask->Row32(uint32_t(i));
        // The multiplication repeats the byte in all four places: coverage 0x80 becomes
        // 0x80808080.
        for (int32_t j = 0; j < w; ++j)
            to[j] = uint32_t(from[j]) * 0x01010101u;
    }
    return 1;
}

// An empty text still yields a valid mask with a size. DrawTextMask skips zero coverage, so
// blending it changes no pixel.
int EmptyMask(Bitmap32* mask, int32_t w, int32_t h) {
    if (!mask->Create(uint32_t(std::clamp(w, 1, kW)), uint32_t(std::clamp(h, 1, kH))))
        return 0;
    std::memset(mask->pixels, 0, size_t(mask->width) * mask->height * 4);
    return 1;
}

// Units that hold a word together; every other unit allows a break.
bool IsBreakUnit(char16_t c) {
    // Digits, Latin letters and the marks from '!' to '/' hold together, so "3.50" stays whole.
    // Spaces, the other ASCII marks and units above 512, such as CJK, allow a break.
    return !((c >= 33 && c <= 57) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || (c >= 127 && c <= 512));
}

// Break marks that end what they follow (a colon, a question mark, a closing
// bracket): the break comes after them, so that no line starts with one.
// Spaces, opening brackets and the units of other scripts break before.
bool EndsWhatItFollows(char16_t c) {
    // '{' is unit 123, which falls between the ranges and so breaks before, like '<' and '['.
    return (c >= 58 && c <= 64 && c != u'<') || (c >= 91 && c <= 96 && c != u'[') ||
           (c >= 124 && c <= 126);
}

}  // namespace

bool CreateTextFont(plat::CFont& font, int32_t height, int32_t weight, bool italic, bool underline,
                    uint8_t charSet, uint8_t quality, uint8_t /*pitchAndFamily*/, std::u16string_view face) {
    return font.Create(height, weight, italic, underline, charSet, quality, face);
}

int RenderTextUnlocked(CSkinImages& skin, std::u16string_view text, Bitmap32* mask, const char16_t* face,
                       int32_t height, int32_t widthLimit, int32_t* cut) {
    if (!mask)
        return 0;
    // Set before the early returns, so the caller reads a defined value from them too.
    if (cut)
        *cut = 0;
    // Needs no font. Height 0 gives a mask one pixel high here, not the default 14.
    if (text.empty())
        return EmptyMask(mask, 1, height > 0 ? height : 1);
    const int32_t h = height == 0 ? kDefaultTextHeight : height;
    const plat::CFont* font = SelectFont(skin, face, h);
    if (!font)
        return 0;
    std::u16string working = WorkingText(text);
    plat::TextSize extent = font->GetTextExtent(text);
    // A limit of 0 or less stays so and switches cutting off; a limit of 2000 becomes the surface
    // width.
    const int32_t limit = std::min(widthLimit, kW);
    if (limit > 0 && extent.cx >= limit) {
        // The retry goes one level deep, since 12 is not above the default 14. It replaces the
        // cached font, so `font` must not be used afterwards, and it resets `cut`, which then
        // tells only about the result at height 12.
        if (h > kDefaultTextHeight)
            return RenderTextUnlocked(skin, text, mask, face, 12, widthLimit, cut);
        if (cut)
            *cut = 1;
        if (limit < 32)
            working = u"..";
        else
            working = CutToLimit(*font, working, limit, extent);
    }
    // More than the surface holds is cut to it.
    if ((extent.cx > kW || extent.cy > kH) && cut)
        *cut = 1;
    return RasteriseToMask(skin, *font, working, extent.cx, extent.cy, mask);
}

int RenderText(CSkinImages& skin, std::u16string_view text, Bitmap32* mask, const char16_t* face, int32_t height,
               int32_t widthLimit, int32_t* cut) {
    // Held across font choice, measuring and drawing, since another thread could otherwise replace
    // the cached font or overwrite the plane in between.
    std::lock_guard<plat::CRecursiveLock> g(skin);
    return RenderTextUnlocked(skin, text, mask, face, height, widthLimit, cut);
}

int RenderTextWithFont(CSkinImages& skin, const plat::CFont& font, std::u16string_view text, Bitmap32* mask,
                       int32_t widthLimit) {
    if (!mask)
        return 0;
    std::u16string working = WorkingText(text);
    // The font is the caller's and the cache is left alone, but the drawing still goes through the
    // shared plane.
    std::lock_guard<plat::CRecursiveLock> g(skin);
    plat::TextSize extent = font.GetTextExtent(working);
    // An extent this large is replaced by a fixed 32 x 32 before the additions below.
    if (extent.cx >= 65536 || extent.cy >= 65536)
        extent = {32, 32};
    // A third more width for italic: 90 becomes 120. Bold adds one pixel per unit. Both come
    // before the limit test, so a 90-pixel italic text already reaches a limit of 100.
    if (font.IsItalic())
        extent.cx += extent.cx / 3;
    if (font.GetWeight() >= plat::FW_BOLD)
        extent.cx += int32_t(std::min<size_t>(working.size(), kMaxLineUnits + 1));
    if (widthLimit >= 1 && extent.cx >= widthLimit) {
        if (widthLimit < 32) {
            working = u"..";
        } else {
            working = CutToLimit(font, working, widthLimit, extent);
        }
    }
    return RasteriseToMask(skin, font, working, extent.cx, extent.cy, mask);
}

int RenderTextMultiline(CSkinImages& skin, Bitmap32* mask, std::u16string_view text, int32_t wrapWidth,
                        int32_t height) {
    if (!mask)
        return 0;
    if (text.empty())
        return EmptyMask(mask, 1, 1);
    const std::u16string_view shown = text.substr(0, std::min(text.size(), kMaxMultilineUnits - 1));
    std::lock_guard<plat::CRecursiveLock> g(skin);
    const int32_t h = height == 0 ? kDefaultTextHeight : height;
    // Only wrapping measures here. Face and height match those passed to RenderTextUnlocked below,
    // so the measured widths agree with the drawn ones and the cached font is reused.
    const plat::CFont* font = wrapWidth != 0 ? SelectFont(skin, nullptr, h) : nullptr;
    if (wrapWidth != 0 && !font)
        return 0;

    std::vector<std::u16string_view> pieces;
    for (std::u16string_view line : SplitTableLines(shown)) {
        if (wrapWidth == 0) {
            pieces.push_back(line);
            continue;
        }
        std::u16string_view rest = line;
        while (!rest.empty()) {
            // Holds when the loop below meets no overflow: the whole rest becomes the last piece.
            size_t length = rest.size();
            if (font->GetTextExtent(rest.substr(0, 2)).cx < wrapWidth) {
                size_t lastBreak = 0;  // the length of the piece that ends at the last break
                // The first two units are known to fit, so the search starts at the third. A
                // recorded break is therefore at least 2, and 0 can mean that there is none.
                for (size_t p = 2; p < rest.size(); ++p) {
                    const bool after = EndsWhatItFollows(rest[p]);
                    // Recorded before measuring, because a piece may end before a unit that does
                    // not fit itself. With units 10 wide and a wrap width of 45, "ab cd" overflows
                    // at 'd' and ends at the break before the space, giving "ab" and " cd".
                    if (IsBreakUnit(rest[p]) && !after)
                        lastBreak = p;
                    if (font->GetTextExtent(rest.substr(0, p + 1)).cx >= wrapWidth) {
                        // Unit p overflows: end at the last break, else just before p.
                        length = lastBreak ? lastBreak : p;
                        break;
                    }
                    // Recorded only once unit p has fitted, as the piece includes it. With the
                    // same widths "ab:cd" gives "ab:" and "cd".
                    if (after)
                        lastBreak = p + 1;
                }
            } else {
                // Not even two units fit: one unit per piece still moves on.
                length = 1;
            }
            // A line of 600 units that fits the width still becomes pieces of 255, 255 and 90
            // units.
            length = std::min(length, kMaxPieceUnits);
            // A piece ending in a high surrogate takes its partner along, so it may hold 256
            // units.
            if (length < rest.size() && length > 0 && rest[length - 1] >= 0xD800 && rest[length - 1] <= 0xDBFF)
                ++length;
            pieces.push_back(rest.substr(0, length));
            rest.remove_prefix(length);
        }
    }

    std::vector<OwnedBitmap32> masks(pieces.size());
    // Starting at 1 keeps the mask valid when the text holds nothing but line ends and there are
    // no pieces.
    uint32_t width = 1, total = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        std::u16string_view piece = pieces[i];
        // Drops the space a wrapped piece starts with, so that lines align on the left. A piece
        // that was just a space becomes empty and still takes up a line of height h.
        if (wrapWidth != 0 && !piece.empty() && piece[0] == u' ')
            piece.remove_prefix(1);
        if (!RenderTextUnlocked(skin, piece, &masks[i], nullptr, h, 0, nullptr))
            return 0;
        width = std::max(width, masks[i].width);
        total += masks[i].height;
    }
    if (!mask->Create(width, std::max<uint32_t>(total, 1)))
        return 0;
    // Shorter lines do not fill their rows: with widths 80 and 50, columns 50 to 79 of the second
    // line must read as no coverage.
    std::memset(mask->pixels, 0, size_t(mask->width) * mask->height * 4);
    uint32_t top = 0;
    for (const OwnedBitmap32& m : masks) {
        for (uint32_t i = 0; i < m.height; ++i)
            std::memcpy(mask->Row32(top + i), m.Row32(i), size_t(m.width) * 4);
        top += m.height;
    }
    return 1;
}

void DrawTextMask(Bitmap32* dst, const Bitmap32* mask, int32_t x, int32_t y, uint32_t colour, plat::Rect* clip) {
    if (!dst || !dst->HasPixels() || !mask || !mask->HasPixels())
        return;
    // 64-bit values keep x + Wm and y + Hm from overflowing for positions near the int32 limits.
    const int64_t Wd = dst->width, Hd = dst->height, Wm = mask->width, Hm = mask->height;
    plat::Rect whole{0, 0, int32_t(Wd), int32_t(Hd)};
    if (!clip || clip->right == clip->left) {
        if (clip)
            *clip = whole;
        clip = &whole;
    }
    if (std::max<int64_t>(x, 0) >= Wd || std::max<int64_t>(y, 0) >= Hd || x + Wm < 0 || y + Hm < 0)
        return;
    const AlphaTables* t = BlendTables();
    if (!t)
        return;
    // The overlap of mask, destination and clip. A mask 20 wide at x = -5 covers columns 0 to 14
    // of a wide destination and is read from its column 5 on.
    const int64_t x0 = std::max<int64_t>({x, 0, clip->left}), x1 = std::min<int64_t>({x + Wm, Wd, clip->right});
    const int64_t y0 = std::max<int64_t>({y, 0, clip->top}), y1 = std::min<int64_t>({y + Hm, Hd, clip->bottom});
    for (int64_t row = y0; row < y1; ++row) {
        const uint32_t* m = mask->Row32(uint32_t(row - y));
        uint32_t* d = dst->Row32(uint32_t(row));
        for (int64_t col = x0; col < x1; ++col) {
            const uint32_t u = (m[col - x] >> 16) & 0xFF;
            if (u == 0)
                continue;
            const uint32_t p = d[col];
            // Nothing lies under a fully transparent pixel, so the colour is stored unblended with
            // the coverage as alpha: coverage 0x80 and colour 0xFF102030 give 0x80102030.
            if ((p >> 24) == 0) {
                d[col] = (colour & 0x00FFFFFFu) | (u << 24);
                continue;
            }
            uint32_t out = 0;
            for (int shift = 0; shift < 24; shift += 8)
                out |= uint32_t(t->t2[u][(p >> shift) & 0xFF] + t->t1[u][(colour >> shift) & 0xFF]) << shift;
            // Alpha is blended like a colour channel with 255 as the source value, which is why
            // the alpha byte of `colour` has no effect.
            out |= uint32_t(t->t2[u][p >> 24] + t->t1[u][255]) << 24;
            d[col] = out;
        }
    }
}
