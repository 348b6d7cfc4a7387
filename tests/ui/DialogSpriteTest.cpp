// The dialog sprite on the headless window: every template builds, the
// layout and placement, Enter, Esc, dragging, the fade and alpha cap, the
// layer counter, bindings through the scripted message boxes, and the modal
// loop's end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/DialogSprite.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/Edit.h"
#include "ui/controls/StaticText.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace uitest {
namespace {

constexpr int32_t kGivenTemplates[] = {102, 129, 130, 132, 133, 137, 140, 144, 153,
                                       154, 184, 185, 186, 190, 192, 203, 208, 214};
// Only these layouts are checked for overlapping controls and for a free title band. The given
// ones are checked just for building and for bounds.
constexpr int32_t kNewTemplates[] = {131, 134, 135, 139, 142, 160, 183, 211};

// A control line of a template file, read here without the program's reader.
struct FileControl {
    std::string className;
    int32_t id = 0;
};

// Blank lines and lines starting with ';' are skipped, the first line left is the template's
// header, and each later one is a control. Only class and id are read. A file that cannot be
// opened gives an empty list, which then fails the count comparison.
std::vector<FileControl> ReadControls(int32_t id) {
    std::ifstream in(std::string(ORBISCA_SOURCE_DIR) + "/resources/dialogs/" + std::to_string(id) + ".dlg");
    std::vector<FileControl> out;
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == ';')
            continue;
        if (!header) {
            header = true;
            continue;
        }
        std::istringstream fields(line);
        FileControl c;
        fields >> c.className >> c.id;
        out.push_back(c);
    }
    return out;
}

bool Overlap(const plat::Rect& a, const plat::Rect& b) {
    // Edges that only touch do not overlap: for spans 0..10 and 10..20 the test 10 < 10 is false.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// Animation is off during these tests, so a dialog is at full alpha without waiting for a fade. A
// test that needs the fade turns it on itself, and TearDown sets it back to 1 in either case.
class DialogTest : public ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
    }
    void TearDown() override {
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
    }
    template <typename T = CDialogSprite>
    std::unique_ptr<T> Build(int32_t id) {
        auto d = std::make_unique<T>();
        // An empty rectangle asks for the template's own size, centred in the window.
        // SizePlacementAndStaticIds shows both this and a given rectangle.
        plat::Rect rect{};
        // EXPECT and not ASSERT, because the function has to return a value. After a failed
        // creation the caller still receives the dialog object.
        EXPECT_EQ(d->CreateFromTemplate(id, rect), 1) << plat::ToUtf8(d->LastError());
        return d;
    }
    CScriptedMessageBoxes boxes;
};

TEST_F(DialogTest, EveryTemplateBuildsWithItsControls) {
    std::vector<int32_t> all(std::begin(kGivenTemplates), std::end(kGivenTemplates));
    all.insert(all.end(), std::begin(kNewTemplates), std::end(kNewTemplates));
    for (int32_t id : all) {
        SCOPED_TRACE(id);
        auto d = Build(id);
        const std::vector<FileControl> file = ReadControls(id);
        // The items must keep the order of the file, since the loop below compares them by index.
        ASSERT_EQ(d->m_items.size(), file.size());
        for (size_t i = 0; i < file.size(); ++i) {
            const DialogItemInfo& item = d->m_items[i];
            EXPECT_EQ(item.controlId, file[i].id);
            ASSERT_NE(item.sprite, nullptr);
            // Any class name other than the first four counts as a trackbar here, so a new control
            // class needs its own branch.
            const uint8_t kind = file[i].className == "Static"    ? DialogItemInfo::kStatic
                                 : file[i].className == "Button"  ? DialogItemInfo::kButton
                                 : file[i].className == "Edit"    ? DialogItemInfo::kEdit
                                 : file[i].className == "ListBox" ? DialogItemInfo::kListBox
                                                                  : DialogItemInfo::kTrackbar;
            EXPECT_EQ(item.kind, kind);
            // A static's sprite id is 1000 plus its index in the template, whatever id the file
            // gives it. Other controls keep theirs. Code that searches by sprite id must know the
            // difference.
            EXPECT_EQ(item.sprite->m_nId, item.kind == DialogItemInfo::kStatic ? int32_t(1000 + i) : item.controlId);
            EXPECT_EQ(item.sprite->m_pParent, d.get());
            const plat::Rect& r = item.sprite->m_rect;
            // The main window's hidden keyboard edit lies 2 pixels below its template's edge.
            if (id != 102) {
                // Control rectangles are relative to the dialog. A control may end exactly at the
                // edge, so right equal to the width passes.
                EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= d->Width() && r.bottom <= d->Height())
                    << "control " << item.controlId;
            }
        }
        EXPECT_EQ(d->m_items.size() + 1, d->m_children.size());  // and the close button
        // Building does not show the dialog; it stays invisible until it is run.
        EXPECT_FALSE(d->m_bVisible.load());
    }
}

TEST_F(DialogTest, NewLayoutsHaveNoOverlappingControls) {
    for (int32_t id : kNewTemplates) {
        auto d = Build(id);
        // With j starting at i + 1 each pair is compared once, and no control is compared with
        // itself.
        for (size_t i = 0; i < d->m_items.size(); ++i)
            for (size_t j = i + 1; j < d->m_items.size(); ++j)
                EXPECT_FALSE(Overlap(d->m_items[i].rect, d->m_items[j].rect))
                    << id << ": " << d->m_items[i].controlId << " and " << d->m_items[j].controlId;
        // Nothing under the close button or the title band.
        for (const DialogItemInfo& item : d->m_items)
            EXPECT_GE(item.rect.top, CDialogSprite::kDragBand) << id << ": " << item.controlId;
    }
}

TEST_F(DialogTest, SizePlacementAndStaticIds) {
    auto d = Build(129);  // 154 x 84 units
    // 154 units at 1.5 pixels each.
    EXPECT_EQ(d->Width(), 231);
    EXPECT_EQ(d->Height(), 162);
    // Centred in the 1000 x 700 window.
    EXPECT_EQ(d->m_rect.left, int32_t((1000 - 231) * 0.5));
    EXPECT_EQ(d->m_rect.top, int32_t((700 - 162) * 0.5));
    EXPECT_EQ(d->GetControl(1002)->m_rect.top, 41);  // y = 7 units
    EXPECT_EQ(d->m_nLayer, 160);
    EXPECT_EQ(d->m_nId, 129);

    auto box = Build(132);
    // GetControl goes by the id in the template file, not by the sprite id. Control 1010 is at
    // index 3, so its sprite carries 1003.
    CDialogControl* message = box->GetControl(1010);  // the fourth control
    ASSERT_NE(dynamic_cast<CSStaticText*>(message), nullptr);
    EXPECT_EQ(message->m_nId, 1003);
    auto* check = dynamic_cast<CSCheckBox*>(box->GetControl(1011));
    ASSERT_NE(check, nullptr);
    // The expected text goes through the table as well, so the check does not depend on the
    // wording the table holds.
    EXPECT_EQ(check->m_text, std::u16string(LookupText(u"Show next time")));
    EXPECT_EQ(box->GetControl(4242), nullptr);

    // A given rectangle is used as it is.
    CDialogSprite placed;
    // This rectangle is 290 by 180, not the template's 231 by 162, so both position and size must
    // come from the caller.
    plat::Rect rect{10, 20, 300, 200};
    ASSERT_EQ(placed.CreateFromTemplate(129, rect), 1);
    EXPECT_EQ(placed.m_rect.left, 10);
    EXPECT_EQ(placed.m_rect.bottom, 200);
}

// Swaps a text of the process-wide table for the test's life.
class CTextSwap {
public:
    // The old text is copied into saved_ before Apply changes the table, so the destructor has
    // something to put back even if the table drops its own string. The members are initialised in
    // the order they are declared.
    CTextSwap(const char16_t* key, const char16_t* text) : key_(key), saved_(LookupText(key)) { Apply(text); }
    ~CTextSwap() { Apply(saved_.c_str()); }

private:
    void Apply(const char16_t* text) {
        // A language table holding just this one entry is laid over the process-wide one.
        CStringTable language;
        language.AddText(key_, text);
        language.Sort();
        UIResources().stringTable.ApplyLanguage(language);
    }
    std::u16string key_;
    std::u16string saved_;
};

TEST_F(DialogTest, DialogTallerThanTheWindowIsCentredOnTheWholeWindow) {
    auto d = Build(154);  // 336 x 722 pixels in a 1000 x 700 window
    EXPECT_EQ(d->m_rect.left, (1000 - 336) / 2);
    // (700 - 722) * 0.5 is -11, so the title starts above the window's upper edge. The position is
    // not clamped to 0.
    EXPECT_EQ(d->m_rect.top, int32_t((700 - 722) * 0.5));
    EXPECT_EQ(wnd->GetWindowRect().left, 0);
    EXPECT_EQ(wnd->GetWindowRect().top, 0);
}

TEST_F(DialogTest, KeysOfTheTableReplaceTexts) {
    CTextSwap swap(u"Cancel", u"Abbrechen");
    auto box = Build(132);
    // Control 2 is the Cancel button. The template keeps its own wording, and the swapped table
    // supplies the text shown.
    EXPECT_EQ(std::u16string(dynamic_cast<CSButton*>(box->GetControl(2))->Caption()), u"Abbrechen");
    // A text that is no key stays as it is.
    auto update = Build(214);
    EXPECT_EQ(dynamic_cast<CSStaticText*>(update->GetControl(1236))->m_text, u"Static");
    // The caption "title" is a key too.
    EXPECT_EQ(std::u16string(box->m_szCaption), std::u16string(LookupText(u"title")));
}

TEST_F(DialogTest, EnterOnAButtonClicksItAndOnTheDialogIsOk) {
    auto d = Build(129);
    // The focus starts on OK; Tab-free: move it to Cancel, whose click ends with 2.
    EXPECT_EQ(driver->RunModal(*d, {[&] { window->SetFocusSprite(d->GetControl(2), true); },
                                   [&] { driver->Key(plat::VK_RETURN); }}),
              2);
    auto again = Build(129);
    // With the focus on the dialog and not on a button, Enter counts as OK, hence 1.
    EXPECT_EQ(driver->RunModal(*again, {[&] { window->SetFocusSprite(again.get(), true); },
                                        [&] { driver->Key(plat::VK_RETURN); }}),
              1);
}

TEST_F(DialogTest, EscCancelsFromAnyFocusedControl) {
    // The ids cover both buttons and the edit, and 0 stands for the dialog itself.
    for (int32_t focus : {1, 2, 1003, 0}) {
        SCOPED_TRACE(focus);
        auto d = Build(129);
        EXPECT_EQ(driver->RunModal(*d, {[&] {
                                            // The control and the dialog are different pointer
                                            // types, so one side is cast to their shared base to
                                            // give the conditional a single type.
                                            CMessageSprite* f = focus ? static_cast<CMessageSprite*>(d->GetControl(focus)) : d.get();
                                            window->SetFocusSprite(f, true);
                                        },
                                        [&] { driver->Key(plat::VK_ESCAPE); }}),
                  2);
        driver->Frames(5);  // past the key-repeat filter
    }
}

TEST_F(DialogTest, TheCloseButtonCancels) {
    auto d = Build(129);
    // The close button is a member of the dialog and not an item of the template, so it is clicked
    // directly. It ends with 2, like Esc and Cancel.
    EXPECT_EQ(driver->RunModal(*d, {[&] { driver->Click(&d->m_closeButton); }}), 2);
}

TEST_F(DialogTest, DraggingTheTitleBand) {
    auto d = Build(129);
    const plat::Rect start = d->m_rect;
    std::vector<plat::Rect> seen;
    plat::Point pressed;
    auto press = [&](plat::Point local) {
        // Several presses follow each other here. Moving the clock past the double-click time
        // keeps two of them from being joined.
        wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
        // Positions are given relative to the dialog and converted with its present rectangle, so
        // later presses still hit the intended spot after it has moved.
        pressed = plat::Point{d->m_rect.left + local.x, d->m_rect.top + local.y};
        driver->MoveTo(pressed);
        driver->Press(pressed);
    };
    plat::Point current;
    auto moveBy = [&](plat::Point, int32_t dx, int32_t dy) {
        // Distances count from the point of the press, not from the last move: 40 and then 2000
        // means 2000 from the press.
        current = plat::Point{pressed.x + dx, pressed.y + dy};
        driver->MoveTo(current);
    };
    auto release = [&] { driver->Release(current); };
    // The rectangle is noted while the button is still down, so the entries show what the move
    // itself did.
    auto note = [&] { seen.push_back(d->m_rect); };
    driver->RunModal(*d, {
                             [&] { press({100, 10}); }, [&] { moveBy({100, 10}, 40, 30); }, note,
                             // Beyond the window's edge the dialog stops following.
                             [&] { moveBy({100, 10}, 2000, 30); }, note, [&] { release(); },
                             // On a control (the close button) nothing moves.
                             [&] { press({d->Width() - 16, 16}); }, [&] { moveBy({0, 0}, 0, 200); }, note,
                             [&] { release(); },
                             // At y = 40 no drag starts.
                             [&] { press({100, 40}); }, [&] { moveBy({100, 40}, 50, 50); }, note,
                             [&] { release(); },
                             // Nor outside the dialog, above it or beside its band.
                             [&] { press({100, -20}); }, [&] { moveBy({100, -20}, 50, 50); }, note,
                             [&] { release(); },
                             [&] { press({-20, 10}); }, [&] { moveBy({-20, 10}, 50, 50); }, note,
                             [&] { release(); }, [&] { d->EndDialog(2); },
                         });
    // The notes are, in order: the normal drag, the pointer beyond the edge, the close button, y =
    // 40, above the dialog, and left of it.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[0].left, start.left + 40);
    EXPECT_EQ(seen[0].top, start.top + 30);
    // A drag shifts the rectangle without stretching it.
    EXPECT_EQ(seen[0].right - seen[0].left, start.right - start.left);
    // With the pointer 2000 pixels to the right, the dialog keeps its last place instead of
    // jumping to the window's border.
    EXPECT_EQ(seen[1].left, seen[0].left);
    EXPECT_EQ(seen[2].left, seen[0].left);
    EXPECT_EQ(seen[2].top, seen[0].top);
    // None of the last three presses may start a drag, so the position from the first drag has to
    // hold to the end.
    for (size_t i = 3; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].left, seen[0].left) << i;
        EXPECT_EQ(seen[i].top, seen[0].top) << i;
    }
}

class CRefusingDialog : public CDialogSprite {
public:
    // Returning false makes RunModal give up with 0 before any loop starts.
    bool OnInitDialog() override { return false; }
};

TEST_F(DialogTest, RefusedInitialisationLeavesTheLayerCounter) {
    auto d = Build<CRefusingDialog>(129);
    EXPECT_EQ(d->RunModal(), 0);
    // The dialog object is still alive here, so a dialog that is merely built does not raise the
    // counter. A refused start must leave it, and the modal stack, as they were.
    EXPECT_EQ(DialogLayerCounter(), 160);
    EXPECT_TRUE(window->ModalStack().empty());
}

TEST_F(DialogTest, AlphaWithAndWithoutAnimation) {
    auto d = Build(129);
    int32_t alpha = -1;
    uint32_t highest = 0;
    driver->RunModal(*d, {[&] {
        alpha = d->m_nAlpha.load();
        // The back buffer is read under the dialog's own lock, because drawing may change it
        // meanwhile.
        std::lock_guard<plat::CRecursiveLock> own(d->m_lock);
        for (uint32_t y = 0; y < d->m_backBuffer.height; ++y)
            for (uint32_t x = 0; x < d->m_backBuffer.width; ++x)
                highest = std::max(highest, d->m_backBuffer.Row32(y)[x] >> 24);
        d->EndDialog(1);
    }});
    EXPECT_EQ(alpha, 255);
    // m_nAlpha is 255 while no pixel exceeds the cap: the fade level and the alpha of the drawn
    // pixels are separate values.
    EXPECT_EQ(highest, uint32_t(CDialogSprite::kAlphaCap));  // 231 x 162 pixels: capped

    SetAnimationSetting(1);
    auto fading = Build(129);
    std::vector<int32_t> alphas;
    driver->RunModal(*fading, {[&] { alphas.push_back(fading->m_nAlpha.load()); },
                               [&] { alphas.push_back(fading->m_nAlpha.load()); },
                               [&] {
                                   // The clock jumps 600 ms, and the frame drawn at the new time
                                   // brings the fade to its end. Moving the clock alone is not
                                   // enough; a frame must be rendered before alpha is read.
                                   wnd->AdvanceTime(600);
                                   window->RenderFrame(wnd->Now());
                                   alphas.push_back(fading->m_nAlpha.load());
                                   fading->EndDialog(2);
                               }});
    ASSERT_EQ(alphas.size(), 3u);
    EXPECT_GT(alphas[0], 0);
    // Two early steps catch the fade on its way, above 0 and still rising.
    EXPECT_LT(alphas[0], alphas[1]);
    EXPECT_EQ(alphas[2], 255);
    EXPECT_EQ(fading->m_nAnimState, 0);
}

// Types the text into the edit of template 129 and presses OK.
// The clock moves on first, so that two clicks never make a double click.
std::vector<std::function<void()>> TypeAndOk(CDialogSprite& d, CUiDriver& driver, plat::CHeadlessWindow& wnd,
                                             const std::u16string& text) {
    // The steps run after this function has returned, so the text is captured by value. Dialog,
    // driver and window are captured by reference and must outlive the RunModal call.
    return {[&d, &wnd, text] {
                wnd.AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
                static_cast<CEditSprite*>(d.GetControl(1003))->SetText(text.c_str());
            },
            [&d, &driver] { driver.Click(d.GetControl(1)); }};
}

TEST_F(DialogTest, BindingsCheckedOnOk) {
    {
        // Type 4, 0..100: 150 is refused with the range message and the dialog stays open.
        auto d = Build(129);
        int32_t value = 7;
        // The upper limit comes before the lower one: 100, 0 means the range 0 to 100.
        d->BindValue(1003, &value, kBindIntRange, 100, 0);
        // With false the data goes from the variable to the control. Pressing OK takes it the
        // other way.
        ASSERT_EQ(d->UpdateData(false), 1);
        EXPECT_EQ(static_cast<CEditSprite*>(d->GetControl(1003))->GetText(), u"7");
        bool openAfterRefusal = false;
        auto steps = TypeAndOk(*d, *driver, *wnd, u"150");
        // An end code of 0 means that the dialog has not been ended. It is read after the refused
        // OK and before the second entry is typed.
        steps.push_back([&] { openAfterRefusal = d->m_nEndCode == 0; });
        auto more = TypeAndOk(*d, *driver, *wnd, u"42");
        steps.insert(steps.end(), more.begin(), more.end());
        EXPECT_EQ(driver->RunModal(*d, steps), 1);
        EXPECT_TRUE(openAfterRefusal);
        // Only the accepted 42 arrives in the variable; the refused 150 never did.
        EXPECT_EQ(value, 42);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, u"Please enter a value from 0 to 100. 150 is out of range.");
        EXPECT_EQ(boxes.boxes[0].icon, MB_ICON_ERROR);
        EXPECT_EQ(boxes.boxes[0].buttons, MB_BUTTONS_OK);
    }
    {
        // "abc" stores 0 as a signed integer.
        auto d = Build(129);
        int32_t value = 5;
        d->BindValue(1003, &value, kBindInt);
        EXPECT_EQ(driver->RunModal(*d, TypeAndOk(*d, *driver, *wnd, u"abc")), 1);
        // Text without a number is accepted with no message box and replaces the old 5.
        EXPECT_EQ(value, 0);
    }
    {
        // Type 3 refuses a negative entry.
        auto d = Build(129);
        uint32_t value = 5;
        d->BindValue(1003, &value, kBindUnsigned);
        auto steps = TypeAndOk(*d, *driver, *wnd, u"-3");
        // The refused OK leaves the loop running, so a step has to end it. The code 2 proves that
        // OK did not.
        steps.push_back([&] { d->EndDialog(2); });
        EXPECT_EQ(driver->RunModal(*d, steps), 2);
        EXPECT_EQ(value, 5u);
        // The recorded boxes add up over the whole test: one from the range block, none for "abc",
        // and one from here.
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[1].text, std::u16string(LookupText(u"dlgUpdateUINT")));
    }
    {
        // Type 2 takes the text; a binding to a missing control binds nothing.
        auto d = Build(129);
        std::u16string text = u"old";
        int32_t unused = 0;
        d->BindValue(1003, &text, kBindString);
        d->BindValue(4242, &unused, kBindInt);
        // The binding to the missing control is dropped when it is made, so OK has nothing to fail
        // on later.
        EXPECT_EQ(d->m_bindings.size(), 1u);
        EXPECT_EQ(driver->RunModal(*d, TypeAndOk(*d, *driver, *wnd, u"new name")), 1);
        EXPECT_EQ(text, u"new name");
    }
}

TEST_F(DialogTest, RangeMessageFromAMismatchedTableTextUsesTheBuiltInFormat) {
    // The range message is filled with integers, which do not fit %s; printf-style formatting
    // would take a number for a pointer. Such a table text has to be passed over in favour of the
    // built-in one.
    CTextSwap swap(u"dlgUpdateRange", u"%s is bad");
    auto d = Build(129);
    int32_t value = 0;
    d->BindValue(1003, &value, kBindIntRange, 10, 1);
    auto steps = TypeAndOk(*d, *driver, *wnd, u"11");
    // 11 lies above the limit of 10, so OK is refused and the dialog must be ended separately.
    steps.push_back([&] { d->EndDialog(2); });
    driver->RunModal(*d, steps);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, u"Please enter a value from 1 to 10. 11 is out of range.");
}

TEST_F(DialogTest, NestedDialogLiesAbove) {
    auto outer = Build(129);
    int32_t innerLayer = 0, innerCode = 0;
    const int32_t outerCode = driver->RunModal(*outer, {[&] {
        auto inner = Build(132);
        // The inner dialog is built while the outer loop runs, so it gets the next layer, 160 + 1.
        innerLayer = inner->m_nLayer;
        // The inner loop runs inside this step; the driver's ticks go on in it.
        driver->Key(plat::VK_ESCAPE);
        innerCode = inner->RunModal();
        // Once the inner loop has returned, the outer dialog must be the top modal again.
        EXPECT_EQ(window->TopModal(), outer.get());
    }, [&] { outer->EndDialog(1); }});
    EXPECT_EQ(innerLayer, 161);
    EXPECT_EQ(innerCode, 2);
    EXPECT_EQ(outerCode, 1);
    // Both loops have given their layer back, so the next dialog starts at 160 again.
    EXPECT_EQ(DialogLayerCounter(), 160);
}

// Ends itself on a sprite message and posts one to the page as it does.
class CEndingDialog : public CDialogSprite {
public:
    int32_t OnSpriteMessage(SpriteMessage* message) override {
        if (message->code == 0x5151) {
            // The dialog is ended first and the page's message posted afterwards, so that message
            // enters the queue when the loop already has a reason to stop.
            EndDialog(1);
            PostSpriteMessageTo(page, 0x5252, 1, 0);
        }
        return CDialogSprite::OnSpriteMessage(message);
    }
    // Receives the 0x5252 message and must be set before the dialog runs.
    CSprite* page = nullptr;
};

TEST_F(DialogTest, MessageQueuedAsTheDialogEndsIsDelivered) {
    auto d = Build<CEndingDialog>(129);
    d->page = page.get();
    // Queued behind the one that ends the dialog: not taken by its loop, not lost.
    d->PostSpriteMessage(0x5151, 0, 0);
    page->PostSpriteMessage(0x5353, 2, 0);
    EXPECT_EQ(driver->RunModal(*d), 1);
    // The loop has returned by now, so what it left in the queue is delivered by the window's
    // ordinary dispatch.
    wnd->DispatchPending();
    // Each message must arrive exactly once: neither lost with the dialog nor handled by both
    // loops.
    EXPECT_EQ(Messages(0x5252).size(), 1u);
    EXPECT_EQ(Messages(0x5353).size(), 1u);
    EXPECT_EQ(window->PendingMessageCount(), 0u);
}

TEST_F(DialogTest, DialogReopenedWithinOneFrameIsModal) {
    // The same object is created and run twice, so anything left from the first closing would show
    // in the second run.
    CDialogSprite d;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(129, rect), 1);
    EXPECT_EQ(driver->RunModal(d, {[&] { d.EndDialog(2); }}), 2);
    // No frame has let the closed dialog go yet.
    rect = plat::Rect{};
    ASSERT_EQ(d.CreateFromTemplate(129, rect), 1);
    bool modal = false;
    EXPECT_EQ(driver->RunModal(d, {[&] {
                  // All three must hold together: on top of the modal stack, visible, and no
                  // longer marked as closing.
                  modal = window->TopModal() == &d && d.m_bVisible.load() && !d.m_bClosing.load();
                  driver->Key(plat::VK_ESCAPE);
              }}),
              2);
    EXPECT_TRUE(modal);
    driver->Frames(2);
    // After two frames the closed dialog is off the window's list although the object still
    // exists. The reopening must not have kept it there.
    EXPECT_FALSE(window->IsTopLevelSprite(&d));
}

TEST_F(DialogTest, FrameTimerQueuesMessages) {
    class CTimedDialog : public CDialogSprite {
    public:
        int32_t OnSpriteMessage(SpriteMessage* message) override {
            // The message carries the period in wparam. Recording it shows both how often the
            // timer fired and with which value.
            if (message->code == SM_DIALOG_TIMER)
                periods.push_back(message->wparam);
            return CDialogSprite::OnSpriteMessage(message);
        }
        std::vector<uint64_t> periods;
    };
    CTimedDialog d;
    // The period is set before creation and is in place when the loop starts.
    d.m_nFramePeriod = 3;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(129, rect), 1);
    // Seven idle steps give a timer with period 3 room to fire at least twice before the eighth
    // step ends the dialog.
    std::vector<std::function<void()>> steps(7, [] {});
    steps.push_back([&] { d.EndDialog(2); });
    driver->RunModal(d, steps);
    EXPECT_GE(d.periods.size(), 2u);
    EXPECT_EQ(d.periods[0], 3u);
}

TEST_F(DialogTest, MalformedTemplateFileIsRefused) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(ORBISCA_TEST_HOME) / "dialog-program";
    fs::create_directories(folder / "dialogs");
    std::ofstream(folder / "dialogs" / "77.dlg") << "77 100 50 \"x\"\nButton 1 2 3 4 5 \"OK\"\nCombo 2 0 0 1 1 \"\"\n";
    // The file name says 78 and the header says 79, so the id inside is compared with the id asked
    // for.
    std::ofstream(folder / "dialogs" / "78.dlg") << "79 100 50 \"x\"\n";
    const char* saved = std::getenv("ORBISCA_PROGRAM_DIR");
    // The value is copied before setenv runs, because setenv may make the pointer from getenv
    // invalid.
    const std::string program = saved ? saved : "";
    setenv("ORBISCA_PROGRAM_DIR", folder.c_str(), 1);
    CDialogSprite bad, other, missing;
    plat::Rect rect{};
    EXPECT_EQ(bad.CreateFromTemplate(77, rect), 0);
    EXPECT_EQ(other.CreateFromTemplate(78, rect), 0);
    // No 79.dlg was written; the 79 inside 78.dlg must not stand in for it.
    EXPECT_EQ(missing.CreateFromTemplate(79, rect), 0);
    setenv("ORBISCA_PROGRAM_DIR", program.c_str(), 1);
    // The error text gives file, line and reason, so a broken template can be found without a
    // debugger.
    EXPECT_NE(plat::ToUtf8(bad.LastError()).find("77.dlg:3: unknown class \"Combo\""), std::string::npos)
        << plat::ToUtf8(bad.LastError());
    EXPECT_NE(plat::ToUtf8(other.LastError()).find("78.dlg: holds template 79"), std::string::npos);
    EXPECT_NE(plat::ToUtf8(missing.LastError()).find("79.dlg: cannot be read"), std::string::npos);
    // A refused template must not leave a half-built dialog registered with the window.
    EXPECT_FALSE(window->IsTopLevelSprite(&bad));
}

// Counts a worker's messages and ends after the last one.
class CCountingDialog : public CDialogSprite {
public:
    int32_t OnSpriteMessage(SpriteMessage* message) override {
        // The count rises only for the worker's code, since && stops before ++count for other
        // messages. The 200th one ends the dialog.
        if (message->code == 0x6161 && ++count == kMessages)
            EndDialog(1);
        if (message->code == SM_DIALOG_TIMER)
            ++ticks;
        return CDialogSprite::OnSpriteMessage(message);
    }
    static constexpr int kMessages = 200;
    // A plain int is enough: messages are handled by the modal loop's thread, and the worker only
    // posts.
    int count = 0;
    int ticks = 0;
};

// The render thread fades and draws the dialog and a worker posts to it while
// its loop runs on this thread; under the thread sanitizer this shows that
// they share nothing unguarded.
TEST(DialogThreads, ModalLoopWithTheRenderThreadAndAWorker) {
    setenv("ORBISCA_DPI", "96", 1);
    SetAnimationSetting(1);
    plat::CHeadlessWindow wnd(HeadlessOfSize(800, 600));
    auto window = std::make_unique<CRenderWindow>();
    plat::WindowOptions options;
    options.width = 800;
    options.height = 600;
    ASSERT_TRUE(window->Create(&wnd, options));
    window->SetReady(true);
    {
        // The inner scope destroys the dialog while the window it belongs to still exists.
        CCountingDialog d;
        d.m_nFramePeriod = 2;
        plat::Rect rect{};
        ASSERT_EQ(d.CreateFromTemplate(154, rect), 1);
        // The worker starts before the loop, so its first messages may already be waiting when
        // RunModal begins.
        std::thread worker([&d] {
            for (int i = 0; i < CCountingDialog::kMessages; ++i) {
                CSprite::PostSpriteMessageTo(&d, 0x6161, uint64_t(i), 0);
                // 200 pauses of at least 500 microseconds spread the posts over 100 ms or more, so
                // they overlap with the fade and the drawing.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        EXPECT_EQ(d.RunModal(), 1);
        // The worker holds a reference to the dialog, so it must be finished before the scope
        // closes. Leaving a std::thread unjoined would also end the program.
        worker.join();
        // The dialog ends only on the last message, so a lost one would keep the loop running
        // instead of giving a smaller count.
        EXPECT_EQ(d.count, CCountingDialog::kMessages);
        EXPECT_EQ(DialogLayerCounter(), 160);
    }
    // The render window goes first, while the headless window it was created on is still alive.
    window.reset();
    unsetenv("ORBISCA_DPI");
}

}  // namespace
}  // namespace uitest
