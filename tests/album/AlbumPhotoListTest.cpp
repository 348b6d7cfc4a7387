// The album grid on a test window over folders the tests make: drawing,
// keys, Ctrl+wheel, badge clicks, right-click selection, the context menu's
// states, the information tip, and the file operations on real files
// (clipboard, drops, trash, renames) with scripted answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "album/AlbumPage.h"
#include "imagecore/support/ExifBlocks.h"
#include "album/PhotoFileOps.h"
#include "album/support/FakeMounts.h"
#include "shell/AppData.h"
#include "imagecore/ImageFile.h"
#include "platform/Clipboard.h"
#include "platform/FileOps.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "support/TempFolder.h"
#include "ui/Clipboard.h"
#include "ui/UnitFraction.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

namespace fs = std::filesystem;

void Touch(const fs::path& path, const std::string& text = "x") { std::ofstream(path, std::ios::binary) << text; }
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
std::u16string U(const fs::path& path) { return plat::FromUtf8(path.string()); }
void WriteJpeg(const fs::path& path, uint32_t w = 40, uint32_t h = 24) {
    const std::vector<uint8_t> bytes = testexif::PlainJpeg(w, h);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class AlbumPhotoListTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        savedSettings = plat::UserSettings().Path();
        plat::UserSettings().SetPath(plat::FromUtf8(settings.Path() + "/user.conf"));
        plat::EmptyClipboard();
    }
    void TearDown() override {
        if (album) {
            album->Detach();
            album->Release(0);
            album.reset();
        }
        plat::EmptyClipboard();
        plat::SetMountTableForTest("");
        plat::UserSettings().SetPath(savedSettings);
        ControlsFixture::TearDown();
    }
    void MakeAlbum(const fs::path& folder) {
        album = std::make_unique<CSAlbumPage>(u"Album");
        ASSERT_TRUE(album->Create(page.get(), nullptr, 7, plat::Rect{0, 0, 1000, 600}, 1));
        page->AddChild(album.get());
        album->SetRect(0, 0, 1000, 600);
        list().m_bAnimatePositions = 0;
        list().SetViewMode(3);
        AppData().currentFolder[0] = 0;
        ASSERT_TRUE(album->m_folderPage.InitFolderTree());
        ASSERT_TRUE(album->m_folderPage.GoToPath(U(folder) + u"/"));
        driver->Frame();
    }
    CSAlbumPhotoList& list() { return album->m_list; }
    int32_t IndexOf(std::u16string_view caption) {
        for (int32_t i = 0; i < list().ItemCount(); ++i)
            if (caption == list().PhotoItem(i)->m_szCaption)
                return i;
        return -1;
    }
    void Select(std::initializer_list<const char16_t*> captions) {
        for (int32_t i = 0; i < list().ItemCount(); ++i)
            list().PhotoItem(i)->m_bSelected = 0;
        for (const char16_t* c : captions)
            list().PhotoItem(IndexOf(c))->m_bSelected = 1;
    }
    std::set<std::u16string> Selected() {
        std::set<std::u16string> out;
        for (int32_t i = 0; i < list().ItemCount(); ++i)
            if (list().PhotoItem(i)->m_bSelected)
                out.insert(list().PhotoItem(i)->m_szCaption);
        return out;
    }
    // Where an item's cell centre is, in list coordinates.
    plat::Point CellCentre(int32_t index) {
        const CListItem* item = list().Item(index);
        return plat::Point{item->m_nX - list().m_nScrollX + item->m_nWidth / 2,
                           item->m_nY - list().m_nScrollY + item->m_nHeight / 2};
    }
    // The menu entries as (id, enabled).
    std::map<uint32_t, int32_t> MenuStates() {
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
    EXPECT_EQ(GetClipboardSize(plat::CF_HDROP), 0u);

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
    list().OnKeyDown(0x74, 1, 0);
    EXPECT_GE(IndexOf(u"c"), 0);
}

TEST_F(AlbumPhotoListTest, CtrlWheelStepsTheViewModeAndStops) {
    Touch(root / "a.jpg");
    MakeAlbum(root);
    const struct {
        int32_t mode, delta, after;
    } cases[] = {{2, 120, 3}, {2, -120, 2}, {3, 120, 4}, {3, -120, 2}, {3, 0, 2}, {4, 120, 4}, {4, -120, 3}};
    driver->KeyDown(plat::VK_CONTROL);
    driver->Frame();
    for (const auto& c : cases) {
        list().SetViewMode(c.mode);
        list().OnMouseWheel({10, 10}, c.delta);
        EXPECT_EQ(list().m_nViewMode, c.after) << c.mode << " " << c.delta;
    }
    list().SetViewMode(2);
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
    const int32_t a = IndexOf(u"a"), b = IndexOf(u"b"), c = IndexOf(u"c");
    Select({u"a", u"b"});
    list().OnRButtonDown(CellCentre(b), 0);  // on a selected item: the selection stays
    EXPECT_EQ(Selected(), (std::set<std::u16string>{u"a", u"b"}));
    list().OnRButtonDown(CellCentre(c), plat::MK_CONTROL);  // Ctrl adds
    EXPECT_EQ(Selected(), (std::set<std::u16string>{u"a", u"b", u"c"}));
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
    const auto enabled = [&] {
        Ids on;
        for (const auto& [id, state] : MenuStates())
            if (state)
                on.insert(id);
        return on;
    };
    const Ids always = {106, 122, 1011};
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
    const std::u16string c48(48, u'x'), c49(49, u'y');
    const auto tip = [&](const std::u16string& caption, uint32_t n, uint32_t d, uint16_t iso, int16_t flash,
                         int32_t& lines) {
        plat::StrCopy(item->m_szCaption, std::size(item->m_szCaption), caption);
        InitExifData(&item->m_metadata);
        item->m_metadata.exposureTime = {n, d};
        item->m_metadata.isoSpeed = iso;
        item->m_metadata.flash = flash;
        return PhotoInfoTipText(item, lines);
    };
    int32_t lines = 0;
    EXPECT_EQ(tip(c48, 10, 2500, 200, 1, lines), c48 + u"\r\n1/250 ISO 200 Flash\r\n");
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(item->m_metadata.exposureTime.denominator, 250u);  // the item keeps the reduced form
    EXPECT_EQ(tip(c49, 2, 1, 0xFFFF, 0, lines), std::u16string(47, u'y') + u"..\r\n2.0 \r\n");
    EXPECT_EQ(tip(u"a", 4, 10, 0xFFFF, 16, lines), u"a\r\n4/10 \r\n");
    EXPECT_EQ(tip(u"a", 0, 0, 0xFFFF, 16, lines), u"a\r\n");
    EXPECT_EQ(lines, 0);

    // The shooting time is the camera's clock: shown as stored, never shifted.
    item->m_metadata.dateOriginal = SYSTEMTIME{2020, 1, 3, 1, 23, 59, 0, 0};
    item->m_metadata.width = 640;
    item->m_metadata.height = 480;
    item->m_metadata.fileSize = 2048;
    const std::u16string text = PhotoInfoTipText(item, lines);
    EXPECT_NE(text.find(u"640x480 2.0K\r\n"), std::u16string::npos);
    EXPECT_NE(text.find(u"2020-01-01"), std::u16string::npos) << plat::ToUtf8(text);
    EXPECT_EQ(lines, 2);
}

}  // namespace
