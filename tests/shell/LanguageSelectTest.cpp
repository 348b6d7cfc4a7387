// Language selection: the files listed beside the program, the stored choice
// matched ignoring case, the overlay that a bad file leaves untouched, the
// checked formats of translated texts, and the answers of SetLanguage and
// SetSkin.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "imagecore/OwnedString.h"
#include "platform/File.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "shell/AppData.h"
#include "shell/LanguageSelect.h"
#include "shell/RegistrySettings.h"
#include "shell/support/ShellHome.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ResourceFixtures.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace shelltest {
namespace {

namespace fs = std::filesystem;

// The string table and the program folder are global, so SetUp saves both and puts in a small
// English table and a folder of the test's own, and TearDown restores them. In between, the tests
// write language files with Language, load them, and look at the texts through Text.
class LanguageSelectTest : public ShellHome {
protected:
    void SetUp() override {
        ShellHome::SetUp();
        CUIResources& res = UIResources();
        savedProgram = res.programFolder;
        // The entries are copied out before Clear, because TearDown rebuilds the table from these
        // copies.
        for (size_t i = 0; i < res.stringTable.Count(); ++i)
            savedTable.push_back(res.stringTable.At(i));
        res.programFolder = plat::FromUtf8(root + "/program");
        localize = root + "/program/basic/Localize";
        fs::create_directories(localize);
        res.stringTable.Clear();
        res.stringTable.AddText(u"hello", u"Hello");
        res.stringTable.AddText(u"samesavepreset", u"A preset named \"%s\" already exists.");
        res.stringTable.AddText(u"restartTosee", u"Restart the program to see the change.");
        res.stringTable.AddText(u"unexpect", u"An unexpected error occurred.");
        // Entries are added in no particular order, so each refill of the table in these tests
        // ends with a Sort before anything is looked up.
        res.stringTable.Sort();
    }
    void TearDown() override {
        CUIResources& res = UIResources();
        res.programFolder = savedProgram;
        res.stringTable.Clear();
        for (const StringTableEntry& e : savedTable)
            res.stringTable.AddText(e.key, e.text);
        res.stringTable.Sort();
        // The base class goes last, in the reverse order of SetUp.
        ShellHome::TearDown();
    }
    // Each line has the form "key"="text", quotes included; the tests leave a quote out when they
    // want a malformed file.
    void Language(const std::string& file, const std::vector<std::u16string>& lines) {
        ASSERT_TRUE(restest::WriteBytes(localize + "/" + file, restest::TableFile(lines)));
    }
    static std::vector<std::u16string> Names(const std::vector<LanguageEntry>& list) {
        std::vector<std::u16string> names;
        for (const LanguageEntry& e : list)
            names.push_back(e.name);
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A missing key gives a null pointer, from which no string may be built; the marker lets a
    // test expect the absence of a text.
    std::u16string Text(const char16_t* key) { return LookupText(key) ? LookupText(key) : u"<none>"; }

    std::string localize;
    std::u16string savedProgram;
    std::vector<StringTableEntry> savedTable;
    uitest::CScriptedMessageBoxes boxes;
};

// Three entries must be passed over: a name that is nothing but the extension, another extension,
// and a folder whose name ends in .txt.
TEST_F(LanguageSelectTest, LanguageFilesAreListedByName) {
    Language("x.txt", {u"\"hello\"=\"X\""});
    Language("Deutsch.txt", {u"\"hello\"=\"Hallo\""});
    Language(".txt", {u"\"hello\"=\"none\""});
    Language("notes.md", {u"\"hello\"=\"none\""});
    fs::create_directories(localize + "/folder.txt");
    // The list starts with one entry to show that files are appended and what the caller already
    // had is kept.
    std::vector<LanguageEntry> list(1);
    plat::StrCopy(list[0].name, 256, u"kept");
    ListLanguageFiles(list);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"Deutsch", u"kept", u"x"}));
    for (const LanguageEntry& e : list) {
        if (std::u16string(e.name) == u"x") {
            // The name loses its extension, but the path keeps it, since the file is opened
            // through the path.
            EXPECT_EQ(plat::ToUtf8(e.path), localize + "/x.txt");
        }
    }
}

TEST_F(LanguageSelectTest, TheStoredNameMatchesIgnoringCase) {
    Language("Deutsch.txt", {u"\"hello\"=\"Hallo\"", u"\"unknown\"=\"ignored\""});
    ASSERT_EQ(RegWriteString(kRegProgram, kRegLanguage, u"deutsch"), 1);
    std::vector<LanguageEntry> list;
    EXPECT_EQ(LoadLanguage(list), 1);
    EXPECT_EQ(Text(u"hello"), u"Hallo");
    // The file is laid over the built-in table: keys it doesn't mention keep their English text.
    EXPECT_EQ(Text(u"unexpect"), u"An unexpected error occurred.");
    // A key that the built-in table lacks is ignored, not added.
    EXPECT_EQ(Text(u"unknown"), u"<none>");
    // The name is kept as it was stored, "deutsch", and not as the file spells it.
    EXPECT_EQ(std::u16string(AppData().currentLanguage), u"deutsch");
}

TEST_F(LanguageSelectTest, TheMachineChoiceServesWhenTheUserHasNone) {
    Language("Dansk.txt", {u"\"hello\"=\"Hej\""});
    // Only the machine's settings are written here; the user's have no language, so the lookup
    // falls through to them.
    ASSERT_TRUE(plat::MachineSettings().WriteString(kRegProgram, kRegLanguage, u"Dansk"));
    std::vector<LanguageEntry> list;
    EXPECT_EQ(LoadLanguage(list), 1);
    EXPECT_EQ(Text(u"hello"), u"Hej");
}

TEST_F(LanguageSelectTest, WithoutAMatchingFileTheBuiltInTextsStay) {
    Language("Deutsch.txt", {u"\"hello\"=\"Hallo\""});
    for (const char16_t* stored : {u"", u"Klingon"}) {
        ASSERT_EQ(RegWriteString(kRegProgram, kRegLanguage, stored), 1);
        std::vector<LanguageEntry> list;
        // Finding no file for the stored name is not a failure: the result is 1, the list is still
        // filled, and the current language is left empty.
        EXPECT_EQ(LoadLanguage(list), 1);
        EXPECT_EQ(list.size(), 1u);
        EXPECT_EQ(Text(u"hello"), u"Hello");
        EXPECT_EQ(AppData().currentLanguage[0], 0);
    }
}

TEST_F(LanguageSelectTest, AFileWithAMalformedLineChangesNothing) {
    // The second line lacks its closing quote, while the lines before and after it are well
    // formed.
    Language("Broken.txt", {u"\"hello\"=\"Hallo\"", u"\"unexpect\"=\"Fehler", u"\"restartTosee\"=\"Neu\""});
    ASSERT_EQ(RegWriteString(kRegProgram, kRegLanguage, u"Broken"), 1);
    std::vector<LanguageEntry> list;
    EXPECT_EQ(LoadLanguage(list), 0);
    EXPECT_EQ(Text(u"hello"), u"Hello");
    // Neither good line may take effect, so the file has to be checked to its end before the first
    // text is replaced; otherwise the user would see two languages mixed.
    EXPECT_EQ(Text(u"restartTosee"), u"Restart the program to see the change.");
    // Nor does a file that cannot be read.
    LanguageEntry missing;
    plat::StrCopy(missing.path, 512, plat::FromUtf8(localize + "/gone.txt"));
    EXPECT_EQ(ApplyLanguageFile(missing), 0);
}

TEST_F(LanguageSelectTest, TranslatedFormatsAreCheckedBeforeUse) {
    const std::u16string english = u"A preset named \"%s\" already exists.";
    // The one argument passed is a string, so only a single %s fits. %d would read it as a number,
    // a second %s would read an argument that isn't there, and %n would write through a pointer.
    const struct {
        std::u16string translated;
        std::u16string shown;
    } cases[] = {
        {u"Es gibt schon \"%s\".", u"Es gibt schon \"Web\"."},
        {u"Es gibt schon %d.", u"A preset named \"Web\" already exists."},
        {u"Es gibt schon %s und %s.", u"A preset named \"Web\" already exists."},
        {u"Es gibt schon %n.", u"A preset named \"Web\" already exists."},
    };
    for (const auto& c : cases) {
        // The table is built afresh in each pass, because the overlay of the previous row would
        // otherwise still be in it.
        UIResources().stringTable.Clear();
        UIResources().stringTable.AddText(u"samesavepreset", english);
        UIResources().stringTable.Sort();
        Language("L.txt", {u"\"samesavepreset\"=\"" + c.translated + u"\""});
        LanguageEntry entry;
        plat::StrCopy(entry.path, 512, plat::FromUtf8(localize + "/L.txt"));
        ASSERT_EQ(ApplyLanguageFile(entry), 1);
        // The overlay takes the text as it is, even with a bad format. The check comes in
        // FormatText, which falls back to the English format it is given.
        EXPECT_EQ(Text(u"samesavepreset"), c.translated);
        EXPECT_EQ(FormatText(u"samesavepreset", english, u"Web"), c.shown) << plat::ToUtf8(c.translated);
    }
}

TEST_F(LanguageSelectTest, SetLanguageAndSetSkinSayWhetherTheChoiceWasStored) {
    std::vector<LanguageEntry> list;
    boxes.answers = {MB_RESULT_OK};
    // The list is empty here, so the choice is stored without being compared with the files found.
    EXPECT_EQ(SetLanguage(list, u"Deutsch"), MB_RESULT_OK);
    EXPECT_EQ(std::u16string(AppData().currentLanguage), u"Deutsch");
    EXPECT_EQ(plat::UserSettings().GetString(kRegProgram, kRegLanguage, u""), u"Deutsch");
    EXPECT_EQ(SetSkin(u"dark"), 1);
    EXPECT_EQ(plat::UserSettings().GetString(kRegProgram, kRegSkin, u""), u"dark");

    // A store that cannot be written.
    ASSERT_TRUE(plat::WriteFileAtomic(Home("blocked"), "x", 1));
    plat::UserSettings().SetPath(Home("blocked/settings.conf"));
    // The answer is the box's result and is the same as when the store worked; only the text of
    // the box tells the two cases apart.
    EXPECT_EQ(SetLanguage(list, u"Dansk"), MB_RESULT_OK);
    EXPECT_EQ(SetSkin(nullptr), 1);
    // The loop below indexes four boxes, so a wrong count must end the test here.
    ASSERT_EQ(boxes.boxes.size(), 4u);
    const struct {
        const char16_t* text;
        int32_t icon;
    } expected[] = {
        {u"Restart the program to see the change.", MB_ICON_INFORMATION},
        {u"Restart the program to see the change.", MB_ICON_INFORMATION},
        {u"An unexpected error occurred.", MB_ICON_INFORMATION},
        {u"An unexpected error occurred.", MB_ICON_ERROR},
    };
    // The boxes come in call order: language and skin stored, then language and skin refused. On
    // failure only the skin's box changes to the error icon.
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(boxes.boxes[i].text, expected[i].text) << i;
        EXPECT_EQ(boxes.boxes[i].icon, expected[i].icon) << i;
        EXPECT_EQ(boxes.boxes[i].buttons, MB_BUTTONS_OK) << i;
    }
}

TEST(OwnedStrings, FreeStringPairsFreesEveryPart) {
    std::vector<OwnedStringPair*> pairs;
    for (const char16_t* key : {u"a", u"b"}) {
        auto* pair = new OwnedStringPair;
        SetOwnedString(&pair->key, key);
        SetOwnedString(&pair->text, u"text");
        pairs.push_back(pair);
    }
    // A pair whose two strings were left unset must be freed like the others.
    pairs.push_back(new OwnedStringPair);  // neither key nor text
    FreeStringPairs(pairs);
    EXPECT_TRUE(pairs.empty());
    // clear() alone would keep the vector's storage; a capacity of 0 shows that it was given back
    // as well.
    EXPECT_EQ(pairs.capacity(), 0u);
}

}  // namespace
}  // namespace shelltest
