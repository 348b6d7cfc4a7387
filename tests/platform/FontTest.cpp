// The text rasteriser on the pinned DejaVu Sans. Expected numbers come from the
// font's tables: 2048 units per em, Windows ascent 1901 and descent 483 (cell
// 2384 units), advances H 1540, e 1260, l 569, o 1253.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/File.h"
#include "platform/Font.h"
#include "platform/Text.h"
#include "support/TempFolder.h"

namespace font_test {

using namespace plat;

namespace {

const char16_t kDejaVu[] = u"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FileExists(kDejaVu))
            GTEST_SKIP() << "fonts-dejavu-core is not installed";
        ASSERT_TRUE(PinFontFile(kDejaVu));
    }
};

struct Ink {
    int count = 0;
    int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
};

Ink InkOf(const std::vector<uint8_t>& plane, int w, int h) {
    Ink ink;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (plane[size_t(y) * w + x]) {
                ++ink.count;
                ink.minX = std::min(ink.minX, x);
                ink.maxX = std::max(ink.maxX, x);
                ink.minY = std::min(ink.minY, y);
                ink.maxY = std::max(ink.maxY, y);
            }
    return ink;
}

}  // namespace

TEST_F(FontTest, PositiveHeightIsTheCellAndNegativeTheCharacterHeight) {
    struct Case {
        int32_t height;
        int32_t cell, ascent, helloWidth;
    } cases[] = {
        {14, 14, 11, 29},   // cell height 14: 12.03 pixels per em
        {-12, 14, 11, 29},  // character height 12: cell round(2384 * 12 / 2048) = 14
        {-16, 19, 15, 40},
        {20, 20, 16, 45},   // 17.18 pixels per em
        {0, 14, 11, 29},    // 0 means 14
        {-24, 28, 22, 62},
    };
    for (const Case& c : cases) {
        CFont f;
        ASSERT_TRUE(f.Create(c.height, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"Tahoma")) << c.height;
        EXPECT_EQ(f.GetFilePath(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
        EXPECT_EQ(f.Metrics().height, c.cell) << c.height;
        EXPECT_EQ(f.Metrics().ascent, c.ascent) << c.height;
        EXPECT_EQ(f.Metrics().ascent + f.Metrics().descent, c.cell);
        const TextSize size = f.GetTextExtent(u"Hello");
        EXPECT_EQ(size.cx, c.helloWidth) << c.height;
        EXPECT_EQ(size.cy, c.cell) << c.height;
    }
}

TEST_F(FontTest, ExtentIsTheSumOfAdvancesWithoutKerning) {
    CFont f;
    ASSERT_TRUE(f.Create(-24, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"Tahoma"));
    EXPECT_EQ(f.GetTextExtent(u"H").cx, 18);  // 1540 * 24 / 2048 = 18.05
    EXPECT_EQ(f.GetTextExtent(u"AV").cx, f.GetTextExtent(u"A").cx + f.GetTextExtent(u"V").cx);
    EXPECT_EQ(f.GetTextExtent(u"").cx, 0);
    EXPECT_EQ(f.GetTextExtent(u"").cy, 28);
    // A surrogate pair is one character; a lone surrogate counts as U+FFFD.
    EXPECT_EQ(f.GetTextExtent(u"\U0001F600").cx, f.GetTextExtent(u"\U0001F601").cx);
    EXPECT_EQ(f.GetTextExtent(std::u16string(1, char16_t(0xD800))).cx, f.GetTextExtent(u"\uFFFD").cx);
    // Bold and italic asked of a regular-only font are drawn heavier or slanted, measured the same.
    CFont b;
    ASSERT_TRUE(b.Create(-24, FW_BOLD, true, false, 0, ANTIALIASED_QUALITY, u"Tahoma"));
    EXPECT_EQ(b.GetTextExtent(u"Hello").cx, f.GetTextExtent(u"Hello").cx);
    EXPECT_TRUE(b.IsItalic());
    EXPECT_EQ(b.GetWeight(), FW_BOLD);
}

TEST_F(FontTest, RenderedCoverageIsInsideTheTextBox) {
    CFont f;
    ASSERT_TRUE(f.Create(-24, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"Tahoma"));
    const int W = 100, H = 60, X = 10, Y = 7;
    std::vector<uint8_t> plane(size_t(W) * H, 0);
    f.DrawText(u"Hg", X, Y, plane.data(), W, H, W);
    const TextSize box = f.GetTextExtent(u"Hg");
    const Ink ink = InkOf(plane, W, H);
    ASSERT_GT(ink.count, 50);
    EXPECT_GE(ink.minX, X);
    EXPECT_LT(ink.maxX, X + box.cx);
    EXPECT_GE(ink.minY, Y);
    EXPECT_LT(ink.maxY, Y + box.cy);
    EXPECT_GT(ink.maxY, Y + f.Metrics().ascent);  // the g descends below the baseline
    // "H" stands on the baseline: its lowest ink is the row just above it.
    std::vector<uint8_t> h(size_t(W) * H, 0);
    f.DrawText(u"H", X, Y, h.data(), W, H, W);
    EXPECT_EQ(InkOf(h, W, H).maxY, Y + f.Metrics().ascent - 1);

    // Heavier and underlined text covers more; mono quality only full or no coverage.
    CFont bold;
    ASSERT_TRUE(bold.Create(-24, FW_BOLD, false, true, 0, NONANTIALIASED_QUALITY, u"Tahoma"));
    std::vector<uint8_t> b(size_t(W) * H, 0);
    bold.DrawText(u"Hg", X, Y, b.data(), W, H, W);
    const Ink bInk = InkOf(b, W, H);
    EXPECT_GT(bInk.count, ink.count);
    EXPECT_LT(bInk.maxY, Y + box.cy);
    for (uint8_t v : b)
        EXPECT_TRUE(v == 0 || v == 255);
}

TEST_F(FontTest, DrawingIsClippedToThePlane) {
    CFont f;
    ASSERT_TRUE(f.Create(-40, FW_NORMAL, true, true, 0, ANTIALIASED_QUALITY, u"Tahoma"));
    const int W = 16, H = 16;
    std::vector<uint8_t> plane(size_t(W) * H + 16, 0xAB);  // a guard after the plane
    std::fill(plane.begin(), plane.begin() + W * H, 0);
    f.DrawText(u"WWWW", -20, -10, plane.data(), W, H, W);
    f.DrawText(u"WWWW", 10, 5, plane.data(), W, H, W);
    for (size_t i = size_t(W) * H; i < plane.size(); ++i)
        EXPECT_EQ(plane[i], 0xAB);
    EXPECT_GT(InkOf(plane, W, H).count, 0);
}

// A font keeps each glyph as first rendered; a text drawn again, after other
// sizes and styles of the same face moved it, comes out as a new font draws it.
TEST_F(FontTest, TextDrawnAgainIsTheSameAsAFreshFontDrawsIt) {
    struct Case {
        int32_t height, weight;
        bool italic;
        uint8_t quality;
    } cases[] = {
        {-12, FW_NORMAL, false, ANTIALIASED_QUALITY},
        {-24, FW_BOLD, true, ANTIALIASED_QUALITY},
        {-17, FW_NORMAL, false, NONANTIALIASED_QUALITY},
    };
    const int W = 220, H = 40;
    const std::u16string text = u"Hg 2026/12/15 \u00c5land";
    auto draw = [&](const CFont& f) {
        std::vector<uint8_t> plane(size_t(W) * H, 0);
        f.DrawText(text, 3, 2, plane.data(), W, H, W);
        return plane;
    };
    for (const Case& c : cases) {
        CFont used, other, fresh;
        ASSERT_TRUE(used.Create(c.height, c.weight, c.italic, false, 0, c.quality, u"Tahoma"));
        ASSERT_TRUE(other.Create(-40, FW_BOLD, false, false, 0, c.quality, u"Tahoma"));
        const std::vector<uint8_t> first = draw(used);
        draw(other);
        std::vector<uint8_t> scratch(size_t(W) * H, 0);
        used.DrawText(u"abcdefghijklmnopqrstuvwxyz", -5, 7, scratch.data(), W, H, W);
        EXPECT_EQ(draw(used), first) << c.height;
        ASSERT_TRUE(fresh.Create(c.height, c.weight, c.italic, false, 0, c.quality, u"Tahoma"));
        EXPECT_EQ(draw(fresh), first) << c.height;
        EXPECT_GT(InkOf(first, W, H).count, 100) << c.height;
    }
}

TEST(Font, PinRefusesWhatIsNotAFontAndFontconfigFindsFacesWhenUnpinned) {
    const std::u16string bogus = u"/proc/self/status";
    EXPECT_FALSE(PinFontFile(bogus));
    EXPECT_FALSE(PinFontFile(u"/nonexistent/font.ttf"));
    ASSERT_TRUE(PinFontFile(u""));

    CFont f;
    if (!f.Create(14, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"Tahoma"))
        GTEST_SKIP() << "fontconfig knows no fonts here";
    EXPECT_FALSE(f.GetFilePath().empty());
    EXPECT_EQ(f.GetTextExtent(u"x").cy, 14);
    CFont huge;
    EXPECT_FALSE(huge.Create(100000, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"Tahoma"));
    EXPECT_FALSE(huge.IsValid());
    EXPECT_EQ(huge.GetTextExtent(u"x").cx, 0);
    if (FileExists(kDejaVu)) {
        ASSERT_TRUE(PinFontFile(kDejaVu));
    }
}

// A character the pinned face lacks comes from the face fontconfig offers for
// it (here the only one in a folder): measured and drawn as that face draws it
// at the same size, on the same baseline; the pinned face's own characters
// keep their advances.
TEST_F(FontTest, ACharacterThePinnedFaceLacksComesFromAFallbackFace) {
    namespace fs = std::filesystem;
    const fs::path wqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
    if (!fs::exists(wqy))
        GTEST_SKIP() << "fonts-wqy-microhei is not installed";
    const ::TempFolder temp("orbisca-font-fallback");
    const fs::path folder = temp.Path();
    fs::copy_file(wqy, folder / wqy.filename());
    ASSERT_TRUE(LimitFontFolder(plat::FromUtf8(folder.string())));

    const int W = 200, H = 80, X = 5, Y = 10;
    struct Drawn {
        int32_t advance = 0, ascent = 0;
        Ink ink;
    };
    auto draw = [&](const char16_t* text) {
        CFont f;
        EXPECT_TRUE(f.Create(-24, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"Tahoma"));
        std::vector<uint8_t> plane(size_t(W) * H, 0);
        f.DrawText(text, X, Y, plane.data(), W, H, W);
        return Drawn{f.GetTextExtent(text).cx, f.Metrics().ascent, InkOf(plane, W, H)};
    };
    for (const char16_t* text : {u"\uD55C", u"\u65E5", u"\u3042"}) {  // Hangul, a Han character, Hiragana
        SCOPED_TRACE(plat::ToUtf8(text));
        const Drawn mixed = draw(text);
        ASSERT_TRUE(PinFontFile(plat::FromUtf8((folder / wqy.filename()).string())));
        const Drawn own = draw(text);
        ASSERT_TRUE(PinFontFile(kDejaVu));
        EXPECT_EQ(mixed.advance, own.advance);
        EXPECT_GT(own.ink.count, 50);
        EXPECT_EQ(mixed.ink.count, own.ink.count);
        EXPECT_EQ(mixed.ink.minX, own.ink.minX);
        EXPECT_EQ(mixed.ink.maxX, own.ink.maxX);
        EXPECT_EQ(mixed.ink.minY - mixed.ascent, own.ink.minY - own.ascent) << "on the pinned face's baseline";
        EXPECT_EQ(mixed.ink.maxY - mixed.ascent, own.ink.maxY - own.ascent);
    }
    CFont f;
    ASSERT_TRUE(f.Create(-24, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"Tahoma"));
    EXPECT_EQ(f.GetFilePath(), "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    EXPECT_EQ(f.GetTextExtent(u"H\uD55CH").cx, 2 * 18 + draw(u"\uD55C").advance);
    // What no font has is the pinned face's missing glyph, asked once and then remembered.
    const char16_t* none = u"\U0010FFFD";
    EXPECT_GT(f.GetTextExtent(none).cx, 0);
    EXPECT_EQ(f.GetTextExtent(none).cx, f.GetTextExtent(u"\U0010FFFC").cx);
    ASSERT_TRUE(LimitFontFolder(u""));
}

// The font list, with fontconfig limited to a folder of three DejaVu files.
TEST(Font, TheFamilyListOfAFolderAndOfAPinnedFile) {
    namespace fs = std::filesystem;
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    if (!fs::exists(dejavu / "DejaVuSansMono.ttf") || !fs::exists(dejavu / "DejaVuSerif.ttf"))
        GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const ::TempFolder temp("orbisca-font-list");
    const fs::path folder = temp.Path();
    fs::create_directories(folder / "empty");
    for (const char* name : {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "DejaVuSerif.ttf"})
        fs::copy_file(dejavu / name, folder / name);
    ASSERT_TRUE(PinFontFile(u""));
    EXPECT_FALSE(LimitFontFolder(plat::FromUtf8((folder / "empty").string()))) << "nothing to use there";
    ASSERT_TRUE(LimitFontFolder(plat::FromUtf8(folder.string())));
    std::vector<std::u16string> families = ListFontFamilies();
    std::sort(families.begin(), families.end());
    EXPECT_EQ(families, (std::vector<std::u16string>{u"DejaVu Sans", u"DejaVu Sans Mono", u"DejaVu Serif"}));
    CFont serif;
    ASSERT_TRUE(serif.Create(20, FW_NORMAL, false, false, 0, ANTIALIASED_QUALITY, u"DejaVu Serif"));
    EXPECT_EQ(fs::path(serif.GetFilePath()).filename(), "DejaVuSerif.ttf") << "faces come from the folder";

    ASSERT_TRUE(PinFontFile(kDejaVu));
    EXPECT_EQ(ListFontFamilies(), std::vector<std::u16string>{u"DejaVu Sans"});
    ASSERT_TRUE(LimitFontFolder(u""));
}

}  // namespace font_test
