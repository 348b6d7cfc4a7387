// The main road from the album through the whole program: the album shows a
// folder with a photo carrying EXIF, a click selects it in the grid and
// "AlbumEdit" opens it in an enlarger tab; it is enlarged 2x and saved through
// the save dialog's JPEG tile and the JPEG save dialog into the same folder.
// An independent reader finds the file at the new size with the camera make,
// and the album, told by the enlarger, relists the folder so the new photo
// shows in the grid. The enlarger tab the road opens also looks right in the
// whole program (the tab frame there composes only the tiles at its border).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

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
    // The enlarger's left column as composed: every pixel opaque (nothing of
    // a cleared tile shows through), and each band's second row, beside its
    // title, one colour.
    void ExpectColumnEven(const char* when) {
        SCOPED_TRACE(when);
        CEnlargerPage* page = Page();
        ASSERT_NE(page, nullptr);
        plat::Rect column{0, 0, page->m_frames.Width(), page->Height()};
        page->RectToWindow(column);
        std::ostringstream seen;
        int see = 3;
        for (int32_t y = column.top; y < column.bottom; ++y)
            for (int32_t x = column.left; x < column.right; ++x)
                if (const uint32_t p = driver->ComposedPixel(x, y); p >> 24 != 0xFF && see-- > 0)
                    seen << " (" << x << ", " << y << ") " << std::hex << std::showbase << p << std::dec;
        EXPECT_EQ(seen.str(), "") << "translucent pixels of the column reach the window";

        const CSVerticalFrames& frames = page->m_frames;
        for (const FrameSlot& slot : frames.m_frames) {
            const int32_t bw = frames.Width(), tw = int32_t(slot.frame->m_titleImage.width);
            const int32_t titleLeft = CSVerticalFrames::kMargin + (bw - 2 * CSVerticalFrames::kMargin - tw) / 2;
            plat::Point first{CSVerticalFrames::kMargin, slot.bandY + 1};
            frames.PointToWindow(first);
            const uint32_t expected = driver->ComposedPixel(first.x, first.y);
            for (int32_t x = CSVerticalFrames::kMargin; x < bw - CSVerticalFrames::kMargin - 1; ++x) {
                if (x >= titleLeft && x < titleLeft + tw)
                    continue;
                plat::Point p{x, slot.bandY + 1};
                frames.PointToWindow(p);
                ASSERT_EQ(driver->ComposedPixel(p.x, p.y), expected)
                    << plat::ToUtf8(slot.frame->Title()) << " band at window x " << p.x;
            }
        }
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

// The main window's tab frame draws its own pixels only in the 64-pixel tiles
// at its border and leaves its middle to the page; the enlarger's column,
// whose title bands are translucent, must look the same in every tile, as a
// photo on the command line opens it on a 1280 x 800 desktop, hovered or not.
TEST_F(MainRoadFromAlbum, TheEnlargersLeftColumnLooksTheSameInEveryTile) {
    screen.workArea = screen.screen = plat::Rect{0, 0, 1280, 800};
    const int code = Run({Home("photos/beach.jpg")},
                         {Started(), CUiDriver::WaitFor([this] { return Settled(); }),
                          CUiDriver::Act([this] {
                              ASSERT_EQ(Page()->m_frames.m_frames.size(), 2u);
                              ASSERT_TRUE(Page()->m_frames.m_frames[1].open);
                              driver->Frames(2);
                              ExpectColumnEven("as opened");
                              // The pointer over the option page's band.
                              const CSVerticalFrames& frames = Page()->m_frames;
                              driver->MoveTo(driver->ClientPoint(
                                  &frames, plat::Point{frames.Width() / 2, frames.m_frames[1].bandY + 10}));
                              driver->Frames(2);
                              EXPECT_EQ(frames.m_nHoveredBand.load(), 1);
                              ExpectColumnEven("hovered");
                          }),
                          Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
