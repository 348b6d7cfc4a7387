// The colour table and the pixel indices of a GIF made of a 24-bit picture,
// so that the file is one image that every reader shows. A picture of few
// enough colours keeps them exactly; any other gets a table chosen by
// variance-minimising cuts of its colour histogram, and its pixels are
// dithered to that table by error diffusion. Pixels whose alpha is below
// half (or, without an alpha plane, of the image's transparent colour) take
// an entry of their own, which the file names transparent. One object serves
// one encode on the calling thread; it reads the image, never changes it.
#pragma once

#include "imagecore/codecs/CxImage.h"

#include <cstdint>
#include <memory>
#include <vector>

class CxGifPalette {
public:
    // Most table entries a GIF holds.
    static constexpr uint32_t kMaxColours = 256;

    // Chooses the table for a 24-bit image; false when memory runs out.
    bool Choose(const CxImage& image);

    // The table in file order; its transparent entry included.
    const std::vector<CxRgbQuad>& Colours() const { return colours_; }
    int32_t TransparentIndex() const { return transparent_; }
    // Whether the table holds every colour of the picture as it is.
    bool Exact() const { return exact_; }
    // The table's bits as a GIF stores them: 2^bits entries hold it (1-8).
    uint32_t TableBits() const;

    // The indices of the next row, rows from the top of the picture down;
    // Choose must have succeeded. Null after the last row.
    const uint8_t* NextRow();

private:
    bool Transparent(int32_t x, int32_t y) const;
    bool CollectExact();
    bool ChooseByCuts();
    uint8_t Nearest(int32_t r, int32_t g, int32_t b);
    void ExactRow(int32_t y);
    void DitheredRow(int32_t y, bool leftToRight);

    const CxImage* image_ = nullptr;
    std::vector<CxRgbQuad> colours_;
    int32_t transparent_ = -1;
    bool exact_ = false;
    uint32_t opaqueColours_ = 0;  // entries the picture's own colours may take

    // Exact colours: an open-addressed set of 24-bit colours to their index.
    std::vector<uint32_t> exactKeys_;
    std::vector<int16_t> exactIndex_;

    // Dithering: the nearest entry by 6 bits a channel (-1 not yet known),
    // and the diffused error of this row and the next, 3 channels a pixel in
    // sixteenths, with a pixel of margin on either side.
    std::unique_ptr<int16_t[]> nearest_;
    std::vector<int32_t> errorThis_, errorNext_;

    std::vector<uint8_t> row_;
    int32_t nextRow_ = 0;  // from the top
};
