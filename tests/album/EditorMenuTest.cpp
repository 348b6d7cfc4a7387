// The fixed menu entry sets, read back from the menu.
#include <gtest/gtest.h>

#include <vector>

#include "album/EditorMenu.h"
#include "shell/AppData.h"
#include "ui/controls/Menu.h"

namespace {

// Separators become 0, so one comparison checks the ids, their order and where the separators
// stand.
std::vector<uint32_t> Ids(const CSMenu& menu) {
    std::vector<uint32_t> ids;
    for (size_t i = 0; i < menu.ItemCount(); ++i)
        ids.push_back(menu.Item(i)->separator ? 0 : menu.Item(i)->commandId);
    return ids;
}

// The sign is tested before the cast to size_t, since a negative result would turn into a huge
// index; an id not found gives nullptr.
const MenuItem* ById(const CSMenu& menu, uint32_t id) {
    const int32_t i = menu.FindItem(nullptr, id);
    return i >= 0 ? menu.Item(size_t(i)) : nullptr;
}

TEST(FillEditorMenu, EntriesPerKind) {
    // Kind 5 expects no ids, so the nine blend entries filled just before it must be gone.
    const struct {
        int32_t kind;
        std::vector<uint32_t> ids;
    } cases[] = {
        {kMenuBlend, {23000, 23001, 23002, 23005, 23006, 23007, 23008, 23009, 23010}},
        {kMenuMask, {23001, 23002, 0, 23012}},
        {kMenuSelection, {16001}},
        {kMenuEdit, {22001, 22002, 0, 22004, 22005}},
        {kMenuColour, {12001, 0, 12008, 11007}},
        {kMenuShape, {10012, 0, 13004, 0, 13013}},
        {kMenuTone, {11001, 11002, 11011, 11012, 0, 11006, 11007}},
        {kMenuImage, {10002, 10003, 10005, 10006, 10004, 0, 10008, 10012, 0, 10009, 10010}},
        {kMenuSavePrint, {20001, 20002}},
        {5, {}},
    };
    CSMenu menu;
    for (const auto& c : cases) {
        FillEditorMenu(&menu, kMenuBlend);  // a full menu first: every fill empties it
        FillEditorMenu(&menu, c.kind);
        EXPECT_EQ(Ids(menu), c.ids) << "kind " << c.kind;
    }
    // The loop ends on kind 5 with an empty menu, so the edit entries are filled again before
    // their enabled flags are read.
    FillEditorMenu(&menu, kMenuEdit);
    for (uint32_t id : {22001u, 22002u, 22004u, 22005u})
        EXPECT_EQ(ById(menu, id)->enabled, 0) << id;
}

TEST(FillEditorMenu, LanguagesCheckTheCurrentOneIgnoringCase) {
    CAppData& data = AppData();
    const auto savedLanguages = data.languages;
    // AppData() is shared with other tests, so both language fields are saved here and put back at
    // the end.
    std::u16string savedCurrent = data.currentLanguage;
    data.languages.resize(2);
    // The counts include the terminating zero: 7 letters and 1 for Deutsch, 8 and 1 for Francais.
    std::char_traits<char16_t>::copy(data.languages[0].name, u"Deutsch", 8);
    std::char_traits<char16_t>::copy(data.languages[1].name, u"Francais", 9);

    CSMenu menu;
    // Differs from languages[1] only in the case of its first letter; that entry has id 21501 + 1
    // = 21502.
    std::char_traits<char16_t>::copy(data.currentLanguage, u"francais", 9);
    FillEditorMenu(&menu, kMenuHelp);
    EXPECT_EQ(Ids(menu), (std::vector<uint32_t>{21004, 0, 21500, 21501, 21502, 0, 21006, 21003}));
    EXPECT_EQ(ById(menu, 21500)->checked, 0);
    EXPECT_EQ(ById(menu, 21501)->checked, 0);
    EXPECT_EQ(ById(menu, 21502)->checked, 1);

    // An empty current language moves the check mark to 21500, the entry ahead of the listed
    // languages.
    data.currentLanguage[0] = 0;
    FillEditorMenu(&menu, kMenuHelp);
    EXPECT_EQ(ById(menu, 21500)->checked, 1);
    EXPECT_EQ(ById(menu, 21502)->checked, 0);

    data.languages = savedLanguages;
    // size() + 1 copies the terminator too.
    std::char_traits<char16_t>::copy(data.currentLanguage, savedCurrent.c_str(), savedCurrent.size() + 1);
}

}  // namespace
