// Resizing a layered document: every layer, the selection mask and the saved
// areas, by one of the resize methods of CImageSize.
#pragma once

#include <cstdint>

class CImageSize;
class CZKDoc;

// Layer 0 becomes exactly width x height; every other layer and its position
// scale by the canvas ratio (rounded half up). Layer i reports into the slice
// i x (80 / L) .. (i + 1) x (80 / L) of op's progress, then come 80 (mask) and
// 90 (saved areas). The layers and the mask are resized into new records first
// and swapped in together under the document's lock, so that a thread drawing
// the document never sees a half-resized one and a failure (0) leaves the
// document exactly as it was. Saved areas that cannot be resized keep their
// size. A document already of that size returns 1 and is not touched.
int32_t ResizeDocument(CImageSize* op, CZKDoc* doc, int32_t width, int32_t height, int32_t method);
