// The size and option frames inside an enlarger page: their creation in the
// page's left column, the page's side of their owner interface, what a
// preview reads of the option frame and the size frame's reset after a crop.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "enlarger/EnlargerPage.h"

// Creates both frames ("ImageSizePage" priority 1, 180 high; "OptionPage"
// priority 5, 400 high) in the page's column; false when one cannot be made.
// The page's options then hold the option frame's settings.
bool CreateEnlargerFrames(CEnlargerPage& page);
// The option frame's method, noise reduction and grain; the page's own
// options without the frame.
EnlargeOptions OptionFrameSettings(const CEnlargerPage& page);
// After a crop: the size frame's source and target become the new size.
void ResetSizeFrameAfterCrop(CEnlargerPage& page, int32_t width, int32_t height);
