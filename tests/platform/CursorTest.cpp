// Cursor shapes: mask semantics and their conversion for SDL.
#include <gtest/gtest.h>

#include <vector>

#include "platform/Cursor.h"

namespace cursor_test {

using namespace plat;

TEST(Cursor, MonochromeMasksKeepTheirMeaningInSdlForm) {
    // Row 0 holds, from the left: transparent, black, white, inverted (AND/XOR pairs 10, 00, 01, 11).
    std::vector<uint8_t> andMask(8 * 8, 0xFF), xorMask(8 * 8, 0x00);
    andMask[0] = 0b10011111;
    xorMask[0] = 0b00110000;
    auto c = CCursor::CreateMonochrome(8, 8, 3, 4, andMask.data(), xorMask.data());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->PixelAt(0, 0), CCursor::Transparent);
    EXPECT_EQ(c->PixelAt(1, 0), CCursor::Black);
    EXPECT_EQ(c->PixelAt(2, 0), CCursor::White);
    EXPECT_EQ(c->PixelAt(3, 0), CCursor::Inverted);
    EXPECT_EQ(c->PixelAt(0, 1), CCursor::Transparent);
    EXPECT_EQ(c->PixelAt(8, 0), CCursor::Transparent);  // outside
    EXPECT_EQ(c->HotX(), 3);
    EXPECT_EQ(c->HotY(), 4);

    // SDL: mask 1 + data 1 black, mask 1 + data 0 white, mask 0 transparent (data 1 inverts).
    std::vector<uint8_t> data, mask;
    c->ToDataAndMask(data, mask);
    ASSERT_EQ(data.size(), 8u);
    EXPECT_EQ(mask[0] >> 4, 0b0110);
    EXPECT_EQ(data[0] >> 4, 0b0101);
    EXPECT_EQ(mask[1], 0x00);
    EXPECT_EQ(data[1], 0x00);
    EXPECT_NE(c->Serial(), 0u);
}

TEST(Cursor, BadShapesAreRefusedAndSystemCursorsAreShared) {
    std::vector<uint8_t> m(32 * 4, 0);
    EXPECT_FALSE(CCursor::CreateMonochrome(30, 32, 0, 0, m.data(), m.data()));  // width not a multiple of 8
    EXPECT_FALSE(CCursor::CreateMonochrome(32, 32, 32, 0, m.data(), m.data()));  // hot spot outside
    EXPECT_FALSE(CCursor::CreateMonochrome(32, 32, 0, 0, nullptr, m.data()));
    EXPECT_FALSE(CCursor::CreateMonochrome(512, 32, 0, 0, m.data(), m.data()));

    EXPECT_EQ(CCursor::System(IDC_SIZEWE), CCursor::System(IDC_SIZEWE));
    EXPECT_EQ(CCursor::System(IDC_SIZEWE)->SystemId(), IDC_SIZEWE);
    EXPECT_EQ(CCursor::System(12345), CCursor::System(IDC_ARROW));
    EXPECT_NE(CCursor::System(IDC_WAIT)->Serial(), CCursor::System(IDC_ARROW)->Serial());
}

}  // namespace cursor_test
