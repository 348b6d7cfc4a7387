// The list sprite: layout, gliding, hover frames, selection by mouse and
// keys, the rubber band, scrolling to an item, the bordered thumbnail, and a
// scroll drawn and composed from what changed.
#include <gtest/gtest.h>

#include <memory>

#include "ui/RenderWindow.h"
#include "ui/SpriteRegistry.h"
#include "ui/controls/DrawLock.h"
#include "ui/photos/ListSprite.h"
#include "ui/photos/PhotoList.h"
#include "ui/support/ControlsFixture.h"

namespace {

class CRecordingList : public CListSprite {
public:
    int32_t OnSpriteMessage(SpriteMessage* m) override {
        if (m->code == SM_LIST_HOVER)
            hovers.push_back(m->wparam);
        return CListSprite::OnSpriteMessage(m);
    }
    std::vector<uint64_t> hovers;
};

class ListSpriteTest : public uitest::ControlsFixture {
protected:
    CRecordingList* List(int32_t width, int32_t height, int items, int32_t mode = 3) {
        list = std::make_unique<CRecordingList>();
        EXPECT_TRUE(list->Create(page.get(), nullptr, 9, plat::Rect{0, 0, width, height}, 0));
        page->AddChild(list.get());
        for (int i = 0; i < items; ++i)
            EXPECT_EQ(list->AddItem(u"item", nullptr, uint64_t(i)), i);
        list->m_random = [] { return 0; };
        list->SetRect(0, 0, width, height);
        list->SetViewMode(mode);
        list->Relayout(true);
        return list.get();
    }
    void TearDown() override {
        if (list)
            list->Detach();
        list.reset();
        ControlsFixture::TearDown();
    }
    std::vector<int> Selected() const {
        std::vector<int> out;
        for (int32_t i = 0; i < list->ItemCount(); ++i)
            if (list->Item(i)->m_bSelected)
                out.push_back(i);
        return out;
    }
    // The centre of an item's cell in list coordinates.
    plat::Point CellCentre(int32_t i) const {
        const CListItem* item = list->Item(i);
        return {item->m_nX - list->m_nScrollX + item->m_nWidth / 2, item->m_nY - list->m_nScrollY + item->m_nHeight / 2};
    }
    void Click(int32_t i, uint32_t flags = 0) {
        const plat::Point p = CellCentre(i);
        list->OnLButtonDown(p, flags);
        list->OnLButtonUp(p, flags);
    }
    std::vector<uitest::Event> Posted() {
        driver->Frames(1);
        std::vector<uitest::Event> out;
        for (const uitest::Event& e : page->Of("msg"))
            if (e.flags == SM_LIST_SELECT || e.flags == SM_LIST_ACTIVATE)
                out.push_back(e);
        page->events.clear();
        return out;
    }

    std::unique_ptr<CRecordingList> list;
};

TEST_F(ListSpriteTest, ColumnsAndCellsFollowTheWidthAndMode) {
    struct Case {
        int32_t width;
        int32_t mode;
        int32_t columns;
        int32_t cellWidth;
    };
    // 980 pixels hold 8 columns of 110, not 9: the ninth picture would be cut.
    const Case cases[] = {{1000, 3, 9, 110}, {980, 3, 8, 110}, {985, 3, 9, 110}, {100, 3, 1, 110},
                          {1000, 4, 4, 210}, {834, 4, 3, 210}, {1000, 2, 4, 240}, {300, 1, 1, 298},
                          {2, 1, 7, 1}};
    for (const Case& c : cases) {
        List(c.width, 400, 20, c.mode);
        EXPECT_EQ(list->m_nColumns, c.columns) << c.width << " mode " << c.mode;
        EXPECT_EQ(list->m_nCellWidth, c.cellWidth) << c.width << " mode " << c.mode;
        const int32_t rows = (20 + c.columns - 1) / c.columns;
        EXPECT_EQ(list->m_nContentHeight, rows * list->m_nCellHeight);
        driver->Frames(1);  // a list 2 pixels wide draws too
    }
}

TEST_F(ListSpriteTest, OneAxisMovesJumpAndDiagonalOnesGlide) {
    List(1000, 600, 12);
    list->Relayout(true);
    // Narrower: 4 columns; item 9 moves diagonally. Item 3 is sent along its row.
    list->SetRect(0, 0, 450, 600);
    CListItem* same = list->Item(3);
    same->m_nX = 900;
    CListItem* diagonal = list->Item(9);
    const int32_t x0 = diagonal->m_nX, y0 = diagonal->m_nY;
    ASSERT_NE(x0, diagonal->m_nTargetX);
    ASSERT_NE(y0, diagonal->m_nTargetY);
    EXPECT_GT(list->AnimatePositions(), 0);
    EXPECT_EQ(same->m_nX, same->m_nTargetX);
    // r = 0: (3 x + 8 target) / 11.
    EXPECT_EQ(diagonal->m_nX, (3 * x0 + 8 * diagonal->m_nTargetX) / 11);
    EXPECT_EQ(diagonal->m_nY, (3 * y0 + 8 * diagonal->m_nTargetY) / 11);
    for (int i = 0; i < 20 && list->AnimatePositions() > 0; ++i) {
    }
    EXPECT_EQ(diagonal->m_nX, diagonal->m_nTargetX);
    EXPECT_EQ(diagonal->m_nY, diagonal->m_nTargetY);
}

TEST_F(ListSpriteTest, HoverFrameGrowsToFullOnTheThirteenthStepThenHalves) {
    List(1000, 600, 3);
    list->m_nHovered = 1;
    std::vector<int> seen;
    for (int i = 0; i < 13; ++i) {
        list->AnimateHover(1);
        seen.push_back(list->Item(1)->m_nHoverAlpha);
    }
    EXPECT_EQ(seen[0], 64);
    EXPECT_EQ(seen[1], 78);
    EXPECT_EQ(seen[11], 218);
    EXPECT_EQ(seen[12], 220);
    list->AnimateHover(1);
    EXPECT_EQ(list->Item(1)->m_nHoverAlpha, 220);
    list->m_nHovered = -1;
    list->AnimateHover(1);
    EXPECT_EQ(list->Item(1)->m_nHoverAlpha, 110);
    list->AnimateHover(1);
    EXPECT_EQ(list->Item(1)->m_nHoverAlpha, 55);
    driver->Frames(1);
    EXPECT_EQ(list->hovers, (std::vector<uint64_t>{1, 0}));
}

TEST_F(ListSpriteTest, ClicksWithCtrlAndShift) {
    List(1000, 600, 10);
    Click(2);
    EXPECT_EQ(Selected(), (std::vector<int>{2}));
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].wparam, 2u);
    Click(2);  // already selected: nothing posted
    EXPECT_TRUE(Posted().empty());
    Click(5, CListSprite::kModeKeyCtrl);
    EXPECT_EQ(Selected(), (std::vector<int>{2, 5}));
    Click(2, CListSprite::kModeKeyCtrl);
    EXPECT_EQ(Selected(), (std::vector<int>{5}));
    EXPECT_EQ(Posted().size(), 2u);
    // Shift: up to the nearest earlier selection, else to the next one after.
    Click(8, CListSprite::kModeKeyShift);
    EXPECT_EQ(Selected(), (std::vector<int>{5, 6, 7, 8}));
    Click(0);
    Click(0, CListSprite::kModeKeyCtrl);
    Click(7, CListSprite::kModeKeyCtrl);
    Click(3, CListSprite::kModeKeyShift);
    EXPECT_EQ(Selected(), (std::vector<int>{3, 4, 5, 6, 7}));
    // Single selection only: Ctrl on a selected item is left alone, posting nothing.
    list->m_bMultipleSelection = 0;
    Posted();
    Click(3, CListSprite::kModeKeyCtrl);
    EXPECT_TRUE(Posted().empty());
    Click(9, CListSprite::kModeKeyCtrl);
    EXPECT_EQ(Selected(), (std::vector<int>{9}));
}

TEST_F(ListSpriteTest, RubberBandAfterFortyNinePixelsAndASmallerDragScrolls) {
    List(1000, 300, 40);
    driver->Frames(1);
    const plat::Point start{10, 100};
    list->OnLButtonDown(start, 0);
    list->OnMouseMove({start.x + 49, start.y - 30}, 0);
    EXPECT_EQ(list->m_nPressState.load(), CListSprite::kPressed);
    EXPECT_EQ(list->m_nScrollY, 30);
    list->OnMouseMove({start.x + 300, start.y + 100}, 0);
    EXPECT_EQ(list->m_nPressState.load(), CListSprite::kPressBand);
    EXPECT_FALSE(Selected().empty());
    for (int i : Selected()) {
        const plat::Point c = CellCentre(i);
        EXPECT_TRUE(RectContains(list->m_band, c)) << i;
    }
    list->OnLButtonUp({start.x + 300, start.y + 100}, 0);
    EXPECT_EQ(list->m_nPressState.load(), CListSprite::kPressNone);
    EXPECT_TRUE(Posted().empty());  // a band posts nothing
}

// Every click on an arrow of the scroll bar steps, however soon it follows the
// last: quick clicks, each second press a double-click message, scroll as far
// as slow ones, two or four of them.
TEST_F(ListSpriteTest, QuickClicksOnTheScrollArrowsScrollAsFarAsSlowOnes) {
    List(1000, 300, 80);
    driver->Frames(1);
    ASSERT_EQ(list->m_scrollBar.m_bVisible.load(), 1);
    const CSScrollBar& bar = list->m_scrollBar;
    const plat::Point down = driver->ClientPoint(&bar, {bar.Width() / 2, bar.Height() - 5});
    for (const int clicks : {2, 4}) {
        int32_t scrolled[2] = {};
        for (const bool quick : {false, true}) {
            list->m_nScrollY = 0;
            list->UpdateScrollBar();
            const int doubleClicks = Recording().doubleClicks;
            driver->MoveTo(down);
            for (int i = 0; i < clicks; ++i) {
                if (!quick || i == 0)
                    wnd->AdvanceTime(plat::CWindow::kDoubleClickTimeMs + 1);
                driver->Press(down);
                driver->Release(down);
            }
            wnd->DispatchPending();
            EXPECT_EQ(Recording().doubleClicks - doubleClicks, quick ? clicks / 2 : 0);
            scrolled[quick] = list->m_nScrollY;
        }
        EXPECT_GT(scrolled[0], 0) << clicks;
        EXPECT_EQ(scrolled[1], scrolled[0]) << clicks;
    }
}

// The wheel moves the item a tip names away from under the pointer: the tip goes.
TEST_F(ListSpriteTest, TheWheelTakesDownTheTipOfTheItemUnderThePointer) {
    List(1000, 300, 40);
    driver->Frames(1);
    window->ShowTooltip(20, 20, u"item 2", 0, false, list.get());
    ASSERT_EQ(window->m_pTip->m_bVisible.load(), 1);
    list->OnMouseWheel(CellCentre(2), -120);
    EXPECT_EQ(list->m_nScrollY, 120);
    EXPECT_EQ(window->m_pTip->m_bVisible.load(), 0);
}

TEST_F(ListSpriteTest, EnterSelectsThenActivatesAndKeysScrollToTheBottomEdge) {
    List(1000, 300, 40);  // 9 columns, rows of 130, view 300
    list->m_pKeyItem = list->Item(4);
    list->OnKeyDown(plat::VK_RETURN, 0, 0);
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].flags, uint32_t(SM_LIST_SELECT));
    EXPECT_EQ(posted[1].flags, uint32_t(SM_LIST_ACTIVATE));
    EXPECT_EQ(posted[1].wparam, 4u);
    // Row 3 (item 31) lies below the view: it scrolls just far enough.
    list->m_pKeyItem = list->Item(22);
    list->OnKeyDown(plat::VK_DOWN, 0, 0);
    EXPECT_EQ(list->m_nHovered, 31);
    EXPECT_EQ(list->m_nScrollY, 3 * 130 + 130 - 300);
    list->OnKeyDown(plat::VK_HOME, 0, 0);
    EXPECT_EQ(list->m_nScrollY, 0);
    list->OnKeyDown(plat::VK_END, 0, 0);
    EXPECT_EQ(list->m_nHovered, 39);
    EXPECT_EQ(list->m_nScrollY, list->m_nContentHeight - 300);
    // Neither a cursor nor a selection: Left starts from the end.
    list->SelectItem(-1, CListSprite::kSelectSingle);
    list->m_pKeyItem = nullptr;
    list->OnKeyDown(plat::VK_LEFT, 0, 0);
    EXPECT_EQ(list->m_nHovered, 39);
}

TEST_F(ListSpriteTest, TheKeyboardStartsAtTheSelectedTileWhereverTheMouseRests) {
    List(1000, 300, 40);
    Click(7);
    list->OnMouseMove(CellCentre(2), 0);  // the mouse rests on another tile
    EXPECT_EQ(list->m_nHovered, 2);
    Posted();
    list->OnKeyDown(plat::VK_RETURN, 0, 0);
    auto posted = Posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].flags, uint32_t(SM_LIST_ACTIVATE));
    EXPECT_EQ(posted[0].wparam, 7u);
    list->OnKeyDown(plat::VK_RIGHT, 0, 0);
    EXPECT_EQ(list->m_nHovered, 8);

    // Items made again (a relist): the cursor starts at the selection again.
    list->RemoveAllItems();
    for (int i = 0; i < 20; ++i)
        list->AddItem(u"item", nullptr, uint64_t(i));
    list->Relayout(true);
    list->SelectItem(12, CListSprite::kSelectSingle);
    list->m_pKeyItem = nullptr;
    list->OnKeyDown(plat::VK_LEFT, 0, 0);
    EXPECT_EQ(list->m_nHovered, 11);
}

TEST(ListItemTest, ThumbnailAtOrAboveThePictureSizeIsABorderedCopy) {
    CListItem item;
    ASSERT_TRUE(item.m_picture.Create(40, 30));
    std::fill_n(item.m_picture.Row32(0), 40 * 30, 0xFF204060u);
    const Bitmap32* thumb = item.GetThumbnail(100, true);
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->width, 40u);
    EXPECT_EQ(thumb->height, 30u);
    const uint32_t border = 0xFF000000u | (((3 * 0x20 + 256) / 4) << 16) | (((3 * 0x40 + 256) / 4) << 8) |
                            ((3 * 0x60 + 256) / 4);
    EXPECT_EQ(thumb->Row32(0)[5], border);
    EXPECT_EQ(thumb->Row32(29)[39], border);
    EXPECT_EQ(thumb->Row32(10)[10], 0xFF204060u);
    // Square below the smaller side: the centred square; the placeholder gets no border.
    CListItem placeholder;
    Bitmap32 wide;
    ASSERT_TRUE(wide.Create(300, 100));
    std::fill_n(wide.Row32(0), 300 * 100, 0xFF808080u);
    placeholder.m_pPlaceholder = &wide;
    const Bitmap32* square = placeholder.GetThumbnail(50, true);
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(square->width, 50u);
    EXPECT_EQ(square->height, 50u);
    EXPECT_EQ(square->Row32(0)[0], 0xFF808080u);
    const Bitmap32* whole = placeholder.GetThumbnail(200, false);
    EXPECT_EQ(whole->width, 200u);
    EXPECT_EQ(whole->height, 66u);
    ReleasePixels(&wide);
}

// A scroll draws only what it uncovered and moves the rest, in the list and in
// the composed window: the screen must equal a full draw and composition of
// the same state, with a sprite below the list, one over it and the list's
// own scroll bar, at scale factors 1 and 2, in every view mode, with a plain
// background, with one whose corner stays in place, and in the photo grid
// with placeholders whose pictures arrive while it scrolls.
// A list whose background has a corner that stays in place while it scrolls.
class CCornerList : public CListSprite {
public:
    void ClearBackground(const plat::Rect& area) override {
        CListSprite::ClearBackground(area);
        const plat::Rect corner = RectIntersect(area, FixedBackground());
        for (int32_t y = corner.top; y < corner.bottom; ++y)
            for (int32_t x = corner.left; x < corner.right; ++x)
                m_backBuffer.Row32(uint32_t(y))[x] = uitest::Bgra(uint8_t(x * 7), uint8_t(y * 3), 90, 255);
    }
    plat::Rect FixedBackground() const override {
        const int32_t w = int32_t(m_backBuffer.width), h = int32_t(m_backBuffer.height);
        return m_backBuffer.HasPixels() ? plat::Rect{w - 90, h - 70, w, h} : plat::Rect{};
    }
};

// The lists a scroll is drawn in: the plain one, one with a corner of fixed
// background, and the photo grid with its type icons, date lines and badges.
enum class ScrolledList { kPlain, kFixedCorner, kPhotos };

class ListScrollTest : public uitest::WindowFixture,
                       public ::testing::WithParamInterface<std::tuple<const char*, ScrolledList>> {
protected:
    void SetUp() override {
        OpenWindow(1000, 700, std::get<0>(GetParam()));
        const plat::Point size = window->LogicalSize();
        below = AddSprite(plat::Rect{0, 0, size.x, size.y}, 1, uitest::Bgra(40, 90, 40, 255));
        over = AddSprite(plat::Rect{size.x / 2, size.y / 3, size.x / 2 + 37, size.y / 2 + 5}, 5,
                         uitest::Bgra(200, 30, 30, 255));
        const ScrolledList kind = std::get<1>(GetParam());
        if (kind == ScrolledList::kPhotos)
            list = std::make_unique<CSPhotoList>();
        else if (kind == ScrolledList::kFixedCorner)
            list = std::make_unique<CCornerList>();
        else
            list = std::make_unique<CListSprite>();
        ASSERT_TRUE(list->Create(below.get(), nullptr, 9, plat::Rect{0, 0, 10, 10}, 0));
        below->AddChild(list.get());
        list->m_random = [] { return 0; };
        list->m_bAnimatePositions = 0;
        list->SetRect(7, 23, size.x - 40, size.y - 31);
        for (int i = 0; i < 90; ++i) {
            OwnedBitmap32 picture;
            ASSERT_TRUE(MakePicture(i, &picture));
            // In the photo grid every third photo waits for its picture,
            // shown by the placeholder meanwhile (its caption keeps the loaders
            // from being asked: the picture comes when the test says).
            const bool waits = kind == ScrolledList::kPhotos && i % 3 == 2;
            const char16_t* caption = waits    ? u".waiting"
                                      : i % 5 ? u"photo"
                                              : u"a caption far too long to fit in its cell";
            ASSERT_EQ(list->AddItem(caption, waits ? nullptr : &picture, uint64_t(i)), i);
            if (kind == ScrolledList::kPhotos) {
                // Every other photo with its date and camera data, types in turn.
                auto* photos = static_cast<CSPhotoList*>(list.get());
                auto* item = static_cast<CPhotoItem*>(list->Item(i));
                if (waits) {
                    item->m_pPlaceholder = &photos->m_filePlaceholder;
                    item->m_pPlaceholderScales = &photos->m_fileScales;
                    item->m_nRegistryId = RegisterSprite(item);
                }
                item->m_nType = 1 + i % 8;
                if (i % 2) {
                    item->m_metadata.fileTime = SYSTEMTIME{uint16_t(2000 + i), 3, 0, 14, 9, 41, 0, 0};
                    item->m_metadata.exposureTime = {1, 125};
                }
            }
        }
        Frame();
    }
    void TearDown() override {
        list->Detach();
        list.reset();
        over.reset();
        below.reset();
        WindowFixture::TearDown();
    }
    // Pictures of a few shapes, so that the cells differ.
    static bool MakePicture(int i, Bitmap32* picture) {
        const uint32_t w = 40 + uint32_t(i % 3) * 70, h = 30 + uint32_t(i % 4) * 50;
        if (!picture->Create(w, h))
            return false;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                picture->Row32(y)[x] = uitest::Bgra(uint8_t(x * 5 + i), uint8_t(y * 3), uint8_t(i * 40), 255);
        return true;
    }
    // The pictures of the waiting photos with (i / 3) % 4 == round arrive as
    // the loaders deliver them: written under their locks, then announced.
    void PicturesArrive(int round) {
        if (std::get<1>(GetParam()) != ScrolledList::kPhotos)
            return;
        for (int i = 2; i < list->ItemCount(); i += 3) {
            if ((i / 3) % 4 != round)
                continue;
            auto* item = static_cast<CPhotoItem*>(list->Item(i));
            {
                CBothLoaderLocks locks;
                ASSERT_TRUE(MakePicture(i, &item->m_picture));
            }
            SpriteMessage ready;
            ready.code = SM_THUMBNAIL_READY;
            ready.target = list.get();
            ready.wparam = uint64_t(uint32_t(item->m_nRegistryId));
            list->OnSpriteMessage(&ready);
        }
    }
    std::vector<uint32_t> Shown() { return wnd->ReadScreen(); }
    // The screen after the frames so far against a full draw and composition.
    void ExpectSameAsFull(const std::string& where) {
        const std::vector<uint32_t> shown = Shown();
        {
            CDrawLock g(list.get());
            list->m_bDirty = 1;
        }
        window->MarkAllDirty();
        Frame();
        const std::vector<uint32_t> full = Shown();
        ASSERT_EQ(shown.size(), full.size());
        // Compared whole first: a pixel loop costs the sanitizer builds a check per pixel.
        size_t differ = 0, first = 0;
        if (shown != full)
            for (size_t i = 0; i < shown.size(); ++i)
                if (shown[i] != full[i] && differ++ == 0)
                    first = i;
        const int32_t width = window->ClientSize().x;
        EXPECT_EQ(differ, 0u) << where << ": first at (" << first % size_t(width) << ", " << first / size_t(width)
                              << ")";
    }

    std::unique_ptr<uitest::CFillSprite> below, over;
    std::unique_ptr<CListSprite> list;
};

TEST_P(ListScrollTest, AScrollDrawnFromWhatChangedEqualsAFullDraw) {
    const plat::Point size = window->LogicalSize();
    int32_t totalTiles = 0;
    for (int32_t y = 0; y < size.y; y += CRenderWindow::kTileSize)
        for (int32_t x = 0; x < size.x; x += CRenderWindow::kTileSize)
            ++totalTiles;
    for (int32_t mode : {1, 2, 3, 4}) {
        list->SetViewMode(mode);
        list->Relayout(true);
        Frame();
        // One item selected and one lit up: both drawn over their old pixels.
        list->SelectItem(4, CListSprite::kSelectSingle);
        const CListItem* lit = list->Item(2);
        list->OnMouseMove({lit->m_nX + lit->m_nWidth / 2, lit->m_nY + lit->m_nHeight / 2}, 0);
        for (int i = 0; i < 20; ++i)
            Frame();
        // A sprite hidden in the frame of a scroll leaves marks that the move
        // has to carry along.
        struct Step {
            const char* name;
            std::vector<int32_t> wheel;
            bool toggleOver;
            bool picturesArrive;
        } steps[] = {{"down a notch", {-120}, false, false},
                     {"down and back up", {-120, -120, 50, -37}, false, false},
                     {"down as pictures arrive", {-120, -120}, false, true},
                     {"down while the sprite over it hides", {-120}, true, false},
                     {"a pixel at a time", {-1, -1, 1, -3}, false, false},
                     {"more than the view", {-2000}, false, false},
                     {"to the top while the sprite comes back", {90, 120, 120, 4000}, true, false}};
        for (const Step& step : steps) {
            if (step.toggleOver)
                over->SetVisible(!over->m_bVisible.load());
            if (step.picturesArrive)
                PicturesArrive(mode - 1);
            for (int32_t delta : step.wheel) {
                list->OnMouseWheel({10, 10}, delta);
                Frame();
                // A notch uncovers a third of the view at 1x: the rest is moved.
                if (delta == -120 && window->ScaleFactor() == 1.0 &&
                    list->m_nScrollY < list->m_nContentHeight - list->Height()) {
                    EXPECT_LT(window->LastComposedTiles(), totalTiles) << "mode " << mode << ", " << step.name;
                }
            }
            ExpectSameAsFull("mode " + std::to_string(mode) + ", " + step.name);
        }
        // The keys scroll the same way (in the two grid modes whose rows are
        // small beside the view).
        if (mode == 2 || mode == 3) {
            // The hover fade moves with the key: it is settled at once, as its
            // frames would leave it, so that a full draw takes it no further.
            const auto settleHover = [&] {
                CDrawLock g(list.get());
                for (int32_t i = 0; i < list->ItemCount(); ++i) {
                    CListItem* item = list->Item(i);
                    const uint8_t settled = i == list->m_nHovered ? CListSprite::kHoverFull : 0;
                    if (item->m_nHoverAlpha != settled) {
                        item->m_nHoverAlpha = settled;
                        item->m_bDirty = 1;
                    }
                }
            };
            settleHover();
            Frame();
            const struct {
                const char* name;
                int32_t key;
            } keys[] = {{"down", plat::VK_DOWN},      {"down", plat::VK_DOWN}, {"down", plat::VK_DOWN},
                        {"page down", plat::VK_NEXT}, {"up", plat::VK_UP},     {"page up", plat::VK_PRIOR}};
            // A step of a row leaves tiles as they were.
            int32_t movedScrolls = 0;
            for (const auto& [name, key] : keys) {
                const int32_t before = list->m_nScrollY;
                list->OnKeyDown(key, 0, 0);
                settleHover();
                Frame();
                movedScrolls += list->m_nScrollY != before && window->LastComposedTiles() < totalTiles;
                ExpectSameAsFull("mode " + std::to_string(mode) + ", key " + name);
            }
            if (window->ScaleFactor() == 1.0) {
                EXPECT_GT(movedScrolls, 0) << "mode " << mode;
            }
        }

        // A drag scrolls too, from a point beside every cell so that no hover
        // changes (a full draw would take the fade a step further).
        const int32_t x = 2;
        list->OnMouseMove({x, 100}, 0);
        for (int i = 0; i < 20; ++i)
            Frame();
        list->OnLButtonDown({x, 100}, 0);
        for (int32_t y : {40, 70, 69, 20}) {
            list->OnMouseMove({x, y}, 0);
            Frame();
        }
        ExpectSameAsFull("mode " + std::to_string(mode) + ", dragged");
        list->OnLButtonUp({x, 20}, 0);
        Frame();
    }
}

INSTANTIATE_TEST_SUITE_P(ScaleFactorsAndBackgrounds, ListScrollTest,
                         ::testing::Combine(::testing::Values("96", "192"),
                                            ::testing::Values(ScrolledList::kPlain, ScrolledList::kFixedCorner,
                                                              ScrolledList::kPhotos)),
                         [](const auto& info) {
                             const ScrolledList kind = std::get<1>(info.param);
                             return std::string("dpi") + std::get<0>(info.param) +
                                    (kind == ScrolledList::kPhotos        ? "Photos"
                                     : kind == ScrolledList::kFixedCorner ? "FixedCorner"
                                                                          : "Plain");
                         });

}  // namespace
