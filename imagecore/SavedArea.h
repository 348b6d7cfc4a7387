// Named selections of a document. The document owns its areas and frees them
// with DeleteSavedArea; the selection tools make them with FindOrAddSavedArea.
#pragma once

#include "imagecore/PixelRecords.h"

#include <cstddef>
#include <cstdint>

class CZKDoc;

constexpr size_t kSavedAreaNameLength = 32;

struct SavedArea {
    Plane8 mask;                              // the selection cut to its bounding box
    char16_t name[kSavedAreaNameLength] = {};
    int32_t left = 0;                         // canvas position of the mask
    int32_t top = 0;
    Bitmap32 image;                           // cached picture of the area; not recorded
    uint32_t canvasWidth = 0;                 // canvas size when the area was saved
    uint32_t canvasHeight = 0;
};

// Frees the cached image, the mask and the record. Null does nothing.
void DeleteSavedArea(SavedArea* area);

// A new area holding copies of the other's mask, name, position, canvas size
// and cached image; null when an allocation fails.
SavedArea* CopySavedArea(const SavedArea* other);

// The area's mask and position from a selection mask: the mask's non-zero
// pixels cut to their bounding box. 0 without a selection or when it is all
// zero (the area is then left as it was), or when the copy cannot be made.
int BuildAreaMask(SavedArea* area, const Plane8* selection);

// Saves the document's current selection under a name: the area of that name
// (compared without regard to case) is reused, or a new one is appended to the
// document's list. The name is cut to 29 characters and ".." beyond 30. When
// the selection cannot be copied (none, empty, no memory) nothing changes: a
// new area is not added and an area of that name keeps its mask and name; the
// result is then null. The cached image is freed; the caller makes a new one
// (MakeAreaThumbnail) when it shows areas.
SavedArea* FindOrAddSavedArea(CZKDoc* doc, const char16_t* name);

// The area's cached image: 40 pixels on the longer side of a document of
// width x height, showing the area's mask in its place within the document,
// transparent outside it. 0 for an empty document size or without memory.
int MakeAreaThumbnail(SavedArea* area, uint32_t width, uint32_t height);
