// The folder tree through the whole program: it starts on its saved folder
// and lists it, a click on another row lists that one and the watcher
// follows (its std::thread), a favourite added in one run is in the menu of
// the next, and photos dragged from the grid light the rows they pass over
// and drop on the last.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "album/AlbumPage.h"
#include "album/support/FakeMounts.h"
#include "platform/Text.h"
#include "shell/support/AppFixture.h"

namespace {

using uitest::CUiDriver;

class FolderTreeEndToEnd : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        RegisterAlbum();
        std::filesystem::create_directories(root + "/Pictures/sub");
        std::ofstream(root + "/Pictures/a.jpg") << "x";
        std::ofstream(root + "/Pictures/sub/b.jpg") << "x";
    }
    CSAlbumPage* Album() {
        CSTabFrame* tabs = window ? window->TabFrame() : nullptr;
        return tabs && tabs->PageCount() > 0 ? dynamic_cast<CSAlbumPage*>(tabs->Page(0)) : nullptr;
    }
    bool Lists(const char16_t* caption) {
        for (int32_t i = 0; Album() && i < Album()->m_list.ItemCount(); ++i)
            if (std::u16string_view(Album()->m_list.PhotoItem(i)->m_szCaption) == caption)
                return true;
        return false;
    }
    // The tree's row of the folder; -1 when it is not shown.
    int32_t RowOf(const std::u16string& path) {
        CSFolderTree& tree = Album()->m_folderPage.m_tree;
        for (int32_t i = 0; i < tree.RowCount(); ++i)
            if (static_cast<CFolderNode*>(tree.m_rows[size_t(i)].node)->GetPath() == path)
                return i;
        return -1;
    }
    bool CurrentIs(const std::u16string& path) {
        const CFolderNode* node = Album() ? Album()->m_folderPage.CurrentNode() : nullptr;
        return node && node->GetPath() == path;
    }

    albumtest::CFakeMounts mounts;
};

TEST_F(FolderTreeEndToEnd, StartsOnTheSavedFolderFollowsClicksAndKeepsFavourites) {
    const std::u16string pictures = Home("Pictures/"), sub = Home("Pictures/sub/");
    EXPECT_EQ(Run({}, {Started(), CUiDriver::WaitFor([&] { return CurrentIs(pictures) && Lists(u"a"); }),
                       // Its expand box opens it; then a click on the row of "sub".
                       CUiDriver::Act([&] { Album()->m_folderPage.m_tree.ToggleExpand(RowOf(pictures)); }),
                       CUiDriver::WaitFor([&] { return RowOf(sub) >= 0; }), CUiDriver::Act([&] {
                           CSFolderTree& tree = Album()->m_folderPage.m_tree;
                           const int32_t row = RowOf(sub);
                           const plat::Point at =
                               driver->ClientPoint(&tree, {60, row * tree.m_nRowHeight - tree.m_nScroll + 10});
                           driver->MoveTo(at);
                           driver->Press(at);
                           driver->Release(at);
                       }),
                       CUiDriver::WaitFor([&] { return CurrentIs(sub) && Lists(u"b"); }), CUiDriver::Act([&] {
                           EXPECT_EQ(Album()->m_watcher.Folder(), sub);
                           EXPECT_EQ(std::u16string(AppData().currentFolder), sub);
                           boxes.typed.push_back(u"Sub folder");
                           Album()->m_folderPage.OnCommand(CSFolderPage::kFavouritesId);
                       }),
                       Close()}),
              0);
    ASSERT_EQ(AppData().favourites.size(), 1u);

    // The next start: the saved folder, and the favourite in the menu and the tree.
    AppData().favourites.clear();
    EXPECT_EQ(Run({}, {Started(), CUiDriver::WaitFor([&] { return CurrentIs(sub) && Lists(u"b"); }),
                       CUiDriver::Act([&] {
                           CSFolderPage& folders = Album()->m_folderPage;
                           folders.BuildFavouritesMenu();
                           ASSERT_EQ(folders.m_favMenu.ItemCount(), 4u);
                           EXPECT_EQ(std::u16string(folders.m_favMenu.Item(3)->caption), u"Sub folder");
                           // The tree has it at the top level, after the special folders.
                           bool found = false;
                           for (size_t i = 0; i < folders.m_root.children.size(); ++i)
                               found |= folders.m_root.Child(i)->segment == sub &&
                                        std::u16string(folders.m_root.Child(i)->text) == u"Sub folder";
                           EXPECT_TRUE(found);
                       }),
                       Close()}),
              0);
}

TEST_F(FolderTreeEndToEnd, PhotosDraggedFromTheGridLightTheRowsUnderThePointerAndDropOnTheLast) {
    const std::u16string pictures = Home("Pictures/"), sub = Home("Pictures/sub/"), other = Home("Pictures/other/");
    std::filesystem::create_directories(root + "/Pictures/other");
    CSFolderTree* tree = nullptr;
    // A client point in the middle of a folder's row, and one over a grid item.
    const auto rowPoint = [&](const std::u16string& path) {
        return driver->ClientPoint(tree, {60, RowOf(path) * tree->m_nRowHeight - tree->m_nScroll + 10});
    };
    const auto itemPoint = [&](const char16_t* caption) {
        CSAlbumPhotoList& list = Album()->m_list;
        for (int32_t i = 0; i < list.ItemCount(); ++i) {
            const CListItem* item = list.Item(i);
            if (std::u16string_view(list.PhotoItem(i)->m_szCaption) == caption)
                return driver->ClientPoint(&list, {item->m_nX - list.m_nScrollX + item->m_nWidth / 2,
                                                   item->m_nY - list.m_nScrollY + item->m_nHeight / 2});
        }
        ADD_FAILURE() << "no item " << plat::ToUtf8(caption);
        return plat::Point{};
    };
    std::vector<int32_t> lit;  // the tree's hover row after each move over it
    plat::Point from;
    EXPECT_EQ(Run({}, {Started(), CUiDriver::WaitFor([&] { return CurrentIs(pictures) && Lists(u"a"); }),
                       CUiDriver::Act([&] {
                           tree = &Album()->m_folderPage.m_tree;
                           tree->ToggleExpand(RowOf(pictures));
                       }),
                       CUiDriver::WaitFor([&] { return RowOf(sub) >= 0 && RowOf(other) >= 0; }),
                       CUiDriver::Act([&] {
                           from = itemPoint(u"a");
                           driver->MoveTo(from);
                           driver->Press(from);
                           driver->Release(from);
                       }),
                       // Pressed on the selected photo and moved past the click slop,
                       // the drag starts; then over the row of "sub".
                       CUiDriver::Act([&] {
                           wnd->AdvanceTime(1000);  // a press, not the click's double
                           driver->Press(from);
                           driver->MoveTo(plat::Point{from.x + 20, from.y});
                           driver->MoveTo(rowPoint(sub));
                       }),
                       CUiDriver::WaitFor([&] { return tree->m_nHovered == RowOf(sub); }),
                       CUiDriver::Act([&] {
                           lit.push_back(tree->m_nHovered);
                           driver->MoveTo(rowPoint(other));
                       }),
                       CUiDriver::WaitFor([&] { return tree->m_nHovered == RowOf(other); }),
                       CUiDriver::Act([&] {
                           lit.push_back(tree->m_nHovered);
                           // The once-a-second hover check, far from the grid, keeps the drag.
                           window->OnHoverTimer();
                           driver->Release(rowPoint(other));
                       }),
                       CUiDriver::WaitFor([&] { return std::filesystem::exists(root + "/Pictures/other/a.jpg"); }),
                       CUiDriver::Act([&] {
                           EXPECT_EQ(tree->m_nHovered, -1);  // the light went with the drag
                           EXPECT_FALSE(std::filesystem::exists(root + "/Pictures/a.jpg"));
                       }),
                       Close()}),
              0);
    EXPECT_EQ(lit.size(), 2u);
}

}  // namespace
