// The property list on the headless window, with the scripted message boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Text.h"
#include "ui/controls/PropChoices.h"
#include "ui/controls/PropertyList.h"
#include "ui/controls/Tip.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

// Checks the property list from its data up to its editing: how the adding functions format
// values, how choice texts are parsed, and how a CSPropertyList edits, refuses and commits items.
// List tests hang CPropItem nodes under a root, call MakeList, then edit by direct calls or by
// mouse and keys, and read back the item's text, the scripted message boxes and the
// SM_PROPERTY_COMMIT messages. The last test writes seed files instead of checking anything, and
// only on request. Rational packs the numerator into the low 32 bits and the denominator into the
// high 32, going through uint32_t so that a negative numerator does not spill into the upper half.
uint64_t Rational(int32_t n, int32_t d) { return uint64_t(uint32_t(n)) | (uint64_t(uint32_t(d)) << 32); }

// The adding functions append, so the item just added is at the back. The root must not be empty
// and must hold CPropItem nodes alone, since the cast is not checked.
CPropItem* Last(CTreeNode& root) { return static_cast<CPropItem*>(root.children.back()); }

std::u16string Value(const CPropItem* item) { return item->value; }

TEST(PropertyItems, AddingFunctionsFormatTheirValues) {
    CTreeNode root;
    // The value equals the one passed as "unknown", here 7. Without the last argument nothing is
    // added and the answer is 0; with it the item is added with no value.
    EXPECT_EQ(AddUnsignedProperty(1, 7, u"u", &root, 7, false), 0);
    ASSERT_EQ(AddUnsignedProperty(1, 7, u"u", &root, 7, true), 1);
    EXPECT_EQ(Last(root)->hasValue, 0);
    ASSERT_EQ(AddUnsignedProperty(2, 4000000000u, u"big", &root, 0, false), 1);
    // Far above the maximum of 16777214, yet shown in full: the range is not applied when an item
    // is added. The number would be negative if it were formatted as signed.
    EXPECT_EQ(Value(Last(root)), u"4000000000");
    EXPECT_EQ(Last(root)->maximum, 16777214);
    ASSERT_EQ(AddSignedProperty(3, -5, u"s", &root, 0, false), 1);
    EXPECT_EQ(Value(Last(root)), u"-5");
    EXPECT_EQ(Last(root)->parent, &root);

    EXPECT_EQ(AddTextProperty(4, u"", u"t", &root, false), 0);
    // 300 units are cut to 253 plus "..", so the text shown is 255 long.
    const std::u16string longText(300, u'x');
    ASSERT_EQ(AddTextProperty(4, longText.c_str(), u"t", &root, false), 1);
    EXPECT_EQ(Value(Last(root)), std::u16string(253, u'x') + u"..");
    // For a text item the minimum is above the maximum, so the two fields cannot be read as a
    // number range here.
    EXPECT_EQ(Last(root)->minimum, 255);
    EXPECT_EQ(Last(root)->maximum, 3);

    // The third field of SYSTEMTIME is the day of the week, so the 5 is the day of the month. With
    // hour 0 the text is the date alone, although the minutes are 30.
    SYSTEMTIME date{2024, 3, 0, 5, 0, 30, 0, 0};
    ASSERT_EQ(AddDateProperty(5, date, u"d", &root, false), 1);
    EXPECT_EQ(Value(Last(root)), u"2024-03-05");
    date.wHour = 13;
    date.wMinute = 4;
    date.wSecond = 5;
    ASSERT_EQ(AddDateProperty(5, date, u"d", &root, false), 1);
    EXPECT_EQ(Value(Last(root)), u"2024-03-05 13:04:05");
    // Year 0 marks a date that is not known. It is refused without the last argument, and shown as
    // "Unknown" with it.
    date.wYear = 0;
    EXPECT_EQ(AddDateProperty(5, date, u"d", &root, false), 0);
    ASSERT_EQ(AddDateProperty(5, date, u"d", &root, true), 1);
    EXPECT_EQ(Value(Last(root)), u"Unknown");

    // 10/2500 is shortened by 10 to 1/250 and -10/300 to -1/30, while 5/2 is written as a decimal
    // number. A numerator of 0 gives "0" whatever the denominator.
    struct R {
        int32_t n, d;
        const char16_t* text;
    } rationals[] = {{5, 2, u"2.5"}, {10, 2500, u"1/250"}, {0, 7, u"0"}, {1, 3, u"1/3"}, {-10, 300, u"-1/30"}};
    for (const R& r : rationals) {
        ASSERT_EQ(AddRationalProperty(6, Rational(r.n, r.d), u"r", &root, false), 1);
        EXPECT_EQ(Value(Last(root)), r.text);
    }
    // A denominator of 0 makes the value unknown, even though the numerator is 3.
    EXPECT_EQ(AddRationalProperty(6, Rational(3, 0), u"r", &root, false), 0);
    ASSERT_EQ(AddRationalProperty(6, Rational(3, 0), u"r", &root, true), 1);
    EXPECT_EQ(Last(root)->hasValue, 0);

    EXPECT_EQ(AddChoiceProperty(7, u"c", u"First^1|Second^0", -1, &root, false), 0);
    // The number is matched against the ids after "^", not against positions: 0 finds "Second",
    // which is the second entry. An id that is not in the list still adds an item, with the text
    // "Unknown", but -1 is refused.
    ASSERT_EQ(AddChoiceProperty(7, u"c", u"First^1|Second^0", 0, &root, false), 1);
    EXPECT_EQ(Value(Last(root)), u"Second");
    EXPECT_EQ(Last(root)->kind, kPropChoice);
    ASSERT_EQ(AddChoiceProperty(7, u"c", u"First^1", 5, &root, false), 1);
    EXPECT_EQ(Value(Last(root)), u"Unknown");
}

TEST(PropertyItems, ChoiceTextsAreReadBoundsChecked) {
    // The count covers the entries read before the first bad one; those stay in the output even
    // when the answer is false. The limits on ids come from the menu, where a choice's command is
    // its id plus 1000: -1000 would give command 0, and 2147482647 gives 2147483647, the largest
    // signed 32-bit number.
    struct Case {
        std::u16string text;
        size_t count;
        bool whole;
    } cases[] = {
        {u"sRGB^1|Uncalibrated^65535", 2, true},
        {u"", 0, true},
        {u"a^1|b", 1, false},             // an entry without "^" ends the list
        {u"a^x|b^2", 0, false},           // not a number
        {u"a^1x", 0, false},
        {u"a^-1000|b^1", 0, false},       // command id 0
        {u"a^-999|b^2147482647", 2, true},
        {u"a^2147482648", 0, false},      // past the command ids
        {u"a^99999999999999999999", 0, false},
        {u"^3|x^4", 2, true},             // an empty name
        {u"a|b^5", 1, true},              // the name runs up to the "^"
    };
    for (const Case& c : cases) {
        std::vector<PropChoice> out;
        EXPECT_EQ(ParsePropChoices(c.text, out), c.whole) << plat::ToUtf8(c.text);
        EXPECT_EQ(out.size(), c.count) << plat::ToUtf8(c.text);
    }
    std::vector<PropChoice> out;
    ParsePropChoices(std::u16string(70, u'n') + u"^3", out);
    ASSERT_EQ(out.size(), 1u);
    // 70 units are cut to 61 plus "..", 63 in all.
    EXPECT_EQ(std::u16string(out[0].name), std::u16string(61, u'n') + u"..");
    // A long list is cut to 1021 units and "..": the entry cut there is malformed.
    std::u16string many;
    while (many.size() < 3000)
        many += u"entry^12|";
    // Still holds the long name from above, so it is emptied to count the entries of this parse
    // alone.
    out.clear();
    EXPECT_FALSE(ParsePropChoices(many, out));
    // Each entry is 9 units long, so 113 whole ones take 1017 of the 1021. The 4 units left and
    // the dots read "entr..", which has no "^" and makes the answer false.
    EXPECT_EQ(out.size(), 1021u / 9);
    for (const PropChoice& c : out)
        EXPECT_EQ(c.id, 12);
}

class PropertyListTest : public uitest::ControlsFixture {
protected:
    void TearDown() override {
        // A test that stops before MakeList has no list. Otherwise the menu closes first, then the
        // list leaves the page, and it is destroyed before the root is cleared because it points
        // into the root's items.
        if (list) {
            list->m_menu.Close(false);
            list->Detach();
        }
        list.reset();
        root.ClearRecursive();
        ControlsFixture::TearDown();
    }
    void MakeList(plat::Rect rect = {20, 20, 420, 320}) {
        // Tests add their items before calling this, so that the list finds its rows when it gets
        // the root. The one frame lays them out and draws them before any row or point is used.
        list = std::make_unique<CSPropertyList>();
        ASSERT_TRUE(list->Create(page.get(), nullptr, 11, rect, 2));
        page->AddChild(list.get());
        list->SetRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
        list->SetRoot(&root);
        driver->Frames(1);
    }
    CPropItem* Item(int32_t row) { return list->ItemOfRow(row); }
    // Starts an edit of the row, types the text and commits it.
    int32_t Enter(int32_t row, const std::u16string& text) {
        list->StartEdit(row);
        EXPECT_EQ(list->m_pActiveEditor, &list->m_edit);
        // SetText goes round the filter that OnChar applies to typed letters. That is how texts
        // such as "x7" reach the commit check at all.
        list->m_edit.SetText(text.c_str());
        return list->CommitEdit();
    }
    plat::Point ValuePoint(int32_t row) {
        // Rows are 20 pixels high, so row 2 is hit at y 50. The point lies 40 pixels to the right
        // of the name column, on the value.
        return driver->ClientPoint(list.get(), plat::Point{list->m_nNameWidth + 40, row * 20 + 10});
    }
    void ClickAt(plat::Point p) {
        // Moves the clock past the double-click time, so that two clicks in a row on one value
        // stay two single clicks.
        wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
        driver->MoveTo(p);
        driver->Press(p);
        driver->Release(p);
        wnd->DispatchPending();
    }

    CTreeNode root;
    std::unique_ptr<CSPropertyList> list;
    uitest::CScriptedMessageBoxes boxes;
};

TEST_F(PropertyListTest, TypedCommitsAreCheckedAndStored) {
    // 0xFFFFFFFF is the number that would mean "unknown" here, so 5 is a real value.
    AddUnsignedProperty(1, 5, u"Count", &root, 0xFFFFFFFFu, false);
    AddSignedProperty(2, 5, u"Offset", &root, 0, false);
    AddRationalProperty(3, Rational(1, 2), u"Exposure", &root, false);
    AddTextProperty(4, u"x", u"Title", &root, false);
    MakeList();
    // The cases run in order on the same four items, and a refusal keeps what the item held
    // before. So row 1 shows "0" after each refusal, left there by the first case, where a lone
    // "-" was taken as 0. 4294967301 is 2^32 + 5 and would pass as 5 if it were cut to 32 bits.
    struct Case {
        int32_t row;
        std::u16string typed;
        int32_t result;
        std::u16string value;  // after the commit
        std::u16string box;    // the message shown, if any
    } cases[] = {
        {1, u"-", 1, u"0", u""},
        {0, u"16777215", 0, u"5", u"Please enter a value from 0 to 16777214. 16777215 is out of range."},
        {0, u"999999999999", 0, u"5", u"Please enter a value from 0 to 16777214. 999999999999 is out of range."},
        {1, u"4294967301", 0, u"0", u"Please enter a value from -2147483647 to 2147483647. 4294967301 is out of range."},
        {0, u"99999999999999999999", 0, u"5",
         u"Please enter a value from 0 to 16777214. 99999999999999999999 is out of range."},  // past 64 bits
        {2, u"/2.8", 0, u"1/2", u"Please enter a valid number."},  // "f/2.8" after the filter: no 0
        {1, u"x7", 0, u"0", u"Please enter a valid number."},
        {0, u"+16777214", 1, u"16777214", u""},
        {2, u"2.5", 1, u"2.5", u""},
        {2, u"1/250", 1, u"1/250", u""},
        {2, u"0", 1, u"0", u""},
        {2, u"5/0", 0, u"0", u"Please enter a valid number."},
        {2, u"", 0, u"0", u"Please enter a valid number."},
        {2, u"-nan", 0, u"0", u"Please enter a valid number."},
        {3, std::u16string(255, u'y'), 1, std::u16string(253, u'y') + u"..", u""},
        {3, std::u16string(254, u'z'), 1, std::u16string(254, u'z'), u""},
    };
    size_t commits = 0;
    for (const Case& c : cases) {
        const size_t before = boxes.boxes.size();
        EXPECT_EQ(Enter(c.row, c.typed), c.result) << plat::ToUtf8(c.typed);
        EXPECT_EQ(Value(Item(c.row)), c.value) << plat::ToUtf8(c.typed);
        // The edit closes after a refusal too; it does not stay open for the text to be corrected.
        EXPECT_FALSE(list->m_edit.m_bVisible.load());
        if (c.box.empty()) {
            EXPECT_EQ(boxes.boxes.size(), before) << plat::ToUtf8(c.typed);
        } else {
            ASSERT_EQ(boxes.boxes.size(), before + 1) << plat::ToUtf8(c.typed);
            EXPECT_EQ(boxes.boxes.back().text, c.box);
            EXPECT_EQ(boxes.boxes.back().icon, MB_ICON_ERROR);
            EXPECT_EQ(boxes.boxes.back().buttons, MB_BUTTONS_OK);
        }
        // Refused entries are counted as well: the end of an edit is announced whether or not the
        // value was taken.
        ++commits;
    }
    wnd->DispatchPending();
    const auto committed = Messages(SM_PROPERTY_COMMIT);
    ASSERT_EQ(committed.size(), commits);
    // The message carries the item's address in lparam. The first case edited row 1, so that item
    // comes first.
    EXPECT_EQ(committed[0].lparam, uint64_t(reinterpret_cast<uintptr_t>(Item(1))));
    EXPECT_EQ(committed[0].wparam, 0u);
    // Letters cannot be typed into a number.
    list->StartEdit(0);
    list->m_edit.SetText(u"");
    // Goes through OnChar, as real typing does, and the filter for numbers drops the "a".
    for (char16_t c : std::u16string(u"1a2"))
        list->m_edit.OnChar(c, 1, 0);
    EXPECT_EQ(list->m_edit.GetText(), u"12");
    // Row -1 ends the open edit without starting another.
    list->StartEdit(-1);
}

TEST_F(PropertyListTest, NarrowedRangesAndChoicesOpenNoEdit) {
    AddChoiceProperty(7, u"Mode", u"First^1|Second^0", 0, &root, false);
    AddUnsignedProperty(1, 5, u"Narrow", &root, 0xFFFFFFFFu, false);
    // Any number item starts with the full range of its kind. Setting a smaller maximum makes
    // StartEdit choose the narrowed mode, which shows no text edit.
    static_cast<CPropItem*>(root.children.back())->maximum = 100;
    MakeList();
    list->StartEdit(1);
    EXPECT_EQ(list->m_nEditMode, CSPropertyList::kEditNarrowed);
    EXPECT_EQ(list->m_pActiveEditor, nullptr);
    EXPECT_FALSE(list->m_edit.m_bVisible.load());

    // Starting on row 0 also ends the narrowed item's edit, which accounts for the first of the
    // two commits counted at the end.
    list->StartEdit(0);
    EXPECT_EQ(list->m_nEditMode, CSPropertyList::kEditMenu);
    ASSERT_EQ(window->TopModal(), &list->m_menu);
    ASSERT_EQ(list->m_menu.ItemCount(), 2u);
    // The menu keeps the order of the text and adds 1000 to each id, so that "Second" with id 0
    // does not get the command 0.
    EXPECT_EQ(list->m_menu.Item(0)->commandId, 1001u);
    EXPECT_EQ(list->m_menu.Item(1)->commandId, 1000u);
    // Picks by place in the menu: entry 0 is "First", whose id 1 then becomes the selected choice.
    list->m_menu.Choose(0, false);
    wnd->DispatchPending();
    EXPECT_EQ(Item(0)->selectedChoice, 1);
    EXPECT_EQ(Value(Item(0)), u"First");
    EXPECT_EQ(list->m_pEditing, nullptr);
    wnd->DispatchPending();
    EXPECT_EQ(Messages(SM_PROPERTY_COMMIT).size(), 2u);  // the narrowed item's end, then the choice
}

TEST_F(PropertyListTest, CutValueShowsItsFullTextAsATip) {
    const std::u16string text = u"A value far too long to be shown whole in this narrow property list";
    AddTextProperty(4, text.c_str(), u"Title", &root, false);
    // 280 pixels wide, too narrow for the long value, so drawing it sets valueCut.
    MakeList(plat::Rect{20, 20, 300, 120});
    driver->Frames(1);
    ASSERT_EQ(Item(0)->valueCut, 1);
    driver->MoveTo(ValuePoint(0));
    auto* tip = dynamic_cast<CSTip*>(window->m_pTip.get());
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->m_bVisible.load());
    EXPECT_EQ(std::u16string(tip->Text()), text);
    driver->MoveTo(driver->ClientPoint(list.get(), plat::Point{20, 10}));  // over the name
    driver->Frames(1);
    EXPECT_FALSE(tip->m_bVisible.load());
}

// One item of each kind, edited by the mouse and the keyboard, committed and
// read back; refusals answered through the scripted message boxes.
// A press is taken where it lands, without a move onto the row first (a
// pointer that jumps, a tap), and the edit shows over the value alone: the old
// value is not drawn under it, and comes back when the edit ends unchanged.
TEST_F(PropertyListTest, APressWithoutAMoveEditsTheRowAndTheOldValueGoesUnderTheEdit) {
    AddTextProperty(1, u"WWWWWWWW", u"Maker", &root, false);
    AddTextProperty(2, u"Other", u"Model", &root, false);
    // The mouse opens an edit only on items marked editable, so the flag is set before any click.
    for (CTreeNode* n : root.children)
        static_cast<CPropItem*>(n)->editable = 1;
    MakeList();
    // Leaves the hover on row 1 while the press goes to row 0. An edit opened for the hovered row
    // would be the wrong one.
    driver->MoveTo(ValuePoint(1));  // the pointer rests on another row
    wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
    driver->Press(ValuePoint(0));
    driver->Release(ValuePoint(0));
    wnd->DispatchPending();
    ASSERT_EQ(list->m_pEditing, Item(0));
    // The edit is emptied because its own letters lie over the same pixels and would be counted as
    // ink of the value.
    list->m_edit.OnChar(1, 1, 0);  // Ctrl+A, then an empty value: the edit shows no text
    list->m_edit.OnKeyDown(plat::VK_BACK, 1, 0);
    list->m_bDirty = 1;
    driver->Frames(2);
    const CPropItem* item = Item(0);
    // Counts bright, nearly grey pixels where the value's image belongs: red above 150 and the
    // channels less than 12 apart. The item's place and image are read at each call, so the second
    // count uses the image as it is after the commit. The frame lock keeps the back buffer from
    // being redrawn while it is read.
    auto valueInk = [&] {
        std::lock_guard<plat::CRecursiveLock> frame(window->FrameLock());
        int32_t bright = 0;
        for (int32_t y = item->valueY; y < item->valueY + int32_t(item->valueImage.height); ++y)
            for (int32_t x = item->valueX; x < item->valueX + int32_t(item->valueImage.width); ++x)
            {
                // The value's light grey ink, not the accent of the selected row.
                const uint32_t p = list->m_backBuffer.Row32(uint32_t(y))[x];
                const int b = int(p & 0xFF), g = int(p >> 8 & 0xFF), r = int(p >> 16 & 0xFF);
                bright += r > 150 && std::abs(r - b) < 12 && std::abs(g - b) < 12;
            }
        return bright;
    };
    EXPECT_EQ(valueInk(), 0);
    // The same text as before is committed, so the value has to appear again although nothing
    // changed.
    list->m_edit.SetText(u"WWWWWWWW");
    EXPECT_EQ(list->CommitEdit(), 1);
    driver->Frames(2);
    EXPECT_GT(valueInk(), 0);
}

TEST_F(PropertyListTest, EachKindEditedCommittedAndReadBack) {
    AddUnsignedProperty(1, 100, u"ISO", &root, 0xFFFFFFFFu, false);
    AddSignedProperty(2, -1, u"Bias", &root, 0, false);
    AddRationalProperty(3, Rational(1, 60), u"Exposure", &root, false);
    AddTextProperty(4, u"Old title", u"Title", &root, false);
    SYSTEMTIME date{2023, 12, 0, 24, 18, 30, 15, 0};
    AddDateProperty(5, date, u"Taken", &root, false);
    AddChoiceProperty(6, u"Colour space", u"sRGB^1|Uncalibrated^65535", 1, &root, false);
    for (CTreeNode* n : root.children)
        static_cast<CPropItem*>(n)->editable = 1;
    // Child 4 is the date, and a click on it later serves to end the title's edit without opening
    // another.
    static_cast<CPropItem*>(root.children[4])->editable = 0;  // the date stays as it is
    MakeList();
    ASSERT_EQ(list->RowCount(), 6);

    // Row 0 is edited twice: 200000000 is out of range and must be refused, then 400 is taken.
    const std::u16string typed[] = {u"200000000", u"400", u"-12", u"1/125", u"New title"};
    const int32_t rows[] = {0, 0, 1, 2, 3};
    for (size_t i = 0; i < 5; ++i) {
        ClickAt(ValuePoint(rows[i]));  // ends any edit
        // A click while an edit is open may only end that edit, so a second one is needed to open
        // the next row.
        if (!list->m_pEditing)
            ClickAt(ValuePoint(rows[i]));
        ASSERT_EQ(list->m_pEditing, Item(rows[i]));
        // The old text is selected first, so that the typed characters replace it and are not
        // added to it.
        list->m_edit.OnChar(1, 1, 0);  // Ctrl+A
        for (char16_t c : typed[i])
            list->m_edit.OnChar(c, 1, 0);
    }
    ClickAt(ValuePoint(4));  // the read-only date: ends the title's edit
    EXPECT_EQ(list->m_pEditing, nullptr);
    ClickAt(ValuePoint(5));
    ASSERT_EQ(window->TopModal(), &list->m_menu);
    // Entry 1 is "Uncalibrated" with id 65535, while the item started on id 1.
    list->m_menu.Choose(1, false);
    wnd->DispatchPending();
    // The choice has already been taken, and CommitEdit still answers 1: having no typed text left
    // to check is not a failure.
    EXPECT_EQ(list->CommitEdit(), 1);

    ASSERT_EQ(boxes.boxes.size(), 1u);  // 200000000 is past 16777214
    EXPECT_EQ(boxes.boxes[0].text, u"Please enter a value from 0 to 16777214. 200000000 is out of range.");
    EXPECT_EQ(Value(Item(0)), u"400");
    EXPECT_EQ(Value(Item(1)), u"-12");
    EXPECT_EQ(Value(Item(2)), u"1/125");
    EXPECT_EQ(Value(Item(3)), u"New title");
    EXPECT_EQ(Value(Item(4)), u"2023-12-24 18:30:15");
    EXPECT_EQ(Item(5)->selectedChoice, 65535);
    EXPECT_EQ(Value(Item(5)), u"Uncalibrated");
    for (int32_t r = 0; r < 6; ++r)
        EXPECT_EQ(Item(r)->hasValue, 1);
    // One more frame, so that the changed values are also drawn once.
    driver->Frames(1);
}

// Writes the seed corpus of the choice-list harness when ORBISCA_WRITE_FUZZ_SEEDS
// names the corpus folder:
//   ORBISCA_WRITE_FUZZ_SEEDS=$PWD/tests/fuzz/corpus build/plain/test_ui --gtest_filter='FuzzSeeds.*'
TEST(FuzzSeeds, PropChoice) {
    const char* seeds = std::getenv("ORBISCA_WRITE_FUZZ_SEEDS");
    // An ordinary run leaves the variable unset and skips, so it writes no files. An empty value
    // counts as unset, since the path would otherwise start at the root folder.
    if (!seeds || !*seeds)
        GTEST_SKIP() << "ORBISCA_WRITE_FUZZ_SEEDS not set";
    const std::string folder = std::string(seeds) + "/PropChoice";
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, const std::u16string& text) {
        std::string bytes;
        // Each unit is written as two bytes, the low one first, whatever the byte order of the
        // machine: "a" becomes 61 00 in hex. No length or end mark is added.
        for (char16_t c : text) {
            bytes.push_back(char(c & 0xFF));
            bytes.push_back(char(c >> 8));
        }
        std::ofstream(folder + "/" + name, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    };
    write("colorspace.txt", u"sRGB^1|Uncalibrated^65535");
    write("filetype.txt", u"JPEG^1|BMP^2|PNG^3|TIFF^4|GIF^5|RAW^8");
    write("no-caret.txt", u"a^1|b|c^3");
    // The bad ids lie below the range, above it, and outside the digits. Parsing stops at the
    // first one.
    write("bad-ids.txt", u"a^-1000|b^2147482648|c^x");
    write("long-name.txt", std::u16string(80, u'n') + u"^1");
    std::u16string many;
    // Stops at 123 entries, 1107 units, just far enough past the limit of 1021 that the parser has
    // to cut the list.
    while (many.size() < 1100)
        many += u"entry^12|";
    write("long-list.txt", many);
}

}  // namespace
