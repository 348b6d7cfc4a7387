// The number reader of typed values.
#include <gtest/gtest.h>

#include <string>

#include "ui/controls/ParseRational.h"

namespace {

struct RationalCase {
    const char16_t* text;
    bool ok;
    double value;
};

TEST(ParseRational, NumbersFractionsAndRefusals) {
    const RationalCase cases[] = {
        {u"2.5", true, 2.5},
        {u"  -3", true, -3.0},
        {u"1e2", true, 100.0},
        {u"1/4", true, 0.25},
        {u"3/-6", true, -0.5},
        {u"1/4/8", true, 0.25},     // only the first divisor counts
        {u"7/", false, 0},          // a part without a number is refused, not read as 0
        {u"/2.8", false, 0},        // "f/2.8" after the edit's number filter
        {u"-/4", false, 0},
        {u" ./4", false, 0},
        {u"", false, 0},
        {u"3/ x", false, 0},
        {u" -.5/+2", true, -0.25},
        {u"x", false, 0},
        {u"A1", false, 0},
        {u":5", false, 0},
        {u"5/0", false, 0},
        {u"5/0.000000001", false, 0},  // below 1e-8
        {u"1/0.00000002", true, 5e7},
        {u"abc/2", false, 0},
        {u"4x/2", true, 2.0},       // the C library stops at the first stray character
    };
    for (const RationalCase& c : cases) {
        const std::u16string text = c.text;
        double value = -99;
        EXPECT_EQ(ParseRational(text, value), c.ok) << std::string(text.begin(), text.end());
        if (c.ok)
            EXPECT_DOUBLE_EQ(value, c.value) << std::string(text.begin(), text.end());
        else
            EXPECT_EQ(value, -99) << std::string(text.begin(), text.end());
    }
}

}  // namespace
