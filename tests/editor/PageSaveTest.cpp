// The document page's save through the whole program on the headless
// backend: the save dialog writes the page's picture into the photo's own
// file type, and an independent reader finds what the user saw, transparency
// included.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "editor/support/DocumentApp.h"
#include "imagecore/ImageFile.h"
#include "platform/Text.h"
#include "support/RunTool.h"

namespace {

using uitest::CUiDriver;

class PageSaveTest : public edtest::DocumentApp {
protected:
    // The dialog's "save in the photo's own format" tile.
    static int32_t SaveInPlace(CSaveDlg& dialog) {
        dialog.m_nDocumentType = ImageTypeFromExtension(dialog.m_pDocumentPath);
        return dialog.SaveInDocumentFormat() ? 1 : 2;
    }
    void SetUp() override {
        DocumentApp::SetUp();
        SetSaveDialogRunner(&SaveInPlace);
    }
    // R, G, B and A (0 .. 255) of a pixel, by ImageMagick.
    static std::string PixelOf(const std::u16string& path, int x, int y) {
        char p[64];
        std::snprintf(p, sizeof p, "p{%d,%d}", x, y);
        const std::string c = p;
        const ToolResult r = RunTool({"identify", "-format",
                                      "%[fx:round(255*" + c + ".r)] %[fx:round(255*" + c + ".g)] %[fx:round(255*" + c +
                                          ".b)] %[fx:round(255*" + c + ".a)]",
                                      plat::ToUtf8(path)});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return r.output;
    }
};

// A PNG with an opaque red part, a half-transparent blue part and a bare
// part, opened, changed and saved over itself: every part is as it was.
TEST_F(PageSaveTest, APictureWithTransparencyKeepsItInThePhotosOwnType) {
    picture = Home("cut-out.png");
    {
        OwnedBitmap32 image;
        ASSERT_TRUE(image.Create(40, 20));
        for (uint32_t y = 0; y < 20; ++y)
            for (uint32_t x = 0; x < 40; ++x)
                image.Row32(y)[x] = x < 20 ? 0xFFFF0000u : x < 30 ? 0x800000FFu : 0x00000000u;
        ASSERT_TRUE(image.SaveFile(picture.c_str(), true));
    }
    CDocumentPage* page = nullptr;
    const int code = Run({}, {Started(), OpenPicture(page), CUiDriver::Act([&] {
                                  ASSERT_EQ(page->m_history.AddHistoryStep(kStepLayer, 0, u"Step", 0, 0, nullptr, 0), 1);
                                  ASSERT_TRUE(page->HasUnsavedChanges());
                                  page->m_view.RunSaveDialog();
                                  EXPECT_FALSE(page->HasUnsavedChanges());
                                  EXPECT_TRUE(boxes.boxes.empty()) << "saved without a word";
                              }),
                              Close()});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(PixelOf(picture, 5, 5), "255 0 0 255");
    EXPECT_EQ(PixelOf(picture, 35, 5).substr(PixelOf(picture, 35, 5).rfind(' ')), " 0") << "bare stays bare";
    // Blue at half cover: not blue lightened by white and made opaque.
    int r = -1, g = -1, b = -1, a = -1;
    ASSERT_EQ(std::sscanf(PixelOf(picture, 25, 5).c_str(), "%d %d %d %d", &r, &g, &b, &a), 4);
    EXPECT_NEAR(a, 128, 2);
    EXPECT_LE(r, 3);
    EXPECT_LE(g, 3);
    EXPECT_GE(b, 252);
}

}  // namespace
