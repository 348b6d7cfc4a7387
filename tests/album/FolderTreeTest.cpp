// The folder tree and its page over folders and a mount table made by the
// test: which node a path reaches, the history, the listing's counts and
// names, mounts coming and going, collapsing, new folders and drops. The
// album's watcher runs beside them on its own std::thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "album/FolderTree.h"
#include "platform/FileOps.h"
#include "ui/resources/UIResources.h"
#include "album/support/FolderFixture.h"

namespace {

using albumtest::FolderFixture;

class FolderTreeTest : public FolderFixture {};

TEST_F(FolderTreeTest, TopLevelHoldsTheSpecialFoldersTheFavouritesAndTheMounts) {
    MakeAlbum();
    std::vector<std::u16string> segments;
    for (size_t i = 0; i < Folders().m_root.children.size(); ++i)
        segments.push_back(Folders().m_root.Child(i)->segment);
    // Pictures does not exist: no node.
    EXPECT_EQ(segments, (std::vector<std::u16string>{Path("home/x/Desktop/"), Path("home/x/Documents/"),
                                                      Path("fav/"), u"/", Path("stick/")}));
    EXPECT_EQ(std::u16string(TopLevel(Path("stick/"))->text), u"STICK (" + Path("stick") + u")");
    EXPECT_EQ(std::u16string(TopLevel(u"/")->text), u"/");
    EXPECT_EQ(TopLevel(u"/")->type, CFolderNode::kFixed);
    EXPECT_EQ(TopLevel(Path("stick/"))->type, CFolderNode::kRemovable);
    // Top-level nodes carry no parent: their paths are their segments.
    EXPECT_EQ(TopLevel(Path("fav/"))->Parent(), nullptr);
    EXPECT_EQ(ChildNames(*TopLevel(Path("fav/"))), (std::vector<std::u16string>{u"inside"}));
}

TEST_F(FolderTreeTest, GoToPathTakesTheRightTopLevelNode) {
    std::filesystem::create_directories(root / "CaseDir");
    std::filesystem::create_directories(root / "casedir");
    MakeAlbum();
    const struct {
        std::string target;
        std::u16string top;  // empty: not found
        std::u16string path;
    } cases[] = {
        {"home/x/Desktop/Trips/", Path("home/x/Desktop/"), Path("home/x/Desktop/Trips/")},
        {"home/x/Desktop/Trips", Path("home/x/Desktop/"), Path("home/x/Desktop/Trips/")},
        {"home/x/Desktop", Path("home/x/Desktop/"), Path("home/x/Desktop/")},
        {"home/x/Desk/", u"/", Path("home/x/Desk/")},
        {"home/", u"/", Path("home/")},
        {"fav/inside", Path("fav/"), Path("fav/inside/")},
        // Mounts nest: the stick is reached under its own node.
        {"stick/photos/", Path("stick/"), Path("stick/photos/")},
        {"stick", Path("stick/"), Path("stick/")},
        // Letter case makes two folders.
        {"CaseDir", u"/", Path("CaseDir/")},
        {"casedir", u"/", Path("casedir/")},
        {"HOME/", u"", u""},
        {"nowhere/", u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        CFolderNode* node = Go(plat::FromUtf8(root / c.target));
        if (c.top.empty()) {
            EXPECT_EQ(node, nullptr);
            continue;
        }
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetPath(), c.path);
        EXPECT_EQ(TopOf(node)->segment, c.top);
        EXPECT_EQ(std::u16string(AppData().currentFolder), c.path);
    }
    EXPECT_FALSE(Folders().GoToPath(u"/proc/no-such-folder/"));
}

TEST_F(FolderTreeTest, HistoryStepsBackAndForwardAndForgetsWhatFollowed) {
    for (const char* f : {"A", "B", "C", "D"})
        std::filesystem::create_directories(root / f);
    MakeAlbum();
    for (const char* f : {"A", "B", "C"})
        ASSERT_NE(Go(Path(f)), nullptr);
    EXPECT_EQ(Folders().HistoryIndex(), 2);
    const auto back = [&] {
        Folders().OnCommand(CSFolderPage::kBackId);
        driver->Frame();
    };
    back();
    EXPECT_EQ(Folders().HistoryIndex(), 1);
    EXPECT_EQ(Folders().CurrentNode()->GetPath(), Path("B/"));
    back();
    EXPECT_EQ(Folders().HistoryIndex(), 0);
    EXPECT_FALSE(Folders().m_back.m_bEnabled);
    EXPECT_TRUE(Folders().m_forward.m_bEnabled);
    // Selecting C in the tree finds it as the last entry.
    Go(Path("C"));
    EXPECT_EQ(Folders().HistoryIndex(), 2);
    EXPECT_EQ(Folders().History().size(), 3u);
    back();
    back();
    Go(Path("D"));
    EXPECT_EQ(Folders().History(), (std::vector<std::u16string>{Path("A/"), Path("D/")}));
    EXPECT_EQ(Folders().HistoryIndex(), 1);
    // Back to a folder deleted meanwhile does nothing, and keeps doing nothing.
    std::filesystem::remove(root / "A");
    back();
    EXPECT_EQ(Folders().CurrentNode()->GetPath(), Path("D/"));
    EXPECT_EQ(Folders().HistoryIndex(), 1);
}

// A folder change told before anything is current (a put back ended, the
// watcher woke) is handled before the first pick's selection arrives: the
// pick holds.
TEST_F(FolderTreeTest, AChangeToldBeforeTheFirstPickArrivesKeepsThePick) {
    std::filesystem::create_directories(root / "A");
    MakeAlbum();
    album->PostSpriteMessage(SM_FOLDER_CHANGED, CSAlbumPage::kPutBackDone, 0, nullptr);
    ASSERT_NE(Go(Path("A")), nullptr);
    EXPECT_EQ(Folders().CurrentNode()->GetPath(), Path("A/"));
}

TEST_F(FolderTreeTest, ListingCountsPicturesAndShowsNamesWhole) {
    const std::string folder = root / "list";
    const std::string n128(128, 'n'), n127(127, 'm');
    for (const std::string& f : {std::string(".git"), std::string("sub"), n128, n127})
        std::filesystem::create_directories(folder + "/" + f);
    for (int i = 0; i < 7; ++i)
        Touch(folder + "/p" + std::to_string(i) + ".jpg");
    Touch(folder + "/notes.txt");
    CFolderNode node;
    node.segment = plat::FromUtf8(folder + "/");
    Bitmap32List none;
    ListSubFolders(&node, 2, none);
    EXPECT_EQ(node.imageCount, 7);
    EXPECT_EQ(node.listed, 1);
    std::vector<std::u16string> shown, segments;
    for (size_t i = 0; i < node.children.size(); ++i) {
        shown.emplace_back(node.Child(i)->text);
        segments.push_back(node.Child(i)->segment);
        EXPECT_EQ(node.Child(i)->listed, 1);  // depth 2 lists the children too
    }
    const std::u16string cut = plat::FromUtf8(n128.substr(0, 125)) + u"..";
    EXPECT_EQ(shown, (std::vector<std::u16string>{plat::FromUtf8(n127), cut, u"sub"}));
    // The shown text is cut; the name and so the path stay whole.
    EXPECT_EQ(segments[1], plat::FromUtf8(n128) + u"/");
    EXPECT_EQ(node.Child(1)->GetPath(), plat::FromUtf8(folder + "/" + n128 + "/"));

    // A relist keeps the nodes of folders still there, drops the others.
    CFolderNode* sub = node.Child(2);
    sub->expanded = 1;
    std::filesystem::remove(folder + "/" + n127);
    ListSubFolders(&node, 1, none);
    ASSERT_EQ(node.children.size(), 2u);
    EXPECT_EQ(node.Child(1), sub);
    EXPECT_EQ(sub->expanded, 1);
    node.ClearRecursive();

    // A folder that cannot be read keeps no children and stays unlisted.
    CFolderNode gone;
    gone.segment = Path("missing/");
    ListSubFolders(&gone, 1, none);
    EXPECT_EQ(gone.listed, 0);
    EXPECT_TRUE(gone.children.empty());
}

TEST_F(FolderTreeTest, TheGridShowsDotDotOnlyBelowATopLevelNode) {
    Touch(root / "fav/a.jpg");
    std::filesystem::create_directories(root / "fav/.git");
    MakeAlbum();
    auto captions = [&] {
        std::vector<std::u16string> out;
        for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
            out.emplace_back(album->m_list.PhotoItem(i)->m_szCaption);
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_NE(Go(Path("fav")), nullptr);
    EXPECT_EQ(captions(), (std::vector<std::u16string>{u"a", u"inside"}));
    ASSERT_NE(Go(Path("fav/inside")), nullptr);
    EXPECT_EQ(captions(), (std::vector<std::u16string>{u".."}));
    // The watcher follows the current folder.
    EXPECT_EQ(album->m_watcher.Folder(), Path("fav/inside/"));
    EXPECT_TRUE(Folders().m_up.m_bEnabled);
    Folders().OnCommand(CSFolderPage::kUpId);
    driver->Frame();
    EXPECT_EQ(Folders().CurrentNode(), TopLevel(Path("fav/")));
    EXPECT_FALSE(Folders().m_up.m_bEnabled);
}

TEST_F(FolderTreeTest, AStickComingAndGoingChangesTheTopLevelOnly) {
    std::filesystem::create_directories(root / "stick2/dcim");
    MakeAlbum();
    ASSERT_NE(Go(Path("home/x/Desktop/Trips")), nullptr);
    ASSERT_NE(Go(Path("home/x/Desk")), nullptr);
    // A favourite whose path starts like the new mount is not taken for it.
    mounts.Add({Path("stick2/"), u"", plat::MountKind::kRemovable});
    // The check is timed by the render pass and runs on this thread.
    driver->Frames(14, 1000);
    CFolderNode* stick = TopLevel(Path("stick2/"));
    ASSERT_NE(stick, nullptr);
    EXPECT_EQ(ChildNames(*stick), (std::vector<std::u16string>{u"dcim"}));
    EXPECT_EQ(Folders().History(), (std::vector<std::u16string>{Path("home/x/Desk/")}));
    ASSERT_NE(Folders().CurrentNode(), nullptr);
    EXPECT_EQ(Folders().CurrentNode()->GetPath(), Path("home/x/Desk/"));

    // Going away while its folder is current: the node goes, nothing is selected.
    CFolderNode* dcim = Go(Path("stick2/dcim"));
    ASSERT_NE(dcim, nullptr);
    mounts.Remove(Path("stick2/"));
    std::filesystem::remove_all(root / "stick2");
    Folders().RefreshDrives();
    driver->Frame();
    EXPECT_EQ(TopLevel(Path("stick2/")), nullptr);
    EXPECT_NE(TopLevel(Path("fav/")), nullptr);
    EXPECT_EQ(Folders().CurrentNode(), nullptr);
    EXPECT_TRUE(Folders().History().empty());
    // A selection posted before the node went is dropped.
    SpriteMessage stale{&Folders().m_tree, &Folders(), SM_SELECTION_CHANGED, 0, 0, uint64_t(uintptr_t(dcim))};
    Folders().OnSpriteMessage(&stale);
    EXPECT_EQ(Folders().CurrentNode(), nullptr);
    EXPECT_EQ(Go(Path("stick2/dcim")), nullptr);
}

TEST_F(FolderTreeTest, CollapsingAboveTheCurrentFolderSelectsTheCollapsedNode) {
    std::filesystem::create_directories(root / "home/x/Desktop/Trips/Alps");
    MakeAlbum();
    ASSERT_NE(Go(Path("home/x/Desktop/Trips/Alps")), nullptr);
    CFolderNode* desktop = TopLevel(Path("home/x/Desktop/"));
    CFolderNode* documents = TopLevel(Path("home/x/Documents/"));
    const auto toggle = [&](CFolderNode* node) {
        node->expanded = !node->expanded;
        Folders().OnExpandToggled(node);
        driver->Frame();
    };
    toggle(documents);  // beside: nothing changes
    EXPECT_EQ(Folders().CurrentNode()->GetPath(), Path("home/x/Desktop/Trips/Alps/"));
    toggle(desktop);
    EXPECT_EQ(Folders().CurrentNode(), desktop);
}

TEST_F(FolderTreeTest, NewFolderNamesStayInTheCurrentFolder) {
    MakeAlbum();
    ASSERT_NE(Go(Path("fav")), nullptr);
    const struct {
        const char16_t* name;
        bool made;
    } cases[] = {{u"Trips 2020", true}, {u"../x", false}, {u"..", false}, {u".", false},
                 {u"a/b", false},        {u"Trips 2020", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.name));
        boxes.boxes.clear();
        boxes.typed.push_back(c.name);
        Folders().OnCommand(CSFolderPage::kNewFolderId);
        driver->Frame();
        // A refusal or a failure is said, never silent.
        EXPECT_EQ(boxes.boxes.size(), c.made ? 0u : 1u);
    }
    EXPECT_TRUE(std::filesystem::is_directory(root / "fav/Trips 2020"));
    EXPECT_FALSE(std::filesystem::exists(root / "x"));
    // The new folder is in the tree at once.
    EXPECT_EQ(ChildNames(*TopLevel(Path("fav/"))), (std::vector<std::u16string>{u"Trips 2020", u"inside"}));
    // Cancel and an empty name make nothing and say nothing.
    boxes.boxes.clear();
    Folders().OnCommand(CSFolderPage::kNewFolderId);
    boxes.typed.push_back(u"");
    Folders().OnCommand(CSFolderPage::kNewFolderId);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(FolderTreeTest, PathBarShowsSegmentsAndGoesToThem) {
    MakeAlbum();
    CFolderNode* node = Go(Path("home/x/Desktop/Trips"));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(Folders().m_pathBar.m_bVisible.load());
    EXPECT_EQ(Folders().m_pathBar.GetNodeText(node), u"Trips");
    EXPECT_EQ(Folders().m_pathBar.GetNodeText(node->Parent()), Path("home/x/Desktop"));
    EXPECT_EQ(Folders().m_pathBar.GetNodeText(TopLevel(u"/")), u"/");
    SpriteMessage pick{nullptr, &Folders(), SM_BREADCRUMB_PICK, 0, 0, uint64_t(uintptr_t(node->Parent()))};
    Folders().OnSpriteMessage(&pick);
    driver->Frame();
    EXPECT_EQ(Folders().CurrentNode(), TopLevel(Path("home/x/Desktop/")));
}

}  // namespace

namespace {

TEST_F(FolderTreeTest, PicturesDroppedOnARowAreMovedThereAndOtherFilesLeft) {
    std::filesystem::create_directories(root / "src");
    for (const char* name : {"a.jpg", "b.png", "notes.txt"})
        Touch(root / ("src/" + std::string(name)));
    // One fixed file system holds both folders: the pictures are moved.
    std::ofstream(root / "mounts") << "/dev/sda1 / ext4 rw 0 0\n";
    plat::SetMountTableForTest(root / "mounts");
    MakeAlbum();
    ASSERT_NE(Go(Path("fav/inside")), nullptr);
    CSFolderTree& tree = Folders().m_tree;
    int32_t row = -1;
    for (int32_t i = 0; i < tree.RowCount(); ++i)
        if (static_cast<CFolderNode*>(tree.m_rows[size_t(i)].node)->GetPath() == Path("fav/inside/"))
            row = i;
    ASSERT_GE(row, 0);
    const plat::Point at{100, row * tree.m_nRowHeight - tree.m_nScroll + 5};
    EXPECT_EQ(tree.OnDragOver(at), 1);
    EXPECT_EQ(tree.m_nHovered, row);
    plat::DropFiles drop;
    for (const char* name : {"a.jpg", "notes.txt", "b.png"})
        drop.files.push_back(Path("src/" + std::string(name)));
    EXPECT_EQ(tree.OnDropFiles(at, &drop), 1);
    plat::SetMountTableForTest("");
    for (const char* name : {"a.jpg", "b.png"}) {
        EXPECT_TRUE(std::filesystem::exists(root / ("fav/inside/" + std::string(name)))) << name;
        EXPECT_FALSE(std::filesystem::exists(root / ("src/" + std::string(name)))) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(root / "fav/inside/notes.txt"));
    EXPECT_TRUE(std::filesystem::exists(root / "src/notes.txt"));
    // Below the last row nothing is taken.
    EXPECT_EQ(tree.OnDropFiles(plat::Point{100, tree.RowCount() * tree.m_nRowHeight + 40}, &drop), 0);
}

}  // namespace

namespace {

// Pixels the small digit images cover.
int32_t Covered(const Bitmap32& image) {
    int32_t n = 0;
    for (uint32_t i = 0; i < image.width * image.height; ++i)
        n += image.pixels[size_t(i) * 4] != 0;
    return n;
}

TEST_F(FolderTreeTest, APictureCountIsDrawnOverTheFolderIcon) {
    const struct {
        const char* folder;
        int pictures;
        std::vector<size_t> cells;  // small digit cells drawn; 10 is "+"
    } cases[] = {{"fav/seven", 7, {7}}, {"fav/twelve", 12, {1, 2}}, {"fav/many", 100, {10}}, {"fav/none", 0, {}}};
    for (const auto& c : cases) {
        std::filesystem::create_directories(root / c.folder);
        for (int i = 0; i < c.pictures; ++i)
            Touch(root / (std::string(c.folder) + "/p" + std::to_string(i) + ".png"));
    }
    MakeAlbum();
    ASSERT_NE(Go(Path("fav/inside")), nullptr);  // fav is expanded now
    driver->Frame();
    CSFolderTree& tree = Folders().m_tree;
    const Bitmap32List& digits = UIResources().skinImages.smallDigits;
    const auto drawn = [&](int32_t row) {
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        Bitmap32& back = tree.m_backBuffer;
        std::fill_n(back.pixels, size_t(back.width) * back.height * 4, uint8_t(0));
        tree.DrawRowExtra(row, 0);
        int32_t n = 0;
        for (uint32_t i = 0; i < back.width * back.height; ++i)
            n += back.pixels[size_t(i) * 4] != 0;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        int32_t row = -1;
        for (int32_t i = 0; i < tree.RowCount(); ++i)
            if (static_cast<CFolderNode*>(tree.m_rows[size_t(i)].node)->GetPath() == Path(c.folder) + u"/")
                row = i;
        ASSERT_GE(row, 0);
        int32_t expected = 0;
        for (size_t cell : c.cells)
            expected += Covered(*digits.At(cell));
        EXPECT_EQ(drawn(row), expected);
    }
    // A mount never shows a count.
    int32_t mountRow = -1;
    for (int32_t i = 0; i < tree.RowCount(); ++i)
        if (tree.m_rows[size_t(i)].node == TopLevel(u"/"))
            mountRow = i;
    ASSERT_GE(mountRow, 0);
    TopLevel(u"/")->imageCount = 5;
    EXPECT_EQ(drawn(mountRow), 0);
}

}  // namespace
