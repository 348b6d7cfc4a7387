/*
 * Fills a popup menu with the entries of one menu kind. FillEditorMenu releases the menu, then
 * picks the kind's table of command ids, caption keys, letters and icon indexes; AddAll hands the
 * rows in order to Add, which looks up each caption and chooses between an entry with an image and
 * one without. The help menu also takes the language list and the current choice from the
 * application data.
 */
#include "album/EditorMenu.h"

#include "platform/Text.h"
#include "shell/AppData.h"
#include "shell/MenuImages.h"
#include "ui/controls/Menu.h"
#include "ui/resources/StringTable.h"

namespace {

// In a separator row the other fields go unread, hence their null pointers.
struct Entry {
    uint32_t id;         // 0: a separator
    const char16_t* key;  // caption key
    const char16_t* letter;
    int icon;            // index in the menu icons, -1 none
};

// The shortcut reaches the menu only on the path without an image; the one caller that passes it
// uses icon -1.
void Add(CSMenu* menu, const Entry& e, const char16_t* shortcut = nullptr) {
    if (!e.id) {
        menu->AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    // An index that yields no bitmap is not an error: the entry falls through to the plain text
    // form below.
    if (e.icon >= 0)
        if (const Bitmap32* image = MenuImageList().At(size_t(e.icon))) {
            menu->AddItemWithImage(e.letter, e.id, LookupText(e.key), image);
            return;
        }
    menu->AddItem(e.letter, e.id, LookupText(e.key), nullptr, shortcut, nullptr);
}

void AddAll(CSMenu* menu, std::initializer_list<Entry> entries) {
    for (const Entry& e : entries)
        Add(menu, e);
}

}  // namespace

void FillEditorMenu(CSMenu* menu, int32_t kind) {
    if (!menu)
        return;
    // Runs before the kind is examined, so an unknown kind also releases the menu and then adds
    // nothing.
    menu->Release(0);
    switch (kind) {
    case kMenuImage:
        AddAll(menu, {{10002, u"menuRotateRight", u"R", -1}, {10003, u"menuRotateLeft", u"L", -1},
                      {10005, u"menuFlipH", u"H", -1}, {10006, u"menuFlipV", u"V", -1},
                      {10004, u"menuRotateFree", nullptr, -1}, {0, nullptr, nullptr, -1},
                      {10008, u"menuFreeCrop", nullptr, 2}, {10012, u"menuShape", nullptr, 4},
                      {0, nullptr, nullptr, -1}, {10009, u"menuImageSize", u"S", 3},
                      {10010, u"menuExtendCavas", u"C", -1}});
        break;
    case kMenuTone:
        AddAll(menu, {{11001, u"menuExAutoLevel", u"L", 6}, {11002, u"menuExAutoContrast", u"C", 7},
                      {11011, u"menuExAutoLevel16", nullptr, 6}, {11012, u"menuExAutoContrast16", nullptr, 7},
                      {0, nullptr, nullptr, -1}, {11006, u"menuExBW", nullptr, -1}, {11007, u"menuFilm", u"F", 10}});
        break;
    case kMenuColour:
        AddAll(menu, {{12001, u"menuColorAuto", u"A", -1}, {0, nullptr, nullptr, -1},
                      {12008, u"menuColorAdjust", nullptr, -1}, {11007, u"menuFilm", u"F", 10}});
        break;
    case kMenuShape:
        // 10012 also stands in the image menu under another caption, so both entries carry the
        // same id.
        AddAll(menu, {{10012, u"menuDBShape", nullptr, -1}, {0, nullptr, nullptr, -1},
                      {13004, u"menuShapen", u"P", -1}, {0, nullptr, nullptr, -1},
                      {13013, u"menuFilters", nullptr, 19}});
        break;
    case kMenuSelection: {
        // No document page exists: only the entry that needs no selection.
        const std::u16string shortcut = plat::Format(u"%s+%c", LookupText(u"Ctrl"), u'A');
        Add(menu, {16001, u"menuSelAll", u"A", -1}, shortcut.c_str());
        break;
    }
    case kMenuHelp: {
        AddAll(menu, {{21004, u"menuHelp", u"H", -1}, {0, nullptr, nullptr, -1}});
        CAppData& data = AppData();
        menu->AddItem(nullptr, 21500, LookupText(u"defaultLang"), nullptr, nullptr, nullptr);
        // An empty current language stands for the default entry.
        menu->CheckItem(21500, data.currentLanguage[0] == 0);
        // At most 99 languages are listed, so their ids stay within 21501 to 21599, and an id
        // minus 21501 gives the index in the list.
        for (size_t i = 0; i < data.languages.size() && i < 99; ++i) {
            const uint32_t id = 21501 + uint32_t(i);
            menu->AddItem(nullptr, id, data.languages[i].name, nullptr, nullptr, nullptr);
            menu->CheckItem(id, plat::StrCompareNoCase(data.languages[i].name, data.currentLanguage) == 0);
        }
        AddAll(menu, {{0, nullptr, nullptr, -1}, {21006, u"menuSettings", u"S", -1}, {21003, u"menuAbout", u"A", -1}});
        break;
    }
    case kMenuSavePrint:
        AddAll(menu, {{20001, u"menuSave", u"S", 24}, {20002, u"menuPrint", u"P", 25}});
        break;
    case kMenuEdit:
        // Without a document page there is nothing to undo, redo, copy or paste.
        AddAll(menu, {{22001, u"menuUndo", u"U", 26}, {22002, u"menuRedo", u"R", 27}, {0, nullptr, nullptr, -1},
                      {22004, u"menuCopy", nullptr, -1}, {22005, u"menuPaste", nullptr, -1}});
        // A table row has no enabled state, so these entries are disabled by id once they have
        // been added.
        for (uint32_t id : {22001u, 22002u, 22004u, 22005u})
            menu->EnableItem(id, 0);
        break;
    case kMenuBlend:
        AddAll(menu, {{23000, u"bmnormal", nullptr, -1}, {23001, u"bmdarken", nullptr, -1},
                      {23002, u"bmlighten", nullptr, -1}, {23005, u"bmmul", nullptr, -1},
                      {23006, u"bmscreen", nullptr, -1}, {23007, u"bmoverlay", nullptr, -1},
                      {23008, u"bmhardlight", nullptr, -1}, {23009, u"bmsoftlight", nullptr, -1},
                      {23010, u"bmdif", nullptr, -1}});
        break;
    case kMenuMask:
        // 23001 and 23002 are in the blend menu as well, with other captions: the id alone does
        // not tell which of the two menus it came from.
        AddAll(menu, {{23001, u"maskBlue", nullptr, -1}, {23002, u"maskInout", nullptr, -1},
                      {0, nullptr, nullptr, -1}, {23012, u"menuloadlayer", nullptr, -1}});
        break;
    default:
        break;
    }
}
