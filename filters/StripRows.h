// The rows of a strip's buffers that lie inside the picture. Margin rows
// beyond the picture's top or bottom are repeated edge rows; a filter that
// took them as picture would give the first and last rows other values when
// the picture is split than when it is not.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// A record over rows first .. end - 1 of `of`, sharing its pixels. It frees
// nothing; the owner of `of` does.
inline void RowView(const Bitmap64* of, uint32_t first, uint32_t end, Bitmap64* view) {
    view->raw = nullptr;
    view->pixels = of->Row(first);
    view->width = of->width;
    view->height = end - first;
    view->pixelCount = of->width * view->height;
    view->byteSize = uint32_t(size_t(view->pixelCount) * Bitmap64::kBytesPerPixel);
}

// The strip's input and output as far as they hold picture rows. A strip
// that is the whole picture is used as it is; a split strip's buffers are cut
// to views. 0 when the buffers do not match the strip.
struct StripPictureRows {
    Bitmap64 inView, outView;
    Bitmap64* input = nullptr;
    Bitmap64* output = nullptr;

    int Take(const AlgorithmStrip* strip, const Bitmap64* source) {
        input = strip->input;
        output = strip->output;
        if (!input || !output || !source || input == source)
            return input && output ? 1 : 0;
        const int64_t rows = int64_t(strip->inputEndRow) - strip->inputFirstRow;
        if (!input->HasPixels() || !output->HasPixels() || int64_t(input->height) != rows ||
            output->byteSize != input->byteSize)
            return 0;
        const int64_t first = std::max<int64_t>(0, -int64_t(strip->inputFirstRow));
        const int64_t end = rows - std::max<int64_t>(0, int64_t(strip->inputEndRow) - source->height);
        if (first >= end)
            return 0;
        RowView(input, uint32_t(first), uint32_t(end), &inView);
        RowView(output, uint32_t(first), uint32_t(end), &outView);
        input = &inView;
        output = &outView;
        return 1;
    }
};
