/*
 * Assigns each copy a page and a cell by halving free areas, and works out how a copy lies in its
 * cell. SetPaper has to come first, since without a paper size nothing is placed. Arrange then
 * gathers pointers to the photos' copies and passes them to PlaceCopy, which takes from and adds
 * to the shared list of free areas. The pointers lead into the photos' own vectors, so the layout
 * must be cleared before those change.
 */
#include "enlarger/PrintLayout.h"

#include <algorithm>

namespace {

// 0.5 mm: a copy a hair larger than a half still takes it.
constexpr int32_t kTolerance = 5;
// Halves narrower than 5 mm are of no use to any copy.
constexpr int32_t kSmallestSide = 50;

// Compares long side with long side and short with short, so orientation does not matter. A 1016 x
// 1524 copy is held by an area of at least 1011 x 1519, either way round.
bool Holds(int32_t longer, int32_t shorter, int32_t cw, int32_t ch) {
    return longer >= std::max(cw, ch) - kTolerance && shorter >= std::min(cw, ch) - kTolerance;
}

}  // namespace

bool SizeFitsPaper(double w, double h, double paperWidth, double paperHeight) {
    return std::max(w, h) <= std::max(paperWidth, paperHeight) && std::min(w, h) <= std::min(paperWidth, paperHeight);
}

// Cells are cut in tenths of a millimetre while the fit test uses inches, so both pairs must
// describe the same area. Pages already arranged keep their old geometry until the next Arrange.
void CPrintLayout::SetPaper(int32_t widthTenths, int32_t lengthTenths, double widthInches, double heightInches) {
    m_nPaperWidth = widthTenths;
    m_nPaperLength = lengthTenths;
    m_fPaperWidth = widthInches;
    m_fPaperHeight = heightInches;
}

// Drops only the pointers; the copies keep their page and cell until Arrange resets them.
void CPrintLayout::Clear() {
    m_layout.clear();
    m_nPages = 0;
    m_free.clear();
}

void CPrintLayout::Arrange(std::vector<std::unique_ptr<BatchPrintPhoto>>& photos) {
    Clear();
    for (auto& photo : photos)
        for (PrintCopy& copy : photo->copies) {
            // A copy the placing never reaches must not keep an old page number, or it would still
            // be drawn and printed there.
            copy.page = -1;
            copy.cellLeft = copy.cellTop = copy.cellRight = copy.cellBottom = 0;
            m_layout.push_back(&copy);
        }
    // Large copies go first, while whole pages are free; 7 x 5 comes before 6 x 4. Equal areas
    // keep the order of the photos.
    std::stable_sort(m_layout.begin(), m_layout.end(), [](const PrintCopy* a, const PrintCopy* b) {
        return a->width * a->height > b->width * b->height;
    });
    for (PrintCopy* copy : m_layout)
        if (!PlaceCopy(*copy))
            break;
}

bool CPrintLayout::PlaceCopy(PrintCopy& copy) {
    if (!SizeFitsPaper(copy.width, copy.height, m_fPaperWidth, m_fPaperHeight) || m_nPaperWidth <= 0 ||
        m_nPaperLength <= 0)
        return false;
    // With the narrowest areas first, the first one that holds the copy wastes little width and
    // leaves large areas for others.
    std::stable_sort(m_free.begin(), m_free.end(),
                     [](const FreeArea& a, const FreeArea& b) { return a.Shorter() < b.Shorter(); });
    const int32_t cw = int32_t(copy.width * 254), ch = int32_t(copy.height * 254);
    size_t taken = m_free.size();
    for (size_t i = 0; i < m_free.size(); ++i)
        if (Holds(m_free[i].Longer(), m_free[i].Shorter(), cw, ch)) {
            taken = i;
            break;
        }
    if (taken == m_free.size()) {
        // The new page lands at index taken, which was the list's old size, so the code below
        // treats both cases alike.
        m_free.push_back(FreeArea{m_nPages, 0, 0, m_nPaperWidth, m_nPaperLength});
        ++m_nPages;
    }
    // Worked on as a copy, because adding halves to the list can move its elements. For a 6 x 4
    // inch copy, 1524 x 1016, a 2000 x 2900 page is halved to 2000 x 1450; the next half, 1000 x
    // 1450, is too short, so halving stops.
    FreeArea e = m_free[taken];
    for (;;) {
        FreeArea first = e, second = e;
        if (e.Width() > e.Height()) {
            const int32_t x = (e.left + e.right) / 2;
            first.right = second.left = x;
        } else {
            const int32_t y = (e.top + e.bottom) / 2;
            first.bottom = second.top = y;
        }
        if (!Holds(first.Longer(), first.Shorter(), cw, ch) || first.Shorter() < kSmallestSide)
            break;
        e = first;
        if (second.Shorter() > kSmallestSide)
            m_free.push_back(second);
    }
    copy.page = e.page;
    copy.cellLeft = e.left;
    copy.cellTop = e.top;
    copy.cellRight = e.right;
    copy.cellBottom = e.bottom;
    // The halves were appended behind it, so the index still points at the area that was taken.
    m_free.erase(m_free.begin() + std::ptrdiff_t(taken));
    return true;
}

bool CopyInCell(const PrintCopy& copy, int32_t& cw, int32_t& ch) {
    cw = int32_t(copy.width * 254);
    ch = int32_t(copy.height * 254);
    const auto fits = [&](int32_t a, int32_t b, int32_t tolerance) {
        return copy.CellWidth() >= a - tolerance && copy.CellHeight() >= b - tolerance;
    };
    // The placing lets a copy take a cell up to the tolerance smaller than
    // itself; it is squeezed into it rather than dropped from the page.
    if (!fits(cw, ch, 0) && (fits(ch, cw, 0) || !fits(cw, ch, kTolerance)))
        std::swap(cw, ch);
    if (!fits(cw, ch, kTolerance))
        return false;
    cw = std::min(cw, copy.CellWidth());
    ch = std::min(ch, copy.CellHeight());
    return cw > 0 && ch > 0;
}

// Keeps the page before the printing one in view until the strip reaches its end. With 5 pages, 3
// in view, page 2 gives 1 and page 4 gives 2; fewer pages than fit give 0.
int32_t FirstPageWhilePrinting(int32_t page, int32_t pageCount, int32_t perView) {
    const int32_t first = page + perView - 1 >= pageCount ? pageCount - perView : page - 1;
    return std::max(first, 0);
}

bool TurnCounterClockwise(const Bitmap32& source, Bitmap32* target) {
    if (!source.HasPixels() || !target || !target->Create(source.height, source.width))
        return false;
    const uint32_t w = source.width;
    for (uint32_t r = 0; r < target->height; ++r) {
        uint32_t* out = target->Row32(r);
        // Target row r is the source column r places from the right edge, read downwards, so the
        // top right pixel ends up top left.
        for (uint32_t c = 0; c < target->width; ++c)
            out[c] = source.Row32(c)[w - 1 - r];
    }
    return true;
}
