#include "editor/ColorPicker.h"

// Stand-in until the dialog is built: behaves as a cancelled pick.
WorkingColour PickColor(WorkingColour colour) {
    colour.bgra[3] = 0;
    return colour;
}
