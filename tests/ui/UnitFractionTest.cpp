/*
 * Runs ReduceToUnitFraction over a table of ratios and checks the rewritten pair, including zero
 * on either side and the ends of the int32_t range.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ui/UnitFraction.h"

namespace {

TEST(UnitFraction, ReducesNearWholeRatiosAndKeepsTheRest) {
    struct Case {
        int32_t n, d, wantN, wantD;
    } cases[] = {
        {-10, 300, -1, 30}, {10, -300, 1, -30}, {0, 5, 0, 5},     {5, 0, 5, 0},   {10, 2500, 1, 250},
        {1, 3, 1, 3},       {4, 10, 4, 10},     {3, 10, 3, 10},   {5, 5, 5, 5},   {7, 2, 7, 2},
        {333, 1000, 1, 3},  // 3.003 lies within 0.01 of 3
        {1, INT32_MIN, 1, INT32_MIN}, {-1, INT32_MAX, -1, INT32_MAX}, {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX},
    };
    for (const Case& c : cases) {
        // The function changes its arguments in place, so copies go in and the table row stays
        // intact for the message.
        int32_t n = c.n, d = c.d;
        ReduceToUnitFraction(n, d);
        EXPECT_EQ(n, c.wantN) << c.n << "/" << c.d;
        EXPECT_EQ(d, c.wantD) << c.n << "/" << c.d;
    }
}

}  // namespace
