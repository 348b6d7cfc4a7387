/*
 * Connects the shell to the editor by installing one hooks object and one history panel callback.
 * The hooks narrow a general tab page to a document page and forward to the editor's own
 * functions; for another kind of page they give null or let the close go on.
 */
#include "editor/EditorRegistration.h"

#include "editor/DocumentPage.h"
#include "editor/PageCommands.h"
#include "editor/ToolSet.h"
#include "shell/EditorHooks.h"

namespace {

// Null for a null page, for one without the document flag, and for a failed cast.
CDocumentPage* AsDocumentPage(CSTabPage* page) {
    return page && (page->m_nFlags & kPageDocument) ? dynamic_cast<CDocumentPage*>(page) : nullptr;
}

class CEditorHooks : public IEditorHooks {
public:
    bool InitTools() override { return ::InitTools(); }
    void ReleaseTools() override { ::ReleaseTools(); }
    bool ConfirmCloseDocumentPage(CSTabPage* page) override {
        CDocumentPage* document = AsDocumentPage(page);
        return !document || ::ConfirmCloseDocumentPage(document) != 0;
    }
    void DeactivateCurrentTool(CSTabPage* page) override { ::DeactivateCurrentTool(AsDocumentPage(page)); }
    CZKDoc* PageDocument(CSTabPage* page) override {
        CDocumentPage* document = AsDocumentPage(page);
        return document ? &document->m_doc : nullptr;
    }
    CUndoHistory* PageHistory(CSTabPage* page) override {
        CDocumentPage* document = AsDocumentPage(page);
        return document ? &document->m_history : nullptr;
    }
    CExifData* PageMetadata(CSTabPage* page) override {
        CDocumentPage* document = AsDocumentPage(page);
        return document ? &document->m_exif : nullptr;
    }
};

void HistoryPanelRefreshed(CHistoryPanel* panel, const IHistoryView* history) {
    if (!panel)
        return;
    // A null history keeps the one the panel already shows.
    if (history)
        panel->history = history;
    if (CDocumentPage* page = PageOfHistoryPanel(panel))
        page->OnStepRecorded();
    RefreshHistoryPanel(panel);
}

}  // namespace

void RegisterEditor() {
    // Static because its address is handed out and must outlive this call.
    static CEditorHooks hooks;
    InstallEditorHooks(&hooks);
    InstallRefreshHistoryPanelHook(&HistoryPanelRefreshed);
}
