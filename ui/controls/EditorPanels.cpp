/*
 * Fills the two side-panel lists by clearing the rows and adding them again in the order of the
 * model. The lists borrow the icon pointers (the panel's marker, an area's image), so those
 * bitmaps must stay alive while their rows show them. Adding a saved area ends in the same refill.
 */
#include "ui/controls/EditorPanels.h"

#include "imagecore/Document.h"
#include "imagecore/SavedArea.h"

bool RefreshHistoryPanel(CHistoryPanel* panel) {
    if (!panel || !panel->history)
        return false;
    const IHistoryView& history = *panel->history;
    panel->list.RemoveAllItems();
    bool anyMarked = false;
    for (size_t i = 0; i < history.HistoryEntryCount(); ++i) {
        const bool marked = history.HistoryEntryMarked(i);
        anyMarked = anyMarked || marked;
        panel->list.AddItem(history.HistoryEntryText(i), marked ? &panel->marker : nullptr);
    }
    panel->list.SelectRow(history.HistoryCurrentIndex(), true, false);
    panel->buttons.SetItemEnabled(CHistoryPanel::kMarkedStepsItem, anyMarked ? 1 : 0);
    return true;
}

void InstallHistoryPanelHook() {
    InstallRefreshHistoryPanelHook([](CHistoryPanel* panel, const IHistoryView* history) {
        if (!panel)
            return;
        // A null history keeps the one the panel already has, and the refill runs on that.
        if (history)
            panel->history = history;
        RefreshHistoryPanel(panel);
    });
}

bool RefreshSavedAreaList(CSavedAreaPanel* panel) {
    if (!panel || !panel->document)
        return false;
    CZKDoc& doc = *panel->document;
    // The old rows go before the thumbnails they show are made again.
    panel->list.RemoveAllItems();
    // Without areas the result is false, but the list is already cleared, so no old rows stay.
    if (doc.areas.empty())
        return false;
    for (SavedArea* area : doc.areas)
        if (MakeAreaThumbnail(area, doc.width, doc.height))
            panel->list.AddItem(area->name, &area->image);
    return true;
}

bool FindOrAddSavedArea(CSavedAreaPanel* panel, const char16_t* name) {
    if (!panel || !panel->document)
        return false;
    FindOrAddSavedArea(panel->document, name);
    return RefreshSavedAreaList(panel);
}
