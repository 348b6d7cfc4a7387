/*
 * Opens, lays out and closes down one editor page. OpenDocumentPage makes the page, fills its
 * document from a copy or from a picture file, adds it to the tab strip and records the first
 * history step. From then on the page answers tool bar clicks and selections in the history list.
 * Picking a tool and going to a step both drop the current tool first, because a replay must not
 * run under a tool that still points into the layers. Tools come from ToolList and outlive the
 * page, so a page lends them its view and takes it back on release.
 */
#include "editor/DocumentPage.h"

#include <algorithm>
#include <new>
#include <vector>

#include "editor/PageCommands.h"
#include "editor/ToolSet.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "shell/PageOpen.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr uint32_t kPageBackground = 0xFF232323;
constexpr uint32_t kHeadingColour = 0xFF9A9A9A;
constexpr int32_t kHeading = 24;
constexpr size_t kNoToolCell = 11;  // the pointer of the tool strip

// The live pages, so that the history's panel refresh finds its page.
std::vector<CDocumentPage*>& LivePages() {
    // Local to the function, so the list exists before the first page uses it, whatever the order
    // of static initialisation.
    static std::vector<CDocumentPage*> pages;
    return pages;
}

void TellKey(const char16_t* key) { ShowMessageBox(LookupText(key), MB_ICON_INFORMATION, MB_BUTTONS_OK); }

// The column's parts, top to bottom, for a page of that height.
struct ColumnLayout {
    plat::Rect toolBar, historyHeading, history, areasHeading, areas;
};

// Works from the height alone, so creation, resizing and drawing agree without storing anything.
// At height 800 the bar ends at 164, top is 172 and rest is 628; the history gets 376 - 48 = 328
// rows and the saved areas run from 552 to 796. The minimums of 80, 40 and 20 keep each rectangle
// from turning empty on a very low page, where the lower parts then run past its bottom edge.
ColumnLayout LayOutColumn(int32_t height) {
    using P = CDocumentPage;
    ColumnLayout c;
    const int32_t barHeight = 4 * P::kToolCellHeight;
    c.toolBar = plat::Rect{4, 4, 4 + P::kToolColumns * P::kToolCell, 4 + barHeight};
    const int32_t top = c.toolBar.bottom + 8, rest = std::max(80, height - top);
    const int32_t historyHeight = std::max(40, rest * 3 / 5 - 2 * kHeading);
    c.historyHeading = plat::Rect{0, top, P::kColumn, top + kHeading};
    c.history = plat::Rect{4, top + kHeading, P::kColumn - 4, top + kHeading + historyHeight};
    c.areasHeading = plat::Rect{0, c.history.bottom + 4, P::kColumn, c.history.bottom + 4 + kHeading};
    c.areas = plat::Rect{4, c.areasHeading.bottom, P::kColumn - 4, std::max(c.areasHeading.bottom + 20, height - 4)};
    return c;
}

void PlaceSprite(CSprite& sprite, const plat::Rect& r) { sprite.SetRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

}  // namespace

// The members are tied together by address: the history to the document and its panel, the view to
// the document, the page and the saved areas. The page must therefore stay at one address for its
// whole life.
CDocumentPage::CDocumentPage(const char16_t* title) : CSTabPage(title) {
    m_nFlags |= kPageDocument;
    InitExifData(&m_exif);
    m_history.document = &m_doc;
    m_history.panel = &m_historyPanel;
    m_historyPanel.history = &m_history;
    m_areas.document = &m_doc;
    m_view.m_pDoc = &m_doc;
    m_view.m_pPage = this;
    m_view.m_pSavedAreas = &m_areas;
    LivePages().push_back(this);
}

CDocumentPage::~CDocumentPage() {
    std::erase(LivePages(), this);
    // The path is empty when StartHistory was not reached or could not make the file.
    if (m_history.historyPath[0])
        plat::RemoveFile(m_history.historyPath);
    m_history.Release();
    ReleaseExifData(&m_exif);
}

// Compares addresses without reading through the pointer, so a panel whose page has gone simply
// gives null.
CDocumentPage* PageOfHistoryPanel(const CHistoryPanel* panel) {
    for (CDocumentPage* page : LivePages())
        if (&page->m_historyPanel == panel)
            return page;
    return nullptr;
}

bool CDocumentPage::OnCreate() {
    const int32_t W = Width(), H = Height();
    const ColumnLayout c = LayOutColumn(H);
    if (!m_toolBar.Create(this, m_pWindow, kToolBarId, c.toolBar, 2))
        return false;
    AddChild(&m_toolBar);
    m_toolBar.TakeSkinGrey();
    const std::vector<CTool*>& tools = ToolList();
    // One pass more than there are tools: the last cell is the "no tool" item. Cells fill row by
    // row, so item 5 falls in column 1 of row 1, at x 48 and y 40.
    for (size_t k = 0; k <= tools.size(); ++k) {
        const int32_t col = int32_t(k) % kToolColumns, row = int32_t(k) / kToolColumns;
        const plat::Rect cell{col * kToolCell, row * kToolCellHeight, (col + 1) * kToolCell,
                              (row + 1) * kToolCellHeight};
        const bool noTool = k == tools.size();
        const int32_t id = noTool ? kNoToolItem : tools[k]->m_nToolId;
        const Bitmap32* icon = noTool ? ToolStrip().At(kNoToolCell) : tools[k]->m_pIcon;
        const char16_t* tip = noTool ? LookupText(u"toolNone") : tools[k]->m_szName;
        if (!m_toolBar.AddItem(id, cell, PanelItem::kButton, u"", tip, icon))
            return false;
    }
    // Nothing can be dropped until PickTool has made a tool current.
    m_toolBar.SetItemEnabled(kNoToolItem, 0);

    if (!m_historyPanel.list.Create(this, m_pWindow, kHistoryId, c.history, 2) ||
        !m_areas.list.Create(this, m_pWindow, kAreasId, c.areas, 2))
        return false;
    AddChild(&m_historyPanel.list);
    AddChild(&m_areas.list);
    PlaceSprite(m_historyPanel.list, c.history);
    PlaceSprite(m_areas.list, c.areas);

    if (!m_view.Create(this, m_pWindow, kViewId, plat::Rect{kColumn, 0, std::max(kColumn + 1, W), H}, 2))
        return false;
    AddChild(&m_view);
    // Needs the view's area, so it follows Create. With a document that has no layers it does
    // nothing.
    m_view.ZoomToFit();
    RefreshSavedAreaList(&m_areas);
    return true;
}

void CDocumentPage::SetRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    CSTabPage::SetRect(x, y, width, height);
    // Before creation there is no window and nothing to place; OnCreate uses the same layout
    // later.
    if (!m_pWindow)
        return;
    EnsureBackBuffer();
    const ColumnLayout c = LayOutColumn(height);
    PlaceSprite(m_toolBar, c.toolBar);
    PlaceSprite(m_historyPanel.list, c.history);
    PlaceSprite(m_areas.list, c.areas);
    m_view.SetRect(kColumn, 0, std::max(1, width - kColumn), height);
}

bool CDocumentPage::Draw(uint32_t) {
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return false;
    Bitmap32& bb = m_backBuffer;
    for (uint32_t y = 0; y < bb.height; ++y)
        std::fill_n(bb.Row32(y), bb.width, kPageBackground);
    const ColumnLayout c = LayOutColumn(Height());
    for (const auto& [rect, key] : {std::pair{c.historyHeading, u"editHistory"}, std::pair{c.areasHeading, u"editAreas"}})
        if (const char16_t* text = LookupText(key))
            DrawTextCentered(&bb, text, rect, kHeadingColour);
    MarkAllDirty();
    return true;
}

void CDocumentPage::Release(int32_t flag) {
    // Takes the tool's option panel off the view before the children are released. Deactivate is
    // not called on this path.
    m_view.SetCurrentTool(nullptr);
    // The tools outlive the page: none keeps pointing at its view.
    for (CTool* tool : ToolList())
        if (tool->m_pView == &m_view)
            tool->m_pView = nullptr;
    CSTabPage::Release(flag);
}

bool CDocumentPage::StartHistory() {
    // Gives each page of this run its own prefix: zkhist1_, then zkhist2_.
    static int32_t s_serial = 0;
    char16_t prefix[24] = {};
    plat::FormatTo(prefix, std::size(prefix), u"zkhist%d_", ++s_serial);
    if (!NewTempFileName(m_history.historyPath, kHistoryPathLength, prefix) ||
        !plat::WriteFileAtomic(m_history.historyPath, "", 0)) {
        // Cleared so that the destructor finds no file to delete.
        m_history.historyPath[0] = 0;
        return false;
    }
    // While this is set OnStepRecorded leaves the saved mark alone, so the opening step is not
    // taken for an edit.
    m_bReplaying = true;
    const int recorded = m_history.AddHistoryStep(kStepDocument, -1, LookupText(u"hisOpen"), 0, 0, nullptr, 0);
    m_bReplaying = false;
    if (!recorded)
        return false;
    MarkSaved();
    m_doc.modified = 0;
    return true;
}

void CDocumentPage::MarkSaved() {
    m_nSavedIndex = m_history.current;
    m_bSavedStepGone = false;
}

// Example: saved at step 5, back to step 3, then an edit recorded as step 4. Since 4 <= 5 the
// saved step was replaced, and a later step 5 is a different state although its index matches. An
// edit recorded as step 6 leaves the saved step in reach.
void CDocumentPage::OnStepRecorded() {
    if (!m_bReplaying && m_history.current <= m_nSavedIndex)
        m_bSavedStepGone = true;
}

void CDocumentPage::PickTool(int32_t id) {
    const std::vector<CTool*>& tools = ToolList();
    const auto it = std::find_if(tools.begin(), tools.end(), [id](const CTool* t) { return t->m_nToolId == id; });
    // An unknown id returns before the current tool is touched.
    if (it == tools.end())
        return;
    if (m_view.m_pTool) {
        DeactivateCurrentTool(this);
        if (m_view.m_pTool)  // busy: it stays
            return;
    }
    CTool* tool = *it;
    // The tool checks its target through the view before it is current.
    tool->m_pView = &m_view;
    // A refusal leaves the view with no tool at all, because the previous one has already been
    // dropped.
    if (tool->Activate() != 1)
        return;
    m_view.SetCurrentTool(tool);
    m_toolBar.SetItemChecked(id, 1);
    m_toolBar.SetItemEnabled(kNoToolItem, 1);
}

void CDocumentPage::GoToStep(int32_t index) {
    // Asking for the step already shown is ignored before the tool is dropped, so it costs the
    // user nothing.
    if (index < 0 || index == m_history.current || size_t(index) >= m_history.entries.size())
        return;
    DeactivateCurrentTool(this);
    if (m_view.m_pTool) {  // a busy tool keeps its pointers: no replay under it
        ::RefreshHistoryPanel(&m_historyPanel);
        return;
    }
    // A replay is not an edit: with the flag set the saved mark survives, and going back to the
    // saved step makes HasUnsavedChanges false again.
    m_bReplaying = true;
    m_history.GoToHistoryStep(index, 1);
    m_bReplaying = false;
    m_doc.modified = 1;
    m_view.RenderCanvas();
    ::RefreshHistoryPanel(&m_historyPanel);
    RefreshSavedAreaList(&m_areas);
}

int32_t CDocumentPage::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_PANEL_ITEM_CLICK && message->data == &m_toolBar) {
        const int32_t id = int32_t(message->wparam);
        if (id == kNoToolItem)
            DeactivateCurrentTool(this);
        else
            PickTool(id);
        return 1;
    }
    if (message && message->code == SM_SELECTION_CHANGED && message->data == &m_historyPanel.list) {
        // Every refresh of the list posts its selection: a message older than
        // the list's selection would undo a step just recorded, and two such
        // messages would send each other back and forth for ever.
        const int32_t row = int32_t(int64_t(message->wparam));
        if (row == m_historyPanel.list.m_nSelected)
            GoToStep(row);
        return 1;
    }
    return CSTabPage::OnSpriteMessage(message);
}

int32_t DeactivateCurrentTool(CDocumentPage* page) {
    if (!page)
        return 0;
    CSEditView& view = page->m_view;
    if (CTool* tool = view.m_pTool) {
        // Returned before anything changes, so the busy tool carries on. A caller must test
        // m_pTool rather than the result, which is also 1 when the badge is shown.
        if (const int32_t busy = tool->GetBusy())
            return busy;
        // Tools of class 9999 or below are dropped without a Deactivate call.
        if (tool->GetToolClass() > 9999)
            view.CallTool([](CTool* t) { t->Deactivate(); });
    }
    view.SetCurrentTool(nullptr);
    page->m_toolBar.ResetToolPanelItems();
    page->m_toolBar.SetItemEnabled(CDocumentPage::kNoToolItem, 0);
    // Comes after the tool is cleared, since the badge depends on which tool is current.
    return view.UpdateSelectionBadge();
}

CDocumentPage* OpenDocumentPage(const char16_t* path, const CZKDoc* document, int32_t plugin) {
    PageHost& host = MainPageHost();
    if (!path)
        path = document ? document->path : u"";
    if (!host.tabs) {
        TellKey(u"unexpect");
        return nullptr;
    }
    char16_t title[kPageTitleChars + 2] = {};
    MakePageTitle(path, title);
    // Until the tab strip accepts the page this function owns it, and each failing exit deletes
    // it.
    auto* page = new (std::nothrow) CDocumentPage(title);
    if (!page) {
        TellKey(u"unexpect");
        return nullptr;
    }
    page->m_bPlugin = plugin;
    if (document) {
        if (!page->m_doc.CopyFrom(document)) {
            delete page;
            TellKey(u"unexpect");
            return nullptr;
        }
    } else {
        int opened = kOpenFailed;
        {
            plat::Rect centred{};
            if (host.window)
                host.window->ShowBusyIndicator(centred);
            opened = page->m_doc.OpenImage(path);
            if (host.window)
                host.window->HideBusyIndicator();
        }
        if (opened == kOpenFailed) {
            delete page;
            TellKey(u"Cannotopenfile");
            return nullptr;
        }
        // Read for a picture file only; a page made from a copied document keeps the metadata as
        // initialised by the constructor.
        ReadExif(&page->m_exif, path);
    }
    if (host.tabs->AddPage(page) < 0) {
        page->Release(1);
        delete page;
        TellKey(u"unexpect");
        return nullptr;
    }
    page->m_bOwned = 1;
    // In the strip first: the crash-status file the first step writes lists it.
    if (!page->StartHistory()) {
        // Taken out of the strip before it is deleted, so the strip keeps no pointer to a dead
        // page.
        host.tabs->RemovePage(page);
        page->Release(1);
        delete page;
        TellKey(u"unexpect");
        return nullptr;
    }
    host.tabs->SelectPage(page, false);
    if (host.window) {
        std::lock_guard<plat::CRecursiveLock> frame(host.window->FrameLock());
        host.window->MarkAllDirty();
    }
    return page;
}
