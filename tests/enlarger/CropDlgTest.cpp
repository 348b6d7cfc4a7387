// The crop dialog and the ratio dialog on the headless window: how the crop
// dialog opens, the handle rules with and without a locked ratio, the fit
// into the picture, the move, the refusal of a zero ratio, the preset menu
// and its commands, a refused preset file, and a drag through the window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "enlarger/CropDlg.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "ui/AnimationSetting.h"
#include "ui/controls/Button.h"
#include "ui/controls/CheckBox.h"
#include "ui/controls/Edit.h"
#include "ui/resources/StringTable.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace {

using uitest::CScriptedMessageBoxes;

// 460 x 370 fits the frame of template 211 exactly: one picture pixel per dialog pixel.
constexpr int32_t kW = 460;
constexpr int32_t kH = 370;

// The three colour channels change from column to column and row to row, so a wrong offset shows.
// At 460 x 370 the largest values are 459 * 100 = 45900 and 369 * 150 = 55350, which still fit 16
// bits; a picture of 656 columns or 437 rows would wrap. The assertion leaves only this helper, so
// the caller goes on after a failed Create.
void FillPicture(Bitmap64& picture, uint32_t w, uint32_t h) {
    ASSERT_TRUE(picture.Create(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = picture.Row(y) + 4 * x;
            p[0] = uint16_t(x * 100);
            p[1] = 30000;
            p[2] = uint16_t(y * 150);
            p[3] = 0xFFFF;
        }
}

bool Equal(const plat::Rect& a, const plat::Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives the sides in the order left, top, right, bottom, such as "0,94,321,275", because the bare
// result of Equal would not tell which side is off.
std::string Show(const plat::Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The member order matters: folder is built first, dataDir takes its path, and dataEnv then points
// the program's data folder there. The preset files of a test so land in its own temporary folder.
// Destruction runs the other way, and the environment is put back before the folder goes.
class CropDialogTest : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        FillPicture(picture, kW, kH);
    }
    void TearDown() override {
        // The setting lives outside the fixture, so it has to be put to 1 here or later tests in
        // the same process would run with 0.
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
    }

    // Built from its template and initialised as RunModal does, not yet run.
    std::unique_ptr<CCropDlg> Open() {
        // The picture and the ratio go in before OnInitDialog, which refuses to open without a
        // picture and fills the ratio edits. The checks are EXPECT because gtest's ASSERT cannot
        // be used in a function that returns a value.
        auto d = std::make_unique<CCropDlg>();
        plat::Rect rect{};
        EXPECT_EQ(d->CreateFromTemplate(CCropDlg::kTemplateId, rect), 1) << plat::ToUtf8(d->LastError());
        d->m_pPicture = &picture;
        d->m_nRatioWidth = kW;
        d->m_nRatioHeight = kH;
        EXPECT_TRUE(d->OnInitDialog());
        return d;
    }
    // Turns picture pixels into dialog coordinates by adding the corner of the picture's frame. No
    // scale is needed, since the picture fills the frame one to one. Points outside the picture
    // are allowed and are used to drag past its edges.
    plat::Point At(const CCropDlg& d, int32_t x, int32_t y) const {
        return plat::Point{d.m_pictureRect.left + x, d.m_pictureRect.top + y};
    }
    std::u16string Text(CCropDlg& d, int32_t id) {
        char16_t buffer[64] = {};
        d.GetControl(id)->GetValue(buffer, 64);
        return buffer;
    }
    // Sets the controls only. The handler of the lock box is a separate step, so a test that needs
    // it sends SM_CHECK_TOGGLED afterwards.
    void SetRatio(CCropDlg& d, bool lock, const char16_t* w, const char16_t* h) {
        d.GetControl(CLockRatioDlg::kLockBox)->SetValue(lock ? u"1" : u"0");
        d.GetControl(CLockRatioDlg::kRatioWidthEdit)->SetValue(w);
        d.GetControl(CLockRatioDlg::kRatioHeightEdit)->SetValue(h);
    }
    // Calls the handler directly, so its effects can be checked as soon as this returns, with no
    // message loop running.
    static void Message(CLockRatioDlg& d, uint32_t code, uint64_t wparam) {
        SpriteMessage m;
        m.code = code;
        m.wparam = wparam;
        m.target = &d;
        d.OnSpriteMessage(&m);
    }
    std::u16string PresetFile() const { return plat::FromUtf8(dataDir + "/lockratio.set"); }

    TempFolder folder;
    std::string dataDir = folder.Path() + "/data";
    ScopedEnv dataEnv{"ORBISCA_DATA_DIR", dataDir};
    OwnedBitmap64 picture;
    CScriptedMessageBoxes boxes;
};

TEST_F(CropDialogTest, OpensOverTheWholePictureUnlockedWithItsRatio) {
    auto d = Open();
    EXPECT_EQ(d->m_pictureRect.Width(), kW);
    EXPECT_EQ(d->m_pictureRect.Height(), kH);
    EXPECT_TRUE(Equal(d->m_crop, plat::Rect{0, 0, kW, kH}));
    EXPECT_EQ(Text(*d, CLockRatioDlg::kRatioWidthEdit), u"460");
    EXPECT_EQ(Text(*d, CLockRatioDlg::kRatioHeightEdit), u"370");
    EXPECT_EQ(Text(*d, CLockRatioDlg::kLockBox), u"0");
    EXPECT_EQ(d->GetControl(CLockRatioDlg::kRatioWidthEdit)->m_bEnabled, 0);
    EXPECT_EQ(static_cast<CSButton*>(d->GetControl(CLockRatioDlg::kPresetButton))->m_bDropMark, 1);
    // Moving needs a smaller rectangle; the handles answer.
    EXPECT_EQ(d->HitTest(At(*d, 200, 200)), -1);
    EXPECT_EQ(d->HitTest(At(*d, 1, 2)), 0);
    // The point is three rows below the picture, so a handle's hit area reaches past the edge it
    // sits on.
    EXPECT_EQ(d->HitTest(At(*d, kW / 2, kH + 3)), 6);
    EXPECT_EQ(d->HitTest(At(*d, kW - 2, kH - 4)), 7);
    // Nothing is darkened yet.
    EXPECT_EQ(d->m_display.Row32(5)[5], d->m_base.Row32(5)[5]);

    // Without a picture the dialog does not open.
    CCropDlg empty;
    plat::Rect rect{};
    ASSERT_EQ(empty.CreateFromTemplate(CCropDlg::kTemplateId, rect), 1);
    EXPECT_FALSE(empty.OnInitDialog());
}

TEST_F(CropDialogTest, HandlesFollowTheirRulesAndStayInThePicture) {
    struct Case {
        const char* what;
        plat::Rect start;
        bool lock;
        // Kept as text because it goes through the edits. 4000000000 is above the signed 32-bit
        // limit of 2147483647 but below the unsigned one of 4294967295, so the ratio must be read
        // as unsigned and multiplied in a wider type.
        const char16_t* ratioW;
        const char16_t* ratioH;
        plat::Point press;  // picture pixels
        plat::Point to;
        plat::Rect expected;
    };
    // The two moves show the clamping. From (200,200) to (-50,10) is -250,-190, which would put
    // the corner at (-150,-90); it is held at (0,0) and the size stays 200 x 200. From (150,150)
    // to (460,370) is +310,+220, which would put the corner at (410,320); it is held at 460 - 200
    // = 260 and 370 - 200 = 170.
    const Case cases[] = {
        // Stops 5 pixels before the far edges, one interpolation step behind.
        {"top-left past bottom-right", {0, 0, kW, kH}, false, u"1", u"1", {0, 0}, {kW + 40, kH + 40},
         {454, 364, kW, kH}},
        // 320 wide at 16:9 is 180 high around the old centre row 185.
        {"right handle locked 16:9", {0, 0, kW, kH}, true, u"16", u"9", {kW, kH / 2}, {320, 185},
         {0, 94, 321, 275}},
        // The locked 1:2 rectangle would reach above the picture: the last fitting step.
        {"top-left locked 1:2 outside", {100, 100, 300, 300}, true, u"1", u"2", {100, 100}, {0, 0},
         {41, 0, 300, 300}},
        {"a move stops at the edge", {100, 100, 300, 300}, false, u"1", u"1", {200, 200}, {-50, 10},
         {0, 0, 200, 200}},
        {"a move keeps the size at the far edge", {100, 100, 300, 300}, false, u"1", u"1", {150, 150}, {kW, kH},
         {260, 170, kW, kH}},
        // A huge ratio: the width is held to the picture, no overflow.
        {"bottom handle, ratio 4000000000:1", {0, 0, kW, kH}, true, u"4000000000", u"1", {kW / 2, kH}, {230, 200},
         {0, 0, kW, 201}},
    };
    for (const Case& c : cases) {
        // A new dialog for each case, so no crop, ratio or drag state carries over from the one
        // before.
        auto d = Open();
        d->SetCrop(c.start);
        SetRatio(*d, c.lock, c.ratioW, c.ratioH);
        d->OnLButtonDown(At(*d, c.press.x, c.press.y), 0);
        // -1 means that no drag is running. A press that missed its handle would leave the crop at
        // its start, so the test stops here instead of reporting a wrong rectangle.
        ASSERT_NE(d->m_nDragMode, -1) << c.what;
        // A single move covers the whole distance, so the result depends on the dialog walking the
        // points in between and keeping the last rectangle that its rules accept.
        d->OnMouseMove(At(*d, c.to.x, c.to.y), 0);
        d->OnLButtonUp(At(*d, c.to.x, c.to.y), 0);
        EXPECT_EQ(d->m_nDragMode, -1) << c.what;
        EXPECT_TRUE(Equal(d->m_crop, c.expected)) << c.what << ": " << Show(d->m_crop);
        EXPECT_TRUE(boxes.boxes.empty()) << c.what;
    }
}

TEST_F(CropDialogTest, TheOutsideIsDarkenedAndTheHandlesFollow) {
    auto d = Open();
    d->SetCrop(plat::Rect{100, 50, 300, 250});
    // Column 10 of row 10 lies outside the crop, which begins at column 100 and row 50. Each of
    // the three low bytes is divided by three on its own and rounded down, so 200 becomes 66; the
    // top byte is not compared.
    const uint32_t base = d->m_base.Row32(10)[10], shown = d->m_display.Row32(10)[10];
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ((shown >> (8 * c)) & 0xFF, ((base >> (8 * c)) & 0xFF) / 3);
    EXPECT_EQ(d->m_display.Row32(100)[150], d->m_base.Row32(100)[150]);
    EXPECT_EQ(d->m_handles[7].x, d->m_pictureRect.left + 300);
    // Handle 1 sits in the middle of the top side, at (100 + 300) / 2 = 200.
    EXPECT_EQ(d->m_handles[1].x, d->m_pictureRect.left + 200);
    // 8 stands for the inside of the crop, which moves it. The same kind of point gave -1 while
    // the crop covered the whole picture, because there was no room to move.
    EXPECT_EQ(d->HitTest(At(*d, 200, 150)), 8);
    Frame();  // draws without fault
}

TEST_F(CropDialogTest, AZeroRatioRefusesOkTheLockAndTheDrag) {
    auto d = Open();
    SetRatio(*d, true, u"16", u"0");
    d->OnOK();
    // An end code of 0 means that the dialog has not been ended, so OK was refused.
    EXPECT_EQ(d->m_nEndCode.load(), 0);
    d->OnLButtonDown(At(*d, kW, kH), 0);
    EXPECT_EQ(d->m_nDragMode, -1);
    Message(*d, SM_CHECK_TOGGLED, CLockRatioDlg::kLockBox);
    // One box each from OK, the press on the corner handle and the toggle. SetRatio itself raised
    // none.
    ASSERT_EQ(boxes.boxes.size(), 3u);
    for (const auto& box : boxes.boxes) {
        EXPECT_EQ(box.text, LookupText(u"Valuenotzero"));
        EXPECT_EQ(box.icon, MB_ICON_INFORMATION);
        EXPECT_EQ(box.buttons, MB_BUTTONS_OK);
    }
    // The toggle still follows the box: the edits take input while locked.
    EXPECT_EQ(d->GetControl(CLockRatioDlg::kRatioWidthEdit)->m_bEnabled, 1);
    SetRatio(*d, false, u"16", u"9");
    Message(*d, SM_CHECK_TOGGLED, CLockRatioDlg::kLockBox);
    EXPECT_EQ(d->GetControl(CLockRatioDlg::kRatioHeightEdit)->m_bEnabled, 0);
    d->OnOK();
    EXPECT_EQ(d->m_nEndCode.load(), 1);
}

TEST_F(CropDialogTest, PresetMenuAddsReplacesPicksAndRemoves) {
    auto d = Open();
    SetRatio(*d, false, u"16", u"9");
    // The answers to the name questions, used up in this order, one for each preset added.
    boxes.typed = {u"Wide", u"Square", u"WIDE"};
    Message(*d, SM_MENU_ITEM, CLockRatioDlg::kAddPreset);
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0].maxLength, 30u);
    EXPECT_EQ(boxes.questions[0].initial, u"");
    SetRatio(*d, false, u"1", u"1");
    Message(*d, SM_MENU_ITEM, CLockRatioDlg::kAddPreset);
    SetRatio(*d, false, u"21", u"9");
    Message(*d, SM_MENU_ITEM, CLockRatioDlg::kAddPreset);  // "WIDE" replaces "Wide"

    LockRatioPresets stored;
    // Reads the presets back from the file, which shows that adding stores them at once, before
    // any OK.
    ASSERT_TRUE(stored.Load());
    ASSERT_EQ(stored.m_presets.size(), 2u);
    // Names are matched without regard to case, and the replaced preset keeps its place: "WIDE"
    // with 21:9 takes over entry 0 and the count stays at two.
    EXPECT_EQ(stored.m_presets[0].ratioWidth, 21u);

    d->FillPresetMenu();  // sorted: Square, Wide; a separator; the two commands
    ASSERT_EQ(d->m_presetMenu.ItemCount(), 5u);
    EXPECT_EQ(plat::StrCompare(d->m_presetMenu.Item(0)->caption, u"Square"), 0);
    // Command ids count from 1 in the sorted order, not in the stored one. "Wide" is entry 0 in
    // the file but the second item in the menu, so its id is 2.
    EXPECT_EQ(d->m_presetMenu.Item(1)->commandId, 2u);
    EXPECT_EQ(d->m_presetMenu.Item(2)->separator, 1);
    EXPECT_EQ(d->m_presetMenu.Item(3)->commandId, CLockRatioDlg::kAddPreset);
    EXPECT_EQ(d->m_presetMenu.Item(4)->commandId, CLockRatioDlg::kRemovePreset);

    Message(*d, SM_MENU_ITEM, 2);  // "Wide" in the sorted order: locks 21:9
    EXPECT_EQ(Text(*d, CLockRatioDlg::kRatioWidthEdit), u"21");
    EXPECT_EQ(Text(*d, CLockRatioDlg::kLockBox), u"1");
    EXPECT_TRUE(Equal(d->m_crop, plat::Rect{0, 0, kW, kH}));  // until the next drag

    SetRatio(*d, true, u"1", u"1");
    // The preset to remove is found by the ratio in the edits; no name is given. 1:1 matches
    // "Square".
    Message(*d, SM_MENU_ITEM, CLockRatioDlg::kRemovePreset);  // by ratio: "Square"
    ASSERT_TRUE(stored.Load());
    ASSERT_EQ(stored.m_presets.size(), 1u);
    EXPECT_EQ(stored.m_presets[0].ratioWidth, 21u);
}

TEST_F(CropDialogTest, PastOneHundredPresetsEveryPresetAndBothCommandsKeepTheirItems) {
    LockRatioPresets many;
    ASSERT_TRUE(many.ResolvePath());
    // The padded names sort in number order, so preset i has the menu id i + 1 and the ratio i + 1
    // to 1. P100 is therefore item 100 with id 101 and width 101.
    for (int i = 0; i < 103; ++i)
        many.AddOrReplace(plat::Format(u"P%03d", i).c_str(), uint32_t(i + 1), 1);
    ASSERT_TRUE(many.Save());
    auto d = Open();
    d->FillPresetMenu();  // 103 presets, a separator, Add, Remove
    ASSERT_EQ(d->m_presetMenu.ItemCount(), 106u);
    EXPECT_EQ(plat::StrCompare(d->m_presetMenu.Item(100)->caption, u"P100"), 0);
    // Items 0 to 102 are the presets and 103 is the separator. With this many presets the ids of
    // the two commands must stay clear of those of the presets, or picking one would start a
    // command.
    EXPECT_EQ(d->m_presetMenu.Item(104)->commandId, CLockRatioDlg::kAddPreset);
    EXPECT_EQ(d->m_presetMenu.Item(105)->commandId, CLockRatioDlg::kRemovePreset);
    Message(*d, SM_MENU_ITEM, 101);  // P100 is picked, no name is asked for
    EXPECT_TRUE(boxes.questions.empty());
    EXPECT_EQ(Text(*d, CLockRatioDlg::kRatioWidthEdit), u"101");
    EXPECT_EQ(Text(*d, CLockRatioDlg::kLockBox), u"1");
    SetRatio(*d, true, u"3", u"1");
    Message(*d, SM_MENU_ITEM, CLockRatioDlg::kRemovePreset);  // removes the preset of 3:1
    EXPECT_EQ(d->m_presets.m_presets.size(), 102u);
    // 3:1 belonged to P002, so the later presets move up by one: P003 now has id 3 and P102 has id
    // 102, with width 103. The id is looked up in the shortened list.
    Message(*d, SM_MENU_ITEM, 102);  // with P002 gone the 102nd is P102
    EXPECT_EQ(Text(*d, CLockRatioDlg::kRatioWidthEdit), u"103");
}

TEST_F(CropDialogTest, ARefusedPresetFileKeepsBothDialogsFromOpening) {
    LockRatioPresets presets;
    ASSERT_TRUE(presets.ResolvePath());
    const uint8_t bytes[] = {73, 0};
    ASSERT_TRUE(plat::WriteFileAtomic(PresetFile(), bytes, sizeof bytes));
    CCropDlg crop;
    plat::Rect rect{};
    ASSERT_EQ(crop.CreateFromTemplate(CCropDlg::kTemplateId, rect), 1);
    crop.m_pPicture = &picture;
    // RunModal gives 0 when the initialisation fails. The empty modal stack below shows that
    // neither dialog stayed registered with the window.
    EXPECT_EQ(crop.RunModal(), 0);
    CLockRatioDlg ratio;
    rect = {};
    ASSERT_EQ(ratio.CreateFromTemplate(CLockRatioDlg::kTemplateId, rect), 1);
    EXPECT_EQ(ratio.RunModal(), 0);
    EXPECT_TRUE(window->ModalStack().empty());
}

TEST_F(CropDialogTest, ADragThroughTheWindowAndOk) {
    CCropDlg d;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CCropDlg::kTemplateId, rect), 1);
    d.m_pPicture = &picture;
    d.m_nRatioWidth = kW;
    d.m_nRatioHeight = kH;
    // Worked out inside the steps, not before them, because the picture's frame in the dialog is
    // set only when RunModal initialises it.
    auto client = [&](int32_t x, int32_t y) { return driver->ClientPoint(&d, At(d, x, y)); };
    // The corner (460,370) grabs handle 7, and the drag ends at (300,200). Control 1 is OK, which
    // gives the end code 1 and leaves the crop readable in the dialog after it has closed.
    const int32_t code = driver->RunModal(
        d, {[&] { driver->MoveTo(client(kW, kH)); },
            [&] { driver->Press(client(kW, kH)); },
            [&] { driver->MoveTo(client(300, 200)); },
            [&] { driver->Release(client(300, 200)); },
            [&] { driver->Click(d.GetControl(1)); }});
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(Equal(d.m_crop, plat::Rect{0, 0, 300, 201})) << Show(d.m_crop);
}

TEST_F(CropDialogTest, TheRatioDialogReturnsItsLockAndRatio) {
    CLockRatioDlg d;
    plat::Rect rect{};
    ASSERT_EQ(d.CreateFromTemplate(CLockRatioDlg::kTemplateId, rect), 1);
    const int32_t code = driver->RunModal(
        d, {[&] {
                d.GetControl(CLockRatioDlg::kLockBox)->SetValue(u"1");
                d.GetControl(CLockRatioDlg::kRatioWidthEdit)->SetValue(u"4");
                d.GetControl(CLockRatioDlg::kRatioHeightEdit)->SetValue(u"3");
            },
            [&] { driver->Click(d.GetControl(1)); }});
    EXPECT_EQ(code, 1);
    // The values are read from the members after the dialog has ended, so OK must have copied them
    // out of the controls.
    EXPECT_EQ(d.m_bLock, 1);
    EXPECT_EQ(d.m_nRatioWidth, 4u);
    EXPECT_EQ(d.m_nRatioHeight, 3u);
}

}  // namespace
