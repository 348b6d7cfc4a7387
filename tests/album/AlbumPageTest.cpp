// The album page on a test window: listing real folders, the ".." rule, the
// stored view settings, the panel tiles, the watcher's notices reaching the
// grid from the watcher's Worker thread (std::thread), and a photo shown busy
// while the journal's thread puts back a save of it cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <set>

#include "album/AlbumPage.h"
#include "platform/FileReplace.h"
#include "platform/InPlaceJournal.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/AlbumHooks.h"
#include "shell/RegistrySettings.h"
#include "shell/ServerProtocol.h"
#include "album/support/FakeMounts.h"
#include "shell/AppData.h"
#include "support/CutSave.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "ui/support/ControlsFixture.h"

namespace {

void Touch(const std::string& path) { std::ofstream(path) << "x"; }

std::vector<int32_t> Edges(const plat::Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

class AlbumPageTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        savedSettings = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(settings.Path() + "/user.conf"));
    }
    void TearDown() override {
        if (album) {
            album->Detach();
            album->Release(0);
            album.reset();
        }
        plat::UserSettings().SetPath(savedSettings);
        ControlsFixture::TearDown();
    }
    void MakeAlbum() {
        album = std::make_unique<CSAlbumPage>(u"Album");
        ASSERT_TRUE(album->Create(page.get(), nullptr, 7, plat::Rect{0, 0, 1000, 600}, 1));
        page->AddChild(album.get());
        album->SetRect(0, 0, 1000, 600);
        album->m_list.m_bAnimatePositions = 0;
        AppData().currentFolder[0] = 0;
        ASSERT_TRUE(album->m_folderPage.InitFolderTree());
    }
    // Goes to the folder through the tree; its selection arrives as a message.
    void Open(const std::u16string& folder) {
        ASSERT_TRUE(album->m_folderPage.GoToPath(folder));
        driver->Frame();
    }
    std::set<std::u16string> Captions() const {
        std::set<std::u16string> out;
        for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
            out.insert(album->m_list.PhotoItem(i)->m_szCaption);
        return out;
    }
    std::u16string Folder(const std::string& path) const { return plat::FromUtf8(path + "/"); }

    albumtest::CFakeMounts mounts;
    TempFolder settings, photos;
    std::u16string savedSettings;
    std::unique_ptr<CSAlbumPage> album;
};

TEST_F(AlbumPageTest, ListsPhotosAndFoldersAndKeepsItemsAcrossRelists) {
    std::filesystem::create_directory(photos / "sub");
    std::filesystem::create_directory(photos / ".cache");
    for (const char* name : {"a.jpg", "A.jpg", ".hidden.png", "notes.txt", "b.zkdoc"})
        Touch(photos / name);
    // A small mount of its own stands for the top of a file system (the real
    // one lists slowly under the thread sanitizer).
    mounts.mounts.push_back({Folder(settings.Path()), u"", plat::MountKind::kFixed});
    MakeAlbum();
    Open(Folder(photos.Path()));
    EXPECT_EQ(Captions(), (std::set<std::u16string>{u"..", u"sub", u"a", u"A", u".hidden"}));
    // Two names differing in case are two files, each with its own path.
    std::set<std::u16string> paths;
    for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
        paths.insert(album->m_list.PhotoItem(i)->m_szPath);
    EXPECT_TRUE(paths.count(Folder(photos.Path()) + u"a.jpg") && paths.count(Folder(photos.Path()) + u"A.jpg"));

    // A relist keeps the item (and its thumbnail) of a file still there.
    CPhotoItem* kept = nullptr;
    for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
        if (std::u16string_view(album->m_list.PhotoItem(i)->m_szCaption) == u"a")
            kept = album->m_list.PhotoItem(i);
    ASSERT_NE(kept, nullptr);
    std::filesystem::remove(photos / "A.jpg");
    album->ListFolder();
    EXPECT_EQ(Captions(), (std::set<std::u16string>{u"..", u"sub", u"a", u".hidden"}));
    bool stillThere = false;
    for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
        stillThere |= album->m_list.PhotoItem(i) == kept;
    EXPECT_TRUE(stillThere);

    // The top of a file system shows no "..".
    Open(Folder(settings.Path()));
    EXPECT_EQ(Captions().count(u".."), 0u);

    // A deleted folder lists nothing; the tree is refreshed all the same.
    const std::string gone = photos / "sub";
    Open(Folder(gone));
    std::filesystem::remove(gone);
    album->ListFolder();
    EXPECT_EQ(album->m_list.ItemCount(), 0);
}

// Two selections queued before the page handles either (a folder chosen
// while another is still being listed) settle on the last one; reselecting
// the listed folder once its sub-folders are added to the rows used to post
// a selection of its own, and the two folders then took turns for ever.
TEST_F(AlbumPageTest, TwoQueuedSelectionsSettleOnTheLastOne) {
    for (const char* sub : {"pics/one", "pics/two", "pics/one/deeper"})
        std::filesystem::create_directories(settings / sub);
    mounts.mounts.push_back({Folder(settings.Path()), u"", plat::MountKind::kFixed});
    MakeAlbum();
    const std::u16string top = Folder(settings.Path()), pics = Folder(settings / "pics");
    for (const auto& [first, last] : {std::pair{pics, top}, std::pair{top, pics}, std::pair{pics, top}}) {
        ASSERT_TRUE(album->m_folderPage.GoToPath(first));
        ASSERT_TRUE(album->m_folderPage.GoToPath(last));
        driver->Frame();
        ASSERT_NE(album->m_folderPage.CurrentNode(), nullptr);
        EXPECT_EQ(album->m_folderPage.CurrentNode()->GetPath(), last);
        EXPECT_EQ(album->m_folderPage.m_tree.GetSelectedNode(), album->m_folderPage.CurrentNode());
        EXPECT_EQ(Captions().count(u".."), last == top ? 0u : 1u);
    }
}

TEST_F(AlbumPageTest, ViewerModeDefersTheListing) {
    Touch(photos / "a.jpg");
    MakeAlbum();
    Open(Folder(photos.Path()));
    album->m_list.m_nViewMode = CSAlbumPhotoList::kViewerMode;
    Touch(photos / "b.jpg");
    album->ListFolder();
    EXPECT_EQ(album->m_bRelistPending, 1);
    EXPECT_EQ(Captions().count(u"b"), 0u);
}

TEST(AlbumParentFolder, DotDotLeadsToTheParent) {
    const struct {
        const char16_t* item;
        const char16_t* parent;
    } cases[] = {
        {u"/photos/2019/..", u"/photos/"},
        {u"/x/..", u"/"},
        {u"/..", u"/"},
        {u"/a/b/c/..", u"/a/b/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSAlbumPage::ParentFolder(c.item), c.parent) << plat::ToUtf8(c.item);
}

TEST_F(AlbumPageTest, OpeningTheDotDotItemGoesUp) {
    std::filesystem::create_directory(photos / "2019");
    MakeAlbum();
    Open(Folder(photos / "2019"));
    CPhotoItem* up = album->m_list.PhotoItem(0);
    ASSERT_NE(up, nullptr);
    ASSERT_EQ(std::u16string_view(up->m_szCaption), u"..");
    album->OpenItem(0, up);
    driver->Frame();
    ASSERT_NE(album->m_folderPage.CurrentNode(), nullptr);
    EXPECT_EQ(album->m_folderPage.CurrentNode()->GetPath(), Folder(photos.Path()));
}

TEST_F(AlbumPageTest, StoredViewSettingsAreCheckedAndSaved) {
    const struct {
        int64_t sort, mode;  // -1: missing
        int32_t wantSort, wantMode;
    } cases[] = {
        {-1, -1, 0, 3},  // a fresh profile: thumbnails by name
        {2, 4, 2, 4},
        {3, 0, 0, 3},
        {7, 5, 0, 3},
        {1, 1, 1, 1},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(settings / "user.conf");
        if (c.sort >= 0)
            RegWriteDword(kRegAlbum, u"Sort", uint32_t(c.sort));
        if (c.mode >= 0)
            RegWriteDword(kRegAlbum, u"ViewMode", uint32_t(c.mode));
        MakeAlbum();
        EXPECT_EQ(album->m_list.m_nSortMode, c.wantSort) << c.sort;
        EXPECT_EQ(album->m_list.m_nViewMode, c.wantMode) << c.mode;
        album->Detach();
        album->Release(0);
        album.reset();
    }
    // Viewer mode keeps the stored view mode; the sort is saved.
    std::filesystem::remove(settings / "user.conf");
    MakeAlbum();
    album->SetSort(2);
    album->m_list.m_nViewMode = CSAlbumPhotoList::kViewerMode;
    album->SaveViewSettings();
    EXPECT_EQ(RegReadDword(kRegAlbumSort), 2u);
    EXPECT_EQ(RegReadDword(kRegAlbumViewMode), 3u);
}

TEST_F(AlbumPageTest, PanelTilesFollowTheSelectionAndTheWidth) {
    for (const char* name : {"a.jpg", "b.jpg"})
        Touch(photos / name);
    std::filesystem::create_directory(photos / "sub");
    MakeAlbum();
    Open(Folder(photos.Path()));
    auto enabled = [&](int32_t id) { return album->m_panel.FindItem(id)->enabled; };
    auto select = [&](std::set<std::u16string> names) {
        for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
            album->m_list.PhotoItem(i)->m_bSelected = names.count(album->m_list.PhotoItem(i)->m_szCaption) ? 1 : 0;
        album->UpdatePanelStates();
        return std::vector<int>{enabled(1), enabled(2), enabled(3)};
    };
    EXPECT_EQ(select({}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(select({u"a"}), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(select({u"a", u"b"}), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(select({u"sub", u".."}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(album->m_panel.FindItem(CSAlbumPage::kTileNews)->shown, 0);

    // Width H + 101 keeps the strip; H + 100 stacks the tiles.
    album->m_panel.SetRect(0, 0, 36 + 101, 36);
    album->LayoutPanelItems();
    EXPECT_EQ(Edges(album->m_panel.FindItem(CSAlbumPage::kTileOpen)->rect), (std::vector<int32_t>{110, 0, 225, 35}));
    album->m_panel.SetRect(0, 0, 36 + 100, 36);
    album->LayoutPanelItems();
    EXPECT_EQ(Edges(album->m_panel.FindItem(CSAlbumPage::kTileOpen)->rect), (std::vector<int32_t>{0, 35, 105, 70}));
    EXPECT_EQ(Edges(album->m_panel.FindItem(CSAlbumPage::kTileView)->rect), (std::vector<int32_t>{150, 0, 180, 35}));
}

TEST_F(AlbumPageTest, MainMenuShowsTheViewAndSortAndItsCommandsApply) {
    MakeAlbum();
    album->BuildMainMenu();
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < album->m_mainMenu.ItemCount(); ++i)
        ids.push_back(album->m_mainMenu.Item(i)->separator ? 0 : album->m_mainMenu.Item(i)->commandId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1006, 1007, 0, 1101, 0, 1003, 1004, 1005, 0, 1008, 1009, 1010, 0, 21002}));
    auto checked = [&](uint32_t id) {
        return album->m_mainMenu.Item(size_t(album->m_mainMenu.FindItem(nullptr, id)))->checked;
    };
    EXPECT_EQ(checked(1004), 1);
    EXPECT_EQ(checked(1008), 1);
    EXPECT_EQ(checked(1003) + checked(1005) + checked(1009) + checked(1010), 0);
    EXPECT_GT(album->m_systemMenu.ItemCount(), 0u);

    auto command = [&](uint64_t id) {
        SpriteMessage m{nullptr, album.get(), SM_MENU_ITEM, 0, id, 0};
        album->OnSpriteMessage(&m);
    };
    command(1005);
    command(1010);
    command(1011);  // not one of the page's
    EXPECT_EQ(album->m_list.m_nViewMode, 4);
    EXPECT_EQ(album->m_list.m_nSortMode, 2);

    // The tiles cycle and store the view: 4 becomes 2, sort 2 becomes 0.
    SpriteMessage view{nullptr, album.get(), SM_PANEL_ITEM_CLICK, 0, CSAlbumPage::kTileViewMode, 0};
    album->OnSpriteMessage(&view);
    SpriteMessage sort{nullptr, album.get(), SM_PANEL_ITEM_CLICK, 0, CSAlbumPage::kTileSort, 0};
    album->OnSpriteMessage(&sort);
    EXPECT_EQ(RegReadDword(kRegAlbumViewMode), 2u);
    EXPECT_EQ(RegReadDword(kRegAlbumSort), 0u);
}

TEST_F(AlbumPageTest, AFileCopiedIntoTheFolderAppears) {
    Touch(photos / "a.jpg");
    MakeAlbum();
    Open(Folder(photos.Path()));
    ASSERT_EQ(Captions().count(u"b"), 0u);
    // The idle-priority watcher takes the folder in its own time on a busy
    // machine: the file is written again now and then until a notice comes.
    int looks = 0;
    EXPECT_TRUE(testwait::WaitUntil([&] { return Captions().count(u"b") == 1; }, [&] {
        if (looks++ % 50 == 0)
            Touch(photos / "b.jpg");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        driver->Frames(1);
    }));
}


// A photo with two names whose save was cut short while it wrote the photo in
// place is listed while the journal's thread has not yet put it back (held
// at another recovery): both its items show busy, nothing of them is read;
// once it is put back the album lists again by itself, and they show the
// photo.
TEST_F(AlbumPageTest, APhotoShowsBusyWhileItsCutSaveIsPutBack) {
    const ScopedEnv data("ORBISCA_DATA_DIR", settings / "data");
    const std::string old(200 << 10, 'o'), fresh(200 << 10, 'n'), other = settings / "other";
    std::filesystem::create_directory(other);
    for (const std::string& folder : {other, photos.Path()}) {
        std::ofstream(folder + "/b.jpg", std::ios::binary) << old;
        std::filesystem::create_hard_link(folder + "/b.jpg", folder + "/b2.jpg");
        ASSERT_TRUE(cutsave::CutWriteInPlace(folder + "/b.jpg", fresh, 2));
    }
    // The other folder's recovery waits on its staging folder until let go.
    const int held = ::open(cutsave::StagingFolderIn(other).c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    static std::mutex lock;
    static std::condition_variable changed;
    static bool waiting, letGo;
    waiting = letGo = false;
    const plat::ReplaceHook previous = plat::SetReplaceHookForTest([](plat::ReplaceStep step, const std::string&) {
        if (step != plat::ReplaceStep::kLockHeld)
            return 0;
        std::unique_lock<std::mutex> g(lock);
        waiting = true;
        changed.notify_all();
        changed.wait(g, [] { return letGo; });
        return 1;
    });
    RegisterAlbum();
    plat::RecoverCutWrites();
    {
        std::unique_lock<std::mutex> g(lock);
        changed.wait(g, [] { return waiting; });
    }
    MakeAlbum();
    Open(Folder(photos.Path()));
    const auto busy = [&] {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
            if (album->m_list.PhotoItem(i)->m_szCaption[0] == u'b')
                out.push_back(album->m_list.PhotoItem(i)->m_bBusy);
        return out;
    };
    EXPECT_EQ(busy(), (std::vector<int32_t>{1, 1}));
    if (!ShotsFolder().empty()) {
        SaveShot({300, 40, 1000, 640}, "album-busy.png");
        for (const int32_t mode : {1, 2, 4}) {
            album->SetViewMode(mode);
            SaveShot({300, 40, 1000, 640}, "album-busy-" + std::to_string(mode) + ".png");
        }
        album->SetViewMode(3);
    }
    for (int32_t i = 0; i < album->m_list.ItemCount(); ++i)
        EXPECT_FALSE(album->m_list.PhotoItem(i)->m_picture.HasPixels());
    {
        std::lock_guard<std::mutex> g(lock);
        letGo = true;
    }
    changed.notify_all();
    EXPECT_TRUE(testwait::WaitUntil([&] { return busy() == std::vector<int32_t>{0, 0}; }, [&] { driver->Frames(1); }));
    std::ifstream in(photos / "b2.jpg", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
    plat::SetReplaceHookForTest(previous);
    ::close(held);
    // The other folder's save, left for later, is put back as well.
    plat::RecoverCutWrites();
    plat::WaitForPutBacks();
    EXPECT_EQ(cutsave::StagingFolderIn(other), "");
}

TEST_F(AlbumPageTest, ViewerLayoutAndTheReturnButtonBringTheListBack) {
    MakeAlbum();
    Open(Folder(photos.Path()));
    // The grid's viewer mode: the column gives way, the panel stacks at the lower left.
    album->m_list.m_nViewMode = CSAlbumPhotoList::kViewerMode;
    album->m_folderFrame.SetVisible(false);
    album->SetRect(0, 0, 1000, 600);
    EXPECT_EQ(Edges(album->m_list.m_rect), (std::vector<int32_t>{110, 0, 1000, 600}));
    EXPECT_EQ(Edges(album->m_panel.m_rect), (std::vector<int32_t>{20, 460, 90, 496}));
    EXPECT_EQ(Edges(album->m_returnButton.m_rect), (std::vector<int32_t>{23, 530, 87, 594}));
    EXPECT_EQ(Edges(album->m_panel.FindItem(CSAlbumPage::kTileMenu)->rect), (std::vector<int32_t>{0, 0, 105, 35}));

    // A listing asked meanwhile waits; the return button gives the list back and lists.
    Touch(photos / "new.jpg");
    album->ListFolder();
    EXPECT_EQ(Captions().count(u"new"), 0u);
    SpriteMessage back{nullptr, album.get(), SM_COMMAND, 0, CSAlbumPage::kReturnId, 0};
    album->OnSpriteMessage(&back);
    // The grid's strip shrinks away before its list comes back.
    EXPECT_TRUE(testwait::WaitUntil(
        [&] { return album->m_list.m_nViewMode != CSAlbumPhotoList::kViewerMode && !album->m_bRelistPending; },
        [&] { driver->Frames(1); }));
    EXPECT_EQ(album->m_list.m_nViewMode, 3);
    EXPECT_TRUE(album->m_folderFrame.m_bVisible.load());
    EXPECT_EQ(Edges(album->m_list.m_rect), (std::vector<int32_t>{300, 35, 1000, 600}));
    EXPECT_EQ(Edges(album->m_panel.m_rect), (std::vector<int32_t>{300, 0, 1000, 35}));
    EXPECT_EQ(Captions().count(u"new"), 1u);
    EXPECT_EQ(album->m_bRelistPending, 0);
}

TEST_F(AlbumPageTest, MultiPhotoMenuOpensOnItsPanelId) {
    MakeAlbum();
    SpriteMessage click{nullptr, album.get(), SM_PANEL_ITEM_CLICK, 0, CSAlbumPage::kTileMulti, 0};
    album->OnSpriteMessage(&click);
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < album->m_multiMenu.ItemCount(); ++i)
        ids.push_back(album->m_multiMenu.Item(i)->commandId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{2001, 2002, 2003}));
    EXPECT_EQ(window->TopModal(), &album->m_multiMenu);
    window->PopModal(&album->m_multiMenu);
}

TEST_F(AlbumPageTest, AnEmptyAlbumPaintsItsFlatBackground) {
    MakeAlbum();
    Open(Folder(photos.Path()));
    ASSERT_EQ(Captions(), (std::set<std::u16string>{u".."}));
    album->m_list.RemoveAllItems();
    album->m_list.m_bDirty = 1;
    album->m_bDirty = 1;
    driver->Frames(1);
    const uint32_t flat = album->BackgroundColour();
    EXPECT_EQ(album->m_backBuffer.Row32(300)[150], flat);
    EXPECT_EQ(album->m_list.m_backBuffer.Row32(200)[300], flat);
}

}  // namespace

namespace {

TEST_F(AlbumPageTest, NewsTileShowsTheTitleAndOpensOnlyWebLinks) {
    MakeAlbum();
    EXPECT_EQ(album->m_panel.FindItem(CSAlbumPage::kTileNews)->shown, 0);
    album->ShowServerNews(std::u16string(300, u't'), u"News text", u"https://example.org/n");
    const PanelItem* tile = album->m_panel.FindItem(CSAlbumPage::kTileNews);
    EXPECT_EQ(tile->shown, 1);
    EXPECT_EQ(std::u16string(tile->tip), std::u16string(253, u't') + u"..");

    const struct {
        const char16_t* link;
        bool web;
    } links[] = {{u"https://example.org/", true}, {u"HTTP://x", true}, {u"file:///etc/passwd", false},
                 {u"; rm -rf ~", false}, {u"http://", false}, {u"javascript:alert(1)", false}};
    for (const auto& c : links)
        EXPECT_EQ(CSAlbumPage::IsWebLink(c.link), c.web) << plat::ToUtf8(c.link);
}

// The service client's news reach the album through the hook the album registers.
TEST_F(AlbumPageTest, StartupNewsReachTheAlbumThroughItsHook) {
    MakeAlbum();
    RegisterAlbum();
    ASSERT_TRUE(MainAlbumHooks().showServerNews);
    StartupNews news{};  // packed: its texts are written bytewise
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&news);
    std::memcpy(bytes + offsetof(StartupNews, tooltip), u"Tip", 3 * sizeof(char16_t));
    std::memcpy(bytes + offsetof(StartupNews, message), u"Text", 4 * sizeof(char16_t));
    std::memcpy(bytes + offsetof(StartupNews, link), u"https://example.org/", 20 * sizeof(char16_t));
    MainAlbumHooks().showServerNews(album.get(), news);
    const PanelItem* tile = album->m_panel.FindItem(CSAlbumPage::kTileNews);
    EXPECT_EQ(tile->shown, 1);
    EXPECT_EQ(std::u16string(tile->tip), u"Tip");
}

}  // namespace
