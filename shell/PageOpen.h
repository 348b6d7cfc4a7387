// Opening and closing the picture tabs of the main window. Every picture the
// user opens becomes a page of its own in the main tab frame, made by the
// registered image-page factory (shell/ImagePage.h).
//
// User-interface thread only.
#pragma once

#include <cstddef>
#include <cstdint>

class CRenderWindow;
class CSTabFrame;
class CSTabPage;
class CZKDoc;

// Where pages open: the main window sets it up when it creates its tab frame
// (tests set it to their own window and frame).
struct PageHost {
    CRenderWindow* window = nullptr;
    CSTabFrame* tabs = nullptr;
    int32_t pageMode = 0;  // copied into every page opened
};
PageHost& MainPageHost();

// Ways a page is filled.
constexpr int32_t kOpenFromFile = 0;
constexpr int32_t kOpenFromMemory = 1;
constexpr int32_t kOpenRecovered = 2;

// The longest page title; a longer name keeps 29 characters and "..".
constexpr size_t kPageTitleChars = 30;
// The tab title of a path: its file name (the text of "Unknown" for an empty
// path), cut as above. `out` holds at least 32 characters.
void MakePageTitle(const char16_t* path, char16_t* out);

// Opens a page: from the file at `path` (fromMemory 0), or as a copy of
// `document` (non-zero; `path` then only names it). Failures are shown to the
// user and leave no tab.
void OpenImagePage(const char16_t* path, int32_t fromMemory, CZKDoc* document);

// Closes a page after its close question. 1 closed (or a page of no kind,
// which stays), 0 kept or none given.
int32_t ClosePage(CSTabPage* page);

// Takes the active tool off the view of a page running an operation, and
// clears its tool buttons: the editor's work (shell/EditorHooks.h).
int32_t DetachViewTool(CSTabPage* page);
void ResetToolButtons(CSTabPage* page);
