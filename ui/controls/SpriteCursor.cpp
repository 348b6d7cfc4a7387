/*
 * Picks a cursor object and sets it on the sprite's window; a sprite without a window is left
 * alone.
 */
#include "ui/controls/SpriteCursor.h"

#include "platform/Cursor.h"
#include "ui/RenderWindow.h"
#include "ui/resources/UIResources.h"

void SetSpriteCursor(const CSprite* sprite, int systemId) {
    if (!sprite || !sprite->m_pWindow || !sprite->m_pWindow->Wnd())
        return;
    const plat::CCursor* cursor = nullptr;
    // The system hand stands in while the program has none.
    if (systemId == plat::IDC_HAND)
        cursor = UIResources().cursor ? UIResources().cursor.get() : plat::CCursor::System(plat::IDC_HAND);
    else if (systemId != 0)
        cursor = plat::CCursor::System(systemId);
    sprite->m_pWindow->Wnd()->SetCursor(cursor);
}
