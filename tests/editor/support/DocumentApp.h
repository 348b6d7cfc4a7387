// The whole program on the headless backend with the editor registered and a
// document page opener: the album's tab strip with a recording album page
// (no folder tree), the scripted message boxes, the save dialog answered by
// the test, and a picture file to open.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "album/AlbumPage.h"
#include "editor/DocumentPage.h"
#include "editor/EditorRegistration.h"
#include "editor/PageCommands.h"
#include "enlarger/SaveDialog.h"
#include "imagecore/HistoryHooks.h"
#include "shell/AlbumHooks.h"
#include "shell/EditorHooks.h"
#include "shell/MainWindow.h"
#include "shell/support/AppFixture.h"
#include "ui/controls/TabFrame.h"
#include "ui/resources/UIResources.h"

namespace edtest {

// The album tab, recording the sprite messages it receives.
class CRecordingAlbumPage : public CSTabPage {
public:
    explicit CRecordingAlbumPage(const char16_t* title) : CSTabPage(title) { m_nFlags |= kPageAlbum; }
    int32_t OnSpriteMessage(SpriteMessage* message) override {
        if (message)
            codes.push_back(message->code);
        return CSTabPage::OnSpriteMessage(message);
    }
    std::vector<uint32_t> codes;
};

// What the save dialog was given, and what it answers.
struct SaveRecord {
    int32_t answer = 1;
    int runs = 0;
    std::u16string path;
    bool exif = false;
    uint32_t width = 0;
    uint16_t corner[4] = {};
};

class DocumentApp : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        InitResources(u"");
        RegisterAlbum();
        MainAlbumHooks().makeAlbumPage = [](const char16_t* title) -> CSTabPage* {
            return new CRecordingAlbumPage(title);
        };
        MainAlbumHooks().initFolderTree = nullptr;
        RegisterEditor();
        SetSaveDialogRunner(&AnswerSave);
        save = SaveRecord{};
        picture = Home("photo.png");
        WritePicture(picture, 1600, 1000);
    }
    void TearDown() override {
        SetSaveDialogRunner(nullptr);
        InstallEditorHooks(nullptr);
        InstallRefreshHistoryPanelHook(nullptr);
        MainAlbumHooks() = AlbumHooks{};
        ResetProcessEnded();
        AppFixture::TearDown();
    }

    // A picture whose left half is red and right half blue.
    static void WritePicture(const std::u16string& path, uint32_t w, uint32_t h) {
        OwnedBitmap32 image;
        ASSERT_TRUE(image.Create(w, h));
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                image.Row32(y)[x] = x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu;
        ASSERT_TRUE(image.SaveFile(path.c_str(), false));
    }

    CSTabFrame* Tabs() const { return window ? window->TabFrame() : nullptr; }
    bool Holds(const CSTabPage* page) const {
        CSTabFrame* tabs = Tabs();
        for (int32_t i = 0; tabs && i < tabs->PageCount(); ++i)
            if (tabs->Page(i) == page)
                return true;
        return false;
    }
    CRecordingAlbumPage* Album() const { return window ? dynamic_cast<CRecordingAlbumPage*>(window->AlbumPage()) : nullptr; }

    // A client point of the page's canvas area.
    plat::Point AreaPoint(CDocumentPage* page, int32_t x, int32_t y) const {
        const plat::Rect& a = page->m_view.m_area.m_area;
        return driver->ClientPoint(&page->m_view, plat::Point{a.left + x, a.top + y});
    }
    // A client point at the centre of a tool bar item.
    plat::Point ToolItem(CDocumentPage* page, int32_t id) const {
        const PanelItem* item = page->m_toolBar.FindItem(id);
        EXPECT_NE(item, nullptr);
        if (!item)
            return {};
        return driver->ClientPoint(&page->m_toolBar, plat::Point{(item->rect.left + item->rect.right) / 2,
                                                                 (item->rect.top + item->rect.bottom) / 2});
    }
    // The composed window as a PNG for a person to look at, only when
    // ORBISCA_WRITE_SHOTS names a folder.
    void Shot(const std::string& name) {
        const char* folder = std::getenv("ORBISCA_WRITE_SHOTS");
        if (!folder || !*folder || !window)
            return;
        std::filesystem::create_directories(folder);
        OwnedBitmap32 shot;
        {
            std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
            ASSERT_TRUE(shot.CopyFrom(&window->BackBuffer()));
        }
        for (uint32_t i = 0; i < shot.width * shot.height; ++i)
            reinterpret_cast<uint32_t*>(shot.pixels)[i] |= 0xFF000000u;
        EXPECT_TRUE(shot.SaveFile(plat::FromUtf8(std::string(folder) + "/" + name).c_str(), false));
    }
    // A step that opens the fixture's picture in a document page.
    Step OpenPicture(CDocumentPage*& page) {
        return uitest::CUiDriver::Act([this, &page] {
            page = OpenDocumentPage(picture.c_str(), nullptr, 0);
            ASSERT_NE(page, nullptr);
        });
    }
    // Zoom 1 from the canvas origin.
    static void ShowActualSize(CDocumentPage* page) {
        page->m_view.m_dZoom = 1;
        page->m_view.ScrollTo(plat::Point{0, 0});
    }
    // The client point over a canvas point.
    plat::Point CanvasPoint(CDocumentPage* page, int32_t x, int32_t y) const {
        const plat::Point a = page->m_view.CanvasToOverlay(plat::Point{x, y});
        return AreaPoint(page, a.x, a.y);
    }
    void ClickAt(plat::Point p) {
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
    }

    static inline SaveRecord save;
    static int32_t AnswerSave(CSaveDlg& dialog) {
        ++save.runs;
        save.path = dialog.m_pDocumentPath ? dialog.m_pDocumentPath : u"";
        save.exif = dialog.m_pExif != nullptr;
        if (dialog.m_pPicture && dialog.m_pPicture->HasPixels()) {
            save.width = dialog.m_pPicture->width;
            for (int k = 0; k < 4; ++k)
                save.corner[k] = dialog.m_pPicture->pixels[k];
        }
        return save.answer;
    }

    std::u16string picture;
};

}  // namespace edtest
