// Sets the window's mouse cursor for a sprite: a system shape by its number,
// the program's hand for IDC_HAND, the arrow for 0.
#pragma once

class CSprite;

void SetSpriteCursor(const CSprite* sprite, int systemId);
