/*
 * Lets the user edit a record of photo search criteria as a tree of property items, and turns the
 * edited items back into a record. BuildPropertyTree reads the record's slots into three groups of
 * items, UpdateItemStates opens or locks items to suit the choices made, and ApplyCriteria
 * rebuilds the record when OK is pressed. The numeric item ids are the link between these three
 * steps, so an id changed in one has to change in the others. Units, date ends and choice codes
 * are converted on the way in and converted back on the way out.
 */
#include "album/CatalogDlg.h"

#include <climits>
#include <cmath>
#include <new>

#include "imagecore/metadata/ExifData.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Edit.h"
#include "ui/controls/ParseRational.h"
#include "ui/resources/StringTable.h"

namespace {

// Slots of the criteria record that the dialog shows.
enum Slot : int {
    // These are indexes into the slots array of the record. BuildPropertyTree and ApplyCriteria
    // both use them, so a condition is read from the slot it was written to.
    kNameSlot = 0, kTypeSlot = 1, kWidthSlot = 2, kHeightSlot = 3, kLongSideSlot = 4, kOrientationSlot = 5,
    kSizeSlot = 6, kExifSlot = 7, kDateSlot = 8, kMakeSlot = 9, kModelSlot = 10, kFlashSlot = 13, kIsoSlot = 14,
    kFNumberSlot = 15, kShutterSlot = 16,
};

// Choice codes of the file-type item.
constexpr int32_t kTypeJpeg = 1, kTypeRaw = 8, kTypeOther = 100;
// The other image types: BMP to PCX.
constexpr int32_t kFirstOtherType = 2, kLastOtherType = 8;
// ISO bounds are stored in steps of this unit: 400 is kept as 8 and shown as 400 again, while 420
// also becomes 8 and comes back as 400.
constexpr int32_t kIsoUnit = 50;
// F-numbers are stored in tenths, so 2.8 is kept as 28.
constexpr int32_t kFNumberScale = 10;
// Exposure times are stored in ten-thousandths of a second: 1/60 gives 166.67, is cut to 166 and
// is later shown from 166/10000.
constexpr int32_t kShutterScale = 10000;
constexpr size_t kDateNumberChars = 99;

// A slot of kind kCriteriaAny sets no condition; the items built from it show choice 0.
bool Holds(const CriteriaSlot& slot) { return slot.kind != kCriteriaAny; }

// A stored value times a unit, held within what an item shows.
int32_t Scaled(int32_t value, int32_t unit) {
    // The product is taken in 64 bits, so it cannot overflow before it is clamped.
    const int64_t v = int64_t(value) * unit;
    return v > INT32_MAX ? INT32_MAX : v < -INT32_MAX ? -INT32_MAX : int32_t(v);
}

// Splits a date stored as year * 10000 + month * 100 + day: 20240315 becomes 2024, 3 and 15. A
// value that is not positive, or whose year has more than four digits, gives the zeroed date.
SYSTEMTIME DateOf(int32_t value) {
    SYSTEMTIME date{};
    if (value <= 0 || value / 10000 > 9999)
        return date;  // year 0: "Unknown"
    date.wYear = uint16_t(value / 10000);
    date.wMonth = uint16_t(value / 100 % 100);
    date.wDay = uint16_t(value % 100);
    return date;
}

// A date range keeps the day after its last day (its test is value 1 <= date <
// value 2); the user types and sees the last day itself. Day 32 and day 0 are
// no days: the day before a day 0 is the 31st of the month before, which
// covers the same photos.
int32_t EndAfterLastDay(int32_t lastDay) { return lastDay == 0 ? 0 : lastDay + 1; }
// Undoes EndAfterLastDay: a stored end of 20240316 is shown as 20240315, and 0 stays 0 for "no
// date".
int32_t LastDayBeforeEnd(int32_t end) {
    if (end <= 0 || end % 100 != 0)
        return end - (end > 0 ? 1 : 0);
    const int32_t year = end / 10000, month = end / 100 % 100;
    // Plain subtraction would leave the calendar here: 20240300 becomes 20240231, and 20240100
    // becomes 20231231 because January steps back into the year before.
    return month > 1 ? (year * 100 + month - 1) * 100 + 31 : (year - 1) * 10000 + 1231;
}

// Numerator in the low 32 bits, denominator in the high 32. The cast through uint32_t keeps a
// negative numerator from spreading its sign bits over the denominator.
uint64_t Packed(int32_t numerator, uint32_t denominator) {
    return uint64_t(uint32_t(numerator)) | (uint64_t(denominator) << 32);
}

// Separators may be mixed within one date, as in "2024-03/15".
bool IsDateSeparator(char16_t c) {
    return c == u' ' || c == u'-' || c == u'/' || c == u':' || c == u'\\' || c == u'_';
}

// The leading digits of a number, saturating.
int64_t LeadingNumber(std::u16string_view text) {
    int64_t value = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            break;
        // The limit is tested after each digit, so the 64-bit value cannot overflow however long
        // the run of digits is. Text that doesn't start with a digit gives 0.
        value = value * 10 + (c - u'0');
        if (value > INT32_MAX)
            return INT32_MAX;
    }
    return value;
}

void ShowError(const std::u16string& text) { ShowMessageBox(text.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK); }

// "ErrorPropSet" with the name of the item in question.
bool Refuse(const char16_t* itemKey) {
    // A key without a text in the string table is shown as it stands. The constant false result
    // lets callers report and fail in one return statement.
    const char16_t* name = LookupText(itemKey);
    ShowError(FormatText(u"ErrorPropSet", u"Please check the field \"%s\".", std::u16string(name ? name : itemKey)));
    return false;
}

// A rational item's text times the scale, truncated; false when the text is
// not a number or the scaled value would leave 0 .. INT32_MAX. A value shown
// from the record ("2.8", "166/10000") comes back as it was: the product is
// nudged up before the cut, so that 27.999999 stays 28.
bool ScaledRational(const CPropItem* item, int32_t scale, int32_t& out) {
    double value = 0;
    if (!item || !item->value[0] || !ParseRational(item->value, value) || !std::isfinite(value))
        return false;
    const double scaled = value * scale + 1e-6;
    // The range is tested before the cast, since converting a double that does not fit an int32_t
    // is undefined.
    if (scaled < 0 || scaled > double(INT32_MAX))
        return false;
    out = int32_t(scaled);
    return true;
}

}  // namespace

// Searches the direct children alone, not deeper levels, and passes over nodes that are not
// property items. A null group gives null, so callers may ask before the tree is built.
CPropItem* FindChildItem(CTreeNode* group, int32_t id) {
    if (!group)
        return nullptr;
    for (CTreeNode* child : group->children)
        if (auto* item = dynamic_cast<CPropItem*>(child); item && item->id == id)
            return item;
    return nullptr;
}

// Reads year, month and day in that order into year * 10000 + month * 100 + day, or returns 0 when
// the text is no date. "2024-3-5" gives 20240305. A missing day stays 0, so "2024-3" gives
// 20240300, but a year alone fails on its month of 0. Whatever follows the third part is ignored,
// such as a time of day.
int32_t ParseCatalogDate(std::u16string_view text) {
    int64_t numbers[3] = {};
    size_t count = 0, start = 0;
    // Running one step past the last character lets the end of the text close the last part as a
    // separator would.
    for (size_t i = 0; i <= text.size() && count < 3; ++i) {
        if (i < text.size() && !IsDateSeparator(text[i]))
            continue;
        // A run longer than a number holds is no date part.
        if (i - start > kDateNumberChars)
            return 0;
        // Two separators in a row produce an empty part that counts as 0, so "2024--3" has month 0
        // and is rejected below.
        numbers[count++] = LeadingNumber(text.substr(start, i - start));
        start = i + 1;
    }
    const int64_t year = numbers[0], month = numbers[1], day = numbers[2];
    // The day is held to 31 whatever the month, and day 0 passes as "no day given".
    if (year < 1980 || year > 2100 || month < 1 || month > 12 || day > 31)
        return 0;
    return int32_t(year * 10000 + month * 100 + day);
}

// ------------------------------------------------------------------ dialog

CAddCatalogDlg::CAddCatalogDlg() : m_criteria{} {}

CAddCatalogDlg::~CAddCatalogDlg() { m_root.ClearRecursive(); }

// The tree is built first because the list is handed its root here. A failure in either step stops
// the dialog from initialising.
bool CAddCatalogDlg::OnInitDialog() {
    if (!BuildPropertyTree())
        return false;
    const int32_t w = Width(), h = Height();
    // This rectangle is given by its edges, while SetRect below takes a width and a height; both
    // describe the same area. In a dialog of 400 x 500 it spans 10 to 390 across and 70 to 460
    // down.
    if (!m_list.Create(this, m_pWindow, kListId, plat::Rect{10, 70, 10 + w - 20, 70 + h - 110}, m_nLayer + 1))
        return false;
    m_list.m_nNameWidth = 130;
    // Places the scroll bar at the right edge.
    m_list.SetRect(10, 70, w - 20, h - 110);
    AddChild(&m_list);
    m_list.SetRoot(&m_root);
    BindValue(kNameEditId, &m_name, kBindString);
    if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(kNameEditId))) {
        edit->m_nFilterMode = CEditSprite::kFilterFileName;
        edit->m_nMaxLength = 30;
    }
    UpdateData(false);
    return true;
}

// Fills the tree from m_criteria. The tree is emptied and the group pointers are nulled first, so
// the method can run again, and after a failure the pointers stay null, which FindChildItem
// accepts.
bool CAddCatalogDlg::BuildPropertyTree() {
    m_root.ClearRecursive();
    m_pBasic = m_pExif = m_pTagTime = nullptr;
    const SearchCriteria& c = m_criteria;
    const auto& s = c.slots;

    const auto group = [](int32_t id, const char16_t* key, bool open) -> CPropItem* {
        auto* node = new (std::nothrow) CPropItem;
        if (!node)
            return nullptr;
        node->id = id;
        node->expanded = open ? 1 : 0;
        // The node belongs to no tree yet, so it has to be deleted here when its text cannot be
        // set.
        if (!node->SetText(LookupText(key) ? LookupText(key) : key)) {
            delete node;
            return nullptr;
        }
        return node;
    };
    const auto label = [](const char16_t* key) { return LookupText(key) ? LookupText(key) : key; };
    const auto choice = [&](CPropItem* g, int32_t id, const char16_t* key, const char16_t* list, int32_t code) {
        AddChoiceProperty(id, label(key), LookupText(list), code, g, true);
    };
    const auto text = [&](CPropItem* g, int32_t id, const char16_t* key, const char16_t* value, int32_t length,
                          int32_t mode) {
        if (AddTextProperty(id, value, label(key), g, true)) {
            auto* item = static_cast<CPropItem*>(g->children.back());
            // A text item has no numeric range; these two fields carry its greatest length and its
            // input filter mode instead.
            item->minimum = length;
            item->maximum = mode;
        }
    };
    const auto date = [&](CPropItem* g, int32_t id, const char16_t* key, int32_t value) {
        const SYSTEMTIME day = DateOf(value);
        if (AddDateProperty(id, day, label(key), g, true) && day.wYear == 0)
            static_cast<CPropItem*>(g->children.back())->hasValue = 0;
    };

    // Groups are built in the order of their items' table and shown Basic, TagTime, Exif.
    CPropItem* basic = group(kGroupBasic, u"Basic Information", true);
    CPropItem* exif = group(kGroupExif, u"Exif", false);
    CPropItem* tagTime = group(kGroupTagTime, u"TagTime", true);
    // Until AppendChild succeeds a group is still owned here. Each failure branch therefore
    // deletes just the groups not yet in the tree, and those already appended are left to
    // ClearRecursive. Deleting a null group does nothing.
    if (!basic || !exif || !tagTime || !m_root.AppendChild(basic)) {
        delete basic;
        delete exif;
        delete tagTime;
        return false;
    }
    if (!m_root.AppendChild(tagTime)) {
        delete exif;
        delete tagTime;
        return false;
    }
    if (!m_root.AppendChild(exif)) {
        delete exif;
        return false;
    }
    m_pBasic = basic;
    m_pExif = exif;
    m_pTagTime = tagTime;

    text(basic, 1, u"SubStringFileName", s[kNameSlot].text, 62, CEditSprite::kFilterAscii);
    // A range stands for the single choice "other types", while an equality holds the choice code
    // itself. ApplyCriteria makes the reverse mapping.
    const CriteriaSlot& type = s[kTypeSlot];
    choice(basic, 2, u"FileType", u"FileTypeEnum",
           type.kind == kCriteriaRange ? kTypeOther : type.kind == kCriteriaEqual ? type.value1 : 0);
    choice(basic, 3, u"Filelength", u"SetRange", Holds(s[kSizeSlot]) ? 1 : 0);
    AddSignedProperty(4, s[kSizeSlot].value1, label(u"From"), basic, 0, true);
    AddSignedProperty(5, s[kSizeSlot].value2, label(u"To"), basic, 0, true);
    // One choice stands for four slots: 1 width, 2 height, 3 long side, 4 and 5 the orientation
    // values 0 and 1. Should several slots hold, the first tested here wins, orientation before
    // the sides.
    const int32_t shape = Holds(s[kOrientationSlot]) ? s[kOrientationSlot].value1 + 4
                          : Holds(s[kLongSideSlot])  ? 3
                          : Holds(s[kHeightSlot])    ? 2
                          : Holds(s[kWidthSlot])     ? 1
                                                     : 0;
    choice(basic, 6, u"FileShape", u"FileShapeEnum", shape);
    // The two side items are shared by the width, height and long-side slots. For shapes 0, 4 and
    // 5 they are filled from the width slot, and UpdateItemStates locks them.
    const CriteriaSlot& side = s[shape == 2 ? kHeightSlot : shape == 3 ? kLongSideSlot : kWidthSlot];
    AddSignedProperty(71, side.value1, label(u"From"), basic, -1, true);
    AddSignedProperty(72, side.value2, label(u"To"), basic, -1, true);

    choice(tagTime, 10, u"TimeRange", u"SetRange", Holds(s[kDateSlot]) ? 1 : 0);
    date(tagTime, 11, u"FromTime", s[kDateSlot].value1);
    date(tagTime, 12, u"ToTime", Holds(s[kDateSlot]) ? LastDayBeforeEnd(s[kDateSlot].value2) : 0);
    text(tagTime, 25, u"TagKeyword", c.tagWords, 31, CEditSprite::kFilterNone);
    choice(tagTime, 26, u"TagANDOR", u"ORAND", c.tagMode != 0 ? 1 : 0);

    // Choice 0 means no condition, so the stored values 0 and 1 are shown as choices 1 and 2.
    const auto yesNo = [&](const CriteriaSlot& slot) { return Holds(slot) ? slot.value1 + 1 : 0; };
    choice(exif, 9, u"HaveExif", u"AllYesNo", yesNo(s[kExifSlot]));
    text(exif, 13, u"MakerKeyword", s[kMakeSlot].text, 31, CEditSprite::kFilterAscii);
    text(exif, 14, u"ModelKeyword", s[kModelSlot].text, 31, CEditSprite::kFilterAscii);
    choice(exif, 15, u"exifFlash", u"AllYesNo", yesNo(s[kFlashSlot]));
    choice(exif, 16, u"exifISO", u"SetRange", Holds(s[kIsoSlot]) ? 1 : 0);
    AddSignedProperty(17, Scaled(s[kIsoSlot].value1, kIsoUnit), label(u"From"), exif, -1, true);
    AddSignedProperty(18, Scaled(s[kIsoSlot].value2, kIsoUnit), label(u"To"), exif, -1, true);
    choice(exif, 19, u"exifFnumber", u"SetRange", Holds(s[kFNumberSlot]) ? 1 : 0);
    AddRationalProperty(20, Packed(s[kFNumberSlot].value1, kFNumberScale), label(u"From"), exif, true);
    AddRationalProperty(21, Packed(s[kFNumberSlot].value2, kFNumberScale), label(u"To"), exif, true);
    choice(exif, 22, u"exifShutter", u"SetRange", Holds(s[kShutterSlot]) ? 1 : 0);
    AddRationalProperty(23, Packed(s[kShutterSlot].value1, kShutterScale), label(u"From"), exif, true);
    AddRationalProperty(24, Packed(s[kShutterSlot].value2, kShutterScale), label(u"To"), exif, true);

    for (CPropItem* g : {basic, tagTime, exif})
        for (CTreeNode* child : g->children) {
            // The cast relies on the groups having nothing but property items as children.
            auto* item = static_cast<CPropItem*>(child);
            // An item without a value shows "Unknown" but holds no text, so
            // that the edit a click opens takes what is typed alone.
            if (!item->hasValue && item->kind != kPropChoice)
                item->value[0] = 0;
            item->editable = 0;
            // These items depend on no other choice. UpdateItemStates does not touch them, so they
            // have to be opened here.
            for (int32_t id : {1, 2, 3, 6, 9, 10, 25, 26})
                if (item->id == id)
                    item->editable = 1;
        }
    UpdateItemStates();
    return true;
}

// Derives from the current choices which dependent items may be edited. It changes the editable
// flag alone: a locked item keeps its text, which is why ApplyCriteria looks at the choices again
// before it reads a bound.
void CAddCatalogDlg::UpdateItemStates() {
    const auto code = [](CPropItem* group, int32_t id) {
        const CPropItem* item = FindChildItem(group, id);
        return item ? item->selectedChoice : 0;
    };
    const auto set = [](CPropItem* group, std::initializer_list<int32_t> ids, bool on) {
        for (int32_t id : ids)
            if (CPropItem* item = FindChildItem(group, id))
                item->editable = on ? 1 : 0;
    };
    const int32_t shape = code(m_pBasic, 6);
    set(m_pBasic, {4, 5}, code(m_pBasic, 3) > 0);
    set(m_pBasic, {71, 72}, shape >= 1 && shape <= 3);
    set(m_pTagTime, {11, 12}, code(m_pTagTime, 10) > 0);
    // Choice 2 is the stored value 1. The other Exif items open with it, and the range bounds
    // among them also need their own range choice set.
    const bool exif = code(m_pExif, 9) == 2;
    set(m_pExif, {13, 14, 15, 16, 19, 22}, exif);
    set(m_pExif, {17, 18}, exif && code(m_pExif, 16) >= 1);
    set(m_pExif, {20, 21}, exif && code(m_pExif, 19) >= 1);
    set(m_pExif, {23, 24}, exif && code(m_pExif, 22) >= 1);
    m_list.MarkAllDirty();
    m_list.m_bDirty = 1;
}

// Keeps the rows and item states in step with the list's messages, then passes every message on to
// the base class, handled here or not.
int32_t CAddCatalogDlg::OnSpriteMessage(SpriteMessage* message) {
    switch (message->code) {
    case SM_TREE_TOGGLE: m_list.RebuildRows(); break;
    case SM_SELECTION_CHANGED: {
        auto* node = reinterpret_cast<CTreeNode*>(message->lparam);
        // A node with children is a group heading, so selecting it folds or unfolds it. The sender
        // is compared because other controls may send the same code.
        if (message->data == &m_list && node && !node->children.empty()) {
            node->expanded = node->expanded ? 0 : 1;
            m_list.RebuildRows();
        }
        break;
    }
    // The committed item may be a choice on which other items depend.
    case SM_PROPERTY_COMMIT: UpdateItemStates(); break;
    default: break;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

void CAddCatalogDlg::OnOK() {
    // The order matters: CommitEdit has to put text still being typed into its item before
    // ApplyCriteria reads the items. The first step that fails leaves the dialog open.
    if (!UpdateData(true) || !m_list.CommitEdit() || !ApplyCriteria() || !UpdateData(true))
        return;
    EndDialog(1);
}

// Rebuilds the record from the items and checks it, returning false after telling the user what to
// correct. It starts from an empty record, so a condition removed since the last attempt does not
// linger.
bool CAddCatalogDlg::ApplyCriteria() {
    SearchCriteria& c = m_criteria;
    c = SearchCriteria{};
    auto& s = c.slots;
    // Counts the conditions set, so that a search without any can be refused at the end.
    int32_t conditions = 0;
    // The result points into the item's own text and is not a copy; a missing item reads as empty.
    const auto value = [](CPropItem* group, int32_t id) -> const char16_t* {
        const CPropItem* item = FindChildItem(group, id);
        return item ? item->value : u"";
    };
    const auto number = [&](CPropItem* group, int32_t id) { return plat::ToInt(value(group, id)); };
    const auto code = [](CPropItem* group, int32_t id) {
        const CPropItem* item = FindChildItem(group, id);
        return item ? item->selectedChoice : 0;
    };
    const auto setSlot = [](CriteriaSlot& slot, int32_t kind, int32_t v1, int32_t v2) {
        slot.kind = kind;
        slot.value1 = v1;
        slot.value2 = v2;
    };
    const auto words = [&](CriteriaSlot& slot, const char16_t* text) {
        slot.kind = kCriteriaWords;
        CopyStringEllipsis(slot.text, std::size(slot.text), text);
        ++conditions;
    };

    if (value(m_pBasic, 1)[0])
        words(s[kNameSlot], value(m_pBasic, 1));
    const int32_t type = code(m_pBasic, 2);
    // A code that is neither of these nor kTypeOther leaves the slot empty and adds no condition.
    if (type == kTypeJpeg || type == kTypeRaw) {
        setSlot(s[kTypeSlot], kCriteriaEqual, type, 0);
        ++conditions;
    } else if (type == kTypeOther) {
        setSlot(s[kTypeSlot], kCriteriaRange, kFirstOtherType, kLastOtherType);
        ++conditions;
    }
    if (code(m_pBasic, 3) != 0) {
        setSlot(s[kSizeSlot], kCriteriaRange, number(m_pBasic, 4), number(m_pBasic, 5));
        // Equal bounds are refused as well as reversed ones.
        if (s[kSizeSlot].value1 >= s[kSizeSlot].value2)
            return Refuse(u"Filelength");
        ++conditions;
    }
    const int32_t shape = code(m_pBasic, 6);
    if (shape >= 1 && shape <= 3) {
        // The same two items fill whichever slot the shape choice names, the reverse of the
        // mapping in BuildPropertyTree.
        CriteriaSlot& slot = s[shape == 1 ? kWidthSlot : shape == 2 ? kHeightSlot : kLongSideSlot];
        setSlot(slot, kCriteriaRange, number(m_pBasic, 71), number(m_pBasic, 72));
        if (slot.value1 >= slot.value2)
            return Refuse(u"FileShape");
        ++conditions;
    } else if (shape == 4 || shape == 5) {
        setSlot(s[kOrientationSlot], kCriteriaEqual, shape - 4, 0);
        ++conditions;
    }
    if (code(m_pTagTime, 10) != 0) {
        // The end is moved to the day after the last day, so a range of one day is valid: 2024-3-1
        // to 2024-3-1 is stored as 20240301 and 20240302.
        setSlot(s[kDateSlot], kCriteriaDateRange, ParseCatalogDate(value(m_pTagTime, 11)),
                EndAfterLastDay(ParseCatalogDate(value(m_pTagTime, 12))));
        // A 0 marks a date that could not be read. EndAfterLastDay passes it through instead of
        // making it 1, so it is still recognised here.
        if (s[kDateSlot].value1 == 0 || s[kDateSlot].value2 == 0 || s[kDateSlot].value1 >= s[kDateSlot].value2)
            return Refuse(u"TimeRange");
        ++conditions;
    }
    if (value(m_pTagTime, 25)[0]) {
        CopyStringEllipsis(c.tagWords, std::size(c.tagWords), value(m_pTagTime, 25));
        // The and/or mode is stored only together with tag words, since it means nothing without
        // them.
        c.tagMode = code(m_pTagTime, 26);
        ++conditions;
    }
    const int32_t exif = code(m_pExif, 9);
    if (exif != 0) {
        setSlot(s[kExifSlot], kCriteriaEqual, exif - 1, 0);
        ++conditions;
    }
    // The remaining Exif items may still hold text from before they were locked, so they are read
    // only while choice 2 is set.
    if (exif == 2) {
        if (value(m_pExif, 13)[0])
            words(s[kMakeSlot], value(m_pExif, 13));
        if (value(m_pExif, 14)[0])
            words(s[kModelSlot], value(m_pExif, 14));
        if (const int32_t flash = code(m_pExif, 15); flash != 0) {
            setSlot(s[kFlashSlot], kCriteriaEqual, flash - 1, 0);
            ++conditions;
        }
        if (code(m_pExif, 16) != 0) {
            // Both bounds are divided before they are compared, so they must differ by a whole
            // step: 100 to 400 becomes 2 to 8, but 100 to 120 becomes 2 to 2 and is refused.
            setSlot(s[kIsoSlot], kCriteriaRange, number(m_pExif, 17) / kIsoUnit, number(m_pExif, 18) / kIsoUnit);
            if (s[kIsoSlot].value1 >= s[kIsoSlot].value2)
                return Refuse(u"exifISO");
            ++conditions;
        }
        const auto rationalRange = [&](int slotIndex, int32_t from, int32_t to, int32_t scale, const char16_t* key) {
            CriteriaSlot& slot = s[slotIndex];
            slot.kind = kCriteriaRange;
            double low = 0, high = 0;
            const CPropItem* a = FindChildItem(m_pExif, from);
            const CPropItem* b = FindChildItem(m_pExif, to);
            // ScaledRational fails on a null item, so the later tests can use both pointers. The
            // order is judged on the values as typed, not as scaled: 1/8000 and 1/6000 are both
            // cut to 1, yet count as a rising range.
            if (!ScaledRational(a, scale, slot.value1) || !ScaledRational(b, scale, slot.value2) ||
                !ParseRational(a->value, low) || !ParseRational(b->value, high) || !(high > low))
                return Refuse(key);
            ++conditions;
            return true;
        };
        if (code(m_pExif, 19) != 0 && !rationalRange(kFNumberSlot, 20, 21, kFNumberScale, u"exifFnumber"))
            return false;
        if (code(m_pExif, 22) != 0 && !rationalRange(kShutterSlot, 23, 24, kShutterScale, u"exifShutter"))
            return false;
    }
    if (conditions == 0) {
        ShowError(FormatText(u"NoCondition", u"Please set at least one condition."));
        return false;
    }
    // Brings the name from its edit into m_name before it is tested.
    if (!UpdateData(true))
        return false;
    if (m_name.empty()) {
        ShowError(FormatText(u"NameNotSet", u"Please enter a name."));
        return false;
    }
    return true;
}

void CAddCatalogDlg::Release(int32_t flag) {
    CDialogSprite::Release(flag);
    m_root.ClearRecursive();
    m_list.Release(flag);
}
