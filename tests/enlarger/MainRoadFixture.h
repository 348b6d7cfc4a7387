// The whole program on the main road: a photo with EXIF beside the album
// tab (which counts the relists it is asked for), opened in an enlarger tab,
// enlarged and brought to the save dialog, with scripted file dialogs; and
// what the tests on that road ask of the page and the dialogs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "enlarger/EnlargerPage.h"
#include "enlarger/OptionPage.h"
#include "enlarger/SaveDialog.h"
#include "enlarger/SizePage.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/File.h"
#include "shell/AlbumHooks.h"
#include "shell/FileDialogs.h"
#include "shell/PageOpen.h"
#include "shell/support/AppFixture.h"
#include "support/RunTool.h"

namespace mainroad {

using uitest::CUiDriver;

// An album tab that counts the relists it is asked for.
class RelistCounter : public CSTabPage {
public:
    using CSTabPage::CSTabPage;
    int32_t OnSpriteMessage(SpriteMessage* message) override {
        if (message->code == SM_FOLDER_CHANGED)
            ++relists;
        return CSTabPage::OnSpriteMessage(message);
    }
    static inline int relists = 0;
};

class MainRoad : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        RegisterEnlargerPage();
        RelistCounter::relists = 0;
        MainAlbumHooks().makeAlbumPage = [](const char16_t* title) -> CSTabPage* { return new RelistCounter(title); };
        std::filesystem::create_directories(root + "/photos");
        testexif::TiffBlock block(false);
        block.Ascii(testexif::TiffBlock::kMain, 271, "OrbiscaCam");
        const std::vector<uint8_t> jpeg =
            testjpeg::WithSegment(testexif::PlainJpeg(120, 80, 3), testexif::ExifApp1(block.Build()));
        photo = Home("photos/beach.jpg");
        ASSERT_TRUE(plat::WriteFileAtomic(photo, jpeg.data(), jpeg.size()));
    }
    void TearDown() override {
        MainAlbumHooks().makeAlbumPage = nullptr;
        AppFixture::TearDown();
    }
    // The enlarger tab beside the album tab.
    CEnlargerPage* Page() {
        CSTabFrame* tabs = window ? window->TabFrame() : nullptr;
        return tabs && tabs->PageCount() == 2 ? dynamic_cast<CEnlargerPage*>(tabs->Page(1)) : nullptr;
    }
    bool Settled() {
        CEnlargerPage* page = Page();
        return page && !theAlgorithmThread.m_bBusy.load() && !page->m_bRunning && page->m_view.HasDisplay();
    }
    void ClickPoint(const CSprite* sprite, const plat::Rect& r) {
        const plat::Point p = driver->ClientPoint(sprite, plat::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
    }
    // Open, 2x (at the resolution given on the size page), Save: the steps up
    // to the save dialog showing.
    std::vector<CUiDriver::Step> ToTheSaveDialog(int32_t dpi = 300) {
        return {Started(),
                Dispatched([this] { OpenImagePage(photo.c_str(), kOpenFromFile, nullptr); }),
                CUiDriver::WaitFor([this] { return Settled(); }),
                CUiDriver::Act([this, dpi] {
                    Page()->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
                    Page()->m_pSizePage->m_nResolution = dpi;
                    Page()->m_view.SetTargetSize(240, 160);
                }),
                CUiDriver::WaitFor([this] { return Settled(); }),
                ClickSave(),
                CUiDriver::WaitFor([this] { return driver->TopModal<CSaveDlg>() != nullptr; })};
    }
    CUiDriver::Step ClickSave() {
        return CUiDriver::Act([this] {
            CEnlargerPage* page = Page();
            PanelItem* item = page->m_buttons.FindItem(kEnlargerSave);
            ASSERT_NE(item, nullptr);
            ClickPoint(&page->m_buttons, item->rect);
        });
    }
    // Save, then the other-format tile, the file named `out`; waits until the
    // dialog has gone and the file is there.
    void SaveInOtherFormat(std::vector<CUiDriver::Step>& steps, const std::u16string& out) {
        steps.push_back(ClickSave());
        steps.push_back(CUiDriver::WaitFor([this] { return driver->TopModal<CSaveDlg>() != nullptr; }));
        steps.push_back(CUiDriver::Act([this, out] {
            files.saveAnswers = {out};
            ClickTile(CSaveDlg::kOtherTile);
        }));
        steps.push_back(
            CUiDriver::WaitFor([this, out] { return window->ModalStack().empty() && plat::FileExists(out); }));
    }
    // The page's note after a save, as its text.
    std::string Note() {
        CEnlargerPage* page = Page();
        return page && page->m_note.m_pParent ? plat::ToUtf8(page->m_note.m_text) : std::string();
    }
    void ClickTile(int32_t id) {
        CSaveDlg* save = driver->TopModal<CSaveDlg>();
        ASSERT_NE(save, nullptr);
        PanelItem* tile = save->m_panel.FindItem(id);
        ASSERT_NE(tile, nullptr);
        ClickPoint(&save->m_panel, tile->rect);
    }
    // No message was shown up to here (closing asks its own question).
    CUiDriver::Step NoMessages() {
        return CUiDriver::Act([this] {
            for (const auto& box : boxes.boxes)
                ADD_FAILURE() << "message: " << plat::ToUtf8(box.text);
        });
    }
    std::string Identify(const std::string& path, const char* format) {
        const ToolResult r = RunTool({"identify", "-format", format, path});
        return r.exitCode == 0 ? r.output : "failed: " + r.output;
    }

    std::u16string photo;
    CScriptedFileDialogs files;
};

}  // namespace mainroad
