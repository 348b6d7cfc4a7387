// The folder listing: every entry but "." and "..", sorted by name in
// code-unit order, folders marked, and a folder that cannot be opened. Both
// listings give names that open the same file again, UTF-8 or not.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/FolderList.h"
#include "platform/FolderScan.h"
#include "platform/Path.h"
#include "tests/support/FileBytes.h"
#include "tests/support/Namesakes.h"
#include "tests/support/TempFolder.h"

TEST(FolderList, SortedByNameWithFoldersMarked) {
    TempFolder folder;
    const std::string root = folder.Path();
    for (const char* name : {"b.jpg", "B.jpg", "a", "\xC3\xA9t\xC3\xA9.png", "z.d"})
        ASSERT_TRUE(WriteBytes(root + "/" + name, {1}));
    ASSERT_EQ(mkdir((root + "/sub.dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + "/sub.dir").c_str(), (root + "/link").c_str()), 0);
    std::vector<plat::FolderEntry> entries;
    ASSERT_TRUE(plat::ListFolder(plat::FromNativePath(root), entries));
    std::vector<std::u16string> names;
    for (const plat::FolderEntry& e : entries) {
        names.push_back(e.name);
        EXPECT_EQ(e.isFolder, e.name == u"sub.dir" || e.name == u"link") << plat::ToNativePath(e.name);
    }
    EXPECT_EQ(names, (std::vector<std::u16string>{u"B.jpg", u"a", u"b.jpg", u"link", u"sub.dir", u"z.d", u"\u00e9t\u00e9.png"}));
}

TEST(FolderList, UnlistableFolderGivesFalseAndNothing) {
    std::vector<plat::FolderEntry> entries{{u"stale", false}};
    EXPECT_FALSE(plat::ListFolder(u"/nonexistent/folder", entries));
    EXPECT_TRUE(entries.empty());
}

// The Latin-1 name and its U+FFFD namesake are two entries of both listings,
// each naming its own file again through the native form.
TEST(FolderList, NamesThatAreNotUtf8KeepTheirBytes) {
    TempFolder folder;
    const std::string root = folder.Path();
    ASSERT_TRUE(namesakes::Write(root, ".jpg", {'L'}, {'R'}));
    std::vector<plat::FolderEntry> listed;
    ASSERT_TRUE(plat::ListFolder(plat::FromNativePath(root), listed));
    std::vector<plat::FolderStat> scanned;
    ASSERT_TRUE(plat::ScanFolder(plat::FromNativePath(root + "/"), scanned));
    std::vector<std::u16string> names;
    for (const plat::FolderEntry& e : listed)
        names.push_back(e.name);
    for (const plat::FolderStat& e : scanned)
        names.push_back(e.name);
    ASSERT_EQ(names.size(), 4u);
    std::vector<std::string> contents;
    for (const std::u16string& name : names)
        contents.push_back(ReadText(plat::ToNativePath(plat::FromNativePath(root) + u"/" + name)));
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{"L", "L", "R", "R"}));
    EXPECT_NE(names[0], names[1]);
}
