// The edit control on the headless window.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Clipboard.h"
#include "platform/Text.h"
#include "ui/controls/Edit.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace {

// Gives each test an empty clipboard and a focused edit of 200 by 24 pixels. The helpers feed
// input through the headless window, so text and keys take the route through focus and dispatch
// instead of calling the edit's handlers directly.
class EditTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        plat::EmptyClipboard();
        edit = Control<CEditSprite>(7, plat::Rect{20, 20, 220, 44}, 2, nullptr);
        driver->Frames(1);  // the first draw sets the text area
        Focus(edit.get());
    }
    void TearDown() override {
        plat::EmptyClipboard();
        // The edit goes before the base fixture takes down the window and page it was created on.
        edit.reset();
        ControlsFixture::TearDown();
    }
    void Focus(CEditSprite* e) { window->SetFocusSprite(e, false); }
    void Type(std::u16string_view text) { wnd->InjectText(text); }
    // A key press that the window does not drop as a quick repeat.
    void Key(int vk) {
        wnd->AdvanceTime(CRenderWindow::kKeyRepeatMs + 1);
        driver->Key(vk);
    }
    // The modifier is held around the whole key press, so the edit finds it down when the key
    // arrives. The clock moves on first, for the same reason as in Key, which lets a loop send
    // Ctrl+Z three times in a row.
    void WithKey(int modifier, int vk) {
        wnd->AdvanceTime(CRenderWindow::kKeyRepeatMs + 1);
        wnd->InjectKey(modifier, true);
        driver->Key(vk);
        wnd->InjectKey(modifier, false);
    }
    void Ctrl(char letter) { WithKey(plat::VK_CONTROL, letter); }
    std::u16string Text(const CEditSprite& e) const { return e.GetText(); }
    // Puts the text on the clipboard as CF_TEXT in UTF-8, so a paste in these tests has to convert
    // it back to UTF-16. Emptying first leaves no other format from an earlier copy, and the size
    // counts the terminating zero.
    void PutClipboardText(std::u16string_view text) {
        const std::string utf8 = plat::ToUtf8(text);
        plat::EmptyClipboard();
        plat::SetClipboardData(plat::CF_TEXT, utf8.c_str(), utf8.size() + 1);
    }
    // A point that finds the character: the search looks 5 pixels to the right of the pointer.
    plat::Point AtChar(const CEditSprite& e, size_t i) {
        const EditGlyph& g = e.Glyph(i);
        // With the search 5 pixels to the right, g.x - 4 lands on g.x + 1, just inside the glyph.
        // Subtracting the scroll offset turns a position in the text into one in the box, and 12
        // is half the height of the 24-pixel edit.
        return driver->ClientPoint(&e, plat::Point{e.TextArea().left + g.x - 4 - e.ScrollX(), 12});
    }

    std::unique_ptr<CEditSprite> edit;
};

TEST_F(EditTest, ThreeLettersAreUndoneAndRedoneOneByOne) {
    Type(u"abc");
    EXPECT_EQ(Text(*edit), u"abc");
    EXPECT_EQ(Messages(SM_EDIT_CHANGED).size(), 3u);
    EXPECT_EQ(Messages(SM_EDIT_CHANGED).back().wparam, 3u);
    for (int i = 0; i < 3; ++i)
        Ctrl('Z');
    EXPECT_EQ(Text(*edit), u"");
    for (int i = 0; i < 3; ++i)
        Ctrl('Y');
    EXPECT_EQ(Text(*edit), u"abc");
    EXPECT_EQ(edit->Caret(), 3);
    // Three typed letters, three undos and three redos each report one change, which makes nine.
    EXPECT_EQ(Messages(SM_EDIT_CHANGED).size(), 9u);
}

TEST_F(EditTest, DeletingFourSelectedLeavesFourRecordsUndoneOneByOne) {
    Type(u"abcdef");
    // The first call puts the caret at 1, and the second extends the selection from there to 5.
    // That covers the four letters "bcde".
    edit->MoveCaret(1, false, true);
    edit->MoveCaret(5, true, false);
    ASSERT_EQ(edit->SelectionStart(), 1);
    ASSERT_EQ(edit->SelectionEnd(), 5);
    Key(plat::VK_DELETE);
    EXPECT_EQ(Text(*edit), u"af");
    // Typing left six records, one a letter, and the deletion adds one for each letter it removes.
    EXPECT_EQ(edit->UndoList().size(), 6u + 4u);
    // The undos bring the letters back from the end of the deleted range: e, d, c and then b.
    const char16_t* steps[] = {u"aef", u"adef", u"acdef", u"abcdef"};
    for (const char16_t* expected : steps) {
        Ctrl('Z');
        EXPECT_EQ(Text(*edit), expected);
    }
}

TEST_F(EditTest, SetTextClearsBothHistories) {
    Type(u"abc");
    // One undo after three letters leaves records in both lists, so the checks after SetText prove
    // that it emptied both.
    Ctrl('Z');
    ASSERT_FALSE(edit->UndoList().empty());
    ASSERT_FALSE(edit->RedoList().empty());
    edit->SetText(u"x");
    EXPECT_TRUE(edit->UndoList().empty());
    EXPECT_TRUE(edit->RedoList().empty());
    // With both histories empty, these two must leave the new text alone.
    Ctrl('Z');
    Ctrl('Y');
    EXPECT_EQ(Text(*edit), u"x");
}

TEST_F(EditTest, FiltersApplyToTypedAndPastedText) {
    // Each row types one string and pastes another behind it. In the first, "12a3" leaves "123"
    // and "45x" leaves "45", together "12345". Listed mode with an empty list lets nothing
    // through, and even without a filter a paste loses its line breaks and tab.
    struct Case {
        int32_t mode;
        const char16_t* allowed;
        const char16_t* typed;
        const char16_t* pasted;
        const char16_t* result;
    } cases[] = {
        {CEditSprite::kFilterListed, u"0123456789", u"12a3", u"45x", u"12345"},
        {CEditSprite::kFilterFileName, u"", u"a:b", u"c/d", u"abcd"},
        {CEditSprite::kFilterAscii, u"", u"a\u00e9b", u"\u65e5c", u"abc"},
        {CEditSprite::kFilterListed, u"", u"ab", u"cd", u""},
        {CEditSprite::kFilterNone, u"", u"a/\u00e9", u"\u65e5\r\nx\ty", u"a/\u00e9\u65e5xy"},
    };
    for (const Case& c : cases) {
        // Each row starts from an empty edit, so the result holds nothing from the row before.
        edit->SetText(u"");
        edit->m_nFilterMode = c.mode;
        plat::StrCopy(edit->m_szAllowed, 256, c.allowed);
        Type(c.typed);
        PutClipboardText(c.pasted);
        Ctrl('V');
        EXPECT_EQ(Text(*edit), c.result) << c.mode;
    }
}

TEST_F(EditTest, MaximumLengthDropsTypingAndStopsPasteOneBefore) {
    edit->m_nMaxLength = 8;
    // Typing may fill all eight places, and the 9 is dropped. The ten pasted letters stop at
    // seven, one short of the limit.
    Type(u"123456789");
    EXPECT_EQ(Text(*edit), u"12345678");
    edit->SetText(u"");
    PutClipboardText(u"abcdefghij");
    Ctrl('V');
    EXPECT_EQ(Text(*edit), u"abcdefg");
}

TEST_F(EditTest, ClickClearsTheSelectionAndDoubleClickSelectsAll) {
    edit->SetText(u"hello world");
    driver->Frames(1);
    edit->SelectAll();
    // The point is on the character at index 3, inside the selected text, so the press meets an
    // existing selection.
    const plat::Point p = AtChar(*edit, 3);
    driver->MoveTo(p);
    driver->Press(p);
    EXPECT_EQ(edit->Caret(), 3);
    EXPECT_EQ(edit->SelectionStart(), 0);  // the press keeps it
    driver->Release(p);
    // Minus one means that there is no selection. The press moves the caret to 3 but keeps the
    // range, and the release without a drag clears it.
    EXPECT_EQ(edit->SelectionStart(), -1);
    // A second passes so that the next press does not pair with the last one as a double click.
    // The presses after it follow with no time between them and do pair.
    wnd->AdvanceTime(1000);
    driver->Press(p);
    driver->Release(p);
    driver->Press(p);  // the second press within the double-click time
    EXPECT_EQ(edit->SelectionStart(), 0);
    EXPECT_EQ(edit->SelectionEnd(), 11);
    driver->Release(p);
}

TEST_F(EditTest, DragSelectsFromTheAnchor) {
    edit->SetText(u"hello world");
    driver->Frames(1);
    const plat::Point from = AtChar(*edit, 2), to = AtChar(*edit, 6);
    driver->MoveTo(from);
    driver->Press(from);
    driver->MoveTo(to);
    // The press sets the anchor at 2, and moving with the button held extends the range. The end
    // is exclusive, so 2 to 6 holds "llo" and the space.
    EXPECT_EQ(edit->SelectionStart(), 2);
    EXPECT_EQ(edit->SelectionEnd(), 6);
    driver->Release(to);
    EXPECT_EQ(edit->SelectionEnd(), 6);
}

TEST_F(EditTest, ShiftRightTwiceSelectsOnlyTheSecondCharacter) {
    edit->SetText(u"abcd");
    Key(plat::VK_HOME);
    WithKey(plat::VK_SHIFT, plat::VK_RIGHT);
    WithKey(plat::VK_SHIFT, plat::VK_RIGHT);
    // The range starts at 1, where the caret stood before the second press, and not at 0, where
    // Home had put it.
    EXPECT_EQ(edit->SelectionStart(), 1);
    EXPECT_EQ(edit->SelectionEnd(), 2);
    EXPECT_EQ(edit->Caret(), 2);
}

TEST_F(EditTest, ContextMenuHasNineRowsEveryTimeAndUndoFollowsTheHistory) {
    // A right click inside the edit opens the menu. The point is worked out anew for each opening.
    auto open = [&] {
        const plat::Point p = driver->ClientPoint(edit.get(), {50, 12});
        wnd->InjectButton(1, true, p.x, p.y);
        wnd->InjectButton(1, false, p.x, p.y);
    };
    // The same menu object serves each opening, so the second count of nine shows that the rows
    // are not appended again.
    CSMenu& menu = edit->ContextMenu();
    open();
    ASSERT_EQ(window->TopModal(), &menu);
    EXPECT_EQ(menu.ItemCount(), 9u);
    // Nothing has been typed yet, so there is nothing to undo. FindItem gives a row number, which
    // Item takes as its index.
    EXPECT_EQ(menu.Item(size_t(menu.FindItem(nullptr, CEditSprite::kUndo)))->enabled, 0);
    EXPECT_EQ(std::u16string(menu.Item(0)->shortcut), u"Ctrl+C");
    menu.Close(false);
    // The menu was closed without a choice, and the edit needs the focus for the text typed next.
    Focus(edit.get());
    Type(u"ab");
    open();
    EXPECT_EQ(menu.ItemCount(), 9u);
    EXPECT_EQ(menu.Item(size_t(menu.FindItem(nullptr, CEditSprite::kUndo)))->enabled, 1);
    // Typing gives the undo list records but leaves nothing to redo.
    EXPECT_EQ(menu.Item(size_t(menu.FindItem(nullptr, CEditSprite::kRedo)))->enabled, 0);
    // Select all, then Cut from the menu.
    menu.Activate(menu.FindItem(nullptr, CEditSprite::kSelectAll));
    // The result is read after twelve frames, so the command need not have taken effect when
    // Activate returns.
    driver->Frames(12);
    EXPECT_EQ(edit->SelectionEnd(), 2);
    EXPECT_EQ(window->FocusSprite(), edit.get());
    open();
    menu.Activate(menu.FindItem(nullptr, CEditSprite::kCut));
    driver->Frames(12);
    EXPECT_EQ(Text(*edit), u"");
    // Pasting brings "ab" back, which shows that Cut stored the text on the clipboard before
    // removing it.
    Ctrl('V');
    EXPECT_EQ(Text(*edit), u"ab");
}

TEST_F(EditTest, LongTextScrollsTheCaretTenPixelsInsideTheRightEdge) {
    Type(std::u16string(60, u'w'));
    const int32_t width = edit->TextArea().Width();
    EXPECT_GT(edit->ScrollX(), 0);
    // The caret's position counts from the start of the text, so the scroll offset is taken off to
    // compare it with the visible width.
    EXPECT_LE(edit->CaretX() - edit->ScrollX(), width);
    // Moving right past the edge scrolls it to 10 pixels inside.
    Key(plat::VK_HOME);
    EXPECT_EQ(edit->ScrollX(), 0);
    // Stops at the first key press that scrolls, because the caret stands exactly 10 pixels inside
    // the edge only then. The bound of 60, the length of the text, ends the loop if scrolling
    // never starts.
    for (int i = 0; i < 60 && edit->ScrollX() == 0; ++i)
        Key(plat::VK_RIGHT);
    EXPECT_EQ(edit->CaretX() - edit->ScrollX(), width - 10);
}

TEST_F(EditTest, EnterReachesTheParentAndTabInsertsNothing) {
    Type(u"a");
    Key(plat::VK_RETURN);
    edit->OnChar(9, 1, 0);  // the Tab character (the window moves the focus on the key)
    EXPECT_EQ(Text(*edit), u"a");
    const auto keys = page->Of("keydown");
    // The "a" came in as text and not as a key, so Enter is the one key press the page has
    // recorded.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].wparam, uint64_t(plat::VK_RETURN));
}

TEST_F(EditTest, DisabledEditKeepsItsTextButCopies) {
    Type(u"keep");
    edit->m_bEnabled = 0;
    edit->SelectAll();
    // Text other than the edit's own makes a paste that gets through visible, and it shows later
    // that Ctrl+C replaced the clipboard's contents.
    PutClipboardText(u"zz");
    Key(plat::VK_BACK);
    Key(plat::VK_DELETE);
    Type(u"x");
    Ctrl('V');
    Ctrl('Z');
    Ctrl('X');
    CSMenu& menu = edit->ContextMenu();
    // These are the messages the menu sends for its rows. Posting them directly tests that the
    // edit itself refuses the commands, whatever the menu lets the user choose.
    for (uint32_t command : {CEditSprite::kCut, CEditSprite::kPaste, CEditSprite::kUndo, CEditSprite::kReset})
        edit->PostSpriteMessage(SM_MENU_ITEM, command, 0, &menu);
    // The commands are only queued until here, so the text has to be checked after this call.
    wnd->DispatchPending();
    EXPECT_EQ(Text(*edit), u"keep");
    Ctrl('C');
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::GetClipboardData(plat::CF_TEXT, bytes));
    // The clipboard held "zz" before, so "keep" can only come from the edit.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data())), "keep");
    // Its menu offers only what changes nothing.
    const plat::Point p = driver->ClientPoint(edit.get(), {50, 12});
    // The press alone opens the menu, without a release.
    wnd->InjectButton(1, true, p.x, p.y);
    ASSERT_EQ(window->TopModal(), &menu);
    EXPECT_EQ(menu.Item(size_t(menu.FindItem(nullptr, CEditSprite::kCut)))->enabled, 0);
    EXPECT_EQ(menu.Item(size_t(menu.FindItem(nullptr, CEditSprite::kCopy)))->enabled, 1);
    menu.Close(false);
}

TEST_F(EditTest, CopyWritesUtf16AndNonAsciiTextSurvivesARoundTrip) {
    const std::u16string text = u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600";
    auto second = Control<CEditSprite>(8, plat::Rect{20, 60, 220, 84}, 2, nullptr);
    Type(text);
    Ctrl('A');
    Ctrl('C');
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(plat::GetClipboardData(plat::CF_UNICODETEXT, bytes));
    // The text has 11 units, so with the terminating zero the data is 12 * 2 = 24 bytes.
    EXPECT_EQ(bytes.size(), (text.size() + 1) * 2);
    Focus(second.get());
    Ctrl('V');
    EXPECT_EQ(Text(*second), text);
}

TEST_F(EditTest, CaretBlinksWithTheFrameTimeOnlyWithFocus) {
    edit->SetText(u"ab");
    wnd->DispatchPending();
    // Looks at one pixel of row 10 in the caret's column and compares its colour without the alpha
    // byte. The edit's lock is held while its back buffer is read.
    auto caretLit = [&] {
        const int32_t x = edit->TextArea().left + edit->CaretX() - edit->ScrollX();
        std::lock_guard<plat::CRecursiveLock> own(edit->m_lock);
        return (edit->m_backBuffer.Row32(10)[x] & 0xFFFFFF) == (SkinColour(kSkinGrey235) & 0xFFFFFF);
    };
    // The phase is the frame time divided by 350: 3850 gives 11 and the caret shows, 4200 gives 12
    // and it does not.
    window->RenderFrame(350 * 11);  // odd phase
    EXPECT_TRUE(caretLit());
    window->RenderFrame(350 * 12);  // even phase
    EXPECT_FALSE(caretLit());
    window->SetFocusSprite(page.get(), false);
    wnd->DispatchPending();
    // Phase 13 is odd and would show the caret, so its absence comes from the lost focus.
    window->RenderFrame(350 * 13);
    EXPECT_FALSE(caretLit());
}

TEST_F(EditTest, EveryRowOfTheGlyphsIsShownInABoxOfTwentyPixels) {
    // The height of the dialogs' 12-unit edits; a taller box keeps the line
    // 4 pixels below its top.
    for (int32_t height : {20, 24}) {
        auto low = Control<CEditSprite>(8, plat::Rect{20, 60, 220, 60 + height}, 2, nullptr);
        low->SetText(u"gypq");
        window->RenderFrame(0);
        const plat::Rect area = low->TextArea();
        const EditGlyph& g = low->Glyph(0);
        ASSERT_TRUE(g.image);
        // The text area must leave at least one pixel free at the top and bottom of the box and
        // still be as high as the glyph's image.
        EXPECT_GE(area.top, 1) << height;
        EXPECT_LE(area.bottom, height - 1) << height;
        EXPECT_GE(area.bottom - area.top, int32_t(g.image->height)) << height;
        if (height == 24) {
            EXPECT_EQ(area.top, 4);
        }
        // The glyph's lowest inked row (the descender's) reaches the back buffer.
        int32_t lowest = -1;
        // The rows are scanned downwards, so the last one with a pixel other than zero remains. It
        // stays -1 for a blank glyph, which the assertion below rejects before the value serves as
        // a row offset.
        for (uint32_t y = 0; y < g.image->height; ++y)
            for (uint32_t x = 0; x < g.image->width; ++x)
                if (g.image->Row32(y)[x] != 0)
                    lowest = int32_t(y);
        ASSERT_GE(lowest, 0);
        bool inked = false;
        std::lock_guard<plat::CRecursiveLock> own(low->m_lock);
        const uint32_t* row = low->m_backBuffer.Row32(uint32_t(area.top + lowest));
        const uint32_t empty = row[area.right - 1];  // right of the short text
        // One pixel that differs from the empty background is enough, and the scan covers only the
        // width of the first glyph, the "g".
        for (int32_t x = area.left; x < area.left + int32_t(g.image->width); ++x)
            inked = inked || row[x] != empty;
        EXPECT_TRUE(inked) << height;
    }
}

// Typing on the user-interface thread while another thread renders frames.
TEST_F(EditTest, TypingWhileTheRenderThreadDraws) {
    std::atomic<bool> stop{false};
    // Renders without a pause until told to stop, so that frames overlap the typing as often as
    // possible. The frame time is simulated and moves 30 ms a frame.
    std::thread render([&] {
        uint32_t now = 100000;
        while (!stop.load()) {
            window->RenderFrame(now);
            now += 30;
        }
    });
    // Each round types three characters and takes one back, so forty rounds add 80. Every tenth
    // round also undoes its last step, the Backspace, so the count checked below is a loose lower
    // limit.
    for (int i = 0; i < 40; ++i) {
        Type(u"ab\u00e9");
        Key(plat::VK_BACK);
        if (i % 10 == 9)
            Ctrl('Z');
    }
    stop = true;
    // The join comes before the count is read and before the fixture takes down the window that
    // the thread draws.
    render.join();
    EXPECT_GT(edit->Count(), 40u);
}

}  // namespace
