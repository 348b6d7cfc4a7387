// The second press of a double-click, through the whole program with its own
// message boxes: on a button whose click opens the next question (the trash's
// follow-up, the paste's next name clash) and on a menu item over the grid.
// Whatever opened or showed under the pointer since the first press stays as
// it is: the question open and unanswered, the photo under the menu unopened
// and unselected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "album/AlbumPage.h"
#include "album/support/AlbumApp.h"
#include "platform/Clipboard.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "support/RunTool.h"
#include "shell/MessageDlg.h"
#include "ui/Clipboard.h"
#include "ui/controls/Menu.h"
#include "ui/resources/StringTable.h"

namespace album_second_press_test {
namespace {

namespace fs = std::filesystem;
using uitest::CUiDriver;

// The message box's buttons.
constexpr int32_t kYes = 6, kNo = 7, kCancel = 2;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class AlbumSecondPress : public albumtest::AlbumAppFixture {
protected:
    void SetUp() override {
        AlbumAppFixture::SetUp();
        plat::EmptyClipboard();
        scripted = InstallMessageDialogs();
    }
    void TearDown() override {
        SetMessageBoxService(scripted);
        plat::EmptyClipboard();
        AlbumAppFixture::TearDown();
    }
    // The program's own box on top, when it says `text`.
    CSMessageDlg* Box(const std::u16string& text) {
        auto* box = driver->TopModal<CSMessageDlg>();
        return box && window->TopModal() == box && text == box->m_szText ? box : nullptr;
    }
    // A click of its own on a point; the second press, within the
    // double-click time, is checked to come as the second of a double-click.
    void FirstClick(plat::Point p) {
        wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        firstAt = p;
        firstTime = wnd->Now();
    }
    void SecondPress() {
        ASSERT_LE(wnd->Now() - firstTime, plat::CWindow::kDoubleClickTimeMs);
        driver->Press(firstAt);
        driver->Release(firstAt);
    }
    plat::Point ButtonOf(CSMessageDlg* box, int32_t id) { return driver->Centre(box->GetControl(id)); }
    CUiDriver::Step GoToFolder() {
        return CUiDriver::Act([this] { EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/"))); });
    }
    // Photos p10 .. p69 of the extension, in four rows of the grid, so that
    // the menu of a photo of the second row reaches over the fourth.
    void WriteGrid(const char* extension) {
        for (int i = 0; i < 60; ++i)
            WritePhoto(folder + "/p" + std::to_string(10 + i) + extension, 0x00FF00);
    }
    // The grid's menu of p30, opened by a right click `above` pixels above
    // its centre, once it stands.
    std::vector<CUiDriver::Step> MenuOfP30(int32_t above) {
        return {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }), GoToFolder(),
                CUiDriver::WaitFor([this] { return Placed(u"p30") && Placed(u"p69"); }),
                CUiDriver::Act([this, above] {
                    const plat::Point centre = ItemCentre(*Placed(u"p30")), p{centre.x, centre.y - above};
                    wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
                    driver->MoveTo(p);
                    wnd->InjectClick(p.x, p.y, 1);
                }),
                CUiDriver::WaitFor([this] {
                    auto* menu = driver->TopModal<CSMenu>();
                    return menu && menu->State() == CSMenu::kIdle;
                })};
    }
    // The open menu's item of the command (client pixels), and the photo of
    // the grid under it, if any.
    plat::Point MenuItem(int32_t command, CPhotoItem** under) {
        auto* menu = driver->TopModal<CSMenu>();
        const int32_t index = menu ? menu->FindItem(nullptr, command) : -1;
        EXPECT_GE(index, 0);
        if (index < 0)
            return {};
        const plat::Point at{menu->Width() / 2, menu->Item(size_t(index))->top + 10};
        plat::Point local = at;
        menu->PointToWindow(local);
        Album()->m_list.PointFromWindow(local);
        const int32_t photo = Album()->m_list.ItemFromPoint(local);
        *under = photo >= 0 ? Album()->m_list.PhotoItem(photo) : nullptr;
        return driver->ClientPoint(menu, at);
    }
    // The close question goes to the scripted boxes again.
    CUiDriver::Step CloseScripted() {
        return [this] {
            SetMessageBoxService(scripted);
            wnd->PostMessage(plat::WM_CLOSE);
            return true;
        };
    }

    IMessageBoxService* scripted = nullptr;
    plat::Point firstAt;
    uint32_t firstTime = 0;
};

// Yes in 'Move "b..." to the trash?' opens the follow-up under the pointer
// when the trash cannot take the photo (its name leaves no room for the
// trash's record of it): the second press does not answer "Delete it for good?".
TEST_F(AlbumSecondPress, TheTrashsFollowUpStaysUnanswered) {
    const std::string name = std::string(246, 'b') + ".png";
    WritePhoto(folder + "/" + name, 0x0000FF);
    const std::u16string ask = FormatText(u"askTrashOne", u"Move \"%s\" to the trash?", plat::FromUtf8(name));
    const std::u16string followUp = FormatText(
        u"askTrashFailed", u"\"%s\" cannot be moved to the trash. Delete it for good?", plat::FromUtf8(name));
    CPhotoItem* item = nullptr;
    Run({}, {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }), GoToFolder(),
             CUiDriver::WaitFor([&] {
                 for (int32_t i = 0; !item && i < Album()->m_list.ItemCount(); ++i)
                     if (!Album()->m_list.PhotoItem(i)->IsFolder())
                         item = Album()->m_list.PhotoItem(i);
                 return item && item->m_nX == item->m_nTargetX && item->m_nX != CListItem::kUnplaced;
             }),
             CUiDriver::Act([&] {
                 FirstClick(ItemCentre(*item));
                 driver->Key(plat::VK_DELETE);
             }),
             CUiDriver::WaitFor([&] { return Box(ask) != nullptr; }),
             CUiDriver::Act([&] { FirstClick(ButtonOf(Box(ask), kYes)); }),
             CUiDriver::WaitFor([&] { return Box(followUp) != nullptr; }), CUiDriver::Act([&] { SecondPress(); }),
             CUiDriver::Pass(10), CUiDriver::Act([&] {
                 ASSERT_NE(Box(followUp), nullptr);
                 EXPECT_TRUE(fs::exists(folder + "/" + name));
                 FirstClick(ButtonOf(Box(followUp), kNo));
             }),
             CUiDriver::WaitFor([&] { return driver->TopModal<CSMessageDlg>() == nullptr; }),
             CUiDriver::Act([&] { EXPECT_TRUE(fs::exists(folder + "/" + name)); }), CloseScripted()});
    EXPECT_TRUE(fs::exists(folder + "/" + name));
}

// "Yes: keep both" of a two-photo paste's first name clash: the second press
// does not answer the second clash, which stays open; Cancel there stops the paste.
TEST_F(AlbumSecondPress, ThePastesNextClashStaysUnanswered) {
    const fs::path source = fs::path(root) / "elsewhere";
    fs::create_directories(source);
    for (const char* n : {"a.png", "b.png"}) {
        WritePhoto((source / n).string(), 0x00FF00);
        WritePhoto(folder + "/" + n, 0x0000FF);
    }
    const std::u16string list =
        plat::FromUtf8((source / "a.png").string()) + u'\0' + plat::FromUtf8((source / "b.png").string()) + u'\0';
    const auto clash = [](const char16_t* n) {
        return FormatText(u"pasteExists",
                          u"\"%s\" is already in this folder.\nYes: keep both (the pasted one gets a new name). No: "
                          u"skip it. Cancel: stop pasting.",
                          std::u16string(n));
    };
    Run({}, {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }), GoToFolder(),
             CUiDriver::WaitFor([this] { return Placed(u"a") && Placed(u"b"); }),
             CUiDriver::Act([&] {
                 ASSERT_TRUE(CopyFilesToClipboard(list.c_str(), list.size() + 1, true));
                 driver->Chord(plat::VK_CONTROL, 'V');
             }),
             CUiDriver::WaitFor([&] { return Box(clash(u"a.png")) != nullptr; }),
             CUiDriver::Act([&] { FirstClick(ButtonOf(Box(clash(u"a.png")), kYes)); }),
             CUiDriver::WaitFor([&] { return Box(clash(u"b.png")) != nullptr; }), CUiDriver::Act([&] { SecondPress(); }),
             CUiDriver::Pass(10), CUiDriver::Act([&] {
                 ASSERT_NE(Box(clash(u"b.png")), nullptr);
                 FirstClick(ButtonOf(Box(clash(u"b.png")), kCancel));
             }),
             CUiDriver::WaitFor([&] { return driver->TopModal<CSMessageDlg>() == nullptr; }), CloseScripted()});
    EXPECT_EQ(Read(folder + "/a (2).png"), Read(source / "a.png"));
    EXPECT_FALSE(fs::exists(folder + "/b (2).png"));
    EXPECT_NE(Read(folder + "/b.png"), Read(source / "b.png"));
}

// Copy chosen by the first press of a double-click on its menu item, which
// lies over a photo of the grid: the menu goes, and the second press does not
// open the photo under it in the preview.
TEST_F(AlbumSecondPress, AMenuItemsSecondPressOpensNothingUnderIt) {
    WriteGrid(".png");
    // Above the centre, so that the item lands mid-photo.
    std::vector<CUiDriver::Step> steps = MenuOfP30(30);
    steps.push_back(CUiDriver::Act([this] {
        CPhotoItem* under = nullptr;
        const plat::Point item = MenuItem(CSAlbumPhotoList::kCopy, &under);
        ASSERT_NE(under, nullptr);
        FirstClick(item);
    }));
    steps.push_back(CUiDriver::WaitFor([this] { return driver->TopModal<CSMenu>() == nullptr; }));
    steps.push_back(CUiDriver::Act([this] { SecondPress(); }));
    steps.push_back(CUiDriver::Pass(10));
    steps.push_back(CUiDriver::Act([this] {
        EXPECT_GT(GetClipboardSize(plat::CF_HDROP), 0u);  // the item was chosen
        EXPECT_FALSE(PreviewShowing());
        EXPECT_EQ(Album()->m_preview.m_bVisible.load(), 0);
    }));
    steps.push_back(CloseScripted());
    Run({}, std::move(steps));
}

// "Turn right" chosen by the first press of a double-click over a
// neighbouring photo; the turn writes the photo as the window's busy work
// (held here, as a large photo's would take long). The second press, while
// the menu still closes or while the turn runs, leaves the selection on the
// turned photo, which is turned once.
TEST_F(AlbumSecondPress, ATurnsSecondPressLeavesTheSelection) {
    WriteGrid(".jpg");
    for (const bool duringTurn : {false, true}) {
        SCOPED_TRACE(duringTurn ? "the second press while the turn runs" : "while the menu closes");
        std::optional<uitest::CBusyWorkGate> gate;
        // Near the photo's top, so that the menu reaches down over its neighbours.
        std::vector<CUiDriver::Step> steps = MenuOfP30(50);
        steps.push_back(CUiDriver::Act([&] {
            CPhotoItem* under = nullptr;
            const plat::Point item = MenuItem(CSAlbumPhotoList::kRotateRight, &under);
            ASSERT_NE(under, nullptr);
            ASSERT_NE(under, Placed(u"p30"));
            gate.emplace([](int32_t percent) { return percent == 0; });
            FirstClick(item);
            if (!duringTurn)
                SecondPress();
        }));
        steps.push_back(CUiDriver::WaitFor([&] { return gate->Holding(); }));
        steps.push_back(CUiDriver::Act([&] {
            EXPECT_TRUE(window->IsBusy());
            if (duringTurn)
                SecondPress();
        }));
        steps.push_back(CUiDriver::Pass(3));
        steps.push_back(CUiDriver::Act([&] { gate->Release(); }));
        steps.push_back(CUiDriver::WaitFor([&] { return !window->IsBusy(); }));
        steps.push_back(CUiDriver::Pass(10));
        steps.push_back(CUiDriver::Act([&] {
            std::vector<std::u16string> selected;
            for (int32_t i = 0; i < Album()->m_list.ItemCount(); ++i)
                if (Album()->m_list.PhotoItem(i)->m_bSelected)
                    selected.emplace_back(Album()->m_list.PhotoItem(i)->m_szCaption);
            EXPECT_EQ(selected, std::vector<std::u16string>{u"p30"});
            EXPECT_FALSE(PreviewShowing());
        }));
        steps.push_back(CloseScripted());
        Run({}, std::move(steps));
        EXPECT_EQ(RunTool({"identify", "-format", "%wx%h", folder + "/p30.jpg"}).output, "48x64");
        EXPECT_EQ(RunTool({"identify", "-format", "%wx%h", folder + "/p31.jpg"}).output, "64x48");
        WritePhoto(folder + "/p30.jpg", 0x00FF00);
    }
}

}  // namespace
}  // namespace album_second_press_test
