#include "shell/PageOpen.h"

#include "engine/AlgorithmThread.h"
#include "imagecore/Document.h"
#include "platform/Path.h"
#include "platform/Seams.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "shell/EditorHooks.h"
#include "shell/ImagePage.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/StringTable.h"

namespace {

ImagePageFactory g_factory = nullptr;

[[maybe_unused]] const bool kPageOpenSeams =
    plat::RegisterSeam("RegisterImagePageFactory", [] { return g_factory != nullptr; });

// A page's kind, by its flag bits.
bool IsDocumentPage(const CSTabPage* page) { return (page->m_nFlags & kPageDocument) != 0; }

void Tell(const char16_t* key) { ShowMessageBox(LookupText(key), MB_ICON_INFORMATION, MB_BUTTONS_OK); }

// "<file name> ...: <the reader's problem>" in the words of `key`.
void TellAboutFile(const char16_t* key, const char16_t* fallback, const char16_t* path, const char* problem) {
    ShowMessageBox(
        FormatText(key, fallback, std::u16string(plat::PathFileName(path)), plat::FromUtf8(problem)).c_str(),
        MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

void MarkWindowDirty(CRenderWindow* window) {
    if (window) {
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        window->MarkAllDirty();
    }
}

// Takes a page out of the frame and frees it.
void RemovePage(CSTabPage* page) {
    PageHost& host = MainPageHost();
    if (host.tabs)
        host.tabs->RemovePage(page);
    if (CRenderWindow* window = host.window) {
        const std::vector<CMessageSprite*> captured = window->CaptureStack();
        for (auto it = captured.rbegin(); it != captured.rend(); ++it)
            window->ReleaseMouseCapture(*it);
        // The keys leave with the page; where the page now shown took them, they stay.
        if (const CSprite* focus = window->FocusSprite(); focus && focus->IsWithin(page))
            window->SetFocusSprite(nullptr, false);
    }
    page->Release(1);
    delete page;
    MarkWindowDirty(host.window);
}

}  // namespace

ImagePageFactory RegisterImagePageFactory(ImagePageFactory factory) {
    ImagePageFactory previous = g_factory;
    g_factory = factory;
    return previous;
}

ImagePageFactory CurrentImagePageFactory() { return g_factory; }

PageHost& MainPageHost() {
    static PageHost host;
    return host;
}

void MakePageTitle(const char16_t* path, char16_t* out) {
    char16_t name[80] = {};
    if (path && path[0])
        MakeFileTitle(path, name, 80);
    else if (const char16_t* unknown = LookupText(u"Unknown"))
        plat::StrCopy(name, 80, unknown);
    CopyStringEllipsis(out, kPageTitleChars + 2, name);
}

void OpenImagePage(const char16_t* path, int32_t fromMemory, CZKDoc* document) {
    PageHost& host = MainPageHost();
    if (!path)
        path = u"";
    if (!host.tabs) {
        Tell(u"unexpect");
        return;
    }
    // A document page of the same file is shown instead of a second one.
    if (fromMemory == kOpenFromFile) {
        for (int32_t i = 0; i < host.tabs->PageCount(); ++i) {
            CSTabPage* page = host.tabs->Page(i);
            if (!IsDocumentPage(page))
                continue;
            const CZKDoc* doc = EditorHooks().PageDocument(page);
            if (doc && plat::StrCompareNoCase(doc->path, path) == 0) {
                host.tabs->SelectPage(page, false);
                return;
            }
        }
    }

    char16_t title[kPageTitleChars + 2] = {};
    MakePageTitle(path, title);
    IImagePage* page = g_factory ? g_factory(title) : nullptr;
    if (!page) {
        Tell(u"unexpect");
        return;
    }
    page->SetPageMode(host.pageMode);
    CZKDoc* doc = page->PageDocument();

    ImageLoadReport report;
    if (fromMemory == kOpenFromFile) {
        // The new page is nobody else's yet: its document loads as the window's busy work.
        const auto load = [&] { return doc && doc->OpenImage(path, &report) != kOpenFailed; };
        const bool opened = RunBusyWork(host.window, load);
        if (!opened) {
            // The reader's reason where it gave one, as a damaged file's is told.
            if (report.problem[0])
                TellAboutFile(u"photounreadable", u"%s cannot be read: %s", path, report.problem);
            else
                Tell(u"Cannotopenfile");
            delete page->TabPage();
            return;
        }
        page->ReadPageExif(path);
    } else if (document && doc && doc->CopyFrom(document)) {
        page->ReadPageExif(path);
    }

    CSTabPage* tab = page->TabPage();
    if (host.tabs->AddPage(tab) < 0) {
        Tell(u"unexpect");
        tab->Release(1);
        delete tab;
        return;
    }
    host.tabs->SelectPage(tab, false);
    tab->m_bOwned = 1;
    MarkWindowDirty(host.window);
    // A picture read only in part opens, but the user hears of its damage
    // before enlarging or saving what is missing.
    if (report.damaged)
        TellAboutFile(u"photodamaged", u"%s is damaged: %s", path, report.problem);
}

int32_t DetachViewTool(CSTabPage* page) { return EditorHooks().DetachViewTool(page); }

void ResetToolButtons(CSTabPage* page) { EditorHooks().ResetToolButtons(page); }

int32_t ClosePage(CSTabPage* page) {
    if (!page)
        return 0;
    PageHost& host = MainPageHost();
    if (page->m_nFlags & kPageDocument) {
        if (!EditorHooks().ConfirmCloseDocumentPage(page))
            return 0;
        RemovePage(page);
        return 1;
    }
    if (page->m_nFlags & kPageOperation) {
        if (host.window)
            host.window->RemoveAccelerators(page);
        if (DetachViewTool(page))
            ResetToolButtons(page);
        theAlgorithmThread.m_bCancel.store(1);
        theAlgorithmThread.WaitWhileBusy();
        RemovePage(page);
        return 1;
    }
    if (page->m_nFlags & kPageFilter) {
        auto* image = dynamic_cast<IImagePage*>(page);
        if (image && !image->QueryClose())
            return 0;
        RemovePage(page);
        // In an exchange mode the last picture's tab going leads to the
        // program's close question.
        if (host.pageMode != 0 && host.window && host.window->Wnd())
            host.window->Wnd()->PostMessage(plat::WM_CLOSE);
        return 1;
    }
    MarkWindowDirty(host.window);
    return 1;
}
