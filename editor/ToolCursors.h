// The tools' mouse cursors by the numbers of CSEditView::SetToolCursor: the
// system shapes, and the program's own cursors (resources 145 to 149, 188
// and 193 to 199), 32 x 32 monochrome cursors made here: white marks with a
// black rim, so that they show on any picture.
#pragma once

#include <cstdint>

namespace plat {
class CCursor;
}

// The cursor of number n (0 to 20); the arrow for any other number. Never null;
// the cursors live for the process.
const plat::CCursor* ToolCursor(int32_t n);
// One of the program's cursors by its resource number; null for a number it does not make.
const plat::CCursor* ProgramCursor(int32_t resource);
