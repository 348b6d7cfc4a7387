// Geometry of the codec image: flip, mirror, quarter turns and resize. Each
// builds a new image and takes it over, so the alpha plane, palette and info
// block travel with the pixels. A failed allocation, or a cancel (CxCancel),
// leaves the image as it was.
#include "imagecore/codecs/CxImage.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Works on a full copy and hands it over only at the end, so each early return leaves this image
// untouched. Row y of the original lands in row h - 1 - y of the copy, whole rows at a time, which
// suits every bit depth.
bool CxImage::FlipVertical() {
    if (!pixelBlock)
        return false;
    CxImage flipped(*this);
    // The copy can come back without pixels or without its alpha plane; accepting the latter would
    // silently drop the transparency.
    if (!flipped.pixelBlock || (alphaPlane && !flipped.alphaPlane))
        return false;
    const int32_t h = Height();
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(flipped.Row(h - 1 - y), Row(y), info.effWidth);
    // The plane came over in its old order with the copy, so it has to be turned as well or it
    // would no longer match the pixels.
    if (flipped.alphaPlane && !flipped.FlipAlphaPlane())
        return false;
    TakeOver(flipped);
    return true;
}

// Each row is reversed by pixel, in the way its depth needs, into a copy that replaces this image
// once the alpha plane is mirrored too.
bool CxImage::MirrorHorizontal() {
    if (!pixelBlock)
        return false;
    CxImage mirrored(*this);
    if (!mirrored.pixelBlock || (alphaPlane && !mirrored.alphaPlane))
        return false;
    const int32_t w = Width(), h = Height();
    for (int32_t y = 0; y < h; ++y) {
        if (Cancelled())
            return false;
        const uint8_t* src = Row(y);
        uint8_t* dst = mirrored.Row(y);
        switch (Bits()) {
        case 8:
            std::reverse_copy(src, src + w, dst);
            break;
        case 24:
            // The three bytes of a pixel move together; reversing the row byte by byte would swap
            // blue and red.
            for (int32_t x = 0; x < w; ++x)
                std::memcpy(dst + 3 * size_t(w - 1 - x), src + 3 * size_t(x), 3);
            break;
        default:
            // Smaller depths pack several pixels into a byte, and a width such as 10 at 1 bit
            // leaves padding in the last one, so pixels move one by one by index.
            for (int32_t x = 0; x < w; ++x)
                mirrored.PutPixelIndex(w - 1 - x, y, PixelIndexAt(x, y));
            break;
        }
    }
    if (mirrored.alphaPlane && !mirrored.MirrorAlphaPlane())
        return false;
    TakeOver(mirrored);
    return true;
}

namespace {

// Quarter turn: `source(x, y)` names the old pixel that new pixel (x, y) takes.
template <typename SourceOf>
bool RotateInto(CxImage& self, CxImage& turned, SourceOf source) {
    turned.CopyInfoFrom(self);
    if (!turned.Allocate(self.Height(), self.Width(), self.Bits(), self.info.formatCode))
        return false;  // the image keeps its pixels
    turned.SetPaletteEntries(self.PaletteTable(), 256);
    if (self.HasAlpha() && !turned.CreateAlphaPlane())
        return false;
    const int32_t w = turned.Width(), h = turned.Height();
    // With a palette only the index moves, which stays valid because the palette was copied above.
    // Without one the pixel is taken as three bytes.
    const bool palette = self.ColorsUsed() != 0;
    for (int32_t y = 0; y < h; ++y) {
        if (self.Cancelled())
            return false;
        for (int32_t x = 0; x < w; ++x) {
            auto [sx, sy] = source(x, y);
            if (palette)
                turned.PutPixelIndex(x, y, self.PixelIndexAt(sx, sy));
            else
                std::memcpy(turned.Row(y) + 3 * size_t(x), self.Row(sy) + 3 * size_t(sx), 3);
            if (self.HasAlpha())
                turned.PutAlpha(x, y, self.AlphaAt(sx, sy));
        }
    }
    self.TakeOver(turned);
    return true;
}

}  // namespace

// Rows count from the bottom. For a 3 x 2 image the result is 2 x 3, and new pixel (0, 2), top
// left, takes old (2, 1), the top right one.
bool CxImage::RotateLeft90() {
    if (!pixelBlock)
        return false;
    const int32_t h = Height();
    CxImage turned(info.formatCode);
    return RotateInto(*this, turned, [h](int32_t x, int32_t y) { return std::pair{y, h - 1 - x}; });
}

// The opposite turn: for a 3 x 2 image new pixel (1, 2), top right, takes old (0, 1), the top left
// one.
bool CxImage::RotateRight90() {
    if (!pixelBlock)
        return false;
    const int32_t w = Width();
    CxImage turned(info.formatCode);
    return RotateInto(*this, turned, [w](int32_t x, int32_t y) { return std::pair{w - 1 - y, x}; });
}

namespace {

// Box average of a 24-bit image shrunk in both directions. Weights are in
// thousandths; A collects the current destination row, C the share of split
// source rows that belongs to the next one. Accumulators are 64-bit: a large
// reduction sums far more than 32 bits hold.
void BoxAverage(const CxImage& src, CxImage& dst, float xScale, float yScale) {
    const int32_t width = src.Width(), height = src.Height();
    const int32_t newWidth = dst.Width(), newHeight = dst.Height();
    const size_t cells = 3 * size_t(newWidth);
    // The spare cell at the end takes what the last column spills to its right, and any pixels
    // left over once all cells are closed.
    std::vector<int64_t> rowA(cells + 3, 0), rowC(cells + 3, 0);
    int64_t* A = rowA.data();
    int64_t* C = rowC.data();
    // The total weight of one destination cell, by which its sum is divided. Shrinking 4 x 4 to 2
    // x 2 gives 4000: four source pixels of 1000 each.
    const int64_t S = int64_t(xScale * 1000.0f * yScale);

    // The ends are source positions less one, so a pixel below the end lies wholly in the current
    // cell. Going from 3 to 2 columns the end starts at 0.5: pixel 0 is whole, pixel 1 gives 500
    // to each cell, and pixel 2 completes the second with 1000.
    float yEnd = yScale - 1.0f;
    int32_t v = 0;
    for (int32_t y = 0; y < height; ++y) {
        if (src.Cancelled())
            return;
        const uint8_t* s = src.Row(y);
        float xEnd = xScale - 1.0f;
        size_t i = 0;
        int32_t u = 0;
        if (float(y) < yEnd) {
            // The whole source row falls into destination row v.
            for (int32_t x = 0; x < width; ++x, s += 3) {
                if (float(x) < xEnd || u >= newWidth) {
                    for (int c = 0; c < 3; ++c)
                        A[i + c] += 1000 * int64_t(s[c]);
                } else {
                    int64_t wx = int64_t((float(x) - xEnd) * 1000.0f);
                    for (int c = 0; c < 3; ++c) {
                        A[i + c] += (1000 - wx) * s[c];
                        A[i + 3 + c] += wx * s[c];
                    }
                    i += 3;
                    xEnd += xScale;
                    ++u;  // counts cells so that no row writes past its end
                }
            }
            continue;
        }
        // The source row is split between destination rows v and v + 1.
        const int64_t wy = int64_t((float(y) - yEnd) * 1000.0f);
        uint8_t* d = v < newHeight ? dst.Row(v) : nullptr;
        for (int32_t x = 0; x < width; ++x, s += 3) {
            if (float(x) < xEnd || u >= newWidth) {
                for (int c = 0; c < 3; ++c) {
                    A[i + c] += (1000 - wy) * s[c];
                    C[i + c] += wy * s[c];
                }
            } else {
                int64_t wx = int64_t((float(x) - xEnd) * 1000.0f);
                for (int c = 0; c < 3; ++c, ++i) {
                    int64_t sc = s[c];
                    // Two weights in thousandths multiply to millionths, hence the division. With
                    // wx 500 and wy 250 the four shares are 375, 125, 375 and 125, together the
                    // pixel's 1000.
                    A[i] += sc * ((1000 - wx) * (1000 - wy)) / 1000;
                    if (d)
                        d[i] = uint8_t(A[i] / S);
                    C[i] += sc * (1000 - wx) * wy / 1000;
                    A[i + 3] += sc * wx * (1000 - wy) / 1000;
                    // Assigned, not added: after a swap C still holds the sums of a finished row,
                    // and this clears each cell just before the row reaches it. Only the first
                    // cell needs zeroing by hand.
                    C[i + 3] = sc * wy * wx / 1000;
                }
                xEnd += xScale;
                ++u;
            }
        }
        // Rounding can leave the end of the last column just past the last pixel, so that cell was
        // never closed in the loop and is written here.
        if (u < newWidth && d)
            for (int c = 0; c < 3; ++c)
                d[i + c] = uint8_t(A[i + c] / S);
        std::swap(A, C);
        C[0] = C[1] = C[2] = 0;
        ++v;
        yEnd += yScale;
    }
    // The same rounding can keep the last destination row from being closed; its sums are still in
    // A.
    if (v < newHeight) {
        uint8_t* d = dst.Row(v);
        for (size_t k = 0; k < cells; ++k)
            d[k] = uint8_t(A[k] / S);
    }
}

// Each destination pixel is mapped back to a source position and blended from the four pixels
// around it. The source is not const because the progress is reported in it.
void Bilinear(CxImage& src, CxImage& dst, float xScale, float yScale) {
    const int32_t width = src.Width(), height = src.Height();
    const int32_t newWidth = dst.Width(), newHeight = dst.Height();
    for (int32_t y = 0; y < newHeight; ++y) {
        src.info.progress = int32_t(100 * int64_t(y) / newHeight);
        if (src.Cancelled())
            break;
        const float fy = float(y) * yScale;
        const int32_t iy = int32_t(fy);
        // At the top row, as at the right column, the neighbour is the pixel itself, so nothing
        // past the edge is read. Widening 2 to 4, x = 3 maps to 1.5 and takes column 1 twice.
        const int32_t iy1 = std::min(iy + 1, height - 1);
        const float dy = fy - float(iy);
        for (int32_t x = 0; x < newWidth; ++x) {
            const float fx = float(x) * xScale;
            const int32_t ix = int32_t(fx);
            const int32_t ix1 = std::min(ix + 1, width - 1);
            const float dx = fx - float(ix);
            const CxRgbQuad c1 = src.PixelColorAt(ix, iy), c2 = src.PixelColorAt(ix1, iy);
            const CxRgbQuad c3 = src.PixelColorAt(ix, iy1), c4 = src.PixelColorAt(ix1, iy1);
            auto mix = [&](uint8_t a1, uint8_t a2, uint8_t a3, uint8_t a4) {
                // Blends between the two rows first, then between the columns: with 100 on the
                // left, 200 on the right and dx 0.25 the result is 125.
                float left = float(a3) * dy + float(a1) * (1.0f - dy);
                float right = float(a4) * dy + float(a2) * (1.0f - dy);
                return uint32_t(int32_t((1.0f - dx) * left + right * dx)) & 0xFF;
            };
            uint32_t red = mix(c1.red, c2.red, c3.red, c4.red);
            uint32_t green = mix(c1.green, c2.green, c3.green, c4.green);
            uint32_t blue = mix(c1.blue, c2.blue, c3.blue, c4.blue);
            dst.PutPixelColor(x, y, red | (green << 8) | (blue << 16));
        }
    }
}

}  // namespace

bool CxImage::Resize(int32_t newWidth, int32_t newHeight) {
    if (newWidth <= 0 || newHeight <= 0 || !pixelBlock)
        return false;
    if (newWidth == Width() && newHeight == Height())
        return true;
    const float xScale = float(Width()) / float(newWidth);
    const float yScale = float(Height()) / float(newHeight);

    CxImage resized(info.formatCode);
    resized.CopyInfoFrom(*this);
    if (!resized.Allocate(newWidth, newHeight, Bits(), info.formatCode))
        return false;
    resized.SetPaletteEntries(PaletteTable(), 256);

    // The box average closes at most one cell per source pixel and writes three bytes for each, so
    // it needs both sides to shrink and 24 bits.
    if (newWidth < Width() && newHeight < Height() && Bits() == 24)
        BoxAverage(*this, resized, xScale, yScale);
    else
        Bilinear(*this, resized, xScale, yScale);
    // Both scalers stop early without reporting it, so the cancel is asked for again before the
    // result can be taken over.
    if (Cancelled())
        return false;  // a part of the picture is none

    if (alphaPlane) {
        if (!resized.CreateAlphaPlane())
            return false;
        // Alpha is not blended: each pixel takes the one source value its position truncates to,
        // so halving the width makes x = 10 read column 20.
        for (int32_t y = 0; y < newHeight; ++y)
            for (int32_t x = 0; x < newWidth; ++x)
                resized.PutAlpha(x, y, AlphaAt(int32_t(float(x) * xScale), int32_t(float(y) * yScale)));
    }
    // The info block was copied before scaling began, so without this the takeover would bring
    // back the old progress.
    resized.info.progress = info.progress;
    TakeOver(resized);
    return true;
}
