// What the shell needs of the photo editor: setting up and releasing its
// tools, and the calls a closing or current document page makes. The editor
// installs its implementation at start-up; until then every call succeeds and
// no page is a document page. Tests install recording fakes.
//
// User-interface thread only.
#pragma once

#include <cstdint>

class CSTabPage;
class CZKDoc;
class CUndoHistory;
struct CExifData;

class IEditorHooks {
public:
    virtual ~IEditorHooks() = default;
    // Loads the tool icons and gives each tool its id; false ends the start-up.
    virtual bool InitTools() { return true; }
    // Releases each tool's panel and empties the tool list.
    virtual void ReleaseTools() {}
    // The document page's close question (save or keep); false keeps the page.
    virtual bool ConfirmCloseDocumentPage(CSTabPage* /*page*/) { return true; }
    // Ends the active tool of a document page's edit view.
    virtual void DeactivateCurrentTool(CSTabPage* /*page*/) {}
    // Takes the active tool off the view of a page running an operation; 1 when done.
    virtual int32_t DetachViewTool(CSTabPage* /*page*/) { return 1; }
    // Clears the pressed and checked marks of the page's tool buttons.
    virtual void ResetToolButtons(CSTabPage* /*page*/) {}
    // The document and undo history of a document page; null for other pages.
    virtual CZKDoc* PageDocument(CSTabPage* /*page*/) { return nullptr; }
    virtual CUndoHistory* PageHistory(CSTabPage* /*page*/) { return nullptr; }
    // The metadata of a document page (what a project file's tag items are
    // read into); null for other pages.
    virtual CExifData* PageMetadata(CSTabPage* /*page*/) { return nullptr; }
};

// The installed hooks (never null: the succeeding defaults when none is
// installed). Install returns the previous one; the caller keeps it alive.
IEditorHooks& EditorHooks();
IEditorHooks* InstallEditorHooks(IEditorHooks* hooks);
