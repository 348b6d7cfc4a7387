// The menu item icons: 16-pixel frames of the skin's "menuicon.png", loaded
// at the end of the start, from which the album's menus take their icons.
#pragma once

#include "imagecore/PixelRecords.h"

constexpr uint32_t kMenuIconWidth = 16;

// The process-wide list; freed at process exit.
Bitmap32List& MenuImageList();
// Loads the strip from the skin folder, else the basic folder. False when
// neither holds it.
bool LoadMenuImages();
