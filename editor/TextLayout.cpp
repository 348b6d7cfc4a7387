// The text tool's rendering and controls: the glyphs (one per character,
// supersampled and reduced at small antialiased sizes), the line layout with
// its spacing and alignment, the painting with a square-root alpha ramp, the
// option bar, the line spacing and font menus and the font list.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "editor/ColorPicker.h"
#include "editor/EditView.h"
#include "editor/TextTool.h"
#include "editor/ToolSet.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/Document.h"
#include "imagecore/Resample.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/DrawLock.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

// Turns a text layer's characters and style record into pixels, and clicks on the option bar into
// changes of that record. OnPanelMessage writes the new value into m_pStyle, refreshes the bar and
// rebuilds the font where the change calls for it, then has RenderTextLayer lay out and paint.
// UpdateFont has to come before a RenderTextLayer call with a non-zero argument, because the
// glyphs are made with m_font and kept per character; zero reuses the kept ones. The stored size,
// alignment and spacing are brought into range by the Used methods when they are read for layout,
// not when the record is loaded.
constexpr int32_t kTextMaxSize = 256;
// Percent of the line's height added between lines. At -100 the advance is zero and lines share
// one top; anything lower would make them climb.
constexpr int32_t kTextMinSpacing = -100, kTextMaxSpacing = 1000;

// InitTool creates the bar's items from these rows, and RefreshOptionBar shows and hides them from
// the same rows.
struct TextBarItem {
    int32_t id;
    plat::Rect rect;
    uint8_t kind;
    const char16_t* tipKey;
    int32_t cell;  // the option image it starts with; -1 none
};
// The rectangles adjoin, each starting where the one before ends, so widening one means moving all
// that follow.
constexpr TextBarItem kTextBarItems[] = {
    {CTextTool::kFontItem, {0, 4, 90, 36}, PanelItem::kButton, u"textFont", -1},
    {CTextTool::kSizeItem, {90, 4, 130, 36}, PanelItem::kButton, u"textSize", -1},
    {CTextTool::kColourItem, {130, 4, 160, 36}, PanelItem::kButton, u"textColor", -1},
    {CTextTool::kUnderlineItem, {160, 4, 190, 36}, PanelItem::kToggle, u"textUnderline", 0},
    {CTextTool::kItalicItem, {190, 4, 220, 36}, PanelItem::kToggle, u"textItalic", 1},
    {CTextTool::kBoldItem, {220, 4, 250, 36}, PanelItem::kToggle, u"textBold", 2},
    {CTextTool::kAlignItem, {250, 4, 280, 36}, PanelItem::kButton, u"textAlign", CTextTool::kCellAlignLeft},
    {CTextTool::kSpacingItem, {280, 4, 310, 36}, PanelItem::kButton, u"textLinespace", CTextTool::kCellSpacing},
    {CTextTool::kAntialiasItem, {310, 4, 340, 36}, PanelItem::kButton, u"textAias", CTextTool::kCellAntialiasOn},
};

// Caption k stands for (k - 1) * 10 percent, and the menu numbers its commands by k, so the order
// is tied to the arithmetic in ShowLineSpacingMenu and OnPanelMessage.
constexpr const char16_t* kTextSpacingCaptions[] = {u"-10%", u"0%",  u"10%", u"20%", u"30%",
                                                    u"40%",  u"50%", u"60%", u"70%"};

// a[i] = trunc(sqrt(i / 255) * 65535): coverage to alpha.
const std::array<uint16_t, 256>& TextAlphaRamp() {
    // Built once, on the first call. The root lifts weak coverage: 64 of 255, a quarter, gives
    // 32831, about half of full alpha, while 0 and 255 stay at the ends.
    static const std::array<uint16_t, 256> ramp = [] {
        std::array<uint16_t, 256> a{};
        for (int i = 0; i < 256; ++i)
            a[size_t(i)] = uint16_t(std::sqrt(i / 255.0) * 65535.0);
        return a;
    }();
    return ramp;
}

bool MakeTextFontSample(std::u16string_view face, int32_t charset, Bitmap32* sample) {
    plat::CFont font;
    // Drawn at height 64 and reduced by 4 below, which smooths the sample.
    if (!CreateTextFont(font, 64, plat::FW_NORMAL, false, false, uint8_t(charset), plat::ANTIALIASED_QUALITY, 32,
                        face))
        return false;
    OwnedBitmap32 mask;
    if (!RenderTextWithFont(UIResources().skinImages, font, u"ABCdef", &mask, 200) || !mask.HasPixels())
        return false;
    PixelRect whole;
    if (!mask.ScaleTo(sample, mask.width / 4, mask.height / 4, 4, &whole))
        return false;
    for (uint32_t i = 0; i < sample->width * sample->height; ++i) {
        uint8_t* p = sample->pixels + size_t(i) * 4;
        // Alpha has to be taken before the next line blackens the channel it comes from.
        p[3] = p[2];
        p[0] = p[1] = p[2] = 0;
    }
    return true;
}

// AddFontEntry calls through this pointer, so it must not be null; SetFontSampleMakerForTest puts
// the default in for a null one.
FontSampleMaker g_textSampleMaker = &MakeTextFontSample;

// The number of a typed size: leading blanks and a sign, digits up to the
// first other character; none gives 0.
int64_t ParseTextSize(const char16_t* text) {
    size_t i = 0;
    while (text[i] == u' ' || text[i] == u'\t')
        ++i;
    bool negative = false;
    if (text[i] == u'+' || text[i] == u'-')
        negative = text[i++] == u'-';
    int64_t n = 0;
    // The cap keeps n * 10 from overflowing however many digits are typed. "12px" gives 12; "px"
    // gives 0 and "-5" gives -5, both of which the size box turns down.
    for (; text[i] >= u'0' && text[i] <= u'9'; ++i)
        n = std::min<int64_t>(n * 10 + (text[i] - u'0'), int64_t(1) << 40);
    return negative ? -n : n;
}

}  // namespace

// Returns the maker that was set, so the caller can put it back afterwards.
FontSampleMaker CTextTool::SetFontSampleMakerForTest(FontSampleMaker maker) {
    FontSampleMaker previous = g_textSampleMaker;
    g_textSampleMaker = maker ? maker : &MakeTextFontSample;
    return previous;
}

int32_t CTextTool::UsedSize() const {
    // A stored 0 counts as 1 and 400 as 256; the record itself is not changed.
    return m_pStyle ? std::clamp(m_pStyle->size, 1, kTextMaxSize) : 20;
}
// By the shifts in RenderTextLayer, 0 is left, 1 centred and 2 right; larger stored values count
// as 0.
int32_t CTextTool::UsedAlignment() const { return m_pStyle && m_pStyle->alignment <= 2 ? m_pStyle->alignment : 0; }
int32_t CTextTool::UsedSpacing() const {
    return m_pStyle ? std::clamp(m_pStyle->lineSpacing, kTextMinSpacing, kTextMaxSpacing) : 20;
}
// The height glyphs are rendered at before reduction: antialiased, 20 gives 80 and 30 gives 60,
// while 50 stays 50. The limits must match `reduce` and `factor` in RenderTextLayer, or glyphs
// come out at the wrong size.
int32_t CTextTool::FontHeight() const {
    const int32_t s = UsedSize();
    if (m_pStyle && m_pStyle->antialias && s < 25)
        return s * 4;
    if (m_pStyle && m_pStyle->antialias && s < 50)
        return s * 2;
    return s;
}

// ------------------------------------------------------------ start-up

int32_t CTextTool::InitTool(int32_t id, const Bitmap32* icon, const char16_t* text) {
    if (!CTool::InitTool(id, icon, text))
        return 0;
    // Drops the menus of an earlier start before new ones are created.
    ReleaseTool();
    if (!CreateToolPanel(this, &m_panel, plat::Rect{0, 0, 400, 40}, true))
        return 0;
    m_images.Free();
    const std::u16string path = plat::JoinPath(UIResources().skinPaths.basicFolder, u"texttool.png");
    if (!m_images.LoadStrip(path.c_str(), kCellSize) || m_images.Count() < size_t(kCellCount))
        return 0;
    for (const TextBarItem& item : kTextBarItems)
        if (!m_panel.AddItem(item.id, item.rect, item.kind, nullptr, LookupText(item.tipKey),
                             item.cell >= 0 ? m_images.At(size_t(item.cell)) : nullptr))
            return 0;
    // The menus are created in the panel's window, so the panel has to exist by now.
    CRenderWindow* window = m_panel.m_pWindow;
    if (!window || !m_spacingMenu.Create(nullptr, window, 100, plat::Rect{0, 0, 100, 100}, 201) ||
        !m_fontMenu.Create(nullptr, window, 101, plat::Rect{0, 0, 100, 100}, 201))
        return 0;
    // The fonts are listed when the font menu first shows, not at start-up.
    m_fonts.clear();
    m_bFontsListed = false;
    // With no layer or style set, the refresh below hides all the items.
    m_pLayer = nullptr;
    m_pStyle = nullptr;
    RefreshOptionBar();
    return 1;
}

void CTextTool::ReleaseTool() {
    ReleaseToolSprite(&m_spacingMenu);
    ReleaseToolSprite(&m_fontMenu);
}

// ------------------------------------------------------------ font list

int32_t CTextTool::EnumFontProc(CTextTool* tool, std::u16string_view face, int32_t charset) {
    // A family that cannot be made is left out; the others still come.
    tool->AddFontEntry(face, charset);
    return 1;
}

// The entry joins the list only when its sample is made; on false the list is as it was.
bool CTextTool::AddFontEntry(std::u16string_view face, int32_t charset) {
    auto entry = std::make_unique<FontEntry>();
    const std::u16string name(face);
    CopyStringEllipsis(entry->faceName, 64, name.c_str());
    if (!g_textSampleMaker(face, charset, &entry->sample))
        return false;
    entry->charset = charset;
    try {
        m_fonts.push_back(std::move(entry));
    } catch (...) {
        return false;
    }
    return true;
}

bool CTextTool::CompareFontNames(const std::unique_ptr<FontEntry>& a, const std::unique_ptr<FontEntry>& b) {
    // Orders by code unit, so capitals come before small letters: "Zapf" before "arial".
    return std::u16string_view(a->faceName) < std::u16string_view(b->faceName);
}

void CTextTool::EnumerateFonts() {
    m_fonts.clear();
    for (const std::u16string& family : plat::ListFontFamilies())
        EnumFontProc(this, family, 0);
    // Must be done before a menu is built, since its command numbers are positions in this list.
    std::stable_sort(m_fonts.begin(), m_fonts.end(), &CompareFontNames);
    // Set even when no font was found, so the listing is not repeated each time the menu opens.
    m_bFontsListed = true;
}

// ------------------------------------------------------------ option bar

void CTextTool::RefreshOptionBar() {
    if (!m_panel.m_pWindow && !m_panel.m_nRegistryId)
        return;
    if (!m_pLayer || !m_pStyle) {
        for (const TextBarItem& item : kTextBarItems)
            m_panel.SetItemShown(item.id, 0);
        return;
    }
    for (const TextBarItem& item : kTextBarItems)
        m_panel.SetItemShown(item.id, 1);
    m_panel.SetItemChecked(kUnderlineItem, m_pStyle->underline ? 1 : 0);
    m_panel.SetItemChecked(kItalicItem, m_pStyle->italic ? 1 : 0);
    m_panel.SetItemChecked(kBoldItem, m_pStyle->bold ? 1 : 0);

    CSkinImages& skin = UIResources().skinImages;
    {
        CDrawLock lock(&m_panel);
        if (PanelItem* item = m_panel.FindItem(kFontItem)) {
            // One character longer than the stored field, so a name that fills it still ends in a
            // zero.
            char16_t face[65] = {};
            std::memcpy(face, m_pStyle->faceName, sizeof(m_pStyle->faceName));
            CopyStringEllipsis(item->caption, 16, face);
            std::lock_guard<plat::CRecursiveLock> g(skin);
            RenderTextUnlocked(skin, face, &item->captionImage, nullptr, 14, 80, nullptr);
        }
    }
    {
        char16_t size[16];
        // Shows the size in use, which may differ from a stored one that is out of range.
        plat::FormatTo(size, 16, u"%dpx", UsedSize());
        OwnedBitmap32 mask;
        bool made = false;
        {
            std::lock_guard<plat::CRecursiveLock> g(skin);
            made = RenderTextUnlocked(skin, size, &mask, nullptr, 14, 0, nullptr) != 0;
        }
        if (made) {
            // The mask's coverage drawn in the panel's text grey.
            for (uint32_t i = 0; i < mask.width * mask.height; ++i) {
                uint8_t* p = mask.pixels + size_t(i) * 4;
                p[3] = p[1];
                p[0] = p[1] = p[2] = 0xE6;
            }
            m_panel.SetItemImage(kSizeItem, &mask);
        }
    }
    {
        OwnedBitmap32 swatch;
        if (swatch.Create(24, 24)) {
            uint8_t bgra[4] = {};
            WorkingPixelToBgra8(m_pStyle->colour, bgra);
            // Alpha is forced to full, so the swatch shows the colour whatever alpha the
            // conversion gives.
            const uint32_t c = 0xFF000000u | (uint32_t(bgra[2]) << 16) | (uint32_t(bgra[1]) << 8) | bgra[0];
            std::fill_n(reinterpret_cast<uint32_t*>(swatch.pixels), size_t(24) * 24, c);
            // The pen starts in one corner and the four end points lead round the edge and back to
            // it; 23 is the last pixel of a 24-pixel side.
            skin.Pen() = plat::Point{0, 0};
            for (plat::Point p : {plat::Point{23, 0}, plat::Point{23, 23}, plat::Point{0, 23}, plat::Point{0, 0}})
                DrawLineAA(skin, &swatch, p, 0xE6E6E6, 10, false, 255);
            m_panel.SetItemImage(kColourItem, &swatch);
        }
    }
    // Relies on the three alignment images following one another in the strip in the order of the
    // values 0, 1, 2.
    m_panel.SetItemImage(kAlignItem, m_images.At(size_t(kCellAlignLeft + UsedAlignment())));
    m_panel.SetItemImage(kSpacingItem, m_images.At(size_t(kCellSpacing)));
    m_panel.SetItemImage(kAntialiasItem, m_images.At(size_t(m_pStyle->antialias ? kCellAntialiasOn : kCellAntialiasOff)));
    m_panel.m_bDirty = 1;
}

// The item's lower right corner, where its menu or input box opens. An unknown id gives the
// panel's origin.
plat::Point CTextTool::WindowPointOfItem(int32_t id) {
    plat::Point p{0, 0};
    if (const PanelItem* item = m_panel.FindItem(id))
        p = plat::Point{item->rect.right, item->rect.bottom};
    m_panel.PointToWindow(p);
    return p;
}

void CTextTool::ShowLineSpacingMenu() {
    if (!m_pStyle || !m_spacingMenu.m_pWindow)
        return;
    // Refilled at each opening, so that only the present spacing carries a check mark.
    m_spacingMenu.Release(0);
    for (uint32_t k = 0; k < 9; ++k)
        m_spacingMenu.AddItem(nullptr, kSpacingCommand + k, kTextSpacingCaptions[k], nullptr, nullptr, nullptr);
    // The inverse of the sum in OnPanelMessage: spacing 20 gives 3000803. Division drops the
    // remainder, so 25 also checks the 20% item.
    m_spacingMenu.CheckItem(uint32_t(int64_t(m_pStyle->lineSpacing) / 10 + 3000801), 1);
    m_spacingMenu.m_pWindow->PopupMenuAt(&m_spacingMenu, WindowPointOfItem(kSpacingItem), true, true, m_pView);
}

void CTextTool::ShowFontMenu() {
    if (!m_pStyle || !m_fontMenu.m_pWindow)
        return;
    if (!m_bFontsListed)
        EnumerateFonts();
    m_fontMenu.Release(0);
    for (size_t i = 0; i < m_fonts.size(); ++i) {
        const FontEntry& f = *m_fonts[i];
        // Skipped entries leave gaps in the command numbers; the number stays the position in
        // m_fonts, which is what the handler looks up.
        if (!f.sample.HasPixels())
            continue;
        m_fontMenu.AddItemWithImage(nullptr, kFontCommand + uint32_t(i), f.faceName, &f.sample);
        const char16_t* face = m_pStyle->faceName;
        const size_t n = size_t(std::find(face, face + 64, u'\0') - face);  // a stored name may fill the field
        if (plat::StrCompareNoCase(f.faceName, std::u16string_view(face, n)) == 0)
            m_fontMenu.CheckItem(kFontCommand + uint32_t(i), 1);
    }
    m_fontMenu.m_pWindow->PopupMenuAt(&m_fontMenu, WindowPointOfItem(kFontItem), false, true, m_pView);
}

void CTextTool::OnPanelMessage(SpriteMessage* message) {
    if (!message || !m_pStyle)
        return;
    TextStyle& s = *m_pStyle;
    if (message->code == SM_PANEL_ITEM_CLICK) {
        switch (int32_t(message->wparam)) {
        case kFontItem: ShowFontMenu(); break;
        case kSizeItem: {
            char16_t buffer[8] = {};
            plat::FormatTo(buffer, 8, u"%d", s.size);
            const plat::Point at = WindowPointOfItem(kSizeItem);
            if (!InputString(buffer, 6, LookupText(u"textSize"), LookupText(u"textSizeTip"), PackPosition(at.x, at.y)))
                break;
            const int64_t n = ParseTextSize(buffer);
            // Refuses empty, wordy, zero and negative input and keeps the old size; a number above
            // the limit is lowered to it instead.
            if (n < 1)
                break;
            s.size = int32_t(std::min<int64_t>(n, kTextMaxSize));
            RefreshOptionBar();
            UpdateFont();
            RenderTextLayer(1);
            break;
        }
        case kColourItem: {
            WorkingColour colour;
            std::memcpy(colour.bgra, s.colour, sizeof(colour.bgra));
            const WorkingColour picked = PickColor(colour);
            // Only the channels: Cancel answers alpha 0, which the record never takes.
            s.colour[0] = picked.bgra[0];
            s.colour[1] = picked.bgra[1];
            s.colour[2] = picked.bgra[2];
            RefreshOptionBar();
            // The kept glyphs hold coverage, not colour, so painting again is enough.
            RenderTextLayer(0);
            break;
        }
        case kUnderlineItem:
        case kItalicItem:
        case kBoldItem: {
            const int32_t id = int32_t(message->wparam);
            uint8_t& flag = id == kUnderlineItem ? s.underline : id == kItalicItem ? s.italic : s.bold;
            flag = flag == 0 ? 1 : 0;
            RefreshOptionBar();
            UpdateFont();
            RenderTextLayer(1);
            break;
        }
        case kAlignItem:
            // Steps 0, 1, 2 and back to 0. Starting from the used value makes an out-of-range one
            // count as 0, so the click gives 1.
            s.alignment = uint8_t((UsedAlignment() + 1) % 3);
            RefreshOptionBar();
            RenderTextLayer(0);
            break;
        case kSpacingItem:
            ShowLineSpacingMenu();
            // The choice itself comes back as an SM_MENU_ITEM message, handled below.
            RenderTextLayer(0);
            break;
        case kAntialiasItem:
            s.antialias = s.antialias == 0 ? 1 : 0;
            RefreshOptionBar();
            // Antialiasing changes the rendering height as well as the quality, so both the font
            // and all the glyphs have to be made anew.
            UpdateFont();
            RenderTextLayer(1);
            break;
        default: break;
        }
        return;
    }
    if (message->code != SM_MENU_ITEM)
        return;
    const uint64_t id = message->wparam;
    if (id >= kSpacingCommand && id < kSpacingCommand + 100) {
        // Command 3000800 gives -10 and 3000803 gives 20.
        s.lineSpacing = int32_t(int64_t(id) * 10 - 30008010);
        RenderTextLayer(0);
    } else if (id >= kFontCommand && id < kFontCommand + 1000) {
        const size_t k = size_t(id - kFontCommand);
        if (k >= m_fonts.size())
            return;  // a stray command names no entry
        std::memcpy(s.faceName, m_fonts[k]->faceName, sizeof(s.faceName));
        s.charset = m_fonts[k]->charset;
        RefreshOptionBar();
        UpdateFont();
        RenderTextLayer(1);
    }
}

// ------------------------------------------------------------ rendering

void CTextTool::UpdateFont() {
    if (!m_pStyle)
        return;
    char16_t face[65] = {};
    std::memcpy(face, m_pStyle->faceName, sizeof(m_pStyle->faceName));
    // A font that cannot be made shows up in RenderTextLayer, which tests m_font before using it.
    CreateTextFont(m_font, FontHeight(), m_pStyle->bold ? plat::FW_BOLD : plat::FW_NORMAL, m_pStyle->italic != 0,
                   m_pStyle->underline != 0, uint8_t(m_pStyle->charset),
                   m_pStyle->antialias ? plat::ANTIALIASED_QUALITY : plat::NONANTIALIASED_QUALITY, 32, face);
}

// Non-zero `all` renders each glyph anew; zero renders only those that have none yet, as for newly
// typed characters.
void CTextTool::RenderTextLayer(int32_t all) {
    if (!m_pLayer || !m_pStyle)
        return;
    const int32_t size = UsedSize();
    const int32_t spacing = UsedSpacing();
    const int32_t alignment = UsedAlignment();

    // 1. Glyphs.
    const bool reduce = m_pStyle->antialias && size < 50;
    const int factor = size > 24 ? 2 : 4;
    CSkinImages& skin = UIResources().skinImages;
    for (auto& entry : m_chars) {
        if (!entry->drawable || (entry->glyph.HasPixels() && !all))
            continue;
        // Released first, so a character whose rendering fails has no stale glyph left and takes
        // no space.
        ReleasePixels(&entry->glyph);
        const char16_t one[1] = {char16_t(entry->code)};
        OwnedBitmap32 mask;
        if (!m_font.IsValid() || !RenderTextWithFont(skin, m_font, std::u16string_view(one, 1), &mask, 0) ||
            !mask.HasPixels())
            continue;  // takes no space
        if (reduce) {
            PixelRect whole;
            // The lower bound of 1 keeps narrow glyphs: a mask 3 pixels wide at factor 4 would
            // otherwise divide to 0.
            if (!mask.ScaleTo(&entry->glyph, std::max<uint32_t>(1, mask.width / uint32_t(factor)),
                              std::max<uint32_t>(1, mask.height / uint32_t(factor)), factor, &whole))
                ReleasePixels(&entry->glyph);
        } else {
            TakePixels<Bitmap32>(&entry->glyph, &mask);
        }
    }

    // 2. Lines.
    m_lines.clear();
    m_lineTops.clear();
    // x and y are the next glyph's place, d the tallest glyph of the line so far, and `first` the
    // index its line starts at. W and H start at 8, so an empty text still gives an image of 8 by
    // 8.
    int32_t x = 0, y = 0, d = 0, W = 8, H = 8, first = 0;
    m_lineTops.push_back(0);
    const int32_t count = int32_t(m_chars.size());
    for (int32_t i = 0; i < count; ++i) {
        CharEntry& e = *m_chars[size_t(i)];
        if (e.drawable) {
            if (!e.glyph.HasPixels())
                continue;
            const int32_t w = int32_t(e.glyph.width), g = int32_t(e.glyph.height);
            e.box = plat::Rect{x, y, x + w, y + g};
            x += w;
            d = std::max(d, g);
            W = std::max(W, x);
            H = std::max(H, y + d);
        } else {
            // A break gets a box of no width at the line's end, so the alignment below can read
            // the line's right edge from its last entry.
            e.box = plat::Rect{x, y, x, y + size};
            // A line with no glyphs has no height of its own and takes the text size instead.
            if (d == 0)
                d = size;
            // With d = 40, spacing 20 moves down 48 and spacing -10 moves down 36.
            y += d + d * spacing / 100;
            H = std::max(H, y + size);
            m_lines.emplace_back(first, i);
            m_lineTops.push_back(y);
            first = i + 1;
            x = 0;
            d = 0;
        }
    }
    // When the text is empty or ends in a break, this range ends before it starts; the alignment
    // loop skips it by its b < a test.
    m_lines.emplace_back(first, count - 1);

    // 3. Alignment: every line but one holding only its break.
    if (alignment != 0) {
        for (const auto& [a, b] : m_lines) {
            if (a < 0 || b < a || b >= count || (a == b && !m_chars[size_t(a)]->drawable))
                continue;
            // The room left beside the line: 60 wide in W = 100 leaves 40, so centring shifts by
            // 20 and right alignment by 40. All boxes of a line move alike, which keeps the
            // glyphs' distances.
            const int32_t f = W - m_chars[size_t(b)]->box.right + m_chars[size_t(a)]->box.left;
            const int32_t shift = alignment == 1 ? f / 2 : f;
            for (int32_t i = a; i <= b; ++i) {
                m_chars[size_t(i)]->box.left += shift;
                m_chars[size_t(i)]->box.right += shift;
            }
        }
    }

    // 4. Paint.
    const std::array<uint16_t, 256>& ramp = TextAlphaRamp();
    OwnedBitmap64 image;
    // If the image cannot be made the layer keeps the pixels it had.
    if (image.Create(uint32_t(W), uint32_t(H))) {
        std::memset(image.pixels, 0, image.byteSize);
        const uint16_t* colour = m_pStyle->colour;
        for (const auto& entry : m_chars) {
            if (!entry->drawable || !entry->glyph.HasPixels())
                continue;
            const Bitmap32& g = entry->glyph;
            for (uint32_t gy = 0; gy < g.height; ++gy) {
                const int64_t py = int64_t(entry->box.top) + gy;
                if (py < 0 || py >= H)
                    continue;
                const uint8_t* src = g.pixels + size_t(gy) * g.width * 4;
                uint16_t* row = image.Row(uint32_t(py));
                for (uint32_t gx = 0; gx < g.width; ++gx) {
                    const uint8_t c = src[gx * 4 + 1];
                    const int64_t px = int64_t(entry->box.left) + gx;
                    // Skipping zero coverage keeps a glyph's empty parts from wiping out another
                    // it overlaps, as happens with negative spacing. Where both have coverage, the
                    // later character wins.
                    if (c == 0 || px < 0 || px >= W)
                        continue;
                    uint16_t* p = row + px * 4;
                    p[0] = colour[0];
                    p[1] = colour[1];
                    p[2] = colour[2];
                    p[3] = ramp[c];
                }
            }
        }
        // The painting was done aside, so the lock is held only for handing the pixels over.
        std::lock_guard<plat::CRecursiveLock> g(m_pLayer->lock);
        // Equal byte counts let the buffer be reused, but the shape may still differ: 10 by 20 and
        // 20 by 10 are the same size, hence width and height are set as well.
        if (m_pLayer->pixels.HasPixels() && m_pLayer->pixels.byteSize == image.byteSize) {
            std::memcpy(m_pLayer->pixels.pixels, image.pixels, image.byteSize);
            m_pLayer->pixels.width = image.width;
            m_pLayer->pixels.height = image.height;
        } else {
            TakePixels<Bitmap64>(&m_pLayer->pixels, &image);
        }
    }

    // 5. The layer's text and the document.
    std::memset(m_pLayer->text, 0, sizeof(m_pLayer->text));
    // Stops one short of the field, so after the clearing above the text always ends in a zero.
    for (int32_t i = 0; i < count && i < int32_t(kLayerTextLength) - 1; ++i)
        m_pLayer->text[i] = m_chars[size_t(i)]->code;
    if (m_pDoc)
        m_pDoc->modified = 1;

    // 6. The hidden input control follows the text, below it.
    if (m_pView && m_pView->m_pWindow) {
        // Uses the layer's new height, so it has to follow the painting. The point goes from
        // canvas to overlay, then by the area's corner into the view, then to the window.
        const plat::Point o = m_pView->CanvasToOverlay(
            plat::Point{m_pLayer->x, m_pLayer->y + int32_t(m_pLayer->pixels.height) + 40});
        plat::Point w{o.x + m_pView->m_area.m_area.left, o.y + m_pView->m_area.m_area.top};
        m_pView->PointToWindow(w);
        m_pView->m_pWindow->PlaceHiddenEdit(w);
        m_pView->DocumentChanged();
        m_pView->InvalidateOverlay();
    }
}
