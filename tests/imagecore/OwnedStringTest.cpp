/*
 * SetOwnedString puts a heap copy behind a caller's pointer, or null for null text, and
 * FreeOwnedString empties that pointer again, so one variable can be set and freed repeatedly.
 */
#include "imagecore/OwnedString.h"

#include <gtest/gtest.h>

#include <string>

TEST(OwnedStringTest, ReplacesFreesAndCopies) {
    char16_t* owned = nullptr;
    char16_t source[] = u"make";
    SetOwnedString(&owned, source);
    ASSERT_NE(owned, nullptr);
    EXPECT_NE(owned, source);  // a copy, not the caller's text
    source[0] = u'X';
    EXPECT_EQ(std::u16string(owned), u"make");

    SetOwnedString(&owned, u"");
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned[0], 0);

    SetOwnedString(&owned, nullptr);
    EXPECT_EQ(owned, nullptr);

    SetOwnedString(&owned, u"model");
    FreeOwnedString(&owned);
    EXPECT_EQ(owned, nullptr);
    FreeOwnedString(&owned);  // freeing nothing is harmless
}

TEST(OwnedStringTest, TextMayBeTheOwnedStringItself) {
    char16_t* owned = nullptr;
    SetOwnedString(&owned, u"holiday beach");
    SetOwnedString(&owned, owned);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(std::u16string(owned), u"holiday beach");
    // "holiday " is 8 characters, so the new text lies inside the string being replaced, and the
    // copy has to be taken before the old string is freed.
    SetOwnedString(&owned, owned + 8);  // a part of it
    EXPECT_EQ(std::u16string(owned), u"beach");
    FreeOwnedString(&owned);
}
