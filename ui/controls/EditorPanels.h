// The two side panels of an editor page that are built on the flat list: the
// history panel lists the steps of the page's undo history, marking the steps
// that carry extra data, and the saved-area panel lists the document's named
// selection areas with a 40 x 40 thumbnail each. The editor page owns both;
// the undo history refreshes its panel through the hook of
// imagecore/HistoryHooks.h, which InstallHistoryPanelHook installs.
//
// User-interface thread only.
#pragma once

#include <cstdint>

#include "imagecore/HistoryHooks.h"
#include "imagecore/PixelRecords.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/controls/Panel.h"

class CZKDoc;

class CHistoryPanel {
public:
    static constexpr int32_t kMarkedStepsItem = 3;  // the button that acts on marked steps

    CFlatSimpleList list;
    const IHistoryView* history = nullptr;
    OwnedBitmap32 marker;  // the icon of marked steps
    CPanelSprite buttons;
};

class CSavedAreaPanel {
public:
    CFlatSimpleList list;
    CZKDoc* document = nullptr;
};

// Refills the list from the panel's history: one row per step, the marker on
// marked steps, the current step selected, the marked-steps button enabled
// exactly when a step is marked. False without a history.
bool RefreshHistoryPanel(CHistoryPanel* panel);
// Makes the undo history refresh its panel through RefreshHistoryPanel.
void InstallHistoryPanelHook();

// Refills the list with the document's areas, each with a new thumbnail; an
// area whose thumbnail cannot be made stays in the document but not in the
// list. False without a document or without areas.
bool RefreshSavedAreaList(CSavedAreaPanel* panel);
// Saves the document's selection as the area of that name (an area of the
// name is kept when the selection cannot be saved) and refreshes the list.
bool FindOrAddSavedArea(CSavedAreaPanel* panel, const char16_t* name);
