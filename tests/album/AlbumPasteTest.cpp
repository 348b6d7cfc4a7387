// The album's paste as a new picture and project opening, through the whole
// program on the headless backend: a picture another program offers on the
// clipboard enables the main menu's paste entry and becomes a new picture
// tab; a project file chosen in the open dialog opens in a tab named by the
// path it stores.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "album/AlbumPage.h"
#include "enlarger/EnlargerPage.h"
#include "imagecore/RecordFile.h"
#include "imagecore/support/TestDocuments.h"
#include "imagecore/support/TestPng.h"
#include "platform/ByteOrder.h"
#include "platform/Clipboard.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "shell/AlbumHooks.h"
#include "shell/EditorHooks.h"
#include "shell/FileDialogs.h"
#include "shell/support/AppFixture.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Menu.h"
#include "ui/support/DibBlocks.h"
#include "ui/support/FakeDesktopClipboard.h"

namespace album_paste_test {

namespace {

using Bytes = std::vector<uint8_t>;
using uitest::CUiDriver;

// Every sample is the same grey and takes three bytes a pixel, so a 40 by 30 picture has 3600
// bytes of rows. Only its size tells one picture from another, which is what the checks read.
Bytes Png(uint32_t w, uint32_t h) {
    testpng::Fixture f;
    f.width = w;
    f.height = h;
    f.rows.assign(size_t(w) * h * 3, 0x80);
    return testpng::Write(f);
}

// Counts the questions for a page's metadata.
class MetadataHooks : public IEditorHooks {
public:
    // The hooks in place before are kept and put back by the destructor, so two of these objects
    // must end in the reverse order of their making.
    MetadataHooks() { previous_ = InstallEditorHooks(this); }
    ~MetadataHooks() override { InstallEditorHooks(previous_); }
    CExifData* PageMetadata(CSTabPage*) override {
        // The question is answered with null, so a page gets no metadata; the count is all a test
        // needs to show whether anyone asked.
        ++asked;
        return nullptr;
    }
    int asked = 0;

private:
    IEditorHooks* previous_ = nullptr;
};

// Runs the whole program with the album registered and both clipboards under control: `desktop`
// stands for what other programs offer, and plat's clipboard is emptied before and after. Tests
// hand `Run` a list of steps, in which a wait must come before each step that uses what it waits
// for.
class AlbumPaste : public shelltest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The copy has to be taken before RegisterAlbum runs, so that TearDown gives the next test
        // the hooks as they were before the registration.
        savedHooks = MainAlbumHooks();
        RegisterAlbum();
        plat::EmptyClipboard();
    }
    void TearDown() override {
        // The base fixture is torn down first, while the album's hooks still stand; the saved ones
        // return only afterwards.
        AppFixture::TearDown();
        MainAlbumHooks() = savedHooks;
        plat::EmptyClipboard();
    }
    CSTabFrame* Tabs() { return window ? window->TabFrame() : nullptr; }
    // Null until the window exists and its album page has this type, so the tests wait for it
    // before their first step that uses the album.
    CSAlbumPage* Album() { return window ? dynamic_cast<CSAlbumPage*>(window->AlbumPage()) : nullptr; }
    CSTabPage* CurrentTab() { return Tabs() ? Tabs()->Page(Tabs()->Current()) : nullptr; }
    // The main menu, popped up by a click on its tile, once it has settled.
    // A click of its own: as the second of a double-click, after a menu closed, it would be nothing.
    void OpenMainMenu() {
        wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
        CSAlbumPage* album = Album();
        PanelItem* tile = album->m_panel.FindItem(CSAlbumPage::kTileMenu);
        ASSERT_NE(tile, nullptr);
        // The tile's rectangle is relative to the panel, so its centre is converted to a client
        // point before the mouse goes there. Edges at 10 and 50 give 30.
        const plat::Point p = driver->ClientPoint(
            &album->m_panel, plat::Point{(tile->rect.left + tile->rect.right) / 2, (tile->rect.top + tile->rect.bottom) / 2});
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
    }
    CSMenu* SettledMenu() {
        // A menu that is still opening or closing counts as none, which makes this usable as a
        // wait condition and keeps clicks away from entries that are still moving.
        CSMenu* menu = driver->TopModal<CSMenu>();
        return menu && menu->State() == CSMenu::kIdle ? menu : nullptr;
    }
    void ClickPasteEntry() {
        CSMenu* menu = SettledMenu();
        ASSERT_NE(menu, nullptr);
        // The entry is found by its command id and not by its place; a negative index means that
        // it is not in the menu. The click lands halfway across the menu, ten pixels below the
        // entry's top edge.
        const int32_t index = menu->FindItem(nullptr, 1101);
        ASSERT_GE(index, 0);
        const plat::Point p = driver->ClientPoint(menu, plat::Point{menu->Width() / 2, menu->Item(size_t(index))->top + 10});
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
    }
    bool PasteEntryEnabled() {
        // A missing menu and a missing entry both give false, as a disabled entry does. A test
        // expecting false must therefore wait for the settled menu first.
        CSMenu* menu = SettledMenu();
        const int32_t index = menu ? menu->FindItem(nullptr, 1101) : -1;
        return index >= 0 && menu->Item(size_t(index))->enabled;
    }
    // The command is posted as the menu would send it, without opening one. It takes effect later,
    // so a caller waits for the result; the album must exist already.
    void Dispatch(uint32_t command) { Album()->PostSpriteMessage(SM_MENU_ITEM, command, 0); }

    AlbumHooks savedHooks;
    uitest::CFakeDesktopClipboard desktop;
    CScriptedFileDialogs files;
};

TEST_F(AlbumPaste, APictureOnTheClipboardBecomesANewPictureTab) {
    // With this page registered the pasted picture opens in a real CEnlargerPage, whose document
    // the checks can read.
    RegisterEnlargerPage();
    desktop.offers["image/png"] = Png(40, 30);
    // Shared by two steps: the wait finds the page and the next step examines it. It lives outside
    // both lambdas because they capture it by reference.
    CEnlargerPage* page = nullptr;
    Run({}, {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
             CUiDriver::Act([this] { OpenMainMenu(); }),
             CUiDriver::WaitFor([this] { return SettledMenu() != nullptr; }),
             CUiDriver::Act([this] {
                 EXPECT_TRUE(PasteEntryEnabled());
                 ClickPasteEntry();
             }),
             CUiDriver::WaitFor([this, &page] {
                 page = dynamic_cast<CEnlargerPage*>(CurrentTab());
                 // The document is read only once both the algorithm thread and the page are idle,
                 // since the work on a new page goes on after its tab appears.
                 return page && !theAlgorithmThread.m_bBusy.load() && !page->m_bRunning;
             }),
             CUiDriver::Act([this, &page] {
                 // The album's own tab and the new one.
                 EXPECT_EQ(Tabs()->PageCount(), 2);
                 EXPECT_EQ(std::u16string(page->Title()), u"Pasted layer.jpg");
                 ASSERT_EQ(page->m_doc.layers.size(), 1u);
                 EXPECT_EQ(page->m_doc.layers[0]->pixels.width, 40u);
                 EXPECT_EQ(page->m_doc.layers[0]->pixels.height, 30u);
                 EXPECT_EQ(std::u16string(page->m_doc.layers[0]->name), u"Pasted layer");
                 EXPECT_TRUE(boxes.boxes.empty());
             }),
             Close()});
}

TEST_F(AlbumPaste, TheEntryIsDisabledWithoutAPictureAndAnotherDepthOpensNothing) {
    Run({}, {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
             CUiDriver::Act([this] { OpenMainMenu(); }),
             CUiDriver::WaitFor([this] { return SettledMenu() != nullptr; }),
             CUiDriver::Act([this] {
                 EXPECT_FALSE(PasteEntryEnabled());
                 driver->Key(plat::VK_ESCAPE);
             }),
             CUiDriver::WaitFor([this] { return driver->TopModal<CSMenu>() == nullptr; }),
             CUiDriver::Act([this] {
                 // The DIB starts out as a well-formed 4 by 4 picture. Offset 14 of a
                 // BITMAPINFOHEADER holds the bits per pixel, after the size, width, height and
                 // planes (4 + 4 + 4 + 2 bytes), so writing 8 there changes the declared depth and
                 // nothing else.
                 OwnedBitmap32 picture;
                 ASSERT_TRUE(testdib::MakePicture(&picture, 4, 4, [](uint32_t, uint32_t) { return uint8_t(255); }));
                 Bytes eight = testdib::MakeDib(picture, testdib::DibShape{});
                 plat::PutLE16(eight.data() + 14, 8);
                 ASSERT_TRUE(plat::SetClipboardData(plat::CF_DIB, eight.data(), eight.size()));
                 OpenMainMenu();
             }),
             CUiDriver::WaitFor([this] { return SettledMenu() != nullptr; }),
             CUiDriver::Act([this] {
                 // A DIB on the clipboard is enough to enable the entry. Its depth is judged only
                 // when it is pasted, so the refusal comes as a message after the click.
                 EXPECT_TRUE(PasteEntryEnabled());
                 ClickPasteEntry();
             }),
             CUiDriver::WaitFor([this] { return !boxes.boxes.empty(); }),
             CUiDriver::Act([this] {
                 EXPECT_EQ(boxes.boxes.size(), 1u);
                 EXPECT_EQ(boxes.boxes[0].text, u"This picture format cannot be pasted.");
                 EXPECT_EQ(Tabs()->PageCount(), 1);
             }),
             Close()});
}

TEST_F(AlbumPaste, ThePastedNameLiesInTheCurrentFolderOrHasNoFolderPart) {
    // No folder to start in: none is current. The fake page records the path it is handed.
    Redirect("ORBISCA_PICTURES_DIR", root + "/no-pictures");
    // The name ends in a slash, so the last check can form the expected path by plain
    // concatenation.
    const std::u16string folder = Home("photos/");
    std::filesystem::create_directories(plat::ToUtf8(folder));
    desktop.offers["image/png"] = Png(8, 6);
    std::vector<std::u16string> handed;
    // A wait condition that also records. It adds a path only in the call that returns true, so
    // each wait that uses it contributes one entry to `handed`.
    const auto handedPath = [this, &handed] {
        auto* page = dynamic_cast<shelltest::CFakeImagePage*>(CurrentTab());
        if (page)
            handed.push_back(page->exifPath);
        return page != nullptr;
    };
    Run({}, {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
             CUiDriver::Act([this] {
                 EXPECT_EQ(Album()->m_folderPage.CurrentNode(), nullptr);
                 Dispatch(1101);
             }),
             CUiDriver::WaitFor(handedPath),
             CUiDriver::Act([this, &folder] {
                 // Going back to the album also means that the current tab is no longer the first
                 // fake page, so the second wait cannot record that page again. The wait for three
                 // tabs, the album and two pictures, comes before it for the same reason.
                 Tabs()->SelectPage(Album(), false);
                 ASSERT_TRUE(Album()->m_folderPage.GoToPath(folder));
                 Dispatch(1101);
             }),
             CUiDriver::WaitFor([this] { return Tabs()->PageCount() == 3; }), CUiDriver::WaitFor(handedPath),
             Close()});
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0], u"Pasted layer.jpg");
    EXPECT_EQ(handed[1], folder + u"Pasted layer.jpg");
}

// Adds project files on disk to the paste fixture, which already supplies the scripted open dialog
// and the command sender.
class AlbumProject : public AlbumPaste {
protected:
    // A project file: the flag, the document, then `tail`.
    std::u16string WriteProject(const std::string& name, uint32_t flag, const Bytes& tail, size_t cutBy = 0) {
        CZKDoc doc;
        EXPECT_TRUE(testdoc::MakeDocument(&doc, 2, 9, 7));
        // The stored path has another folder and another extension than the file itself:
        // "tagged.zkdoc" stores "/elsewhere/tagged.jpg". A tab titled "tagged.jpg" can therefore
        // have its name only from inside the document.
        const std::u16string stored = u"/elsewhere/" + plat::FromUtf8(name) + u".jpg";
        plat::StrCopy(doc.path, kDocPathLength, stored);
        CRecordMemFile out;
        EXPECT_TRUE(out.Write(&flag, 4));
        EXPECT_EQ(doc.Serialize(&out, 0, 1), 1);
        Bytes bytes = out.Bytes();
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        // The cut is taken from the end, after the tail was added, so with an empty tail it falls
        // into the document. `cutBy` must not exceed the size, because the subtraction is
        // unsigned.
        bytes.resize(bytes.size() - cutBy);
        const std::u16string path = Home(name + ".zkdoc");
        EXPECT_TRUE(plat::WriteFileAtomic(path, bytes.data(), bytes.size()));
        return path;
    }
};

TEST_F(AlbumProject, ProjectFilesOpenInATabNamedByTheirStoredPath) {
    RegisterEnlargerPage();
    MetadataHooks hooks;
    // One tag item: id, unit, type, count, length, data.
    Bytes item(18 + 4, 0);
    // The item describes itself fully: id at 0, unit at 4 (left zero), type 2 for text at 8, count
    // at 10, length at 14, and from 18 on the four bytes of "Cam" with its closing zero.
    plat::PutLE32(item.data(), 0x010F);
    plat::PutLE16(item.data() + 8, 2);
    plat::PutLE32(item.data() + 10, 4);
    plat::PutLE32(item.data() + 14, 4);
    std::memcpy(item.data() + 18, "Cam", 4);
    // Three variants are queued: flag and tail, tail without the flag, and neither. Each must open
    // the same way.
    files.openAnswers = {{WriteProject("tagged", 1, item)}, {WriteProject("plain", 0, item)},
                         {WriteProject("bare", 0, {})}};
    // Counts the album as the first tab. The first project is awaited at two tabs, after which
    // this becomes 2 and the next is awaited at three.
    int opened = 1;
    std::vector<std::u16string> titles;
    std::vector<CUiDriver::Step> steps = {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; })};
    for (int i = 0; i < 3; ++i) {
        steps.push_back(CUiDriver::Act([this] { Dispatch(1102); }));
        steps.push_back(CUiDriver::WaitFor([this, &opened, &titles] {
            auto* page = dynamic_cast<CEnlargerPage*>(CurrentTab());
            // Without the tab count, the page of the project opened before would satisfy the wait
            // at once.
            if (Tabs()->PageCount() != opened + 1 || !page || theAlgorithmThread.m_bBusy.load() || page->m_bRunning)
                return false;
            ++opened;
            titles.push_back(page->Title());
            EXPECT_EQ(page->m_doc.layers.size(), 2u);
            EXPECT_EQ(page->m_doc.width, 9u);
            return true;
        }));
    }
    steps.push_back(CUiDriver::Act([this] { EXPECT_TRUE(boxes.boxes.empty()); }));
    steps.push_back(Close());
    Run({}, std::move(steps));
    EXPECT_EQ(titles, (std::vector<std::u16string>{u"tagged.jpg", u"plain.jpg", u"bare.jpg"}));
    EXPECT_EQ(files.openFilters, (std::vector<std::u16string>{u"*.zkdoc|*.zkdoc", u"*.zkdoc|*.zkdoc", u"*.zkdoc|*.zkdoc"}));
    // A picture tab has no place for the tag items: nobody is asked for one.
    EXPECT_EQ(hooks.asked, 0);
}

TEST_F(AlbumProject, ACutFileOrACancelOpensAndShowsNothing) {
    RegisterEnlargerPage();
    // Thirty bytes are missing from the end of the document itself, as there is no tail to lose.
    files.openAnswers = {{WriteProject("cut", 0, {}, 30)}};
    Run({}, {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
             CUiDriver::Act([this] { Dispatch(1102); }),
             CUiDriver::WaitFor([this] { return files.openAnswers.empty(); }),
             // The queue is empty now: the dialog answers Cancel.
             CUiDriver::Act([this] { Dispatch(1102); }),
             CUiDriver::WaitFor([this] { return files.openFilters.size() == 2; }), CUiDriver::Act([this] {
                 EXPECT_EQ(Tabs()->PageCount(), 1);
                 EXPECT_TRUE(boxes.boxes.empty());
             }),
             Close()});
}

}  // namespace

}  // namespace album_paste_test
