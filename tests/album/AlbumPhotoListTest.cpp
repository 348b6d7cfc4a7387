// The album grid on a test window over folders the tests make: drawing,
// keys, Ctrl+wheel, badge clicks, right-click selection, the context menu's
// states, the information tip, and the file operations on real files
// (clipboard, drops, trash, renames) with scripted answers. The thumbnail
// loaders (HelpThread) decode the grid's photos beside these tests.
#include <gtest/gtest.h>

#include <functional>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <set>

#include "album/AlbumPage.h"
#include "fuzz/HostileFiles.h"
#include "imagecore/support/ExifBlocks.h"
#include "album/PhotoFileOps.h"
#include "album/PhotoIndex.h"
#include "album/PhotoTags.h"
#include "album/RenameDlg.h"
#include "album/SearchCriteria.h"
#include "album/support/FakeMounts.h"
#include "shell/AppData.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFile.h"
#include "platform/Clipboard.h"
#include "platform/FileOps.h"
#include "platform/Settings.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "support/FileBytes.h"
#include "support/PixelDigest.h"
#include "support/Namesakes.h"
#include "support/RunTool.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"
#include "shell/MessageDlg.h"
#include "ui/Clipboard.h"
#include "ui/SpriteMessage.h"
#include "album/ExifDlg.h"
#include "enlarger/PrintBatchDlg.h"
#include "ui/UnitFraction.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

namespace fs = std::filesystem;

// Replaces the content of a file that exists. The stream is a temporary, so the file is closed and
// complete when the call returns. The default text is no picture, which is enough where only the
// listing or the file's moves matter.
void Touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path, std::ios::binary) << text; }
std::string Read(const fs::path& path) {
    // A missing file reads as an empty string, so the checks compare with a text that is not
    // empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::u16string U(const fs::path& path) { return plat::FromUtf8(path.string()); }
// A picture that can really be decoded, for tests that draw, turn or index it; Touch is enough for
// the others.
void WriteJpeg(const fs::path& path, uint32_t w = 40, uint32_t h = 24) {
    const std::vector<uint8_t> bytes = testexif::PlainJpeg(w, h);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Puts one album page on the base fixture's window and gives the tests shortcuts to its grid.
// Items are found by caption, selected by setting their flags and hit by cell centre. Each test
// first makes its files below `root` and then calls MakeAlbum, which lists them.
class AlbumPhotoListTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        savedSettings = plat::UserSettings().Path();
        // The settings go to a file in a temporary folder before any album exists, so a test
        // neither reads nor changes the settings used otherwise. TearDown restores the path.
        plat::UserSettings().SetPath(plat::FromUtf8(settings.Path() + "/user.conf"));
        plat::EmptyClipboard();
    }
    void TearDown() override {
        // The album is detached, released and destroyed while its parent page still stands, so
        // this has to come before the base fixture's TearDown. A test that made no album skips it.
        if (album) {
            album->Detach();
            album->Release(0);
            album.reset();
        }
        plat::EmptyClipboard();
        // An empty table ends the override that AlbumDrops installs, so its invented mounts do not
        // reach the next test.
        plat::SetMountTableForTest("");
        plat::UserSettings().SetPath(savedSettings);
        ControlsFixture::TearDown();
    }
    void MakeAlbum(const fs::path& folder) {
        album = std::make_unique<CSAlbumPage>(u"Album");
        ASSERT_TRUE(album->Create(page.get(), nullptr, 7, plat::Rect{0, 0, 1000, 600}, 1));
        page->AddChild(album.get());
        album->SetRect(0, 0, 1000, 600);
        // With animation off the items take their final places at once, and CellCentre gives the
        // spot where a cell is and not one it is moving from.
        list().m_bAnimatePositions = 0;
        list().SetViewMode(3);
        AppData().currentFolder[0] = 0;
        ASSERT_TRUE(album->m_folderPage.InitFolderTree());
        // The folder is passed without a closing slash; the tree wants one, so it is added here.
        // The frame afterwards lets the program take in the new folder before a test looks at the
        // grid.
        ASSERT_TRUE(album->m_folderPage.GoToPath(U(folder) + u"/"));
        driver->Frame();
    }
    CSAlbumPhotoList& list() { return album->m_list; }
    // Captions carry no extension, so "a.jpg" is found as "a", while a folder goes by its name.
    // The first match wins, and -1 means none.
    int32_t IndexOf(std::u16string_view caption) {
        for (int32_t i = 0; i < list().ItemCount(); ++i)
            if (caption == list().PhotoItem(i)->m_szCaption)
                return i;
        return -1;
    }
    void Select(std::initializer_list<const char16_t*> captions) {
        // Every flag is cleared first, so the call replaces the selection; an empty list clears
        // it. Each caption must exist, as its index is used without a check.
        for (int32_t i = 0; i < list().ItemCount(); ++i)
            list().PhotoItem(i)->m_bSelected = 0;
        for (const char16_t* c : captions)
            list().PhotoItem(IndexOf(c))->m_bSelected = 1;
    }
    std::set<std::u16string> Selected() {
        // A set, so comparisons do not depend on the order of the grid. Folders and ".." would
        // show up here too if they were selected.
        std::set<std::u16string> out;
        for (int32_t i = 0; i < list().ItemCount(); ++i)
            if (list().PhotoItem(i)->m_bSelected)
                out.insert(list().PhotoItem(i)->m_szCaption);
        return out;
    }
    // Where an item's cell centre is, in list coordinates.
    plat::Point CellCentre(int32_t index) {
        // Items keep their place in the scrolled content, so the scroll offset is taken off: an
        // item at x 200, 100 wide, in a grid scrolled by 50 has its centre at 200 - 50 + 50 = 200.
        const CListItem* item = list().Item(index);
        return plat::Point{item->m_nX - list().m_nScrollX + item->m_nWidth / 2,
                           item->m_nY - list().m_nScrollY + item->m_nHeight / 2};
    }
    // The menu entries as (id, enabled).
    std::map<uint32_t, int32_t> MenuStates() {
        // The menu is only built, never shown, so the states can be read without a modal loop.
        // Entries with command id 0 are left out, and the rest are keyed by id.
        CSMenu menu;
        list().BuildContextMenu(&menu);
        std::map<uint32_t, int32_t> out;
        for (size_t i = 0; i < menu.ItemCount(); ++i)
            if (const MenuItem* item = menu.Item(i); item->commandId)
                out[item->commandId] = item->enabled;
        return out;
    }

    albumtest::CFakeMounts mounts;
    TempFolder settings, photos;
    // Initialised from `photos`, so it must stay declared after it. The derived fixtures build
    // their own folders from this member in turn.
    fs::path root = fs::path(photos.Path());
    std::u16string savedSettings;
    std::unique_ptr<CSAlbumPage> album;
};

TEST_F(AlbumPhotoListTest, DrawsTheFolderAsAGrid) {
    fs::create_directory(root / "sub");
    WriteJpeg(root / "a.jpg");
    MakeAlbum(root);
    ASSERT_EQ(list().ItemCount(), 3);  // "..", sub, a
    driver->Frames(3);
    int32_t drawn = 0;
    // The flags are summed, so 3 means that every item was on screen, including ".." and the
    // folder.
    for (int32_t i = 0; i < list().ItemCount(); ++i)
        drawn += list().Item(i)->m_bOnScreen.load();
    EXPECT_EQ(drawn, 3);
}

TEST_F(AlbumPhotoListTest, KeysOfTheGrid) {
    fs::create_directory(root / "sub");
    Touch(root / "a.jpg");
    Touch(root / "b.png");
    MakeAlbum(root);
    Select({u"a"});
    // Without Ctrl the letters do nothing, not even move the current item.
    for (int key : {'A', 'C', 'V', 'X'})
        list().OnKeyDown(key, 1, 0);
    EXPECT_EQ(Selected(), std::set<std::u16string>{u"a"});
    // An empty file list shows that neither C nor X reached the clipboard without Ctrl.
    EXPECT_EQ(GetClipboardSize(plat::CF_HDROP), 0u);

    // OnKeyDown is given no modifier, so Ctrl is held through the driver, with a frame in between,
    // before the grid's handler is called directly.
    driver->KeyDown(plat::VK_CONTROL);
    driver->Frame();
    list().OnKeyDown('A', 1, 0);
    EXPECT_EQ(Selected(), (std::set<std::u16string>{u"a", u"b"}));  // every photo, no folder, no ".."
    list().OnKeyDown('C', 1, 0);
    EXPECT_GT(GetClipboardSize(plat::CF_HDROP), 0u);
    driver->KeyUp(plat::VK_CONTROL);
    driver->Frame();

    // F5 lists the folder again.
    Touch(root / "c.jpg");
    // 0x74 is the virtual key code of F5.
    list().OnKeyDown(0x74, 1, 0);
    EXPECT_GE(IndexOf(u"c"), 0);
}

TEST_F(AlbumPhotoListTest, CtrlWheelStepsTheViewModeAndStops) {
    Touch(root / "a.jpg");
    MakeAlbum(root);
    // The range under the wheel is 2 to 4: a step past either end leaves the mode as it was. A
    // delta of 0 counts as a step down, so 3 becomes 2.
    const struct {
        int32_t mode, delta, after;
    } cases[] = {{2, 120, 3}, {2, -120, 2}, {3, 120, 4}, {3, -120, 2}, {3, 0, 2}, {4, 120, 4}, {4, -120, 3}};
    driver->KeyDown(plat::VK_CONTROL);
    driver->Frame();
    for (const auto& c : cases) {
        // Set anew for each row, so no case depends on the result of the one before.
        list().SetViewMode(c.mode);
        list().OnMouseWheel({10, 10}, c.delta);
        EXPECT_EQ(list().m_nViewMode, c.after) << c.mode << " " << c.delta;
    }
    list().SetViewMode(2);
    // Three steps from 2 give 3, 4 and again 4: the end holds and does not wrap round.
    for (int i = 0; i < 3; ++i)
        list().OnMouseWheel({10, 10}, 120);
    EXPECT_EQ(list().m_nViewMode, 4);
    driver->KeyUp(plat::VK_CONTROL);
    driver->Frame();
    list().OnMouseWheel({10, 10}, 120);  // a plain wheel scrolls
    EXPECT_EQ(list().m_nViewMode, 4);
}

TEST_F(AlbumPhotoListTest, RightClickSelection) {
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
        Touch(root / n);
    MakeAlbum(root);
    // Indices are taken once, which holds because nothing below changes the list.
    const int32_t a = IndexOf(u"a"), b = IndexOf(u"b"), c = IndexOf(u"c");
    Select({u"a", u"b"});
    list().OnRButtonDown(CellCentre(b), 0);  // on a selected item: the selection stays
    EXPECT_EQ(Selected(), (std::set<std::u16string>{u"a", u"b"}));
    list().OnRButtonDown(CellCentre(c), plat::MK_CONTROL);  // Ctrl adds
    EXPECT_EQ(Selected(), (std::set<std::u16string>{u"a", u"b", u"c"}));
    // The spot is 40 pixels from the right edge and 10 from the bottom; three cells at the top
    // left do not reach it.
    list().OnRButtonDown(plat::Point{list().Width() - 40, list().Height() - 10}, 0);  // empty space clears
    EXPECT_TRUE(Selected().empty());
    list().OnRButtonDown(CellCentre(a), 0);
    EXPECT_EQ(Selected(), std::set<std::u16string>{u"a"});
}

TEST_F(AlbumPhotoListTest, MenuStatesFollowTheSelectionAndTheClipboard) {
    fs::create_directory(root / "sub");
    Touch(root / "a.jpg");
    Touch(root / "b.jpg");
    MakeAlbum(root);
    using Ids = std::set<uint32_t>;
    // Reduces the states to the ids that are enabled, so a row fails both for an entry missing and
    // for one too many.
    const auto enabled = [&] {
        Ids on;
        for (const auto& [id, state] : MenuStates())
            if (state)
                on.insert(id);
        return on;
    };
    // Enabled for each selection in the table, even the empty one; every row adds its own ids to
    // these.
    const Ids always = {106, 122, 1011};
    // A folder alone gets 107 to 110. A single photo gets more, and a second photo takes 101, 102
    // and 112 away again, since those are offered for exactly one.
    const struct {
        std::initializer_list<const char16_t*> selection;
        Ids more;
    } cases[] = {
        {{}, {}},
        {{u"sub"}, {107, 108, 109, 110}},
        {{u"a"}, {101, 102, 103, 104, 105, 107, 108, 109, 110, 112}},
        {{u"a", u"b"}, {103, 104, 105, 107, 108, 109, 110}},
    };
    for (const auto& c : cases) {
        Select(c.selection);
        Ids expect = always;
        expect.insert(c.more.begin(), c.more.end());
        EXPECT_EQ(enabled(), expect) << c.selection.size();
    }
    // The selection is cleared after the copy, so 111 can only come from the file list now on the
    // clipboard.
    Select({u"a"});
    list().CopySelection();
    Select({});
    EXPECT_EQ(enabled(), (Ids{106, 111, 122, 1011}));
    // Every entry is there once, whatever its state.
    EXPECT_EQ(MenuStates().size(), 14u);
}

TEST_F(AlbumPhotoListTest, TipLines) {
    Touch(root / "a.jpg");
    MakeAlbum(root);
    CPhotoItem* item = list().PhotoItem(IndexOf(u"a"));
    // The two lengths around the caption limit: 48 characters are shown whole, while 49 are cut to
    // 47 and followed by two dots.
    const std::u16string c48(48, u'x'), c49(49, u'y');
    const auto tip = [&](const std::u16string& caption, uint32_t n, uint32_t d, uint16_t iso, int16_t flash,
                         int32_t& lines) {
        plat::StrCopy(item->m_szCaption, std::size(item->m_szCaption), caption);
        // Clears what the previous call left, so each tip shows only the exposure, ISO and flash
        // passed in.
        InitExifData(&item->m_metadata);
        item->m_metadata.exposureTime = {n, d};
        item->m_metadata.isoSpeed = iso;
        item->m_metadata.flash = flash;
        return PhotoInfoTipText(item, lines);
    };
    int32_t lines = 0;
    // 10/2500 s is reduced to 1/250. Below, 2/1 is written as 2.0, 4/10 stays as it is, and 0/0
    // gives no exposure at all. An ISO of 0xFFFF stands for none, and a flash value of 16 shows no
    // flash where 1 does.
    EXPECT_EQ(tip(c48, 10, 2500, 200, 1, lines), c48 + u"\r\n1/250 ISO 200 Flash\r\n");
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(item->m_metadata.exposureTime.denominator, 250u);  // the item keeps the reduced form
    EXPECT_EQ(tip(c49, 2, 1, 0xFFFF, 0, lines), std::u16string(47, u'y') + u"..\r\n2.0 \r\n");
    EXPECT_EQ(tip(u"a", 4, 10, 0xFFFF, 16, lines), u"a\r\n4/10 \r\n");
    EXPECT_EQ(tip(u"a", 0, 0, 0xFFFF, 16, lines), u"a\r\n");
    // `lines` leaves the caption out: a tip of nothing but the caption reports 0, one with an
    // exposure line reports 1.
    EXPECT_EQ(lines, 0);

    // The shooting time is the camera's clock: shown as stored, never shifted.
    item->m_metadata.dateOriginal = SYSTEMTIME{2020, 1, 3, 1, 23, 59, 0, 0};
    item->m_metadata.width = 640;
    item->m_metadata.height = 480;
    item->m_metadata.fileSize = 2048;
    // The exposure is still the 0/0 of the last call, so the two lines counted below are the size
    // and the date.
    const std::u16string text = PhotoInfoTipText(item, lines);
    EXPECT_NE(text.find(u"640x480 2.0K\r\n"), std::u16string::npos);
    // SYSTEMTIME holds the weekday third and the day fourth, so 3 and 1 mean Wednesday the first.
    // At 23:59 even a shift of one minute forward would change the date shown.
    EXPECT_NE(text.find(u"2020-01-01"), std::u16string::npos) << plat::ToUtf8(text);
    EXPECT_EQ(lines, 2);
    // A photo stored on its side gives its size as it is shown.
    item->m_metadata.orientation = 6;
    EXPECT_NE(PhotoInfoTipText(item, lines).find(u"480x640 2.0K\r\n"), std::u16string::npos);
}

// --- file operations on files the tests make ---

TEST_F(AlbumPhotoListTest, CopyThenPasteTwice) {
    fs::create_directories(root / "src");
    fs::create_directories(root / "dst");
    Touch(root / "src" / "a.jpg", "A");
    MakeAlbum(root / "src");
    Select({u"a"});
    list().CopySelection();
    // Pasting goes into the folder the album shows, so the grid has to move to the target first.
    ASSERT_TRUE(album->m_folderPage.GoToPath(U(root / "dst") + u"/"));
    driver->Frame();
    list().PasteIntoFolder();
    EXPECT_EQ(Read(root / "dst" / "a.jpg"), "A");
    EXPECT_EQ(Read(root / "src" / "a.jpg"), "A");
    EXPECT_GE(IndexOf(u"a"), 0);  // listed at once
    // With the first copy gone, a file appearing here again could only come from a second paste.
    fs::remove(root / "dst" / "a.jpg");
    list().PasteIntoFolder();  // the clipboard was emptied by the first paste
    EXPECT_FALSE(fs::exists(root / "dst" / "a.jpg"));
}

TEST_F(AlbumPhotoListTest, CutMovesPhotosButNeverFolders) {
    fs::create_directories(root / "src" / "sub");
    fs::create_directories(root / "dst");
    Touch(root / "src" / "a.jpg", "A");
    MakeAlbum(root / "src");
    // With only a folder selected nothing is left to cut, and the clipboard stays empty.
    Select({u"sub"});
    list().CutSelection();
    EXPECT_EQ(GetClipboardSize(plat::CF_HDROP), 0u);
    // In a mixed selection the folder and ".." are dropped and the photo still moves.
    Select({u"sub", u"a", u".."});
    list().CutSelection();
    ASSERT_TRUE(album->m_folderPage.GoToPath(U(root / "dst") + u"/"));
    driver->Frame();
    list().PasteIntoFolder();
    EXPECT_EQ(Read(root / "dst" / "a.jpg"), "A");
    EXPECT_FALSE(fs::exists(root / "src" / "a.jpg"));
    EXPECT_TRUE(fs::exists(root / "src" / "sub"));
}

// Drops onto the grid between three folders that a made-up mount table places on different
// storage. Which one a file comes from decides whether it is moved or copied.
class AlbumDrops : public AlbumPhotoListTest {
protected:
    void SetUp() override {
        AlbumPhotoListTest::SetUp();
        fs::create_directories(shown / "deeper");
        fs::create_directories(other);
        fs::create_directories(network);
        // The shown folder and `other` are two fixed file systems, `network` a share.
        const std::string table = root.string() + "/mounts";
        // Each row gives device, mount point, type and options. `shown` has no row of its own and
        // so belongs to "/", while `other` and `network` are covered by their own longer mount
        // points.
        std::ofstream(table) << "/dev/sda1 / ext4 rw 0 0\n"
                             << "/dev/sdb1 " << other.string() << " ext4 rw 0 0\n"
                             << "srv:/pub " << network.string() << " nfs4 rw 0 0\n";
        plat::SetMountTableForTest(table);
    }
    // Passes on the grid's answer: 1 when at least one file was taken over, 0 when the drop
    // changed nothing.
    int32_t Drop(std::vector<std::u16string> names) {
        plat::DropFiles drop;
        drop.files = std::move(names);
        return list().OnDropFiles(plat::Point{50, 50}, &drop);
    }
    fs::path shown = root / "shown", other = root / "other", network = root / "net";
};

TEST_F(AlbumDrops, FromTheShownFolderNothingHappens) {
    Touch(shown / "a.jpg");
    Touch(shown / "deeper" / "b.jpg");
    MakeAlbum(shown);
    // A file from a folder below the shown one counts as being there already, so it is not pulled
    // up.
    EXPECT_EQ(Drop({U(shown / "a.jpg"), U(shown / "deeper" / "b.jpg")}), 0);
    EXPECT_TRUE(fs::exists(shown / "deeper" / "b.jpg"));
    // A folder whose name only starts like the shown one is elsewhere.
    fs::create_directories(root / "shownX");
    Touch(root / "shownX" / "c.jpg");
    // "shownX" begins with the text "shown", so comparing the bare beginning of the path would
    // wrongly take this file for one of the shown folder.
    EXPECT_EQ(Drop({U(root / "shownX" / "c.jpg")}), 1);
    EXPECT_TRUE(fs::exists(shown / "c.jpg"));
}

TEST_F(AlbumDrops, FixedStorageMovesOtherStorageCopies) {
    Touch(other / "a.jpg", "A");
    Touch(other / "notes.txt");
    fs::create_directories(other / "folder.jpg");
    Touch(network / "n.png", "N");
    MakeAlbum(shown);
    // One of the three names is taken. The text file is no picture, and "folder.jpg" is a
    // directory in spite of its extension; neither stops the photo beside them.
    EXPECT_EQ(Drop({U(other / "a.jpg"), U(other / "notes.txt"), U(other / "folder.jpg")}), 1);
    EXPECT_EQ(Read(shown / "a.jpg"), "A");
    EXPECT_FALSE(fs::exists(other / "a.jpg"));  // moved
    EXPECT_FALSE(fs::exists(shown / "notes.txt"));
    EXPECT_FALSE(fs::exists(shown / "folder.jpg"));
    EXPECT_GE(IndexOf(u"a"), 0);
    EXPECT_EQ(Drop({U(network / "n.png")}), 1);
    EXPECT_EQ(Read(shown / "n.png"), "N");
    EXPECT_TRUE(fs::exists(network / "n.png"));  // copied
    // The photo has just been moved away, so the answer depends on where the path lies and not on
    // a file being there.
    EXPECT_TRUE(AreBothOnFixedDrives(U(other / "a.jpg"), U(shown)));
    EXPECT_FALSE(AreBothOnFixedDrives(U(network / "n.png"), U(shown)));
}

TEST_F(AlbumDrops, AnExistingTargetIsAskedAbout) {
    Touch(other / "a.jpg", "new");
    Touch(other / "b.jpg", "new b");
    Touch(shown / "a.jpg", "old");
    Touch(shown / "b.jpg", "old b");
    MakeAlbum(shown);
    uitest::CScriptedMessageBoxes boxes;
    // Answers are used in order, one for each file that meets a namesake: No for a.jpg, Yes for
    // b.jpg.
    boxes.answers = {MB_RESULT_NO, MB_RESULT_YES};
    Drop({U(other / "a.jpg"), U(other / "b.jpg")});
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNOCANCEL);
    // Skipped: both files stay as they were.
    EXPECT_EQ(Read(shown / "a.jpg"), "old");
    EXPECT_EQ(Read(other / "a.jpg"), "new");
    // Replaced.
    EXPECT_EQ(Read(shown / "b.jpg"), "new b");
    EXPECT_FALSE(fs::exists(other / "b.jpg"));
}

TEST_F(AlbumPhotoListTest, DeleteAsksThenTrashesOrDeletesForGood) {
    // Both environment variables have to be set for the run. The data home decides where the trash
    // is, so the test can look into it.
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::create_directories(dataHome);
    fs::create_directories(std::getenv("HOME"));
    // On the data home's file system, so that the home trash takes the files.
    const fs::path folder = fs::path(dataHome).parent_path() / "album-delete";
    // Lies outside the fixture's temporary folder, so an earlier run that stopped halfway may have
    // left files here.
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    Touch(folder / "keep.jpg");
    Touch(folder / "gone.jpg");
    Touch(folder / "forgood.jpg");
    MakeAlbum(folder);
    uitest::CScriptedMessageBoxes boxes;

    Select({u"keep", u".."});
    boxes.answers = {MB_RESULT_NO};
    list().OnKeyDown(plat::VK_DELETE, 1, 0);
    EXPECT_TRUE(fs::exists(folder / "keep.jpg"));

    Select({u"gone", u".."});  // ".." is never passed on
    boxes.answers = {MB_RESULT_YES};
    list().OnKeyDown(plat::VK_DELETE, 1, 0);
    EXPECT_FALSE(fs::exists(folder / "gone.jpg"));
    // The parent stands for the ".." that was selected with the photo; it would be gone if that
    // item had been deleted.
    EXPECT_TRUE(fs::exists(folder.parent_path()));
    const fs::path trash = fs::path(dataHome) / "Trash";
    bool info = false;
    // Matched by its beginning, because the entry has a suffix after the file's name and the trash
    // may add a number when the name is taken.
    for (const auto& e : fs::directory_iterator(trash / "info"))
        if (e.path().filename().string().rfind("gone.jpg", 0) == 0) {
            info = Read(e.path()).find("album-delete/gone.jpg") != std::string::npos;
            fs::remove(e.path());
        }
    EXPECT_TRUE(info);
    // Empties the trash, so the later look for forgood.jpg sees only what the delete with Shift
    // put there.
    fs::remove_all(trash / "files");

    Select({u"forgood"});
    boxes.answers = {MB_RESULT_YES};
    // The boxes add up over the test, so the next question is counted from here: exactly one, with
    // the warning icon, before a delete for good.
    const size_t before = boxes.boxes.size();
    driver->KeyDown(plat::VK_SHIFT);
    driver->Frame();
    list().OnKeyDown(plat::VK_DELETE, 1, 0);
    driver->KeyUp(plat::VK_SHIFT);
    driver->Frame();
    EXPECT_FALSE(fs::exists(folder / "forgood.jpg"));
    ASSERT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_EQ(boxes.boxes.back().icon, MB_ICON_WARNING);
    EXPECT_FALSE(fs::exists(trash / "files" / "forgood.jpg"));
    fs::remove_all(folder);
}

// A Latin-1 name and its U+FFFD namesake are two photos of the grid, and
// every operation on one (copy and paste, convert under the same name, a
// lossless turn, delete for good, trash) acts on that file by its bytes and leaves the other
// as it was. A delete of a photo that went meanwhile is told, not passed over.
class AlbumNamesakes : public AlbumPhotoListTest {
protected:
    // Base setup, folders and both files come before MakeAlbum, because the grid lists what is
    // there at that moment.
    void SetUp() override {
        AlbumPhotoListTest::SetUp();
        fs::create_directories(dataHome);
        fs::create_directories(std::getenv("HOME"));
        fs::remove_all(folder);
        fs::create_directories(folder / "dst");
        // The pictures differ in shape, 48 by 32 for the Latin-1 name and 32 by 48 for the other,
        // so an operation on the wrong file shows in the size as well as in the bytes.
        ASSERT_TRUE(namesakes::Write(folder.string(), ".jpg", testexif::PlainJpeg(48, 32), testexif::PlainJpeg(32, 48)));
        latin1 = ReadBytes(File(namesakes::kLatin1 + ".jpg"));
        replaced = ReadBytes(File(namesakes::kReplaced + ".jpg"));
        MakeAlbum(folder);
    }
    void TearDown() override {
        // The folder and the trash lie beside and in the data home, which no temporary folder
        // cleans up.
        fs::remove_all(folder);
        fs::remove_all(dataHome / "Trash");
        AlbumPhotoListTest::TearDown();
    }
    std::string File(const std::string& name) const { return folder.string() + "/" + name; }
    // Selects the one item whose path is these bytes; false when none is.
    bool SelectPath(const std::string& bytes) {
        bool found = false;
        for (int32_t i = 0; i < list().ItemCount(); ++i) {
            CPhotoItem* item = list().PhotoItem(i);
            // Compared as native bytes, because the two names look alike when shown. The flag is
            // set or cleared on each item, so an earlier selection never carries over.
            item->m_bSelected = plat::ToNativePath(item->m_szPath) == bytes;
            found |= item->m_bSelected != 0;
        }
        return found;
    }
    // Straight from the selection, with no frame between: the folder watcher
    // would take a photo that went off the grid first.
    void Delete(bool forGood) {
        boxes.answers = {MB_RESULT_YES};
        // The parameter asks whether to use the trash, hence the negation.
        list().DeleteSelection(!forGood);
    }

    // Must stay declared before `folder`, which is derived from it.
    const fs::path dataHome = std::getenv("XDG_DATA_HOME");
    // On the data home's file system, so that the home trash takes the files.
    const fs::path folder = dataHome.parent_path() / "album-namesakes";
    std::vector<uint8_t> latin1, replaced;
    uitest::CScriptedMessageBoxes boxes;
};

TEST_F(AlbumNamesakes, EachOperationActsOnTheFileShown) {
    // Both selections succeeding shows that the grid lists two items and can tell them apart.
    ASSERT_TRUE(SelectPath(File(namesakes::kLatin1 + ".jpg")));
    ASSERT_TRUE(SelectPath(File(namesakes::kReplaced + ".jpg")));

    // Copy and paste through the clipboard's file list.
    ASSERT_TRUE(SelectPath(File(namesakes::kLatin1 + ".jpg")));
    list().CopySelection();
    ASSERT_TRUE(album->m_folderPage.GoToPath(U(folder / "dst") + u"/"));
    driver->Frame();
    list().PasteIntoFolder();
    // Same bytes in the name and same bytes in the content: the clipboard's list kept the name on
    // its way through.
    EXPECT_EQ(ReadBytes(File("dst/" + namesakes::kLatin1 + ".jpg")), latin1);
    EXPECT_FALSE(fs::exists(File("dst/" + namesakes::kReplaced + ".jpg")));
    ASSERT_TRUE(album->m_folderPage.GoToPath(U(folder) + u"/"));
    driver->Frame();

    // Converted to PNG under the name the dialog shows: the new file keeps
    // the name's bytes.
    ASSERT_TRUE(SelectPath(File(namesakes::kLatin1 + ".jpg")));
    // RenameSelection blocks in its dialog, so it runs inside the loop while the steps work on the
    // dialog. The last function ends a dialog that is still open.
    driver->RunLoop(
        [&] {
            list().RenameSelection();
            return 0;
        },
        {uitest::CUiDriver::WaitFor([&] { return driver->TopModal<CRenameDlg>() != nullptr; }),
         uitest::CUiDriver::Act([&] {
             CRenameDlg* dialog = driver->TopModal<CRenameDlg>();
             // Chooses PNG as the menu would and confirms, leaving the name as the dialog offered
             // it.
             SpriteMessage m{};
             m.code = SM_MENU_ITEM;
             m.wparam = CRenameDlg::kMenuPng;
             dialog->OnSpriteMessage(&m);
             dialog->OnOK();
         })},
        [&] {
            if (CRenameDlg* dialog = driver->TopModal<CRenameDlg>())
                dialog->EndDialog(2);
        });
    // The size tells the source: 48 by 32 is the Latin-1 photo, while its namesake would give 32
    // by 48.
    EXPECT_EQ(RunTool({"identify", "-format", "%m %wx%h", File(namesakes::kLatin1 + ".png")}).output, "PNG 48x32");
    EXPECT_FALSE(fs::exists(File(namesakes::kReplaced + ".png")));

    // Turned without loss.
    ASSERT_TRUE(SelectPath(File(namesakes::kLatin1 + ".jpg")));
    list().RotateSelectionLossless(1);
    // A quarter turn swaps the sides from 48 by 32 to 32 by 48. It also gives this photo its
    // namesake's size, so the other file is compared by its bytes.
    EXPECT_EQ(RunTool({"identify", "-format", "%m %wx%h", File(namesakes::kLatin1 + ".jpg")}).output, "JPEG 32x48");
    EXPECT_EQ(ReadBytes(File(namesakes::kReplaced + ".jpg")), replaced);

    // Deleted for good, then to the trash.
    ASSERT_TRUE(SelectPath(File(namesakes::kLatin1 + ".jpg")));
    Delete(true);
    EXPECT_FALSE(fs::exists(File(namesakes::kLatin1 + ".jpg")));
    EXPECT_EQ(ReadBytes(File(namesakes::kReplaced + ".jpg")), replaced);
    ASSERT_TRUE(SelectPath(File(namesakes::kReplaced + ".jpg")));
    Delete(false);
    EXPECT_FALSE(fs::exists(File(namesakes::kReplaced + ".jpg")));
    // The bytes in the trash are those of the untouched original, so neither the turn nor the
    // delete before has reached this file.
    EXPECT_EQ(ReadBytes((dataHome / "Trash/files" / (namesakes::kReplaced + ".jpg")).string()), replaced);
    EXPECT_EQ(ReadBytes(File("dst/" + namesakes::kLatin1 + ".jpg")), latin1);
    // Looks back over every box of the whole sequence: questions are expected, an error is not.
    for (const auto& box : boxes.boxes)
        EXPECT_NE(box.icon, MB_ICON_ERROR) << plat::ToUtf8(box.text);
}

TEST_F(AlbumNamesakes, DeletingAPhotoThatWentMeanwhileIsTold) {
    for (const bool forGood : {true, false}) {
        const std::string path = File(namesakes::kLatin1 + ".jpg");
        // Written anew in each round, since the round before removed it, and listed again so that
        // the grid has an item for it.
        ASSERT_TRUE(WriteBytes(path, latin1));
        album->ListFolder();
        ASSERT_TRUE(SelectPath(path));
        fs::remove(path);  // another program took it
        boxes.boxes.clear();
        Delete(forGood);
        ASSERT_FALSE(boxes.boxes.empty()) << forGood;
        EXPECT_EQ(boxes.boxes.back().icon, MB_ICON_ERROR) << forGood;
        // The reason is the system's own text for a missing file, the same for both ways of
        // deleting.
        EXPECT_NE(boxes.boxes.back().text.find(u"could not be deleted: " + plat::ErrorText(ENOENT)),
                  std::u16string::npos)
            << forGood;
        EXPECT_EQ(ReadBytes(File(namesakes::kReplaced + ".jpg")), replaced);
    }
}

TEST_F(AlbumPhotoListTest, FolderRenames) {
    fs::create_directories(root / "trip");
    fs::create_directories(root / "other");
    MakeAlbum(root);
    uitest::CScriptedMessageBoxes boxes;
    // The rows build on each other. The first three are refused and leave "trip", the fourth turns
    // it into "Trip", and the fifth types the name it has by then.
    const struct {
        const char16_t* typed;
        const char* exists;
        bool message;
    } cases[] = {
        {u"..", "trip", true},       // would leave the folder
        {u"a/b", "trip", true},
        {u"other", "trip", true},    // never over another folder
        {u"Trip", "Trip", false},    // a change of case is a real rename
        {u"Trip", "Trip", false},    // its own name: nothing
    };
    for (const auto& c : cases) {
        boxes.boxes.clear();
        // Picks whichever spelling the folder has at this point of the table.
        Select({IndexOf(u"trip") >= 0 ? u"trip" : u"Trip"});
        boxes.typed = {c.typed};
        list().RenameSelection();
        EXPECT_TRUE(fs::is_directory(root / c.exists)) << plat::ToUtf8(c.typed);
        EXPECT_EQ(!boxes.boxes.empty(), c.message) << plat::ToUtf8(c.typed);
        ASSERT_FALSE(boxes.questions.empty());
        // The name question is limited to 31 characters.
        EXPECT_EQ(boxes.questions.back().maxLength, 31u);
    }
    EXPECT_TRUE(fs::is_directory(root / "other"));
}

// --- the viewer mode ---

class AlbumViewer : public AlbumPhotoListTest {
protected:
    void SetUp() override {
        AlbumPhotoListTest::SetUp();
        // Pure red and pure blue share no colour channel, so during a fade each channel shows the
        // weight of one picture alone.
        for (const auto& [name, colour] : {std::pair{"a.png", "xc:red"}, std::pair{"b.png", "xc:blue"}})
            ASSERT_EQ(RunTool({"convert", "-size", "64x48", colour, (root / name).string()}).exitCode, 0);
        fs::create_directory(root / "sub");
        MakeAlbum(root);
        driver->Frames(2);
    }
    // Draws until the viewer is idle again; false when it never settles.
    bool Settle() {
        // Every draw moves the viewer on by one step. The limit turns a state that never ends into
        // a failed check and not a hang.
        for (int i = 0; i < 200; ++i) {
            list().Draw(0);
            if (list().m_nViewerState == CSAlbumPhotoList::kIdle)
                return true;
        }
        return false;
    }
    uint32_t CentrePixel() {
        // The middle of the rectangle in which the picture is drawn, read from the back buffer, so
        // the margins around the picture do not matter.
        const plat::Rect& t = list().m_pictureTarget;
        return list().m_backBuffer.Row32(uint32_t((t.top + t.bottom) / 2))[(t.left + t.right) / 2];
    }
};

TEST_F(AlbumViewer, CrossFadeWeightsAndLeaving) {
    ASSERT_TRUE(list().EnterViewer(IndexOf(u"a")));
    EXPECT_EQ(list().m_nViewMode, CSAlbumPhotoList::kViewerMode);
    // Neither ".." nor the folder gets a place in the strip, so strip indices are not grid
    // indices.
    EXPECT_EQ(list().m_strip.size(), 2u);  // photos only
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(list().m_picView.m_bVisible.load());

    // Left on the first entry changes nothing; Right fades to the next photo.
    list().OnKeyDown(plat::VK_LEFT, 1, 0);
    EXPECT_EQ(list().m_nCurrentStrip, 0);
    list().OnKeyDown(plat::VK_RIGHT, 1, 0);
    EXPECT_EQ(list().m_nCurrentStrip, 1);
    EXPECT_EQ(Selected(), std::set<std::u16string>{u"b"});
    EXPECT_EQ(list().m_nViewerState, CSAlbumPhotoList::kCrossFading);
    for (int32_t step = 1; step <= 4; ++step) {
        list().Draw(0);
        // Each of the four steps adds 63 to the weight of the new picture. At step 1 blue is 255 *
        // 63 >> 8 = 62 and red is 255 - 63 = 192; at step 4 they are 251 and 3. The shift of the
        // negative product rounds down, so the two sum to 254 and not 255.
        const int32_t w = step * 63;
        const uint32_t p = CentrePixel();
        EXPECT_EQ(int32_t(p & 0xFF), (255 * w) >> 8) << step;                  // blue rises
        EXPECT_EQ(int32_t((p >> 16) & 0xFF), 255 + ((-255 * w) >> 8)) << step;  // red falls
        EXPECT_EQ(p >> 24, 0xFFu);
    }
    // The fifth draw ends the fade: the viewer is idle again and the picture held for fading is
    // given up.
    list().Draw(0);
    EXPECT_EQ(list().m_nViewerState, CSAlbumPhotoList::kIdle);
    EXPECT_FALSE(list().m_fadeNew.HasPixels());
    list().OnKeyDown(plat::VK_RIGHT, 1, 0);  // already the last
    EXPECT_EQ(list().m_nCurrentStrip, 1);

    list().OnKeyDown(plat::VK_ESCAPE, 1, 0);
    // Escape only begins the way out. The grid mode from before, 3, is back and the strip empty
    // once the draws have carried it through.
    EXPECT_EQ(list().m_nViewerState, CSAlbumPhotoList::kLeaving);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(list().m_nViewMode, 3);
    EXPECT_FALSE(list().m_picView.m_bVisible.load());
    EXPECT_TRUE(list().m_strip.empty());
}

// Each picture the viewer shows counts as a view of its photo's index record.
TEST_F(AlbumViewer, ShownPhotosCountTheirViews) {
    std::vector<uint8_t> record;
    // Views are kept in the index record, so one has to be stored before the viewer opens. A
    // missing record reads as 0xFFFFFFFF below and cannot pass for zero views.
    ASSERT_TRUE(BuildPhotoRecord(U(root / "a.png"), record));
    ASSERT_TRUE(ThePhotoIndex().ReplacePhotoRecord(record));
    const auto views = [&] {
        const uint8_t* found = ThePhotoIndex().FindPhotoRecord(U(root / "a.png"));
        return found ? ReadRecordHeader(found).viewCount : 0xFFFFFFFFu;
    };
    EXPECT_EQ(views(), 0u);
    ASSERT_TRUE(list().EnterViewer(IndexOf(u"a")));
    EXPECT_EQ(views(), 1u);
    // Going right shows b, which leaves a's count alone; coming back to a adds its second view.
    list().OnKeyDown(plat::VK_RIGHT, 1, 0);
    list().OnKeyDown(plat::VK_LEFT, 1, 0);
    EXPECT_EQ(views(), 2u);
}

TEST_F(AlbumViewer, WithoutAnEntryTheKeysDoNothing) {
    // The mode is set directly and not through EnterViewer, so the strip is empty and there is
    // nothing to leave or to step to. The normal mode is put back at the end for the teardown.
    list().m_nViewMode = CSAlbumPhotoList::kViewerMode;  // no strip
    list().OnKeyDown(plat::VK_ESCAPE, 1, 0);
    list().OnKeyDown(plat::VK_RIGHT, 1, 0);
    EXPECT_EQ(list().m_nViewMode, CSAlbumPhotoList::kViewerMode);
    EXPECT_EQ(list().m_nViewerState, CSAlbumPhotoList::kIdle);
    list().m_nViewMode = 3;
}

// The viewer reads a photo's colour space on the user-interface thread while
// the first loader stores that photo's metadata, moving its strings from the
// record it read: the photo is still shown converted from Adobe RGB once its
// metadata is in, and ThreadSanitizer finds the read ordered with the write.
class AlbumViewerBesideTheLoader : public AlbumPhotoListTest {
protected:
    void SetUp() override {
        AlbumPhotoListTest::SetUp();
        // Tags 270 to 272 are the description, maker and model, the strings that the loader moves.
        // Tag 40961 is the colour space, and its value 2 marks the photo as Adobe RGB.
        testexif::TiffBlock block(false);
        block.Ascii(testexif::TiffBlock::kMain, 270, "A description long enough to be kept on the heap");
        block.Ascii(testexif::TiffBlock::kMain, 271, "Camera maker");
        block.Ascii(testexif::TiffBlock::kMain, 272, "Camera model");
        block.Short(testexif::TiffBlock::kExif, 40961, 2);
        const std::vector<uint8_t> jpeg = testexif::JpegWithBlock(block.Build());
        std::ofstream(root / "adobe.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
        WriteJpeg(root / "plain.jpg");
        MakeAlbum(root);
    }
};

TEST_F(AlbumViewerBesideTheLoader, AnAdobeRgbPhotoIsShownConvertedWhileTheLoaderStoresItsMetadata) {
    const int32_t index = IndexOf(u"adobe");
    ASSERT_GE(index, 0);
    CPhotoItem* item = list().PhotoItem(index);
    OwnedBitmap32 plain, converted;
    // The expected picture is made here from the file, apart from the viewer. The two digests must
    // differ, or the check below could not tell a converted picture from an unconverted one.
    ASSERT_TRUE(LoadImageFile(item->m_szPath, &plain));
    ASSERT_TRUE(converted.CopyFrom(&plain));
    ASSERT_TRUE(AdobeRgbToSrgb8(&converted));
    ASSERT_NE(PixelDigest(plain), PixelDigest(converted));
    ASSERT_TRUE(list().EnterViewer(index));
    // Many rounds, because each lets the two threads meet at another moment.
    for (int round = 0; round < 100; ++round) {
        {
            // The metadata belongs to both loaders' locks while it is reset. The block ends before
            // the request is queued, so the loader can then store what it reads.
            CBothLoaderLocks locks;
            ResetExifData(&item->Metadata(locks));
        }
        FirstLoader().Queue(list().ItemRequest(item, ThumbnailRequest::kMetadataPass), false);
        // Chosen again while the loader reads and stores the metadata.
        list().SelectStripIndex(list().m_nCurrentStrip);
        // Only after the queue has run dry is the metadata sure to be in, so the picture chosen
        // before is not compared; the one chosen next is.
        ASSERT_TRUE(testwait::WaitUntil([] { return FirstLoader().Pending() == 0; }));
        list().SelectStripIndex(list().m_nCurrentStrip);
        ASSERT_EQ(PixelDigest(list().m_viewerImage), PixelDigest(converted)) << round;
    }
}

TEST_F(AlbumPhotoListTest, RotationsLosslessAndByOrientation) {
    // Landscape-stored JPEGs: one with orientation 6, one with 3 (left alone).
    for (const auto& [name, orientation] : {std::pair{"six.jpg", 6}, std::pair{"three.jpg", 3}}) {
        // Tag 274 is the orientation. With 6 a photo is shown after a quarter turn, with 3 after a
        // half turn.
        testexif::TiffBlock block(false);
        block.Short(testexif::TiffBlock::kMain, 274, uint16_t(orientation));
        const std::vector<uint8_t> bytes =
            testjpeg::WithSegment(testexif::PlainJpeg(48, 32), testexif::ExifApp1(block.Build()));
        std::ofstream(root / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Touch(root / "p%s%n.png");
    Touch(root / "bad%s%n.jpg");  // not really a JPEG: its turn fails
    {
        // A real size of no whole number of blocks.
        const std::vector<uint8_t> odd = testexif::PlainJpeg(741, 500);
        // 741 is 92 blocks of 8 and 5 pixels more, and 500 is 62 blocks and 4, so the last blocks
        // of both directions are incomplete and cannot change sides without loss.
        std::ofstream(root / "odd.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(odd.data()), std::streamsize(odd.size()));
        // A photo whose EXIF thumbnail claims 20000 x 20000 pixels.
        const std::vector<uint8_t> bigThumb = testjpeg::WithSegment(
            testexif::PlainJpeg(48, 32),
            testjpeg::ExifSegment(hostile::ArithmeticJpeg(20000, 20000, false, 1, 64, true), 1));
        std::ofstream(root / "bigthumb.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(bigThumb.data()), std::streamsize(bigThumb.size()));
        // A photo whose thumbnail cannot be turned: turned without it.
        const std::vector<uint8_t> junkThumb = testjpeg::WithSegment(
            testexif::PlainJpeg(48, 32), testjpeg::ExifSegment(std::vector<uint8_t>(200, 0x5A), 1));
        std::ofstream(root / "junkthumb.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(junkThumb.data()), std::streamsize(junkThumb.size()));
    }
    MakeAlbum(root);
    // Gives the stored width and height as ReadExif reports them, and releases the strings it may
    // have allocated.
    const auto size = [&](const char* name) {
        CExifData e;
        InitExifData(&e);
        ReadExif(&e, U(root / name).c_str());
        const std::pair<int, int> wh{e.width, e.height};
        ReleaseExifData(&e);
        return wh;
    };
    Select({});
    list().RunCommand(CSAlbumPhotoList::kRotateExif);  // every JPEG of the folder, selected or not
    // The quarter turn is carried into the pixels, so 48 by 32 becomes 32 by 48.
    EXPECT_EQ(size("six.jpg"), (std::pair<int, int>{32, 48}));
    EXPECT_EQ(size("three.jpg"), (std::pair<int, int>{48, 32}));

    // Each message is shown with the busy indicator gone.
    uitest::CScriptedMessageBoxes boxes;
    ASSERT_NE(window->m_pBusy, nullptr);
    // Asked at the moment each box appears; the answers are collected in `busyAtBox`, next to the
    // boxes.
    boxes.busy = [&] { return window->m_pBusy->m_bVisible.load(); };
    Select({u"three", u"p%s%n", u"bad%s%n", u"odd", u"bigthumb", u"junkthumb"});
    list().RunCommand(CSAlbumPhotoList::kRotateRight);
    // Orientation 3 shows it upside down: turned right from there, it is
    // stored a quarter counter-clockwise from the file as it was.
    EXPECT_EQ(size("three.jpg"), (std::pair<int, int>{32, 48}));
    EXPECT_EQ(size("junkthumb.jpg"), (std::pair<int, int>{32, 48}));
    // Each failed file is named with its own reason (its caption is never a
    // format), and so is one turned without its thumbnail; the other type
    // once at the end.
    ASSERT_EQ(boxes.boxes.size(), 5u);
    // The messages follow the order of the grid (bad, bigthumb, junkthumb, odd) and not the order
    // passed to Select, which only sets flags. The photo "three" is turned without a word.
    EXPECT_EQ(boxes.boxes[0].text, FormatText(u"errorllr", u"", std::u16string(u"bad%s%n")));
    EXPECT_EQ(boxes.boxes[1].text, FormatText(u"llrthumbnail", u"", std::u16string(u"bigthumb")));
    EXPECT_NE(boxes.boxes[1].text.find(u"thumbnail"), std::u16string::npos) << plat::ToUtf8(boxes.boxes[1].text);
    EXPECT_EQ(boxes.boxes[2].text, FormatText(u"llrthumbnaildropped", u"", std::u16string(u"junkthumb")));
    EXPECT_NE(boxes.boxes[2].text.find(u"was turned"), std::u16string::npos) << plat::ToUtf8(boxes.boxes[2].text);
    EXPECT_EQ(boxes.boxes[3].text, FormatText(u"llrpartialblocks", u"", std::u16string(u"odd")));
    EXPECT_NE(boxes.boxes[3].text.find(u"whole number"), std::u16string::npos) << plat::ToUtf8(boxes.boxes[3].text);
    EXPECT_EQ(boxes.boxes[4].text, LookupText(u"nonjpgcannotllr"));
    // One entry for each of the five boxes: the indicator was hidden at every one.
    EXPECT_EQ(boxes.busyAtBox, (std::vector<bool>{false, false, false, false, false}));
}

// A turn on a disk with no room for the turned copy leaves the photo byte for
// byte and tells the cause the system gave.
TEST_F(AlbumPhotoListTest, ATurnThatCannotBeWrittenTellsTheCause) {
    SmallDisk disk((root / "disk").string());
    const std::vector<uint8_t> bytes = testexif::PlainJpeg(48, 32);
    // The disk has room for the photo and nothing more, so a turned copy beside it cannot be
    // written. Mounting may not be allowed on a machine, and then the test is skipped.
    if (!disk.Mount(SmallDisk::KiB(bytes.size())))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    ASSERT_TRUE(WriteBytes(disk.File("photo.jpg"), bytes));
    uitest::CScriptedMessageBoxes boxes;
    MakeAlbum(disk.Path());
    Select({u"photo"});
    list().RunCommand(CSAlbumPhotoList::kRotateRight);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              u"\"photo\" could not be written, so it was not turned: " + plat::FromUtf8(std::strerror(ENOSPC)));
    EXPECT_EQ(ReadBytes(disk.File("photo.jpg")), bytes);
    // No half-written copy is left beside the photo.
    EXPECT_EQ(disk.Names(), std::vector<std::string>{"photo.jpg"});
}

// A delete that fails tells the cause the system gave, in a message that the
// busy indicator does not cover: for good, and when the trash refuses too.
TEST_F(AlbumPhotoListTest, AFailedDeleteTellsTheCauseWithTheBusyIndicatorGone) {
    SmallDisk disk((root / "disk").string());
    if (!disk.Mount(256))
        GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(errno);
    WriteJpeg(disk.File("photo.jpg"));
    fs::create_directories(disk.File("trip"));
    WriteJpeg(disk.File("trip/a.jpg"));
    MakeAlbum(disk.Path());
    // Made read-only after the files were written and listed; from here on each delete fails with
    // EROFS.
    ASSERT_TRUE(disk.ReadOnly());
    uitest::CScriptedMessageBoxes boxes;
    ASSERT_NE(window->m_pBusy, nullptr);
    boxes.busy = [&] { return window->m_pBusy->m_bVisible.load() != 0; };
    const std::u16string cause = plat::ErrorText(EROFS);
    // The folder is told before the photo, whatever the order of the selection. Without the trash
    // there are two errors; with it each item gets a question of its own first, and only the one
    // answered with Yes goes on to fail.
    const struct {
        bool useTrash;
        std::deque<int32_t> answers;
        std::vector<std::u16string> told;  // after the first question
    } cases[] = {
        {false, {MB_RESULT_YES}, {u"\"trip\" could not be deleted: " + cause,
                                  u"\"photo.jpg\" could not be deleted: " + cause}},
        {true, {MB_RESULT_YES, MB_RESULT_YES, MB_RESULT_NO},
         {FormatText(u"askTrashFailed", u"", std::u16string(u"trip")),
          u"\"trip\" could not be deleted: " + cause,
          FormatText(u"askTrashFailed", u"", std::u16string(u"photo.jpg"))}},  // No: not told as failed
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that box 0 is the first question and the rows of `told` begin
        // at box 1.
        boxes.boxes.clear();
        boxes.busyAtBox.clear();
        boxes.answers = c.answers;
        Select({u"photo", u"trip"});
        list().DeleteSelection(c.useTrash);
        ASSERT_EQ(boxes.boxes.size(), c.told.size() + 1) << c.useTrash;
        for (size_t i = 0; i < c.told.size(); ++i)
            EXPECT_EQ(boxes.boxes[i + 1].text, c.told[i]) << c.useTrash << " " << i;
        // In the trash case the last box is the question about the photo, hence the warning icon;
        // otherwise it is the error for the photo.
        EXPECT_EQ(boxes.boxes.back().icon, c.useTrash ? MB_ICON_WARNING : MB_ICON_ERROR) << c.useTrash;
        EXPECT_EQ(boxes.busyAtBox, std::vector<bool>(boxes.boxes.size(), false)) << c.useTrash;
        // The indicator is hidden afterwards as well, not just while a box is up.
        EXPECT_FALSE(boxes.busy()) << c.useTrash;
        EXPECT_TRUE(fs::exists(disk.File("photo.jpg")));
        EXPECT_TRUE(fs::exists(disk.File("trip/a.jpg")));
    }
}

TEST_F(AlbumPhotoListTest, BatchPrintOpensTheDialogWithTheSelectedPhotosAfterAskingAboutRawFiles) {
    WriteJpeg(root / "a.jpg");
    WriteJpeg(root / "c.jpg", 24, 40);
    WriteJpeg(root / "d.jpg");  // not selected
    Touch(root / "b.dng");
    fs::create_directory(root / "sub");
    MakeAlbum(root);
    std::vector<std::vector<std::u16string>> opened;  // the photos of every dialog run
    // Takes the place of running a dialog: it notes the photos of a print dialog, shows nothing
    // and returns 2. The previous runner has to be put back at the end, as this one refers to
    // local variables.
    const ShellDialogRunner previous = SetShellDialogRunner([&](CDialogSprite& d) {
        if (auto* print = dynamic_cast<CBatchPrintDlg*>(&d)) {
            opened.emplace_back();
            for (const auto& photo : print->m_photos)
                opened.back().push_back(photo->name);
        }
        return 2;
    });
    uitest::CScriptedMessageBoxes boxes;
    Select({u"a", u"b", u"c", u"sub"});
    // No gives up the whole print, not just the RAW file.
    boxes.answers = {MB_RESULT_NO};
    list().RunCommand(CSAlbumPhotoList::kBatchPrint);
    EXPECT_TRUE(opened.empty());
    boxes.answers = {MB_RESULT_YES};
    list().RunCommand(CSAlbumPhotoList::kBatchPrint);
    EXPECT_EQ(boxes.boxes.size(), 2u);
    // Without a RAW file nothing is asked.
    Select({u"c"});
    list().RunCommand(CSAlbumPhotoList::kBatchPrint);
    EXPECT_EQ(boxes.boxes.size(), 2u);
    // With Yes the RAW file and the folder fall out of the selection, leaving a and c; d was never
    // selected.
    EXPECT_EQ(opened, (std::vector<std::vector<std::u16string>>{{u"a", u"c"}, {u"c"}}));
    SetShellDialogRunner(previous);
}

TEST_F(AlbumPhotoListTest, BadgeAreaClicks) {
    fs::create_directory(root / "sub");
    WriteJpeg(root / "a.jpg");
    MakeAlbum(root);
    driver->Frames(2);  // the drawing places the badge areas
    int32_t dialogs = 0;
    // Counts the dialogs of this one type and shows none of them.
    const ShellDialogRunner previous = SetShellDialogRunner([&](CDialogSprite& d) {
        dialogs += dynamic_cast<CExifDlg*>(&d) != nullptr;
        return 2;
    });
    Select({});
    // A photo without camera data shows no badge, but its area still opens the dialog.
    const CPhotoItem* photo = list().PhotoItem(IndexOf(u"a"));
    // The click below is placed inside this rectangle, so it must have been set by the drawing;
    // two pixels in from its corner is enough to hit it.
    ASSERT_FALSE(RectIsEmpty(photo->m_badgeRect));
    // Pressing the button opens the dialog, with no release needed.
    list().OnLButtonDown(plat::Point{photo->m_badgeRect.left + 2, photo->m_badgeRect.top + 2}, 0);
    EXPECT_EQ(dialogs, 1);
    const CPhotoItem* folder = list().PhotoItem(IndexOf(u"sub"));
    // On a folder a whole click, press and release, in the same area leaves the count at 1.
    list().OnLButtonDown(plat::Point{folder->m_badgeRect.left + 2, folder->m_badgeRect.top + 2}, 0);
    list().OnLButtonUp(plat::Point{folder->m_badgeRect.left + 2, folder->m_badgeRect.top + 2}, 0);
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(Selected().empty());  // not even a selection
    SetShellDialogRunner(previous);
}

TEST_F(AlbumPhotoListTest, TipShowsOverPhotosOnlyInThumbnailModes) {
    fs::create_directory(root / "sub");
    Touch(root / "a.jpg");
    MakeAlbum(root);
    driver->Frames(2);
    ASSERT_NE(window->m_pTip, nullptr);
    const auto hover = [&](const char16_t* caption) {
        // Hidden first, so a tip that is visible afterwards was raised by this message. The
        // hovered item travels in the message as a pointer.
        window->HideTooltip();
        SpriteMessage m{nullptr, &list(), SM_LIST_HOVER, 0, 1, reinterpret_cast<uint64_t>(list().PhotoItem(IndexOf(caption)))};
        list().OnSpriteMessage(&m);
        return window->m_pTip->m_bVisible.load();
    };
    EXPECT_TRUE(hover(u"a"));
    EXPECT_FALSE(hover(u"sub"));
    // In mode 2 even a photo gets no tip.
    list().SetViewMode(2);
    EXPECT_FALSE(hover(u"a"));
    list().SetViewMode(4);
    // Mode 4 has the preview beside the list, and while that is visible no tip is shown for the
    // photo.
    album->m_preview.SetVisible(true);
    EXPECT_FALSE(hover(u"a"));
    album->m_preview.SetVisible(false);
}

}  // namespace

// ------------------------------------------------------------ the photo index

class AlbumIndexSummary : public AlbumPhotoListTest {
protected:
    void WriteBlock(const fs::path& path, const testexif::TiffBlock& block) {
        const std::vector<uint8_t> bytes = testexif::JpegWithBlock(block.Build());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
};

TEST_F(AlbumIndexSummary, AnIndexedPhotoTakesItsSummaryFromTheRecord) {
    // The album shows an empty folder while the photos lie one level higher, so the items below
    // come from AddPhotoItemFromIndex and not from a listing.
    fs::create_directory(root / "shown");
    MakeAlbum(root / "shown");
    // The tags are maker, ISO speed, f-number (28/10), exposure time (1/250), flash and the date
    // of digitizing. There is no original date, so the checks show where that one is taken from.
    testexif::TiffBlock camera(false);
    camera.Ascii(testexif::TiffBlock::kMain, 271, "Kestrel");
    camera.Short(testexif::TiffBlock::kExif, 34855, 400);
    camera.Rational(testexif::TiffBlock::kExif, 33437, 28, 10);
    camera.Rational(testexif::TiffBlock::kExif, 33434, 1, 250);
    camera.Short(testexif::TiffBlock::kExif, 37385, 1);
    camera.Ascii(testexif::TiffBlock::kExif, 36868, "2015:03:14 10:20:30");
    WriteBlock(root / "camera.jpg", camera);
    // A scan: a date but no camera data.
    testexif::TiffBlock scan(false);
    scan.Ascii(testexif::TiffBlock::kExif, 36867, "1999:12:31 08:00:00");
    WriteBlock(root / "scan.jpg", scan);
    WriteJpeg(root / "unindexed.jpg");
    for (const char* name : {"camera.jpg", "scan.jpg"}) {
        // Records are built from the real files and stored before the items are added, because an
        // item takes its summary at that moment.
        std::vector<uint8_t> record;
        ASSERT_TRUE(BuildPhotoRecord(U(root / name), record));
        ASSERT_TRUE(ThePhotoIndex().ReplacePhotoRecord(record));
    }

    // No frame is drawn here, so the loaders are not asked for these items.
    CPhotoItem* item = list().AddPhotoItemFromIndex(IMAGE_FILE_JPEG, U(root / "camera.jpg").c_str());
    ASSERT_NE(item, nullptr);
    const CExifData& m = item->m_metadata;
    EXPECT_EQ(m.width, 40);
    EXPECT_EQ(m.height, 24);
    EXPECT_EQ(m.isoSpeed, 400);
    EXPECT_EQ(m.fNumber.numerator, 28u);
    EXPECT_EQ(m.fNumber.denominator, 10u);
    EXPECT_EQ(m.exposureTime.numerator, 1u);
    EXPECT_EQ(m.exposureTime.denominator, 250u);
    EXPECT_EQ(m.flash, 1);
    EXPECT_EQ(m.fileSize, uint32_t(fs::file_size(root / "camera.jpg")));
    // Only the digitizing date was written, yet both dates are filled: the summary has one date
    // for the two. It keeps the day and not the time, so 10:20 reads back as hour 0.
    EXPECT_EQ(m.dateOriginal.wYear, 2015);
    EXPECT_EQ(m.dateOriginal.wMonth, 3);
    EXPECT_EQ(m.dateDigitized.wDay, 14);
    EXPECT_EQ(m.dateOriginal.wHour, 0);
    EXPECT_NE(m.fileTime.wYear, 0);
    int32_t lines = 0;
    const std::u16string tip = PhotoInfoTipText(item, lines);
    EXPECT_NE(tip.find(u"ISO 400"), std::u16string::npos) << plat::ToUtf8(tip);
    EXPECT_NE(tip.find(u"2015-03-14"), std::u16string::npos) << plat::ToUtf8(tip);

    // Without camera data the date and the size still come from the record.
    item = list().AddPhotoItemFromIndex(IMAGE_FILE_JPEG, U(root / "scan.jpg").c_str());
    ASSERT_NE(item, nullptr);
    // 0xFFFF and a zero denominator mark values that are absent, so a tip leaves them out.
    EXPECT_EQ(item->m_metadata.isoSpeed, 0xFFFF);
    EXPECT_EQ(item->m_metadata.fNumber.denominator, 0u);
    EXPECT_EQ(item->m_metadata.dateOriginal.wYear, 1999);
    EXPECT_EQ(item->m_metadata.fileSize, uint32_t(fs::file_size(root / "scan.jpg")));

    // Without a record the loader fills the summary later.
    item = list().AddPhotoItemFromIndex(IMAGE_FILE_JPEG, U(root / "unindexed.jpg").c_str());
    ASSERT_NE(item, nullptr);
    // A height of zero shows that nothing was filled in when the item was added.
    EXPECT_EQ(item->m_metadata.height, 0);
}

// ------------------------------------------------------------ tag nodes

class AlbumTagNodes : public AlbumPhotoListTest {
protected:
    void SetUp() override {
        AlbumPhotoListTest::SetUp();
        fs::create_directory(root / "shown");
        MakeAlbum(root / "shown");
        tree = Control<CSTree>(50, plat::Rect{0, 0, 200, 300}, 2);
        // The nodes hang on `treeRoot`, which is a member; TearDown frees them through
        // ClearRecursive.
        auto* branch = new CSearchNode;
        branch->SetText(u"Tags");
        // Expanded, so its children take rows of the tree: the branch is row 0, "beach" row 1 and
        // "sea" row 2.
        branch->expanded = 1;
        for (const char16_t* word : {u"beach", u"sea"}) {
            auto* node = new CSearchNode;
            node->SetText(word);
            // The drop flag marks a node whose word can be given to photos. The branch lacks it
            // and serves as the opposite case.
            node->flags = CSearchNode::kSearchFlag | CSearchNode::kTagDropFlag;
            plat::StrCopy(node->criteria.tagWords, 256, word);
            branch->AppendChild(node);
        }
        treeRoot.AppendChild(branch);
        tree->SetRoot(&treeRoot);
        // The grid asks this tree for the selected node, which decides whether paste and drop act
        // on tags or on files.
        list().m_pSearchTree = tree.get();
        WriteJpeg(root / "a.jpg");
        WriteJpeg(root / "b.jpg");
    }
    void TearDown() override {
        // The grid's pointer is cleared before the tree it points to is released, and the nodes go
        // last, because the tree still refers to them.
        if (album)
            list().m_pSearchTree = nullptr;
        tree->Release(0);
        tree.reset();
        treeRoot.ClearRecursive();
        AlbumPhotoListTest::TearDown();
    }
    std::u16string Tags(const fs::path& path) {
        // Reads the tags back from the file, so a check covers what was stored and not just what
        // the grid shows. A photo without tags gives an empty string.
        CExifData exif;
        InitExifData(&exif);
        EXPECT_TRUE(ReadExif(&exif, U(path).c_str()));
        std::u16string tags = exif.photoTags ? exif.photoTags : u"";
        ReleaseExifData(&exif);
        return tags;
    }

    std::unique_ptr<CSTree> tree;
    CTreeNode treeRoot;
    uitest::CScriptedMessageBoxes boxes;
};

TEST_F(AlbumTagNodes, MenuPasteAndDropTagThePhotos) {
    // Row 0 is the branch: no tag node, so no tag paste.
    tree->SelectRow(0, false, false);
    // With the search tree in place the menu has 121 where it otherwise has 111 and 122, and on
    // the branch it is there but disabled.
    std::map<uint32_t, int32_t> states = MenuStates();
    EXPECT_EQ(states.count(111), 0u);
    EXPECT_EQ(states.count(122), 0u);
    ASSERT_EQ(states.count(121), 1u);
    EXPECT_EQ(states[121], 0);
    // Each path ends with a zero and one more zero closes the list, the form that a list of
    // dropped files has. The zeros are added one by one because a string literal would stop at the
    // first.
    const std::u16string files = U(root / "a.jpg") + u'\0' + U(root / "b.jpg") + u'\0' + u'\0';
    ASSERT_TRUE(CopyFilesToClipboard(files.data(), files.size(), true));
    // Files on the clipboard are not enough by themselves; the entry is enabled only when a tag
    // node is selected too.
    EXPECT_EQ(MenuStates()[121], 0);
    tree->SelectRow(1, false, false);  // "beach"
    EXPECT_EQ(MenuStates()[121], 1);

    // Both files of the clipboard's list get the word, although neither is in the folder shown.
    list().RunCommand(CSAlbumPhotoList::kPasteTags);
    EXPECT_EQ(Tags(root / "a.jpg"), u"beach");
    EXPECT_EQ(Tags(root / "b.jpg"), u"beach");

    // A drop on the grid takes the selected tag node's word.
    tree->SelectRow(2, false, false);  // "sea"
    plat::DropFiles drop;
    drop.files = {U(root / "a.jpg")};
    // A drop that tags returns 0, unlike one that takes files over. The word joins those the photo
    // has, after a space, and b.jpg keeps what it had.
    EXPECT_EQ(list().OnDropFiles(plat::Point{50, 50}, &drop), 0);
    EXPECT_EQ(Tags(root / "a.jpg"), u"beach sea");
    EXPECT_EQ(Tags(root / "b.jpg"), u"beach");
    EXPECT_TRUE(boxes.boxes.empty());
    // Without a tag node selected a drop tags nothing.
    tree->SelectRow(0, false, false);
    drop.files = {U(root / "b.jpg")};
    // The result is 0 here as well, so only the unchanged tags show that nothing was done.
    EXPECT_EQ(list().OnDropFiles(plat::Point{50, 50}, &drop), 0);
    EXPECT_EQ(Tags(root / "b.jpg"), u"beach");
}

TEST_F(AlbumTagNodes, TheTagDialogKnowsTheTreesTags) {
    // The photos lie in `root`, so the album has to leave its empty folder before there is an item
    // to open the dialog for.
    ASSERT_TRUE(album->m_folderPage.GoToPath(U(root) + u"/"));
    driver->Frame();
    const int32_t index = IndexOf(u"a");
    ASSERT_GE(index, 0);
    // Copied out while the dialog is up, since its list goes with it. Ending it with 2 leaves
    // without OK.
    std::vector<std::u16string> known;
    driver->RunLoop(
        [&] {
            list().ShowTagDialog(index);
            return 0;
        },
        {uitest::CUiDriver::WaitFor([&] { return driver->TopModal<CAddTagDlg>() != nullptr; }),
         uitest::CUiDriver::Act([&] {
             CAddTagDlg* dialog = driver->TopModal<CAddTagDlg>();
             for (const TagWordEntry& entry : dialog->m_knownTags)
                 known.emplace_back(entry.text);
             dialog->EndDialog(2);
         })},
        [&] {
            if (CAddTagDlg* dialog = driver->TopModal<CAddTagDlg>())
                dialog->EndDialog(2);
        });
    // Only the two tag nodes give words; the name of the branch, "Tags", is not among them.
    EXPECT_EQ(known, (std::vector<std::u16string>{u"beach", u"sea"}));
}
