/*
 * Checks the grain generator's fixed sequence, that skipping 1000 draws equals making them, that
 * equal seeds agree across two threads, and the seed override.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/GrainRandom.h"

TEST(GrainRandom, RuntimeSequenceSkipAndThreads) {
    GrainRandom random;
    const int32_t first[] = {41, 18467, 6334, 26500, 19169};
    for (int32_t v : first)
        EXPECT_EQ(random.Next(), v);

    GrainRandom walked(97), jumped(97);
    for (int i = 0; i < 1000; ++i)
        walked.Next();
    jumped.Skip(1000);
    EXPECT_EQ(walked.Next(), jumped.Next());

    // Each thread continues its own state.
    ThreadRandom().Seed(5);
    const int32_t here = ThreadRandom().Next();
    int32_t there = -1;
    std::thread other([&] {
        ThreadRandom().Seed(5);
        there = ThreadRandom().Next();
    });
    other.join();
    EXPECT_EQ(here, there);
    EXPECT_NE(ThreadRandom().Next(), here);

    GrainSeedOverride() = 42;
    EXPECT_EQ(GrainSeed(), 42u);
    // With -1 as the override, GrainSeed must come back as a value from 0 to 96.
    GrainSeedOverride() = -1;
    EXPECT_LT(GrainSeed(), 97u);
}
