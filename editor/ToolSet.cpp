/*
 * Owns the tool objects and takes them through start, release and exit. InitTools loads the icon
 * strip, gives each tool its table row and publishes the list last, so a failed start leaves the
 * list empty. Tools borrow their icons from the strip, which is why ReleaseTools clears those
 * pointers before it frees the strip. CreateToolPanel and ReleaseToolSprite are a pair: the first
 * records the panel in its tool, and ReleaseTools finds it there.
 */
#include "editor/ToolSet.h"

#include "editor/ColorRangeTool.h"
#include "editor/CropTools.h"
#include "editor/FreeCropTool.h"
#include "editor/MoveTool.h"
#include "editor/PaintTools.h"
#include "editor/RetouchTools.h"
#include "editor/SelectTools.h"
#include "editor/ShapeChangeTool.h"
#include "editor/TextTool.h"
#include "imagecore/PixelRecords.h"
#include "platform/Path.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/Panel.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

// Rows are matched by index with ToolSetStorage::table, so both must keep the same order. Row 9,
// for example, gives id 12 and cell 16 to the text tool.
const ToolTableRow kToolTable[kToolCount] = {
    {1, 0, u"toolPolygon"},    {4, 3, u"toolRange"},     {5, 12, u"toolCrop"},      {6, 13, u"toolFreeCrop"},
    {7, 8, u"toolShape"},      {8, 9, u"toolRepair"},    {9, 10, u"toolRedeye"},    {10, 14, u"toolMove"},
    {11, 15, u"toolTrans"},    {12, 16, u"toolText"},    {13, 4, u"toolFreeSel"},   {2, 1, u"toolRectSel"},
    {15, 2, u"toolRoundSel"},  {16, 7, u"toolFreePaint"}, {17, 6, u"toolCamera"},
};

namespace {

// The set in static storage, members in table order. Its construction is the
// tool set's; its destruction touches nothing outside it.
struct ToolSetStorage {
    CPolygonSelTool polygon;
    CColorRangeTool range;
    CCropTool crop;
    CFreeCropTool freeCrop;
    CShapeChangeTool shape;
    CRepairTool repair;
    CRedeyeTool redeye;
    CMoveTool move;
    CTransTool trans;
    CTextTool text;
    CFreeSelTool freeSel;
    CRectSelTool rectSel;
    CRoundSelTool roundSel;
    CFreePaintTool freePaint;
    CCameraTool camera;
    CTool* table[kToolCount] = {&polygon, &range,   &crop,     &freeCrop, &shape,     &repair,
                                &redeye,  &move,    &trans,    &text,     &freeSel,   &rectSel,
                                &roundSel, &freePaint, &camera};
    std::vector<CTool*> list;
    Bitmap32List strip;

    // The body runs before the members are destroyed, so the tools, list and strip still exist
    // here.
    ~ToolSetStorage() { DestroyTools(); }
};

ToolSetStorage g_toolSet;

}  // namespace

void ReleaseToolSprite(CMessageSprite* sprite) {
    if (!sprite || (!sprite->m_pWindow && !sprite->m_nRegistryId))
        return;
    if (sprite->m_pWindow) {
        // The window pointer is cleared only at the end, because the capture release still needs
        // it.
        sprite->Detach();
        sprite->m_pWindow->ReleaseMouseCapture(sprite);
        sprite->Release(1);
    }
    if (sprite->m_nRegistryId) {
        UnregisterSprite(sprite->m_nRegistryId);
        sprite->m_nRegistryId = 0;
    }
    sprite->m_pWindow = nullptr;
    sprite->m_pParent = nullptr;
}

std::vector<CTool*>& ToolList() { return g_toolSet.list; }
Bitmap32List& ToolStrip() { return g_toolSet.strip; }

CTool* ToolAt(size_t i) { return i < kToolCount ? g_toolSet.table[i] : nullptr; }

// The table does not own the tool. ReleaseTools also walks it at exit, so a test must put the
// previous tool back before its own one dies.
CTool* ReplaceToolForTest(size_t i, CTool* tool) {
    if (i >= kToolCount)
        return nullptr;
    CTool* previous = g_toolSet.table[i];
    g_toolSet.table[i] = tool;
    return previous;
}

bool InitTools() {
    // Releasing first keeps a repeated start from leaving tools with icons of the strip about to
    // be replaced.
    ReleaseTools();
    const std::u16string path = plat::JoinPath(UIResources().skinPaths.skinFolder, u"toolbar.png");
    // A short strip would leave the last tools without icons.
    if (!g_toolSet.strip.LoadStrip(path.c_str(), kToolCellWidth) || g_toolSet.strip.Count() < kToolStripCells) {
        g_toolSet.strip.Free();
        return false;
    }
    for (size_t i = 0; i < kToolCount; ++i) {
        const ToolTableRow& row = kToolTable[i];
        const Bitmap32* icon = g_toolSet.strip.At(size_t(row.iconCell));
        // A refusal leaves the strip loaded and the earlier tools initialised until ReleaseTools
        // runs.
        if (!g_toolSet.table[i]->InitTool(row.id, icon, LookupText(row.tipKey)))
            return false;
    }
    try {
        g_toolSet.list.assign(g_toolSet.table, g_toolSet.table + kToolCount);
    } catch (...) {
        return false;
    }
    return true;
}

void ReleaseTools() {
    // Walks the table and not the list, so tools set up by a start that failed halfway are
    // released too.
    for (CTool* tool : g_toolSet.table) {
        if (tool->m_pOptionPanel)
            ReleaseToolSprite(tool->m_pOptionPanel);
        tool->ReleaseTool();
        tool->m_pIcon = nullptr;
        tool->m_pView = nullptr;
    }
    g_toolSet.list.clear();
    g_toolSet.strip.Free();
}

void DestroyTools() {
    ReleaseTools();
    // Swapping with an empty vector gives back the memory that clear keeps.
    std::vector<CTool*>().swap(g_toolSet.list);
}

bool CreateToolPanel(CTool* tool, CPanelSprite* panel, const plat::Rect& rect, bool skinGrey) {
    if (!tool || !panel)
        return false;
    ReleaseToolSprite(panel);
    // The id comes from the tool, so InitTool must have run before; the text tool's panel gets
    // 30012.
    if (!panel->CSprite::Create(nullptr, CurrentRenderWindow.load(), kToolPanelIdBase + tool->m_nToolId, rect,
                                kToolPanelLayer))
        return false;
    panel->m_bBackground = 0;
    if (skinGrey)
        panel->TakeSkinGrey();
    tool->m_pOptionPanel = panel;
    return true;
}
