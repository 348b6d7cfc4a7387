// Closing the program never waits on a picture: an album whose folder holds a
// photo without its end marker and a 100 GB sparse tail closes at once while
// the thumbnail loader has that photo in hand.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "album/support/AlbumApp.h"
#include "imagecore/support/TestJpeg.h"
#include "platform/Path.h"
#include "ui/photos/ThumbnailLoader.h"

namespace album_close_test {

namespace {

using uitest::CUiDriver;

class AlbumClose : public albumtest::AlbumAppFixture {};

// What is tested is how long the user waits for the window to go, so the
// clock is the thing measured: from the close request, made as soon as the
// loader has started on the photo, to the end of the run. The request comes
// from a thread of the test, since the driver takes no step while a loader
// has work queued. The bound, 2 s, is under the 5 s the window's close
// grants its worker threads to end (CRenderWindow::kEndEventWaitMs), so a
// close that passes never needed that grace, and far above the close of a
// loaded machine (about 0.1 s here). A loader held in its read keeps the
// close as long as the read lasts: minutes for this tail.
TEST_F(AlbumClose, AnAlbumWithAPhotoOfAHugeTailClosesAtOnce) {
    OwnedBitmap32 picture;
    ASSERT_TRUE(testjpeg::MakePicture(&picture, 2400, 1800));
    ASSERT_TRUE(testjpeg::WriteWithTail(folder + "/tail.jpg", testjpeg::Encode(picture, 90, true),
                                        uint64_t(100) << 30));
    boxes.answers = {MB_RESULT_YES};
    const uint64_t decodes = FirstLoader().Decodes();
    std::atomic<bool> ended{false};
    std::chrono::steady_clock::time_point closing;
    std::thread closer([&] {
        while (FirstLoader().Decodes() == decodes && !ended)
            std::this_thread::yield();
        closing = std::chrono::steady_clock::now();
        if (!ended)
            wnd->PostMessage(plat::WM_CLOSE);
    });
    const int code = Run({}, {Started(), CUiDriver::WaitFor([this] { return Album() != nullptr; }),
                              CUiDriver::Act([this] {
                                  EXPECT_TRUE(Album()->m_folderPage.GoToPath(plat::FromUtf8(folder + "/")));
                              })});
    ended = true;
    closer.join();
    const auto waited = std::chrono::steady_clock::now() - closing;
    EXPECT_EQ(code, 0);
    EXPECT_GT(FirstLoader().Decodes(), decodes);
    EXPECT_LT(waited, std::chrono::seconds(2))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
}

}  // namespace

}  // namespace album_close_test
