// The single-line text entry: the text is a row of pre-rendered character
// images with its own caret (blinking with the frame time) and selection, an
// unbounded per-character undo and redo history, filters for file names,
// listed characters or 7-bit text, a maximum length, a context menu (Copy,
// Cut, Paste, Undo, Redo, Select all, Reset) and UTF-16 text on the
// clipboard. Every change the user makes is told to an input parent with
// SM_EDIT_CHANGED (word parameter: the character count). Enter goes to the
// parent's key handling, so a dialog's Enter works while an edit has the focus.
//
// Threads: the user-interface thread edits under the draw lock (frame lock,
// then the edit's own lock); Draw reads glyphs, caret and selection on the
// render thread under the same locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "ui/controls/Menu.h"
#include "ui/controls/MoveOverSprite.h"

struct EditGlyph {
    char16_t character = 0;
    std::unique_ptr<OwnedBitmap32> image;  // coverage mask; none for CR and LF set by SetText
    int32_t x = 0;                         // text coordinates, set by the layout
    int32_t y = 0;
    uint8_t visible = 1;
};

struct EditUndoRecord {
    int32_t position = 0;
    uint16_t kind = 0;  // 0 a character was inserted there, 1 one was removed
    char16_t character = 0;
};

class CEditSprite : public CMoveOverSprite {
public:
    static constexpr uint32_t kMaxText = 4096;
    static constexpr uint32_t kBlinkMs = 350;
    static constexpr int32_t kLineHeight = 20;
    static constexpr int32_t kCaretHeight = 14;
    // Context menu commands.
    enum : uint32_t { kCopy = 1, kCut, kPaste, kUndo, kRedo, kSelectAll, kReset };
    // Filter modes.
    enum : int32_t { kFilterNone = 0, kFilterFileName = 1, kFilterListed = 2, kFilterAscii = 3 };

    CEditSprite();
    ~CEditSprite() override;

    // Creates the edit (the window defaults to the parent's), sets the initial
    // text when one is given, and makes the context menu on the window. False
    // when any step fails. The caller adds the edit to its parent.
    bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer,
                const char16_t* text);
    // Replaces the text and clears both histories; false (and an empty edit)
    // when a character cannot be rendered. Sends no SM_EDIT_CHANGED.
    bool SetText(const char16_t* text);
    std::u16string GetText() const;
    void MoveCaretToEnd();
    void GetValue(char16_t* buffer, size_t size) override;
    void SetValue(const char16_t* text) override;

    // Editing operations (user-interface thread).
    void MoveCaret(int32_t index, bool extend, bool reset);
    bool InsertChar(char16_t character, bool record);
    void DeleteChar(int32_t index, bool record);
    void DeleteSelection();
    void Undo();
    void Redo();
    void SelectAll();
    void CopySelection();
    void PasteText();
    // Whether the filter mode lets a character through.
    bool Accepts(char16_t character) const;
    int32_t CharIndexFromPoint(plat::Point point) const;
    int32_t CaretX() const;

    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonUp(plat::Point point, uint32_t flags) override;
    void OnRButtonDown(plat::Point point, uint32_t flags) override;
    void OnLButtonDblClk(plat::Point point, uint32_t flags) override;
    void OnChar(uint32_t character, uint32_t repeat, uint32_t flags) override;
    void OnKeyDown(int32_t key, uint32_t repeat, uint32_t flags) override;
    void OnKeyUp(int32_t, uint32_t) override {}
    bool CanFocus() override { return true; }
    void OnCaptureLost() override { m_bMouseSelecting = 0; }
    bool OnSetCursor(plat::Point point) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;

    size_t Count() const { return m_glyphs.size(); }
    int32_t Caret() const { return m_nCaret; }
    int32_t SelectionStart() const { return m_nSelStart; }
    int32_t SelectionEnd() const { return m_nSelEnd; }
    int32_t ScrollX() const { return m_nScrollX; }
    const plat::Rect& TextArea() const { return m_textArea; }
    const std::deque<EditUndoRecord>& UndoList() const { return m_undo; }
    const std::deque<EditUndoRecord>& RedoList() const { return m_redo; }
    const EditGlyph& Glyph(size_t i) const { return m_glyphs[i]; }
    CSMenu& ContextMenu() { return m_menu; }

    // Public settings that callers write after creation.
    uint32_t m_nMaxLength = kMaxText;
    int32_t m_nFilterMode = kFilterNone;
    char16_t m_szAllowed[256] = {};

private:
    // A glyph of the character; false when it cannot be rendered.
    static bool RenderGlyph(EditGlyph& glyph, char16_t character, bool withImage);
    void LayoutGlyphs();
    void ScrollCaretIntoView();
    void ReplayEditRecord(std::deque<EditUndoRecord>& from, std::deque<EditUndoRecord>& to);
    void ClearSelection() { m_nSelStart = m_nSelEnd = -1; }
    bool HasSelection() const { return m_nSelStart >= 0 && m_nSelEnd > m_nSelStart; }
    void NotifyChanged();
    void OpenContextMenu(plat::Point point);
    bool InTextArea(plat::Point point);

    int32_t m_nSelStart = -1;
    int32_t m_nSelEnd = -1;
    std::vector<EditGlyph> m_glyphs;
    int32_t m_nCaret = 0;
    plat::Rect m_textArea;  // empty until the first draw
    int32_t m_nScrollX = 0;
    int32_t m_nScrollY = 0;
    char16_t m_szText[kMaxText + 2] = {};
    std::deque<EditUndoRecord> m_undo;
    std::deque<EditUndoRecord> m_redo;
    CSMenu m_menu;
    int32_t m_nBlinkPhase = 0;
    int32_t m_bMouseSelecting = 0;
    int32_t m_nAnchor = 0;
    std::atomic<int32_t> m_bHasFocus{0};
};
