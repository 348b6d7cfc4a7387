/*
 * Drives a tree of sprites on a 320 x 200 headless window. A change marks 64-pixel tiles in the
 * sprite's own map, and the marks travel up through its parents to the window; Frame then composes
 * what is marked and clears the window's marks. Most cases therefore call Frame once before the
 * step they examine, so that marks left by creating the sprites do not hide its effect. The same
 * parent links decide clipping, alpha, visibility, coordinates and input, and the later cases
 * check what happens to them when a parent is hidden or deleted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/ui/UiTestSupport.h"
#include "ui/AlphaTables.h"
#include "ui/SpriteRegistry.h"

namespace {

using uitest::Bgra;
using uitest::CFillSprite;

class SpriteTree : public uitest::WindowFixture {
protected:
    void SetUp() override { OpenWindow(320, 200); }

    // Every window tile byte that is set, as (column, row) pairs.
    std::vector<std::pair<int, int>> MarkedWindowTiles() {
        // The loop bounds cover the whole window: 320 / 64 = 5 columns, and 200 / 64 = 3.125
        // rounded up to 4 rows.
        std::vector<std::pair<int, int>> out;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                if (window->TileByte(c, r))
                    out.emplace_back(c, r);
        return out;
    }
    static std::vector<uint8_t> Tiles(const CSprite& s) { return s.m_tiles; }
};

TEST_F(SpriteTree, CreateMakesBackBufferAndTileMapAndRegisters) {
    auto s = AddSprite(plat::Rect{10, 20, 210, 150}, 5);
    EXPECT_EQ(s->m_backBuffer.width, 200u);
    EXPECT_EQ(s->m_backBuffer.height, 130u);
    // A partly covered tile counts as a whole one: 200 / 64 = 3.125 gives 4 columns and 130 / 64 =
    // 2.03 gives 3 rows.
    EXPECT_EQ(s->m_nTileCols, 4);
    EXPECT_EQ(s->m_nTileRows, 3);
    EXPECT_TRUE(IsSpriteIdAlive(s->m_nRegistryId));
    // The id is copied because the sprite that holds it is gone after the reset.
    const int id = s->m_nRegistryId;
    s.reset();
    EXPECT_FALSE(IsSpriteIdAlive(id));
    EXPECT_TRUE(window->TopLevelSprites().empty());  // the destructor took it out of the list
}

TEST_F(SpriteTree, MarkDirtyMarksOwnTilesAndTheAreaAboveIt) {
    auto s = AddSprite(plat::Rect{64, 64, 164, 164}, 5);  // 100 x 100: 2 x 2 tiles
    Frame();
    ASSERT_TRUE(MarkedWindowTiles().empty());

    using Tiles2 = std::vector<std::pair<int, int>>;
    // The own tiles are listed row by row for the 2 x 2 map. The window tiles follow from adding
    // the sprite's origin (64, 64): the first rectangle becomes (54, 54)-(69, 69), which crosses
    // the tile border at 64 both ways and so touches four tiles. The last becomes (194, 64)-(204,
    // 74), which lies in column 3, row 1.
    struct Case {
        plat::Rect rect;
        std::vector<uint8_t> own;
        Tiles2 window;
    } cases[] = {
        // Partly left of and above the sprite: from column and row 0.
        {{-10, -10, 5, 5}, {1, 0, 0, 0}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        // Empty: the whole sprite.
        {{0, 0, 0, 0}, {1, 1, 1, 1}, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}},
        // Entirely left of the sprite: none of its tiles, but the window's under the moved rectangle.
        {{-60, 0, -10, 10}, {0, 0, 0, 0}, {{0, 1}}},
        // Past the right edge: nothing of its own.
        {{130, 0, 140, 10}, {0, 0, 0, 0}, {{3, 1}}},
    };
    for (const Case& c : cases) {
        window->MarkAllDirty();
        Frame();  // composes everything and clears the window's marks
        ASSERT_TRUE(MarkedWindowTiles().empty());
        // Frame clears the window's marks, while the sprite's own map is zeroed by hand, so that
        // only the next MarkDirty shows in it.
        std::fill(s->m_tiles.begin(), s->m_tiles.end(), 0);
        // MarkDirty takes its rectangle by reference and rewrites an empty one, so it gets a copy
        // and the table keeps its values.
        plat::Rect r = c.rect;
        s->MarkDirty(r, 1);
        EXPECT_EQ(Tiles(*s), c.own) << c.rect.left;
        EXPECT_EQ(MarkedWindowTiles(), c.window) << c.rect.left;
    }
}

TEST_F(SpriteTree, ChildMarksTravelUpThroughTheParent) {
    auto parent = AddSprite(plat::Rect{64, 0, 264, 200}, 5);
    auto child = AddChild(parent.get(), plat::Rect{70, 70, 90, 90});
    Frame();
    std::fill(parent->m_tiles.begin(), parent->m_tiles.end(), 0);
    plat::Rect r{};
    child->MarkDirty(r, 1);
    EXPECT_EQ(r.right, 20);  // the empty rectangle was rewritten to the whole child
    // In the parent: (70, 70)-(90, 90) is its tile (1, 1); in the window (134, 70)-(154, 90): tile (2, 1).
    EXPECT_EQ(parent->m_tiles[size_t(1) * parent->m_nTileCols + 1], 1);
    // Together with the check above, a count of one proves that no other tile of the parent was
    // marked.
    EXPECT_EQ(std::count(parent->m_tiles.begin(), parent->m_tiles.end(), 1), 1);
    EXPECT_EQ(MarkedWindowTiles(), (std::vector<std::pair<int, int>>{{2, 1}}));
}

TEST_F(SpriteTree, UpdateSetsTheTileMapFromDirtyAndRecursesIntoVisibleChildren) {
    // A sprite of 130 x 70 has 3 columns and 2 rows, hence the six map entries expected below.
    auto parent = AddSprite(plat::Rect{0, 0, 130, 70}, 5);
    auto shown = AddChild(parent.get(), plat::Rect{0, 0, 10, 10});
    auto hidden = AddChild(parent.get(), plat::Rect{20, 0, 30, 10});
    hidden->SetVisible(false);
    Frame();
    // Frame has already drawn the sprites, so the checks compare with these counts and not with
    // zero.
    const int shownDraws = shown->draws, hiddenDraws = hidden->draws;

    // Update consumes this flag. It draws the parent and its visible child once and resets the
    // flag, which is why the second call with the same time finds nothing to do.
    parent->m_bDirty = 1;
    EXPECT_TRUE(parent->Update(2000));
    EXPECT_EQ(parent->m_bDirty.load(), 0);
    EXPECT_EQ(shown->draws, shownDraws + 1);
    EXPECT_EQ(hidden->draws, hiddenDraws);
    // The parent drew and marked itself whole: every tile set.
    EXPECT_EQ(Tiles(*parent), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1}));

    // Not dirty: the map is cleared and nothing is drawn.
    EXPECT_FALSE(parent->Update(2000));
    EXPECT_EQ(Tiles(*parent), (std::vector<uint8_t>(6, 0)));
    // Time 0 forces a full redraw.
    EXPECT_TRUE(parent->Update(0));
}

TEST_F(SpriteTree, ZeroSizedSpriteHasNoBackBufferAndComposesNothing) {
    auto s = AddSprite(plat::Rect{5, 5, 5, 5}, 5);
    EXPECT_FALSE(s->m_backBuffer.HasPixels());
    Frame();
    // Shrinking a sprite to nothing drops the buffer of its old size.
    auto t = AddSprite(plat::Rect{0, 0, 20, 20}, 5);
    Frame();
    EXPECT_EQ(Composed(5, 5), Bgra(0, 0, 255, 255));
    t->SetRect(0, 0, 0, 0);
    Frame();
    EXPECT_FALSE(t->m_backBuffer.HasPixels());
    // Dropping the buffer is not enough: the old 20 x 20 area has to be composed again, or the red
    // pixel would remain.
    EXPECT_EQ(Composed(5, 5), 0u);
}

TEST_F(SpriteTree, ComposesWithEffectiveAlpha) {
    const AlphaTables* t = GetAlphaTables();
    ASSERT_NE(t, nullptr);
    // In t1[w][v] a source value v is scaled by weight w, and in t2[w][v] a target value is scaled
    // by what w leaves over. At weight 255 only the source counts, and at 0 only the target.
    EXPECT_EQ(t->t1[255][255], 255);
    EXPECT_EQ(t->t2[255][200], 0);
    EXPECT_EQ(t->t1[0][200], 0);
    EXPECT_EQ(t->t2[0][200], 200);

    // A transparent parent at alpha 128 with a white child at 128: weight 64.
    auto parent = AddSprite(plat::Rect{0, 0, 64, 64}, 5, Bgra(0, 0, 0, 0));
    parent->m_nAlpha = 128;
    auto child = AddChild(parent.get(), plat::Rect{0, 0, 10, 10}, Bgra(255, 255, 255, 255));
    child->m_nAlpha = 128;
    // The alphas along the parent chain multiply: 128 * 128 / 255 is about 64.
    EXPECT_EQ(child->EffectiveAlpha(), 64);
    // An opaque sprite replaces the target pixel, alpha included; a transparent pixel leaves it.
    auto opaque = AddSprite(plat::Rect{20, 0, 30, 10}, 6, Bgra(10, 20, 30, 255));
    auto clear = AddSprite(plat::Rect{20, 0, 25, 10}, 7, Bgra(99, 99, 99, 0));
    // Half weight over a known pixel.
    auto half = AddSprite(plat::Rect{40, 0, 50, 10}, 6, Bgra(200, 100, 0, 255));
    auto over = AddSprite(plat::Rect{40, 0, 50, 10}, 7, Bgra(0, 100, 200, 128));
    // The alphas were written as plain fields, which marks nothing, so the whole window is marked
    // before composing.
    window->MarkAllDirty();
    Frame();
    const uint8_t w = t->t1[64][255];
    EXPECT_EQ(w, 64);
    // White at weight 64 over an empty pixel gives 64 in each colour. The alpha stays 0 because a
    // blended pixel keeps the target's alpha.
    EXPECT_EQ(Composed(5, 5), Bgra(w, w, w, 0));
    EXPECT_EQ(Composed(22, 5), Bgra(10, 20, 30, 255));
    const uint8_t h = t->t1[255][128];
    // For each channel, the upper sprite's value goes through t1 and the lower one's through t2:
    // blue is 0 over 200, green 100 over 100, red 200 over 0. The alpha of 255 is that of the
    // opaque sprite below.
    EXPECT_EQ(Composed(45, 5), Bgra(uint8_t(t->t1[h][0] + t->t2[h][200]), uint8_t(t->t1[h][100] + t->t2[h][100]),
                                     uint8_t(t->t1[h][200] + t->t2[h][0]), 255));
    // What was shown is what was composed.
    EXPECT_EQ(Screen(45, 5), Composed(45, 5));
}

TEST_F(SpriteTree, ChildrenAreClippedToTheirParentAndTheWindow) {
    auto parent = AddSprite(plat::Rect{10, 10, 60, 60}, 5, Bgra(0, 255, 0, 255));
    // In window coordinates the child covers (50, 50)-(80, 80), but its parent ends at 60, so only
    // columns and rows 50 to 59 of it may show.
    auto child = AddChild(parent.get(), plat::Rect{40, 40, 70, 70}, Bgra(255, 0, 0, 255));
    auto offLeft = AddSprite(plat::Rect{-30, 100, 20, 150}, 5, Bgra(1, 2, 3, 255));
    Frame();
    EXPECT_EQ(Composed(55, 55), Bgra(255, 0, 0, 255));  // child inside the parent
    EXPECT_EQ(Composed(65, 65), 0u);                      // child outside the parent
    EXPECT_EQ(Composed(15, 15), Bgra(0, 255, 0, 255));
    EXPECT_EQ(Composed(0, 120), Bgra(1, 2, 3, 255));
    // The sprite runs from -30 to 20 with the right edge excluded, so column 19 is its last and
    // column 20 stays empty.
    EXPECT_EQ(Composed(19, 120), Bgra(1, 2, 3, 255));
    EXPECT_EQ(Composed(20, 120), 0u);
}

TEST_F(SpriteTree, OffscreenCompositionMovesAndClipsToTheTarget) {
    auto parent = AddSprite(plat::Rect{0, 0, 100, 100}, 5, Bgra(0, 0, 0, 0));
    auto child = AddChild(parent.get(), plat::Rect{30, 30, 50, 50}, Bgra(7, 7, 7, 255));
    Frame();
    Bitmap32 target;
    ASSERT_TRUE(target.Create(10, 10));
    std::memset(target.pixels, 0, target.byteSize);
    // Source (25, 25)-(45, 45) of the parent lands at (0, 0) of a 10 x 10 target: the
    // child's part (30..45) starts at (5, 5); everything past the target is clipped.
    parent->ComposeSprite(&target, plat::Rect{0, 0, 20, 20}, false, plat::Rect{25, 25, 45, 45});
    // Target pixel 4 is parent pixel 29, one before the child's left edge at 30, and the
    // transparent parent leaves its zero alone. Pixel 5 is the child's first.
    EXPECT_EQ(target.Row32(4)[4], 0u);
    EXPECT_EQ(target.Row32(5)[5], Bgra(7, 7, 7, 255));
    EXPECT_EQ(target.Row32(9)[9], Bgra(7, 7, 7, 255));
    ReleasePixels(&target);
}

// Every pixel alpha under several sprite alphas, in runs of every length: a
// pixel of full weight is copied whole, any other blends its colours over the
// target's and keeps the target's alpha.
TEST_F(SpriteTree, CompositionGivesTheTablesNumbersForEveryWeight) {
    const AlphaTables& t = *GetAlphaTables();
    constexpr uint32_t kW = 259, kH = 16;
    auto s = AddSprite(plat::Rect{0, 0, int32_t(kW), int32_t(kH)}, 5);
    Frame();
    uint32_t seed = 99;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    // The test pixels go straight into the back buffer, from which ComposeSprite reads them. A
    // redraw after this point would paint the sprite's own fill over them.
    Bitmap32& pixels = s->m_backBuffer;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            // Runs of full alpha, of none and of any, among single pixels of each.
            const uint32_t r = next();
            // Stretches of nine columns, shifted by one stretch every nine rows' worth of the
            // pattern's row term, take alpha 255, 0 or a mixed value in turn. In row 0, columns 0
            // to 8 get 255, 9 to 17 get 0 and 18 to 26 get mixed values. Where the top two bits of
            // r are zero, about one pixel in four, an alpha of 0 to 63 taken from r replaces it.
            const uint32_t alpha = (x / 9 + y) % 3 == 0 ? 255 : (x / 9 + y) % 3 == 1 ? 0 : (x * 7 + y) & 0xFF;
            pixels.Row32(y)[x] = (r & 0x00FFFFFFu) | (((r >> 30) == 0 ? (r >> 24) & 0xFF : alpha) << 24);
        }
    std::vector<uint32_t> under(size_t(kW) * kH);
    for (uint32_t& p : under)
        p = next();
    for (const int32_t spriteAlpha : {255, 200, 64}) {
        s->m_nAlpha = spriteAlpha;
        Bitmap32 target;
        ASSERT_TRUE(target.Create(kW, kH));
        // Each sprite alpha starts from the same target pixels, so one round's result never feeds
        // the next.
        std::memcpy(target.pixels, under.data(), target.byteSize);
        s->ComposeSprite(&target, plat::Rect{0, 0, int32_t(kW), int32_t(kH)}, false,
                         plat::Rect{0, 0, int32_t(kW), int32_t(kH)});
        const uint32_t a = uint32_t(s->EffectiveAlpha());
        for (uint32_t y = 0; y < kH; ++y)
            for (uint32_t x = 0; x < kW; ++x) {
                const uint32_t p = pixels.Row32(y)[x], d = under[size_t(y) * kW + x];
                // The weight combines the sprite's alpha with the pixel's. At sprite alpha 64 even
                // an opaque pixel has weight 64 and is blended, while at 255 it is copied whole.
                const uint32_t h = t.t1[a][p >> 24];
                uint32_t want = h == 255 ? p : d;
                if (h != 0 && h != 255) {
                    want = d & 0xFF000000u;
                    for (int sh = 0; sh < 24; sh += 8)
                        want |= uint32_t(t.t1[h][(p >> sh) & 0xFF] + t.t2[h][(d >> sh) & 0xFF]) << sh;
                }
                ASSERT_EQ(target.Row32(y)[x], want) << x << "," << y << " sprite alpha " << spriteAlpha;
            }
        ReleasePixels(&target);
    }
}

TEST_F(SpriteTree, HidingMarksTheAreaAndFreesBuffersShowingRedraws) {
    auto below = AddSprite(plat::Rect{0, 0, 200, 100}, 5, Bgra(0, 255, 0, 255));
    auto s = AddSprite(plat::Rect{70, 10, 100, 40}, 6, Bgra(0, 0, 255, 255));
    auto child = AddChild(s.get(), plat::Rect{0, 0, 5, 5});
    Frame();
    EXPECT_EQ(Composed(80, 20), Bgra(0, 0, 255, 255));
    s->SetVisible(false);
    EXPECT_FALSE(s->m_backBuffer.HasPixels());
    EXPECT_FALSE(child->m_backBuffer.HasPixels());
    // The child itself was never hidden; it loses its buffer and its visibility through the
    // parent.
    EXPECT_FALSE(child->IsEffectivelyVisible());
    EXPECT_EQ(MarkedWindowTiles(), (std::vector<std::pair<int, int>>{{1, 0}}));
    Frame();
    EXPECT_EQ(Composed(80, 20), Bgra(0, 255, 0, 255));
    EXPECT_EQ(Screen(80, 20), Bgra(0, 255, 0, 255));
    // The buffer was freed on hiding, so showing has to create and draw it again before the
    // sprite's colour can come back.
    s->SetVisible(true);
    Frame();
    EXPECT_EQ(Composed(80, 20), Bgra(0, 0, 255, 255));
}

TEST_F(SpriteTree, MovingASpriteRecomposesItsOldPlace) {
    auto s = AddSprite(plat::Rect{0, 0, 20, 20}, 5, Bgra(0, 0, 255, 255));
    Frame();
    // SetRect takes left, top, width and height, unlike the two corners of a plat::Rect, so the
    // sprite now covers (200, 100)-(220, 120). The old place must be marked as well as the new
    // one, or the sprite would show twice.
    s->SetRect(200, 100, 20, 20);
    Frame();
    EXPECT_EQ(Composed(5, 5), 0u);
    EXPECT_EQ(Composed(205, 105), Bgra(0, 0, 255, 255));
}

TEST_F(SpriteTree, LaterChildIsHitFirstAndDrawnOnTop) {
    auto parent = AddSprite(plat::Rect{0, 0, 100, 100}, 5, Bgra(0, 0, 0, 255));
    auto first = AddChild(parent.get(), plat::Rect{10, 10, 50, 50}, Bgra(1, 1, 1, 255));
    auto second = AddChild(parent.get(), plat::Rect{30, 30, 70, 70}, Bgra(2, 2, 2, 255));
    // This child is added last and covers the whole parent. If the search did not pass over
    // sprites that take no input, it would be the hit at every point tested below.
    auto plain = std::make_unique<CSprite>();  // not an input sprite
    ASSERT_TRUE(plain->Create(parent.get(), nullptr, 3, plat::Rect{0, 0, 100, 100}, 0));
    parent->AddChild(plain.get());
    Frame();
    EXPECT_EQ(parent->ChildFromPoint({40, 40}), second.get());
    EXPECT_EQ(parent->ChildFromPoint({20, 20}), first.get());
    EXPECT_EQ(parent->ChildFromPoint({70, 70}), nullptr);  // right and bottom edges excluded
    EXPECT_EQ(Composed(40, 40), Bgra(2, 2, 2, 255));
    // A closing child no longer takes hits although it is still visible, so the one beneath it is
    // found. Hiding has the same effect.
    second->m_bClosing = 1;
    EXPECT_EQ(parent->ChildFromPoint({40, 40}), first.get());
    second->m_bClosing = 0;
    second->SetVisible(false);
    EXPECT_EQ(parent->ChildFromPoint({40, 40}), first.get());
}

TEST_F(SpriteTree, CoordinateConversionsFollowTheAncestors) {
    auto parent = AddSprite(plat::Rect{100, 50, 300, 150}, 5);
    auto child = AddChild(parent.get(), plat::Rect{10, 20, 60, 70});
    plat::Point p{1, 2};
    // Each ancestor's origin is added on the way up: x = 1 + 10 + 100 = 111 and y = 2 + 20 + 50 =
    // 72. PointFromWindow subtracts them again.
    child->PointToWindow(p);
    EXPECT_EQ(p.x, 111);
    EXPECT_EQ(p.y, 72);
    child->PointFromWindow(p);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    plat::Rect r{0, 0, 5, 5};
    child->RectToWindow(r);
    EXPECT_EQ(r.left, 110);
    EXPECT_EQ(r.bottom, 75);
}

TEST_F(SpriteTree, RefreshReachesInputDescendantsOneLevelPerPass) {
    auto parent = AddSprite(plat::Rect{0, 0, 100, 100}, 5);
    auto child = AddChild(parent.get(), plat::Rect{0, 0, 50, 50});
    auto grandchild = AddChild(child.get(), plat::Rect{0, 0, 10, 10});
    Frame();
    parent->PostSpriteMessage(SM_REFRESH, 0, 0);
    // This handles exactly one queued message, where DispatchPending would run the refresh down
    // the whole tree at once. A failing ASSERT_TRUE leaves only the lambda, not the test.
    auto passOnce = [this] {
        plat::Message m;
        ASSERT_TRUE(wnd->PeekMessage(m, true));
        wnd->DispatchMessage(m);
    };
    passOnce();
    EXPECT_EQ(parent->Of("msg").size(), 1u);
    // The parent's handler posts the refresh to its child instead of calling it, so the child sees
    // it only in the next pass.
    EXPECT_EQ(child->Of("msg").size(), 0u);
    passOnce();
    EXPECT_EQ(child->Of("msg").size(), 1u);
    EXPECT_EQ(grandchild->Of("msg").size(), 0u);
    passOnce();
    EXPECT_EQ(grandchild->Of("msg").size(), 1u);
    EXPECT_EQ(grandchild->m_bDirty.load(), 1);
}

TEST_F(SpriteTree, CapturedButtonEventsAreNotForwardedMovesAre) {
    auto parent = AddSprite(plat::Rect{0, 0, 100, 100}, 5);
    auto child = AddChild(parent.get(), plat::Rect{10, 10, 50, 50});
    // With kCapturedEvent, presses and releases stop at the sprite that receives them. Moves still
    // go on to the child, in its own coordinates: (20 - 10, 25 - 10) = (10, 15).
    parent->OnLButtonDown({20, 20}, kCapturedEvent);
    parent->OnLButtonUp({20, 20}, kCapturedEvent);
    EXPECT_TRUE(child->Of("ldown").empty());
    EXPECT_TRUE(child->Of("lup").empty());
    parent->OnMouseMove({20, 25}, kCapturedEvent);
    ASSERT_EQ(child->Of("move").size(), 1u);
    EXPECT_EQ(child->Of("move")[0].point.x, 10);
    EXPECT_EQ(child->Of("move")[0].point.y, 15);
    parent->OnLButtonDown({20, 20}, 0);
    EXPECT_EQ(child->Of("ldown").size(), 1u);
}

TEST_F(SpriteTree, DeletingAParentDetachesItsChildrenAndOwnedOnesGoWithIt) {
    auto parent = std::make_unique<CFillSprite>();
    ASSERT_TRUE(parent->Create(nullptr, window.get(), 1, plat::Rect{0, 0, 100, 100}, 5));
    window->AddTopLevelSprite(parent.get());
    auto kept = AddChild(parent.get(), plat::Rect{0, 0, 10, 10});
    auto* owned = new CFillSprite;
    ASSERT_TRUE(owned->Create(parent.get(), nullptr, 3, plat::Rect{0, 0, 10, 10}, 0));
    // The flag hands the object to the parent, whose destructor deletes it, so the test must not.
    // The unowned child only has its parent pointer cleared and remains the test's.
    owned->m_bOwned = 1;
    parent->AddChild(owned);
    const int ownedId = owned->m_nRegistryId;
    parent->SetVisible(false);
    parent.reset();
    EXPECT_FALSE(IsSpriteIdAlive(ownedId));
    EXPECT_EQ(kept->m_pParent, nullptr);
    EXPECT_TRUE(kept->IsEffectivelyVisible());  // a parent that is gone no longer hides
    // One more frame runs with the detached child still existing, so nothing reached from the
    // window may refer to the deleted parent or its owned child.
    Frame();
}

TEST_F(SpriteTree, SetActiveReachesInputChildren) {
    auto parent = AddSprite(plat::Rect{0, 0, 100, 100}, 5);
    auto a = AddChild(parent.get(), plat::Rect{0, 0, 10, 10});
    auto b = AddChild(parent.get(), plat::Rect{0, 0, 10, 10});
    // Children are indexed in the order they were added, a as 0 and b as 1. This call activates
    // both and leaves index 1 as the active child; the call with 0 leaves only a active.
    EXPECT_TRUE(parent->SetActive(0x101));
    EXPECT_EQ(parent->m_bActive, 1);
    EXPECT_EQ(a->m_bActive, 1);
    EXPECT_EQ(b->m_bActive, 1);
    EXPECT_EQ(parent->m_nActiveChild, 1);
    EXPECT_TRUE(parent->SetActive(0));
    EXPECT_EQ(a->m_bActive, 1);  // only the child at the active index now
    EXPECT_EQ(b->m_bActive, 0);
}

}  // namespace
