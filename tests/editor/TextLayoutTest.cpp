// The text tool's rendering and controls: glyph sizes, line layout,
// alignment and clamped styles, the caret cell, the option bar with its
// menus, the font list, and the start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "editor/ColorPicker.h"
#include "editor/support/TextToolApp.h"
#include "platform/MessageBox.h"
#include "platform/WindowMessages.h"
#include "shell/ProgramEnd.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;
using edtest::TextToolApp;

// Runs the text tool inside a started program and checks what it lays out, draws and shows in its
// option bar. Most tests pass a body or a list of steps to a runner, which carries them out while
// the window is up and returns the exit code. The layout tests write a text with a changed style,
// read the resulting lines, boxes and layer pixels, then drop the edit. The tool and its page live
// on between the cases of one body, so an edit has to be dropped before the next is written. The
// bar and menu tests send panel messages and read the style back.
class TextLayoutTest : public TextToolApp {
protected:
    // A text in a fresh layer at (40, 50) with the style the change makes.
    void Write(std::u16string_view text, const std::function<void(TextStyle&)>& change = {}) {
        Click({40, 50});
        // The style belongs to the edit the click opened, so it can be changed only from here on.
        ASSERT_NE(Tool()->m_pStyle, nullptr);
        if (change)
            change(*Tool()->m_pStyle);
        // The change wrote straight into the style, past the option bar, so the font has to be
        // brought up to date before characters are typed.
        Tool()->UpdateFont();
        Type(u"");
        for (char16_t c : text)
            Tool()->OnChar(c, c == u'\r' ? 1 : 0);
        // Rendered once more after the last character, so the boxes and the layer the callers read
        // belong to the whole text.
        Tool()->RenderTextLayer(1);
    }
    // Closes the open edit without keeping it.
    void Drop() {
        // Leaving the tool with an edit open asks a question; the answer has to be queued before
        // the deactivation.
        boxes.answers = {MB_RESULT_NO};
        DeactivateCurrentTool(page);
        // Picks the text tool again, since the next click must open a new edit.
        page->PickTool(12);
    }
    // Line breaks count in the index too: in "a\rb" the b is box 2, not 1.
    static const plat::Rect& Box(size_t i) { return Tool()->m_chars[i]->box; }
    // A missing picture counts as different, so an image cell that was never loaded fails the
    // check. The sizes are compared first, which lets one byte size serve for both buffers.
    static bool SamePicture(const Bitmap32* a, const Bitmap32* b) {
        return a && b && a->width == b->width && a->height == b->height &&
               std::memcmp(a->pixels, b->pixels, a->byteSize) == 0;
    }
};

TEST_F(TextLayoutTest, GlyphSizesAndTheEmptyText) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        Click({40, 50});
        const Bitmap64& empty = t->m_pLayer->pixels;
        // With no text the layer is still 8 x 8 pixels, all of them transparent.
        ASSERT_EQ(empty.width, 8u);
        ASSERT_EQ(empty.height, 8u);
        for (uint32_t i = 0; i < 64 * 4; ++i)
            ASSERT_EQ(empty.pixels[i], 0);
        ASSERT_EQ(t->m_lines.size(), 1u);
        // An empty text has one line, not none. Its last index lies one before its first, so a
        // walk from first to last takes no step.
        EXPECT_EQ(t->m_lines[0], std::make_pair(0, -1));
        Drop();
        struct Row {
            int32_t size;
            uint8_t antialias;
            int32_t font;
        };
        // With antialiasing the font is made larger than the size and the glyph reduced
        // afterwards: four times up to 24 (24 gives 96), twice from 25 to 49 (49 gives 98), and at
        // its own size from 50. Without antialiasing the font has the size itself. The rows sit on
        // both sides of each limit.
        const Row rows[] = {{20, 1, 80}, {24, 1, 96}, {25, 1, 50}, {30, 1, 60},
                            {49, 1, 98}, {50, 1, 50}, {20, 0, 20}, {30, 0, 30}};
        for (const Row& r : rows) {
            // Puts both values into one number for the failure message: size 25 with antialiasing
            // reads 251, size 20 without it reads 200.
            SCOPED_TRACE(r.size * 10 + r.antialias);
            Write(u"A", [&](TextStyle& s) {
                s.size = r.size;
                s.antialias = r.antialias;
            });
            EXPECT_EQ(t->m_font.GetHeight(), r.font);
            ASSERT_EQ(t->m_chars.size(), 1u);
            EXPECT_EQ(int32_t(t->m_chars[0]->glyph.height), r.size) << "reduced to the size";
            // The 8 is the same lower bound the empty layer shows; a one-line text is otherwise as
            // high as its size.
            EXPECT_EQ(int32_t(t->m_pLayer->pixels.height), std::max(8, r.size));
            Drop();
        }
    });
    EXPECT_EQ(code, 0);
}

TEST_F(TextLayoutTest, LineSpacingAndEmptyLines) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        // Spacing is a percentage of the size added to the line height. At size 20, -10 gives 20 -
        // 2 = 18 and 70 gives 20 + 14 = 34; at -100 the second line lies on top of the first.
        for (const auto& [spacing, advance] : {std::pair{-10, 18}, {70, 34}, {0, 20}, {-100, 0}}) {
            SCOPED_TRACE(spacing);
            Write(u"a\rb", [&](TextStyle& s) { s.lineSpacing = spacing; });
            ASSERT_EQ(t->m_lineTops.size(), 2u);
            EXPECT_EQ(t->m_lineTops[1], advance);
            EXPECT_EQ(Box(2).top, advance);
            Drop();
        }
        // Two breaks: the empty line is the size high, plus the spacing.
        Write(u"a\r\rb");
        ASSERT_EQ(t->m_lineTops.size(), 3u);
        // The default spacing is 20 %, so a line advances by 20 + 4 = 24 and the tops are 0, 24
        // and 48.
        EXPECT_EQ(t->m_lineTops[2] - t->m_lineTops[1], 24);
        // Box 2 is the second break, the only character of the empty line; it still gets the full
        // height.
        EXPECT_EQ(Box(2).bottom - Box(2).top, 20);
        // The last line adds its height without spacing after it: 48 + 20 = 68.
        EXPECT_EQ(int32_t(t->m_pLayer->pixels.height), 48 + 20);
        Drop();
    });
    EXPECT_EQ(code, 0);
}

TEST_F(TextLayoutTest, AlignmentShiftsNarrowerLines) {
    const int code = RunWithTool([&] {
        for (uint8_t alignment : {uint8_t(1), uint8_t(2)}) {
            SCOPED_TRACE(alignment);
            // Indices: the three W are 0 to 2, their break 3, the two i 4 and 5, their break 6,
            // the lone break 7 and the last i 8.
            Write(u"WWW\rii\r\ri", [&](TextStyle& s) { s.alignment = alignment; });
            const int32_t W = int32_t(Tool()->m_pLayer->pixels.width);
            EXPECT_EQ(Box(0).left, 0) << "the widest line stays";
            const int32_t ii = Box(5).right - Box(4).left;
            // The room left beside the narrower line. Alignment 1 puts half of it on the left, 2
            // puts all of it there: with a layer 60 wide and a pair 10 wide the pair would start
            // at 25 or at 50. The pair's width can be measured after the shift because both boxes
            // move together.
            const int32_t f = W - ii;
            EXPECT_EQ(Box(4).left, alignment == 1 ? f / 2 : f);
            EXPECT_EQ(Box(7).left, 0) << "a line of nothing but its break stays";
            const int32_t i = Box(8).right - Box(8).left;
            EXPECT_EQ(Box(8).left, alignment == 1 ? (W - i) / 2 : W - i) << "a last line of one character";
            Drop();
        }
    });
    EXPECT_EQ(code, 0);
}

TEST_F(TextLayoutTest, StoredStylesOutOfRangeRenderInsideTheImage) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        struct Row {
            const char* what;
            std::function<void(TextStyle&)> change;
            int32_t font;
        };
        // Sizes are held between 1 and 256 before the antialias factor applies: 0 and -7 become 1
        // and give a font of 4, while 100000 becomes 256, which is past the enlarged range and
        // stays 256. The other rows keep size 20 and so a font of 80.
        const Row rows[] = {
            {"size 0", [](TextStyle& s) { s.size = 0; }, 4},
            {"size 100000", [](TextStyle& s) { s.size = 100000; }, 256},
            {"size -7", [](TextStyle& s) { s.size = -7; }, 4},
            {"alignment 200", [](TextStyle& s) { s.alignment = 200; }, 80},
            {"spacing -5000", [](TextStyle& s) { s.lineSpacing = -5000; }, 80},
            {"spacing 1000000", [](TextStyle& s) { s.lineSpacing = 1000000; }, 80},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            Write(u"Wa\rbc\rd", r.change);
            EXPECT_EQ(t->m_font.GetHeight(), r.font);
            const Bitmap64& px = t->m_pLayer->pixels;
            for (const auto& e : t->m_chars) {
                // The bounds below are asked only of characters that put pixels into the layer.
                if (!e->drawable)
                    continue;
                EXPECT_GE(e->box.left, 0);
                EXPECT_GE(e->box.top, 0);
                EXPECT_LE(e->box.right, int32_t(px.width));
                EXPECT_LE(e->box.bottom, int32_t(px.height));
            }
            // At 1000 % and size 20 a line advances by 220, so three lines end at 460, far below
            // this bound of 2048. An unlimited 1000000 % would advance by 200020 for each line.
            EXPECT_LE(px.height, 7u * 256 + 256) << "spacing stops at 1000 %";
            // The label also selects this check, so renaming the row means changing the string
            // here.
            if (r.change && std::string(r.what) == "alignment 200") {
                // Box 3 is the b that opens the second line. Left is used for drawing only; the
                // stored value is not corrected.
                EXPECT_EQ(Box(3).left, 0) << "drawn as left";
                EXPECT_EQ(t->m_pStyle->alignment, 200) << "the record keeps its value";
            }
            Drop();
        }
    });
    EXPECT_EQ(code, 0);
}

TEST_F(TextLayoutTest, TheCaretCellAfterAFinalBreak) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        Write(u"ab\r");
        // The caret stands behind the break, on a line that has no character of its own to take a
        // cell from.
        ASSERT_EQ(t->m_nCaret, 3);
        OwnedBitmap32 overlay;
        ASSERT_TRUE(overlay.Create(800, 600));
        // The area is 800 x 600, the size of the overlay. With zoom 1 and no scrolling, one canvas
        // pixel is one overlay pixel, so the sizes below can be compared directly.
        page->m_view.SetAreaRect(plat::Rect{0, 40, 800, 640});
        page->m_view.m_dZoom = 1;
        page->m_view.ScrollTo({0, 0});
        t->DrawOverlay(&overlay);
        // The white cell: the break's bottom (20) plus 20 % of 20, half the size wide.
        const plat::Point a = page->m_view.CanvasToOverlay({40, 50 + 24});
        // Starts inside out, so the first white pixel sets all four sides. With no white pixel the
        // sides keep these values and the checks below fail.
        plat::Rect white{1 << 30, 1 << 30, -1, -1};
        for (uint32_t y = 0; y < overlay.height; ++y)
            for (uint32_t x = 0; x < overlay.width; ++x)
                if (overlay.Row32(y)[x] == 0xFFFFFFFFu) {
                    white.left = std::min(white.left, int32_t(x));
                    white.top = std::min(white.top, int32_t(y));
                    // Right and bottom are one past the last white pixel, so the differences below
                    // are the width and height.
                    white.right = std::max(white.right, int32_t(x) + 1);
                    white.bottom = std::max(white.bottom, int32_t(y) + 1);
                }
        EXPECT_EQ(white.left, a.x);
        EXPECT_EQ(white.top, a.y);
        EXPECT_EQ(white.right - white.left, 10);
        EXPECT_EQ(white.bottom - white.top, 20);
        // The text box: the layer grown by the size; the confirm mark in its corner.
        const plat::Point tl = page->m_view.CanvasToOverlay({40 - 20, 50 - 20});
        const uint32_t corner = overlay.Row32(uint32_t(tl.y))[tl.x];
        EXPECT_NEAR(double(corner & 0xFF), 0xE6, 2) << "light grey";
        // Blue equals red, as it must in a grey.
        EXPECT_EQ(corner & 0xFF, (corner >> 16) & 0xFF);
        EXPECT_EQ(t->m_confirm.right - t->m_confirm.left, 16);
        // The middle of the 16-pixel mark; anything drawn there will do.
        EXPECT_NE(overlay.Row32(uint32_t(t->m_confirm.top + 8))[t->m_confirm.left + 8], 0u);
    });
    EXPECT_EQ(code, 0);
}

TEST_F(TextLayoutTest, TheOptionBarFollowsTheStyle) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        CPanelSprite& bar = t->m_panel;
        ASSERT_EQ(bar.ItemCount(), 9u);
        // The items exist from the start but stay hidden until a click opens an edit.
        for (const auto& item : bar.m_items)
            EXPECT_EQ(item->shown, 0) << item->id;
        Click({40, 50});
        for (const auto& item : bar.m_items)
            EXPECT_EQ(item->shown, 1) << item->id;
        EXPECT_EQ(std::u16string(bar.FindItem(CTextTool::kFontItem)->caption), u"Tahoma");

        Panel(SM_PANEL_ITEM_CLICK, CTextTool::kBoldItem);
        EXPECT_EQ(t->m_pStyle->bold, 1);
        EXPECT_EQ(bar.FindItem(CTextTool::kBoldItem)->checked, 1);
        EXPECT_EQ(t->m_font.GetWeight(), plat::FW_BOLD);
        Panel(SM_PANEL_ITEM_CLICK, CTextTool::kItalicItem);
        // Switches bold off while italic is on, to show that the two buttons do not disturb each
        // other.
        Panel(SM_PANEL_ITEM_CLICK, CTextTool::kBoldItem);
        EXPECT_EQ(bar.FindItem(CTextTool::kBoldItem)->checked, 0);
        EXPECT_EQ(bar.FindItem(CTextTool::kItalicItem)->checked, 1);
        EXPECT_TRUE(t->m_font.IsItalic());

        // Sizes typed: "1000" gives 256; "abc" and "0" change nothing; a sign and blanks are read.
        boxes.typed = {u"1000", u"abc", u"0", u"  +12px"};
        // Each click uses up the next typed answer, so this list runs in step with the one above.
        for (int32_t expected : {256, 256, 256, 12}) {
            Panel(SM_PANEL_ITEM_CLICK, CTextTool::kSizeItem);
            EXPECT_EQ(t->m_pStyle->size, expected);
        }
        ASSERT_EQ(boxes.questions.size(), 4u);
        EXPECT_EQ(boxes.questions[0].initial, u"20");
        EXPECT_EQ(boxes.questions[0].maxLength, 6u);
        EXPECT_EQ(boxes.questions[0].caption, LookupText(u"textSize"));
        // The second question opens with the limited 256, not with the 1000 that was typed.
        EXPECT_EQ(boxes.questions[1].initial, u"256");
        Panel(SM_PANEL_ITEM_CLICK, CTextTool::kSizeItem);  // cancelled
        EXPECT_EQ(t->m_pStyle->size, 12);

        // Alignment cycles, its image with it; a stored 7 draws as left.
        for (uint8_t expected : {uint8_t(1), uint8_t(2), uint8_t(0)}) {
            Panel(SM_PANEL_ITEM_CLICK, CTextTool::kAlignItem);
            EXPECT_EQ(t->m_pStyle->alignment, expected);
            EXPECT_TRUE(SamePicture(&bar.FindItem(CTextTool::kAlignItem)->picture,
                                    t->m_images.At(size_t(CTextTool::kCellAlignLeft + expected))));
        }
        t->m_pStyle->alignment = 7;
        // The style was written directly, so the bar must be told to draw itself from it.
        t->RefreshOptionBar();
        EXPECT_TRUE(SamePicture(&bar.FindItem(CTextTool::kAlignItem)->picture, t->m_images.At(3)));
        // An unknown value counts as left, 0, before the step, so the click gives 1. Stepping from
        // the 7 itself, (7 + 1) % 3, would give 2.
        Panel(SM_PANEL_ITEM_CLICK, CTextTool::kAlignItem);
        EXPECT_EQ(t->m_pStyle->alignment, 1);

        Panel(SM_PANEL_ITEM_CLICK, CTextTool::kAntialiasItem);
        EXPECT_EQ(t->m_pStyle->antialias, 0);
        EXPECT_TRUE(SamePicture(&bar.FindItem(CTextTool::kAntialiasItem)->picture,
                                t->m_images.At(CTextTool::kCellAntialiasOff)));
    });
    EXPECT_EQ(code, 0);
}

// The colour button runs the colour picker: Cancel keeps the colour, OK takes
// the chosen channels and leaves the alpha opaque; the swatch follows.
TEST_F(TextLayoutTest, TheColourButton) {
    const uint16_t red[3] = {0, 0, 0xFFFF};  // B, G, R
    // The picker is modal, so the click is dispatched as a step of its own and the following steps
    // wait for the dialog to be on top before they touch it.
    const auto click = [this] { Panel(SM_PANEL_ITEM_CLICK, CTextTool::kColourItem); };
    const auto picker = [this] { return driver->TopModal<CColorPickerDlg>() != nullptr; };
    const int code = RunWithTool(std::vector<Step>{
        CUiDriver::Act([&] {
            Click({40, 50});
            Type(u"ab");
            // A red value unlike both the default and the picked one, so a colour changed in spite
            // of Cancel would show.
            Tool()->m_pStyle->colour[2] = 0x1234;
        }),
        Dispatched(click), CUiDriver::WaitFor(picker), CUiDriver::Act([&] {
            CColorPickerDlg* dialog = driver->TopModal<CColorPickerDlg>();
            dialog->SetColour(red);
            // 2 ends the dialog as Cancel, 1 further down as OK.
            dialog->EndDialog(2);
        }),
        CUiDriver::WaitFor([&] { return !picker(); }), CUiDriver::Act([&] {
            const TextStyle& s = *Tool()->m_pStyle;
            EXPECT_EQ(s.colour[2], 0x1234) << "cancelled";
            EXPECT_EQ(s.colour[3], 0xFFFF);
        }),
        Dispatched(click), CUiDriver::WaitFor(picker), CUiDriver::Act([&] {
            CColorPickerDlg* dialog = driver->TopModal<CColorPickerDlg>();
            dialog->SetColour(red);
            // The next wait looks for 0xFFFF in the red channel, which held 0x1234 until now, so
            // it ends only when the choice has reached the style.
            dialog->EndDialog(1);
        }),
        CUiDriver::WaitFor([&] { return Tool()->m_pStyle->colour[2] == 0xFFFF; }), CUiDriver::Act([&] {
            const TextStyle& s = *Tool()->m_pStyle;
            EXPECT_EQ(s.colour[0], 0);
            EXPECT_EQ(s.colour[1], 0);
            EXPECT_EQ(s.colour[3], 0xFFFF);
            const PanelItem* swatch = Tool()->m_panel.FindItem(CTextTool::kColourItem);
            ASSERT_EQ(swatch->picture.width, 24u);
            // The middle of the 24-pixel swatch. The 16-bit channels appear as 8-bit ones here,
            // alpha in the top byte.
            EXPECT_EQ(swatch->picture.Row32(12)[12], 0xFFFF0000u) << "red, opaque";
            EXPECT_NEAR(double(swatch->picture.Row32(0)[12] & 0xFF), 0xE6, 2) << "the light grey frame";
            // The glyphs are painted in the new colour.
            const Bitmap64& px = Tool()->m_pLayer->pixels;
            bool painted = false;
            // One fully opaque pixel of pure red is enough; pixels on a glyph's edge may be partly
            // transparent, so they are not required to match.
            for (uint32_t i = 0; i < px.width * px.height && !painted; ++i)
                painted = px.pixels[i * 4 + 3] == 0xFFFF && px.pixels[i * 4 + 2] == 0xFFFF && px.pixels[i * 4] == 0;
            EXPECT_TRUE(painted);
        }),
    });
    EXPECT_EQ(code, 0);
}

TEST_F(TextLayoutTest, TheSpacingAndFontMenus) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        Click({40, 50});
        // 25 is not one of the menu's values; it lies between 20 and 30, and the 20 % entry is the
        // one checked.
        t->m_pStyle->lineSpacing = 25;
        t->ShowLineSpacingMenu();
        CSMenu& spacing = t->m_spacingMenu;
        ASSERT_EQ(spacing.ItemCount(), 9u);
        const int32_t checked = spacing.FindItem(nullptr, 3000803);
        ASSERT_GE(checked, 0);
        EXPECT_EQ(spacing.Item(size_t(checked))->checked, 1);
        EXPECT_EQ(std::u16string(spacing.Item(size_t(checked))->caption), u"20%");
        EXPECT_EQ(window->TopModal(), &spacing);
        spacing.Close(false);
        // The entries go up in tens from -10, so the command is 3000800 plus the position: 1 gives
        // 0 and 8 gives 70. The message is sent by hand because the menu was closed without a
        // choice.
        Panel(SM_MENU_ITEM, 3000801);
        EXPECT_EQ(t->m_pStyle->lineSpacing, 0);
        Panel(SM_MENU_ITEM, 3000800);
        EXPECT_EQ(t->m_pStyle->lineSpacing, -10);
        Panel(SM_MENU_ITEM, 3000808);
        EXPECT_EQ(t->m_pStyle->lineSpacing, 70);

        // The font menu lists the pinned family and checks it whatever the case.
        EXPECT_FALSE(t->m_bFontsListed);
        // The size of the literal includes its terminating zero, so the shorter name ends properly
        // in the buffer.
        std::memcpy(t->m_pStyle->faceName, u"dejavu SANS", sizeof(u"dejavu SANS"));
        t->ShowFontMenu();
        EXPECT_TRUE(t->m_bFontsListed);
        CSMenu& fonts = t->m_fontMenu;
        ASSERT_EQ(fonts.ItemCount(), 1u);
        EXPECT_EQ(std::u16string(fonts.Item(0)->caption), u"DejaVu Sans");
        EXPECT_EQ(fonts.Item(0)->commandId, CTextTool::kFontCommand);
        EXPECT_EQ(fonts.Item(0)->checked, 1);
        fonts.Close(false);
        Panel(SM_MENU_ITEM, CTextTool::kFontCommand + 5);  // names no entry
        EXPECT_EQ(std::u16string(t->m_pStyle->faceName), u"dejavu SANS");
        // Choosing the entry replaces the typed spelling with the one in the list.
        Panel(SM_MENU_ITEM, CTextTool::kFontCommand);
        EXPECT_EQ(std::u16string(t->m_pStyle->faceName), u"DejaVu Sans");
        EXPECT_EQ(t->m_font.GetFaceName(), u"DejaVu Sans");
    });
    EXPECT_EQ(code, 0);
}

// Fontconfig limited to three DejaVu files: the list sorted, each family with
// a black sample a quarter of 64 pixels high; a sample that fails drops its
// family only.
TEST_F(TextLayoutTest, TheFontListOfAFolder) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(plat::ToUtf8(Home("fonts")));
    fs::create_directories(folder);
    // Copied in an order that is not alphabetical, so the sorted result cannot come from the order
    // of the files.
    for (const char* name : {"DejaVuSerif.ttf", "DejaVuSansMono.ttf", "DejaVuSans.ttf"})
        fs::copy_file(fs::path("/usr/share/fonts/truetype/dejavu") / name, folder / name);
    ASSERT_TRUE(plat::PinFontFile(u""));
    ASSERT_TRUE(plat::LimitFontFolder(plat::FromUtf8(folder.string())));
    CTextTool tool;
    tool.EnumerateFonts();
    ASSERT_EQ(tool.m_fonts.size(), 3u);
    const char16_t* names[] = {u"DejaVu Sans", u"DejaVu Sans Mono", u"DejaVu Serif"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const FontEntry& f = *tool.m_fonts[i];
        EXPECT_EQ(std::u16string(f.faceName), names[i]);
        EXPECT_EQ(f.charset, 0);
        ASSERT_EQ(f.sample.height, 16u);
        EXPECT_GT(f.sample.width, 30u);
        int inked = 0;
        for (uint32_t k = 0; k < f.sample.width * f.sample.height; ++k) {
            // Four bytes a pixel, the fourth being alpha: the shape of the sample lies in the
            // alpha alone, and pixels more than half opaque count as ink.
            const uint8_t* p = f.sample.pixels + size_t(k) * 4;
            EXPECT_EQ(p[0] | p[1] | p[2], 0) << "black";
            inked += p[3] > 128;
        }
        EXPECT_GT(inked, 20);
    }
    // Static because the replacement is passed as a plain function and can capture nothing. The
    // setter returns the maker it replaces, which is kept here both to be called through and to be
    // put back.
    static FontSampleMaker real = nullptr;
    real = CTextTool::SetFontSampleMakerForTest([](std::u16string_view face, int32_t charset, Bitmap32* sample) {
        return face != u"DejaVu Sans Mono" && real(face, charset, sample);
    });
    tool.EnumerateFonts();
    // Put back before the checks, so an assertion that ends the test early cannot leave the
    // replacement in place for others.
    CTextTool::SetFontSampleMakerForTest(real);
    // Two entries, not five: a second listing replaces the first.
    ASSERT_EQ(tool.m_fonts.size(), 2u);
    EXPECT_EQ(std::u16string(tool.m_fonts[0]->faceName), u"DejaVu Sans");
    EXPECT_EQ(std::u16string(tool.m_fonts[1]->faceName), u"DejaVu Serif");
    EXPECT_TRUE(plat::LimitFontFolder(u""));
}

TEST_F(TextLayoutTest, TheStartBuildsTheBarWithoutListingFontsAndNeedsItsImages) {
    const int code = Run({}, {Started(), CUiDriver::Act([&] {
                                  CTextTool* t = Tool();
                                  EXPECT_EQ(t->m_pOptionPanel, &t->m_panel);
                                  ASSERT_EQ(t->m_panel.ItemCount(), 9u);
                                  for (const auto& item : t->m_panel.m_items)
                                      EXPECT_EQ(item->shown, 0);
                                  EXPECT_EQ(t->m_images.Count(), size_t(CTextTool::kCellCount));
                                  EXPECT_TRUE(t->m_fonts.empty());
                                  EXPECT_FALSE(t->m_bFontsListed);
                                  EXPECT_NE(t->m_fontMenu.m_pWindow, nullptr);
                              }),
                              Close()});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Tool()->m_fontMenu.m_pWindow, nullptr) << "released with the window";

    // A basic folder without "texttool.png" ends the start.
    namespace fs = std::filesystem;
    CSkinPaths& paths = UIResources().skinPaths;
    // The paths are shared by the program, and the changed folder must not outlast the failing
    // start, so they are copied here and restored right after it.
    const CSkinPaths saved = paths;
    const fs::path source = plat::ToUtf8(paths.basicFolder), target = plat::ToUtf8(Home("basic.copy"));
    fs::create_directories(target);
    // Links to all entries but one, so the missing image is the only difference from a folder that
    // starts.
    for (const auto& entry : fs::directory_iterator(source))
        if (entry.path().filename() != "texttool.png")
            fs::create_symlink(entry.path(), target / entry.path().filename());
    paths.basicFolder = plat::FromUtf8(target.string());
    EXPECT_EQ(Run({}), kExitStartFailed);
    paths = saved;
    const std::vector<std::u16string> shown = plat::TakeRecordedMessageBoxes();
    ASSERT_FALSE(shown.empty());
    // Only the last message is compared; earlier ones may have been recorded before it.
    EXPECT_EQ(shown.back(), u"Tools init failed");
}

}  // namespace
