// The catalog condition dialog: the tree a criteria record shows, what OK
// stores from the items (orientation, ranges in their units, dates, the EXIF
// items only under "yes"), its refusals with their messages, and the date
// reader.
#include <gtest/gtest.h>

#include <cstring>

#include "album/CatalogDlg.h"
#include "platform/Text.h"
#include "support/TempFolder.h"
#include "ui/controls/Edit.h"
#include "ui/resources/StringTable.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ResourceFixtures.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

// Runs the catalog condition dialog modally under a scripted input driver and checks what it
// shows, stores and refuses. A test hands Run a criteria record, a name and steps; the steps find
// items by id, set them and press OK. The dialog object outlives the modal run, so a test reads
// the stored record from it afterwards, until the next Run replaces it. Message boxes are
// collected in one list for the whole test, so a test that runs the dialog several times clears
// the list in between. The date reader is also checked alone against a table.
class CatalogDlgTest : public uitest::ControlsFixture {
protected:
    // Members are destroyed only after TearDown, so the dialog is released here, while what the
    // base fixture set up still exists.
    void TearDown() override {
        dialog.reset();
        ControlsFixture::TearDown();
    }
    // Runs the dialog on a copy of `criteria` named `name`; `steps` act while it runs.
    int32_t Run(const SearchCriteria& criteria, const std::u16string& name, std::vector<std::function<void()>> steps) {
        // Replaces the dialog of an earlier Run, which ends the life of every reference into its
        // m_criteria.
        dialog = std::make_unique<CAddCatalogDlg>();
        plat::Rect rect{};
        EXPECT_EQ(dialog->CreateFromTemplate(CAddCatalogDlg::kTemplate, rect), 1);
        // Set before RunModal, because the first step already sees the items filled from the
        // record.
        dialog->m_criteria = criteria;
        dialog->m_name = name;
        const int32_t code = driver->RunModal(*dialog, std::move(steps));
        // The object stays alive after Detach, so the caller can still read m_criteria and m_name.
        dialog->Detach();
        return code;
    }
    // Looks through the three groups in turn and returns the first item with this id. An unknown
    // id records a failure and gives null, which the callers below dereference unchecked, so pass
    // only ids that are in the tree.
    CPropItem* Item(int32_t id) {
        for (CPropItem* group : {dialog->m_pBasic, dialog->m_pTagTime, dialog->m_pExif})
            if (CPropItem* item = FindChildItem(group, id))
                return item;
        ADD_FAILURE() << "no item " << id;
        return nullptr;
    }
    // Sets the choice directly, without the mouse, so the item states must be refreshed by hand: a
    // choice decides which other items are editable, as item 9 does for the EXIF items.
    void Choose(int32_t id, int32_t code) {
        Item(id)->selectedChoice = code;
        dialog->UpdateItemStates();
    }
    // Writes the text straight into the item, past the edit control and its filter, and does not
    // look at `editable`. The flag must be set as well, since an item without it counts as having
    // no value.
    void Type(int32_t id, const char16_t* text) {
        plat::StrCopy(Item(id)->value, CPropItem::kValueUnits, text);
        Item(id)->hasValue = 1;
    }
    std::u16string Value(int32_t id) { return Item(id)->value; }
    // OK, then the dialog is closed whatever OK did.
    void PressOk() {
        dialog->OnOK();
        // A refused OK leaves the end code at 0 and the dialog open, so it is ended here with 2.
        // An accepted OK has already ended it with 1, which must stay. Run therefore returns 1 for
        // stored and 2 for refused.
        if (dialog->m_nEndCode.load() == 0)
            dialog->EndDialog(2);
    }
    // Only the field's caption comes from the string table; the sentence around it is spelled out,
    // so the expected text does not depend on the table's own "ErrorPropSet".
    std::u16string Refusal(const char16_t* itemKey) {
        return plat::Format(u"Please check the field \"%s\".", LookupText(itemKey));
    }

    std::unique_ptr<CAddCatalogDlg> dialog;
    uitest::CScriptedMessageBoxes boxes;
    // Value-initialised, so it holds no condition. Run copies it, so a test can start from it
    // repeatedly.
    SearchCriteria none{};
};

TEST_F(CatalogDlgTest, TheTreeInOrderWithItsEditableItems) {
    Run(none, u"", {[&] {
            std::vector<int32_t> groups;
            for (CTreeNode* g : dialog->m_root.children)
                groups.push_back(static_cast<CPropItem*>(g)->id);
            // The ids are not in ascending order here, so a tree sorted by id would fail.
            EXPECT_EQ(groups, (std::vector<int32_t>{1001, 1003, 1002}));
            EXPECT_EQ(dialog->m_pExif->expanded, 0);
            std::vector<int32_t> ids, editable;
            for (CPropItem* group : {dialog->m_pBasic, dialog->m_pTagTime, dialog->m_pExif})
                for (CTreeNode* child : group->children) {
                    ids.push_back(static_cast<CPropItem*>(child)->id);
                    if (static_cast<CPropItem*>(child)->editable)
                        editable.push_back(ids.back());
                }
            // One flat list over all three groups: it fixes the order of the items, not where one
            // group ends and the next begins.
            EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 71, 72, 10, 11, 12, 25, 26, 9, 13, 14, 15, 16, 17,
                                                 18, 19, 20, 21, 22, 23, 24}));
            // With an empty record the range ends (4, 5, 71, 72, 11, 12) are locked until a choice
            // asks for them, and items 13 to 24 wait for item 9.
            EXPECT_EQ(editable, (std::vector<int32_t>{1, 2, 3, 6, 10, 25, 26, 9}));
            // Absent markers: 0 for the file size ("Unknown"), -1 for the others (0 shows).
            EXPECT_EQ(Item(4)->hasValue, 0);
            EXPECT_EQ(Value(4), u"");
            EXPECT_EQ(Item(71)->hasValue, 1);
            EXPECT_EQ(Item(17)->hasValue, 1);
            EXPECT_EQ(Item(11)->hasValue, 0);  // shown as "Unknown"
            EXPECT_EQ(Value(11), u"");
            // The file name takes ASCII only; the tag words take any character.
            EXPECT_EQ(Item(1)->maximum, CEditSprite::kFilterAscii);
            EXPECT_EQ(Item(1)->minimum, 62);
            // For these text items `maximum` holds the filter mode of the edit, not the upper end
            // of a number range.
            EXPECT_EQ(Item(25)->maximum, CEditSprite::kFilterNone);
            EXPECT_EQ(Item(25)->minimum, 31);
            auto* name = dynamic_cast<CEditSprite*>(dialog->GetControl(CAddCatalogDlg::kNameEditId));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->m_nFilterMode, CEditSprite::kFilterFileName);
            EXPECT_EQ(name->m_nMaxLength, 30u);
            // OK is never pressed here, so the step has to end the modal run itself.
            dialog->EndDialog(2);
        }});
}

TEST_F(CatalogDlgTest, NameOnlyIsRefusedAnOrientationIsEnough) {
    struct Case {
        int32_t shape;
        int32_t result;
        int32_t orientation;
    };
    // Choice 0 is no condition, so a name alone is refused. Choices 4 and 5 are stored as
    // orientation 0 and 1, the choice less 4. The -1 of the refused case is never compared.
    for (const Case& c : {Case{0, 2, -1}, Case{4, 1, 0}, Case{5, 1, 1}}) {
        SCOPED_TRACE(c.shape);
        boxes.boxes.clear();
        const int32_t code = Run(none, u"Holidays", {[&] {
                                     Choose(6, c.shape);
                                     PressOk();
                                 }});
        EXPECT_EQ(code, c.result);
        if (c.result == 2) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, LookupText(u"NoCondition"));
            continue;
        }
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(dialog->m_name, u"Holidays");
        EXPECT_EQ(dialog->m_criteria.slots[5].kind, kCriteriaEqual);
        EXPECT_EQ(dialog->m_criteria.slots[5].value1, c.orientation);
    }
    // A condition without a name.
    boxes.boxes.clear();
    // The reverse of the first case: the condition is present, so the message can only be about
    // the name.
    EXPECT_EQ(Run(none, u"", {[&] {
                      Choose(6, 4);
                      PressOk();
                  }}),
              2);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, LookupText(u"NameNotSet"));
}

TEST_F(CatalogDlgTest, AStoredHeightRangeComesBackUnchanged) {
    SearchCriteria stored{};
    // The same item 6 that offers orientations also covers sizes: a range in slot 3 must show as
    // choice 2, with 600 and 1200 in items 71 and 72.
    stored.slots[3] = CriteriaSlot{kCriteriaRange, 600, 1200, {}};
    stored.slots[0].kind = kCriteriaWords;
    plat::StrCopy(stored.slots[0].text, 64, u"IMG");
    // Dates are stored as year, month and day digits in one number. Day 00 is allowed, so the
    // start must show as 2015-03-00 and be read back as 20150300.
    stored.slots[8] = CriteriaSlot{kCriteriaDateRange, 20150300, 20150331, {}};
    plat::StrCopy(stored.tagWords, 256, u"\u00E9t\u00E9 mer");
    stored.tagMode = 1;
    // An exposure time that reads back as 28.999... ten-thousandths.
    stored.slots[7] = CriteriaSlot{kCriteriaEqual, 1, 0, {}};
    // Typed times are cut to whole ten-thousandths (1/60 is 166.66 and becomes 166), but cutting
    // 28.999... would turn 29 into 28 and fail the comparison below. Slot 7 has to say yes, or OK
    // would drop this slot.
    stored.slots[16] = CriteriaSlot{kCriteriaRange, 29, 166, {}};
    const int32_t code = Run(stored, u"Tall", {[&] {
                                 EXPECT_EQ(Value(23), u"29/10000");
                                 EXPECT_EQ(Item(6)->selectedChoice, 2);
                                 EXPECT_EQ(Value(71), u"600");
                                 EXPECT_EQ(Value(72), u"1200");
                                 EXPECT_EQ(Item(71)->editable, 1);
                                 EXPECT_EQ(Value(11), u"2015-03-00");
                                 EXPECT_EQ(Item(11)->editable, 1);
                                 EXPECT_EQ(Value(25), u"\u00E9t\u00E9 mer");
                                 dialog->OnOK();
                             }});
    EXPECT_EQ(code, 1);
    // Compares every byte, so slots without a condition and the space behind the texts must come
    // back zero too.
    EXPECT_EQ(std::memcmp(&dialog->m_criteria, &stored, sizeof stored), 0);
}

TEST_F(CatalogDlgTest, IsoInUnitsOf50AndExposureTimesInTenThousandths) {
    struct Case {
        const char16_t *isoFrom, *isoTo, *shutterFrom, *shutterTo;
        bool accepted;
        int32_t iso1, iso2, shutter1, shutter2;
        const char16_t* refusedKey;
    };
    // Limits are compared after scaling. ISO 100 and 400 become 2 and 8, but 120 / 50 is cut to 2
    // and leaves no range. 1/60 to 1/1000 is 166 to 10, which runs backwards. 300000 fits an
    // int32_t, but times 10000 it is 3,000,000,000, above the limit of 2,147,483,647.
    const Case cases[] = {
        {u"100", u"400", u"1/1000", u"1/60", true, 2, 8, 10, 166, nullptr},
        {u"100", u"120", u"1/1000", u"1/60", false, 0, 0, 0, 0, u"exifISO"},  // both ends are 2
        {u"100", u"400", u"1/60", u"1/1000", false, 0, 0, 0, 0, u"exifShutter"},
        {u"100", u"400", u"", u"1/60", false, 0, 0, 0, 0, u"exifShutter"},
        // Typed numbers whose scaled value leaves the field are refused, not wrapped.
        {u"100", u"400", u"1/60", u"99999999999", false, 0, 0, 0, 0, u"exifShutter"},
        {u"100", u"400", u"1/60", u"300000", false, 0, 0, 0, 0, u"exifShutter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.isoTo) + " " + plat::ToUtf8(c.shutterFrom) + " " + plat::ToUtf8(c.shutterTo));
        boxes.boxes.clear();
        const int32_t code = Run(none, u"Sharp", {[&] {
                                     // Item 9 must be set to yes, or none of the EXIF ranges would
                                     // be stored. Items 16, 22 and 19 then each switch on the pair
                                     // of limits typed below.
                                     Choose(9, 2);
                                     Choose(16, 1);
                                     Choose(22, 1);
                                     Choose(19, 1);
                                     Type(20, u"2.8");
                                     Type(21, u"5.6");
                                     Type(17, c.isoFrom);
                                     Type(18, c.isoTo);
                                     Type(23, c.shutterFrom);
                                     Type(24, c.shutterTo);
                                     PressOk();
                                 }});
        if (!c.accepted) {
            EXPECT_EQ(code, 2);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, Refusal(c.refusedKey));
            continue;
        }
        EXPECT_EQ(code, 1);
        const SearchCriteria& s = dialog->m_criteria;
        EXPECT_EQ(s.slots[7].kind, kCriteriaEqual);
        EXPECT_EQ(s.slots[7].value1, 1);
        EXPECT_EQ(s.slots[14].value1, c.iso1);
        EXPECT_EQ(s.slots[14].value2, c.iso2);
        EXPECT_EQ(s.slots[16].value1, c.shutter1);
        EXPECT_EQ(s.slots[16].value2, c.shutter2);
        // These limits are kept in tenths: 2.8 is stored as 28 and 5.6 as 56.
        EXPECT_EQ(s.slots[15].value1, 28);
        EXPECT_EQ(s.slots[15].value2, 56);
        // Shown again in the units of the record, and stored back unchanged.
        const SearchCriteria stored = s;
        // `s` refers into the dialog that this Run destroys, so the second pass uses the copy and
        // must not touch `s` again.
        EXPECT_EQ(Run(stored, u"Sharp", {[&] {
                      EXPECT_EQ(Value(17), u"100");
                      EXPECT_EQ(Value(18), u"400");
                      EXPECT_EQ(Value(20), u"2.8");
                      EXPECT_EQ(Value(23), u"1/1000");
                      // The cut 166 no longer yields 1/60, so it is shown over 10000, while 10
                      // divides 10000 evenly and shows as 1/1000.
                      EXPECT_EQ(Value(24), u"166/10000");
                      dialog->OnOK();
                  }}),
                  1);
        EXPECT_EQ(std::memcmp(&dialog->m_criteria, &stored, sizeof stored), 0);
    }
}

TEST_F(CatalogDlgTest, ExifItemsCountOnlyUnderYes) {
    for (int32_t haveExif : {0, 1, 2}) {
        SCOPED_TRACE(haveExif);
        const int32_t code = Run(none, u"Cams", {[&] {
                                     Choose(9, haveExif);
                                     for (int32_t id : {13, 14, 15, 16, 19, 22})
                                         EXPECT_EQ(Item(id)->editable, haveExif == 2 ? 1 : 0) << id;
                                     // Typed even where the item is locked, so the test shows that
                                     // OK goes by the answer in item 9 and not by whether an item
                                     // is empty.
                                     Type(13, u"Kestrel");
                                     Choose(15, 2);
                                     Choose(6, 5);  // so that OK has a condition either way
                                     PressOk();
                                 }});
        EXPECT_EQ(code, 1);
        const SearchCriteria& s = dialog->m_criteria;
        EXPECT_EQ(s.slots[7].kind, haveExif ? kCriteriaEqual : kCriteriaAny);
        EXPECT_EQ(s.slots[9].kind, haveExif == 2 ? kCriteriaWords : kCriteriaAny);
        EXPECT_EQ(s.slots[13].kind, haveExif == 2 ? kCriteriaEqual : kCriteriaAny);
        // Choice 2 is stored as 1. Without "yes" the value must be 0 as well, not just the kind.
        EXPECT_EQ(s.slots[13].value1, haveExif == 2 ? 1 : 0);
    }
}

// The "To" day is part of the range: from 2015-03-02 to 2015-03-31 finds the
// photos of both days, and one day is a range of its own. The record keeps
// the end after the range, so the dialog shows the day before it.
TEST_F(CatalogDlgTest, DatesAndTheirRefusal) {
    const struct {
        const char16_t *from, *to;
        bool accepted;
        // The stored end is the typed day plus one as a plain number, with no step into the next
        // month: 20150331 becomes 20150332. It is no calendar day, but it works as an excluded
        // upper limit.
        int32_t value1, value2;
        std::vector<int32_t> found;  // of the photo dates below
    } cases[] = {
        {u"2015-03-02", u"2015-03-31", true, 20150302, 20150332, {20150302, 20150331}},
        {u"2015 3 31", u"2015/3/31", true, 20150331, 20150332, {20150331}},
        {u"2015-03-01", u"2015-04-01", true, 20150301, 20150402, {20150302, 20150331, 20150401}},
        {u"2015-03-31", u"2015-03-02", false, 0, 0, {}},
        {u"1979-12-31", u"2015-03-02", false, 0, 0, {}},
        {u"2015-03-02", u"", false, 0, 0, {}},
    };
    // Chosen at the edges: 20150300 lies just below the start 20150301, and 20150402 equals the
    // stored end of the third case, so neither may be found.
    const int32_t photos[] = {20150301 - 1, 20150302, 20150331, 20150401, 20150402};
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::ToUtf8(c.from) + " to " + plat::ToUtf8(c.to));
        boxes.boxes.clear();
        const int32_t code = Run(none, u"Spring", {[&] {
                                     Choose(10, 1);
                                     Type(11, c.from);
                                     Type(12, c.to);
                                     PressOk();
                                 }});
        if (!c.accepted) {
            EXPECT_EQ(code, 2);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            // A reversed range, a year before 1980 and a missing end all give the same message.
            EXPECT_EQ(boxes.boxes[0].text, Refusal(u"TimeRange"));
            continue;
        }
        ASSERT_EQ(code, 1);
        const CriteriaSlot stored = dialog->m_criteria.slots[8];
        EXPECT_EQ(stored.kind, kCriteriaDateRange);
        EXPECT_EQ(stored.value1, c.value1);
        EXPECT_EQ(stored.value2, c.value2);
        std::vector<int32_t> found;
        // A date range compares numbers only, so no text is passed.
        for (int32_t date : photos)
            if (MatchCriteriaSlot(stored, date, nullptr))
                found.push_back(date);
        EXPECT_EQ(found, c.found);
        // Opened again, the dialog shows the days typed and stores them back alike.
        const SearchCriteria again = dialog->m_criteria;
        EXPECT_EQ(Run(again, u"Spring", {[&] {
                          // Compares parsed dates because the spelling may change: "2015 3 31"
                          // need not come back with the same separators.
                          EXPECT_EQ(ParseCatalogDate(Value(11)), c.value1);
                          // Checked against the typed day, not value2, which is one higher.
                          EXPECT_EQ(ParseCatalogDate(Value(12)), ParseCatalogDate(c.to));
                          dialog->OnOK();
                      }}),
                  1);
        EXPECT_EQ(std::memcmp(&dialog->m_criteria, &again, sizeof again), 0);
    }
}

// A user clicks an empty date item and types a date: the edit holds the
// date alone ("Unknown" is only what the empty item shows), and OK takes it.
TEST_F(CatalogDlgTest, ADateTypedIntoAnEmptyItemIsTheDateAlone) {
    // Finds the row by its node, since the row number depends on which groups are expanded. The
    // ASSERT leaves only this lambda, not the test.
    auto click = [&](int32_t id) {
        CSPropertyList& list = dialog->m_list;
        int32_t row = -1;
        for (size_t i = 0; i < list.m_rows.size(); ++i)
            if (list.m_rows[i].node == Item(id))
                row = int32_t(i);
        ASSERT_GE(row, 0);
        // 40 units past the name column lands in the value column. The height comes from the row
        // number alone, so row 0 must be at the top of the list.
        const plat::Point at = driver->ClientPoint(&list, {list.m_nNameWidth + 40, row * list.m_nRowHeight + 8});
        driver->MoveTo(at);
        driver->Press(at);
        driver->Release(at);
    };
    // Click and typing are separate steps, so the keys go to the edit that the click opened.
    const int32_t code = Run(none, u"Spring", {[&] {
                                                   Choose(10, 1);
                                                   click(11);
                                               },
                                               [&] { driver->Type(u"2015-03-01"); },
                                               [&] {
                                                   // The item holds the typed text only once the edit
                                                   // is committed, so this comes before reading
                                                   // Value(11).
                                                   EXPECT_TRUE(dialog->m_list.CommitEdit());
                                                   EXPECT_EQ(Value(11), u"2015-03-01");
                                                   click(12);
                                               },
                                               [&] { driver->Type(u"2015-03-31"); },
                                               [&] { PressOk(); }});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(dialog->m_criteria.slots[8].value1, 20150301);
    // The test never commits the second date, so this also shows that OK takes the text of an edit
    // that is still open.
    EXPECT_EQ(dialog->m_criteria.slots[8].value2, 20150332);
}

TEST(CatalogDate, Table) {
    // fullRun is exactly 99 characters and reads as 5. longRun with a 5 added is 101 characters,
    // so the month is refused and the result is 0.
    const std::u16string longRun(100, u'0'), fullRun = std::u16string(98, u'0') + u"5";
    // 0 means no date. Years 1980 to 2100 pass, both included, and months 1 to 12. The month is
    // required, but a missing day reads as 00. A day of 32 refuses the whole text, and a fourth
    // number is ignored.
    const struct {
        std::u16string text;
        int32_t value;
    } cases[] = {
        {u"2012-05-03", 20120503}, {u"2012/5/3", 20120503}, {u"2012 5 3", 20120503}, {u"2012:5_3", 20120503},
        {u"2012\\5\\3", 20120503}, {u"1979-12-31", 0},      {u"1980-1-1", 19800101}, {u"2100-12-31", 21001231},
        {u"2101-1-1", 0},          {u"2012-13-1", 0},       {u"2012-0-1", 0},        {u"2012-5-32", 0},
        {u"2012-5-0", 20120500},   {u"2012-5", 20120500},   {u"2012", 0},            {u"", 0},
        {u"2012-5x-3", 20120503},  {u"x2012-5-3", 0},       {u"2012--5-3", 0},       {u"2012-5-3-9", 20120503},
        {u"99999999999999999999-5-3", 0},
        // A number holds 99 characters: a longer run is no number and is never copied.
        {u"2012-" + fullRun + u"-3", 20120503}, {u"2012-" + longRun + u"5-3", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseCatalogDate(c.text), c.value) << plat::ToUtf8(c.text);
}

// A translation whose "ErrorPropSet" does not take one text is not used as a format.
TEST_F(CatalogDlgTest, AForeignRefusalTextIsNoFormat) {
    TempFolder folder;
    const std::string bad = folder.Path() + "/bad.txt", back = folder.Path() + "/back.txt";
    // Copied before the bad file is applied, because the table is the only source of the text to
    // restore.
    const std::u16string original = LookupText(u"ErrorPropSet");
    // Used as a format with one text, this would read the text's pointer as an integer, then take
    // arguments that were never passed, and %n would write through one of them.
    ASSERT_TRUE(restest::WriteBytes(bad, restest::TableFile({u"\"ErrorPropSet\"=\"%d %s %n\""})));
    ASSERT_TRUE(restest::WriteBytes(back, restest::TableFile({u"\"ErrorPropSet\"=\"" + original + u"\""})));
    ASSERT_EQ(ApplyLanguageFile(plat::FromUtf8(bad)), 1);
    // The size range runs from 5000 down to 100, which brings up the refusal that needs the
    // format.
    Run(none, u"Big", {[&] {
            Choose(3, 1);
            Type(4, u"5000");
            Type(5, u"100");
            PressOk();
        }});
    // Restored before the assertions: a failed ASSERT leaves the test at once, and the bad text
    // would stay in the table for later tests.
    EXPECT_EQ(ApplyLanguageFile(plat::FromUtf8(back)), 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Refusal(u"Filelength"));
}

}  // namespace
