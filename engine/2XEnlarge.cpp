#include "engine/2XEnlarge.h"

#include <cstring>

#include "engine/ImageSize.h"
#include "engine/X3Enlarge.h"

int32_t C2XEnlarge::Run() { return EnlargeInStrips(); }

int32_t C2XEnlarge::EnlargeInStrips() {
    const Bitmap64* s = m_pSource;
    if (!s || !s->HasPixels() || !m_pTarget || m_pTarget == s)
        return 0;
    const uint64_t w = uint64_t(s->width) * 2, h = uint64_t(s->height) * 2;
    if (w > UINT32_MAX || h > UINT32_MAX || !m_pTarget->Create(uint32_t(w), uint32_t(h)))
        return 0;
    SplitIntoStrips(3, 128);
    RunStrips();
    return m_bSuccess;
}

int32_t C2XEnlarge::ProcessStrip(AlgorithmStrip* strip) {
    const Bitmap64* in = strip->input;
    Bitmap64* target = m_pTarget;
    if (!in || !in->HasPixels() || !target)
        return 0;
    CX3Enlarge three;
    three.m_params = X3EnlargeParams{24, 0, {40, 100, 1}, 1, 0};
    CImageSize reduce;
    reduce.m_params.sharpness = 100;
    reduce.m_params.sharpenAmount = 50;
    OwnedBitmap64 big, two;
    const int64_t w2 = int64_t(in->width) * 2;
    int32_t ok = Enlarge3X(&three, in, &big) &&
                 reduce.ResizeDownBox(&big, &two, int32_t(w2), int32_t(int64_t(in->height) * 2));
    ReleasePixels(&big);  // the threefold picture is not needed for the copy
    if (ok) {
        // The strip's own rows, past the doubled margin.
        const int64_t from = 2 * (int64_t(strip->firstRow) - strip->inputFirstRow);
        const int64_t rows = 2 * (int64_t(strip->endRow) - strip->firstRow);
        ok = two.width == target->width && from >= 0 && from + rows <= int64_t(two.height) &&
             2 * int64_t(strip->endRow) <= int64_t(target->height);
        for (int64_t r = 0; ok && r < rows; ++r)
            std::memcpy(target->Row(uint32_t(2 * strip->firstRow + r)), two.Row(uint32_t(from + r)),
                        size_t(w2) * Bitmap64::kBytesPerPixel);
    }
    // The framework's copy-back does not fit this geometry.
    if (strip->output && strip->output != target)
        ReleasePixels(strip->output);
    return ok;
}
