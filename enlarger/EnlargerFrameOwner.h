// What the size and option frames of an enlarger page need of the page that
// holds them: its pictures, its document's path, the preview view's target
// size, the page's preview rule and its crop. The page (or a test) gives the
// frames an object of this interface as their owner.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <string>

#include "imagecore/PixelRecords.h"
#include "platform/Window.h"

class CEnlargerFrameOwner {
public:
    virtual ~CEnlargerFrameOwner() = default;
    // The pixels the page enlarges (a crop of the layer after a crop).
    virtual Bitmap64* FrameCurrentSource() = 0;
    // The document's first layer, which the crop dialog shows whole.
    virtual Bitmap64* FrameLayerPixels() = 0;
    virtual std::u16string FrameDocumentPath() = 0;
    // The view takes the target size, recomputes its area and asks for a preview.
    virtual void FrameTargetSize(int32_t width, int32_t height) = 0;
    // A setting changed: the page's preview rule.
    virtual void FrameRequestPreview() = 0;
    // The crop dialog's rectangle (layer pixels) for the page to apply.
    virtual void FrameApplyCrop(const plat::Rect& crop) = 0;
};
