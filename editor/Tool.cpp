/*
 * Gives a tool its id, borrowed icon and name, or changes nothing.
 */
#include "editor/Tool.h"

int32_t CTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!icon || !icon->HasPixels())
        return 0;
    m_nToolId = id;
    m_pIcon = icon;
    CopyStringEllipsis(m_szName, kToolNameUnits, text);
    return 1;
}
