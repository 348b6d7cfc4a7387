// The search-scope dialog through EditSearchScope: a stored folder two
// levels down opens expanded and checked, only checked folders (not their
// sub-folders) are stored and saved, nothing checked is refused, and a
// stored folder that is gone is reported by its path.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "album/SearchScopeDlg.h"
#include "album/support/FolderFixture.h"
#include "platform/File.h"

namespace {

using albumtest::FolderFixture;

class SearchScopeTest : public FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        std::filesystem::create_directories(root / "photos/2019/summer");
        std::filesystem::create_directories(root / "photos/2020");
        saved = AppData().scopeFolders;
    }
    void TearDown() override {
        AppData().scopeFolders = saved;
        FolderFixture::TearDown();
    }
    void Store(const std::vector<std::u16string>& paths) {
        AppData().scopeFolders.clear();
        for (const std::u16string& p : paths) {
            ScopeFolder f{};
            plat::StrCopy(f.path, std::size(f.path), p);
            AppData().scopeFolders.push_back(f);
        }
    }
    std::vector<std::u16string> Scope() const {
        std::vector<std::u16string> out;
        for (const ScopeFolder& f : AppData().scopeFolders)
            out.emplace_back(f.path);
        return out;
    }
    CSearchScopeDlg* Dialog() { return dynamic_cast<CSearchScopeDlg*>(window->TopModal()); }
    CFolderNode* Find(CSearchScopeDlg& dialog, const std::u16string& path) {
        std::vector<CTreeNode*> pending(dialog.m_root.children.begin(), dialog.m_root.children.end());
        while (!pending.empty()) {
            auto* n = static_cast<CFolderNode*>(pending.back());
            pending.pop_back();
            if (n->GetPath() == path)
                return n;
            pending.insert(pending.end(), n->children.begin(), n->children.end());
        }
        return nullptr;
    }
    bool Shown(CSearchScopeDlg& dialog, const CFolderNode* node) {
        for (const TreeRow& row : dialog.m_tree.m_rows)
            if (row.node == node)
                return true;
        return false;
    }
    // Runs EditSearchScope while the steps act on its dialog, one at each idle moment.
    bool Edit(std::vector<uitest::CUiDriver::Step> steps) {
        steps.insert(steps.begin(), uitest::CUiDriver::WaitFor([&] { return Dialog() != nullptr; }));
        bool result = false;
        driver->RunLoop([&] { return (result = EditSearchScope()) ? 1 : 0; }, std::move(steps), [&] {
            if (Dialog())
                Dialog()->EndDialog(2);
        });
        return result;
    }

    std::vector<ScopeFolder> saved;
};

TEST_F(SearchScopeTest, AStoredFolderOpensCheckedAndOkStoresOnlyCheckedFolders) {
    MakeAlbum();
    ASSERT_NE(Go(Path("photos")), nullptr);  // config.dat keeps a current folder
    Store({Path("photos/2019/")});
    const bool ok = Edit({uitest::CUiDriver::Act([&] {
                              CSearchScopeDlg& d = *Dialog();
                              // Only fixed mounts: the stick is not offered.
                              ASSERT_EQ(d.m_root.children.size(), 1u);
                              CFolderNode* year = Find(d, Path("photos/2019/"));
                              ASSERT_NE(year, nullptr);
                              EXPECT_TRUE(year->checked);
                              EXPECT_TRUE(year->Parent()->expanded);
                              EXPECT_TRUE(Shown(d, year));
                              // Its sub-folder is checked by inheritance, and shown so.
                              ASSERT_EQ(year->children.size(), 1u);
                              EXPECT_TRUE(year->Child(0)->IsCheckedOrInherited());
                              // A click on a sub-folder of a checked one keeps it checked.
                              d.OnNodeClicked(year->Child(0));
                              EXPECT_TRUE(year->Child(0)->checked);
                              // Another folder clicked is checked as well.
                              d.OnNodeClicked(Find(d, Path("photos/2020/")));
                          }),
                          uitest::CUiDriver::Act([&] { driver->Key(plat::VK_RETURN); })});
    EXPECT_TRUE(ok);
    EXPECT_EQ(Scope(), (std::vector<std::u16string>{Path("photos/2019/"), Path("photos/2020/")}));
    ASSERT_EQ(boxes.boxes.size(), 1u);  // the restart notice
    // Saved: config.dat holds the new scope.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::ReadWholeFile(AppData().configPath, bytes));
    CAppData data;
    ASSERT_EQ(ParseConfig(bytes.data(), bytes.size(), data), 1);
    ASSERT_EQ(data.scopeFolders.size(), 2u);
    EXPECT_EQ(std::u16string(data.scopeFolders[1].path), Path("photos/2020/"));
}

TEST_F(SearchScopeTest, NothingCheckedIsRefusedAndCancelChangesNothing) {
    Store({Path("photos/2019/"), Path("gone/")});
    const bool ok = Edit({uitest::CUiDriver::Act([&] {
                              // The folder that is gone was reported with its path before the dialog showed.
                              ASSERT_EQ(boxes.boxes.size(), 1u);
                              EXPECT_NE(boxes.boxes[0].text.find(Path("gone/")), std::u16string::npos);
                              CSearchScopeDlg& d = *Dialog();
                              d.OnNodeClicked(Find(d, Path("photos/2019/")));  // unchecked now
                              d.OnOK();
                              EXPECT_EQ(boxes.boxes.size(), 2u);  // nothing checked: said, still open
                          }),
                          uitest::CUiDriver::Act([&] { driver->Key(plat::VK_ESCAPE); })});
    EXPECT_FALSE(ok);
    EXPECT_EQ(Scope(), (std::vector<std::u16string>{Path("photos/2019/"), Path("gone/")}));
    EXPECT_FALSE(std::filesystem::exists(plat::ToUtf8(AppData().configPath)));
}

TEST(CollectCheckedFolders, ACheckedFolderHidesItsSubFolders) {
    CFolderNode root;
    CFolderNode* top = CFolderNode::Make(u"/t/", u"t", CFolderNode::kFixed, nullptr);
    root.AppendChild(top);
    top->parent = nullptr;
    for (const char16_t* name : {u"a/", u"b/"})
        top->AppendChild(CFolderNode::Make(name, name, CFolderNode::kFolder, nullptr));
    top->Child(0)->AppendChild(CFolderNode::Make(u"in/", u"in", CFolderNode::kFolder, nullptr));
    top->Child(0)->SetCheckedTree(1);
    std::vector<std::u16string> out;
    CollectCheckedFolders(root, out);
    EXPECT_EQ(out, (std::vector<std::u16string>{u"/t/a/"}));
    EXPECT_TRUE(top->Child(0)->Child(0)->checked);
    root.ClearRecursive();
}

}  // namespace
