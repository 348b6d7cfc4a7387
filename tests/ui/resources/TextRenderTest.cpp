// Text rendering on the pinned DejaVu Sans: cutting to a width, the retry at
// a smaller height, the surface limit, multi-line escapes and wrapping, and
// blending the mask.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/File.h"
#include "platform/Font.h"
#include "ui/resources/SkinImages.h"
#include "ui/resources/TextRender.h"
#include "ui/support/ResourceFixtures.h"

namespace text_render_test {

using restest::At;
using restest::Bgra;

namespace {

class TextRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!plat::FileExists(restest::kDejaVuSans))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        ASSERT_TRUE(plat::PinFontFile(restest::kDejaVuSans));
        ASSERT_TRUE(font14.Create(14, plat::FW_NORMAL, false, false, 0, plat::ANTIALIASED_QUALITY, u""));
        ASSERT_TRUE(font12.Create(12, plat::FW_NORMAL, false, false, 0, plat::ANTIALIASED_QUALITY, u""));
    }

    int32_t Width(std::u16string_view s, const plat::CFont& f) const { return f.GetTextExtent(s).cx; }

    // Columns of the mask with any coverage.
    static int32_t InkRight(const Bitmap32& m) {
        int32_t right = -1;
        for (uint32_t y = 0; y < m.height; ++y)
            for (uint32_t x = 0; x < m.width; ++x)
                if (At(m, x, y))
                    right = std::max(right, int32_t(x));
        return right;
    }

    CSkinImages skin;
    plat::CFont font14, font12;
};

}  // namespace

TEST_F(TextRenderTest, MaskHoldsCoverageInEveryByte) {
    OwnedBitmap32 mask;
    int32_t cut = -1;
    ASSERT_EQ(RenderText(skin, u"Hello", &mask, nullptr, 0, 0, &cut), 1);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(int32_t(mask.width), Width(u"Hello", font14));
    EXPECT_EQ(int32_t(mask.height), font14.Metrics().height);
    int inked = 0;
    for (uint32_t y = 0; y < mask.height; ++y)
        for (uint32_t x = 0; x < mask.width; ++x) {
            const uint32_t p = At(mask, x, y);
            ASSERT_EQ(p, (p & 0xFF) * 0x01010101u);
            inked += p != 0;
        }
    EXPECT_GT(inked, 20);

    // Empty text: one column, as high as asked (0 gives 1).
    ASSERT_EQ(RenderText(skin, u"", &mask, nullptr, 20, 0, nullptr), 1);
    EXPECT_EQ(mask.width, 1u);
    EXPECT_EQ(mask.height, 20u);
    ASSERT_EQ(RenderText(skin, u"", &mask, nullptr, 0, 0, nullptr), 1);
    EXPECT_EQ(mask.height, 1u);
}

TEST_F(TextRenderTest, CuttingToAWidth) {
    const std::u16string text = u"Enlarge the picture";
    const int32_t full = Width(text, font14);
    OwnedBitmap32 mask;
    int32_t cut = -1;

    // Exactly as wide as the limit counts as too wide.
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 14, full, &cut), 1);
    EXPECT_EQ(cut, 1);
    EXPECT_LT(int32_t(mask.width), full);
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 14, full + 1, &cut), 1);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(int32_t(mask.width), full);

    // A cut text ends in "..", the longest that stays narrower than the limit.
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 14, 80, &cut), 1);
    EXPECT_EQ(cut, 1);
    EXPECT_LT(int32_t(mask.width), 80);
    size_t n = text.size() - 2;
    while (Width(text.substr(0, n) + u"..", font14) >= 80)
        --n;
    EXPECT_EQ(int32_t(mask.width), Width(text.substr(0, n) + u"..", font14));

    // Below 32: ".." at the left of an image as wide as the full text.
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 14, 20, &cut), 1);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(int32_t(mask.width), full);
    EXPECT_LT(InkRight(mask), Width(u"..", font14) + 1);
    EXPECT_GT(InkRight(mask), 0);
}

TEST_F(TextRenderTest, LargeHeightsRetryAtTwelve) {
    const std::u16string text = u"Picture size";
    plat::CFont font16;
    ASSERT_TRUE(font16.Create(16, plat::FW_NORMAL, false, false, 0, plat::ANTIALIASED_QUALITY, u""));
    const int32_t at16 = Width(text, font16), at12 = Width(text, font12);
    ASSERT_LT(at12, at16);
    OwnedBitmap32 mask;
    int32_t cut = -1;
    // Fits at 12: rendered at 12, not cut.
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 16, at12 + 1, &cut), 1);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(int32_t(mask.width), at12);
    EXPECT_EQ(int32_t(mask.height), font12.Metrics().height);
    // Not even at 12: cut at 12.
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 16, at12 - 10, &cut), 1);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(int32_t(mask.height), font12.Metrics().height);
    EXPECT_LT(int32_t(mask.width), at12 - 10);
    // No limit: the asked height.
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 16, 0, &cut), 1);
    EXPECT_EQ(int32_t(mask.height), font16.Metrics().height);
}

TEST_F(TextRenderTest, TextBeyondTheSurfaceIsCutToIt) {
    const std::u16string text(300, u'W');
    ASSERT_GT(Width(text, font14), CSkinImages::kSurfaceWidth);
    OwnedBitmap32 mask;
    int32_t cut = 0;
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 0, 0, &cut), 1);
    EXPECT_EQ(mask.width, uint32_t(CSkinImages::kSurfaceWidth));
    EXPECT_EQ(cut, 1);
    // Too tall as well.
    ASSERT_EQ(RenderText(skin, u"Tall", &mask, nullptr, 400, 0, &cut), 1);
    EXPECT_EQ(mask.height, uint32_t(CSkinImages::kSurfaceHeight));
    // A huge limit is the surface's width.
    ASSERT_EQ(RenderText(skin, text, &mask, nullptr, 0, 5000, &cut), 1);
    EXPECT_LT(mask.width, uint32_t(CSkinImages::kSurfaceWidth));
    EXPECT_EQ(cut, 1);
}

TEST_F(TextRenderTest, CallersFontWidensAndCutsToASpace) {
    plat::CFont big, boldItalic;
    ASSERT_TRUE(big.Create(40, plat::FW_NORMAL, false, false, 0, plat::ANTIALIASED_QUALITY, u""));
    ASSERT_TRUE(boldItalic.Create(14, plat::FW_BOLD, true, false, 0, plat::ANTIALIASED_QUALITY, u""));
    OwnedBitmap32 mask;
    // Not even one character and ".." fit: a single space, as wide as "..".
    ASSERT_LT(Width(u"..", big), 32);
    ASSERT_GE(Width(u"W..", big), 32);
    ASSERT_EQ(RenderTextWithFont(skin, big, u"WWW", &mask, 32), 1);
    EXPECT_EQ(int32_t(mask.width), Width(u"..", big));
    EXPECT_EQ(InkRight(mask), -1);
    // Italic widens by a third, bold by one pixel a character.
    const int32_t w = Width(u"Bold", boldItalic);
    ASSERT_EQ(RenderTextWithFont(skin, boldItalic, u"Bold", &mask, 0), 1);
    EXPECT_EQ(int32_t(mask.width), w + w / 3 + 4);
}

TEST_F(TextRenderTest, MultilineLines) {
    const int32_t line = font14.Metrics().height;
    OwnedBitmap32 mask;
    struct Case {
        const char16_t* text;
        int lines;
    } cases[] = {
        {u"one\ntwo", 2},
        {u"one\n\ntwo", 2},  // the empty line vanishes
        {u"one\r\ntwo\nthree", 3},
        {u"one\\ntwo", 1},  // a backslash is drawn, never read as an escape
        {u"end\\", 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(RenderTextMultiline(skin, &mask, c.text, 0, 0), 1);
        EXPECT_EQ(int32_t(mask.height), c.lines * line) << plat::ToUtf8(c.text);
    }
    ASSERT_EQ(RenderTextMultiline(skin, &mask, u"C:\\new\\b", 0, 0), 1);
    EXPECT_EQ(int32_t(mask.width), Width(u"C:\\new\\b", font14));
    ASSERT_EQ(RenderTextMultiline(skin, &mask, u"", 0, 0), 1);
    EXPECT_EQ(mask.width, 1u);
    EXPECT_EQ(mask.height, 1u);

    // A long text is cut on a copy: the caller's text stays whole.
    std::u16string longText(5000, u'x');
    longText[4500] = u'y';
    ASSERT_EQ(RenderTextMultiline(skin, &mask, longText, 0, 0), 1);
    EXPECT_EQ(longText.size(), 5000u);
    EXPECT_EQ(longText[4500], u'y');
}

TEST_F(TextRenderTest, WrappingBreaksBeforeTheOverflow) {
    const int32_t line = font14.Metrics().height;
    OwnedBitmap32 mask;
    struct Case {
        const char* name;
        std::u16string text;
        int32_t wrap;
    } cases[] = {
        {"CJK", std::u16string(30, u'\u4E2D'), 100},
        {"one long word", u"Supercalifragilisticexpialidocious", 60},
        {"words", u"the quick brown fox jumps over the lazy dog", 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RenderTextMultiline(skin, &mask, c.text, c.wrap, 0), 1);
        EXPECT_LT(int32_t(mask.width), c.wrap);
        EXPECT_GT(int32_t(mask.height), line);
        EXPECT_EQ(int32_t(mask.height) % line, 0);
    }
    // Pieces fill the width: a CJK line of n units per piece, where n + 1 overflow.
    const int32_t cjk = Width(u"\u4E2D", font14);
    ASSERT_GT(cjk, 0);
    int perPiece = 1;
    while (Width(std::u16string(perPiece + 1, u'\u4E2D'), font14) < 100)
        ++perPiece;
    ASSERT_EQ(RenderTextMultiline(skin, &mask, std::u16string(30, u'\u4E2D'), 100, 0), 1);
    EXPECT_EQ(int32_t(mask.height), (30 + perPiece - 1) / perPiece * line);

    // Words break at the space; the space that starts a piece is not drawn.
    ASSERT_EQ(RenderTextMultiline(skin, &mask, u"aaaa bbbb", Width(u"aaaa bb", font14), 0), 1);
    EXPECT_EQ(int32_t(mask.height), 2 * line);
    EXPECT_EQ(int32_t(mask.width), Width(u"aaaa", font14) == Width(u"bbbb", font14)
                                       ? Width(u"aaaa", font14)
                                       : std::max(Width(u"aaaa", font14), Width(u"bbbb", font14)));

    // Not even two units fit: one unit per piece, and the wrap ends.
    ASSERT_EQ(RenderTextMultiline(skin, &mask, u"abc", 3, 0), 1);
    EXPECT_EQ(int32_t(mask.height), 3 * line);
}

// A mark that ends what it follows (a colon, a question mark, a closing
// bracket) stays at the end of its line, whether it overflows there or the
// word after it does; an opening bracket starts the next line.
TEST_F(TextRenderTest, WrappingKeepsClosingMarksAtTheLineEnd) {
    const struct {
        const char* name;
        std::u16string text;
        std::u16string fits;  // the widest start of the text that fits the width
        std::u16string lines;
    } cases[] = {
        {"colon over the edge", u"aaaa bbbb: cc", u"aaaa bbbb", u"aaaa\nbbbb: cc"},
        {"question mark over the edge", u"aaaa bbbb? cc", u"aaaa bbbb", u"aaaa\nbbbb? cc"},
        {"word after a colon over the edge", u"aaaa:bbbb", u"aaaa:b", u"aaaa:\nbbbb"},
        {"opening bracket", u"aaaa[bbbb", u"aaaa[b", u"aaaa\n[bbbb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t wrap = Width(c.fits, font14) + 1;
        ASSERT_GE(Width(c.text.substr(0, c.fits.size() + 1), font14), wrap);
        OwnedBitmap32 wrapped, expected;
        ASSERT_EQ(RenderTextMultiline(skin, &wrapped, c.text, wrap, 0), 1);
        ASSERT_EQ(RenderTextMultiline(skin, &expected, c.lines, 0, 0), 1);
        ASSERT_EQ(wrapped.width, expected.width);
        ASSERT_EQ(wrapped.height, expected.height);
        EXPECT_EQ(std::memcmp(wrapped.pixels, expected.pixels, expected.byteSize), 0);
    }
}

TEST_F(TextRenderTest, DrawTextMaskBlendsTheColour) {
    OwnedBitmap32 mask, dst;
    ASSERT_EQ(RenderText(skin, u"Hi", &mask, nullptr, 0, 0, nullptr), 1);
    restest::Fill(dst, 40, 30, 0);
    plat::Rect clip{};
    DrawTextMask(&dst, &mask, 3, 2, Bgra(10, 20, 30, 0), &clip);
    EXPECT_EQ(clip.right, 40);
    for (uint32_t y = 0; y < mask.height; ++y)
        for (uint32_t x = 0; x < mask.width; ++x) {
            const uint32_t u = At(mask, x, y) & 0xFF;
            EXPECT_EQ(At(dst, x + 3, y + 2), u ? Bgra(10, 20, 30, u) : 0u);
        }
    // Over an opaque pixel: the blend tables.
    restest::Fill(dst, 40, 30, Bgra(200, 200, 200, 255));
    OwnedBitmap32 full;
    restest::Fill(full, 2, 2, 0xFFFFFFFFu);
    DrawTextMask(&dst, &full, -1, 29, Bgra(10, 20, 30, 0), nullptr);
    EXPECT_EQ(At(dst, 0, 29), Bgra(10, 20, 30, 255));
    EXPECT_EQ(At(dst, 1, 29), Bgra(200, 200, 200, 255));
}

TEST_F(TextRenderTest, TwoThreadsRenderUnderTheSkinLock) {
    OwnedBitmap32 refA, refB;
    ASSERT_EQ(RenderText(skin, u"user interface", &refA, nullptr, 14, 0, nullptr), 1);
    ASSERT_EQ(RenderTextMultiline(skin, &refB, u"render\\nthread", 0, 12), 1);
    auto same = [](const Bitmap32& a, const Bitmap32& b) {
        if (a.width != b.width || a.height != b.height)
            return false;
        for (uint32_t y = 0; y < a.height; ++y)
            for (uint32_t x = 0; x < a.width; ++x)
                if (At(a, x, y) != At(b, x, y))
                    return false;
        return true;
    };
    bool okA = true, okB = true;
    std::thread ui([&] {
        for (int i = 0; i < 30; ++i) {
            OwnedBitmap32 m;
            okA = okA && RenderText(skin, u"user interface", &m, nullptr, 14, 0, nullptr) && same(m, refA);
        }
    });
    std::thread render([&] {
        for (int i = 0; i < 30; ++i) {
            OwnedBitmap32 m;
            okB = okB && RenderTextMultiline(skin, &m, u"render\\nthread", 0, 12) && same(m, refB);
        }
    });
    ui.join();
    render.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

}  // namespace text_render_test
