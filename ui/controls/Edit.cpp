/*
 * Keeps the text as a vector of glyphs, one per UTF-16 unit; caret, selection, undo positions and
 * hit tests are indices into it. Input that changes the text ends in InsertChar, DeleteChar or
 * SetText, which edit the glyphs under the draw lock and set m_bDirty so that Draw repaints. After
 * a change LayoutGlyphs must run before CaretX or ScrollCaretIntoView, which read the glyph
 * positions. Draw also computes m_textArea, on which scrolling and mouse tests depend. InsertChar
 * and DeleteChar send no message themselves; typing, pasting, cutting and undoing call
 * NotifyChanged.
 */
#include "ui/controls/Edit.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/Clipboard.h"
#include "platform/Cursor.h"
#include "platform/Text.h"
#include "ui/Clipboard.h"
#include "ui/RenderWindow.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr char16_t kFileNameRefused[] = u"\"'*/:<>?\\|";

// Falls back to the key itself, so a menu label without a table entry still shows something
// readable.
const char16_t* TextOrKey(const char16_t* key) {
    const char16_t* text = LookupText(key);
    return text ? text : key;
}

}  // namespace

CEditSprite::CEditSprite() { m_nIdleAlpha = 220; }

CEditSprite::~CEditSprite() = default;

bool CEditSprite::Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer,
                         const char16_t* text) {
    if (!CSprite::Create(parent, window, id, rect, layer))
        return false;
    // Set before SetText, which cuts the initial text to this length.
    m_nMaxLength = kMaxText;
    if (text && !SetText(text))
        return false;
    return m_pWindow && m_menu.Create(nullptr, m_pWindow, 100, plat::Rect{0, 0, 100, 100}, 201);
}

// ------------------------------------------------------------------ glyphs

bool CEditSprite::RenderGlyph(EditGlyph& glyph, char16_t character, bool withImage) {
    glyph.character = character;
    // Without an image the glyph still takes an index, so the character survives in GetText, but
    // it gets no width and is not drawn.
    glyph.visible = withImage ? 1 : 0;
    if (!withImage)
        return true;
    glyph.image = std::make_unique<OwnedBitmap32>();
    CSkinImages& skin = UIResources().skinImages;
    std::lock_guard<plat::CRecursiveLock> g(skin);
    return RenderTextUnlocked(skin, std::u16string_view(&character, 1), glyph.image.get(), nullptr, 0, 0, nullptr) !=
           0;
}

// Places the glyphs in one row with a one-pixel gap: widths 7, 5 and 6 give x = 0, 8 and 14. A
// glyph without an image shares its x with the next one.
void CEditSprite::LayoutGlyphs() {
    int32_t x = 0;
    for (EditGlyph& g : m_glyphs) {
        g.x = x;
        g.y = 0;
        if (g.visible && g.image)
            x += int32_t(g.image->width) + 1;
    }
}

// The caret stands in the gap before its glyph, or after the last one. With widths 7 and 5 the
// glyphs start at 0 and 8, and the caret positions 0, 1 and 2 give x = 0, 7 and 14.
int32_t CEditSprite::CaretX() const {
    if (m_glyphs.empty())
        return 0;
    const int32_t caret = std::clamp<int32_t>(m_nCaret, 0, int32_t(m_glyphs.size()));
    if (size_t(caret) < m_glyphs.size())
        return std::max(m_glyphs[size_t(caret)].x - 1, 0);
    const EditGlyph& last = m_glyphs.back();
    return last.image ? last.x + int32_t(last.image->width) + 1 : last.x;
}

void CEditSprite::ScrollCaretIntoView() {
    // Before the first draw there is no width to scroll against.
    if (RectIsEmpty(m_textArea))
        return;
    // Past the right edge the view moves 10 pixels further than needed, so that typing does not
    // scroll at each character. With width 100, scroll 0 and the caret at 130, the scroll becomes
    // 40 and the caret shows at 90.
    const int32_t c = CaretX() - m_nScrollX, width = m_textArea.Width();
    if (c < 0)
        m_nScrollX += c;
    else if (c > width)
        m_nScrollX += c - width + 10;
    m_nScrollX = std::max(m_nScrollX, 0);
}

int32_t CEditSprite::CharIndexFromPoint(plat::Point point) const {
    const int32_t X = point.x - m_textArea.left + m_nScrollX + 5;
    const int32_t Y = point.y - m_textArea.top + m_nScrollY;
    int32_t p = 0;
    for (size_t i = 0; i < m_glyphs.size(); ++i) {
        const EditGlyph& g = m_glyphs[i];
        const int32_t w = g.image ? int32_t(g.image->width) : 0;
        // A glyph owns the stretch from the middle of the one before it to its own middle, and the
        // last one reaches to its full width. With widths 7 and 5 at x 0 and 8, X of 1 to 3 gives
        // index 0, 4 to 13 gives 1, and anything beyond gives 2.
        const int32_t end = g.x + (i + 1 == m_glyphs.size() ? w : w / 2);
        if (p < X && X <= end && Y > 0 && Y <= kLineHeight)
            return int32_t(i);
        p = end;
    }
    // Right of the text counts as the end at any height; -1 means that no position was hit. In an
    // empty edit a positive X gives 0.
    return X > p ? int32_t(m_glyphs.size()) : -1;
}

bool CEditSprite::SetText(const char16_t* text) {
    CDrawLock lock(this);
    m_glyphs.clear();
    // A text of the maximum length fits whole (the copy cuts a text that
    // fills its room); a longer one is cut and ends in "..".
    const size_t room = std::min<size_t>(m_nMaxLength, kMaxText) + 2;
    CopyStringEllipsis(m_szText, room, text);
    bool ok = true;
    for (const char16_t* c = m_szText; *c && ok; ++c) {
        EditGlyph g;
        ok = RenderGlyph(g, *c, *c != u'\r' && *c != u'\n');
        m_glyphs.push_back(std::move(g));
    }
    // All or nothing: one character that fails to render empties the edit, so a partly loaded text
    // is never left behind.
    if (!ok)
        m_glyphs.clear();
    // The histories hold positions in the old text.
    m_undo.clear();
    m_redo.clear();
    ClearSelection();
    // The order matters: the caret goes to the end of the new glyphs, and scrolling needs their
    // fresh positions.
    LayoutGlyphs();
    m_nCaret = int32_t(m_glyphs.size());
    ScrollCaretIntoView();
    m_bDirty = 1;
    return ok;
}

std::u16string CEditSprite::GetText() const {
    std::u16string text;
    text.reserve(m_glyphs.size());
    for (const EditGlyph& g : m_glyphs)
        text.push_back(g.character);
    return text;
}

void CEditSprite::MoveCaretToEnd() {
    CDrawLock lock(this);
    ClearSelection();
    m_nCaret = int32_t(m_glyphs.size());
    ScrollCaretIntoView();
    // The view returns to the start, so a long text shows its beginning although the caret index
    // is at its end.
    m_nScrollX = 0;
    m_bDirty = 1;
}

void CEditSprite::GetValue(char16_t* buffer, size_t size) {
    const std::u16string text = GetText();
    // m_szText serves as a scratch buffer here. The copy relies on m_nMaxLength staying at or
    // below kMaxText, because InsertChar limits the glyph count by that setting alone.
    std::copy(text.begin(), text.end(), m_szText);
    m_szText[text.size()] = 0;
    CopyStringEllipsis(buffer, size, m_szText);
}

void CEditSprite::SetValue(const char16_t* text) {
    if (SetText(text))
        MoveCaretToEnd();
}

// ------------------------------------------------------------------ editing

void CEditSprite::MoveCaret(int32_t index, bool extend, bool reset) {
    CDrawLock lock(this);
    if (reset)
        ClearSelection();
    // Callers may pass one step too far, such as -1 from the Left key at the start; the clamp
    // makes that a move to the same place.
    index = std::clamp<int32_t>(index, 0, int32_t(m_glyphs.size()));
    if (index == m_nCaret)
        return;
    // With a selection present, the end at the caret follows it. From caret 5 a drag to 8 selects
    // [5, 8), going back to 6 shortens it to [5, 6), and going back to 5 leaves an empty range,
    // which is cleared.
    if (extend) {
        if (!HasSelection()) {
            m_nSelStart = std::min(m_nCaret, index);
            m_nSelEnd = std::max(m_nCaret, index);
        } else if (index < m_nCaret) {
            if (index >= m_nSelStart)
                m_nSelEnd = index;
            else
                m_nSelStart = index;
        } else {
            if (index > m_nSelEnd)
                m_nSelEnd = index;
            else
                m_nSelStart = index;
        }
        if (m_nSelStart == m_nSelEnd)
            ClearSelection();
    }
    m_nCaret = index;
    ScrollCaretIntoView();
    m_bDirty = 1;
}

bool CEditSprite::InsertChar(char16_t character, bool record) {
    if (m_glyphs.size() >= m_nMaxLength)
        return false;
    EditGlyph g;
    // Rendered before anything is changed, so a failure leaves text, caret and histories as they
    // were.
    if (!RenderGlyph(g, character, true))
        return false;
    CDrawLock lock(this);
    m_nCaret = std::clamp<int32_t>(m_nCaret, 0, int32_t(m_glyphs.size()));
    m_glyphs.insert(m_glyphs.begin() + m_nCaret, std::move(g));
    LayoutGlyphs();
    ++m_nCaret;
    ScrollCaretIntoView();
    if (record) {
        // The caret has already moved past the new character, so its index is one less.
        m_undo.push_back(EditUndoRecord{m_nCaret - 1, 0, character});
        // The redo records hold positions in the text as it was before this edit and would no
        // longer fit.
        m_redo.clear();
    }
    m_bDirty = 1;
    return true;
}

// Removes one glyph and keeps the selection on the same characters, but leaves the caret to the
// caller. An index out of range does nothing.
void CEditSprite::DeleteChar(int32_t index, bool record) {
    CDrawLock lock(this);
    if (index < 0 || size_t(index) >= m_glyphs.size())
        return;
    if (record) {
        m_undo.push_back(EditUndoRecord{index, 1, m_glyphs[size_t(index)].character});
        m_redo.clear();
    }
    m_glyphs.erase(m_glyphs.begin() + index);
    // With [3, 6) selected, deleting index 1 shifts the range to [2, 5), while deleting index 4
    // shrinks it to [3, 5).
    if (HasSelection()) {
        if (index < m_nSelStart) {
            --m_nSelStart;
            --m_nSelEnd;
        } else if (index < m_nSelEnd) {
            --m_nSelEnd;
        }
        if (m_nSelStart == m_nSelEnd)
            ClearSelection();
    }
    LayoutGlyphs();
    m_bDirty = 1;
}

void CEditSprite::DeleteSelection() {
    CDrawLock lock(this);
    if (!HasSelection())
        return;
    m_nCaret = m_nSelStart;
    // Each pass deletes at the same index while DeleteChar pulls the end one closer, until the
    // range is empty. This needs a selection that lies within the glyphs, as DeleteChar would
    // otherwise return without shrinking it. Cutting "bc" at 1 records b at 1, then c at 1;
    // undoing puts c back first and then b before it, one character per step.
    while (HasSelection())
        DeleteChar(m_nSelStart, true);
    ScrollCaretIntoView();
}

void CEditSprite::Undo() {
    ReplayEditRecord(m_undo, m_redo);
}

void CEditSprite::Redo() {
    ReplayEditRecord(m_redo, m_undo);
}

// Takes the newest record of one history, reverses its insertion or deletion
// and files the reversed record in the other history.
void CEditSprite::ReplayEditRecord(std::deque<EditUndoRecord>& from, std::deque<EditUndoRecord>& to) {
    // The edit primitives run with record false, since recording would add to the undo history and
    // clear the redo history during the replay. Typing "a" at 0 leaves {0, 0, 'a'}; Undo deletes
    // it and files {0, 1, 'a'} for Redo, which inserts it again and flips the kind back.
    CDrawLock lock(this);
    if (from.empty())
        return;
    EditUndoRecord r = from.back();
    from.pop_back();
    if (r.kind == 0) {
        DeleteChar(r.position, false);
        m_nCaret = std::clamp<int32_t>(r.position, 0, int32_t(m_glyphs.size()));
        r.kind = 1;
    } else {
        // InsertChar inserts at the caret, so the caret must be put at the recorded position
        // first.
        m_nCaret = std::clamp<int32_t>(r.position, 0, int32_t(m_glyphs.size()));
        InsertChar(r.character, false);
        r.kind = 0;
    }
    to.push_back(r);
    ScrollCaretIntoView();
    m_bDirty = 1;
    NotifyChanged();
}

// Selects the whole text without moving the caret or the view.
void CEditSprite::SelectAll() {
    CDrawLock lock(this);
    if (m_glyphs.empty()) {
        ClearSelection();
    } else {
        m_nSelStart = 0;
        m_nSelEnd = int32_t(m_glyphs.size());
    }
    m_bDirty = 1;
}

// OnChar and PasteText ask this before inserting. SetText and InsertChar do not filter, so text
// set by the program may hold characters the user cannot type.
bool CEditSprite::Accepts(char16_t c) const {
    switch (m_nFilterMode) {
    case kFilterFileName:
        return std::u16string_view(kFileNameRefused).find(c) == std::u16string_view::npos;
    case kFilterListed:
        return c != 0 && std::u16string_view(m_szAllowed, plat::StrLen(m_szAllowed)).find(c) != std::u16string_view::npos;
    case kFilterAscii:
        return c <= 127;
    default:
        return true;
    }
}

// Called once per user action rather than per character, so a long paste posts one message.
void CEditSprite::NotifyChanged() {
    if (m_pParent && m_pParent->IsInput())
        CSprite::PostSpriteMessageTo(m_pParent, SM_EDIT_CHANGED, m_glyphs.size(), 0, this);
}

// ------------------------------------------------------------------ clipboard

void CEditSprite::CopySelection() {
    std::vector<uint8_t> bytes;
    {
        CDrawLock lock(this);
        // Without a selection the clipboard keeps what it holds.
        if (!HasSelection())
            return;
        for (int32_t i = m_nSelStart; i < m_nSelEnd; ++i) {
            const char16_t c = m_glyphs[size_t(i)].character;
            // Low byte first, as PasteText reads it back: 'A' becomes 0x41, 0x00.
            bytes.push_back(uint8_t(c & 0xFF));
            bytes.push_back(uint8_t(c >> 8));
        }
    }
    // Two zero bytes form the UTF-16 terminator. The clipboard is written after the locks are
    // released, so the render thread does not wait for it.
    bytes.push_back(0);
    bytes.push_back(0);
    plat::EmptyClipboard();
    plat::SetClipboardData(plat::CF_UNICODETEXT, bytes.data(), bytes.size());
}

void CEditSprite::PasteText() {
    std::vector<uint8_t> bytes;
    // Read before the selection is deleted, so a clipboard without usable text changes nothing.
    if (!plat::IsClipboardFormatAvailable(plat::CF_UNICODETEXT) || !ReadClipboard(plat::CF_UNICODETEXT, bytes))
        return;
    CDrawLock lock(this);
    DeleteSelection();
    // Pasted text passes the filter as typed text does; control characters
    // (line ends of a copied paragraph) are dropped like typed ones.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = char16_t(bytes[i] | (bytes[i + 1] << 8));
        if (c == 0 || m_glyphs.size() + 1 >= m_nMaxLength)
            break;
        if (c >= 32 && Accepts(c))
            InsertChar(c, true);
    }
    NotifyChanged();
}

// ------------------------------------------------------------------ keyboard

void CEditSprite::OnChar(uint32_t character, uint32_t, uint32_t) {
    // A disabled edit still selects and copies, and changes nothing.
    if (!m_bEnabled && character != 1 && character != 3)
        return;
    // Ctrl with a letter arrives as the letter's place in the alphabet: 1 is Ctrl+A, 3 Ctrl+C, 22
    // Ctrl+V, 24 Ctrl+X, 25 Ctrl+Y and 26 Ctrl+Z.
    switch (character) {
    case 1:
        SelectAll();
        return;
    case 3:
        CopySelection();
        return;
    case 22:
        PasteText();
        return;
    case 24:
        CopySelection();
        DeleteSelection();
        NotifyChanged();
        return;
    case 25:
        // Redo and Undo notify the parent themselves, and only when there was a record to replay.
        Redo();
        return;
    case 26:
        Undo();
        return;
    default:
        break;
    }
    // A glyph holds a single UTF-16 unit, hence the upper limit. Other control codes, such as the
    // 8 of Backspace, stop here because OnKeyDown does the deleting.
    if (character < 32 || character > 0xFFFF || !Accepts(char16_t(character)))
        return;
    CDrawLock lock(this);
    DeleteSelection();
    InsertChar(char16_t(character), true);
    NotifyChanged();
}

void CEditSprite::OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) {
    // GetKeyState gives a negative value while the key is held down.
    const bool extend = m_pWindow && m_pWindow->Wnd() && m_pWindow->Wnd()->GetKeyState(plat::VK_SHIFT) < 0;
    switch (key) {
    case plat::VK_BACK:
    case plat::VK_DELETE: {
        if (!m_bEnabled)
            return;
        CDrawLock lock(this);
        // The count tells afterwards whether anything was removed: Backspace at the start or
        // Delete at the end sends no message.
        const size_t before = m_glyphs.size();
        if (HasSelection()) {
            DeleteSelection();
        } else if (key == plat::VK_BACK && m_nCaret > 0) {
            // DeleteChar leaves the caret alone, so Backspace steps it back itself; for Delete the
            // caret index already fits.
            DeleteChar(m_nCaret - 1, true);
            --m_nCaret;
        } else if (key == plat::VK_DELETE && size_t(m_nCaret) < m_glyphs.size()) {
            DeleteChar(m_nCaret, true);
        }
        if (m_glyphs.size() != before) {
            NotifyChanged();
            LayoutGlyphs();
            m_bDirty = 1;
        }
        return;
    }
    case plat::VK_HOME:
        MoveCaret(0, extend, true);
        return;
    case plat::VK_END:
        MoveCaret(int32_t(m_glyphs.size()), extend, true);
        return;
    case plat::VK_LEFT:
        MoveCaret(m_nCaret - 1, extend, true);
        return;
    case plat::VK_RIGHT:
        MoveCaret(m_nCaret + 1, extend, true);
        return;
    case plat::VK_RETURN:
        // The cast is needed because the parent is held as a plain CSprite pointer; a parent of
        // another kind ignores Enter.
        if (m_pParent && m_pParent->IsInput())
            if (auto* parent = dynamic_cast<CMessageSprite*>(m_pParent))
                parent->OnKeyDown(key, repeat, flags);
        return;
    default:
        return;
    }
}

// ------------------------------------------------------------------ mouse

bool CEditSprite::InTextArea(plat::Point p) {
    // Draw writes m_textArea on the render thread, so it is read under the lock; before the first
    // draw no point is inside.
    CDrawLock lock(this);
    return !RectIsEmpty(m_textArea) && RectContains(m_textArea, p);
}

void CEditSprite::OnLButtonDown(plat::Point point, uint32_t) {
    if (!m_bEnabled)
        return;
    CDrawLock lock(this);
    const int32_t index = CharIndexFromPoint(point);
    if (index == -1)
        return;
    // The anchor lets OnLButtonUp tell a click from a drag.
    m_nCaret = m_nAnchor = index;
    m_bMouseSelecting = 1;
    m_bDirty = 1;
}

void CEditSprite::OnMouseMove(plat::Point point, uint32_t flags) {
    if (m_bMouseSelecting) {
        CDrawLock lock(this);
        // The selection is kept from move to move, hence no reset. A point that hits no position
        // gives -1 and counts as index 0. A move without the left button ends a drag whose release
        // did not arrive here.
        if (flags & plat::MK_LBUTTON)
            MoveCaret(std::max(CharIndexFromPoint(point), 0), true, false);
        else
            m_bMouseSelecting = 0;
        return;
    }
    OnSetCursor(point);
    CMoveOverSprite::OnMouseMove(point, flags);
}

void CEditSprite::OnLButtonUp(plat::Point point, uint32_t) {
    if (!m_bEnabled || !m_bMouseSelecting)
        return;
    CDrawLock lock(this);
    // Released at the index where it was pressed: a plain click, which drops the selection.
    if (CharIndexFromPoint(point) == m_nAnchor) {
        ClearSelection();
        m_bDirty = 1;
    }
    m_bMouseSelecting = 0;
}

void CEditSprite::OnLButtonDblClk(plat::Point, uint32_t) { SelectAll(); }

bool CEditSprite::OnSetCursor(plat::Point point) {
    if (!m_pWindow || !m_pWindow->Wnd())
        return false;
    const bool beam = m_bEnabled && InTextArea(point);
    m_pWindow->Wnd()->SetCursor(beam ? plat::CCursor::System(plat::IDC_IBEAM) : nullptr);
    return true;
}

void CEditSprite::OnRButtonDown(plat::Point point, uint32_t) {
    if (InTextArea(point))
        OpenContextMenu(point);
}

void CEditSprite::OpenContextMenu(plat::Point point) {
    if (!m_pWindow)
        return;
    const char16_t* ctrl = TextOrKey(u"Ctrl");
    auto shortcut = [&](char16_t letter) { return plat::Format(u"%s+%c", ctrl, letter); };
    // The items are added anew at each opening, so the old ones must go first.
    m_menu.Release(0);
    m_menu.AddItem(u"C", kCopy, TextOrKey(u"Copy"), u"menucopy.png", shortcut(u'C').c_str(), nullptr);
    m_menu.AddItem(u"T", kCut, TextOrKey(u"Cut"), u"menucut.png", shortcut(u'X').c_str(), nullptr);
    m_menu.AddItem(u"P", kPaste, TextOrKey(u"Paste"), u"menupaste.png", shortcut(u'V').c_str(), nullptr);
    m_menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    m_menu.AddItem(u"U", kUndo, TextOrKey(u"Undo"), u"menuundo.png", shortcut(u'Z').c_str(), nullptr);
    m_menu.AddItem(u"R", kRedo, TextOrKey(u"Redo"), u"menuredo.png", shortcut(u'Y').c_str(), nullptr);
    m_menu.AddItem(nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    m_menu.AddItem(nullptr, kSelectAll, TextOrKey(u"SelectAll"), nullptr, shortcut(u'A').c_str(), nullptr);
    m_menu.AddItem(nullptr, kReset, TextOrKey(u"EditReset"), nullptr, nullptr, nullptr);
    {
        CDrawLock lock(this);
        // An entry is offered only when its history holds a record to replay.
        m_menu.EnableItem(kUndo, m_bEnabled && !m_undo.empty());
        m_menu.EnableItem(kRedo, m_bEnabled && !m_redo.empty());
    }
    for (uint32_t id : {kCut, kPaste, kReset})
        m_menu.EnableItem(id, m_bEnabled);
    PointToWindow(point);
    // The edit is passed along as the receiver: the chosen command comes back to OnSpriteMessage
    // as SM_MENU_ITEM.
    m_pWindow->PopupMenuAt(&m_menu, point, true, true, this);
}

int32_t CEditSprite::OnSpriteMessage(SpriteMessage* message) {
    if (message->code == SM_FOCUS_CHANGED) {
        m_bHasFocus = message->wparam ? 1 : 0;
        CDrawLock lock(this);
        m_bDirty = 1;
    } else if (message->code == SM_MENU_ITEM) {
        const uint64_t command = message->wparam;
        // A disabled edit keeps its text: only Copy and Select all work.
        if (m_bEnabled || command == kCopy || command == kSelectAll) {
            switch (command) {
            case kCopy: CopySelection(); break;
            case kCut:
                CopySelection();
                DeleteSelection();
                NotifyChanged();
                break;
            case kPaste: PasteText(); break;
            case kUndo: Undo(); break;
            case kRedo: Redo(); break;
            case kSelectAll: SelectAll(); break;
            case kReset:
                // SetText clears both histories, so a reset cannot be undone.
                SetText(u"");
                MoveCaretToEnd();
                break;
            default: break;
            }
        }
        // Gives the focus back to the edit, so typing can go on after the menu closes.
        if (m_pWindow)
            m_pWindow->SetFocusSprite(this, false);
    }
    return CMoveOverSprite::OnSpriteMessage(message);
}

// ------------------------------------------------------------------ drawing

bool CEditSprite::Draw(uint32_t now) {
    const bool faded = CMoveOverSprite::Draw(now);
    const int32_t caret = std::clamp<int32_t>(m_nCaret, 0, int32_t(m_glyphs.size()));
    bool drawCaret = false;
    // The phase changes every 350 ms: times 700 to 1049 give 2, 1050 to 1399 give 3. The caret is
    // painted in the frame where the phase turns odd, and it stays in the back buffer until the
    // next redraw.
    const int32_t phase = int32_t(now / kBlinkMs);
    if (phase != m_nBlinkPhase) {
        m_bDirty = 1;
        drawCaret = (phase & 1) && m_bHasFocus.load();
        m_nBlinkPhase = phase;
    }
    if (!m_bDirty.load() || !m_backBuffer.HasPixels())
        return faded;
    Bitmap32* back = &m_backBuffer;
    std::memset(back->pixels, 0, size_t(back->byteSize));
    StretchNineSlice(back, &UIResources().skinImages.roundFrame, 0, 0);
    // The line of text sits 4 pixels below the frame's top where it fits
    // above 4 pixels at the bottom; in a box too low for that (a 20-pixel
    // edit and 14-pixel glyphs) it is centred, so that no descender is cut.
    int32_t line = kCaretHeight;
    for (const EditGlyph& g : m_glyphs)
        if (g.image)
            line = std::max(line, int32_t(g.image->height));
    // With 14-pixel glyphs, a height of 30 gives top 4 and bottom 26, while a height of 20 gives
    // top 3 and bottom 17.
    const int32_t top = std::max(1, std::min(4, (Height() - line) / 2));
    m_textArea = plat::Rect{5, top, Width() - 5, std::min(Height() - 1, std::max(Height() - 4, top + line))};
    const uint32_t colour = SkinColour(m_bEnabled ? kSkinGrey235 : kSkinGrey140);
    if (!m_bEnabled)
        drawCaret = false;
    const uint32_t accent = SkinColour(kSkinAccent);
    for (size_t i = 0; i < m_glyphs.size(); ++i) {
        const EditGlyph& g = m_glyphs[i];
        if (!g.image)
            continue;
        const int32_t x = g.x + m_textArea.left - m_nScrollX, y = g.y + m_textArea.top - m_nScrollY;
        if (HasSelection() && int32_t(i) >= m_nSelStart && int32_t(i) < m_nSelEnd) {
            // The cell includes the one-pixel gap, so neighbouring selected glyphs form an
            // unbroken band. It is cut to the text area, which keeps the direct pixel writes below
            // inside the buffer, and filled before the glyph is drawn over it.
            const plat::Rect cell = RectIntersect(
                plat::Rect{x, y, x + int32_t(g.image->width) + 1, y + int32_t(g.image->height)}, m_textArea);
            for (int32_t row = cell.top; row < cell.bottom; ++row)
                for (int32_t col = cell.left; col < cell.right; ++col)
                    back->Row32(uint32_t(row))[col] = accent;
        }
        // A fresh copy for each glyph, so m_textArea stays as it is whatever the call does with
        // the rectangle.
        plat::Rect clip = m_textArea;
        DrawTextMask(back, g.image.get(), x, y, colour, &clip);
    }
    if (drawCaret) {
        const int32_t x = CaretX() + m_textArea.left - m_nScrollX;
        const int32_t glyphY = size_t(caret) < m_glyphs.size() ? m_glyphs[size_t(caret)].y : 0;
        const int32_t top = m_textArea.top + glyphY - m_nScrollY;
        // The caret may stand on the right edge itself, one past the last text column, so the
        // buffer width is checked as well.
        if (x >= m_textArea.left && x <= m_textArea.right && x < int32_t(back->width)) {
            for (int32_t y = std::max(top, m_textArea.top); y < std::min(top + kCaretHeight, m_textArea.bottom); ++y)
                back->Row32(uint32_t(y))[x] = colour | 0xFF000000u;
        }
    }
    MarkAllDirty();
    return true;
}

void CEditSprite::Release(int32_t flag) {
    {
        // Draw walks the glyphs on the render thread, so they are cleared under the lock. The menu
        // is released only for a nonzero flag.
        CDrawLock lock(this);
        m_glyphs.clear();
    }
    if (flag)
        m_menu.Release(flag);
    CMoveOverSprite::Release(flag);
}
