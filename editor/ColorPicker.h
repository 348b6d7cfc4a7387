// Choosing one colour of the working space. The free paint tool and the text
// tool's option bar ask for it.
#pragma once

#include <cstdint>

// One pixel of a Bitmap64: B, G, R, A as 16-bit values, linear working space.
struct WorkingColour {
    uint16_t bgra[4] = {};
};

// Runs the colour picker dialog over the main window, starting at colour.
// OK: the chosen colour with alpha 0xFFFF. Cancel or a dialog that cannot be
// built: the given colour with alpha 0.
WorkingColour PickColor(WorkingColour colour);
