// The file dialog service: filter texts, the default extension, the question
// before replacing a file, several files and a folder through the scripted
// service.
#include <gtest/gtest.h>

#include "platform/File.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "support/TempFolder.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

// Fields are split at "|" and taken in pairs of description and patterns. Nothing after the double
// bar comes through, so two filters remain of this text, and a description without patterns gives
// none.
TEST(FileDialogFilter, ParsesPairsAndMatchesWithoutCase) {
    const std::vector<FileFilter> f = ParseFileFilter(u"JPEG files (*.jpg;*.JPEG)|*.jpg;*.JPEG|All|*.*||ignored|*.x");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].description, u"JPEG files (*.jpg;*.JPEG)");
    // The patterns within one filter are split at semicolons, while the description keeps its own
    // list as plain text.
    ASSERT_EQ(f[0].patterns.size(), 2u);
    EXPECT_TRUE(ParseFileFilter(u"Lonely description").empty());
    EXPECT_TRUE(ParseFileFilter(u"").empty());

    // The whole name has to match. "*" may stand for nothing, so ".jpg" passes; "jpg" lacks the
    // dot, and "c.jpg.png" and "x.jpgx" go on after the part that fits.
    const struct {
        const char16_t* name;
        bool jpeg;
    } cases[] = {{u"a.jpg", true},     {u"A.JPG", true},  {u"b.Jpeg", true},   {u"c.jpg.png", false},
                 {u"jpg", false},      {u".jpg", true},   {u"x.jpgx", false},  {u"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MatchesFileFilter(c.name, f[0]), c.jpeg) << plat::ToUtf8(c.name);
    EXPECT_TRUE(MatchesFileFilter(u"noext", f[1]) == false);  // "*.*" wants a dot
    EXPECT_TRUE(MatchesFileFilter(u"a.b", f[1]));
    // A filter without patterns lets every name through.
    EXPECT_TRUE(MatchesFileFilter(u"anything", FileFilter{}));
}

// Only a dot in the last part of the path counts as an extension, so the one in "/p.d" doesn't
// stop .jpg from being added. A path ending in a slash has no file name and stays as it is, as
// does a name when the default is empty.
TEST(FileDialogFilter, DefaultExtensionOnlyWhenMissing) {
    EXPECT_EQ(WithDefaultExtension(u"/p/photo", u"jpg"), u"/p/photo.jpg");
    EXPECT_EQ(WithDefaultExtension(u"/p/photo.png", u"jpg"), u"/p/photo.png");
    EXPECT_EQ(WithDefaultExtension(u"/p.d/photo", u"jpg"), u"/p.d/photo.jpg");
    EXPECT_EQ(WithDefaultExtension(u"/p/photo", u""), u"/p/photo");
    EXPECT_EQ(WithDefaultExtension(u"/p/", u"jpg"), u"/p/");
}

TEST(FileDialogService, SaveAsAsksBeforeReplacingAndCancelsWithoutAService) {
    TempFolder folder;
    const std::u16string existing = plat::FromUtf8(folder.Path() + "/old.jpg");
    ASSERT_TRUE(plat::WriteFileAtomic(existing, "x", 1));
    std::u16string path = u"unchanged";
    SaveAsRequest request;
    request.defaultExt = u"jpg";
    request.askOverwrite = true;
    // This has to run before the scripted dialogs are constructed below, since their constructor
    // is what installs the service. A cancelled call must not touch the caller's path.
    EXPECT_FALSE(ShowSaveAs(request, path));  // nothing installed: Cancel
    EXPECT_EQ(path, u"unchanged");

    uitest::CScriptedMessageBoxes boxes;
    CScriptedFileDialogs dialogs;
    // "old" becomes old.jpg, which exists: No asks again, the second name is new.
    dialogs.saveAnswers = {plat::FromUtf8(folder.Path() + "/old"), plat::FromUtf8(folder.Path() + "/new")};
    boxes.answers = {MB_RESULT_NO};
    ASSERT_TRUE(ShowSaveAs(request, path));
    EXPECT_EQ(path, plat::FromUtf8(folder.Path() + "/new.jpg"));
    // One question for two dialogs: old.jpg exists and is asked about, new.jpg does not and is
    // accepted at once.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNO);
    ASSERT_EQ(dialogs.saveRequests.size(), 2u);
    // The extension was added before the check for an existing file, so the second dialog opens
    // with old.jpg and not with the "old" that was typed.
    EXPECT_EQ(dialogs.saveRequests[1].initialName, existing);  // asked again with the refused name

    // Yes replaces; without askOverwrite nothing is asked.
    dialogs.saveAnswers = {existing};
    boxes.answers = {MB_RESULT_YES};
    ASSERT_TRUE(ShowSaveAs(request, path));
    EXPECT_EQ(path, existing);
    request.askOverwrite = false;
    dialogs.saveAnswers = {existing};
    ASSERT_TRUE(ShowSaveAs(request, path));
    // One box from the No above and one from the Yes; the save without askOverwrite added none.
    EXPECT_EQ(boxes.boxes.size(), 2u);
    EXPECT_FALSE(ShowSaveAs(request, path));  // the script is empty: Cancel
}

// The chosen file type gives a name without an extension its own; a typed
// extension stays; a type of no single extension falls back to the default.
TEST(FileDialogService, TheChosenTypeGivesTheExtension) {
    CScriptedFileDialogs dialogs;
    SaveAsRequest request;
    // The types count from 0. PNG gives its extension in lower case, TIFF gives the first of its
    // two, and "*.*" has none to give, so the default bmp is used.
    request.filter = u"PNG (*.png)|*.PNG|TIFF|*.tif;*.tiff|All|*.*|";
    request.defaultExt = u"bmp";
    // Type 7 lies past the end of the three filters and is handled like a type without an
    // extension: the default applies.
    const struct {
        const char16_t* typed;
        size_t type;
        const char16_t* expected;
    } cases[] = {{u"/p/a", 0, u"/p/a.png"},       {u"/p/a", 1, u"/p/a.tif"},     {u"/p/a", 2, u"/p/a.bmp"},
                 {u"/p/a.gif", 0, u"/p/a.gif"}, {u"/p/a", 7, u"/p/a.bmp"},     {u"/p.d/a", 1, u"/p.d/a.tif"}};
    for (const auto& c : cases) {
        dialogs.saveAnswers = {c.typed};
        dialogs.saveTypeAnswers = {c.type};
        std::u16string path;
        ASSERT_TRUE(ShowSaveAs(request, path));
        EXPECT_EQ(path, c.expected) << plat::ToUtf8(c.typed) << " " << c.type;
    }
    // Without a chosen type the request's first one counts.
    request.filterIndex = 1;
    dialogs.saveAnswers = {u"/p/b"};
    std::u16string path;
    ASSERT_TRUE(ShowSaveAs(request, path));
    EXPECT_EQ(path, u"/p/b.tif");

    // An extension is taken only from "*." followed by a single plain one. A second wildcard, a
    // fixed name or a double extension such as "*.tar.gz" gives an empty text.
    for (const auto& [pattern, ext] : std::vector<std::pair<std::u16string, std::u16string>>{
             {u"*.PNG", u"png"}, {u"*.*", u""}, {u"*", u""}, {u"*.jp?", u""}, {u"photo.jpg", u""}, {u"*.tar.gz", u""}})
        EXPECT_EQ(FilterExtension(FileFilter{u"", {pattern}}), ext) << plat::ToUtf8(pattern);
}

TEST(FileDialogService, OpenGivesSeveralFilesAndChooseFolderOne) {
    CScriptedFileDialogs dialogs;
    // The same two-file answer is queued twice, so the only difference between the calls is
    // whether several files are allowed.
    dialogs.openAnswers = {{u"/a/1.jpg", u"/a/2.jpg"}, {u"/a/1.jpg", u"/a/2.jpg"}};
    std::vector<std::u16string> paths;
    ASSERT_TRUE(ShowOpenFiles(u"JPEG|*.jpg|", u"/a", true, paths));
    EXPECT_EQ(paths.size(), 2u);
    ASSERT_TRUE(ShowOpenFiles(u"JPEG|*.jpg|", u"/a", false, paths));
    // When one file is wanted, the service keeps the first and drops the rest, whatever the dialog
    // returned.
    EXPECT_EQ(paths, std::vector<std::u16string>{u"/a/1.jpg"});
    EXPECT_EQ(dialogs.openFilters.size(), 2u);

    dialogs.folderAnswers = {u"/pictures/out"};
    std::u16string folder;
    ASSERT_TRUE(ShowChooseFolder(u"Output folder", u"/pictures", folder));
    EXPECT_EQ(folder, u"/pictures/out");
    EXPECT_FALSE(ShowChooseFolder(u"Output folder", u"/pictures", folder));
    // The second call found no answer left and was cancelled, but its title was recorded all the
    // same.
    EXPECT_EQ(dialogs.folderTitles.size(), 2u);
}

}  // namespace
