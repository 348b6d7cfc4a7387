#include "imagecore/SavedArea.h"

#include "imagecore/Document.h"
#include "platform/Text.h"

#include <cstring>
#include <new>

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
    if (ok && other->image.pixels)
        ok = area->image.CopyFrom(&other->image);
    if (!ok) {
        DeleteSavedArea(area);
        return nullptr;
    }
    area->left = other->left;
    area->top = other->top;
    std::memcpy(area->name, other->name, sizeof area->name);
    area->name[kSavedAreaNameLength - 1] = 0;
    area->canvasWidth = other->canvasWidth;
    area->canvasHeight = other->canvasHeight;
    return area;
}

int BuildAreaMask(SavedArea* area, const Plane8* selection) {
    if (!area || !selection || !selection->pixels)
        return 0;
    const uint32_t w = selection->width, h = selection->height;
    uint32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = selection->Row(y);
        for (uint32_t x = 0; x < w; ++x) {
            if (!row[x])
                continue;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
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
    size_t found = doc->areas.size();
    for (size_t i = 0; i < doc->areas.size(); ++i) {
        if (plat::StrCompareNoCase(doc->areas[i]->name, wanted) == 0) {
            found = i;
            break;
        }
    }
    SavedArea* area;
    if (found < doc->areas.size()) {
        area = doc->areas[found];
        ReleasePixels(&area->mask);
        ReleasePixels(&area->image);
    } else {
        area = new (std::nothrow) SavedArea;
        if (!area)
            return nullptr;
    }
    CopyStringEllipsis(area->name, kSavedAreaNameLength, name);
    area->canvasWidth = doc->width;
    area->canvasHeight = doc->height;
    const bool built = BuildAreaMask(area, &doc->selection) != 0;
    if (built && found < doc->areas.size())
        return area;
    if (built && InsertOwned(doc->areas, doc->areas.size(), area))
        return area;
    if (found < doc->areas.size())
        doc->areas.erase(doc->areas.begin() + std::ptrdiff_t(found));
    DeleteSavedArea(area);
    return nullptr;
}
