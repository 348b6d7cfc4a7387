/*
 * Reduces a picture of three bytes a pixel to a colour table and rows of table indices. Choose
 * first tries to take the picture's own colours; if there are too many, it cuts the colour space
 * into boxes and takes each box's mean. NextRow then hands out the rows from the top, looked up
 * exactly in the first case and dithered in the second. Choose must succeed before NextRow is
 * called, and the image must stay alive and unchanged until the last row, because only a pointer
 * to it is kept.
 */
#include "imagecore/codecs/CxGifPalette.h"

#include <algorithm>
#include <new>

namespace {

// The histogram of the cuts: 32 levels a channel (the top five bits), with a
// zero plane in front of each axis so that sums over a box are differences
// of running sums.
constexpr int kHistogramSide = 33;
constexpr size_t kHistogramCells = size_t(kHistogramSide) * kHistogramSide * kHistogramSide;

// Blue varies fastest: cell (1, 2, 3) is (1 * 33 + 2) * 33 + 3 = 1158.
inline size_t HistogramCell(int r, int g, int b) { return (size_t(r) * kHistogramSide + size_t(g)) * kHistogramSide + size_t(b); }

// Uses 24 bits, so the hash table's empty mark 0xFFFFFFFF cannot be a colour.
inline uint32_t ColourKey(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | b; }

// Running sums over the histogram: pixel count, the channels' sums, and the
// sum of the squared channels.
struct HistogramMoments {
    std::vector<int64_t> w, r, g, b;
    std::vector<double> squares;

    bool Allocate() {
        try {
            w.assign(kHistogramCells, 0);
            r.assign(kHistogramCells, 0);
            g.assign(kHistogramCells, 0);
            b.assign(kHistogramCells, 0);
            squares.assign(kHistogramCells, 0.0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    // Running sums along each axis in turn.
    void Accumulate() {
        // Each pass adds the neighbour before, which already holds its own running sum because the
        // loops ascend. After three passes a cell holds the total of all cells with indices up to
        // its own. Starting at 1 keeps the zero planes at 0. It may run only once per histogram,
        // as a second run would sum the sums.
        for (int axis = 0; axis < 3; ++axis)
            for (int r0 = 1; r0 < kHistogramSide; ++r0)
                for (int g0 = 1; g0 < kHistogramSide; ++g0)
                    for (int b0 = 1; b0 < kHistogramSide; ++b0) {
                        const size_t at = HistogramCell(r0, g0, b0);
                        const size_t before = axis == 0   ? HistogramCell(r0 - 1, g0, b0)
                                              : axis == 1 ? HistogramCell(r0, g0 - 1, b0)
                                                          : HistogramCell(r0, g0, b0 - 1);
                        w[at] += w[before];
                        r[at] += r[before];
                        g[at] += g[before];
                        b[at] += b[before];
                        squares[at] += squares[before];
                    }
    }
};

// Cells (lo, hi] on each axis.
struct ColourBox {
    // With the lower bound left out, two boxes can share a bound without sharing a cell, and a
    // lower bound of 0 falls on the zero plane.
    int lo[3], hi[3];
};

// Takes the sum of a box of any size from its eight corners. On one axis the cells (2, 5] are m[5]
// - m[2]; on three axes the parts taken off twice are added back, which gives the alternating
// signs.
template <typename T>
T BoxSum(const ColourBox& c, const std::vector<T>& m) {
    return m[HistogramCell(c.hi[0], c.hi[1], c.hi[2])] - m[HistogramCell(c.hi[0], c.hi[1], c.lo[2])] -
           m[HistogramCell(c.hi[0], c.lo[1], c.hi[2])] + m[HistogramCell(c.hi[0], c.lo[1], c.lo[2])] -
           m[HistogramCell(c.lo[0], c.hi[1], c.hi[2])] + m[HistogramCell(c.lo[0], c.hi[1], c.lo[2])] +
           m[HistogramCell(c.lo[0], c.lo[1], c.hi[2])] - m[HistogramCell(c.lo[0], c.lo[1], c.lo[2])];
}

struct BoxSums {
    double w, r, g, b;
    // The sum of squares less this value is the variance. Two pixels with red 10 and 30 have the
    // sum 40 and a spread of 1600 / 2 = 800; their squares add up to 1000, leaving 200, which is
    // 10 squared twice.
    double Spread() const { return w > 0 ? (r * r + g * g + b * b) / w : 0.0; }
};

BoxSums SumsOf(const ColourBox& c, const HistogramMoments& m) {
    return {double(BoxSum(c, m.w)), double(BoxSum(c, m.r)), double(BoxSum(c, m.g)), double(BoxSum(c, m.b))};
}

// The squared distances of the box's pixels from their mean.
double BoxVariance(const ColourBox& c, const HistogramMoments& m) { return BoxSum(c, m.squares) - SumsOf(c, m).Spread(); }

// Cuts the box in two where the two halves' variances add up least; false
// when no cut leaves pixels on both sides.
bool CutBox(ColourBox& box, ColourBox& other, const HistogramMoments& m) {
    const BoxSums whole = SumsOf(box, m);
    // Below any possible spread, so that even a cut with a spread of 0 is accepted as the first
    // candidate.
    double best = -1.0;
    int bestAxis = -1, bestAt = 0;
    for (int axis = 0; axis < 3; ++axis)
        for (int at = box.lo[axis] + 1; at < box.hi[axis]; ++at) {
            ColourBox half = box;
            half.hi[axis] = at;
            const BoxSums h = SumsOf(half, m);
            // The other half comes by subtraction, which saves a second round of corner lookups
            // for each cut tried.
            const BoxSums rest{whole.w - h.w, whole.r - h.r, whole.g - h.g, whole.b - h.b};
            if (h.w <= 0 || rest.w <= 0)
                continue;
            // The less the halves vary, the more their means spread.
            const double spread = h.Spread() + rest.Spread();
            if (spread > best) {
                best = spread;
                bestAxis = axis;
                bestAt = at;
            }
        }
    if (bestAxis < 0)
        return false;
    // Copied before the box is narrowed: the box keeps (lo, at] and the other gets (at, hi] on the
    // chosen axis.
    other = box;
    box.hi[bestAxis] = bestAt;
    other.lo[bestAxis] = bestAt;
    return true;
}

}  // namespace

bool CxGifPalette::Choose(const CxImage& image) {
    image_ = &image;
    colours_.clear();
    transparent_ = -1;
    nextRow_ = 0;
    // Must be known before colours are collected, because a transparent picture gives up one table
    // entry.
    bool anyTransparent = false;
    for (int32_t y = 0; y < image.Height() && !anyTransparent; ++y)
        for (int32_t x = 0; x < image.Width() && !anyTransparent; ++x)
            anyTransparent = Transparent(x, y);
    opaqueColours_ = kMaxColours - (anyTransparent ? 1 : 0);
    try {
        row_.assign(size_t(std::max(image.Width(), 1)), 0);
        // CollectExact leaves the table empty when it fails, so the cuts start from nothing.
        exact_ = CollectExact();
        if (!exact_ && !ChooseByCuts())
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (anyTransparent) {
        // Added last, so the opaque colours keep their indices: after five of them it gets index
        // 5.
        transparent_ = int32_t(colours_.size());
        CxRgbQuad c = image.info.transparentIndex >= 0 ? image.TransparentColorOf() : CxRgbQuad{255, 255, 255, 0};
        c.reserved = 0;
        colours_.push_back(c);
    }
    return true;
}

// The smallest power of two that holds the table, with at least one bit: 2 colours need 1 bit, 5
// need 3.
uint32_t CxGifPalette::TableBits() const {
    uint32_t bits = 1;
    while ((1u << bits) < colours_.size())
        ++bits;
    return bits;
}

// An alpha channel takes precedence over a transparent index. Without one the comparison is by
// colour, so a pixel of another index with the same red, green and blue is transparent too.
bool CxGifPalette::Transparent(int32_t x, int32_t y) const {
    if (image_->HasAlpha())
        return image_->AlphaAt(x, y) < 128;
    if (image_->info.transparentIndex < 0)
        return false;
    const CxRgbQuad c = image_->PixelColorAt(x, y), t = image_->TransparentColorOf();
    return c.red == t.red && c.green == t.green && c.blue == t.blue;
}

// The picture's own colours in the order they first appear from the top,
// when no more than the table takes.
bool CxGifPalette::CollectExact() {
    // Open addressing: the probe below ends only at the key or an empty slot, so the slots must
    // outnumber the colours.
    constexpr uint32_t kSlots = 1024, kEmpty = 0xFFFFFFFFu;
    exactKeys_.assign(kSlots, kEmpty);
    exactIndex_.assign(kSlots, -1);
    for (int32_t top = 0; top < image_->Height(); ++top) {
        // Rows are stored bottom up, so the top row of the picture is the last one.
        const int32_t y = image_->Height() - 1 - top;
        const uint8_t* p = image_->Row(y);
        for (int32_t x = 0; x < image_->Width(); ++x, p += 3) {
            if (Transparent(x, y))
                continue;
            const uint32_t key = ColourKey(p[2], p[1], p[0]);
            // The product wraps at 32 bits and its top ten bits give a slot from 0 to 1023.
            // ExactRow must compute it the same way.
            uint32_t slot = (key * 2654435761u) >> 22;
            while (exactKeys_[slot] != kEmpty && exactKeys_[slot] != key)
                slot = (slot + 1) & (kSlots - 1);
            if (exactKeys_[slot] == key)
                continue;
            // One colour more than fits: what was collected is dropped and the caller goes on to
            // the cuts.
            if (colours_.size() == opaqueColours_) {
                colours_.clear();
                return false;
            }
            exactKeys_[slot] = key;
            exactIndex_[slot] = int16_t(colours_.size());
            colours_.push_back(CxRgbQuad{p[0], p[1], p[2], 0});
        }
    }
    return true;
}

bool CxGifPalette::ChooseByCuts() {
    HistogramMoments m;
    if (!m.Allocate())
        return false;
    for (int32_t y = 0; y < image_->Height(); ++y) {
        const uint8_t* p = image_->Row(y);
        for (int32_t x = 0; x < image_->Width(); ++x, p += 3) {
            if (Transparent(x, y))
                continue;
            // Dividing by 8 gives 0 to 31 and adding 1 keeps clear of the zero plane: 200 goes to
            // level 26. The sums take the full byte values, so a box's mean is finer than its
            // cells.
            const size_t at = HistogramCell(p[2] / 8 + 1, p[1] / 8 + 1, p[0] / 8 + 1);
            m.w[at] += 1;
            m.r[at] += p[2];
            m.g[at] += p[1];
            m.b[at] += p[0];
            m.squares[at] += double(p[2]) * p[2] + double(p[1]) * p[1] + double(p[0]) * p[0];
        }
    }
    // Has to come before the first box is measured, since BoxSum expects running sums.
    m.Accumulate();

    std::vector<ColourBox> boxes = {ColourBox{{0, 0, 0}, {kHistogramSide - 1, kHistogramSide - 1, kHistogramSide - 1}}};
    std::vector<double> variance = {BoxVariance(boxes[0], m)};
    while (boxes.size() < opaqueColours_) {
        const size_t widest = size_t(std::max_element(variance.begin(), variance.end()) - variance.begin());
        if (variance[widest] <= 0)
            break;
        ColourBox other;
        if (!CutBox(boxes[widest], other, m)) {
            // A box that cannot be cut, such as one of a single cell, is marked so that it is not
            // picked again. Each turn thus adds a box or retires one, and the loop ends.
            variance[widest] = 0;
            continue;
        }
        boxes.push_back(other);
        // CutBox narrowed this box in place, so its old variance no longer applies.
        variance[widest] = BoxVariance(boxes[widest], m);
        variance.push_back(BoxVariance(other, m));
    }
    for (const ColourBox& box : boxes) {
        const BoxSums s = SumsOf(box, m);
        if (s.w <= 0)
            continue;
        auto mean = [&](double sum) { return uint8_t(std::clamp(int(sum / s.w + 0.5), 0, 255)); };
        colours_.push_back(CxRgbQuad{mean(s.b), mean(s.g), mean(s.r), 0});
    }
    // One place for each of the 64 * 64 * 64 cells that Nearest tells apart; -1 means not looked
    // up yet.
    nearest_.reset(new int16_t[size_t(1) << 18]);
    std::fill_n(nearest_.get(), size_t(1) << 18, int16_t(-1));
    // One spare pixel at either end of the row takes the error pushed past the edges, so the
    // diffusion needs no edge test. A width of 100 gives 306 values.
    const size_t errors = (size_t(image_->Width()) + 2) * 3;
    errorThis_.assign(errors, 0);
    errorNext_.assign(errors, 0);
    return true;
}

// The entry nearest the middle of the colour's cell of 4 levels a channel.
uint8_t CxGifPalette::Nearest(int32_t r, int32_t g, int32_t b) {
    // Expects channels from 0 to 255. Red 200 falls in cell 50, whose middle is 202. Measuring
    // from the middle makes the stored answer independent of which colour of the cell asks first.
    const size_t key = size_t(r >> 2) << 12 | size_t(g >> 2) << 6 | size_t(b >> 2);
    if (nearest_[key] < 0) {
        const int32_t cr = (r & ~3) + 2, cg = (g & ~3) + 2, cb = (b & ~3) + 2;
        int32_t best = 0, bestDistance = INT32_MAX;
        for (size_t i = 0; i < colours_.size(); ++i) {
            const int32_t dr = colours_[i].red - cr, dg = colours_[i].green - cg, db = colours_[i].blue - cb;
            const int32_t d = dr * dr + dg * dg + db * db;
            // On equal distances the lower index stays.
            if (d < bestDistance) {
                bestDistance = d;
                best = int32_t(i);
            }
        }
        nearest_[key] = int16_t(best);
    }
    return uint8_t(nearest_[key]);
}

// Returns null after the last row. The pointer is to one buffer that the next call overwrites, so
// a row must be used or copied before then.
const uint8_t* CxGifPalette::NextRow() {
    if (!image_ || nextRow_ >= image_->Height())
        return nullptr;
    const int32_t y = image_->Height() - 1 - nextRow_;
    if (exact_)
        ExactRow(y);
    else
        DitheredRow(y, nextRow_ % 2 == 0);
    ++nextRow_;
    return row_.data();
}

void CxGifPalette::ExactRow(int32_t y) {
    const uint8_t* p = image_->Row(y);
    for (int32_t x = 0; x < image_->Width(); ++x, p += 3) {
        if (Transparent(x, y)) {
            row_[size_t(x)] = uint8_t(transparent_);
            continue;
        }
        const uint32_t key = ColourKey(p[2], p[1], p[0]);
        uint32_t slot = (key * 2654435761u) >> 22;
        // Has no test for an empty slot: CollectExact entered each opaque colour, so the search
        // finds its key as long as the picture has not changed.
        while (exactKeys_[slot] != key)
            slot = (slot + 1) & 1023u;
        row_[size_t(x)] = uint8_t(exactIndex_[slot]);
    }
}

// Floyd-Steinberg diffusion, each row walked the other way from the last so
// that the error does not drift to one side.
void CxGifPalette::DitheredRow(int32_t y, bool leftToRight) {
    // What the previous row pushed down becomes this row's error, and the other buffer is cleared
    // to collect for the next. Rows therefore have to be made in order.
    std::swap(errorThis_, errorNext_);
    std::fill(errorNext_.begin(), errorNext_.end(), 0);
    const int32_t width = image_->Width(), step = leftToRight ? 1 : -1;
    const uint8_t* row = image_->Row(y);
    for (int32_t i = 0; i < width; ++i) {
        const int32_t x = leftToRight ? i : width - 1 - i;
        // A transparent pixel drops the error that reached it and passes none on.
        if (Transparent(x, y)) {
            row_[size_t(x)] = uint8_t(transparent_);
            continue;
        }
        const uint8_t* p = row + size_t(x) * 3;
        int32_t* here = &errorThis_[size_t(x + 1) * 3];
        int32_t want[3];
        // Errors are kept in sixteenths; adding 8 before the shift rounds to the nearest level, so
        // 40 becomes 3. The clamp keeps the value within what Nearest can index, and the new error
        // is measured from the clamped value.
        for (int c = 0; c < 3; ++c)
            want[c] = std::clamp(p[2 - c] + ((here[c] + 8) >> 4), 0, 255);
        const uint8_t index = Nearest(want[0], want[1], want[2]);
        row_[size_t(x)] = index;
        const CxRgbQuad got = colours_[index];
        const int32_t error[3] = {want[0] - got.red, want[1] - got.green, want[2] - got.blue};
        int32_t* ahead = &errorThis_[size_t(x + 1 + step) * 3];
        int32_t* below = &errorNext_[size_t(x + 1) * 3];
        int32_t* belowAhead = &errorNext_[size_t(x + 1 + step) * 3];
        int32_t* belowBehind = &errorNext_[size_t(x + 1 - step) * 3];
        // The weights 7, 3, 5 and 1 add up to 16, so the whole error is passed on. An error of 8
        // sends 56 ahead, which on its own raises the next pixel by (56 + 8) >> 4 = 4 levels.
        for (int c = 0; c < 3; ++c) {
            ahead[c] += error[c] * 7;
            belowBehind[c] += error[c] * 3;
            below[c] += error[c] * 5;
            belowAhead[c] += error[c];
        }
    }
}
