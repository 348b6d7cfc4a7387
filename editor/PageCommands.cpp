#include "editor/PageCommands.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "enlarger/SaveDialog.h"
#include "imagecore/Blend.h"
#include "imagecore/Layer.h"
#include "platform/Thread.h"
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

// The document flattened for a file: where the layers cover the canvas the
// colours they give over white; where they leave it bare or let it show
// through, the alpha of that cover and the colour without the white, so that
// a picture with transparency keeps it in a file that holds alpha. An opaque
// document comes out as flattened on opaque white.
bool FlattenForFile(const CZKDoc& doc, Bitmap64* out) {
    if (!doc.Composite(out, kOpaqueWhite))
        return false;
    const uint32_t w = out->width, h = out->height;
    const std::vector<CZKLayer*>& layers = doc.layers;
    plat::ParallelForRange(0, h, 16, [&](int64_t y0, int64_t y1) {
        std::vector<float> through(w);  // the part of the white still showing
        for (int64_t y = y0; y < y1; ++y) {
            std::fill(through.begin(), through.end(), 1.0f);
            for (const CZKLayer* layer : layers) {
                const Bitmap64& p = layer->pixels;
                if (!layer->visible || !p.pixels || y < layer->y || y >= int64_t(layer->y) + p.height)
                    continue;
                const int64_t x0 = std::max<int64_t>(layer->x, 0), x1 = std::min<int64_t>(int64_t(layer->x) + p.width, w);
                const uint16_t* s = p.Row(uint32_t(y - layer->y));
                for (int64_t x = x0; x < x1; ++x)
                    through[size_t(x)] *= float(256 - CompositeWeight(layer->opacity, s[(x - layer->x) * 4 + 3])) / 256.0f;
            }
            uint16_t* d = out->Row(uint32_t(y));
            for (uint32_t x = 0; x < w; ++x, d += 4) {
                const float t = through[x];
                if (t <= 0.0f)
                    continue;
                const float cover = 1.0f - t;
                d[3] = uint16_t(std::lround(cover * 65535.0f));
                if (d[3] == 0)
                    continue;  // nothing covers it: white, fully transparent
                for (int c = 0; c < 3; ++c)
                    d[c] = uint16_t(std::clamp(std::lround((float(d[c]) - t * 65535.0f) / cover), 0L, 65535L));
            }
        }
    });
    return true;
}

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
    if (!FlattenForFile(page->m_doc, &flat)) {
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
