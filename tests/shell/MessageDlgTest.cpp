// The message box and the text question on the headless window, driven by
// clicks and keys: the answer of every button set to every action, the boxes
// that cannot be built, the height that fits the text, and the text question's
// limits, Cancel, buffer and position.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/WindowMessages.h"
#include "shell/MessageDlg.h"
#include "shell/support/ShellHome.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/Edit.h"
#include "ui/controls/StaticText.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"

namespace shelltest {
namespace {

using Steps = std::vector<std::function<void()>>;

// Plays real modal dialogs without a user. A test sets script, calls ShowMessageBox or
// InputString, and checks the answer or the values its steps captured. The runner installed in
// SetUp asks script for the steps of the dialog being opened and hands them to the driver, whose
// result becomes the dialog's answer. While a dialog runs, shown points at it, and the click steps
// find their controls through it. The replaced runner and service are kept and put back in
// TearDown.
class MessageDlgTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        previousService = InstallMessageDialogs();
        previousRunner = SetShellDialogRunner([this](CDialogSprite& d) {
            // Set before script is called, because the steps from ClickOn look their control up
            // through it.
            shown = &d;
            const int32_t code = driver->RunModal(d, script(d), 10);
            shown = nullptr;
            return code;
        });
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, with the base fixture last.
        SetShellDialogRunner(previousRunner);
        SetMessageBoxService(previousService);
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
    }
    // A click on a control of the running dialog; nothing when it is hidden.
    // The clock moves on first, so that two clicks never make a double click.
    std::function<void()> ClickOn(int32_t id) {
        return [this, id] {
            CSprite* c = shown->GetControl(id);
            wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
            // With no click the dialog stays open, so a hidden button shows up in the answer as
            // kNothing.
            if (c && c->IsEffectivelyVisible())
                driver->Click(c);
        };
    }
    std::function<void()> Press(int vk) {
        return [this, vk] { driver->Key(vk); };
    }
    std::function<void()> Type(std::u16string text) {
        // The text is captured by value, since the step runs after this call has returned.
        return [this, text] { wnd->InjectText(text); };
    }

    // The steps played in the next dialog.
    std::function<Steps(CDialogSprite&)> script = [](CDialogSprite&) { return Steps{}; };
    CDialogSprite* shown = nullptr;
    IMessageBoxService* previousService = nullptr;
    ShellDialogRunner previousRunner;
};

// What the driver answers when the steps have been played and the dialog is still open. In the
// table it marks the actions that must not end the box.
constexpr int32_t kNothing = uitest::CUiDriver::kGaveUp;

// Each row opens a box of its own and plays one action. The close button answers Cancel for the OK
// and Yes-No-Cancel sets but No for Yes-No, and the letter keys answer only in the Yes-No set.
TEST_F(MessageDlgTest, EveryButtonSetAnswersEveryAction) {
    enum Action { kOk, kYes, kNo, kCancel, kClose, kKeyY, kKeyN, kEsc, kEnterOnOk };
    const struct {
        int32_t buttons;
        Action action;
        int32_t answer;
    } cases[] = {
        {MB_BUTTONS_OK, kOk, MB_RESULT_OK},
        {MB_BUTTONS_OK, kClose, MB_RESULT_CANCEL},
        {MB_BUTTONS_OK, kEsc, kNothing},
        {MB_BUTTONS_OK, kKeyY, kNothing},
        {MB_BUTTONS_OK, kEnterOnOk, MB_RESULT_OK},
        {MB_BUTTONS_YESNO, kYes, MB_RESULT_YES},
        {MB_BUTTONS_YESNO, kNo, MB_RESULT_NO},
        {MB_BUTTONS_YESNO, kClose, MB_RESULT_NO},
        {MB_BUTTONS_YESNO, kKeyY, MB_RESULT_YES},
        {MB_BUTTONS_YESNO, kKeyN, MB_RESULT_NO},
        {MB_BUTTONS_YESNO, kEsc, kNothing},
        {MB_BUTTONS_YESNO, kOk, kNothing},  // hidden
        {MB_BUTTONS_YESNOCANCEL, kYes, MB_RESULT_YES},
        {MB_BUTTONS_YESNOCANCEL, kNo, MB_RESULT_NO},
        {MB_BUTTONS_YESNOCANCEL, kCancel, MB_RESULT_CANCEL},
        {MB_BUTTONS_YESNOCANCEL, kClose, MB_RESULT_CANCEL},
        {MB_BUTTONS_YESNOCANCEL, kKeyY, kNothing},
        {MB_BUTTONS_YESNOCANCEL, kKeyN, kNothing},
        {MB_BUTTONS_YESNOCANCEL, kEsc, kNothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.buttons << " action " << c.action);
        // Capturing the row by reference holds because ShowMessageBox plays the script before the
        // loop moves on.
        script = [&](CDialogSprite& d) -> Steps {
            switch (c.action) {
            case kOk: return {ClickOn(1)};
            case kYes: return {ClickOn(6)};
            case kNo: return {ClickOn(7)};
            case kCancel: return {ClickOn(2)};
            case kClose: return {[this, &d] {
                // The close button is a member and has no id here, so this step moves the clock on
                // by itself as ClickOn does.
                wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
                driver->Click(&d.m_closeButton);
            }};
            case kKeyY: return {Press('Y')};
            case kKeyN: return {Press('N')};
            case kEsc: return {Press(plat::VK_ESCAPE)};
            // Return goes to the focused sprite, so OK takes the focus in a step before the key.
            case kEnterOnOk: return {[this, &d] { window->SetFocusSprite(d.GetControl(1), true); },
                                     Press(plat::VK_RETURN)};
            }
            return {};
        };
        EXPECT_EQ(ShowMessageBox(u"Replace the file?", MB_ICON_QUESTION, c.buttons), c.answer);
    }
}

TEST_F(MessageDlgTest, EachSetShowsItsButtonsOnly) {
    const struct {
        int32_t buttons;
        bool ok, yes, no, cancel;
    } sets[] = {
        {MB_BUTTONS_OK, true, false, false, false},
        {MB_BUTTONS_YESNO, false, true, true, false},
        {MB_BUTTONS_YESNOCANCEL, false, true, true, true},
    };
    for (const auto& s : sets) {
        std::vector<bool> seen;
        script = [&](CDialogSprite& d) -> Steps {
            return {[&] {
                // The first four ids follow the order of the flags in the table: OK, Yes, No,
                // Cancel. Control 1011 is expected hidden in all three sets.
                for (int32_t id : {1, 6, 7, 2, 1011})
                    seen.push_back(d.GetControl(id)->IsEffectivelyVisible());
                // Ends the box once the flags are read; the answer plays no part in this test.
                d.EndDialog(1);
            }};
        };
        ShowMessageBox(u"Text", MB_ICON_INFORMATION, s.buttons);
        EXPECT_EQ(seen, (std::vector<bool>{s.ok, s.yes, s.no, s.cancel, false})) << s.buttons;
    }
}

TEST_F(MessageDlgTest, ABoxThatCannotBeBuiltAnswersMinusOne) {
    // If a box did come up, this step would end it with 1, which is told apart from
    // MB_RESULT_FAILED. The first box below shows that the same script works while nothing is
    // broken.
    script = [](CDialogSprite& d) -> Steps { return {[&d] { d.EndDialog(1); }}; };
    ASSERT_EQ(ShowMessageBox(u"Fine", MB_ICON_INFORMATION, MB_BUTTONS_OK), MB_RESULT_OK);
    // Without its picture.
    CSkinPaths& paths = UIResources().skinPaths;
    // A copy, because paths refers to the shared resources and the folder has to be put back
    // before the template is tried.
    const std::u16string skin = paths.skinFolder;
    paths.skinFolder = u"/nonexistent-skin";
    EXPECT_EQ(ShowMessageBox(u"No icons", MB_ICON_ERROR, MB_BUTTONS_OK), MB_RESULT_FAILED);
    paths.skinFolder = skin;
    // Without its template.
    const char* program = std::getenv("ORBISCA_PROGRAM_DIR");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string saved = program ? program : "";
    setenv("ORBISCA_PROGRAM_DIR", "/nonexistent-program", 1);
    EXPECT_EQ(ShowMessageBox(u"No template", MB_ICON_ERROR, MB_BUTTONS_YESNO), MB_RESULT_FAILED);
    setenv("ORBISCA_PROGRAM_DIR", saved.c_str(), 1);
    EXPECT_EQ(shown, nullptr);
}

TEST_F(MessageDlgTest, ALongTextMakesTheBoxTallerNotWider) {
    struct Layout {
        int32_t width = 0, height = 0, textHeight = 0, textMask = 0, yesFromBottom = 0, ruleY = 0;
    };
    // Opens a box with the text, reads its layout in a step while it is up, and returns the
    // numbers after it has closed.
    auto measure = [&](const std::u16string& text, int32_t buttons) {
        Layout l;
        script = [&](CDialogSprite& d) -> Steps {
            return {[&] {
                auto* t = static_cast<CSStaticText*>(d.GetControl(CSMessageDlg::kTextId));
                l.width = d.Width();
                l.height = d.Height();
                l.textHeight = t->Height();
                l.textMask = int32_t(t->m_textMask.height);
                CSprite* yes = d.GetControl(buttons == MB_BUTTONS_OK ? 1 : 6);
                // Measured from the lower edge, so equal values for a short and a tall box mean
                // that the buttons moved down with that edge.
                l.yesFromBottom = d.Height() - yes->m_rect.top;
                d.EndDialog(1);
            }};
        };
        ShowMessageBox(text.c_str(), MB_ICON_WARNING, buttons);
        return l;
    };
    const Layout one = measure(u"One line.", MB_BUTTONS_YESNO);
    std::u16string many;
    for (int i = 0; i < 12; ++i)
        many += u"Line " + plat::FromUtf8(std::to_string(i)) + u"\n";
    const Layout tall = measure(many, MB_BUTTONS_YESNO);
    // Makes sure the twelve lines really are too high for the template; otherwise grow would not
    // be positive and the sums below would prove nothing.
    ASSERT_GT(tall.textMask, one.textHeight - 10);
    // The text field keeps 10 pixels more than its text. With a field of 60 and a text of 180,
    // grow is 180 + 10 - 60 = 130, and both the field and the box must be 130 taller.
    const int32_t grow = tall.textMask + 10 - one.textHeight;
    EXPECT_EQ(tall.height, one.height + grow);
    EXPECT_EQ(tall.textHeight, one.textHeight + grow);
    EXPECT_EQ(tall.width, one.width);
    EXPECT_EQ(tall.yesFromBottom, one.yesFromBottom);
    // A text that fits leaves the template's size.
    EXPECT_LE(one.textMask, one.textHeight - 10);
}

// Every line of a text ends inside the box's margin: as far from its right
// edge as the text is from the icon, whatever the words, names or script.
TEST_F(MessageDlgTest, EveryLineEndsInsideTheMargins) {
    // One word with no place to break, much longer than a line of the box.
    const std::u16string longName(246, u'b');
    const std::u16string texts[] = {
        u"\"holiday.jpg\" cannot be moved to the trash. Delete it for good?",
        u"\"IMG_20240612_183455.jpg\" was left as it is: another program is using it (a backup or sync tool "
        u"may be copying it). Try again in a moment.",
        u"\"" + longName + u".png\" cannot be moved to the trash. Delete it for good?",
        u"/home/someone/Pictures/2024/a-folder-whose-name-goes-on-and-on-without-a-break/photo.jpg",
        u"\u5199\u771f\u3092\u4fdd\u5b58\u3067\u304d\u307e\u305b\u3093\u3067\u3057\u305f\u3002"
        u"\u5199\u771f\u3092\u4fdd\u5b58\u3067\u304d\u307e\u305b\u3093\u3067\u3057\u305f\u3002"
        u"\u5199\u771f\u3092\u4fdd\u5b58\u3067\u304d\u307e\u305b\u3093\u3067\u3057\u305f\u3002",
        u"a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p q r s t u v w x y z",
    };
    int shot = 0;
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(plat::ToUtf8(text));
        int32_t textEnd = 0, margin = 0, width = 0;
        script = [&](CDialogSprite& d) -> Steps {
            // The empty step puts the measuring one step after the opening of the box.
            return {[] {}, [&] {
                auto& box = static_cast<CSMessageDlg&>(d);
                auto* t = static_cast<CSStaticText*>(box.GetControl(CSMessageDlg::kTextId));
                // Taken from the text mask and not from the control's own right edge, which would
                // say nothing about where the lines end.
                textEnd = t->m_rect.left + int32_t(t->m_textMask.width);
                margin = box.TextRightMargin();
                width = box.Width();
                // Pictures are written only when a shots folder is set. The counter lives outside
                // the loop, so each text gets its own file.
                if (!ShotsFolder().empty())
                    SaveShot(box.m_rect, "message-box-" + std::to_string(shot++) + ".png");
                box.EndDialog(1);
            }};
        };
        ShowMessageBox(text.c_str(), MB_ICON_QUESTION, MB_BUTTONS_YESNO);
        // Keeps the next check from passing with a margin of zero. With a width of 400 and a
        // margin of 30 the text must end at 370 or before.
        EXPECT_GE(margin, CSMessageDlg::kIconX);
        EXPECT_LE(textEnd, width - margin);
    }
}

// A question of the string table breaks its line where the table says, and
// the file name formatted into it shows as it is, backslashes and all.
TEST_F(MessageDlgTest, TableLineBreaksAndNamesShowAsWritten) {
    // Counts lines by height: a one-line box is measured first, then the question, and the heights
    // are divided. With 20 for one line and 43 for the question, 43 / 20 gives 2.
    auto lines = [&](const std::u16string& name) {
        int32_t mask = 0, one = 0;
        script = [&](CDialogSprite& d) -> Steps {
            return {[&] {
                mask = int32_t(static_cast<CSStaticText*>(d.GetControl(CSMessageDlg::kTextId))->m_textMask.height);
                d.EndDialog(1);
            }};
        };
        ShowMessageBox(u"One line.", MB_ICON_QUESTION, MB_BUTTONS_YESNOCANCEL);
        // Saved here because the same script overwrites mask when the second box opens.
        one = mask;
        const std::u16string question = FormatText(u"askReplace", u"\"%s\" is already there.\nReplace it?", name);
        ShowMessageBox(question.c_str(), MB_ICON_QUESTION, MB_BUTTONS_YESNOCANCEL);
        EXPECT_NE(question.find(name), std::u16string::npos);
        // An empty one-line mask gives 0, which fails the caller's check instead of dividing by
        // zero.
        return one > 0 ? mask / one : 0;
    };
    // Shows that the table has the entry, so the line break under test does not rest only on the
    // text passed along with the key.
    ASSERT_NE(LookupText(u"askReplace"), nullptr);
    // The names hold a real backslash followed by n or x. If one were taken for a line break, the
    // question would have three lines and not two.
    for (const char16_t* name : {u"beach.jpg", u"a\\nb.jpg", u"C:\\new\\x\\\\y.jpg"}) {
        SCOPED_TRACE(plat::ToUtf8(name));
        EXPECT_EQ(lines(name), 2);
    }
}

TEST_F(MessageDlgTest, TheIconCellOfTheBoxIsDrawn) {
    // The middle of the cell: the information mark is the accent, the error mark red.
    std::vector<uint32_t> middle;
    for (int32_t icon : {MB_ICON_INFORMATION, MB_ICON_ERROR}) {
        script = [&](CDialogSprite& d) -> Steps {
            return {[] {}, [&] {
                // The back buffer is read under the dialog's lock, so that it is not drawn into at
                // the same time.
                std::lock_guard<plat::CRecursiveLock> own(d.m_lock);
                middle.push_back(d.m_backBuffer.Row32(CSMessageDlg::kIconY + 32)[CSMessageDlg::kIconX + 20]);
                d.EndDialog(1);
            }};
        };
        ShowMessageBox(u"Look", icon, MB_BUTTONS_OK);
    }
    ASSERT_EQ(middle.size(), 2u);
    // Red is in bits 16 to 23 of a pixel and blue in the lowest eight.
    auto red = [](uint32_t p) { return (p >> 16) & 0xFF; };
    auto blue = [](uint32_t p) { return p & 0xFF; };
    EXPECT_GT(blue(middle[0]), red(middle[0]));
    // The distance of 60 asks for a clear red, which a grey or nearly grey pixel would not meet.
    EXPECT_GT(red(middle[1]), blue(middle[1]) + 60);
}

// ---------------------------------------------------------------- text question

TEST_F(MessageDlgTest, InputStringTakesTheTypedTextUpToItsLimit) {
    const std::u16string forty(40, u'x');
    // Forty characters are typed against a limit of 30, so the cut must happen while typing or on
    // OK.
    script = [&](CDialogSprite&) -> Steps { return {Type(forty), ClickOn(1)}; };
    // Room for the 30 characters of the limit and the terminator.
    char16_t buffer[31] = u"old";
    EXPECT_TRUE(InputString(buffer, 30, u"Name", u"Type a name", PackPosition(-1, 0)));
    // The typed text follows the initial one, and both count towards the limit: 3 of "old" and 27
    // of the 40 typed make 30.
    EXPECT_EQ(std::u16string(buffer), std::u16string(27, u'x').insert(0, u"old"));

    // Without typing, OK gives the initial text back; the prompt and caret are set.
    std::u16string prompt;
    int32_t caret = -1;
    script = [&](CDialogSprite& d) -> Steps {
        return {[&] {
                    auto* edit = static_cast<CEditSprite*>(d.GetControl(CSStringDialog::kEditId));
                    // Read in a step before OK is clicked, while the controls still exist.
                    caret = edit->Caret();
                    char16_t text[64];
                    d.GetControl(CSStringDialog::kPromptId)->GetValue(text, 64);
                    prompt = text;
                },
                ClickOn(1)};
    };
    char16_t initial[10] = u"abc";
    EXPECT_TRUE(InputString(initial, 9, u"Caption", u"The prompt", PackPosition(-1, 0)));
    EXPECT_EQ(std::u16string(initial), u"abc");
    EXPECT_EQ(prompt, u"The prompt");
    // The caret starts behind the last of the three initial characters.
    EXPECT_EQ(caret, 3);
}

TEST_F(MessageDlgTest, CancelLeavesTheBufferAlone) {
    for (bool byClose : {false, true}) {
        // Text is typed first in both rounds, so an unchanged buffer shows that the edit was
        // dropped and not that there was none.
        script = [&](CDialogSprite& d) -> Steps {
            if (byClose)
                return {Type(u"changed"), [this, &d] { driver->Click(&d.m_closeButton); }};
            return {Type(u"changed"), ClickOn(2)};
        };
        char16_t buffer[16] = u"keep";
        EXPECT_FALSE(InputString(buffer, 15, u"Name", u"Prompt", PackPosition(-1, 0)));
        EXPECT_EQ(std::u16string(buffer), u"keep");
    }
}

TEST_F(MessageDlgTest, NoLimitStaysInsideTheCallersBuffer) {
    script = [&](CDialogSprite&) -> Steps { return {Type(std::u16string(100, u'y')), ClickOn(1)}; };
    char16_t buffer[12];
    // The array is larger than the 8 passed as its size, and the filler makes a write past that
    // size visible.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    buffer[0] = 0;
    // The size is 8 and the limit 0, which sets no limit of its own. Of the 100 characters typed 7
    // are kept, the terminator takes buffer[7], and buffer[8] must still be the filler.
    EXPECT_TRUE(InputString(buffer, 8, 0, u"Name", u"Prompt", PackPosition(-1, 0)));
    EXPECT_EQ(std::u16string(buffer), std::u16string(7, u'y'));
    EXPECT_EQ(buffer[8], u'#');
    EXPECT_EQ(buffer[11], u'#');
}

TEST_F(MessageDlgTest, AnExplicitPositionPlacesTheCorner) {
    plat::Rect placed{}, centred{};
    // Ending with 2 counts as Cancel, hence the EXPECT_FALSE on both calls.
    script = [&](CDialogSprite& d) -> Steps { return {[&] { placed = d.m_rect; d.EndDialog(2); }}; };
    char16_t buffer[8] = u"";
    EXPECT_FALSE(InputString(buffer, 7, u"Name", u"Prompt", PackPosition(30, 50)));
    script = [&](CDialogSprite& d) -> Steps { return {[&] { centred = d.m_rect; d.EndDialog(2); }}; };
    EXPECT_FALSE(InputString(buffer, 7, u"Name", u"Prompt", PackPosition(-1, 50)));
    EXPECT_EQ(placed.left, 30);
    EXPECT_EQ(placed.top, 50);
    // The second box has -1 for its left position and is centred. Equal widths show that an
    // explicit position moves the box without resizing it.
    EXPECT_EQ(placed.Width(), centred.Width());
    // Were the centred box at 30 as well, the check of placed.left would prove nothing.
    EXPECT_NE(centred.left, 30);
}

}  // namespace
}  // namespace shelltest
