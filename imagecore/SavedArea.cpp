/*
 * Crops a selection plane to its non-zero bounding box, keeps the crop under a name in the
 * document, and places it back on a canvas. BuildAreaMask makes the crop and its left and top
 * offset; FindOrAddSavedArea builds into a local record first, then moves the result into a reused
 * or new one. MakeAreaThumbnail and CopyAreaMask go the other way, adding the offset back and
 * clipping to the canvas. Pixel buffers are handed over or released by explicit calls, so each
 * exit path has to account for them.
 */
#include "imagecore/SavedArea.h"

#include "imagecore/Document.h"
#include "platform/Text.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

void DeleteSavedArea(SavedArea* area) {
    if (!area)
        return;
    if (area->image.pixels)
        ReleasePixels(&area->image);
    ReleasePixels(&area->mask);
    delete area;
}

SavedArea* CopySavedArea(const SavedArea* other) {
    if (!other)
        return nullptr;
    SavedArea* area = new (std::nothrow) SavedArea;
    if (!area)
        return nullptr;
    bool ok = area->mask.CopyFrom(&other->mask) != 0;
    // A source without a cached image is no failure: the copy then has none either.
    if (ok && other->image.pixels)
        ok = area->image.CopyFrom(&other->image);
    if (!ok) {
        DeleteSavedArea(area);
        return nullptr;
    }
    area->left = other->left;
    area->top = other->top;
    std::memcpy(area->name, other->name, sizeof area->name);
    // Ends the name even if the source filled all 32 units without a terminator.
    area->name[kSavedAreaNameLength - 1] = 0;
    area->canvasWidth = other->canvasWidth;
    area->canvasHeight = other->canvasHeight;
    return area;
}

int BuildAreaMask(SavedArea* area, const Plane8* selection) {
    if (!area || !selection || !selection->pixels)
        return 0;
    const uint32_t w = selection->width, h = selection->height;
    // The bounds start inverted, so a selection with no set pixel leaves x0 > x1 and is refused
    // below. A single set pixel at (7, 3) gives x0 = x1 = 7 and y0 = y1 = 3, a 1 x 1 mask.
    uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = selection->Row(y);
        for (uint32_t x = 0; x < w; ++x) {
            if (!row[x])
                continue;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            // Rows are visited in ascending order, so the latest hit is the maximum without a
            // comparison.
            y1 = y;
        }
    }
    if (x0 > x1 || y0 > y1)
        return 0;
    Plane8 cut;
    if (!cut.Create(x1 - x0 + 1, y1 - y0 + 1))
        return 0;
    for (uint32_t y = y0; y <= y1; ++y)
        std::memcpy(cut.Row(y - y0), selection->Row(y) + x0, cut.width);
    TakePixels(&area->mask, &cut);
    area->left = int32_t(x0);
    area->top = int32_t(y0);
    return 1;
}

SavedArea* FindOrAddSavedArea(CZKDoc* doc, const char16_t* name) {
    if (!doc)
        return nullptr;
    const std::u16string_view wanted(name ? name : u"");
    SavedArea* found = nullptr;
    for (SavedArea* area : doc->areas) {
        if (plat::StrCompareNoCase(area->name, wanted) == 0) {
            found = area;
            break;
        }
    }
    // The new mask first: a selection that cannot be saved leaves an area of
    // that name as it was.
    SavedArea built;
    if (!BuildAreaMask(&built, &doc->selection)) {
        ReleasePixels(&built.mask);
        return nullptr;
    }
    SavedArea* area = found ? found : new (std::nothrow) SavedArea;
    if (!area) {
        ReleasePixels(&built.mask);
        return nullptr;
    }
    TakePixels(&area->mask, &built.mask);
    // The cached image shows the mask just replaced, so it goes too.
    ReleasePixels(&area->image);
    area->left = built.left;
    area->top = built.top;
    CopyStringEllipsis(area->name, kSavedAreaNameLength, name);
    area->canvasWidth = doc->width;
    area->canvasHeight = doc->height;
    // A found area is already in the list. A new one belongs to this function until the insertion
    // succeeds, and is freed here otherwise.
    if (found || InsertOwned(doc->areas, doc->areas.size(), area))
        return area;
    DeleteSavedArea(area);
    return nullptr;
}

int MakeAreaThumbnail(SavedArea* area, uint32_t width, uint32_t height) {
    if (!area || width == 0 || height == 0)
        return 0;
    const uint64_t W = width, H = height;
    uint32_t tw, th;
    // 4000 x 3000 gives 40 x 30. For 10000 x 100 the division gives 0, which is raised to 1 so
    // that the image has a row.
    if (H < W) {
        tw = 40;
        th = uint32_t(std::max<uint64_t>(1, H * 40 / W));
    } else {
        tw = uint32_t(std::max<uint64_t>(1, W * 40 / H));
        th = 40;
    }
    if (!area->image.Create(tw, th))
        return 0;
    // Two samples per thumbnail column and row: the mask column or row each
    // document position falls on, or -1 outside the mask.
    auto samples = [](uint32_t count, uint64_t size, int32_t offset, uint32_t maskSize) {
        std::vector<int64_t> out(size_t(count) * 2);
        for (uint64_t k = 0; k < out.size(); ++k) {
            // With 400 document columns and 40 thumbnail columns, sample 3 falls on column 3 * 400
            // / 80 = 15; a mask at left 10 is then read at column 5.
            const int64_t m = int64_t(k * size / (uint64_t(count) * 2)) - offset;
            out[k] = m >= 0 && m < int64_t(maskSize) ? m : -1;
        }
        return out;
    };
    // Without mask pixels the size passed is 0, so each sample becomes -1 and the image is wholly
    // transparent.
    const std::vector<int64_t> cols = samples(tw, W, area->left, area->mask.pixels ? area->mask.width : 0);
    const std::vector<int64_t> rows = samples(th, H, area->top, area->mask.pixels ? area->mask.height : 0);
    for (uint32_t j = 0; j < th; ++j) {
        uint32_t* out = area->image.Row32(j);
        for (uint32_t i = 0; i < tw; ++i) {
            uint32_t sum = 0, count = 0;
            for (int64_t r : {rows[2 * j], rows[2 * j + 1]})
                for (int64_t c : {cols[2 * i], cols[2 * i + 1]})
                    if (r >= 0 && c >= 0) {
                        sum += area->mask.Row(uint32_t(r))[c];
                        ++count;
                    }
            // The mean is over the samples inside the mask, so its border is not darkened by those
            // outside. An unselected pixel within the mask's box comes out opaque black, not
            // transparent.
            const uint32_t v = count ? sum / count : 0;
            out[i] = count ? 0xFF000000u | (v << 16) | (v << 8) | v : 0;
        }
    }
    return 1;
}

int Plane8::CopyAreaMask(uint32_t w, uint32_t h, const SavedArea* area) {
    if (!area || !Create(w, h))
        return 0;
    std::memset(pixels, 0, size_t(width) * height);
    if (!area->mask.pixels)
        return 1;
    // Clips the mask's columns to the canvas. With left -5, mask width 20 and canvas width 10, x0
    // is 0 and x1 is 10, and the copy starts at mask column 5.
    const int64_t x0 = std::max<int64_t>(area->left, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(area->left) + area->mask.width, width);
    for (uint32_t y = 0; y < area->mask.height; ++y) {
        const int64_t ty = int64_t(area->top) + y;
        // The column test also guards the copy length: a negative x1 - x0 would turn into a huge
        // size_t.
        if (ty < 0 || ty >= int64_t(height) || x0 >= x1)
            continue;
        std::memcpy(Row(uint32_t(ty)) + x0, area->mask.Row(y) + (x0 - area->left), size_t(x1 - x0));
    }
    return 1;
}
