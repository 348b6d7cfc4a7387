// The colour picker dialog: wheel, lightness bar, presets and the exact entry.
#include "editor/ColorPicker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>

#include "imagecore/ColourPipeline.h"
#include "platform/Text.h"
#include "ui/MessageBoxService.h"
#include "ui/SpriteMessage.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace colorpicker {

constexpr uint32_t kGrey230 = 0xFFE6E6E6u;
// Channels are 16 bits wide and listed red first, while working pixels are stored blue first;
// OnInitDialog swaps them. The order here is the order of the cells in the preset panel, eight to
// a row.
constexpr uint16_t kPresetTable[CColorPickerDlg::kPresetCount][3] = {
    // R, G, B
    {0xFFFF, 0xFFFF, 0xFFFF}, {0, 0, 0},          {0xFFFF, 0, 0},           {0, 0xFFFF, 0},
    {0, 0, 0xFFFF},           {0, 0xFFFF, 0xFFFF}, {0xFFFF, 0, 0xFFFF},      {0xFFFF, 0xFFFF, 0},
    {0x7FFF, 0x7FFF, 0x7FFF}, {0x4000, 0x4000, 0x4000}, {0xFFFF, 0x7FFF, 0x7FFF}, {0x7FFF, 0xFFFF, 0x7FFF},
    {0x7FFF, 0x7FFF, 0xFFFF}, {0x7FFF, 0xFFFF, 0xFFFF}, {0xFFFF, 0x7FFF, 0xFFFF}, {0xFFFF, 0xFFFF, 0x7FFF},
};

// Takes a working pixel in B, G, R, A order. Its alpha is ignored and the result is opaque.
uint32_t ToArgb(const uint16_t* bgra) {
    uint8_t out[4];
    WorkingPixelToBgra8(bgra, out);
    return 0xFF000000u | (uint32_t(out[2]) << 16) | (uint32_t(out[1]) << 8) | out[0];
}

// Right and bottom are exclusive and the rectangle is clipped to the bitmap. After clipping, right
// may lie before left; the std::max in the fill then makes the run empty instead of backwards.
void FillRect(Bitmap32* target, plat::Rect r, uint32_t colour) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, int32_t(target->width));
    r.bottom = std::min(r.bottom, int32_t(target->height));
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::fill(target->Row32(uint32_t(y)) + r.left, target->Row32(uint32_t(y)) + std::max(r.left, r.right), colour);
}

// A decimal number 0..255 at text[i], blanks around it skipped.
bool ReadByte(std::u16string_view text, size_t& i, uint8_t& out) {
    while (i < text.size() && text[i] == u' ')
        ++i;
    size_t digits = 0;
    uint32_t v = 0;
    // Up to four digits are taken so that a number that is too long can be recognised and refused
    // below: "2555" fails as a whole, and "0012" fails too, although its value would fit. The
    // limit also keeps v from overflowing.
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && digits < 4) {
        v = v * 10 + uint32_t(text[i] - u'0');
        ++i;
        ++digits;
    }
    while (i < text.size() && text[i] == u' ')
        ++i;
    if (digits == 0 || digits > 3 || v > 255)
        return false;
    out = uint8_t(v);
    return true;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace colorpicker

// Accepts three decimal numbers with commas or six hex digits with an optional leading #. The
// caller may use rgb only when the result is true, because the hex form stores each byte as it
// goes.
bool ParseColourEntry(const char16_t* text, uint8_t rgb[3]) {
    if (!text)
        return false;
    std::u16string_view t(text);
    while (!t.empty() && t.front() == u' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == u' ')
        t.remove_suffix(1);
    // One comma anywhere selects the decimal form. "255, 128,0" gives 255, 128, 0; "1,2" fails for
    // want of the second comma, and "1,2,3," fails because text is left over after the third
    // number.
    if (t.find(u',') != std::u16string_view::npos) {
        uint8_t v[3];
        size_t i = 0;
        for (int k = 0; k < 3; ++k) {
            if (!colorpicker::ReadByte(t, i, v[k]))
                return false;
            if (k < 2) {
                if (i >= t.size() || t[i] != u',')
                    return false;
                ++i;
            }
        }
        if (i != t.size())
            return false;
        std::copy(v, v + 3, rgb);
        return true;
    }
    if (!t.empty() && t.front() == u'#')
        t.remove_prefix(1);
    // With the # removed exactly six digits must remain: "#FF8000" gives 255, 128, 0, while the
    // short form "#FFF" is refused.
    if (t.size() != 6)
        return false;
    for (int k = 0; k < 3; ++k) {
        const int hi = colorpicker::HexDigit(t[2 * k]), lo = colorpicker::HexDigit(t[2 * k + 1]);
        if (hi < 0 || lo < 0)
            return false;
        rgb[k] = uint8_t(hi * 16 + lo);
    }
    return true;
}

// The conversion works on bitmaps, so the colour travels through a pair of 1 x 1 ones. If a bitmap
// cannot be created or the conversion fails, a default WorkingColour is returned.
WorkingColour WorkingFromSrgb8(uint8_t r, uint8_t g, uint8_t b) {
    WorkingColour c;
    OwnedBitmap32 one;
    OwnedBitmap64 out;
    if (!one.Create(1, 1) || !out.Create(1, 1))
        return c;
    one.Row32(0)[0] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
    if (SrgbToWorking(&one, &out))
        std::copy(out.pixels, out.pixels + 4, c.bgra);
    return c;
}

// ------------------------------------------------------------- the dialog

CColorPickerDlg::CColorPickerDlg(WorkingColour colour) : m_colour(colour) {}

CColorPickerDlg::~CColorPickerDlg() { m_swatches.Free(); }

// The direction from the wheel's centre as a hue of 0 to 0xFFFF, 0 pointing right and growing
// counter-clockwise. Here dy counts upwards, so callers pass centre minus y. Straight up is a
// quarter turn, 16383; the centre itself gets the same value, because dx == 0 is handled apart to
// avoid dividing by zero.
uint16_t CColorPickerDlg::HueAt(int32_t dx, int32_t dy) {
    constexpr double pi = std::numbers::pi;
    double angle;
    if (dx == 0)
        angle = dy < 0 ? -pi / 2 : pi / 2;
    else
        angle = std::atan(double(dy) / dx) + (dx < 0 ? pi : 0.0);
    double turn = angle / (2 * pi);
    // Brings a negative angle into 0 to 1: straight down is -0.25 of a turn and becomes 0.75, hue
    // 49151.
    turn -= std::floor(turn);
    return uint16_t(turn * 0xFFFF);
}

bool CColorPickerDlg::OnInitDialog() {
    CDialogControl* separator = GetControl(kSeparatorId);
    if (!separator)
        return false;
    // The layout hangs on the dialog's width and the separator's top. At a width of 300 the centre
    // is at x 130 with radius 110, so the wheel spans 20 to 240 and the bar 260 to 280.
    const int32_t W = Width(), T = separator->m_rect.top;
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        m_nWheelX = (W - 40) / 2;
        m_nWheelY = T / 2 - 10;
        m_nWheelRadius = std::max(1, (W - 40) / 2 - 20);
        m_bar = plat::Rect{W - 40, 40, W - 20, T - 20};
        m_swatch = plat::Rect{10, T + 8, 40, T + 38};
    }
    const int32_t cx = m_nWheelX;
    // 128 x 32 pixels, which is exactly two rows of eight 16-pixel cells.
    if (!m_presetPanel.Create(this, m_pWindow, kPresetPanelId, plat::Rect{cx - 64, T - 40, cx + 64, T - 8}, 2))
        return false;
    AddChild(&m_presetPanel);
    for (int32_t i = 0; i < kPresetCount; ++i) {
        WorkingColour& p = m_presets[i];
        p.bgra[2] = colorpicker::kPresetTable[i][0];
        p.bgra[1] = colorpicker::kPresetTable[i][1];
        p.bgra[0] = colorpicker::kPresetTable[i][2];
        p.bgra[3] = 0xFFFF;
    }
    for (int32_t i = 0; i < kPresetCount; ++i) {
        OwnedBitmap32 swatch;
        if (!swatch.Create(12, 12))
            return false;
        // 144 is 12 x 12: the whole swatch is filled as one run from its first row, which needs
        // rows that follow each other without a gap.
        std::fill_n(swatch.Row32(0), 144, 0u);
        DrawRectBorder(&swatch, plat::Rect{0, 0, 12, 12}, colorpicker::kGrey230, 255);
        colorpicker::FillRect(&swatch, plat::Rect{1, 1, 11, 11}, colorpicker::ToArgb(m_presets[i].bgra));
        if (!m_swatches.AppendCopy(&swatch))
            return false;
        // Preset 10, for example, lands in column 2 of row 1, at (32, 16) to (48, 32).
        const int32_t col = i % 8, row = i / 8;
        if (!m_presetPanel.AddItem(i, plat::Rect{16 * col, 16 * row, 16 * col + 16, 16 * row + 16}, PanelItem::kButton,
                                   nullptr, nullptr, &swatch))
            return false;
    }
    // The constructor stores only the colour; this call derives m_hsl from it, which the markers
    // and the lightness bar are drawn from.
    SetColour(m_colour.bgra);
    return true;
}

// Sets the colour and its HSL form together under the lock, so that Draw does not see one without
// the other. Only three channels are read from the argument; the alpha in m_colour stays. The HSL
// form is made in place and lies in the order lightness, saturation, hue.
void CColorPickerDlg::SetColour(const uint16_t* bgr) {
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        std::copy(bgr, bgr + 3, m_colour.bgra);
        std::copy(m_colour.bgra, m_colour.bgra + 4, m_hsl);
        RgbToHsl64(m_hsl, 1);
    }
    m_bDirty = 1;
}

void CColorPickerDlg::OnLButtonDown(plat::Point point, uint32_t flags) {
    const int32_t dx = point.x - m_nWheelX, dy = m_nWheelY - point.y;
    const double d = std::sqrt(double(dx) * dx + double(dy) * dy), r = m_nWheelRadius;
    const plat::Rect& b = m_bar;
    {
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        // The margin lets a press just outside the rim count; its distance is cut to the radius,
        // which gives full saturation. Half the radius gives 32767.
        if (d <= r + kHitMargin) {
            m_hsl[2] = HueAt(dx, dy);
            m_hsl[1] = uint16_t(std::min(d, r) / r * 0xFFFF);
            // The wheel is drawn at this middle lightness, so the colour picked is the one seen
            // under the pointer, whatever the bar stood at before.
            m_hsl[0] = 0x8000;
        } else if (point.x >= b.left - kHitMargin && point.x < b.right + kHitMargin && point.y >= b.top - kHitMargin &&
                   point.y < b.bottom + kHitMargin) {
            // The two border rows do not count. A bar 200 high has 198 rows: a press 100 below its
            // top is row 99 and gives 32767. Presses on the border or in the margin are clamped to
            // the ends.
            const int64_t rows = std::max(1, b.bottom - b.top - 2);
            m_hsl[0] = uint16_t(std::clamp<int64_t>(int64_t(point.y - b.top - 1) * 0xFFFF / rows, 0, 0xFFFF));
        } else {
            CDialogSprite::OnLButtonDown(point, flags);
            return;
        }
        uint16_t rgb[4];
        // Converted in a copy, so m_hsl keeps the hue and saturation even when the lightness makes
        // the colour black or white, where RGB could no longer give them back.
        std::copy(m_hsl, m_hsl + 4, rgb);
        HslToRgb64(rgb, 1);
        std::copy(rgb, rgb + 3, m_colour.bgra);
    }
    m_bDirty = 1;
}

void CColorPickerDlg::AskExactColour() {
    uint8_t now[4];
    {
        // Released before the input box opens, so drawing is not held up while the user types.
        std::lock_guard<plat::CRecursiveLock> own(m_lock);
        WorkingPixelToBgra8(m_colour.bgra, now);
    }
    std::u16string start = plat::Format(u"#%02X%02X%02X", now[2], now[1], now[0]);
    char16_t buffer[64] = {};
    plat::StrCopy(buffer, std::size(buffer), start.c_str());
    if (!InputString(buffer, std::size(buffer) - 1, LookupText(u"colorpicker"), LookupText(u"dlgColourEntry"),
                     PackPosition(-1, 0)))
        return;
    uint8_t rgb[3];
    // An entry that cannot be read ends the exchange quietly, with the colour unchanged.
    if (!ParseColourEntry(buffer, rgb))
        return;
    const WorkingColour c = WorkingFromSrgb8(rgb[0], rgb[1], rgb[2]);
    SetColour(c.bgra);
}

int32_t CColorPickerDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_COMMAND && message->wparam == uint64_t(kEntryButtonId))
        AskExactColour();
    // The sender is compared so that clicks in another panel are not taken for presets, and the
    // index is checked before it reaches m_presets.
    if (message && message->code == SM_PANEL_ITEM_CLICK && message->data == &m_presetPanel &&
        message->wparam < uint64_t(kPresetCount))
        SetColour(m_presets[message->wparam].bgra);
    return CDialogSprite::OnSpriteMessage(message);
}

// Computes the wheel row by row in HSL, converts each row in one call and blends it in, then draws
// the bar, the swatch and finally the markers, so that nothing covers them. The marker positions
// are found on the way, as the pixel and the bar row nearest to m_hsl.
bool CColorPickerDlg::Draw(uint32_t now) {
    if (!CDialogSprite::Draw(now) || !m_backBuffer.HasPixels())
        return false;
    std::lock_guard<plat::CRecursiveLock> own(m_lock);
    Bitmap32& bb = m_backBuffer;
    const int32_t bw = int32_t(bb.width), bh = int32_t(bb.height);
    const int32_t cx = m_nWheelX, cy = m_nWheelY, r = m_nWheelRadius;
    // The markers are looked for afresh at every drawing.
    m_dBestWheel = 1000000.0;
    m_dBestBar = 1000000.0;
    std::vector<uint16_t> line(size_t(2 * r) * 4);
    for (int32_t y = cy - r; y < cy + r; ++y) {
        const int32_t dy = cy - y;
        for (int32_t x = cx - r; x < cx + r; ++x) {
            const int32_t dx = x - cx;
            const double d = std::sqrt(double(dx) * dx + double(dy) * dy);
            uint16_t* p = &line[size_t(x - (cx - r)) * 4];
            p[0] = 0x8000;
            p[1] = d <= r ? uint16_t(d / r * 0xFFFF) : 0;
            p[2] = d <= r ? HueAt(dx, dy) : 0;
            p[3] = 0xFFFF;
            if (d <= r) {
                // Hue and saturation differences are simply added. The strict comparison keeps the
                // first of several equally near pixels, in order from the top left.
                const double dist = std::abs(double(p[2]) - m_hsl[2]) + std::abs(double(p[1]) - m_hsl[1]);
                if (dist < m_dBestWheel) {
                    m_dBestWheel = dist;
                    m_wheelMarker = plat::Point{x, y};
                }
            }
        }
        HslToRgb64(line.data(), size_t(2 * r));
        // Skipped only after the search above, so rows outside the back buffer still take part in
        // placing the marker.
        if (y < 0 || y >= bh)
            continue;
        uint32_t* row = bb.Row32(uint32_t(y));
        for (int32_t x = std::max(cx - r, 0); x < std::min(cx + r, bw); ++x) {
            const int32_t dx = x - cx;
            const double d = std::sqrt(double(dx) * dx + double(dy) * dy);
            // The last pixel before the rim fades out to smooth the edge: with radius 110, a
            // distance of 109.5 gives 127 of 255.
            const uint32_t a = d < r - 1 ? 255 : (d < r ? uint32_t((r - d) * 255) : 0);
            if (a == 0)
                continue;
            const uint32_t w = colorpicker::ToArgb(&line[size_t(x - (cx - r)) * 4]), c = row[x];
            uint32_t out = 0xFF000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                // Signed, because the wheel's channel may be darker than the background's. From 40
                // towards 200 at 127 the result is 119.
                const int32_t cc = int32_t((c >> shift) & 0xFF), ww = int32_t((w >> shift) & 0xFF);
                out |= uint32_t(cc + (ww - cc) * int32_t(a) / 255) << shift;
            }
            row[x] = out;
        }
    }
    // The lightness bar at the current hue and saturation.
    const plat::Rect b = m_bar;
    DrawRectBorder(&bb, b, colorpicker::kGrey230, 255);
    // The same row count and formula as in OnLButtonDown; the two must change together, or a press
    // would pick another lightness than the row shows.
    const int32_t rows = std::max(1, b.bottom - b.top - 2);
    for (int32_t i = b.top + 1; i <= b.bottom - 2; ++i) {
        uint16_t p[4] = {uint16_t(int64_t(i - b.top - 1) * 0xFFFF / rows), m_hsl[1], m_hsl[2], 0xFFFF};
        const double dist = std::abs(double(p[0]) - m_hsl[0]);
        if (dist < m_dBestBar) {
            m_dBestBar = dist;
            m_nBarMarker = i;
        }
        HslToRgb64(p, 1);
        colorpicker::FillRect(&bb, plat::Rect{b.left + 1, i, b.right - 1, i + 1}, colorpicker::ToArgb(p));
    }
    // The chosen colour.
    const plat::Rect s = m_swatch;
    // The border lies one pixel outside m_swatch, so the fill that follows does not touch it.
    DrawRectBorder(&bb, plat::Rect{s.left - 1, s.top - 1, s.right + 1, s.bottom + 1}, colorpicker::kGrey230, 255);
    colorpicker::FillRect(&bb, s, colorpicker::ToArgb(m_colour.bgra));
    if (const Bitmap32* marker = UIResources().skinImages.icons.At(kMarkerCell)) {
        AlphaBlendOnto(&bb, marker, m_wheelMarker.x - 5, m_wheelMarker.y - 5, false, nullptr, 256);
        AlphaBlendOnto(&bb, marker, (b.left + b.right) / 2 - 5, m_nBarMarker - 5, false, nullptr, 256);
    }
    return true;
}

// The alpha of the result tells the caller how it ended: 0xFFFF for a chosen colour, 0 when the
// dialog could not be created or ended with a code other than 1. In the latter case the other
// channels are those passed in.
WorkingColour PickColor(WorkingColour colour) {
    CColorPickerDlg dialog(colour);
    plat::Rect rect{};
    int32_t code = 0;
    if (dialog.CreateFromTemplate(CColorPickerDlg::kTemplateId, rect)) {
        code = dialog.RunModal();
        dialog.Detach();
    }
    if (code != 1) {
        colour.bgra[3] = 0;
        return colour;
    }
    WorkingColour result = dialog.m_colour;
    result.bgra[3] = 0xFFFF;
    return result;
}
