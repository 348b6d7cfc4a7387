// The tool set: fifteen tool objects that live for the whole process, built
// before the application starts, given their ids, icons and names when the
// main window starts (InitTools) and their option panels released when it
// goes (ReleaseTools). The set can start again in the same process.
//
// The table, in the order of construction, initialisation and the ToolList:
//   polygon 1, colour range 4, crop 5, free crop 6, shape change 7, repair 8,
//   red-eye 9, move 10, transform 11, text 12, freehand 13, rectangle 2,
//   ellipse 15, free paint 16, camera 17 (ids 3 and 14 belong to no tool).
// The icons are cells of "toolbar.png" in the skin folder, 24 pixels wide.
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "editor/Tool.h"
#include "platform/Window.h"

class Bitmap32List;
class CMessageSprite;

constexpr size_t kToolCount = 15;
constexpr uint32_t kToolCellWidth = 24;
constexpr size_t kToolStripCells = 17;
constexpr int32_t kToolPanelIdBase = 30000;  // an option panel's id is this plus the tool id
constexpr int32_t kToolPanelLayer = 5;

struct ToolTableRow {
    int32_t id;
    int32_t iconCell;
    const char16_t* tipKey;
};
extern const ToolTableRow kToolTable[kToolCount];

// The tools that InitTools initialised, in table order; empty before it and
// after ReleaseTools.
std::vector<CTool*>& ToolList();
// The cells of "toolbar.png".
Bitmap32List& ToolStrip();
// The tool of table row i (null past the table).
CTool* ToolAt(size_t i);

// Loads the strip and initialises every tool in table order; false when the
// strip cannot be read, holds fewer than 17 cells, or a tool refuses (the
// tools after it stay uninitialised and nothing reaches the ToolList).
bool InitTools();
// Releases every option panel that was created, empties the ToolList and the
// strip, and clears each tool's icon and view. Harmless when repeated.
void ReleaseTools();
// At process exit: ReleaseTools; the panels went with the window, so nothing
// but the tool set itself is touched.
void DestroyTools();

// Makes a tool's option panel: no parent, the main render window, id 30000 +
// the tool's id, the rectangle, layer 5, registered; no own background; the
// base grey taken again from the skin colours when asked. The panel becomes
// the tool's option panel. False when the sprite cannot be created.
bool CreateToolPanel(CTool* tool, CPanelSprite* panel, const plat::Rect& rect, bool skinGrey);

// Takes a sprite a tool made on the window (an option panel, a menu) out of
// the window and the registry, so that it can be created again and its
// destructor at exit reaches nothing. Harmless when repeated.
void ReleaseToolSprite(CMessageSprite* sprite);

// Tests put a tool of their own in a row of the table; returns the previous one.
CTool* ReplaceToolForTest(size_t i, CTool* tool);
