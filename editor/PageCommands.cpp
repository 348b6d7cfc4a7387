#include "editor/PageCommands.h"

#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "enlarger/SaveDialog.h"
#include "shell/ExchangeFile.h"
#include "shell/MainWindow.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/resources/StringTable.h"

namespace {

constexpr uint64_t kOpaqueWhite = ~uint64_t(0);

SaveDialogRunner g_saveRunner = nullptr;

int32_t RunSaveDialogModally(CSaveDlg& dialog) {
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CSaveDlg::kTemplateId, rect))
        return 0;
    return dialog.RunModal();
}

void TellUnexpectedFault() { ShowMessageBox(LookupText(u"unexpect"), MB_ICON_INFORMATION, MB_BUTTONS_OK); }

}  // namespace

SaveDialogRunner SetSaveDialogRunner(SaveDialogRunner runner) {
    const SaveDialogRunner previous = g_saveRunner;
    g_saveRunner = runner;
    return previous;
}

int32_t ConfirmCloseDocumentPage(CDocumentPage* page) {
    if (!page)
        return 0;
    DeactivateCurrentTool(page);
    if (page->m_pWindow)
        page->m_pWindow->RemoveAccelerators(page);
    if (!page->HasUnsavedChanges())
        return 1;
    if (page->m_bPlugin) {
        if (ShowMessageBox(LookupText(u"pluginapplyask"), MB_ICON_QUESTION, MB_BUTTONS_YESNO) != MB_RESULT_YES)
            return 1;
        // Handed over, the program has ended and the page went with its
        // window; not handed over, the page stays so that the work is not lost.
        ApplyDocumentToHost(page);
        return 0;
    }
    if (ShowMessageBox(LookupText(u"onclosesave"), MB_ICON_QUESTION, MB_BUTTONS_YESNO) != MB_RESULT_YES)
        return 1;
    page->m_view.RunSaveDialog();
    return page->HasUnsavedChanges() ? 0 : 1;
}

void RunPageSaveDialog(CSEditView* view) {
    CDocumentPage* page = view ? view->m_pPage : nullptr;
    if (!page)
        return;
    OwnedBitmap64 flat;
    if (!page->m_doc.Composite(&flat, kOpaqueWhite)) {
        TellUnexpectedFault();
        return;
    }
    int32_t result = 0;
    {
        CSaveDlg dialog;
        dialog.m_pDocumentPath = page->m_doc.path;
        dialog.m_pExif = &page->m_exif;
        dialog.m_pPicture = &flat;
        result = g_saveRunner ? g_saveRunner(dialog) : RunSaveDialogModally(dialog);
    }
    if (result != 1)
        return;
    page->MarkSaved();
    page->m_doc.modified = 0;
    // The album relists its folder, which may hold the file; a window
    // without an album page (the exchange modes) is told nothing.
    if (auto* main = dynamic_cast<CDunmereDlg*>(page->m_pWindow); main && main->AlbumPage())
        CSprite::PostSpriteMessageTo(main->AlbumPage(), SM_FOLDER_CHANGED, 0, 0);
}

bool ApplyDocumentToHost(CDocumentPage* page) {
    if (!page)
        return false;
    OwnedBitmap64 flat;
    if (!page->m_doc.Composite(&flat, kOpaqueWhite)) {
        TellUnexpectedFault();
        return false;
    }
    return WriteExchangeFile(&flat);
}
