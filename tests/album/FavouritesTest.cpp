// Favourites: adding the current folder (straight from the button when there
// is none, the 31-unit name rule, duplicates, the limits), the menu, and the
// manager acting on the selected row; config.dat is written after every
// change and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "album/Favourites.h"
#include "album/support/FolderFixture.h"
#include "platform/File.h"
#include "ui/resources/StringTable.h"

namespace {

using albumtest::FolderFixture;

class FavouritesTest : public FolderFixture {
protected:
    // The favourites config.dat holds now, read by its own reader.
    std::vector<std::u16string> Stored() {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(plat::ReadWholeFile(AppData().configPath, bytes));
        CAppData data;
        EXPECT_EQ(ParseConfig(bytes.data(), bytes.size(), data), 1);
        std::vector<std::u16string> out;
        for (const FavouriteEntry& f : data.favourites)
            out.push_back(std::u16string(f.name) + u"=" + f.path);
        return out;
    }
    void Add(const std::u16string& name) {
        boxes.typed.push_back(name);
        Folders().OnCommand(CSFolderPage::kFavouritesId);
    }
    FavouriteEntry Entry(const char16_t* name, const std::u16string& path) {
        FavouriteEntry f{};
        plat::StrCopy(f.name, std::size(f.name), name);
        plat::StrCopy(f.path, std::size(f.path), path);
        return f;
    }
};

TEST_F(FavouritesTest, TheButtonAddsAtOnceWhenThereIsNoneAndSavesAtOnce) {
    MakeAlbum();
    AppData().favourites.clear();
    ASSERT_NE(Go(Path("home/x/Desktop/Trips")), nullptr);
    EXPECT_TRUE(Folders().m_favourites.m_bEnabled);
    Add(u"Trips");
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0].initial, u"Trips");  // the node's shown text
    EXPECT_EQ(boxes.questions[0].maxLength, 31u);
    EXPECT_EQ(Stored(), (std::vector<std::u16string>{u"Trips=" + Path("home/x/Desktop/Trips/")}));

    // With one there, the button opens the menu instead.
    Folders().BuildFavouritesMenu();
    ASSERT_EQ(Folders().m_favMenu.ItemCount(), 4u);
    EXPECT_EQ(std::u16string(Folders().m_favMenu.Item(0)->caption), LookupText(u"AddFav"));
    EXPECT_EQ(std::u16string(Folders().m_favMenu.Item(1)->caption), LookupText(u"ManagementFav"));
    EXPECT_EQ(Folders().m_favMenu.Item(3)->commandId, 103u);
    EXPECT_EQ(std::u16string(Folders().m_favMenu.Item(3)->caption), u"Trips");

    // The menu's favourite goes there.
    ASSERT_NE(Go(Path("fav")), nullptr);
    Folders().OnFavouriteMenu(103);
    driver->Frame();
    EXPECT_EQ(Folders().CurrentNode()->GetPath(), Path("home/x/Desktop/Trips/"));
}

TEST_F(FavouritesTest, AddingKeepsNamesShortPathsUniqueAndTheListWithinItsLimit) {
    std::filesystem::create_directories(root / "Fav");
    MakeAlbum();
    AppData().favourites.clear();
    ASSERT_NE(Go(Path("fav")), nullptr);
    Add(std::u16string(31, u'n'));  // the menu opens from now on: add through the item
    Folders().OnFavouriteMenu(CSFolderPage::kAddFavourite);  // the same path again: cancelled question
    boxes.typed.push_back(u"again");
    Folders().OnFavouriteMenu(CSFolderPage::kAddFavourite);
    ASSERT_NE(Go(Path("Fav")), nullptr);  // another spelling is another folder here
    boxes.typed.push_back(u"Other");
    Folders().OnFavouriteMenu(CSFolderPage::kAddFavourite);
    EXPECT_EQ(Stored(), (std::vector<std::u16string>{std::u16string(29, u'n') + u"..=" + Path("fav/"),
                                                      u"Other=" + Path("Fav/")}));
    EXPECT_TRUE(boxes.boxes.empty());

    // config.dat takes 256: the 257th is refused with a message.
    while (AppData().favourites.size() < kMaxFavourites)
        AppData().favourites.push_back(Entry(u"f", u"/f" + plat::FromUtf8(std::to_string(AppData().favourites.size()))));
    ASSERT_NE(Go(Path("home/x/Desk")), nullptr);
    boxes.typed.push_back(u"Desk");
    Folders().OnFavouriteMenu(CSFolderPage::kAddFavourite);
    EXPECT_EQ(AppData().favourites.size(), kMaxFavourites);
    EXPECT_EQ(boxes.boxes.size(), 1u);

    // A path longer than its field is refused, not cut.
    std::vector<FavouriteEntry> list;
    EXPECT_EQ(AddFavouriteEntry(list, u"long", u"/" + std::u16string(1023, u'a')), FavouriteAdd::TooLong);
    EXPECT_EQ(AddFavouriteEntry(list, u"fits", u"/" + std::u16string(1022, u'a')), FavouriteAdd::Added);
    EXPECT_EQ(std::u16string(list[0].path).size(), 1023u);
}

TEST_F(FavouritesTest, TheManagerActsOnTheSelectedRowAndEscKeepsItsChanges) {
    MakeAlbum();
    ASSERT_NE(Go(Path("fav")), nullptr);  // config.dat keeps a current folder
    AppData().favourites = {Entry(u"same", u"/one/"), Entry(u"same", u"/two/"), Entry(u"third", u"/three/")};
    CFavManageDlg dialog;
    plat::Rect rect{};
    ASSERT_TRUE(dialog.CreateFromTemplate(CFavManageDlg::kTemplateId, rect));
    const int32_t code = driver->RunModal(
        dialog, {[&] {
                     ASSERT_NE(dialog.m_pList, nullptr);
                     EXPECT_EQ(dialog.m_pList->m_nSelected, 0);
                     EXPECT_EQ(dialog.m_pList->RowCount(), 3);
                     dialog.m_pList->SelectRow(1, false, false);
                 },
                 [&] {
                     boxes.typed.push_back(std::u16string(31, u'r'));
                     dialog.OnCommand(CFavManageDlg::kRenameId);
                 },
                 [&] {
                     dialog.m_pList->SelectRow(0, false, false);
                     dialog.OnCommand(CFavManageDlg::kDeleteId);
                 },
                 [&] { driver->Key(plat::VK_ESCAPE); }});
    EXPECT_EQ(code, 2);
    // Renamed whole: the manager keeps 31 units.
    const std::vector<std::u16string> expected{std::u16string(31, u'r') + u"=/two/", u"third=/three/"};
    EXPECT_EQ(Stored(), expected);
    EXPECT_EQ(AppData().favourites.size(), 2u);

    // Deleting the last one leaves an empty list, and the button adds again.
    AppData().favourites.resize(1);
    CFavManageDlg last;
    plat::Rect r2{};
    ASSERT_TRUE(last.CreateFromTemplate(CFavManageDlg::kTemplateId, r2));
    driver->RunModal(last, {[&] { last.OnCommand(CFavManageDlg::kDeleteId); },
                            [&] { EXPECT_EQ(last.m_pList->RowCount(), 0); },
                            [&] { last.OnCommand(1); }});
    EXPECT_TRUE(Stored().empty());
    ASSERT_NE(Go(Path("fav")), nullptr);
    const size_t asked = boxes.questions.size();
    Folders().OnCommand(CSFolderPage::kFavouritesId);
    EXPECT_EQ(boxes.questions.size(), asked + 1);
}

}  // namespace
