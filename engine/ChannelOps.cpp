/*
 * Grows or shrinks the marks of an 8-bit mask by taking the largest or smallest value under a
 * disc. Both operations start with a MaskPass, which settles the source to read and sizes the
 * result, and then limit the costly disc scan to the box around the non-zero values. Rows are
 * worked in bands that write separate result rows and share only data that no longer changes: the
 * source, the box and the disc's spans.
 */
#include "engine/ChannelOps.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "imagecore/Resample.h"
#include "platform/Memory.h"

namespace {

// Columns left .. right - 1 and rows top .. bottom - 1 holding every non-zero
// value; false when there is none.
struct Box {
    int64_t left, top, right, bottom;
};

// The right and bottom edges are exclusive: a single mark at column 4, row 7 gives left 4, top 7,
// right 5, bottom 8. *box stays unset when the result is false.
bool NonZeroBox(const Plane8* mask, Box* box) {
    const int64_t w = mask->width, h = mask->height;
    Box b{w, h, -1, -1};
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* row = mask->Row(uint32_t(y));
        int64_t x0 = 0;
        while (x0 < w && row[x0] == 0)
            ++x0;
        if (x0 == w)
            continue;
        int64_t x1 = w - 1;
        // Needs no lower limit, since row[x0] is non-zero and stops the scan.
        while (row[x1] == 0)
            --x1;
        b.left = std::min(b.left, x0);
        b.right = std::max(b.right, x1 + 1);
        b.top = std::min(b.top, y);
        b.bottom = y + 1;
    }
    if (b.right < 0)
        return false;
    *box = b;
    return true;
}

// Half widths of a disc of radius r: row offset dy spans dx in -span[dy] .. span[dy].
std::unique_ptr<int32_t[]> DiscSpans(int32_t r) {
    std::unique_ptr<int32_t[]> span = plat::AllocArray<int32_t>(uint64_t(2) * r + 1);
    if (!span)
        return span;
    for (int64_t dy = -r; dy <= r; ++dy) {
        const int64_t room = int64_t(r) * r - dy * dy;
        // The root is only a first guess; the two loops correct it in integers to the largest k
        // with k * k <= room. For r = 2 and dy = 1, room is 3 and k is 1.
        int64_t k = int64_t(std::sqrt(double(room)));
        while (k * k > room)
            --k;
        while ((k + 1) * (k + 1) <= room)
            ++k;
        span[dy + r] = int32_t(k);
    }
    return span;
}

// The mask to read, through a copy when it is the result record itself, with
// the result created at its size; null source when either cannot be made.
class MaskPass {
public:
    MaskPass(const Plane8* mask, Plane8* result) {
        if (!mask || !mask->HasPixels() || !result)
            return;
        src_ = mask;
        if (mask == result) {
            // The copy is filled before Create runs on the same record, so the mask's values
            // survive it. src_ then points into this object.
            src_ = copy_.Create(mask->width, mask->height) ? &copy_ : nullptr;
            if (src_)
                std::memcpy(copy_.pixels, mask->pixels, size_t(mask->width) * mask->height);
        }
        if (src_ && !result->Create(src_->width, src_->height))
            src_ = nullptr;
    }
    ~MaskPass() { copy_.Release(); }
    MaskPass(const MaskPass&) = delete;
    MaskPass& operator=(const MaskPass&) = delete;
    const Plane8* Source() const { return src_; }

private:
    Plane8 copy_;
    const Plane8* src_ = nullptr;
};

}  // namespace

int32_t CChannelOP::DilateMaskByTwo(const Plane8* mask, Plane8* result) {
    MaskPass pass(mask, result);
    const Plane8* src = pass.Source();
    if (!src)
        return 0;
    const int64_t w = src->width, h = src->height;
    Box box;
    if (!NonZeroBox(src, &box)) {
        std::memset(result->pixels, 0, size_t(w) * h);
        return 1;
    }
    // Only pixels within 2 of the marks can change.
    box.left -= 2;
    box.top -= 2;
    box.right += 2;
    box.bottom += 2;
    static constexpr int kSpan[5] = {0, 1, 2, 1, 0};  // the radius-2 disc, rows -2 .. 2
    ForEachRowBand(uint32_t(h), uint64_t(w) * 13, [&](uint32_t y0, uint32_t y1) {
        for (int64_t y = y0; y < int64_t(y1); ++y) {
            const uint8_t* in = src->Row(uint32_t(y));
            uint8_t* out = result->Row(uint32_t(y));
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t v = in[x];
                // 255 cannot grow, and outside the widened box every value is 0 and stays 0, so
                // both skip the disc. Marks in columns 10 and 11 widen the box to columns 8 to 13.
                // It may reach past the picture because it is only compared, never used as an
                // index.
                if (v == 255 || x < box.left || x >= box.right || y < box.top || y >= box.bottom) {
                    out[x] = v;
                    continue;
                }
                uint8_t m = 0;
                for (int dy = -2; dy <= 2; ++dy) {
                    const int64_t yy = y + dy;
                    if (yy < 0 || yy >= h)
                        continue;
                    const uint8_t* row = src->Row(uint32_t(yy));
                    const int64_t xa = std::max<int64_t>(0, x - kSpan[dy + 2]);
                    const int64_t xb = std::min<int64_t>(w - 1, x + kSpan[dy + 2]);
                    for (int64_t xx = xa; xx <= xb; ++xx)
                        m = std::max(m, row[xx]);
                }
                out[x] = m;
            }
        }
    });
    return 1;
}

int32_t CChannelOP::ErodeMask(const Plane8* mask, Plane8* result, int32_t radius) {
    MaskPass pass(mask, result);
    const Plane8* src = pass.Source();
    if (!src)
        return 0;
    const int64_t w = src->width, h = src->height;
    // Clearing first means the early return and the skipped zero pixels below already have their
    // output.
    std::memset(result->pixels, 0, size_t(w) * h);
    // A negative radius counts as 0, where the disc is the pixel itself and the result equals the
    // mask.
    const int64_t r = std::max(radius, 0);
    Box box;
    // A mark narrower or lower than the disc's diameter cannot hold it anywhere.
    if (!NonZeroBox(src, &box) || box.right - box.left < 2 * r || box.bottom - box.top < 2 * r)
        return 1;
    // From here r is below the picture's size.
    std::unique_ptr<int32_t[]> span = DiscSpans(int32_t(r));
    if (!span)
        return 0;
    // Bands count from the top of the box: b0 = 0 is row box.top.
    ForEachRowBand(uint32_t(box.bottom - box.top), uint64_t(box.right - box.left) * (2 * r + 1),
                   [&](uint32_t b0, uint32_t b1) {
        for (int64_t y = box.top + b0; y < box.top + int64_t(b1); ++y) {
            const uint8_t* in = src->Row(uint32_t(y));
            uint8_t* out = result->Row(uint32_t(y));
            for (int64_t x = box.left; x < box.right; ++x) {
                if (in[x] == 0)
                    continue;
                uint8_t m = 255;
                // Stops once the minimum is 0, since nothing can lower it further.
                for (int64_t dy = -r; dy <= r && m > 0; ++dy) {
                    const int64_t yy = y + dy;
                    if (yy < 0 || yy >= h)
                        continue;
                    const uint8_t* row = src->Row(uint32_t(yy));
                    // Clipping keeps outside pixels out of the minimum: a 3 x 3 picture filled
                    // with 255 and eroded by 1 stays 255 up to its border.
                    const int64_t xa = std::max<int64_t>(0, x - span[dy + r]);
                    const int64_t xb = std::min<int64_t>(w - 1, x + span[dy + r]);
                    for (int64_t xx = xa; xx <= xb; ++xx)
                        m = std::min(m, row[xx]);
                }
                out[x] = m;
            }
        }
    });
    return 1;
}
