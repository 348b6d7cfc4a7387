// The folder tree through the whole program: it starts on its saved folder
// and lists it, a click on another row lists that one and the watcher
// follows (its std::thread), and a favourite added in one run is in the
// menu of the next.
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

}  // namespace
