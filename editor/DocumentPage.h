// The document page: a tab of the main tab strip that holds one layered
// document with its metadata and undo history, the editor tool bar (one item
// per tool of the ToolList and the "no tool" item), the history and
// saved-area panels and the edit view. The program itself opens none (no
// menu, tile or key does); OpenDocumentPage serves the tests and benchmarks.
//
// The history file lies in the temporary folder; it is made before the first
// step, a whole-document step recorded when the page opens, and deleted with
// the page. The saved history index starts at that first step, so an
// unchanged page closes without a question.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "editor/EditView.h"
#include "imagecore/Document.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/UndoHistory.h"
#include "ui/controls/EditorPanels.h"
#include "ui/controls/TabPage.h"

class CDocumentPage : public CSTabPage {
public:
    static constexpr int32_t kColumn = 200;  // the left column: tool bar and panels
    static constexpr int32_t kToolBarId = 10, kHistoryId = 11, kAreasId = 12, kViewId = 13;
    static constexpr int32_t kNoToolItem = 99999;
    static constexpr int32_t kToolCell = 48, kToolCellHeight = 40, kToolColumns = 4;

    explicit CDocumentPage(const char16_t* title);
    ~CDocumentPage() override;

    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    // Makes the history file and records the first whole-document step; the
    // saved index is that step. False when either fails.
    bool StartHistory();
    // Drops the current tool (a busy one stays), then makes the tool of that
    // id current when its Activate accepts.
    void PickTool(int32_t id);
    // Drops the current tool (tools point into the layers), then replays the
    // history to the step.
    void GoToStep(int32_t index);

    int32_t CurrentIndex() const { return m_history.current; }
    // Whether closing needs the question: the page is not as it was saved.
    bool HasUnsavedChanges() const { return m_history.current != m_nSavedIndex || m_bSavedStepGone; }
    // A step was recorded (not replayed): with the current index at or below
    // the saved one, the saved step is gone until the next save.
    void OnStepRecorded();
    void MarkSaved();

    CZKDoc m_doc;
    CExifData m_exif;
    CUndoHistory m_history;
    CHistoryPanel m_historyPanel;
    CSavedAreaPanel m_areas;
    CSEditView m_view;
    CPanelSprite m_toolBar;
    int32_t m_nSavedIndex = 0;
    int32_t m_bPlugin = 0;
    bool m_bSavedStepGone = false;
    bool m_bReplaying = false;
};

// Drops the current tool of the page's view: a busy tool stays and its value
// comes back; otherwise Deactivate, no tool, the tool bar's marks cleared and
// its "no tool" item disabled. The result of UpdateSelectionBadge.
int32_t DeactivateCurrentTool(CDocumentPage* page);

// Adds a document page to the main tab strip (MainPageHost) and shows it:
// the picture file at `path`, or a copy of `document` when one is given
// (`path` then names it). plugin: the page hands its work to a host on close.
// Null, after the message, when the picture cannot be opened or the page made.
CDocumentPage* OpenDocumentPage(const char16_t* path, const CZKDoc* document, int32_t plugin);

// The page whose history panel that is; null when none.
CDocumentPage* PageOfHistoryPanel(const CHistoryPanel* panel);
