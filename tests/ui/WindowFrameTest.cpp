// The window frame, the focus frame and the base layer on the headless window.
#include <gtest/gtest.h>

#include <cstring>

#include "UiTestSupport.h"
#include "support/RecordingWindow.h"
#include "support/UiDriver.h"
#include "ui/DialogBaseLayer.h"
#include "ui/FocusIndicate.h"
#include "ui/WindowFrame.h"
#include "platform/Cursor.h"
#include "ui/resources/UIResources.h"

namespace {

using uitest::CRecordingWindow;
using uitest::CUiDriver;

// Zones are numbered by row and column as 4 * row + column, so the bottom right corner is 4 * 2 +
// 2 = 10. The bands differ by a pixel: the left and top ones cover 0 to 7, while the right one
// starts at 1193 of 1200 and the bottom one at 793 of 800, seven pixels each.
TEST(FrameZones, ZoneOfAPointOfTheFrame) {
    const struct {
        plat::Point p;
        int32_t zone;
    } cases[] = {
        {{0, 0}, 0},     {{7, 7}, 0},      {{8, 8}, 5},     {{600, 0}, 1},   {{1192, 0}, 1},  {{1193, 0}, 2},
        {{0, 400}, 4},   {{1199, 400}, 6}, {{0, 799}, 8},   {{600, 793}, 9}, {{600, 792}, 5}, {{1199, 799}, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFrame::ZoneAt(c.p, 1200, 800), c.zone) << c.p.x << "," << c.p.y;
}

// An edge follows the cursor only while the result stays wider than 980 and higher than 610. For
// the top edge, a cursor at 189 leaves 800 - 189 = 611 and is taken, while 190 leaves 610 and is
// refused. A corner moves both of its edges, and zone 5 changes nothing.
TEST(FrameZones, DragEffects) {
    const plat::Rect window{0, 0, 1200, 800};
    const struct {
        int32_t zone;
        plat::Point cursor;
        plat::Rect expected;
    } cases[] = {
        {6, {1100, 400}, {0, 0, 1100, 800}},
        {6, {981, 400}, {0, 0, 981, 800}},
        {6, {980, 400}, {0, 0, 1200, 800}},  // would leave 980 wide: the edge stays
        {4, {219, 400}, {219, 0, 1200, 800}},
        {4, {220, 400}, {0, 0, 1200, 800}},
        {1, {0, 189}, {0, 189, 1200, 800}},
        {1, {0, 190}, {0, 0, 1200, 800}},
        {9, {0, 611}, {0, 0, 1200, 611}},
        {9, {0, 610}, {0, 0, 1200, 800}},
        {10, {1100, 700}, {0, 0, 1100, 700}},
        {0, {100, 100}, {100, 100, 1200, 800}},
        {0, {300, 250}, {0, 0, 1200, 800}},
        {2, {1100, 100}, {0, 100, 1100, 800}},
        {8, {100, 700}, {100, 0, 1200, 700}},
        {5, {500, 500}, {0, 0, 1200, 800}},
        {3, {300, 200}, {250, 190, 1450, 990}},
    };
    for (const auto& c : cases) {
        // The last argument is the grip, which matters for zone 3, the move: cursor (300, 200)
        // less grip (50, 10) puts the corner at (250, 190), and the size stays 1200 x 800, giving
        // 1450 and 990 for the far edges.
        const plat::Rect r = CFrame::DragRect(c.zone, window, c.cursor, plat::Point{50, 10});
        EXPECT_EQ(r.left, c.expected.left) << "zone " << c.zone;
        EXPECT_EQ(r.top, c.expected.top) << "zone " << c.zone;
        EXPECT_EQ(r.right, c.expected.right) << "zone " << c.zone;
        EXPECT_EQ(r.bottom, c.expected.bottom) << "zone " << c.zone;
    }
    // Dragged on to the left, the right edge stops at the last width above 980.
    plat::Rect r = window;
    // Each result is the start of the next step, as in a real drag. 1100 down to 981 are accepted
    // in turn; 980, 900 and 500 are refused and leave the edge where the last accepted step put
    // it.
    for (int32_t x : {1100, 1000, 985, 981, 980, 900, 500})
        r = CFrame::DragRect(6, r, plat::Point{x, 400}, {});
    EXPECT_EQ(r.right, 981);
    EXPECT_EQ(CFrame::ZoneCursor(6), plat::IDC_SIZEWE);
    EXPECT_EQ(CFrame::ZoneCursor(0), plat::IDC_SIZENWSE);
    EXPECT_EQ(CFrame::ZoneCursor(8), plat::IDC_SIZENESW);
    // Zone 3 has no size cursor of its own, which is reported as 0.
    EXPECT_EQ(CFrame::ZoneCursor(3), 0);
}

// Opens a 1200 x 800 recording window that makes its own shared sprites, and drives it through a
// CUiDriver. The tests reach into the frame, its buttons and the focus frame directly.
class FrameTest : public uitest::WindowFixture {
protected:
    void SetUp() override {
        // Both settings must be in place before OpenWindow, which reads them while building the
        // window. Without the shared sprites the cast to CFrame below would have no frame to find.
        sharedSprites = true;
        makeWindow = [] { return std::make_unique<CRecordingWindow>(); };
        OpenWindow(1200, 800);
        driver = std::make_unique<CUiDriver>(*wnd, *window);
        frame = dynamic_cast<CFrame*>(window->m_pFrame.get());
        ASSERT_NE(frame, nullptr);
    }
    void TearDown() override {
        // The driver was built on references to both windows, so it goes before the base class
        // destroys them.
        driver.reset();
        WindowFixture::TearDown();
    }
    // The unchecked cast holds because makeWindow in SetUp produces a CRecordingWindow.
    CRecordingWindow& Recording() { return static_cast<CRecordingWindow&>(*window); }
    // Whether the button shows the skin picture of that name.
    static bool ShowsPicture(const CSButton& button, const char16_t* name) {
        OwnedBitmap32 expected;
        // Sizes are compared before the bytes, so memcmp never reads past the smaller picture. A
        // picture that fails to load counts as not shown.
        if (!LoadSkinPicture(&expected, name) || expected.byteSize != button.m_image.byteSize)
            return false;
        return std::memcmp(expected.pixels, button.m_image.pixels, expected.byteSize) == 0;
    }

    std::unique_ptr<CUiDriver> driver;
    CFrame* frame = nullptr;
};

// The three buttons sit 25 pixels apart from the right edge: 1200 - 25 = 1175, then 1150 and 1125.
// The frame reports content along its border and in the title band but not in the middle, which is
// left to whatever lies beneath.
TEST_F(FrameTest, FrameFillsTheWindowWithItsButtonsAtTheRight) {
    EXPECT_EQ(frame->Width(), 1200);
    EXPECT_EQ(frame->Height(), 800);
    EXPECT_EQ(frame->m_close.m_rect.left, 1175);
    EXPECT_EQ(frame->m_maximise.m_rect.left, 1150);
    EXPECT_EQ(frame->m_minimise.m_rect.left, 1125);
    EXPECT_TRUE(frame->HasContentIn(plat::Rect{0, 100, 5, 200}));
    EXPECT_TRUE(frame->HasContentIn(plat::Rect{100, 10, 200, 70}));
    EXPECT_FALSE(frame->HasContentIn(plat::Rect{100, 100, 200, 200}));
    EXPECT_EQ(driver->Find(CFrame::kCloseId), &frame->m_close);
}

TEST_F(FrameTest, TitleDoubleClickTogglesMaximiseAndTheButtonPicture) {
    // The headless window opens maximised, so the first double-click restores it and the second
    // maximises it again. The button shows the action it offers, hence the restore picture while
    // maximised.
    ASSERT_TRUE(wnd->IsMaximized());
    EXPECT_TRUE(ShowsPicture(frame->m_maximise, u"restore.png"));
    const plat::Point title{400, 12};
    driver->MoveTo(title);
    // Two injected clicks at one point, with no time advanced between them, make the double-click.
    wnd->InjectClick(title.x, title.y);
    wnd->InjectClick(title.x, title.y);
    EXPECT_FALSE(wnd->IsMaximized());
    EXPECT_EQ(frame->m_bMaximised, 0);
    EXPECT_TRUE(ShowsPicture(frame->m_maximise, u"maximal.png"));
    driver->Frames(2);
    const plat::Point again{200, 12};
    driver->MoveTo(again);
    wnd->InjectClick(again.x, again.y);
    wnd->InjectClick(again.x, again.y);
    EXPECT_TRUE(wnd->IsMaximized());
    EXPECT_TRUE(ShowsPicture(frame->m_maximise, u"restore.png"));
}

TEST_F(FrameTest, ButtonsCloseMinimiseAndMaximise) {
    driver->Click(&frame->m_close);
    // The close request is recorded and the window stays usable, so the same window can serve the
    // two remaining buttons.
    EXPECT_EQ(Recording().closes, 1);
    driver->Frames(2);
    driver->Click(&frame->m_maximise);
    EXPECT_FALSE(wnd->IsMaximized());
    driver->Frames(2);
    driver->Click(&frame->m_minimise);
    EXPECT_TRUE(wnd->IsMinimized());
}

TEST_F(FrameTest, TitleDragMovesTheRestoredWindow) {
    // The message the maximise button would send is handed straight to the frame. The window must
    // be restored first, since the size cursors and the drag below are checked on a window that is
    // not maximised.
    SpriteMessage restore{nullptr, frame, SM_COMMAND, 0, CFrame::kMaximiseId, 0};
    frame->OnSpriteMessage(&restore);
    ASSERT_FALSE(wnd->IsMaximized());
    // Restored, the edges show the size cursors; the title band none.
    const plat::Point client = wnd->ClientSize();
    driver->MoveTo({client.x - 3, client.y / 2});
    EXPECT_EQ(wnd->GetCursor(), plat::CCursor::System(plat::IDC_SIZEWE));
    // Two pixels in from both edges falls within the seven-pixel bands on the right and at the
    // bottom, so this is the corner zone 10.
    driver->MoveTo({client.x - 2, client.y - 2});
    EXPECT_EQ(wnd->GetCursor(), plat::CCursor::System(plat::IDC_SIZENWSE));
    EXPECT_EQ(frame->m_nDragZone, 10);
    const plat::Rect before = wnd->GetWindowRect();
    driver->MoveTo({300, 10});
    // Row 10 lies below the eight rows of the top edge, so the press grabs the title rather than
    // starting a resize. The cursor then travels (40, 20), and the window must shift by just that
    // much with its width unchanged.
    driver->Press({300, 10});
    driver->MoveTo({340, 30});
    const plat::Rect after = wnd->GetWindowRect();
    EXPECT_EQ(after.left, before.left + 40);
    EXPECT_EQ(after.top, before.top + 20);
    EXPECT_EQ(after.Width(), before.Width());
    driver->Release({340, 30});
    EXPECT_EQ(frame->m_bDragging, 0);
}

// The values fit a step of 12 a frame: 255 - 18 * 12 = 39. A nineteenth full step would give 27,
// so the fade stops at its floor of 32 and stays there on later frames.
TEST_F(FrameTest, FocusBadgeFadesFromFullTo32In19Frames) {
    auto target = AddSprite(plat::Rect{100, 100, 300, 300}, 10, uitest::Bgra(0, 0, 255, 255), true);
    auto* focus = dynamic_cast<CSFocusIndicate*>(window->m_pFocusFrame.get());
    ASSERT_NE(focus, nullptr);
    window->SetFocusSprite(target.get(), true);
    EXPECT_EQ(focus->m_nAlpha.load(), 255);
    driver->Frames(18);
    EXPECT_EQ(focus->m_nAlpha.load(), 39);
    driver->Frames(1);
    EXPECT_EQ(focus->m_nAlpha.load(), 32);
    driver->Frames(3);
    EXPECT_EQ(focus->m_nAlpha.load(), 32);
    // The badge lies at (1, 1) of the focus frame.
    std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
    const Bitmap32& back = focus->m_backBuffer;
    // ORing the pixels together gives a nonzero result as soon as one pixel of the badge area has
    // been drawn.
    uint32_t covered = 0;
    for (uint32_t y = 0; y < focus->m_badge.height; ++y)
        for (uint32_t x = 0; x < focus->m_badge.width; ++x)
            covered |= back.Row32(y + 1)[x + 1];
    EXPECT_NE(covered, 0u);
}

// A 40 x 40 sprite still gets a visible focus frame of its own size, but its back buffer stays
// wholly zero because no badge is drawn into it.
TEST_F(FrameTest, NoBadgeOnSmallSpritesAndNoneAfterAClickOnADialog) {
    auto small = AddSprite(plat::Rect{100, 100, 140, 140}, 10, uitest::Bgra(0, 0, 255, 255), true);
    auto* focus = dynamic_cast<CSFocusIndicate*>(window->m_pFocusFrame.get());
    window->SetFocusSprite(small.get(), true);
    driver->Frames(1);
    EXPECT_TRUE(focus->m_bVisible.load());
    EXPECT_EQ(focus->Width(), 40);
    {
        std::lock_guard<plat::CRecursiveLock> g(window->FrameLock());
        const Bitmap32& back = focus->m_backBuffer;
        ASSERT_TRUE(back.HasPixels());
        // Indexing from row 0 across the whole buffer relies on the rows lying one after another
        // without padding.
        for (uint32_t i = 0; i < back.width * back.height; ++i)
            ASSERT_EQ(back.Row32(0)[i], 0u);
    }
    auto dialog = AddSprite(plat::Rect{300, 300, 600, 500}, 10, uitest::Bgra(0, 255, 0, 255), true);
    // The flag has to be set before the focus moves, as it decides the outcome: with the second
    // argument false, a dialog gets alpha 0 while an ordinary sprite goes straight to the floor of
    // 32, with no fade from 255.
    dialog->m_nFlags |= SF_DIALOG;
    window->SetFocusSprite(dialog.get(), false);
    EXPECT_EQ(focus->m_nAlpha.load(), 0);
    window->SetFocusSprite(small.get(), false);
    EXPECT_EQ(focus->m_nAlpha.load(), 32);
    // The focus frame hides itself when its sprite goes out of view.
    small->SetVisible(false);
    driver->Frames(1);
    EXPECT_FALSE(focus->m_bVisible.load());
}

TEST_F(FrameTest, BaseLayerIsAHalfBrightGreyCopy) {
    auto* base = dynamic_cast<CDialogBaseLayer*>(window->m_pBaseLayer.get());
    ASSERT_NE(base, nullptr);
    OwnedBitmap32 image;
    image.Create(4, 2);
    for (uint32_t i = 0; i < 8; ++i)
        image.Row32(0)[i] = uitest::Bgra(10, 200, 100, 7);
    base->SetImage(&image);
    ASSERT_EQ(base->m_backBuffer.width, 4u);
    // Green, red and blue weigh 6, 3 and 1 tenths, and dividing by 20 instead of 10 halves the
    // brightness: (1200 + 300 + 10) / 20 = 75 after truncation. The source alpha of 7 plays no
    // part; the copy is opaque.
    const uint32_t g = (6 * 200 + 3 * 100 + 10) / 20;
    EXPECT_EQ(base->m_backBuffer.Row32(1)[3], uitest::Bgra(uint8_t(g), uint8_t(g), uint8_t(g), 255));
    OwnedBitmap32 empty;
    // An image without pixels leaves the earlier copy in place, so the width is still 4.
    base->SetImage(&empty);
    EXPECT_EQ(base->m_backBuffer.width, 4u);
}

TEST_F(FrameTest, MissingSkinPictureFailsTheWindow) {
    // Another frame whose title picture cannot be found.
    struct CNoTitle : CFrame {
        // Returning false from OnCreate is how a frame reports that it could not be set up; the
        // window's Create must pass that failure on.
        bool OnCreate() override { return false; }
    };
    // Declared before the render window, so it is destroyed after it.
    auto other = std::make_unique<plat::CHeadlessWindow>(uitest::HeadlessOfSize(1000, 700));
    auto failing = std::make_unique<CRenderWindow>();
    failing->SetRenderThreadEnabled(false);
    failing->m_pFrame = std::make_unique<CNoTitle>();
    EXPECT_FALSE(failing->Create(other.get(), CRenderWindow::DefaultWindowOptions()));
}

}  // namespace
