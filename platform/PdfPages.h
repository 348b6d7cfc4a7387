// A print job drawn as PDF pages in memory (cairo): pages of one sheet size,
// each holding pictures placed in points. The finished bytes go to a file or
// to the print system; nothing touches the disk here.
//
// One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {

class CPdfPages {
public:
    CPdfPages();
    ~CPdfPages();
    CPdfPages(const CPdfPages&) = delete;
    CPdfPages& operator=(const CPdfPages&) = delete;

    // Starts a document whose pages are width x height points; false when
    // the size is not positive or cairo refuses.
    bool Begin(double widthPt, double heightPt);
    // Ends the current page, an empty one too; what is drawn next goes on a
    // new page.
    bool EndPage();
    // Puts a picture of 8-bit B, G, R, x pixels (rows top first, `stride`
    // bytes apart) at its own pixels into the rectangle of the current page,
    // stretched to it. The pixels are copied; the caller's stay as they are.
    bool DrawPicture(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, double xPt, double yPt,
                     double widthPt, double heightPt);
    // Ends the document and hands out its bytes; false on any failure. A page
    // not ended by EndPage is dropped when nothing was drawn on it.
    bool Finish(std::vector<uint8_t>& bytes);
    int PageCount() const { return pages_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    int pages_ = 0;
};

}  // namespace plat
