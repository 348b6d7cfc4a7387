// The folder listing: every entry but "." and "..", sorted by name in
// code-unit order, folders marked, and a folder that cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/FolderList.h"
#include "platform/Path.h"
#include "tests/support/FileBytes.h"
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
