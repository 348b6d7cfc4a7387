// The text tool's editing model: the text layer's life (create, open,
// commit, restore), the keys, the caret, dragging and the overlay.
#include "editor/TextTool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "editor/DocumentPage.h"
#include "editor/EditView.h"
#include "imagecore/Document.h"
#include "imagecore/UndoHistory.h"
#include "platform/Clipboard.h"
#include "platform/Cursor.h"
#include "platform/WindowMessages.h"
#include "shell/RegistrySettings.h"
#include "ui/Clipboard.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/controls/SpriteCursor.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

// Edits the text of one layer at a time as a list of 16-bit character entries with a caret index.
// A click opens the text layer under the pointer or creates one. Keys, typing and paste then
// change m_chars and render the layer again, while the line list and character boxes serve caret
// movement and the overlay. Pointer moves set m_nHover, which decides what the next click does.
// The session ends in CommitText, or in Deactivate, which reads m_bChanged, m_bUncommitted and
// m_bNewLayer to choose between keeping, deleting and restoring the layer.
bool TextToolIsBreak(uint16_t code) { return code == 13 || code == 10; }

// The layer's rectangle in canvas coordinates; empty without pixels.
plat::Rect TextToolLayerRect(const CZKLayer* layer) {
    if (!layer->pixels.HasPixels())
        return plat::Rect{layer->x, layer->y, layer->x, layer->y};
    return plat::Rect{layer->x, layer->y, layer->x + int32_t(layer->pixels.width),
                      layer->y + int32_t(layer->pixels.height)};
}

// Left and top belong to the rectangle, right and bottom do not: a layer at x 10 with width 8 is
// hit from 10 to 17. The empty rectangle of a layer without pixels therefore contains no point.
bool TextToolContains(const plat::Rect& r, plat::Point p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

}  // namespace

CTextTool::CTextTool() { InitTextStyle(&m_savedStyle); }

CTextTool::~CTextTool() { ClearLists(); }

void CTextTool::ClearLists() {
    m_fonts.clear();
    // The flag has to drop together with m_fonts, or it would go on reporting a list that is now
    // empty.
    m_bFontsListed = false;
    m_chars.clear();
    m_lines.clear();
    m_lineTops.clear();
}

void CTextTool::Redraw() {
    if (m_pView)
        m_pView->InvalidateOverlay();
}

// Without a view there is no one to pass the change on, so the document's modified flag is set
// directly.
void CTextTool::Changed() {
    if (m_pView) {
        m_pView->DocumentChanged();
        m_pView->InvalidateOverlay();
    } else if (m_pDoc) {
        m_pDoc->modified = 1;
    }
}

void CTextTool::SetCursor(int id) {
    if (!m_pView)
        return;
    // The view sets its tool cursor again whenever the pointer moves, so it keeps this one.
    if (id == plat::IDC_HAND)
        m_pView->m_pCursor = UIResources().cursor ? UIResources().cursor.get() : plat::CCursor::System(id);
    else
        m_pView->m_pCursor = plat::CCursor::System(id);
    SetSpriteCursor(m_pView, id);
}

// ------------------------------------------------------------ activation

int32_t CTextTool::Activate() {
    // A fresh activation holds no layer and no hover target, so the first click goes to the
    // open-or-create path of OnLButtonDown.
    m_nHover = -1;
    m_pLayer = nullptr;
    m_pStyle = nullptr;
    m_bDragging = 0;
    m_bChanged = 0;
    m_bUncommitted = 0;
    m_pDoc = m_pView ? m_pView->m_pDoc : nullptr;
    if (!m_pDoc)
        return 0;
    RefreshOptionBar();
    return 1;
}

// Settles what happens to the open layer. With no change, a layer that was created but never
// committed is deleted without a question, and a committed one stays. With changes the user is
// asked: yes commits, no deletes a new layer or puts an existing one back to its saved state.
// After CommitText both flags are 0, so a committed layer passes through here untouched.
void CTextTool::Deactivate() {
    // The drag ends first, so the mouse capture is released before the message box can open and
    // before m_pLayer is dropped.
    EndDrag();
    if (m_pLayer && m_pDoc) {
        if (!m_bChanged) {
            if (m_bUncommitted) {
                // The document finds a layer's index by the address of its pixels member, so the
                // lookup must come while the layer still exists.
                m_pDoc->DeleteLayer(m_pDoc->FindLayerByPixels(&m_pLayer->pixels));
                Changed();
            }
        } else if (ShowMessageBox(LookupText(u"textConfirm"), MB_ICON_WARNING, MB_BUTTONS_YESNO) == MB_RESULT_YES) {
            CommitText();
        } else if (m_bNewLayer) {
            m_pDoc->DeleteLayer(m_pDoc->FindLayerByPixels(&m_pLayer->pixels));
            Changed();
        } else {
            RestoreTextLayer();
        }
    }
    m_chars.clear();
    m_lines.clear();
    m_lineTops.clear();
    // Only the pointers are cleared here; a layer that was kept lives on in the document's list.
    m_pLayer = nullptr;
    m_pStyle = nullptr;
    m_bChanged = 0;
    m_bUncommitted = 0;
    m_nHover = -1;
    RefreshOptionBar();
}

// ------------------------------------------------------------ layer life

CTextLayer* CTextTool::FindTextLayerAt(plat::Point q) {
    if (!m_pDoc)
        return nullptr;
    // Runs from the end of the list so that the layer with the highest index wins where several
    // overlap, and stops before index 0. With three layers it tests 2, then 1; with one or none
    // the body never runs.
    for (size_t i = m_pDoc->layers.size(); i-- > 1;) {
        CZKLayer* layer = m_pDoc->layers[i];
        if (layer && layer->IsText() && TextToolContains(TextToolLayerRect(layer), q))
            return static_cast<CTextLayer*>(layer);
    }
    return nullptr;
}

// Builds a text layer at q with the style last stored in the registry, inserts it after the
// current layer and makes it the one being edited. Returns null, with nothing added to the
// document, if there is no document, the pixels can't be created or the insertion throws. The
// caller sets m_bNewLayer and m_bUncommitted.
CTextLayer* CTextTool::CreateTextLayer(plat::Point q) {
    if (!m_pDoc)
        return nullptr;
    auto layer = std::make_unique<CTextLayer>();
    layer->kind |= kLayerKindText;
    CopyStringEllipsis(layer->name, kLayerNameLength, LookupText(u"text"));
    layer->x = q.x;
    layer->y = q.y;
    if (!layer->pixels.Create(8, 8))
        return nullptr;
    // The starting 8 by 8 bitmap is zeroed because the layer enters the document before its first
    // rendering.
    std::memset(layer->pixels.pixels, 0, layer->pixels.byteSize);

    TextStyle& s = layer->style;
    RegReadString(kRegTextTool, u"Font", kRegTextFontDefault, s.faceName, 64, 1);
    // Stored into the narrower fields as they are; the layout clamps what it uses.
    s.alignment = uint8_t(RegReadDword(kRegTextAlignment));
    s.charset = int32_t(RegReadDword(kRegTextCharset));
    s.size = int32_t(RegReadDword(kRegTextSize));
    s.colour[2] = uint16_t(RegReadDword(kRegTextR));
    s.colour[1] = uint16_t(RegReadDword(kRegTextG));
    s.colour[0] = uint16_t(RegReadDword(kRegTextB));
    // The registry holds just the three colour values, in reverse index order; the fourth is set
    // to the 16-bit maximum.
    s.colour[3] = 0xFFFF;
    s.underline = uint8_t(RegReadDword(kRegTextUnderline));
    s.italic = uint8_t(RegReadDword(kRegTextItalic));
    s.bold = uint8_t(RegReadDword(kRegTextBold));
    s.antialias = uint8_t(RegReadDword(kRegTextAntialias));
    s.lineSpacing = int32_t(RegReadDword(kRegTextLinespace));

    CTextLayer* raw = layer.get();
    {
        std::lock_guard<plat::CRecursiveLock> g(m_pDoc->lock);
        // Inserts one above the current layer, capped at the end of the list: with current layer 2
        // of 3 layers, the index is min(3, 3), which appends.
        const size_t at = std::min<size_t>(size_t(m_pDoc->currentLayer) + 1, m_pDoc->layers.size());
        try {
            m_pDoc->layers.insert(m_pDoc->layers.begin() + ptrdiff_t(at), raw);
        } catch (...) {
            return nullptr;
        }
        // Ownership is given up only once the insertion has succeeded. If it throws, the
        // unique_ptr still frees the layer on return.
        layer.release();
        m_pDoc->modified = 1;
    }
    m_pLayer = raw;
    m_pStyle = &raw->style;
    m_chars.clear();
    m_nCaret = 0;
    UpdateFont();
    RenderTextLayer(0);
    return raw;
}

// Takes the copy that RestoreTextLayer puts back: pixels, position, text and style. It must run
// before LoadTextLayer, which renders the layer again.
void CTextTool::SaveTextLayerState() {
    if (!m_pLayer)
        return;
    {
        std::lock_guard<plat::CRecursiveLock> g(m_pLayer->lock);
        // After a failed copy the saved pixels are released, and RestoreTextLayer treats their
        // absence as having nothing to restore.
        if (!m_savedPixels.CopyFrom(&m_pLayer->pixels))
            ReleasePixels(&m_savedPixels);
    }
    m_savedPos = plat::Point{m_pLayer->x, m_pLayer->y};
    std::memcpy(m_savedText, m_pLayer->text, sizeof(m_savedText));
    CopyTextStyle(&m_savedStyle, &m_pLayer->style);
}

void CTextTool::LoadTextLayer() {
    if (!m_pLayer)
        return;
    m_chars.clear();
    // Reading ends at the first zero code, at the end of the fixed text array or at kMaxPasted
    // entries. Control codes other than the two breaks are skipped, and breaks become entries that
    // are not drawable.
    for (size_t i = 0; i < kLayerTextLength && m_pLayer->text[i] && m_chars.size() < kMaxPasted; ++i) {
        const uint16_t code = m_pLayer->text[i];
        if (code < 32 && !TextToolIsBreak(code))
            continue;
        auto entry = std::make_unique<CharEntry>();
        entry->code = code;
        entry->drawable = TextToolIsBreak(code) ? 0 : 1;
        m_chars.push_back(std::move(entry));
    }
    m_pStyle = &m_pLayer->style;
    m_nCaret = int32_t(m_chars.size());
    UpdateFont();
    RenderTextLayer(1);
}

// Undoes the edits to a layer that existed before the session. It does nothing for a new layer,
// which has no earlier state, or when no pixels were saved.
void CTextTool::RestoreTextLayer() {
    if (!m_pLayer || m_bNewLayer || !m_savedPixels.HasPixels())
        return;
    {
        std::lock_guard<plat::CRecursiveLock> g(m_pLayer->lock);
        m_pLayer->pixels.CopyFrom(&m_savedPixels);
    }
    m_pLayer->x = m_savedPos.x;
    m_pLayer->y = m_savedPos.y;
    std::memcpy(m_pLayer->text, m_savedText, sizeof(m_savedText));
    CopyTextStyle(&m_pLayer->style, &m_savedStyle);
    // Releasing the copy also makes a second call return at the top, so an old state is not
    // applied twice.
    ReleasePixels(&m_savedPixels);
    Changed();
}

// Ends the edit by keeping it: records a history step, then stores the style as the default for
// the next new layer. Empty text deletes the layer instead. Clearing both flags first keeps a
// later Deactivate from asking about this layer or deleting it.
void CTextTool::CommitText() {
    m_bChanged = 0;
    m_bUncommitted = 0;
    if (!m_pLayer || !m_pDoc)
        return;
    // The index is taken before any deletion, since it is found through the layer's own pixels and
    // is needed for the history step.
    const int index = m_pDoc->FindLayerByPixels(&m_pLayer->pixels);
    CUndoHistory* history = m_pView && m_pView->m_pPage ? &m_pView->m_pPage->m_history : nullptr;
    // The style outlives the layer it belongs to when that is deleted.
    TextStyle style;
    CopyTextStyle(&style, &m_pLayer->style);
    if (m_chars.empty()) {
        m_pDoc->DeleteLayer(index);
        // A recorded layer that went away is a change of the document's layer list.
        if (!m_bNewLayer && index >= 0 && history)
            history->AddHistoryStep(kStepDocument, 0, LookupText(u"hisText"), 0, 0, nullptr, 0);
        m_pLayer = nullptr;
        m_pStyle = nullptr;
        Changed();
    } else if (history) {
        // A new layer changes the document's layer list and is recorded as a document step; an
        // edited one needs just a step for its own index.
        if (m_bNewLayer)
            history->AddHistoryStep(kStepDocument, 0, LookupText(u"hisText"), 0, 0, nullptr, 0);
        else if (index >= 0)
            history->AddHistoryStep(kStepLayer, index, LookupText(u"hisText"), 0, 0, nullptr, 0);
    }
    // A style with these fields out of range is not written, so the stored defaults stay as they
    // were.
    if (style.alignment > 4 || style.bold > 1)
        return;
    RegWriteString(kRegTextTool, u"Font", style.faceName);
    RegWriteDword(kRegTextTool, u"Charset", uint32_t(style.charset));
    RegWriteDword(kRegTextTool, u"Size", uint32_t(style.size));
    RegWriteDword(kRegTextTool, u"R", style.colour[2]);
    RegWriteDword(kRegTextTool, u"G", style.colour[1]);
    RegWriteDword(kRegTextTool, u"B", style.colour[0]);
    RegWriteDword(kRegTextTool, u"Underline", style.underline);
    RegWriteDword(kRegTextTool, u"Italic", style.italic);
    RegWriteDword(kRegTextTool, u"Bold", style.bold);
    RegWriteDword(kRegTextTool, u"Antialias", style.antialias);
    RegWriteDword(kRegTextTool, u"Alignment", style.alignment);
    RegWriteDword(kRegTextTool, u"Linespace", uint32_t(style.lineSpacing));
}

// ------------------------------------------------------------ editing

void CTextTool::InsertChar(uint16_t code) {
    if (m_chars.size() >= kMaxTyped)
        return;
    m_bChanged = 1;
    auto entry = std::make_unique<CharEntry>();
    entry->code = code;
    entry->drawable = TextToolIsBreak(code) ? 0 : 1;
    // Clamps the caret into 0 to size before using it as a position, so a stale caret can't
    // produce an iterator outside the list. With 5 entries, a caret of -1 inserts at 0 and one of
    // 9 inserts at 5.
    const size_t at = std::min<size_t>(size_t(std::max(m_nCaret, 0)), m_chars.size());
    m_chars.insert(m_chars.begin() + ptrdiff_t(at), std::move(entry));
    m_nCaret = int32_t(at) + 1;
    RenderTextLayer(0);
}

void CTextTool::DeleteChar(int32_t index) {
    // An index equal to the size is refused here, which is why the Delete key does nothing to the
    // text when the caret stands at its end. The caret is not moved; that is left to the caller.
    if (index < 0 || size_t(index) >= m_chars.size())
        return;
    m_chars.erase(m_chars.begin() + index);
    RenderTextLayer(0);
    m_bChanged = 1;
}

// Joins byte pairs, low byte first, into 16-bit units until a zero unit, the end of the data or
// room kept units. A leftover odd byte is ignored. Code 13 is dropped and 10 kept, so a CR LF pair
// gives one break: A, 13, 10, B becomes A, 10, B.
std::u16string PastedTextUnits(const uint8_t* data, size_t size, size_t room) {
    std::u16string out;
    for (size_t i = 0; data && i + 1 < size && out.size() < room; i += 2) {
        const char16_t code = char16_t(data[i] | (data[i + 1] << 8));
        if (code == 0)
            break;
        if (code >= 32 || code == 10)
            out.push_back(code);
    }
    return out;
}

void CTextTool::PasteText() {
    std::vector<uint8_t> bytes;
    if (!ReadClipboard(plat::CF_UNICODETEXT, bytes))
        return;
    // The min keeps the unsigned subtraction from wrapping when the list already holds kMaxPasted
    // entries or more; room is then 0 and nothing is inserted.
    const size_t room = kMaxPasted - std::min(kMaxPasted, m_chars.size());
    for (char16_t code : PastedTextUnits(bytes.data(), bytes.size(), room)) {
        auto entry = std::make_unique<CharEntry>();
        entry->code = code;
        entry->drawable = code == 10 ? 0 : 1;
        const size_t at = std::min<size_t>(size_t(std::max(m_nCaret, 0)), m_chars.size());
        m_chars.insert(m_chars.begin() + ptrdiff_t(at), std::move(entry));
        m_nCaret = int32_t(at) + 1;
        m_bChanged = 1;
    }
    // Rendering waits until the whole text is in, so a long paste costs one layout instead of one
    // per character.
    RenderTextLayer(0);
}

// The index a caret at the end of line i stands at: before its break, or
// after its last character when it has none (the text's last line).
static int32_t TextToolLineEnd(const std::vector<std::unique_ptr<CharEntry>>& chars,
                               const std::pair<int32_t, int32_t>& line) {
    // A line's pair holds its first and last index, both inclusive. For "ab", break, "cd", line
    // (0, 2) ends at its break, 2, while line (3, 4) has none and ends at 5. An empty line (5, 4)
    // gives 5.
    const int32_t last = line.second;
    if (last >= line.first && last < int32_t(chars.size()) && TextToolIsBreak(chars[size_t(last)]->code))
        return last;
    return last + 1;
}

void CTextTool::PlaceCaret(plat::Point q) {
    if (!m_pLayer || m_lines.empty())
        return;
    // Character boxes and line tops are relative to the layer, so the canvas point is moved into
    // the layer's coordinates first.
    const int32_t dx = q.x - m_pLayer->x, dy = q.y - m_pLayer->y;
    size_t line = 0;
    if (dy > 0)
        for (size_t i = 0; i < m_lines.size() && i < m_lineTops.size(); ++i)
            if (m_lineTops[i] <= dy)
                line = i;
    const auto [first, last] = m_lines[line];
    const int32_t end = TextToolLineEnd(m_chars, m_lines[line]);
    if (first > last) {  // a line without characters
        m_nCaret = first;
    } else {
        // The fallback for a point that hits no character: the line's start when it lies left of
        // the layer, else the line's end.
        m_nCaret = dx < 0 ? first : end;
        for (int32_t i = first; i < end && i < int32_t(m_chars.size()); ++i) {
            const plat::Rect& b = m_chars[size_t(i)]->box;
            // Each box is tested shifted 5 to the left, so a click near a character's right edge
            // selects the next one. A box from 20 to 30 answers to 15 through 25; where two boxes
            // share an edge, the earlier one wins.
            if (b.left - 5 <= dx && dx <= b.right - 5) {
                m_nCaret = i;
                break;
            }
        }
    }
    Redraw();
}

int32_t CTextTool::OnChar(int32_t code, int32_t keyFlag) {
    if (!m_pLayer)
        return 1;
    const uint16_t c = uint16_t(code);
    // A zero keyFlag means a typed character, otherwise the code is a virtual key. Control codes
    // are not inserted here, so Enter acts through the key switch below.
    if (!keyFlag) {
        // One entry draws one 16-bit character, so a half of a pair never would.
        const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
        if (((c >= 32 && c <= 126) || c > 255) && !surrogate)
            InsertChar(c);
        return 1;
    }
    const plat::CWindow* wnd = m_pView && m_pView->m_pWindow ? m_pView->m_pWindow->Wnd() : nullptr;
    const bool ctrl = wnd && wnd->GetKeyState(plat::VK_CONTROL) < 0;
    const bool shift = wnd && wnd->GetKeyState(plat::VK_SHIFT) < 0;
    const int32_t count = int32_t(m_chars.size());
    switch (c) {
    case plat::VK_BACK:
        if (m_nCaret > 0) {
            DeleteChar(m_nCaret - 1);
            // DeleteChar leaves the caret alone, so it steps back here to stay in front of the
            // same following character.
            --m_nCaret;
            Changed();
        }
        break;
    case 13:
    case 10:
        InsertChar(c);
        Changed();
        break;
    case plat::VK_END:
        if (m_nCaret != count) {
            m_nCaret = count;
            Redraw();
        }
        break;
    case plat::VK_HOME:
        if (m_nCaret != 0) {
            m_nCaret = 0;
            Redraw();
        }
        break;
    case plat::VK_LEFT:
        if (m_nCaret > 0)
            --m_nCaret;
        Redraw();
        break;
    case plat::VK_RIGHT:
        if (m_nCaret < count)
            ++m_nCaret;
        Redraw();
        break;
    case plat::VK_UP:
    case plat::VK_DOWN: {
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const int32_t first = m_lines[i].first;
            // Finds the line the caret stands on, counting the position at its end as part of it.
            if (m_nCaret < first || m_nCaret > TextToolLineEnd(m_chars, m_lines[i]))
                continue;
            const int32_t column = m_nCaret - first;
            const size_t target = c == plat::VK_UP ? i - 1 : i + 1;
            if ((c == plat::VK_UP && i == 0) || target >= m_lines.size())
                break;
            // Keeps the column by character count, not by pixels, and stops at the target line's
            // end. From caret 9 in a line starting at 4, the column is 5; a target line starting
            // at 0 with its break at 3 gives min(5, 3) = 3.
            m_nCaret = std::min(m_lines[target].first + column, TextToolLineEnd(m_chars, m_lines[target]));
            Redraw();
            break;
        }
        break;
    }
    case plat::VK_INSERT:
        if (shift) {
            PasteText();
            Changed();
        }
        break;
    case plat::VK_DELETE:
        DeleteChar(m_nCaret);
        Changed();
        break;
    case 0x56:  // V; the typed letter comes as a character of its own
        if (ctrl) {
            PasteText();
            Changed();
        }
        break;
    default: break;
    }
    return 1;
}

// ------------------------------------------------------------ mouse

int32_t CTextTool::OnLButtonDown(int32_t button, plat::Point point) {
    if (button == 0 || !m_pView || !m_pDoc)
        return 1;
    const plat::Point q = m_pView->ViewToCanvas(point);
    if (m_pLayer) {
        // Acts on the target the last mouse move found: 0 is the text box, 1 outside it, 2 the
        // confirm mark. Right after a layer is created or opened it is still -1, so a click does
        // nothing until the pointer moves.
        switch (m_nHover) {
        case 0:
            if (!m_lines.empty())
                PlaceCaret(q);
            break;
        case 1:
            if (!m_bDragging) {
                m_bDragging = 1;
                m_bGesture = 1;
                if (m_pView->m_pWindow)
                    m_pView->m_pWindow->SetMouseCapture(m_pView);
                m_dragStart = q;
                // The drag keeps both start points, so each move is computed from them and
                // rounding does not add up.
                m_layerStart = plat::Point{m_pLayer->x, m_pLayer->y};
            }
            break;
        case 2:
            // Committing comes first because it clears the flag that would make Deactivate ask.
            CommitText();
            DeactivateCurrentTool(m_pView->m_pPage);
            break;
        default: break;
        }
        return 1;
    }
    if (CTextLayer* found = FindTextLayerAt(q)) {
        m_pLayer = found;
        m_pStyle = &found->style;
        m_bNewLayer = 0;
        m_bUncommitted = 0;
        SaveTextLayerState();
        LoadTextLayer();
        // Opening an existing layer counts as a change, so Deactivate asks about it even when no
        // key was pressed.
        m_bChanged = 1;
    } else {
        if (!CreateTextLayer(q))
            return 1;
        m_bNewLayer = 1;
        m_bUncommitted = 1;
    }
    m_pDoc->SelectLayer(m_pDoc->FindLayerByPixels(&m_pLayer->pixels));
    RefreshOptionBar();
    Changed();
    return 1;
}

void CTextTool::EndDrag() {
    if (!m_bDragging)
        return;
    // The flag drops before the capture is released, so a nested call during the release returns
    // at once.
    m_bDragging = 0;
    m_bGesture = 0;
    if (m_pView && m_pView->m_pWindow)
        m_pView->m_pWindow->ReleaseMouseCapture(m_pView);
    Redraw();
}

int32_t CTextTool::OnLButtonUp(int32_t, plat::Point) {
    EndDrag();
    return 1;
}

void CTextTool::CancelOperation() { EndDrag(); }

int32_t CTextTool::OnLButtonDblClk(int32_t, plat::Point) {
    if (m_pLayer)
        CommitText();
    if (m_pView)
        DeactivateCurrentTool(m_pView->m_pPage);
    return 1;
}

int32_t CTextTool::OnMouseMove(int32_t, plat::Point, plat::Point point) {
    if (!m_pView)
        return 1;
    const plat::Point q = m_pView->ViewToCanvas(point);
    if (m_bDragging && m_pLayer) {
        // Adds the pointer's travel to the layer's start. A layer at x 100 grabbed at 110 and
        // dragged to 130 lands at 130 + (100 - 110) = 120.
        m_pLayer->x = q.x + (m_layerStart.x - m_dragStart.x);
        m_pLayer->y = q.y + (m_layerStart.y - m_dragStart.y);
        m_bChanged = 1;
        Changed();
        return 1;
    }
    if (m_pLayer) {
        const plat::Rect r = TextToolLayerRect(m_pLayer);
        const int32_t s = UsedSize();
        // The text box is the layer's rectangle widened by one text size on each side, in canvas
        // coordinates. The confirm square is in overlay coordinates, so it is tested against the
        // raw point and the box against q.
        m_textBox = plat::Rect{r.left - s, r.top - s, r.right + s, r.bottom + s};
        const plat::Point br = m_pView->CanvasToOverlay(plat::Point{m_textBox.right, m_textBox.bottom});
        m_confirm = plat::Rect{br.x - kConfirmSize, br.y - kConfirmSize, br.x, br.y};
        // The confirm square lies inside the box's bottom right corner, so it must be tested first
        // or the text box would take its clicks.
        if (TextToolContains(m_confirm, point)) {
            m_nHover = 2;
            SetCursor(plat::IDC_HAND);
        } else if (TextToolContains(m_textBox, q)) {
            m_nHover = 0;
            SetCursor(plat::IDC_IBEAM);
        } else {
            m_nHover = 1;
            SetCursor(plat::IDC_SIZEALL);
        }
    } else {
        m_nHover = -1;
        SetCursor(plat::IDC_IBEAM);
    }
    return 1;
}

// ------------------------------------------------------------ overlay

void CTextTool::DrawOverlay(Bitmap32* overlay) {
    if (!overlay || !overlay->HasPixels())
        return;
    // Clears the overlay even when no layer is open, so an outline from an earlier session does
    // not stay visible.
    std::memset(overlay->pixels, 0, overlay->byteSize);
    if (!m_pLayer || !m_pView)
        return;
    const int32_t s = UsedSize();
    const plat::Rect r = TextToolLayerRect(m_pLayer);
    m_textBox = plat::Rect{r.left - s, r.top - s, r.right + s, r.bottom + s};
    const plat::Point tl = m_pView->CanvasToOverlay(plat::Point{m_textBox.left, m_textBox.top});
    const plat::Point br = m_pView->CanvasToOverlay(plat::Point{m_textBox.right, m_textBox.bottom});
    m_confirm = plat::Rect{br.x - kConfirmSize, br.y - kConfirmSize, br.x, br.y};
    CSkinImages& skin = UIResources().skinImages;
    DrawRectOutline(skin, overlay, plat::Rect{tl.x, tl.y, br.x, br.y}, 0xE6E6E6);

    const int32_t count = int32_t(m_chars.size());
    if (count > 0 && m_nCaret >= 0 && m_nCaret <= count) {
        plat::Rect cell;
        if (m_nCaret < count) {
            cell = m_chars[size_t(m_nCaret)]->box;
            // An entry whose box has no width would give an invisible caret, so it gets half the
            // text size.
            if (cell.right == cell.left)
                cell.right = cell.left + s / 2;
        } else if (m_chars.back()->drawable) {
            cell = m_chars.back()->box;
            const int32_t w = cell.right - cell.left;
            // After a drawable last character the caret is that character's box moved right by its
            // own width: 40 to 52 becomes 52 to 64.
            cell.left += w;
            cell.right += w;
        } else {
            // After a final break the caret goes to the start of the next line, below the break's
            // box plus the spacing as a percentage of the size. With a bottom of 40, size 20 and
            // spacing 50, the cell runs from 50 to 70.
            const int32_t t = m_chars.back()->box.bottom + UsedSpacing() * s / 100;
            cell = plat::Rect{0, t, s / 2, t + s};
        }
        const plat::Point a = m_pView->CanvasToOverlay(plat::Point{cell.left + m_pLayer->x, cell.top + m_pLayer->y});
        const plat::Point b =
            m_pView->CanvasToOverlay(plat::Point{cell.right + m_pLayer->x, cell.bottom + m_pLayer->y});
        FillRectAlpha(overlay, plat::Rect{a.x, a.y, b.x, b.y}, 0xFFFFFF, 255);
    }
    if (const Bitmap32* mark = m_images.At(kCellConfirm))
        AlphaBlendOnto(overlay, mark, m_confirm.left, m_confirm.top, true, nullptr, 256);
}
