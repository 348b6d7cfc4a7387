// The main road from the album through the whole program: the album shows a
// folder with a photo carrying EXIF, a click selects it in the grid and
// "AlbumEdit" opens it in an enlarger tab; it is enlarged 2x and saved through
// the save dialog's JPEG tile and the JPEG save dialog into the same folder.
// An independent reader finds the file at the new size with the camera make,
// and the album, told by the enlarger, relists the folder so the new photo
// shows in the grid.
#include <gtest/gtest.h>

#include <filesystem>

#include "album/AlbumPage.h"
#include "enlarger/EnlargerPage.h"
#include "enlarger/JpgSaveDlg.h"
#include "enlarger/OptionPage.h"
#include "enlarger/SaveDialog.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "shell/AlbumHooks.h"
#include "shell/FileDialogs.h"
#include "shell/support/AppFixture.h"
#include "support/RunTool.h"

namespace {

using uitest::CUiDriver;

class MainRoadFromAlbum : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        savedHooks = MainAlbumHooks();
        RegisterAlbum();
        RegisterEnlargerPage();
        std::filesystem::create_directories(root + "/photos");
        testexif::TiffBlock block(false);
        block.Ascii(testexif::TiffBlock::kMain, 271, "OrbiscaCam");
        const std::vector<uint8_t> jpeg =
            testjpeg::WithSegment(testexif::PlainJpeg(120, 80, 3), testexif::ExifApp1(block.Build()));
        const std::u16string photo = Home("photos/beach.jpg");
        ASSERT_TRUE(plat::WriteFileAtomic(photo, jpeg.data(), jpeg.size()));
    }
    void TearDown() override {
        AppFixture::TearDown();
        MainAlbumHooks() = savedHooks;
    }
    CSTabFrame* Tabs() { return window ? window->TabFrame() : nullptr; }
    CSAlbumPage* Album() { return window ? dynamic_cast<CSAlbumPage*>(window->AlbumPage()) : nullptr; }
    CEnlargerPage* Page() {
        CSTabFrame* tabs = Tabs();
        return tabs && tabs->PageCount() == 2 ? dynamic_cast<CEnlargerPage*>(tabs->Page(1)) : nullptr;
    }
    bool Settled() {
        CEnlargerPage* page = Page();
        return page && !theAlgorithmThread.m_bBusy.load() && !page->m_bRunning && page->m_view.HasDisplay();
    }
    // The grid's item with the caption, once it has its place.
    CPhotoItem* Placed(std::u16string_view caption) {
        CSAlbumPage* album = Album();
        for (int32_t i = 0; album && i < album->m_list.ItemCount(); ++i) {
            CPhotoItem* item = album->m_list.PhotoItem(i);
            if (caption == item->m_szCaption && item->m_nX != CListItem::kUnplaced && item->m_nX == item->m_nTargetX &&
                item->m_nY == item->m_nTargetY)
                return item;
        }
        return nullptr;
    }
    void Click(const CSprite* sprite, plat::Point local) {
        const plat::Point p = driver->ClientPoint(sprite, local);
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
    }
    void ClickCentre(const CSprite* sprite, const plat::Rect& r) {
        Click(sprite, plat::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    }

    AlbumHooks savedHooks;
    CScriptedFileDialogs files;
};

TEST_F(MainRoadFromAlbum, APhotoFromTheGridIsEnlargedSavedAndShownBeside) {
    const std::u16string out = Home("photos/beach-2x.jpg");
    std::vector<CUiDriver::Step> steps = {
        Started(),
        CUiDriver::WaitFor([this] { return Album() != nullptr; }),
        CUiDriver::Act([this] { ASSERT_TRUE(Album()->m_folderPage.GoToPath(Home("photos/"))); }),
        CUiDriver::WaitFor([this] { return Placed(u"beach") != nullptr; }),
        // Without the watcher, as on a filesystem that sends no change notices,
        // only the save's own notice can bring the new photo into the grid.
        CUiDriver::Act([this] { Album()->m_watcher.Stop(); }),
        // A click on the photo selects it; "AlbumEdit" opens the selection.
        CUiDriver::Act([this] {
            const CPhotoItem& item = *Placed(u"beach");
            const CSAlbumPhotoList& list = Album()->m_list;
            Click(&list, plat::Point{item.m_nX - list.m_nScrollX + item.m_nWidth / 2,
                                     item.m_nY - list.m_nScrollY + item.m_nHeight / 2});
        }),
        CUiDriver::Act([this] {
            ASSERT_TRUE(Placed(u"beach")->m_bSelected);
            Album()->m_list.RunCommand(CSAlbumPhotoList::kEdit);
        }),
        CUiDriver::WaitFor([this] { return Settled(); }),
        CUiDriver::Act([this] {
            EXPECT_EQ(std::u16string(Page()->m_doc.path), Home("photos/beach.jpg"));
            Page()->m_pOptionPage->m_nMethod = kAdvResizeBicubic;
            Page()->m_view.SetTargetSize(240, 160);
        }),
        CUiDriver::WaitFor([this] { return Settled(); }),
        CUiDriver::Act([this] {
            CEnlargerPage* page = Page();
            PanelItem* item = page->m_buttons.FindItem(kEnlargerSave);
            ASSERT_NE(item, nullptr);
            ClickCentre(&page->m_buttons, item->rect);
        }),
        CUiDriver::WaitFor([this] { return driver->TopModal<CSaveDlg>() != nullptr; }),
        CUiDriver::Act([this] {
            CSaveDlg* save = driver->TopModal<CSaveDlg>();
            PanelItem* tile = save->m_panel.FindItem(CSaveDlg::kJpegTile);
            ASSERT_NE(tile, nullptr);
            ClickCentre(&save->m_panel, tile->rect);
        }),
        CUiDriver::WaitFor([this] {
            CJpgSaveDlg* jpeg = driver->TopModal<CJpgSaveDlg>();
            return jpeg && jpeg->m_bRunFinished;
        }),
        CUiDriver::Act([this, &out] {
            files.saveAnswers = {out};
            driver->Click(driver->TopModal<CJpgSaveDlg>()->GetControl(1));
        }),
        CUiDriver::WaitFor([this, &out] {
            return window->ModalStack().empty() && plat::FileExists(out) && !theAlgorithmThread.m_bBusy.load();
        }),
        // The save asks the album to relist: the new photo takes its place in the grid.
        CUiDriver::WaitFor([this] { return Placed(u"beach-2x") != nullptr; }),
        CUiDriver::Act([this] {
            for (const auto& box : boxes.boxes)
                ADD_FAILURE() << "message: " << plat::ToUtf8(box.text);
        }),
        Close()};
    Run({}, std::move(steps));

    ASSERT_EQ(files.saveRequests.size(), 1u);
    const ToolResult r = RunTool({"identify", "-format", "%m %w %h %[EXIF:Make]", plat::ToUtf8(out)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "JPEG 240 160 OrbiscaCam");
}

}  // namespace
