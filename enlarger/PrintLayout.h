// The pages of the batch print dialog: the photos with their copies, and the
// packing of every copy onto pages of the printable area. Page geometry is
// in tenths of a millimetre from the printable area's top-left corner.
//
// A copy takes the smallest power-of-two fraction of a free area that holds
// it (halving the longer side), and the halves it leaves stay free for
// smaller copies.
//
// Not locked here: the dialog holds its own lock while it rebuilds the layout.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"

struct BatchPrintPhoto;

struct PrintCopy {
    int32_t sizeIndex = -1;  // into the named sizes; -1 a custom size
    double width = 0;        // inches
    double height = 0;
    int32_t page = -1;       // -1 while not placed
    int32_t cellLeft = 0;    // the cell on the page, at least the copy in one orientation
    int32_t cellTop = 0;
    int32_t cellRight = 0;
    int32_t cellBottom = 0;
    BatchPrintPhoto* photo = nullptr;

    int32_t CellWidth() const { return cellRight - cellLeft; }
    int32_t CellHeight() const { return cellBottom - cellTop; }
};

struct BatchPrintPhoto {
    std::u16string path;
    std::u16string name;  // file name without folder and extension
    std::vector<PrintCopy> copies;
    OwnedBitmap32 thumbnail;
    OwnedBitmap32 icon;  // 22 x 22, the list's
};

struct FreeArea {
    int32_t page = 0;
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    int32_t Shorter() const { return Width() < Height() ? Width() : Height(); }
    int32_t Longer() const { return Width() < Height() ? Height() : Width(); }
};

// Whether a w x h inch size fits the paper in either orientation (no tolerance).
bool SizeFitsPaper(double w, double h, double paperWidth, double paperHeight);

class CPrintLayout {
public:
    // The printable area in tenths of a millimetre and in inches.
    void SetPaper(int32_t widthTenths, int32_t lengthTenths, double widthInches, double heightInches);
    void Clear();
    // Every copy of every photo onto pages, largest copies first. A copy that
    // fits nowhere ends the placing; it and the rest stay unplaced.
    void Arrange(std::vector<std::unique_ptr<BatchPrintPhoto>>& photos);
    // Places one copy; false when it fits the paper in neither orientation.
    bool PlaceCopy(PrintCopy& copy);

    int32_t m_nPaperWidth = 0;
    int32_t m_nPaperLength = 0;
    double m_fPaperWidth = 0;
    double m_fPaperHeight = 0;
    std::vector<PrintCopy*> m_layout;
    int32_t m_nPages = 0;
    std::vector<FreeArea> m_free;
};

// The copy's size in tenths of a millimetre, turned when the cell is too
// narrow or too low for it upright, and no larger than the cell; false when
// it fits the cell neither way.
bool CopyInCell(const PrintCopy& copy, int32_t& cw, int32_t& ch);
// The first page in view while page `page` prints, `perView` pages at a time.
int32_t FirstPageWhilePrinting(int32_t page, int32_t pageCount, int32_t perView);
// The picture turned a quarter turn counter-clockwise.
bool TurnCounterClockwise(const Bitmap32& source, Bitmap32* target);
