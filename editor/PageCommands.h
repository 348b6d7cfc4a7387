// The document page's commands that reach outside the edit view: the close
// question, the save dialog and the hand-over of the flattened document to a
// host application in an exchange mode.
//
// User-interface thread only.
#pragma once

#include <cstdint>

class CDocumentPage;
class CSaveDlg;
class CSEditView;

// 1 when the page may close, 0 when it stays. The current tool goes first.
// A page as it was saved closes at once. In plug-in mode the user is asked
// whether to apply the work to the host: Yes hands it over (the program then
// ends, and nothing is left to close), and a failed hand-over keeps the page. Otherwise the user is asked
// whether to save: Yes runs the save dialog and closes only once the page is
// saved; No closes.
int32_t ConfirmCloseDocumentPage(CDocumentPage* page);

// The save dialog over the page's document flattened on white where the
// layers cover the canvas, with the transparency they leave as its alpha, and
// with the page's path and metadata. A save marks the page saved and has the
// album page relist its folder.
void RunPageSaveDialog(CSEditView* view);

// The page's document flattened on opaque white into the exchange file (the
// program then ends). False, after "unexpect", when the document cannot be
// flattened or the file cannot be written.
bool ApplyDocumentToHost(CDocumentPage* page);

// Runs a built save dialog: 1 when it saved. Tests install their own runner
// (null: the dialog from its template, modally).
using SaveDialogRunner = int32_t (*)(CSaveDlg& dialog);
SaveDialogRunner SetSaveDialogRunner(SaveDialogRunner runner);
