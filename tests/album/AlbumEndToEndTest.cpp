// The album through the whole program on the headless backend: a folder of
// photos the test writes is shown, a photo copied in appears, a double-click
// opens the preview and Esc closes it, and a photo and a text file dropped on
// the tab titles open one picture tab. The copy reaches the grid from the
// folder watcher's own thread (std::thread).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "album/AlbumPage.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "album/support/AlbumApp.h"

namespace {

using uitest::CUiDriver;

class AlbumEndToEnd : public albumtest::AlbumAppFixture {
protected:
    void WritePhoto(const std::string& path, uint32_t bgr) {
        OwnedBitmap32 image;
        ASSERT_TRUE(image.Create(64, 48));
        std::fill(image.Row32(0), image.Row32(0) + 64 * 48, bgr | 0xFF000000u);
        ASSERT_TRUE(image.SaveFile(plat::FromUtf8(path).c_str(), false));
    }
    // The grid's item with the caption, once it has its place.
    CPhotoItem* Placed(std::u16string_view caption) {
        CSAlbumPage* album = Album();
        for (int32_t i = 0; album && i < album->m_list.ItemCount(); ++i) {
            CPhotoItem* item = album->m_list.PhotoItem(i);
            if (caption == item->m_szCaption && item->m_nX == item->m_nTargetX && item->m_nY == item->m_nTargetY &&
                item->m_nX != CListItem::kUnplaced)
                return item;
        }
        return nullptr;
    }
    plat::Point ItemCentre(const CPhotoItem& item) {
        const CSAlbumPhotoList& list = Album()->m_list;
        return driver->ClientPoint(&list, plat::Point{item.m_nX - list.m_nScrollX + item.m_nWidth / 2,
                                                      item.m_nY - list.m_nScrollY + item.m_nHeight / 2});
    }
};

TEST_F(AlbumEndToEnd, ShowsAFolderOpensThePreviewAndTakesDropsOnTheTitles) {
    WritePhoto(folder + "/one.png", 0x0000FF);
    WritePhoto(folder + "/two.png", 0x00FF00);
    boxes.answers = {MB_RESULT_YES, MB_RESULT_YES, MB_RESULT_YES};
    int polls = 0;
    const int code = Run(
        {},
        {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }), CUiDriver::Act([this] {
             EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/")));
         }),
         CUiDriver::WaitFor([this] { return Placed(u"one") && Placed(u"two"); }), CUiDriver::Act([this] {
             // The folder column paints the flat background of the frame's skin.
             // Below the tree's rows, whatever folders lead to the test's.
             CSAlbumPage* album = Album();
             const CSFolderTree& tree = album->m_folderPage.m_tree;
             ASSERT_LT(tree.ContentHeight() + 10, tree.Height());
             const plat::Point p = driver->ClientPoint(&tree, plat::Point{150, tree.ContentHeight() + 10});
             EXPECT_EQ(driver->ComposedPixel(p.x, p.y), album->BackgroundColour());
             WritePhoto(folder + "/three.png", 0xFF0000);
         }),
         // The watcher may have armed itself after the copy: copying again is what a user would do.
         CUiDriver::WaitFor([this, &polls] {
             if (Placed(u"three"))
                 return true;
             if (++polls % 50 == 0)
                 WritePhoto(folder + "/three.png", 0xFF0000);
             std::this_thread::sleep_for(std::chrono::milliseconds(2));
             return false;
         }),
         CUiDriver::Act([this] {
             const plat::Point p = ItemCentre(*Placed(u"two"));
             driver->MoveTo(p);
             driver->Press(p);
             driver->Release(p);
             driver->Press(p);
             driver->Release(p);
         }),
         CUiDriver::WaitFor([this] {
             const CSAlbumPreview& preview = Album()->m_preview;
             return preview.m_bVisible.load() && preview.m_nState == CSAlbumPreview::kShowing;
         }),
         CUiDriver::Act([this] {
             const CSAlbumPreview& preview = Album()->m_preview;
             EXPECT_EQ(preview.PathCount(), 3u);
             ASSERT_NE(preview.CurrentPath(), nullptr);
             EXPECT_EQ(*preview.CurrentPath(), plat::FromUtf8(folder + "/two.png"));
             EXPECT_EQ(preview.m_nPhotoW, 64);
             driver->Key(plat::VK_ESCAPE);
         }),
         CUiDriver::WaitFor([this] { return !Album()->m_preview.m_bVisible.load(); }), CUiDriver::Act([this] {
             std::ofstream(folder + "/notes.txt") << "text";
             CSTabFrame* tabs = Tabs();
             driver->DropFiles({plat::FromUtf8(folder + "/one.png"), plat::FromUtf8(folder + "/notes.txt")},
                               driver->ClientPoint(tabs, plat::Point{tabs->Width() / 2, 16}));
         }),
         CUiDriver::WaitFor([this] { return Tabs()->PageCount() == 2; }), CUiDriver::Act([this] {
             EXPECT_NE(dynamic_cast<shelltest::CFakeImagePage*>(Tabs()->Page(1)), nullptr);
         }),
         Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
