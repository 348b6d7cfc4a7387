// The text tool: editable text on the canvas. A click on empty canvas makes a
// new text layer at that point with the style last used; a click on a text
// layer (not the bottom one) opens it. While a layer is open the user types,
// moves the caret, deletes, pastes, drags the layer and changes the style in
// the option bar; the layer is rendered again after every change. The confirm
// mark, a double click or the tool's deactivation ends the edit; a kept edit
// is one undo step and its style is remembered in the settings.
//
// TextTool.cpp holds the editing model and the overlay, TextLayout.cpp the
// glyphs, the line layout, the option bar and its font and spacing menus.
//
// User-interface thread only; the layer's pixels are replaced under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/Tool.h"
#include "imagecore/Layer.h"
#include "imagecore/PixelRecords.h"
#include "platform/Font.h"
#include "platform/Window.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"

class CZKDoc;

// One character of the text being edited.
struct CharEntry {
    uint16_t code = 0;
    plat::Rect box{};       // layer coordinates, set by the layout
    uint32_t drawable = 0;  // 0 for the line breaks 13 and 10
    OwnedBitmap32 glyph;    // coverage mask; empty until rendered
};

// One usable font family of the font menu.
struct FontEntry {
    char16_t faceName[64] = {};
    OwnedBitmap32 sample;  // "ABCdef": black, the coverage as alpha
    int32_t charset = 0;   // always 0 here, kept for the record
};

// The units of clipboard text (UTF-16 little-endian, untrusted) that pasting
// inserts: up to the first 0 unit, at most `room` of them, every code of 32 or
// more and 10; 13 is dropped (CR LF is one break), like every other control.
std::u16string PastedTextUnits(const uint8_t* data, size_t size, size_t room);

// The sample of a font menu entry: true with the sample made. Tests put in a
// failing one.
using FontSampleMaker = bool (*)(std::u16string_view face, int32_t charset, Bitmap32* sample);

class CTextTool : public CTool {
public:
    // Option bar items, menu command ids and the option image cells.
    static constexpr int32_t kFontItem = 30001, kSizeItem = 30002, kColourItem = 30003, kUnderlineItem = 30004,
                             kItalicItem = 30005, kBoldItem = 30006, kAlignItem = 30007, kSpacingItem = 30008,
                             kAntialiasItem = 30009;
    static constexpr uint32_t kSpacingCommand = 3000800;  // "-10%"; + k for the others
    static constexpr uint32_t kFontCommand = 30001000;    // + the font list index
    static constexpr int32_t kCellUnderline = 0, kCellAlignLeft = 3, kCellSpacing = 6, kCellAntialiasOn = 7,
                             kCellAntialiasOff = 8, kCellConfirm = 9, kCellCount = 10;
    static constexpr uint32_t kCellSize = 24;
    static constexpr size_t kMaxTyped = 1024;   // typing stops here
    static constexpr size_t kMaxPasted = 1023;  // pasting and loading stop here
    static constexpr int32_t kConfirmSize = 16;

    CTextTool();
    ~CTextTool();

    // --- the tool contract ---
    void DrawOverlay(Bitmap32* overlay) override;
    int32_t OnLButtonDown(int32_t button, plat::Point point) override;
    int32_t OnLButtonUp(int32_t button, plat::Point point) override;
    int32_t OnLButtonDblClk(int32_t button, plat::Point point) override;
    int32_t OnMouseMove(int32_t button, plat::Point previous, plat::Point point) override;
    int32_t OnChar(int32_t code, int32_t keyFlag) override;
    void CancelOperation() override;
    int32_t Activate() override;
    void Deactivate() override;
    int32_t InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) override;
    void OnPanelMessage(SpriteMessage* message) override;
    void ReleaseTool() override;

    // --- the editing model ---
    // The topmost text layer above the bottom one whose rectangle holds q.
    CTextLayer* FindTextLayerAt(plat::Point q);
    // A new 8 x 8 transparent text layer at q above the current layer, with
    // the remembered style; null when it cannot be made.
    CTextLayer* CreateTextLayer(plat::Point q);
    void SaveTextLayerState();
    void LoadTextLayer();
    void RestoreTextLayer();
    void CommitText();
    void InsertChar(uint16_t code);
    void DeleteChar(int32_t index);
    void PasteText();
    void PlaceCaret(plat::Point q);
    void ClearLists();

    // --- layout and option bar ---
    void RefreshOptionBar();
    void ShowLineSpacingMenu();
    void ShowFontMenu();
    void EnumerateFonts();
    static int32_t EnumFontProc(CTextTool* tool, std::u16string_view face, int32_t charset);
    bool AddFontEntry(std::u16string_view face, int32_t charset);
    static bool CompareFontNames(const std::unique_ptr<FontEntry>& a, const std::unique_ptr<FontEntry>& b);
    void UpdateFont();
    // Renders the glyphs that have none (every one with `all`), lays the lines
    // out and paints the layer.
    void RenderTextLayer(int32_t all);

    // The style as used: size 1..256, alignment 0..2 (others left), spacing
    // -100..1000 %. The stored record keeps its values.
    int32_t UsedSize() const;
    int32_t UsedAlignment() const;
    int32_t UsedSpacing() const;
    // The font height for the style: the size, times 4 (antialiased, below
    // 25) or 2 (antialiased, 25..49).
    int32_t FontHeight() const;

    static FontSampleMaker SetFontSampleMakerForTest(FontSampleMaker maker);

    CPanelSprite m_panel;
    Bitmap32List m_images;
    CTextLayer* m_pLayer = nullptr;
    TextStyle* m_pStyle = nullptr;  // the open layer's own record
    uint32_t m_bNewLayer = 0;
    CSMenu m_spacingMenu;
    CSMenu m_fontMenu;
    CZKDoc* m_pDoc = nullptr;
    std::vector<std::unique_ptr<FontEntry>> m_fonts;
    bool m_bFontsListed = false;
    std::vector<std::unique_ptr<CharEntry>> m_chars;
    plat::CFont m_font;
    int32_t m_nCaret = 0;
    std::vector<std::pair<int32_t, int32_t>> m_lines;  // first and last index of every line
    std::vector<int32_t> m_lineTops;                   // the pen's y at every line's start
    plat::Rect m_textBox{};                            // canvas coordinates
    int32_t m_nHover = -1;  // -1 no layer, 0 in the text box, 1 outside, 2 on the confirm square
    uint32_t m_bDragging = 0;
    plat::Point m_dragStart{};
    plat::Point m_layerStart{};
    plat::Rect m_confirm{};  // overlay coordinates
    int32_t m_bChanged = 0;
    uint32_t m_bUncommitted = 0;
    OwnedBitmap64 m_savedPixels;
    plat::Point m_savedPos{};
    char16_t m_savedText[kLayerTextLength] = {};
    TextStyle m_savedStyle{};

private:
    void EndDrag();
    void Redraw();
    void Changed();
    void SetCursor(int id);
    plat::Point WindowPointOfItem(int32_t id);
};
