// The fixed entry sets of the drop-down menus: the album's system menu (kind
// 7), the blend dialog's modes (kind 25) and the editor's menus. Without a
// document page, the selection menu (6) gives its unconditional entries and
// the edit menu (21) its entries disabled.
#pragma once

#include <cstdint>

class CSMenu;

enum EditorMenuKind : int32_t {
    kMenuImage = 1, kMenuTone = 2, kMenuColour = 3, kMenuShape = 4, kMenuSelection = 6, kMenuHelp = 7,
    kMenuSavePrint = 20, kMenuEdit = 21, kMenuBlend = 25, kMenuMask = 26
};

// Empties the menu, then adds the entries of the kind (none for another kind).
void FillEditorMenu(CSMenu* menu, int32_t kind);
