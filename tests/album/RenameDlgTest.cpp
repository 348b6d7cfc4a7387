// The rename and convert dialog on files the test makes: plain and
// case-only renames, refused targets, conversions read back by ImageMagick,
// several files beside an existing result, and the busy percentages.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "album/RenameDlg.h"
#include "imagecore/support/ExifBlocks.h"
#include "platform/Text.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/Edit.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace rename_dlg_test {

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteJpeg(const fs::path& path) {
    const std::vector<uint8_t> bytes = testexif::PlainJpeg(40, 24);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}
// The size ImageMagick reads from a file we wrote.
std::string Identify(const fs::path& path) {
    const ToolResult r = RunTool({"identify", "-format", "%m %wx%h", path.string()});
    return r.exitCode == 0 ? r.output : "unreadable: " + r.output;
}

class RenameDlgTest : public uitest::ControlsFixture {
protected:
    void TearDown() override {
        dialog.reset();  // before the window it lived on
        ControlsFixture::TearDown();
    }
    // Runs the dialog on the paths; `name` typed into the edit unless empty,
    // `menu` a format command picked first (0 none).
    void Run(const std::vector<fs::path>& paths, const std::u16string& name, uint32_t menu = 0,
             bool removeSource = false) {
        dialog = std::make_unique<CRenameDlg>();
        for (const fs::path& p : paths) {
            RenameEntry e;
            plat::StrCopy(e.path, std::size(e.path), plat::FromUtf8(p.string()));
            plat::StrCopy(e.name, std::size(e.name), plat::FromUtf8(p.stem().string()));
            dialog->m_entries.push_back(e);
        }
        plat::Rect rect{};
        ASSERT_EQ(dialog->CreateFromTemplate(CRenameDlg::kTemplate, rect), 1);
        code = driver->RunModal(*dialog, {[&] {
                                    boxVisible = dialog->GetControl(CRenameDlg::kRemoveBox)->m_bVisible.load();
                                    if (menu) {
                                        SpriteMessage m{};
                                        m.code = SM_MENU_ITEM;
                                        m.wparam = menu;
                                        dialog->OnSpriteMessage(&m);
                                    }
                                    if (!name.empty())
                                        dialog->GetControl(CRenameDlg::kNameEdit)->SetValue(name.c_str());
                                    if (removeSource)
                                        static_cast<CSCheckBox*>(dialog->GetControl(CRenameDlg::kRemoveBox))
                                            ->m_nChecked = 1;
                                    dialog->OnOK();
                                }});
        dialog->Detach();
    }
    TempFolder dir;
    fs::path root = fs::path(dir.Path());
    std::unique_ptr<CRenameDlg> dialog;
    uitest::CScriptedMessageBoxes boxes;
    int32_t code = 0;
    bool boxVisible = false;
};

TEST_F(RenameDlgTest, PlainRenameKeepsBytesAndExtension) {
    WriteJpeg(root / "a.jpg");
    const std::string bytes = Read(root / "a.jpg");
    Run({root / "a.jpg"}, u"holiday");
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(boxVisible);
    EXPECT_EQ(Names(root), std::set<std::string>{"holiday.jpg"});
    EXPECT_EQ(Read(root / "holiday.jpg"), bytes);
    EXPECT_TRUE(boxes.boxes.empty());

    // "jpeg" stays "jpeg" for JPEG.
    WriteJpeg(root / "x.jpeg");
    Run({root / "x.jpeg"}, u"y");
    EXPECT_TRUE(fs::exists(root / "y.jpeg"));
}

// The name shown is the file's whole name, at and above the length one may
// type: OK with a new format keeps it.
TEST_F(RenameDlgTest, ALongNameIsKeptWhole) {
    for (size_t length : {200, 230}) {
        const std::string stem(length, 'n');
        WriteJpeg(root / (stem + ".jpg"));
        Run({root / (stem + ".jpg")}, u"", CRenameDlg::kMenuPng);
        EXPECT_EQ(Identify(root / (stem + ".png")), "PNG 40x24") << length;
        EXPECT_EQ(Names(root), (std::set<std::string>{stem + ".jpg", stem + ".png"})) << length;
        fs::remove_all(root);
        fs::create_directories(root);
    }
}

TEST_F(RenameDlgTest, ACaseOnlyRenameIsDone) {
    WriteJpeg(root / "a.jpg");
    Run({root / "a.jpg"}, u"A");
    EXPECT_EQ(Names(root), std::set<std::string>{"A.jpg"});
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(RenameDlgTest, AnExistingTargetFailsAndKeepsBothFiles) {
    WriteJpeg(root / "a.jpg");
    std::ofstream(root / "b.jpg") << "mine";
    Run({root / "a.jpg"}, u"b");
    EXPECT_EQ(code, 1);  // the dialog closes after a run all the same
    EXPECT_EQ(Read(root / "b.jpg"), "mine");
    EXPECT_TRUE(fs::exists(root / "a.jpg"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(RenameDlgTest, ConvertsToBmpAndPng) {
    const struct {
        uint32_t menu;
        const char *file, *format;
    } cases[] = {{CRenameDlg::kMenuBmp, "p.bmp", "BMP3 40x24"}, {CRenameDlg::kMenuPng, "q.png", "PNG 40x24"}};
    for (const auto& c : cases) {
        WriteJpeg(root / "a.jpg");
        Run({root / "a.jpg"}, plat::FromUtf8(fs::path(c.file).stem().string()), c.menu);
        EXPECT_TRUE(boxVisible == false);  // shown only once a format differs; read before the pick
        EXPECT_EQ(Identify(root / c.file), c.format);
        EXPECT_TRUE(fs::exists(root / "a.jpg"));  // the source stays
        fs::remove(root / c.file);
    }
    // With the box set the source goes, after its result is complete.
    Run({root / "a.jpg"}, u"r", CRenameDlg::kMenuPng, true);
    EXPECT_EQ(Names(root), std::set<std::string>{"r.png"});
}

TEST_F(RenameDlgTest, SeveralFilesBesideAnExistingResult) {
    std::ofstream(root / "a.jpg") << "the user's";
    ASSERT_EQ(RunTool({"convert", "-size", "8x6", "xc:red", (root / "a.png").string()}).exitCode, 0);
    ASSERT_EQ(RunTool({"convert", "-size", "8x6", "xc:blue", (root / "b.bmp").string()}).exitCode, 0);
    WriteJpeg(root / "c.jpg");
    Run({root / "a.png", root / "b.bmp", root / "c.jpg"}, u"", 0, true);
    EXPECT_TRUE(boxVisible);
    // a.png would land on the user's a.jpg: it fails and stays.
    EXPECT_EQ(Read(root / "a.jpg"), "the user's");
    EXPECT_TRUE(fs::exists(root / "a.png"));
    EXPECT_EQ(Identify(root / "b.jpg"), "JPEG 8x6");
    EXPECT_FALSE(fs::exists(root / "b.bmp"));
    EXPECT_TRUE(fs::exists(root / "c.jpg"));
    EXPECT_EQ(dialog->m_percents, (std::vector<int32_t>{33, 66, 100}));
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(Names(root), (std::set<std::string>{"a.jpg", "a.png", "b.jpg", "c.jpg"}));  // no temporary left
}

}  // namespace

}  // namespace rename_dlg_test
