// The main window's icon through the running program: given to the desktop,
// answered to WM_QUERYDRAGICON, and drawn centred on the erased background
// while the window is minimised; restored, the sprites are drawn again.
#include <gtest/gtest.h>

#include "shell/support/AppFixture.h"

namespace {

using uitest::CUiDriver;

// Runs the program with one scripted step that looks at the main window from inside: the icon
// object, the message answer that carries its address, and pixels read back from the screen. The
// step minimises, reads, restores and reads again, so the position worked out while minimised also
// serves to show that the icon has gone afterwards.
class MainWindowIcon : public shelltest::AppFixture {};

TEST_F(MainWindowIcon, IsGivenToTheDesktopAndDrawnWhileMinimised) {
    boxes.answers = {MB_RESULT_YES};
    const int code = Run(
        {}, {Started(), CUiDriver::Act([&] {
                 const plat::CIcon& icon = window->Icon();
                 ASSERT_EQ(icon.width, plat::kSystemIconSize);
                 ASSERT_EQ(icon.height, plat::kSystemIconSize);
                 EXPECT_EQ(wnd->ShownIcon(), &icon);
                 EXPECT_EQ(wnd->SendMessage(plat::WM_QUERYDRAGICON), reinterpret_cast<int64_t>(&icon));

                 wnd->ShowWindow(plat::SW_SHOWMINIMIZED);
                 const plat::Point client = wnd->ClientSize();
                 // The + 1 rounds an odd gap up on the left and top: a client 161 wide and an icon
                 // 32 wide give (161 - 32 + 1) / 2 = 65, with 64 left over on the right.
                 const int32_t left = (client.x - icon.width + 1) / 2, top = (client.y - icon.height + 1) / 2;
                 int opaque = 0, clear = 0;
                 uint32_t p = 0;
                 for (int32_t y = 0; y < icon.height; ++y)
                     for (int32_t x = 0; x < icon.width; ++x) {
                         const uint32_t s = icon.pixels[size_t(y * icon.width + x)];
                         ASSERT_TRUE(wnd->ReadScreenPixel(left + x, top + y, p));
                         // Alpha in the top byte picks the check. Partly transparent pixels are
                         // skipped, since a blend need not equal either colour.
                         if (s >> 24 == 255) {
                             EXPECT_EQ(p, s) << x << "," << y;
                             ++opaque;
                         } else if (s >> 24 == 0) {
                             EXPECT_EQ(p, plat::CWindow::kIconBackground) << x << "," << y;
                             ++clear;
                         }
                     }
                 EXPECT_GT(opaque, 500);
                 EXPECT_GT(clear, 0) << "the rounded corners";
                 // The first two points lie one column off the icon, on its top and bottom rows.
                 for (plat::Point outside : {plat::Point{left - 1, top}, plat::Point{left + 32, top + 31},
                                             plat::Point{0, 0}, plat::Point{client.x - 1, client.y - 1}}) {
                     ASSERT_TRUE(wnd->ReadScreenPixel(outside.x, outside.y, p));
                     EXPECT_EQ(p, plat::CWindow::kIconBackground);
                 }

                 wnd->ShowWindow(plat::SW_RESTORE);
                 driver->Frame();
                 ASSERT_TRUE(wnd->ReadScreenPixel(left + 2, top + 16, p));
                 EXPECT_NE(p, icon.pixels[16 * 32 + 2]) << "the sprites again";
             }),
             Close()});
    EXPECT_EQ(code, kExitDone);
}

}  // namespace
