// The text tool's editing model on a document page: the keys and typed
// characters, pasting, the caret placed by a click, and the text layer's
// life from its creation to its commit, restore or deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "editor/ColorPicker.h"
#include "editor/support/TextToolApp.h"
#include "imagecore/UndoHistory.h"
#include "platform/Clipboard.h"
#include "platform/WindowMessages.h"
#include "shell/RegistrySettings.h"
#include "ui/resources/StringTable.h"

namespace {

using uitest::CUiDriver;
using edtest::TextToolApp;

class TextToolTest : public TextToolApp {
protected:
    // Replaces whatever the clipboard held. The view need not end in a zero, so the text is copied
    // and one appended, and the size passed is in bytes with that zero included: "ab" gives three
    // units and six bytes.
    static void PutClipboardText(std::u16string_view text) {
        plat::EmptyClipboard();
        std::u16string z(text);
        z.push_back(0);
        plat::SetClipboardData(plat::CF_UNICODETEXT, z.data(), z.size() * 2);
    }
};

// Drives the caret and editing keys over a text of two short lines. Enter is stored as an entry of
// its own, a carriage return, so "ab", Enter and "c" make four entries and leave the caret at 4.
TEST_F(TextToolTest, KeysMoveTheCaretAndEditTheText) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        Click({50, 60});
        ASSERT_NE(t->m_pLayer, nullptr);
        Type(u"ab");
        Key(plat::VK_RETURN);
        Type(u"c");
        EXPECT_EQ(Codes(), std::u16string(u"ab\rc"));
        EXPECT_EQ(t->m_nCaret, 4);
        struct Row {
            int32_t key;
            int32_t caret;
            const char16_t* text;
        };
        // The rows form one running session: each starts from the caret and text the row before it
        // left, so a row can't be moved, added or dropped without working out the later ones
        // again. Home and End go to the ends of the whole text, not of the line: from 4, past the
        // "c" of the second line, Home gives 0. Up keeps the column: from 3 in "b\rc", one past
        // the "c", it lands at 1, one past the "b".
        const Row rows[] = {
            {plat::VK_HOME, 0, u"ab\rc"},   {plat::VK_DOWN, 3, u"ab\rc"},  {plat::VK_UP, 0, u"ab\rc"},
            {plat::VK_BACK, 0, u"ab\rc"},   // nothing before the start
            {plat::VK_LEFT, 0, u"ab\rc"},   {plat::VK_DELETE, 0, u"b\rc"}, {plat::VK_END, 3, u"b\rc"},
            {plat::VK_RIGHT, 3, u"b\rc"},   {plat::VK_UP, 1, u"b\rc"},      // from the end of the last line
            {plat::VK_END, 3, u"b\rc"},     {plat::VK_BACK, 2, u"b\r"},    {plat::VK_UP, 0, u"b\r"},
            {plat::VK_DOWN, 2, u"b\r"},     // to the empty line after the final break
            {0x56, 2, u"b\r"},              // V without Ctrl: its letter comes typed
            {0x76, 2, u"b\r"},              // F7
            {plat::VK_INSERT, 2, u"b\r"},   // without Shift
            {0x41, 2, u"b\r"},
        };
        // Caret and text are both compared after each key, so a key that should only move can't
        // change the text unnoticed, and a key that should do nothing has to leave both as they
        // were.
        for (const Row& r : rows) {
            SCOPED_TRACE(r.key);
            Key(r.key);
            EXPECT_EQ(t->m_nCaret, r.caret);
            EXPECT_EQ(Codes(), std::u16string(r.text));
        }
    });
    EXPECT_EQ(code, 0);
}

// Checks which characters typing accepts and where it stops, calling OnChar directly so that each
// code arrives exactly as listed.
TEST_F(TextToolTest, TypedCharactersAndTheLimits) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        Click({50, 60});
        // The codes sit at the edges of the accepted ranges. Dropped are 31, the values 127, 233
        // and 255, and both halves of a surrogate pair. Kept are 32, '~' (126), 256 and 969, so
        // the four entries left are omega, tilde, space and U+0100.
        const char16_t typed[] = {233, 31, 127, 255, 0xD83D, 0xDE00, 969, u'~', u' ', 256};
        for (char16_t c : typed)
            t->OnChar(c, 0);
        EXPECT_EQ(Codes(), std::u16string(u"\u03C9~ \u0100"));
        // Four entries are already there, so 1100 more run well past the limit, and the surplus
        // calls must leave the text as it is.
        for (int i = 0; i < 1100; ++i)
            t->OnChar(u'x', 0);
        EXPECT_EQ(t->m_chars.size(), CTextTool::kMaxTyped);
        // A break counts as an entry like any letter, so the full text refuses it as well.
        t->OnChar(plat::VK_RETURN, 1);
        EXPECT_EQ(t->m_chars.size(), CTextTool::kMaxTyped) << "a break is refused too";
        // The layer's text holds every entry and its zero.
        EXPECT_EQ(t->m_pLayer->text[1023], u'x');
        EXPECT_EQ(t->m_pLayer->text[1024], 0);
        // Pasting stops at 1023.
        t->DeleteChar(0);
        t->DeleteChar(0);
        t->DeleteChar(0);
        // Three deletions bring 1024 entries down to 1021. Six pasted letters would make 1027, but
        // two fit before the paste limit, which is one lower than the limit for typing.
        PutClipboardText(u"yyyyyy");
        t->PasteText();
        EXPECT_EQ(t->m_chars.size(), CTextTool::kMaxPasted);
    });
    EXPECT_EQ(code, 0);
}

// Pastes through both shortcuts, Ctrl+V and Shift+Insert, with the modifier held down around the
// key. Without its modifier neither key pastes, as the key test's rows for 0x56 and Insert show.
TEST_F(TextToolTest, PastingKeepsOneBreakPerLineAndWholeCharacters) {
    const int code = Run({}, {Started(), CUiDriver::Act([&] {
                                  page = OpenDocumentPage(picture.c_str(), nullptr, 0);
                                  ASSERT_NE(page, nullptr);
                                  page->PickTool(12);
                                  Click({50, 60});
                                  PutClipboardText(u"one\r\ntwo\r\nthree");
                                  driver->KeyDown(plat::VK_CONTROL);
                                  driver->Key(0x56);
                                  driver->KeyUp(plat::VK_CONTROL);
                              }),
                              CUiDriver::Act([&] {
                                  // Each CR LF pair comes in as a single line feed, unlike Enter,
                                  // which stores a carriage return. The caret ends after the
                                  // pasted text: 3 + 1 + 3 + 1 + 5 = 13.
                                  EXPECT_EQ(Codes(), std::u16string(u"one\ntwo\nthree"));
                                  EXPECT_EQ(Tool()->m_nCaret, 13);
                                  EXPECT_EQ(Tool()->m_bChanged, 1);
                                  Key(plat::VK_HOME);
                                  // After Home the paste goes in at 0, ahead of the old text. The
                                  // tab is dropped, while the letters ü and ß are kept, although
                                  // their codes lie between 127 and 255, where typing refused the
                                  // three it was given. Five characters come in, so the caret
                                  // stands at 5.
                                  PutClipboardText(u"Grüße\t");
                                  driver->KeyDown(plat::VK_SHIFT);
                                  driver->Key(plat::VK_INSERT);
                                  driver->KeyUp(plat::VK_SHIFT);
                              }),
                              CUiDriver::Act([&] {
                                  EXPECT_EQ(Codes(), std::u16string(u"Grüßeone\ntwo\nthree"));
                                  EXPECT_EQ(Tool()->m_nCaret, 5);
                                  // Pasting from an empty clipboard must leave the text unchanged.
                                  plat::EmptyClipboard();
                                  Tool()->PasteText();
                                  EXPECT_EQ(Codes(), std::u16string(u"Grüßeone\ntwo\nthree"));
                              }),
                              Close()});
    EXPECT_EQ(code, 0);
}

// Checks how a point on the canvas becomes a caret index, for points on a character and for points
// beside, above and below the text.
TEST_F(TextToolTest, ClicksPlaceTheCaret) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        // On an empty text the caret stays at 0, and what is typed after it keeps its order.
        Click({50, 60});
        t->PlaceCaret({300, 200});
        EXPECT_EQ(t->m_nCaret, 0);
        Type(u"ab");
        EXPECT_EQ(Codes(), std::u16string(u"ab"));
        Key(plat::VK_RETURN);
        Type(u"cd");
        Key(plat::VK_RETURN);
        // The entries are now a, b, break, c, d, break, numbered 0 to 5. The final break opens a
        // third line that is still empty.
        ASSERT_EQ(t->m_lines.size(), 3u);
        // Character boxes are relative to the layer, while PlaceCaret takes canvas coordinates, so
        // the layer's position is added to each row's offset.
        const plat::Point at{t->m_pLayer->x, t->m_pLayer->y};
        const auto box = [&](size_t i) { return t->m_chars[i]->box; };
        struct Row {
            const char* what;
            plat::Point delta;
            int32_t caret;
        };
        // A point beside a line is taken to that line's nearer end. Past the end of the first line
        // the caret goes to 2, in front of the break, since 3 would already be the start of the
        // second line. Below everything it goes to 6, after the final break.
        const Row rows[] = {
            {"on the second character", {box(1).left, box(1).top + 2}, 1},
            {"on the second line's first", {box(3).left, box(3).top + 2}, 3},
            {"left of the second line", {-3, box(3).top + 2}, 3},
            {"past the first line's end", {500, box(0).top + 2}, 2},
            {"above the text, left of it", {-3, -20}, 0},
            {"below the final break", {5, 1000}, 6},
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(r.what);
            t->PlaceCaret({at.x + r.delta.x, at.y + r.delta.y});
            EXPECT_EQ(t->m_nCaret, r.caret);
        }
        // The last line without a break ends after its last character.
        Key(plat::VK_END);
        // Backspace removes the final break, so "ef" joins the second line and the text becomes
        // "ab\rcdef". With no break to stop in front of, a click far to the right gives 7, the
        // number of entries.
        Key(plat::VK_BACK);
        Type(u"ef");
        t->PlaceCaret({at.x + 500, at.y + t->m_chars.back()->box.top + 2});
        EXPECT_EQ(t->m_nCaret, int32_t(t->m_chars.size()));
    });
    EXPECT_EQ(code, 0);
}

// The click itself adds a text layer and makes it current. If nothing is typed, leaving the tool
// removes that layer again without a question, and the history keeps the single entry it had on
// opening.
TEST_F(TextToolTest, AClickWithoutTypingLeavesNoLayerAndAsksNothing) {
    const int code = RunWithTool([&] {
        Click({50, 60});
        ASSERT_EQ(page->m_doc.layers.size(), 2u);
        EXPECT_EQ(page->m_doc.currentLayer, 1u);
        EXPECT_TRUE(Tool()->m_bUncommitted);
        DeactivateCurrentTool(page);
        EXPECT_EQ(page->m_doc.layers.size(), 1u);
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(page->m_history.entries.size(), 1u);
    });
    EXPECT_EQ(code, 0);
}

// Follows one text layer through three sessions that all end with Yes. What a phase leaves in the
// layer, the history and the registry is the starting point of the next one.
TEST_F(TextToolTest, YesRecordsOneStepAndRemembersTheStyle) {
    CTextTool* t = Tool();
    const int code = RunPhases({[&] {
        Click({50, 60});
        Type(u"Hi");
        t->m_pStyle->size = 33;
        t->m_pStyle->colour[2] = 0x1234;
        // The answer has to be queued before the tool is left, because the question is asked and
        // answered inside DeactivateCurrentTool.
        boxes.answers = {MB_RESULT_YES};
        DeactivateCurrentTool(page);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, LookupText(u"textConfirm"));
        EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_WARNING);
        EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_YESNO);
        ASSERT_EQ(page->m_history.entries.size(), 2u);
        // Confirming a new layer changes the document's list of layers, so the step is recorded
        // for the document. Confirming a reopened one, in the next phase, is recorded for that
        // layer alone.
        EXPECT_EQ(page->m_history.entries[1].type, kStepDocument);
        EXPECT_EQ(std::u16string(page->m_history.entries[1].description), LookupText(u"hisText"));
        EXPECT_EQ(RegReadDword(kRegTextSize), 33u);
        EXPECT_EQ(RegReadDword(kRegTextR), 0x1234u);
        ASSERT_NE(Layer(1), nullptr);
        EXPECT_EQ(std::u16string(Layer(1)->text), u"Hi");
    }, [&] {
        // Reopened and kept: a step of the layer. An implausible style is not remembered.
        page->PickTool(12);
        // A click that lands on an existing text layer opens it again, with its characters loaded,
        // instead of creating another.
        Click({52, 62});
        ASSERT_EQ(t->m_pLayer, Layer(1));
        EXPECT_EQ(t->m_bNewLayer, 0u);
        EXPECT_EQ(Codes(), std::u16string(u"Hi"));
        t->m_pStyle->size = 40;
        // The alignment of 5 keeps the whole style from being stored, not just that field: the
        // size of 40 is plausible, yet the registry still holds 33 afterwards. The edit itself is
        // recorded in the history all the same.
        t->m_pStyle->alignment = 5;
        boxes.answers = {MB_RESULT_YES};
        DeactivateCurrentTool(page);
        ASSERT_EQ(page->m_history.entries.size(), 3u);
        EXPECT_EQ(page->m_history.entries[2].type, kStepLayer);
        EXPECT_EQ(page->m_history.entries[2].layerIndex, 1);
        EXPECT_EQ(RegReadDword(kRegTextSize), 33u);
    }, [&] {
        page->PickTool(12);
        Click({52, 62});
        // The alignment is put back to 0 so that the bold value of 2 is the one thing wrong with
        // the style. The size of 41 must not reach the registry either.
        t->m_pStyle->alignment = 0;
        t->m_pStyle->bold = 2;
        t->m_pStyle->size = 41;
        boxes.answers = {MB_RESULT_YES};
        DeactivateCurrentTool(page);
        EXPECT_EQ(RegReadDword(kRegTextSize), 33u);
    }});
    EXPECT_EQ(code, 0);
}

// Changes everything an editing session can touch on a committed layer, its text, style, pixels
// and position, then answers No and compares each with a copy taken beforehand.
TEST_F(TextToolTest, NoRestoresAnOpenedLayerExactly) {
    CTextTool* t = Tool();
    OwnedBitmap64 pixels;
    plat::Point pos;
    std::vector<char16_t> text;
    TextStyle style;
    const int code = RunPhases({[&] {
        Click({50, 60});
        Type(u"Hello");
        // Committing directly settles the new layer, so leaving the tool in the next line needs no
        // queued answer.
        t->CommitText();
        DeactivateCurrentTool(page);
    }, [&] {
        CTextLayer* layer = Layer(1);
        ASSERT_NE(layer, nullptr);
        // The pixels are copied, not pointed to, because the session below renders into this same
        // layer. The text is taken as the full buffer of kLayerTextLength units, so leftovers
        // behind the terminating zero would show up too.
        ASSERT_TRUE(pixels.CopyFrom(&layer->pixels));
        pos = plat::Point{layer->x, layer->y};
        text.assign(layer->text, layer->text + kLayerTextLength);
        style = layer->style;

        page->PickTool(12);
        Click({55, 65});
        ASSERT_EQ(t->m_pLayer, layer);
        Type(u"!!");
        Key(plat::VK_RETURN);
        t->m_pStyle->size = 48;
        t->m_pStyle->bold = 1;
        t->UpdateFont();
        t->RenderTextLayer(1);
        layer->x += 30;
        // Makes sure the edit really altered the bitmap. If the width had stayed the same, the
        // comparisons after the No could pass without anything having been restored.
        ASSERT_NE(layer->pixels.width, pixels.width);
        boxes.answers = {MB_RESULT_NO};
        DeactivateCurrentTool(page);
        ASSERT_EQ(Layer(1), layer);
        ASSERT_EQ(layer->pixels.width, pixels.width);
        ASSERT_EQ(layer->pixels.height, pixels.height);
        // The size checks above have to come first and have to be fatal, since this compares as
        // many bytes as the saved copy holds.
        EXPECT_EQ(std::memcmp(layer->pixels.pixels, pixels.pixels, pixels.byteSize), 0);
        EXPECT_EQ(layer->x, pos.x);
        EXPECT_EQ(layer->y, pos.y);
        EXPECT_TRUE(std::equal(text.begin(), text.end(), layer->text));
        EXPECT_EQ(std::memcmp(&layer->style, &style, sizeof(style)), 0);
        EXPECT_EQ(page->m_history.entries.size(), 2u) << "the first commit only";
    }});
    EXPECT_EQ(code, 0);
}

// Covers two rules on one page: confirming a layer whose text was deleted removes the layer, and a
// text layer at index 0 is not opened by a click on it.
TEST_F(TextToolTest, TheBottomLayerIsNotReopenedAndAnEmptiedLayerGoes) {
    CTextTool* t = Tool();
    const int code = RunPhases({[&] {
        Click({50, 60});
        Type(u"ab");
        t->CommitText();
        DeactivateCurrentTool(page);
        ASSERT_EQ(page->m_doc.layers.size(), 2u);
    }, [&] {
        // Emptied and confirmed through the confirm square: the layer goes.
        page->PickTool(12);
        Click({52, 62});
        ASSERT_EQ(t->m_pLayer, Layer(1));
        Key(plat::VK_END);
        Key(plat::VK_BACK);
        Key(plat::VK_BACK);
        page->m_view.FlushUpdates();
        // The square's rectangle is read after the view's pending updates have been flushed, and
        // the point four pixels inside its corner is used for both the move and the press.
        const plat::Point corner{t->m_confirm.left + 4, t->m_confirm.top + 4};
        // The move comes before the press and sets the hover state the press relies on: 2 stands
        // for the confirm square, 1 for the area where a press starts a drag.
        t->OnMouseMove(0, corner, corner);
        EXPECT_EQ(t->m_nHover, 2);
        t->OnLButtonDown(1, corner);
        EXPECT_EQ(page->m_doc.layers.size(), 1u);
        EXPECT_EQ(page->m_view.m_pTool, nullptr) << "the confirm square ends the tool";
        EXPECT_TRUE(boxes.boxes.empty());
    }, [&] {
        // A text layer at the bottom is not opened: a new one comes.
        page->PickTool(12);
        Click({50, 60});
        Type(u"cd");
        t->CommitText();
        DeactivateCurrentTool(page);
    }, [&] {
        // With the opening layer deleted, the committed text layer slides down from index 1 to
        // index 0. The click at the same place as before now yields a new layer, which makes two
        // again.
        page->m_doc.DeleteLayer(0);
        ASSERT_NE(Layer(0), nullptr);
        page->PickTool(12);
        Click({52, 62});
        EXPECT_NE(t->m_pLayer, Layer(0));
        EXPECT_EQ(t->m_bNewLayer, 1u);
        EXPECT_EQ(page->m_doc.layers.size(), 2u);
    }});
    EXPECT_EQ(code, 0);
}

// Takes a drag through move, press and move, then cancels it while the button is still down.
TEST_F(TextToolTest, DraggingMovesTheLayerAndCancelReleasesTheCapture) {
    const int code = RunWithTool([&] {
        CTextTool* t = Tool();
        Click({50, 60});
        Type(u"ab");
        page->m_view.FlushUpdates();
        // The mouse handlers take view coordinates, so the canvas points are converted with Area
        // first. This point lies away from the short text, where hover state 1 is expected.
        const plat::Point far = Area({250, 250});
        t->OnMouseMove(0, far, far);
        EXPECT_EQ(t->m_nHover, 1);
        t->OnLButtonDown(1, far);
        EXPECT_EQ(t->m_bGesture, 1);
        EXPECT_TRUE(page->m_view.HoldsCapture());
        const plat::Point to = Area({260, 245});
        t->OnMouseMove(1, far, to);
        // The layer starts where the click was, at 50, 60. The pointer went from 250, 250 to 260,
        // 245, that is +10 and -5, so the layer ends at 60, 55.
        EXPECT_EQ(t->m_pLayer->x, 60);
        EXPECT_EQ(t->m_pLayer->y, 55);
        t->CancelOperation();
        EXPECT_EQ(t->m_bDragging, 0u);
        EXPECT_EQ(t->m_bGesture, 0);
        EXPECT_FALSE(page->m_view.HoldsCapture());
        // Moves the pointer again without a button. The layer has to stay where the cancel left
        // it, and the cancel does not take the finished part of the drag back.
        t->OnMouseMove(0, far, far);
        EXPECT_EQ(t->m_pLayer->x, 60) << "no drag after the cancel";
    });
    EXPECT_EQ(code, 0);
}

// Through the driver: a click, typing, a size change, the confirm square;
// then reopened and left with No.
TEST_F(TextToolTest, ThroughTheDriverOneLayerAndOneStep) {
    CTextLayer* layer = nullptr;
    OwnedBitmap64 kept;
    std::u16string keptText;
    // The reply to the size prompt is queued before anything opens it. The click on the size item
    // later picks it up, and the step after it waits for the size to become 30.
    boxes.typed = {u"30"};
    // Turns a canvas point into one the driver can aim at, in two stages: from canvas to view,
    // then from view to page.
    const auto point = [this](plat::Point canvas) {
        const plat::Point a = Area(canvas);
        return AreaPoint(page, a.x, a.y);
    };
    const int code = RunWithTool(std::vector<Step>{
        CUiDriver::Act([&] {
            driver->MoveTo(point({80, 90}));
            driver->Press(point({80, 90}));
            driver->Release(point({80, 90}));
        }),
        CUiDriver::WaitFor([&] { return Tool()->m_pLayer != nullptr; }), CUiDriver::Act([&] {
            driver->Type(u"H\u03C9");
            driver->Key(plat::VK_RETURN);
            driver->Type(u"x");
        }),
        CUiDriver::WaitFor([&] { return Tool()->m_chars.size() == 4; }), CUiDriver::Act([&] {
            EXPECT_EQ(Codes(), std::u16string(u"H\u03C9\rx"));
            CPanelSprite& bar = Tool()->m_panel;
            const PanelItem* size = bar.FindItem(CTextTool::kSizeItem);
            ASSERT_NE(size, nullptr);
            ASSERT_TRUE(size->shown);
            const plat::Point at = driver->ClientPoint(&bar, {(size->rect.left + size->rect.right) / 2, 20});
            driver->MoveTo(at);
            driver->Press(at);
            driver->Release(at);
        }),
        CUiDriver::WaitFor([&] { return Tool()->m_pStyle && Tool()->m_pStyle->size == 30; }), CUiDriver::Act([&] {
            CPanelSprite& bar = Tool()->m_panel;
            const PanelItem* colour = bar.FindItem(CTextTool::kColourItem);
            const plat::Point at = driver->ClientPoint(&bar, {(colour->rect.left + colour->rect.right) / 2, 20});
            driver->MoveTo(at);
            driver->Press(at);
            driver->Release(at);
        }),
        CUiDriver::WaitFor([&] { return driver->TopModal<CColorPickerDlg>() != nullptr; }), CUiDriver::Act([&] {
            CColorPickerDlg* dialog = driver->TopModal<CColorPickerDlg>();
            // The channels are 16 bits wide and start with blue, so full blue is the first value.
            // The style's fourth value is not part of this array and is expected to be 0xFFFF as
            // well at the end.
            const uint16_t blue[3] = {0xFFFF, 0, 0};
            dialog->SetColour(blue);
            dialog->EndDialog(1);
        }),
        CUiDriver::WaitFor([&] { return Tool()->m_pStyle->colour[0] == 0xFFFF; }),
        CUiDriver::Act([&] {
            Shot("text-tool.png");
            page->m_view.FlushUpdates();
            const plat::Rect c = Tool()->m_confirm;
            // The first move only takes the option bar's hover away.
            driver->MoveTo(AreaPoint(page, c.left + 5, c.top + 5));
            driver->MoveTo(AreaPoint(page, c.left + 6, c.top + 6));
        }),
        CUiDriver::WaitFor([&] { return Tool()->m_nHover == 2; }), CUiDriver::Act([&] {
            // The press waits until the hover state has reached 2. The rectangle is read afresh
            // here rather than carried over from the step that moved the pointer.
            const plat::Rect c = Tool()->m_confirm;
            const plat::Point at = AreaPoint(page, c.left + 6, c.top + 6);
            driver->Press(at);
            driver->Release(at);
        }),
        CUiDriver::WaitFor([&] { return page->m_view.m_pTool == nullptr; }), CUiDriver::Act([&] {
            // Typing, the new size and the new colour together count as one layer and one history
            // step beyond the opening entry. The confirm square is itself the answer, so no
            // question was asked.
            ASSERT_EQ(page->m_doc.layers.size(), 2u);
            layer = Layer(1);
            ASSERT_NE(layer, nullptr);
            EXPECT_EQ(std::u16string(layer->text), std::u16string(u"H\u03C9\rx"));
            EXPECT_EQ(layer->style.size, 30);
            EXPECT_EQ(layer->style.colour[0], 0xFFFF);
            EXPECT_EQ(layer->style.colour[3], 0xFFFF);
            ASSERT_EQ(page->m_history.entries.size(), 2u);
            EXPECT_EQ(page->m_history.entries[1].type, kStepDocument);
            EXPECT_TRUE(boxes.boxes.empty());
            // Keeps a copy of the committed pixels and text for the comparison after the No, then
            // picks the tool again for a second session on the same layer.
            ASSERT_TRUE(kept.CopyFrom(&layer->pixels));
            keptText = layer->text;
            page->PickTool(12);
        }),
        CUiDriver::Act([&] {
            // Two pixels inside the layer's corner is enough to hit it, so the click opens this
            // layer instead of starting a new one.
            driver->MoveTo(point({layer->x + 2, layer->y + 2}));
            driver->Press(point({layer->x + 2, layer->y + 2}));
            driver->Release(point({layer->x + 2, layer->y + 2}));
        }),
        CUiDriver::WaitFor([&] { return Tool()->m_pLayer == layer; }), CUiDriver::Act([&] {
            driver->Type(u"zz");
            boxes.answers = {MB_RESULT_NO};
            DeactivateCurrentTool(page);
            EXPECT_EQ(std::u16string(layer->text), keptText);
            ASSERT_EQ(layer->pixels.byteSize, kept.byteSize);
            EXPECT_EQ(std::memcmp(layer->pixels.pixels, kept.pixels, kept.byteSize), 0);
            // The No must put the text and pixels back and also leave the history at the two
            // entries from before.
            EXPECT_EQ(page->m_history.entries.size(), 2u);
        }),
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
