// The drawn file dialog on the headless window: the folder's sub-folders and
// the files its filter matches without regard to case, entering folders, and
// what OK gives in each mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/FileDialogSprite.h"
#include "support/TempFolder.h"
#include "ui/AnimationSetting.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Edit.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/support/ControlsFixture.h"

namespace {

using Mode = CFileDialogSprite::Mode;
using Names = std::vector<std::u16string>;

// SetUp fills a folder with names that differ in case and extension, and Open builds a dialog on
// it. The tests then set controls and call the handlers directly, with no message loop, and read
// the results from the dialog's members.
class FileDialogSprite : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        // The setting is held outside the fixture, so it outlasts the test; TearDown sets it to 1
        // for the tests that follow.
        SetAnimationSetting(0);
        root = plat::FromUtf8(folder.Path());
        // The hidden file matches *.jpg too, yet it is absent from the lists expected below: names
        // starting with a dot are left out.
        for (const char* name : {"b.JPG", "a.jpeg", "c.png", ".hidden.jpg"})
            ASSERT_TRUE(plat::WriteFileAtomic(plat::JoinPath(root, plat::FromUtf8(name)), "x", 1));
        std::filesystem::create_directories(folder.Path() + "/sub/inner");
        std::filesystem::create_directories(folder.Path() + "/Album");
    }
    void TearDown() override {
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
    }
    // The order matters: the template creates the controls, then mode, filters and folder are set,
    // and only then does OnInitDialog fill the lists from them. A folder set later would not be in
    // the lists the tests read straight after.
    std::unique_ptr<CFileDialogSprite> Open(Mode mode, const std::u16string& filter = u"JPEG|*.jpg;*.jpeg|All|*.*|") {
        auto d = std::make_unique<CFileDialogSprite>();
        plat::Rect rect{};
        EXPECT_EQ(d->CreateFromTemplate(CFileDialogSprite::kTemplateId, rect), 1) << plat::ToUtf8(d->LastError());
        d->m_mode = mode;
        d->m_filters = ParseFileFilter(filter);
        d->m_folder = root;
        EXPECT_TRUE(d->OnInitDialog());
        return d;
    }
    static void Type(CFileDialogSprite& d, const char16_t* text) {
        dynamic_cast<CEditSprite*>(d.GetControl(CFileDialogSprite::kNameEdit))->SetText(text);
    }

    TempFolder folder;
    std::u16string root;
};

TEST_F(FileDialogSprite, ListsFoldersAndTheFilesTheFilterMatches) {
    auto d = Open(Mode::kSave);
    // The parent entry comes first, then the sub-folders by name. Row 0 is therefore "..", row 1
    // Album and row 2 sub, the numbers passed to SelectRow in these tests.
    EXPECT_EQ(d->m_folders, (Names{u"..", u"Album", u"sub"}));
    EXPECT_EQ(d->m_files, (Names{u"a.jpeg", u"b.JPG"}));
    // Filters count from 0, so 1 is the "All" pair, which lets c.png in.
    d->ChooseFilter(1);
    EXPECT_EQ(d->m_files, (Names{u"a.jpeg", u"b.JPG", u"c.png"}));

    // Double-clicking a folder enters it; ".." goes back up.
    SpriteMessage m;
    m.code = SM_TREE_DBLCLK;
    m.data = d->GetControl(CFileDialogSprite::kFolderList);
    auto* folders = dynamic_cast<CFlatSimpleList*>(d->GetControl(CFileDialogSprite::kFolderList));
    folders->SelectRow(2, false, false);
    d->OnSpriteMessage(&m);
    EXPECT_EQ(d->m_folder, plat::JoinPath(root, u"sub"));
    EXPECT_EQ(d->m_folders, (Names{u"..", u"inner"}));
    folders->SelectRow(0, false, false);
    d->OnSpriteMessage(&m);
    EXPECT_EQ(d->m_folder, root);
    // A folder that can't be shown gives false and leaves the current one in place.
    EXPECT_FALSE(d->ShowFolder(plat::JoinPath(root, u"missing")));
    EXPECT_EQ(d->m_folder, root);
}

TEST_F(FileDialogSprite, OkGivesThePathsOfEachMode) {
    auto save = Open(Mode::kSave);
    Type(*save, u"sub");  // a folder is entered
    save->OnOK();
    // The end code stays 0 while the dialog is open and becomes 1 once OK accepts the input.
    EXPECT_EQ(save->m_nEndCode.load(), 0);
    EXPECT_EQ(save->m_folder, plat::JoinPath(root, u"sub"));
    Type(*save, u"result");
    save->OnOK();
    EXPECT_EQ(save->m_nEndCode.load(), 1);
    // The name is joined to the folder just entered, and the dialog itself adds no extension.
    EXPECT_EQ(save->m_result, Names{plat::JoinPath(root, u"sub/result")});

    auto open = Open(Mode::kOpen);
    // With this set, the name field is read as a list split at semicolons, and the blank after
    // each one is dropped.
    open->m_bSeveral = true;
    Type(*open, u"a.jpeg; missing.jpg");
    open->OnOK();
    EXPECT_EQ(open->m_nEndCode.load(), 0);  // every file must exist
    Type(*open, u"a.jpeg; b.JPG");
    open->OnOK();
    EXPECT_EQ(open->m_result, (Names{plat::JoinPath(root, u"a.jpeg"), plat::JoinPath(root, u"b.JPG")}));

    auto choose = Open(Mode::kFolder);
    EXPECT_TRUE(choose->m_files.empty());
    // In folder mode OK takes the selected row, here Album, as the answer and does not enter it.
    dynamic_cast<CFlatSimpleList*>(choose->GetControl(CFileDialogSprite::kFolderList))->SelectRow(1, false, false);
    choose->OnOK();
    EXPECT_EQ(choose->m_result, Names{plat::JoinPath(root, u"Album")});
}

// A picture of the save-as dialog, for a person to look at; written only when
// ORBISCA_WRITE_SHOTS names a folder.
TEST_F(FileDialogSprite, Shot) {
    // ControlsFixture supplies the folder, and an empty one skips the test so that ordinary runs
    // write no picture.
    if (ShotsFolder().empty())
        GTEST_SKIP() << "ORBISCA_WRITE_SHOTS not set";
    auto d = Open(Mode::kSave);
    Type(*d, u"beach");
    d->m_nAlpha = 255;
    d->SetVisible(true);
    SaveShot(d->m_rect, "file-dialog.png");
    d->Detach();
}

}  // namespace
