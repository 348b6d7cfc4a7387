/*
 * Exercises the registry on its own, with the addresses of plain ints standing for sprites, since
 * it needs no more than an address. Registering hands out an id, and liveness can then be asked by
 * id or by address. One address may have several entries, and it stays alive while one of them
 * does. Removed entries linger until a later compaction, so EntryCount includes dead ones.
 */
#include <gtest/gtest.h>

#include "ui/SpriteRegistry.h"

namespace {

TEST(SpriteRegistry, IdsStartAtOneAndAreNeverReused) {
    CSpriteRegistry reg;
    int a = 0, b = 0;
    EXPECT_EQ(reg.Register(&a), 1);
    EXPECT_EQ(reg.Register(&b), 2);
    reg.Unregister(1);
    EXPECT_EQ(reg.Register(&a), 3);  // the same object again gets a new id
    EXPECT_FALSE(reg.IsIdAlive(1));
    EXPECT_TRUE(reg.IsIdAlive(3));
    EXPECT_TRUE(reg.IsAlive(&a));
    EXPECT_FALSE(reg.IsAlive(nullptr));
    EXPECT_FALSE(reg.IsIdAlive(99));
    reg.Unregister(99);  // unknown: ignored
    // Entry 1 is dead but still counted, along with 2 and 3.
    EXPECT_EQ(reg.EntryCount(), 3u);
}

TEST(SpriteRegistry, UnregisteredObjectIsDeadUnlessAnotherEntryLives) {
    CSpriteRegistry reg;
    int a = 0;
    const int first = reg.Register(&a);
    const int second = reg.Register(&a);
    reg.Unregister(first);
    EXPECT_TRUE(reg.IsAlive(&a));
    EXPECT_EQ(reg.FindLive(&a), second);
    reg.Unregister(second);
    EXPECT_FALSE(reg.IsAlive(&a));
    EXPECT_EQ(reg.FindLive(&a), 0);
}

TEST(SpriteRegistry, CompactsDeadEntriesAtTheFiftyFirstRemoval) {
    CSpriteRegistry reg;
    int objects[60];
    int ids[60];
    for (int i = 0; i < 60; ++i)
        ids[i] = reg.Register(&objects[i]);
    for (int i = 0; i < 50; ++i)
        reg.Unregister(ids[i]);
    // Dead entries stay until the next removal: a recent id still answers "dead".
    EXPECT_EQ(reg.EntryCount(), 60u);
    EXPECT_FALSE(reg.IsIdAlive(ids[0]));
    reg.Unregister(ids[50]);  // compaction first, then this removal
    // The 50 dead entries go first, leaving 10. The entry removed by this call is marked dead
    // after that and stays, so the count is 10 and not 9.
    EXPECT_EQ(reg.EntryCount(), 10u);
    EXPECT_FALSE(reg.IsIdAlive(ids[0]));
    EXPECT_FALSE(reg.IsIdAlive(ids[50]));
    EXPECT_TRUE(reg.IsIdAlive(ids[51]));
    EXPECT_TRUE(reg.IsAlive(&objects[59]));
    // The triggering removal counts as the first of the next fifty.
    for (int i = 51; i < 60; ++i)
        reg.Unregister(ids[i]);
    // These nine removals make ten since the compaction, well short of fifty, so the dead entries
    // are all still counted.
    EXPECT_EQ(reg.EntryCount(), 10u);
}

TEST(SpriteRegistry, ContextTravelsWithTheLiveEntryAndCanBeDetached) {
    CSpriteRegistry reg;
    int a = 0, b = 0, window = 0;
    const int id = reg.Register(&a, &window);
    reg.Register(&b);
    void* context = nullptr;
    EXPECT_EQ(reg.FindLive(&a, &context), id);
    EXPECT_EQ(context, &window);
    // Only a was registered with this context, so b is not returned. Detaching clears the context
    // but leaves the entry alive.
    const auto detached = reg.DetachContext(&window);
    ASSERT_EQ(detached.size(), 1u);
    EXPECT_EQ(detached[0], &a);
    reg.FindLive(&a, &context);
    EXPECT_EQ(context, nullptr);
    EXPECT_TRUE(reg.IsAlive(&a));
}

}  // namespace
