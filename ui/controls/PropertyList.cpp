/*
 * Builds typed property rows, draws them in two columns and runs at most one edit at a time. The
 * adding functions turn a value into text and limits on a new tree item. A press on a value goes
 * through OnLButtonDown to StartEdit, which opens the embedded edit or the popup menu; CommitEdit
 * then checks and stores typed text, while a menu choice is stored by OnSpriteMessage. m_pEditing,
 * m_pActiveEditor and m_nEditMode describe the running edit and are changed together under the
 * draw lock. Dropping an item's value image makes DrawRow render its new text.
 */
#include "ui/controls/PropertyList.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "platform/Cursor.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/UnitFraction.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/ParseRational.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// StartEdit recognises an unrestricted number by these limits, so the adding functions and
// StartEdit must share them.
constexpr int32_t kUnsignedMax = 16777214;
constexpr int32_t kSignedMin = -2147483647;
constexpr int32_t kTextUnits = 255;
constexpr int32_t kNameLeft = 16;
constexpr int32_t kValueGap = 5;
constexpr char16_t kNumberChars[] = u"0123456789-+";
constexpr char16_t kRationalChars[] = u"0123456789-+./";

// The sign and digits that an integer is read from: blanks skipped, up to the
// first other character.
std::u16string_view LeadingInteger(std::u16string_view text) {
    size_t start = 0;
    while (start < text.size() && (text[start] == u' ' || text[start] == u'\t'))
        ++start;
    size_t end = start;
    if (end < text.size() && (text[end] == u'+' || text[end] == u'-'))
        ++end;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9')
        ++end;
    return text.substr(start, end - start);
}

const char16_t* UnknownText() {
    const char16_t* text = LookupText(u"Unknown");
    return text ? text : u"Unknown";
}

// A new item under the parent; null when memory runs out.
CPropItem* NewItem(int32_t id, const char16_t* label, CTreeNode* parent, int32_t kind) {
    if (!parent)
        return nullptr;
    auto* item = new (std::nothrow) CPropItem;
    if (!item)
        return nullptr;
    // Until AppendChild succeeds the item belongs to this function and is deleted on failure;
    // afterwards the parent holds it and the caller gets a plain pointer to fill in.
    if (!item->SetText(label) || !parent->AppendChild(item)) {
        delete item;
        return nullptr;
    }
    item->id = id;
    item->kind = kind;
    return item;
}

}  // namespace

// ------------------------------------------------------------------ items

CPropItem::~CPropItem() { ReleasePixels(&valueImage); }

void CPropItem::Clear() {
    choices.clear();
    CTreeNode::Clear();
}

// A null text counts as an empty list. The old choices go first, and a malformed text leaves the
// entries read before the bad one, with false returned.
bool CPropItem::SetChoices(const char16_t* text) {
    choices.clear();
    return ParsePropChoices(text ? text : u"", choices);
}

// With duplicate ids the first entry wins. The pointer leads into choices and is good only until
// that list changes.
const char16_t* CPropItem::ChoiceName(int32_t choiceId) const {
    for (const PropChoice& c : choices)
        if (c.id == choiceId)
            return c.name;
    return nullptr;
}

void FormatRationalValue(char16_t* buffer, size_t size, int32_t numerator, int32_t denominator) {
    // A zero denominator counts as the value 0 instead of being divided by. 5/2 prints as "2.5",
    // while 1/1 and negative values take the fraction branch because they are not above 1.
    const double x = denominator ? double(numerator) / denominator : 0.0;
    if (x > 1) {
        plat::FormatTo(buffer, size, u"%.1f", x);
        return;
    }
    ReduceToUnitFraction(numerator, denominator);
    if (numerator == 0)
        plat::StrCopy(buffer, size, u"0");
    else
        plat::FormatTo(buffer, size, u"%d/%d", numerator, denominator);
}

int AddUnsignedProperty(int32_t id, uint32_t value, const char16_t* label, CTreeNode* parent, uint32_t absent,
                        bool force) {
    if (value == absent && !force)
        return 0;
    CPropItem* item = NewItem(id, label, parent, kPropUnsigned);
    if (!item)
        return 0;
    item->minimum = 0;
    item->maximum = kUnsignedMax;
    // A forced absent value still gets its number as text; RenderValueText goes by hasValue and
    // draws the unknown text instead.
    item->hasValue = value != absent;
    plat::FormatTo(item->value, CPropItem::kValueUnits, u"%u", value);
    return 1;
}

int AddSignedProperty(int32_t id, int32_t value, const char16_t* label, CTreeNode* parent, int32_t absent,
                      bool force) {
    if (value == absent && !force)
        return 0;
    CPropItem* item = NewItem(id, label, parent, kPropSigned);
    if (!item)
        return 0;
    item->minimum = kSignedMin;
    item->maximum = INT32_MAX;
    item->hasValue = value != absent;
    plat::FormatTo(item->value, CPropItem::kValueUnits, u"%d", value);
    return 1;
}

int AddTextProperty(int32_t id, const char16_t* text, const char16_t* label, CTreeNode* parent, bool force) {
    const bool present = text && *text;
    if (!present && !force)
        return 0;
    CPropItem* item = NewItem(id, label, parent, kPropText);
    if (!item)
        return 0;
    item->minimum = kTextUnits;
    item->maximum = CEditSprite::kFilterAscii;
    item->hasValue = present;
    CopyStringEllipsis(item->value, CPropItem::kValueUnits, text);
    return 1;
}

int AddDateProperty(int32_t id, const SYSTEMTIME& date, const char16_t* label, CTreeNode* parent, bool force) {
    if (date.wYear == 0 && !force)
        return 0;
    CPropItem* item = NewItem(id, label, parent, kPropText);
    if (!item)
        return 0;
    item->minimum = kTextUnits;
    item->maximum = CEditSprite::kFilterAscii;
    item->editable = 0;
    if (date.wYear == 0)
        plat::StrCopy(item->value, CPropItem::kValueUnits, UnknownText());
    else if (date.wHour != 0)
        plat::FormatTo(item->value, CPropItem::kValueUnits, u"%d-%02d-%02d %02d:%02d:%02d", date.wYear, date.wMonth,
                       date.wDay, date.wHour, date.wMinute, date.wSecond);
    else
        plat::FormatTo(item->value, CPropItem::kValueUnits, u"%d-%02d-%02d", date.wYear, date.wMonth, date.wDay);
    return 1;
}

int AddChoiceProperty(int32_t id, const char16_t* label, const char16_t* choiceText, int32_t selected,
                      CTreeNode* parent, bool force) {
    if (selected == -1 && !force)
        return 0;
    CPropItem* item = NewItem(id, label, parent, kPropChoice);
    if (!item)
        return 0;
    // The result is not checked: a malformed list keeps its leading entries, and a selected id
    // without a name shows as unknown.
    item->SetChoices(choiceText);
    item->selectedChoice = selected;
    const char16_t* name = item->ChoiceName(selected);
    plat::StrCopy(item->value, CPropItem::kValueUnits, name ? name : UnknownText());
    return 1;
}

int AddRationalProperty(int32_t id, uint64_t rational, const char16_t* label, CTreeNode* parent, bool force) {
    // 1/250 arrives as 250 in the high half and 1 in the low half; both halves are taken as
    // signed, so a negative numerator keeps its sign.
    const int32_t numerator = int32_t(uint32_t(rational & 0xFFFFFFFFu));
    const int32_t denominator = int32_t(uint32_t(rational >> 32));
    if (denominator == 0 && !force)
        return 0;
    CPropItem* item = NewItem(id, label, parent, kPropRational);
    if (!item)
        return 0;
    item->hasValue = denominator != 0;
    FormatRationalValue(item->value, CPropItem::kValueUnits, numerator, denominator);
    return 1;
}

// ------------------------------------------------------------------ list

CSPropertyList::CSPropertyList() {
    m_bClickWaveOnSelect = 0;
    m_bShowSelection = 0;
}

CSPropertyList::~CSPropertyList() {
    Detach();
    // The child list points to m_edit, a member that is destroyed before the base class, so it has
    // to leave the list first.
    RemoveChild(&m_edit);
}

bool CSPropertyList::OnCreate() {
    if (!CSTree::OnCreate())
        return false;
    if (!LoadBasicPicture(&m_editImage, u"propedit.png"))
        return false;
    if (!m_edit.Create(this, m_pWindow, kEditId, plat::Rect{0, 0, 100, 20}, 1, u""))
        return false;
    m_edit.m_bVisible = 0;
    AddChild(&m_edit);
    return m_pWindow && m_menu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, 201);
}

void CSPropertyList::GetValue(char16_t* buffer, size_t size) {
    if (buffer && size)
        buffer[0] = 0;
}

CPropItem* CSPropertyList::ItemOfRow(int32_t row) const {
    if (row < 0 || row >= RowCount())
        return nullptr;
    return dynamic_cast<CPropItem*>(m_rows[size_t(row)].node);
}

void CSPropertyList::HideEdit() {
    if (!m_edit.m_bVisible.load())
        return;
    m_edit.MarkAllDirty();
    m_edit.SetVisible(false);
    m_edit.ReleaseBackBuffers();
}

void CSPropertyList::StartEdit(int32_t row) {
    CPropItem* item = ItemOfRow(row);
    // Asking for the item already in the typed edit changes nothing, so the text typed so far is
    // kept.
    if (item && item == m_pEditing && m_pActiveEditor)
        return;
    // CommitEdit reads the text from the edit after it is hidden, and its own HideEdit then finds
    // nothing to do. Its result is ignored: a refused value does not stop the next edit from
    // opening.
    if (m_pEditing) {
        HideEdit();
        CommitEdit();
    }
    {
        CDrawLock g(this);
        m_pEditing = nullptr;
        m_pActiveEditor = nullptr;
        m_nEditMode = kEditNone;
    }
    if (!item)
        return;
    int32_t mode = kEditNone;
    switch (item->kind) {
    case kPropUnsigned:
        // A range of 0 to 16777214 opens the edit, while a range such as 1 to 5 becomes
        // kEditNarrowed, for which nothing is opened below.
        mode = item->minimum == 0 && item->maximum == kUnsignedMax ? kEditTyped : kEditNarrowed;
        break;
    case kPropSigned:
        mode = (item->minimum == kSignedMin || item->minimum == 0) && item->maximum == INT32_MAX ? kEditTyped
                                                                                                 : kEditNarrowed;
        break;
    case kPropRational:
    case kPropText: mode = kEditTyped; break;
    case kPropChoice: mode = kEditMenu; break;
    default: break;
    }
    const int32_t depth = item->Depth();
    const int32_t x = m_nNameWidth + depth * kIndent + 1;
    if (mode == kEditTyped) {
        if (item->kind == kPropText) {
            // kFilterListed would apply m_szAllowed, which may still hold the characters of an
            // earlier number edit, so a text item gets no filter instead.
            m_edit.m_nFilterMode = item->maximum == CEditSprite::kFilterListed ? CEditSprite::kFilterNone
                                                                               : item->maximum;
            if (item->minimum >= 0 && item->minimum < int32_t(CEditSprite::kMaxText))
                m_edit.m_nMaxLength = uint32_t(item->minimum);
        } else {
            m_edit.m_nFilterMode = CEditSprite::kFilterListed;
            plat::StrCopy(m_edit.m_szAllowed, 256, item->kind == kPropRational ? kRationalChars : kNumberChars);
            m_edit.m_nMaxLength = CEditSprite::kMaxText;
        }
        // The edit stands out two pixels above and below the row: with row 3, height 24 and scroll
        // 10 the row covers 62 to 86 and the edit 60 to 88.
        m_edit.SetRect(x, row * m_nRowHeight - m_nScroll - 2, Width() - x - kScrollBarWidth, m_nRowHeight + 4);
        m_edit.SetVisible(true);
        m_edit.SetText(item->value);
        m_edit.MoveCaretToEnd();
        m_edit.SetActive(1);
        if (m_pWindow)
            m_pWindow->SetFocusSprite(&m_edit, false);
    } else if (mode == kEditMenu && m_pWindow) {
        // One menu serves all choice items, so it is released before the new entries go in. An id
        // of 0 becomes command 1000, and OnSpriteMessage takes the 1000 off again.
        m_menu.Release(0);
        for (const PropChoice& c : item->choices)
            m_menu.AddItem(nullptr, uint32_t(c.id + kPropChoiceCommandBase), c.name, nullptr, nullptr, nullptr);
        plat::Point at{x, row * m_nRowHeight - m_nScroll};
        PointToWindow(at);
        m_pWindow->PopupMenuAt(&m_menu, at, true, true, this);
    }
    // The three fields change in one locked step, because DrawRow leaves out the value text when
    // it finds both the item and an active editor. A menu has no active editor, so the old value
    // stays visible while it is open.
    CDrawLock g(this);
    m_nEditMode = mode;
    m_pActiveEditor = mode == kEditTyped ? &m_edit : nullptr;
    m_pEditing = item;
    m_bDirty = 1;  // the row drops its value text under the edit
}

int32_t CSPropertyList::Refuse(const std::u16string& text) {
    ShowMessageBox(text.c_str(), MB_ICON_ERROR, MB_BUTTONS_OK);
    return 0;
}

int32_t CSPropertyList::CommitEdit() {
    CPropItem* item;
    bool typed;
    {
        // The item is taken and the edit state cleared before Notify, so a handler that calls back
        // into CommitEdit finds no edit to end.
        CDrawLock g(this);
        item = m_pEditing;
        typed = item && m_pActiveEditor && m_nEditMode == kEditTyped;
        // The edit ends here, whatever becomes of the value.
        m_pEditing = nullptr;
        m_pActiveEditor = nullptr;
        m_nEditMode = kEditNone;
        m_bDirty = 1;  // the row's value shows again
    }
    // Notify is called even when no edit was running, with 0 as the item. For typed values it
    // comes before the new text is stored, for menu choices after it.
    Notify(SM_PROPERTY_COMMIT, 0, uint64_t(reinterpret_cast<uintptr_t>(item)), nullptr);
    if (!typed)
        return 1;
    char16_t text[CPropItem::kValueUnits] = {};
    m_edit.GetValue(text, CPropItem::kValueUnits);
    HideEdit();
    char16_t stored[CPropItem::kValueUnits] = {};
    switch (item->kind) {
    case kPropUnsigned:
    case kPropSigned: {
        // 64 bits, saturating: a long entry cannot wrap into the range.
        const int64_t value = plat::ToInt64(text);
        // A result of 0 is doubtful, because text that is no number also reads as 0; it passes
        // only if the text is empty or starts with a sign or a 0.
        if (value == 0 && text[0] != u'+' && text[0] != u'-' && text[0] != 0 && text[0] != u'0')
            return Refuse(plat::FormatChecked(LookupText(u"propUpdateErr"), u"Please enter a valid number."));
        if (value < item->minimum || value > item->maximum) {
            // A number past 64 bits is named as typed, not as the limit it was read as.
            const std::u16string_view typed = LeadingInteger(text);
            int64_t exact = 0;
            if (!plat::ParseInt(typed, exact))
                return Refuse(FormatText(u"dlgUpdateRange", u"Please enter a value from %d to %d. %d is out of range.",
                                         item->minimum, item->maximum, typed));
            return Refuse(FormatText(u"dlgUpdateRange", u"Please enter a value from %d to %d. %d is out of range.",
                                     item->minimum, item->maximum, value));
        }
        plat::FormatTo(stored, CPropItem::kValueUnits, u"%d", value);
        break;
    }
    case kPropText: CopyStringEllipsis(stored, CPropItem::kValueUnits, text); break;
    case kPropRational: {
        double x = 0;
        // An empty text is refused here, unlike for whole numbers. The finite test catches
        // overflows such as "1e999".
        if (!text[0] || !ParseRational(text, x) || !std::isfinite(x))
            return Refuse(plat::FormatChecked(LookupText(u"propUpdateErr"), u"Please enter a valid number."));
        if (x > 1) {
            plat::FormatTo(stored, CPropItem::kValueUnits, u"%.1f", x);
        } else {
            // "1/4" gives 0.25, scaled to 2500.5 and cut to 2500, so 2500 over 10000 is formatted.
            // Large negative input has met no limit so far, and converting a double beyond the
            // int32_t range is undefined, hence the clamp.
            const double scaled = std::clamp(x * 10000 + 0.5, double(INT32_MIN), double(INT32_MAX));
            FormatRationalValue(stored, CPropItem::kValueUnits, int32_t(scaled), 10000);
        }
        break;
    }
    default: return 0;
    }
    {
        // Reached only by an accepted value. Text and image change under one lock, so the render
        // thread cannot pair the old picture with the new text.
        CDrawLock g(this);
        plat::StrCopy(item->value, CPropItem::kValueUnits, stored);
        ReleasePixels(&item->valueImage);
        item->hasValue = 1;
        m_bDirty = 1;
    }
    return 1;
}

int32_t CSPropertyList::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_MENU_ITEM) {
        CPropItem* item = m_pEditing;
        // A choice counts only while its item is still being edited. The name is looked up again
        // by id, and CommitEdit then only ends the edit and sends the message, as nothing typed is
        // pending.
        if (item && item->kind == kPropChoice) {
            const int32_t choice = int32_t(uint32_t(message->wparam)) - kPropChoiceCommandBase;
            {
                CDrawLock g(this);
                item->selectedChoice = choice;
                ReleasePixels(&item->valueImage);
                item->hasValue = 1;
                const char16_t* name = item->ChoiceName(choice);
                plat::StrCopy(item->value, CPropItem::kValueUnits, name ? name : u"");
                m_bDirty = 1;
            }
            CommitEdit();
        }
    }
    return CSTree::OnSpriteMessage(message);
}

// ------------------------------------------------------------------ drawing

bool CSPropertyList::RenderValueText(CPropItem* item) {
    const char16_t* text = UnknownText();
    if (item->kind == kPropChoice) {
        if (const char16_t* name = item->ChoiceName(item->selectedChoice))
            text = name;
    } else if (item->hasValue &&
               (item->kind == kPropUnsigned || item->kind == kPropSigned || item->kind == kPropRational ||
                item->kind == kPropText)) {
        text = item->value;
    }
    int32_t cut = 0;
    // The text gets the width right of the name column less 40 pixels: 260 for a list 400 wide
    // with names 100 wide. A narrow list gives 0, not a negative width. The cut flag is kept so
    // that OnMouseMove can offer the full text as a tooltip.
    const int32_t limit = Width() - m_nNameWidth - 40;
    if (!RenderText(UIResources().skinImages, text, &item->valueImage, nullptr, 0, limit > 0 ? limit : 0, &cut))
        return false;
    item->valueCut = cut;
    return true;
}

int32_t CSPropertyList::DrawRow(int32_t index) {
    CTreeNode* node = m_rows[size_t(index)].node;
    const int32_t top = index * m_nRowHeight - m_nScroll;
    // A node with children is drawn as a group by the tree, even if it is a CPropItem, so its
    // value does not show.
    if (!node->children.empty()) {
        DrawBar(index * m_nRowHeight, 45, m_nRowHeight);
        return CSTree::DrawRow(index);
    }
    CPropItem* item = dynamic_cast<CPropItem*>(node);
    if (!item)
        return CSTree::DrawRow(index);
    if (!item->valueImage.HasPixels() && !RenderValueText(item))
        return 0;
    if (index == m_nHovered)
        DrawBar(index * m_nRowHeight, 20, m_nRowHeight);
    if (!EnsureTextImage(node))
        return 0;
    Bitmap32* back = &m_backBuffer;
    const int32_t bufW = int32_t(back->width), bufH = int32_t(back->height);
    if (top + m_nRowHeight <= 0)
        return 0;
    if (top >= bufH)
        return 1;
    // Disabled wins over editable: an item that is both is drawn in grey 140.
    const uint32_t colour = !item->enabled ? SkinGrey(140) : item->editable ? SkinGrey(235) : SkinGrey(192);
    const int32_t depth = m_rows[size_t(index)].depth;
    int32_t x = depth * kIndent + kNameLeft;
    if (node->icon && node->icon->HasPixels()) {
        AlphaBlendOnto(back, node->icon, x, top + (m_nRowHeight - int32_t(node->icon->height)) / 2, true, nullptr,
                       256);
        x += int32_t(node->icon->width) + 4;
    }
    plat::Rect nameClip{0, 0, std::min(m_nNameWidth, bufW), bufH};
    DrawTextMask(back, &node->textImage, x, top + (m_nRowHeight - int32_t(node->textImage.height)) / 2, colour,
                 &nameClip);
    const int32_t sx = m_nNameWidth + 1;
    DrawGradientLine(back, plat::Point{sx, top}, plat::Point{sx, top + m_nRowHeight}, SkinGrey(24), SkinGrey(32),
                     true, 1.0);
    // The position is kept with the scroll already taken off; OnMouseMove places the tooltip by
    // it.
    item->valueX = m_nNameWidth + depth * kIndent + kNameLeft + 1 + kValueGap;
    item->valueY = top + (m_nRowHeight - int32_t(item->valueImage.height)) / 2;
    // The edit shows the value being typed; the old one is not drawn under it.
    if (!(item == m_pEditing && m_pActiveEditor))
        DrawTextMask(back, &item->valueImage, item->valueX, item->valueY, colour, nullptr);
    if (item->editable && m_editImage.HasPixels())
        AlphaBlendOnto(back, &m_editImage, bufW - 32, top + (m_nRowHeight - int32_t(m_editImage.height)) / 2, true,
                       nullptr, 256);
    const int32_t bottom = top + m_nRowHeight - 1;
    // A row that starts inside the buffer can end below it, and Row32 must not be asked for a line
    // past the end.
    if (bottom >= 0 && bottom < bufH) {
        uint32_t* line = back->Row32(uint32_t(bottom));
        for (int32_t i = 0; i < bufW; ++i)
            line[i] = SkinGrey(24);
    }
    DrawRowExtra(index, top);
    return 0;
}

// ------------------------------------------------------------------ mouse

void CSPropertyList::OnMouseMove(plat::Point point, uint32_t flags) {
    CSTree::OnMouseMove(point, flags);
    if (OverScrollBar(point) || !m_pWindow)
        return;
    bool tip = false;
    plat::Point at;
    char16_t text[CPropItem::kValueUnits] = {};
    {
        // Text and position are copied under the lock because the render thread writes the
        // position and the cut flag; the window is called after the lock is released.
        CDrawLock g(this);
        CPropItem* item = ItemOfRow(m_nHovered);
        if (item && item->enabled && point.x > m_nNameWidth && item->valueCut && item != m_pEditing) {
            tip = true;
            at = plat::Point{item->valueX - 4, item->valueY - 4};
            plat::StrCopy(text, CPropItem::kValueUnits, item->value);
        }
    }
    if (tip) {
        PointToWindow(at);
        m_pWindow->ShowTooltip(at.x, at.y, text, 0, false, this);
    } else {
        m_pWindow->HideTooltip();
    }
}

void CSPropertyList::OnLButtonDown(plat::Point point, uint32_t flags) {
    if (!OverScrollBar(point)) {
        int32_t row;
        bool edits;
        {
            CDrawLock g(this);
            // The row under the press itself: a click needs no move before it.
            row = RowFromPoint(point);
            if (row != m_nHovered) {
                m_nHovered = row;
                m_bDirty = 1;
            }
            const CPropItem* item = ItemOfRow(row);
            edits = item && item->enabled && item->editable && point.x > m_nNameWidth;
        }
        if (edits) {
            SelectRow(row, true, true);
            // While an edit is open, a press on an editable value only ends it; the next press
            // opens the new one.
            StartEdit(m_pEditing ? -1 : row);
            plat::Point local = point;
            // StartEdit may just have placed the edit under the pointer, so the same press is
            // passed on to it.
            if (CMessageSprite* child = ForwardTarget(local))
                child->OnLButtonDown(local, flags & ~kCapturedEvent);
            return;
        }
    }
    // Any other press, on the scroll bar too, ends the edit before the tree acts on it.
    StartEdit(-1);
    CSTree::OnLButtonDown(point, flags);
}

bool CSPropertyList::OnSetCursor(plat::Point point) {
    if (ChildFromPoint(point))
        return CSTree::OnSetCursor(point);
    bool hand;
    {
        CDrawLock g(this);
        const int32_t row = RowFromPoint(point);
        const CPropItem* item = ItemOfRow(row);
        // Rows with children show the hand even without an editable value; over a child sprite the
        // tree has already decided above.
        hand = (item && item->editable && item->enabled) ||
               (row >= 0 && !m_rows[size_t(row)].node->children.empty());
    }
    SetSpriteCursor(this, hand ? plat::IDC_HAND : 0);
    return true;
}
