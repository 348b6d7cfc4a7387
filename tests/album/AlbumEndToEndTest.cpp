// The album through the whole program on the headless backend: a folder of
// photos the test writes is shown, a photo copied in appears, a double-click
// opens the preview and Esc closes it, giving the keys back to the grid (which
// has them from the start), and
// a photo and a text file dropped on the tab titles open one picture tab. The
// copy reaches the grid from the folder watcher's own thread (std::thread).
// The current folder outlives the drive checks; the preview steps over
// unreadable files and zooms by the wheel; the date sort crosses a year's end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "album/AlbumPage.h"
#include "album/support/FakeMounts.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/RegistrySettings.h"
#include "platform/WindowMessages.h"
#include "album/support/AlbumApp.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Tip.h"
#include "ui/resources/StringTable.h"
#include "ui/photos/ThumbnailLoader.h"

namespace {

using uitest::CUiDriver;

class AlbumEndToEnd : public albumtest::AlbumAppFixture {
protected:
    // The grid's captions in their order, without the way up.
    std::vector<std::u16string> Captions() {
        std::vector<std::u16string> out;
        CSAlbumPage* album = Album();
        for (int32_t i = 0; album && i < album->m_list.ItemCount(); ++i)
            if (std::u16string_view(album->m_list.PhotoItem(i)->m_szCaption) != u"..")
                out.emplace_back(album->m_list.PhotoItem(i)->m_szCaption);
        return out;
    }
    // A double-click on the placed item.
    void DoubleClick(std::u16string_view caption) {
        const plat::Point p = ItemCentre(*Placed(caption));
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        driver->Press(p);
        driver->Release(p);
    }
    std::u16string PreviewName() {
        const std::u16string* path = Album()->m_preview.CurrentPath();
        return path ? std::u16string(plat::PathFileName(*path)) : std::u16string();
    }
    // A JPEG of noise, so that its scan data fill most of the file, cut to a fraction of its bytes.
    void WriteTruncatedJpeg(const std::string& path, double kept) {
        OwnedBitmap32 image;
        ASSERT_TRUE(image.Create(320, 240));
        uint32_t seed = 12345;
        for (uint32_t i = 0; i < 320 * 240; ++i) {
            seed = seed * 1103515245u + 12345u;
            image.Row32(0)[i] = 0xFF000000u | (seed >> 8);
        }
        ASSERT_TRUE(image.SaveFile(plat::FromUtf8(path).c_str(), false));
        std::filesystem::resize_file(path, uintmax_t(double(std::filesystem::file_size(path)) * kept));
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
         CUiDriver::WaitFor([this] { return Placed(u"one") && Placed(u"two"); }),
         // The grid has the keys from the start, before any click.
         CUiDriver::Act([this] {
             EXPECT_EQ(Album()->m_list.m_pKeyItem, nullptr);
             driver->Key(plat::VK_RIGHT);
         }),
         CUiDriver::Act([this] { EXPECT_NE(Album()->m_list.m_pKeyItem, nullptr); }), CUiDriver::Act([this] {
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
         CUiDriver::WaitFor([this] { return !Album()->m_preview.m_bVisible.load(); }),
         // The keys are the grid's again: on from the photo the preview showed.
         CUiDriver::Act([this] { driver->Key(plat::VK_LEFT); }),
         CUiDriver::Act([this] { EXPECT_EQ(Album()->m_list.m_pKeyItem, Placed(u"three")); }), CUiDriver::Act([this] {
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

// The drive check runs every 5 s and the system's mount table may look
// changed at every look: the current folder, its path bar and the grid's
// following of the folder survive any number of checks.
TEST_F(AlbumEndToEnd, TheCurrentFolderOutlivesTheDriveChecks) {
    albumtest::CFakeMounts mounts;
    mounts.alwaysChanged = true;
    WritePhoto(folder + "/one.png", 0x0000FF);
    WritePhoto(folder + "/two.png", 0x00FF00);
    const std::u16string current = plat::FromUtf8(folder + "/");
    const int code = Run(
        {},
        {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
         CUiDriver::Act([&] { EXPECT_TRUE(Album()->m_folderPage.GoToPath(current)); }),
         CUiDriver::WaitFor([this] { return Placed(u"one") && Placed(u"two"); }),
         CUiDriver::Act([&] { mounts.lists = 0; }),
         // Four checks, 5 s of the fake clock apart.
         CUiDriver::WaitFor([&] { return mounts.lists >= 4; }),
         CUiDriver::Act([&] {
             CSFolderPage& folders = Album()->m_folderPage;
             ASSERT_NE(folders.CurrentNode(), nullptr);
             EXPECT_EQ(folders.CurrentNode()->GetPath(), current);
             EXPECT_TRUE(folders.m_pathBar.m_bVisible.load());
             EXPECT_GE(folders.m_tree.m_nSelected, 0);
             std::filesystem::rename(folder + "/one.png", folder + "/uno.png");
             std::filesystem::remove(folder + "/two.png");
             WritePhoto(folder + "/three.png", 0xFF0000);
         }),
         // The notice the folder watcher posts from its thread (the watcher
         // runs at idle priority: a busy machine may keep it waiting).
         CUiDriver::Act([this] { CSprite::PostSpriteMessageTo(Album(), SM_FOLDER_CHANGED, 0, 0, nullptr); }),
         CUiDriver::WaitFor([&] {
             return Captions() == std::vector<std::u16string>{u"three", u"uno"} && Placed(u"three") && Placed(u"uno");
         }),
         // Refresh (F5) as well.
         CUiDriver::Act([&] {
             std::filesystem::remove(folder + "/three.png");
             Album()->m_list.PostSpriteMessage(SM_MENU_ITEM, CSAlbumPhotoList::kRefresh, 0);
         }),
         CUiDriver::WaitFor([&] { return Captions() == std::vector<std::u16string>{u"uno"}; }), Close()});
    EXPECT_EQ(code, 0);
}

// Stepping through a folder with a file that cannot be read and one that
// ends early; the wheel zooms the preview; the unreadable file says so and
// has the broken-file tile in the grid.
TEST_F(AlbumEndToEnd, ThePreviewStepsOverUnreadableFilesNamesTheDamageAndZoomsByTheWheel) {
    WritePhoto(folder + "/a.png", 0x0000FF);
    std::ofstream(folder + "/b.jpg").close();  // 0 bytes
    WritePhoto(folder + "/c.png", 0x00FF00);
    WriteTruncatedJpeg(folder + "/d.jpg", 0.5);
    const auto notice = [this] { return plat::ToUtf8(Album()->m_preview.Notice()); };
    const int code = Run(
        {},
        {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
         CUiDriver::Act([this] { EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/"))); }),
         CUiDriver::WaitFor([this] { return Placed(u"a") && Placed(u"b") && Placed(u"c") && Placed(u"d"); }),
         // The unreadable file's tile is the broken-file picture.
         CUiDriver::WaitFor([this] {
             CSAlbumPhotoList& list = Album()->m_list;
             CBothLoaderLocks locks;
             const Bitmap32& tile = Placed(u"b")->m_picture;
             const Bitmap32& broken = list.m_brokenPicture;
             return tile.HasPixels() && tile.width == broken.width && tile.height == broken.height &&
                    std::equal(tile.pixels, tile.pixels + tile.byteSize, broken.pixels);
         }),
         CUiDriver::Act([this] { DoubleClick(u"a"); }), CUiDriver::WaitFor([this] { return PreviewShowing(); }),
         CUiDriver::Act([this] {
             EXPECT_EQ(PreviewName(), u"a.png");
             driver->Key(plat::VK_RIGHT);
         }),
         CUiDriver::WaitFor([this] { return PreviewShowing() && PreviewName() != u"a.png"; }),
         CUiDriver::Act([&] {
             EXPECT_EQ(PreviewName(), u"c.png");  // b.jpg stepped over
             EXPECT_EQ(notice(), "");
             driver->Key(plat::VK_RIGHT);
         }),
         CUiDriver::WaitFor([this] { return PreviewShowing() && PreviewName() == u"d.jpg"; }),
         CUiDriver::Act([&] {
             // Read as far as it goes, and said to be damaged.
             EXPECT_TRUE(Album()->m_preview.HasPhoto());
             EXPECT_NE(notice().find("d.jpg is damaged: "), std::string::npos) << notice();
             driver->Key(plat::VK_LEFT);
         }),
         CUiDriver::WaitFor([this] { return PreviewShowing() && PreviewName() == u"c.png"; }),
         CUiDriver::Act([this] {
             // The wheel over the photo: 64 x 48 shown at 100 %, one notch in is the next step.
             CSAlbumPreview& preview = Album()->m_preview;
             EXPECT_DOUBLE_EQ(preview.m_dZoom, 1.0);
             const plat::Rect r = preview.m_photoRect;
             driver->Wheel(driver->ClientPoint(&preview, plat::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}), 1);
         }),
         CUiDriver::WaitFor([this] { return Album()->m_preview.m_dZoom == 2.0; }),
         CUiDriver::Act([this] {
             // Shown whole, the photo is not made smaller than 100 %: out does nothing, in goes on.
             CSAlbumPreview& preview = Album()->m_preview;
             const plat::Rect r = preview.m_photoRect;
             const plat::Point centre = driver->ClientPoint(&preview, plat::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
             driver->Wheel(centre, -1);
             driver->Wheel(centre, 1);
         }),
         CUiDriver::WaitFor([this] { return Album()->m_preview.m_dZoom != 2.0; }),
         CUiDriver::Act([this] { EXPECT_EQ(Album()->m_preview.m_dZoom, 3.0); }),
         CUiDriver::Act([this] { driver->Key(plat::VK_ESCAPE); }),
         CUiDriver::WaitFor([this] { return !Album()->m_preview.m_bVisible.load(); }),
         CUiDriver::Act([this] { DoubleClick(u"b"); }), CUiDriver::WaitFor([this] { return PreviewShowing(); }),
         CUiDriver::Act([&] {
             EXPECT_FALSE(Album()->m_preview.HasPhoto());
             EXPECT_NE(notice().find("b.jpg cannot be read: "), std::string::npos) << notice();
             driver->Key(plat::VK_RIGHT);  // no dead end: on to the next photo
         }),
         CUiDriver::WaitFor([this] { return PreviewShowing() && PreviewName() == u"c.png"; }),
         CUiDriver::Act([&] {
             EXPECT_TRUE(Album()->m_preview.HasPhoto());
             EXPECT_EQ(notice(), "");
             driver->Key(plat::VK_ESCAPE);
         }),
         CUiDriver::WaitFor([this] { return !Album()->m_preview.m_bVisible.load(); }), Close()});
    EXPECT_EQ(code, 0);
}

// A FIFO named like a photo is listed as an unreadable photo: the grid shows
// the broken-file tile, the preview says why, and no loader waits on it (an
// open of a FIFO would block until a writer came).
TEST_F(AlbumEndToEnd, AFifoNamedLikeAPhotoIsShownUnreadableAndNothingWaitsOnIt) {
    WritePhoto(folder + "/a.png", 0x0000FF);
    ASSERT_EQ(::mkfifo((folder + "/pipe.jpg").c_str(), 0600), 0);
    WritePhoto(folder + "/z.png", 0x00FF00);
    const auto tileIs = [this](std::u16string_view caption, bool broken) {
        CSAlbumPhotoList& list = Album()->m_list;
        CBothLoaderLocks locks;
        CPhotoItem* item = Placed(caption);
        if (!item || !item->m_picture.HasPixels())
            return false;
        const Bitmap32& tile = item->m_picture;
        const Bitmap32& failure = list.m_brokenPicture;
        const bool same = tile.width == failure.width && tile.height == failure.height &&
                          std::equal(tile.pixels, tile.pixels + tile.byteSize, failure.pixels);
        return same == broken;
    };
    const int code = Run(
        {},
        {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
         CUiDriver::Act([this] { EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/"))); }),
         CUiDriver::WaitFor([&] { return tileIs(u"pipe", true) && tileIs(u"a", false) && tileIs(u"z", false); }),
         CUiDriver::Act([this] { DoubleClick(u"pipe"); }), CUiDriver::WaitFor([this] { return PreviewShowing(); }),
         CUiDriver::Act([&] {
             EXPECT_FALSE(Album()->m_preview.HasPhoto());
             const std::string notice = plat::ToUtf8(Album()->m_preview.Notice());
             EXPECT_NE(notice.find("pipe.jpg cannot be read: It is not a file but a pipe"), std::string::npos)
                 << notice;
             driver->Key(plat::VK_ESCAPE);
         }),
         CUiDriver::WaitFor([this] { return !Album()->m_preview.m_bVisible.load(); }), Close()});
    EXPECT_EQ(code, 0);
}

// Sorting by shooting date across a year's end, undated files last; the
// order chosen from the menu is kept for the next start.
TEST_F(AlbumEndToEnd, SortingByDateCrossesTheYearsEndAndIsKept) {
    const auto dated = [this](const std::string& name, const std::string& date) {
        testexif::TiffBlock block(false);
        block.Ascii(testexif::TiffBlock::kExif, 36867, date);
        const std::vector<uint8_t> jpeg =
            testjpeg::WithSegment(testexif::PlainJpeg(64, 48, 3), testexif::ExifApp1(block.Build()));
        ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(folder + "/" + name), jpeg.data(), jpeg.size()));
    };
    dated("a-newyear.jpg", "2021:01:01 09:00:00");
    dated("b-eve.jpg", "2020:12:31 23:30:00");
    dated("c-spring.jpg", "2020:03:01 12:00:00");
    WritePhoto(folder + "/0-undated.png", 0x808080);
    const auto metadataRead = [this] {
        for (const char16_t* name : {u"a-newyear", u"b-eve", u"c-spring"}) {
            CPhotoItem* item = Placed(name);
            CBothLoaderLocks locks;
            if (!item || item->m_metadata.dateOriginal.wYear == 0)
                return false;
        }
        return Placed(u"0-undated") != nullptr;
    };
    const int code = Run(
        {},
        {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
         CUiDriver::Act([this] { EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/"))); }),
         CUiDriver::WaitFor(metadataRead),
         // The main menu's "sort by date" entry.
         CUiDriver::Act([this] { Album()->PostSpriteMessage(SM_MENU_ITEM, 1009, 0); }),
         CUiDriver::WaitFor([this] { return Album()->m_list.m_nSortMode == CSPhotoList::kSortShotDate; }),
         CUiDriver::Act([this] {
             EXPECT_EQ(Captions(), (std::vector<std::u16string>{u"c-spring", u"b-eve", u"a-newyear", u"0-undated"}));
             EXPECT_EQ(RegReadDword(kRegAlbumSort), uint32_t(CSPhotoList::kSortShotDate));
             Album()->PostSpriteMessage(SM_MENU_ITEM, 1003, 0);  // the list view
         }),
         CUiDriver::WaitFor([this] { return Album()->m_list.m_nViewMode == 2; }),
         CUiDriver::Act([this] { EXPECT_EQ(RegReadDword(kRegAlbumViewMode), 2u); }), Close()});
    EXPECT_EQ(code, 0);
}

// Hovering names the toolbar's icons without text and shows a photo's
// information, also for a photo with EXIF data, every time.
TEST_F(AlbumEndToEnd, HoverShowsTheIconNamesAndThePhotoInformation) {
    WritePhoto(folder + "/plain.png", 0x0000FF);
    testexif::TiffBlock block(false);
    block.Ascii(testexif::TiffBlock::kMain, 271, "OrbiscaCam");
    block.Ascii(testexif::TiffBlock::kExif, 36867, "2020:12:31 23:30:00");
    const std::vector<uint8_t> jpeg =
        testjpeg::WithSegment(testexif::PlainJpeg(64, 48, 3), testexif::ExifApp1(block.Build()));
    ASSERT_TRUE(plat::WriteFileAtomic(plat::FromUtf8(folder + "/camera.jpg"), jpeg.data(), jpeg.size()));
    const auto tipText = [this]() -> std::u16string {
        auto* tip = dynamic_cast<CSTip*>(window->m_pTip.get());
        return tip && tip->m_bVisible.load() ? std::u16string(tip->Text()) : std::u16string();
    };
    // An empty place of the grid, below its one row.
    const auto away = [this] {
        const CSAlbumPhotoList& list = Album()->m_list;
        driver->MoveTo(driver->ClientPoint(&list, plat::Point{list.Width() / 2, list.Height() - 10}));
    };
    std::vector<Step> steps = {
        Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
        CUiDriver::Act([this] { EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/"))); }),
        CUiDriver::WaitFor([this] {
            CPhotoItem* item = Placed(u"camera");
            CBothLoaderLocks locks;
            return item && item->m_metadata.dateOriginal.wYear != 0 && Placed(u"plain");
        })};
    const struct {
        int32_t tile;
        const char16_t* key;
    } tiles[] = {{CSAlbumPage::kTileView, u"AlbumView"},
                 {CSAlbumPage::kTileBatch, u"BatchTool"},
                 {CSAlbumPage::kTileSort, u"Sort"},
                 {CSAlbumPage::kTileViewMode, u"ListSizeChange"}};
    for (const auto& t : tiles) {
        steps.push_back(CUiDriver::Act([this, t] {
            CPanelSprite& panel = Album()->m_panel;
            const PanelItem* item = panel.FindItem(t.tile);
            ASSERT_NE(item, nullptr);
            const plat::Rect& r = item->rect;
            driver->MoveTo(driver->ClientPoint(&panel, plat::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}));
        }));
        steps.push_back(CUiDriver::WaitFor([=] { return tipText() == LookupText(t.key); }));
        steps.push_back(CUiDriver::Act(away));
    }
    // Each photo three times over: the tip comes at every hover.
    for (int round = 0; round < 3; ++round)
        for (const char16_t* caption : {u"camera", u"plain"}) {
            steps.push_back(CUiDriver::Act([this, caption] { driver->MoveTo(ItemCentre(*Placed(caption))); }));
            steps.push_back(CUiDriver::WaitFor([=] { return tipText().rfind(std::u16string(caption) + u"\r\n", 0) == 0; }));
            steps.push_back(CUiDriver::Act(away));
            steps.push_back(CUiDriver::WaitFor([=] { return tipText().empty(); }));
        }
    steps.push_back(Close());
    EXPECT_EQ(Run({}, std::move(steps)), 0);
}

}  // namespace
