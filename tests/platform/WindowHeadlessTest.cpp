// The window's message semantics, on the headless backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Cursor.h"
#include "platform/File.h"
#include "platform/Settings.h"
#include "platform/Window.h"

namespace window_headless_test {

using namespace plat;

namespace {

// Plain values copied at delivery. A pointer carried in wparam or lparam is kept as a number, and
// nothing here keeps its target alive.
struct Got {
    uint32_t message;
    uint64_t wparam;
    int64_t lparam;
};

// Records every message (except the cursor queries, unless asked) and runs an
// optional hook before the default processing.
class Recorder : public CWindowHandler {
public:
    explicit Recorder(CWindow& w) : win(w) {}

    // Records first, then lets the hook answer, then falls back to the default processing.
    // Recording comes first so that a message which starts a nested loop stands before the
    // messages that loop delivers, and so that a message the hook answers is recorded too.
    int64_t WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) override {
        // Noted ahead of the filter, so cursor queries count here as well. The entries therefore
        // do not line up with those in got.
        threads.push_back(std::this_thread::get_id());
        if (message != WM_SETCURSOR || keepSetCursor)
            got.push_back(Got{message, wparam, lparam});
        if (hook) {
            int64_t result = 0;
            // A true return makes result the answer and skips the default processing; this is how
            // a test refuses WM_CREATE with -1. After a false return, whatever the hook wrote to
            // result is dropped.
            if (hook(message, wparam, lparam, result))
                return result;
        }
        return win.DefWindowProc(message, wparam, lparam);
    }

    // Returns copies in order of arrival, so the result stays valid after a later got.clear() or
    // further messages.
    std::vector<Got> Of(uint32_t message) const {
        std::vector<Got> out;
        for (const Got& g : got)
            if (g.message == message)
                out.push_back(g);
        return out;
    }
    std::vector<uint32_t> Messages() const {
        std::vector<uint32_t> out;
        for (const Got& g : got)
            out.push_back(g.message);
        return out;
    }

    // Bound by reference, so the window has to exist for as long as messages are passed to
    // WindowProc.
    CWindow& win;
    // While false, WM_SETCURSOR still reaches the hook and the default processing but is left out
    // of got, so expected lists need not mention it for mouse moves.
    bool keepSetCursor = false;
    std::vector<Got> got;
    std::vector<std::thread::id> threads;
    // Returns true when it produced the result itself.
    std::function<bool(uint32_t, uint64_t, int64_t, int64_t&)> hook;
};

// Gives each test a created 320 by 200 window at (100, 50). Many expected numbers follow from
// this: client point (10, 20) is screen point (110, 70), and the last client pixel is (319, 199).
class HeadlessWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowOptions o;
        o.x = 100;
        o.y = 50;
        o.width = 320;
        o.height = 200;
        ASSERT_TRUE(win.Create(&rec, o));
        // Drops what creation delivered, so the expected lists begin with the test's own actions.
        // The thread ids from creation are kept.
        rec.got.clear();
    }

    // Has to be declared before rec, whose initialiser binds to it: members are initialised in
    // order of declaration.
    CHeadlessWindow win;
    Recorder rec{win};
};

// WM_USER begins the range that Win32 leaves to a program's own messages, so this number does not
// clash with the system messages the tests look for.
constexpr uint32_t WM_TEST = WM_USER + 1;

}  // namespace

// Each poster puts its own number in wparam and counts 0 to 499 in lparam, 2000 messages in all.
// Order is checked per thread; how the threads interleave is left open.
TEST_F(HeadlessWindowTest, PostsFromSeveralThreadsArriveInOrderOnTheUiThread) {
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> posters;
    // t is captured by value because the loop goes on changing it while the threads already run.
    for (int t = 0; t < kThreads; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                ASSERT_TRUE(win.PostMessage(WM_TEST, uint64_t(t), i));
        });
    Message m;
    int received = 0;
    // The loop ends by count, since an empty queue could simply mean that the posters are behind
    // for a moment.
    while (received < kThreads * kEach && win.GetMessage(m)) {
        win.DispatchMessage(m);
        if (m.message == WM_TEST)
            ++received;
    }
    // Joined after the loop, so that posting and taking overlap.
    for (auto& p : posters)
        p.join();

    // Starting at -1 makes 0 the first value expected. Each message must then be its predecessor
    // plus one, so a lost, doubled or swapped post shows: after 0 and 1, a 3 meets an expected 2.
    std::vector<int64_t> last(kThreads, -1);
    for (const Got& g : rec.Of(WM_TEST)) {
        // Must be fatal, because wparam is the index into last on the next lines.
        ASSERT_LT(g.wparam, uint64_t(kThreads));
        EXPECT_EQ(g.lparam, last[g.wparam] + 1) << "thread " << g.wparam;
        last[g.wparam] = g.lparam;
    }
    // Catches messages missing at the end of a sequence, which the step-by-step check cannot
    // notice.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(last[t], kEach - 1);
    for (auto id : rec.threads)
        EXPECT_EQ(id, std::this_thread::get_id());
}

// The post with lparam 0 makes the hook run a message loop of its own. The posts 1 to 5 and the
// ticks of timer 7 must arrive through that inner loop.
TEST_F(HeadlessWindowTest, TimersAndPostsAreDeliveredInsideANestedLoop) {
    ASSERT_TRUE(win.SetTimer(7, 100));
    ASSERT_TRUE(win.SetTimer(8, 40));
    ASSERT_TRUE(win.KillTimer(8));  // a killed timer never fires
    std::vector<uint32_t> tickTimes;
    std::vector<int64_t> inner;
    int depth = 0;
    std::thread poster;
    // The hook is entered again from its own nested loop: DispatchMessage leads back through
    // WindowProc. The inner posts have a nonzero lparam and so take the second branch instead of
    // opening another loop.
    rec.hook = [&](uint32_t msg, uint64_t wp, int64_t lp, int64_t&) {
        if (msg == WM_TEST && lp == 0) {
            ++depth;
            // Started from inside the handler, so its posts cannot arrive before the nested loop
            // is due. The thread object lives outside the hook because it is joined after the
            // outer loop.
            poster = std::thread([&] {
                for (int i = 1; i <= 5; ++i)
                    win.PostMessage(WM_TEST, 0, i);
            });
            // A modal loop of its own, as a dialog runs.
            Message m;
            // Both conditions must be met. Ticks may go on arriving while posts are awaited, which
            // is why the later check asks for at least three.
            while (tickTimes.size() < 3 || inner.size() < 5) {
                if (!win.GetMessage(m))
                    break;
                if (m.message == WM_TIMER && m.wparam == 7)
                    tickTimes.push_back(m.time);
                win.DispatchMessage(m);
            }
            --depth;
            // Posted once the nested loop has finished, so that it is the outer RunMessageLoop
            // that ends and returns 3.
            win.PostQuitMessage(3);
            return true;
        }
        if (msg == WM_TEST) {
            // Depth is 1 only while the nested loop runs; a post delivered after it would find 0.
            EXPECT_EQ(depth, 1);
            inner.push_back(lp);
        }
        (void)wp;
        return false;
    };
    win.PostMessage(WM_TEST, 0, 0);
    EXPECT_EQ(win.RunMessageLoop(), 3);
    poster.join();

    ASSERT_GE(tickTimes.size(), 3u);
    // Exact equality is asked: the message times must lie one full period apart, however long the
    // loop really took.
    EXPECT_EQ(tickTimes[1] - tickTimes[0], 100u);
    EXPECT_EQ(tickTimes[2] - tickTimes[1], 100u);
    EXPECT_EQ(inner, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    // Timer 8 had the shorter period, 40 against 100, and would have shown up here had KillTimer
    // not worked.
    for (const Got& g : rec.Of(WM_TIMER))
        EXPECT_EQ(g.wparam, 7u);
}

TEST_F(HeadlessWindowTest, ATimerYieldsToQueuedMessagesAndNeverPilesUp) {
    // With automatic advance off, the test moves the time itself and decides how many periods pass
    // unseen.
    win.SetAutoAdvance(false);
    win.SetTimer(1, 50);
    win.AdvanceTime(500);  // ten periods pass while nobody looks
    win.PostMessage(WM_TEST);
    win.DispatchPending();
    // Ten elapsed periods of 50 ms give one WM_TIMER, not ten, and it comes after the post
    // although it fell due earlier.
    EXPECT_EQ(rec.Messages(), (std::vector<uint32_t>{WM_TEST, WM_TIMER}));
}

// The quit is posted inside a handler that then runs its own loop. The inner GetMessage returning
// false must not use the quit up, or the outer loop would not end with 9.
TEST_F(HeadlessWindowTest, QuitIsSeenByEveryLoop) {
    rec.hook = [&](uint32_t msg, uint64_t, int64_t, int64_t&) {
        if (msg == WM_TEST) {
            win.PostQuitMessage(9);
            Message m;
            while (win.GetMessage(m))
                win.DispatchMessage(m);
            // GetMessage fills in the message even when it returns false.
            EXPECT_EQ(m.message, WM_QUIT);
        }
        return false;
    };
    win.PostMessage(WM_TEST);
    EXPECT_EQ(win.RunMessageLoop(), 9);
}

TEST_F(HeadlessWindowTest, SecondPressWithinTimeAndDistanceIsADoubleClick) {
    // The cases sit on both sides of the limits: exactly kDoubleClickTimeMs still pairs and one
    // more does not; 2 pixels apart still pairs and 3 does not.
    struct Case {
        uint32_t dt;
        int dx;
        uint32_t second;
    } cases[] = {
        {100, 0, WM_LBUTTONDBLCLK},
        {CWindow::kDoubleClickTimeMs, 2, WM_LBUTTONDBLCLK},
        {CWindow::kDoubleClickTimeMs + 1, 0, WM_LBUTTONDOWN},
        {100, 3, WM_LBUTTONDOWN},
    };
    for (const Case& c : cases) {
        // The step has to be longer than kDoubleClickTimeMs, or the first press of this case would
        // pair with the last one of the case before.
        win.AdvanceTime(2000);  // forget earlier presses
        rec.got.clear();
        win.InjectClick(50, 50);
        win.AdvanceTime(c.dt);
        win.InjectClick(50 + c.dx, 50);
        const auto msgs = rec.Messages();
        // Two clicks give press, release, press, release. The second press is at index 2, and the
        // fixed indexes below rely on this count.
        ASSERT_EQ(msgs.size(), 4u);
        EXPECT_EQ(msgs[0], WM_LBUTTONDOWN);
        EXPECT_EQ(msgs[2], c.second) << "dt " << c.dt << " dx " << c.dx;
        EXPECT_EQ(msgs[3], WM_LBUTTONUP);
    }

    // A third quick press starts over; a right press in between breaks the pair.
    win.AdvanceTime(2000);
    rec.got.clear();
    win.InjectClick(10, 10);
    win.InjectClick(10, 10);
    win.InjectClick(10, 10);
    win.InjectClick(10, 10, 1);
    // Without the right click before it, this press would pair with the third one and arrive as a
    // double click.
    win.InjectClick(10, 10);
    EXPECT_EQ(rec.Messages(), (std::vector<uint32_t>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP,
                                                     WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP,
                                                     WM_LBUTTONDOWN, WM_LBUTTONUP}));
    const auto down = rec.Of(WM_LBUTTONDOWN)[0];
    // The press reports its own button as held, while the release further down reports 0 because
    // the button is already up.
    EXPECT_EQ(down.wparam, MK_LBUTTON);
    EXPECT_EQ(GetXLParam(down.lparam), 10);
    EXPECT_EQ(GetYLParam(down.lparam), 10);
    EXPECT_EQ(rec.Of(WM_LBUTTONUP)[0].wparam, 0u);
}

TEST_F(HeadlessWindowTest, ControlKeysArriveAsCharactersAfterTheirKeyDown) {
    // Control with a letter gives the letter's place in the alphabet: 'A' is 1, 'C' is 3, 'Z' is
    // 26. Adding Shift changes nothing, while adding VK_MENU suppresses the character.
    struct Case {
        std::vector<int> held;
        int vk;
        uint64_t ch;  // 0: no character
    } cases[] = {
        {{VK_CONTROL}, 'A', 1},
        {{VK_CONTROL}, 'Z', 26},
        {{VK_CONTROL, VK_SHIFT}, 'C', 3},
        {{}, VK_BACK, 8},
        {{VK_CONTROL}, VK_BACK, 127},
        {{}, VK_TAB, 9},
        {{VK_SHIFT}, VK_TAB, 9},
        {{}, VK_RETURN, 13},
        {{VK_CONTROL}, VK_RETURN, 10},
        {{}, VK_ESCAPE, 27},
        {{}, 'A', 0},  // printable text comes from text input
        {{VK_CONTROL, VK_MENU}, 'A', 0},
        {{}, VK_LEFT, 0},
    };
    for (const Case& c : cases) {
        // Pressed before the clear, so the key-downs of the held keys do not come ahead of the key
        // under test.
        for (int vk : c.held)
            win.InjectKey(vk, true);
        rec.got.clear();
        win.InjectKey(c.vk, true);
        win.InjectKey(c.vk, false);
        // Released so that the next case starts with no key held. These key-ups are recorded as
        // well, so the number of messages varies by case and only a minimum is asked for.
        for (int vk : c.held)
            win.InjectKey(vk, false);
        const auto msgs = rec.got;
        ASSERT_GE(msgs.size(), 2u);
        EXPECT_EQ(msgs[0].message, WM_KEYDOWN);
        EXPECT_EQ(msgs[0].wparam, uint64_t(c.vk));
        // The character must be at index 1, between the key-down and the key-up. When none is
        // expected, the whole record is searched.
        if (c.ch) {
            EXPECT_EQ(msgs[1].message, WM_CHAR) << "vk " << c.vk;
            EXPECT_EQ(msgs[1].wparam, c.ch) << "vk " << c.vk;
        } else {
            EXPECT_TRUE(rec.Of(WM_CHAR).empty()) << "vk " << c.vk;
        }
    }
}

TEST_F(HeadlessWindowTest, TextArrivesAsOneCharacterPerUtf16Unit) {
    // The last character lies above U+FFFF and takes two units. 0x1F600 less 0x10000 is 0xF600;
    // its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00. Three
    // characters thus make four messages.
    win.InjectText(u"a\u00e9\U0001F600");
    const auto chars = rec.Of(WM_CHAR);
    ASSERT_EQ(chars.size(), 4u);
    EXPECT_EQ(chars[0].wparam, u'a');
    EXPECT_EQ(chars[1].wparam, 0xE9u);
    EXPECT_EQ(chars[2].wparam, 0xD83Du);
    EXPECT_EQ(chars[3].wparam, 0xDE00u);
}

TEST_F(HeadlessWindowTest, KeyDownCarriesRepeatAndKeyUpTransitionBits) {
    win.InjectKey('X', true);
    // The second flag marks the press as an automatic repeat.
    win.InjectKey('X', true, true);
    win.InjectKey('X', false);
    const auto downs = rec.Of(WM_KEYDOWN);
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_EQ(downs[0].lparam, 1);
    // Bit 30 says that the key was down already; the low bits still hold a repeat count of 1.
    EXPECT_EQ(downs[1].lparam, 1 | (int64_t(1) << 30));
    // A release sets bit 31 on top of bit 30. The shift is done in 64 bits, so the expected value
    // is positive and an lparam sign-extended from 32 bits would not match.
    EXPECT_EQ(rec.Of(WM_KEYUP)[0].lparam, 1 | (int64_t(1) << 30) | (int64_t(1) << 31));
}

TEST_F(HeadlessWindowTest, WheelGives120PerNotchAtThePointerOnTheScreen) {
    // Two notches give 2 * 120 = 240. The pointer is given in client coordinates but reported in
    // screen coordinates: (10, 20) becomes (110, 70).
    win.InjectWheel(2, 10, 20);
    win.InjectKey(VK_SHIFT, true);
    win.InjectWheel(-1, 30, 40);
    const auto wheels = rec.Of(WM_MOUSEWHEEL);
    ASSERT_EQ(wheels.size(), 2u);
    EXPECT_EQ(GetWheelDelta(wheels[0].wparam), 240);
    EXPECT_EQ(GetXLParam(wheels[0].lparam), 110);  // the window stands at (100, 50)
    EXPECT_EQ(GetYLParam(wheels[0].lparam), 70);
    EXPECT_EQ(GetWheelDelta(wheels[1].wparam), -120);
    EXPECT_EQ(GetKeyStateWParam(wheels[1].wparam), MK_SHIFT);
    // Checks the way back as well: (30, 40) was sent as (130, 90), and taking off the window's
    // origin must give (30, 40) again.
    const Point client = win.ScreenToClient(Point{GetXLParam(wheels[1].lparam), GetYLParam(wheels[1].lparam)});
    EXPECT_EQ(client.x, 30);
    EXPECT_EQ(client.y, 40);
}

TEST_F(HeadlessWindowTest, MouseOutsideTheClientAreaArrivesOnlyUnderCapture) {
    // Cursor queries are recorded here to show that one precedes an ordinary move and that none
    // comes under capture.
    rec.keepSetCursor = true;
    win.InjectMouseMove(10, 10);
    win.InjectMouseMove(-5, 10);
    // x = 400 is past the 320 pixel width, so without capture this release is dropped, as is the
    // move to x = -5.
    win.InjectButton(0, false, 400, 10);
    EXPECT_EQ(rec.Messages(), (std::vector<uint32_t>{WM_SETCURSOR, WM_MOUSEMOVE}));

    rec.got.clear();
    win.SetCapture();
    EXPECT_TRUE(win.HasCapture());
    win.InjectMouseMove(-5, 300);
    win.InjectButton(0, false, 400, 10);
    EXPECT_EQ(rec.Messages(), (std::vector<uint32_t>{WM_MOUSEMOVE, WM_LBUTTONUP}));  // no cursor query under capture
    // Coordinates under capture are not clamped to the client area, and the helper has to read the
    // 16-bit half as signed to give back -5.
    EXPECT_EQ(GetXLParam(rec.got[0].lparam), -5);
    EXPECT_EQ(GetYLParam(rec.got[0].lparam), 300);

    rec.got.clear();
    win.ReleaseCapture();
    // The same move that was delivered under capture, so capture alone makes the difference.
    win.InjectMouseMove(-5, 300);
    EXPECT_TRUE(rec.got.empty());
}

TEST_F(HeadlessWindowTest, WaitCursorOverridesTheSetCursorWhileCounted) {
    // One bit per pixel: 32 pixels take 4 bytes a row, for 32 rows. The contents do not matter, as
    // the test compares cursor pointers.
    static const uint8_t andMask[32 * 4] = {}, xorMask[32 * 4] = {};
    auto hand = CCursor::CreateMonochrome(32, 32, 15, 15, andMask, xorMask);
    ASSERT_TRUE(hand);
    const CCursor* wait = CCursor::System(IDC_WAIT);
    const CCursor* sizewe = CCursor::System(IDC_SIZEWE);

    win.SetCursor(hand.get());
    EXPECT_EQ(win.ShownCursor(), hand.get());
    win.BeginWaitCursor();
    // A second begin, so that one end is not enough to bring the ordinary cursor back.
    win.BeginWaitCursor();
    EXPECT_EQ(win.ShownCursor(), wait);
    // While the count is above zero, the new cursor is remembered but not shown; it appears when
    // the count is back at zero.
    win.SetCursor(sizewe);
    EXPECT_EQ(win.ShownCursor(), wait);
    win.EndWaitCursor();
    EXPECT_EQ(win.ShownCursor(), wait);
    win.EndWaitCursor();
    EXPECT_EQ(win.ShownCursor(), sizewe);  // the last one set
    win.EndWaitCursor();                   // an extra end is harmless
    // Had the extra end taken the count to -1, the next begin would only reach 0 and show no wait
    // cursor.
    EXPECT_EQ(win.WaitCursorCount(), 0);

    // Without an answer from the handler, the cursor query shows the arrow.
    win.InjectMouseMove(5, 5);
    // The move made the window ask for a cursor, and the default answer replaced the sizing cursor
    // set above.
    EXPECT_EQ(win.ShownCursor(), CCursor::System(IDC_ARROW));
    win.SetCursor(nullptr);
}

TEST_F(HeadlessWindowTest, KeyStateFollowsTheMessagesTaken) {
    // Injected input now waits in the queue until DispatchPending, which opens a gap between
    // injecting a key and taking its message.
    win.SetSynchronous(false);
    win.InjectKey(VK_CONTROL, true);
    EXPECT_EQ(win.GetKeyState(VK_CONTROL), 0);  // still queued
    int16_t seenInClick = 0;
    rec.hook = [&](uint32_t msg, uint64_t, int64_t, int64_t&) {
        // Read in the middle of dispatching: the Control key-down was queued ahead of the click
        // and has been taken by now.
        if (msg == WM_LBUTTONDOWN)
            seenInClick = win.GetKeyState(VK_CONTROL);
        return false;
    };
    win.InjectClick(5, 5);
    win.DispatchPending();
    // Negative means that the top bit of the 16-bit state is set, which marks a key as down.
    EXPECT_LT(seenInClick, 0);
    EXPECT_EQ(rec.Of(WM_LBUTTONDOWN)[0].wparam, MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(win.GetKeyState(VK_SHIFT), 0);
    win.InjectKey(VK_CONTROL, false);
    win.DispatchPending();
    EXPECT_EQ(win.GetKeyState(VK_CONTROL), 0);
}

TEST_F(HeadlessWindowTest, ABlitFromAnotherThreadIsShownWhileTheUiThreadSleeps) {
    const uint32_t red = 0xFFFF0000u;
    std::vector<uint32_t> tile(8 * 8, red);
    win.Sleep(0);  // shows the initial screen, so that only the blit is left to show
    std::atomic<bool> shown{false};
    std::thread render([&] {
        // Read before the blit; a present that followed the blit at once would otherwise already
        // be in the starting count and go unnoticed.
        const uint64_t before = win.PresentCount();
        // Columns 316 to 323 are asked for, but the client area ends at 319, so four of the eight
        // columns land on the screen.
        win.Blit(316, 4, 8, 8, tile.data(), 8);  // partly outside: clipped
        // Bounded, so that a present that does not come fails the test after some twenty seconds
        // instead of hanging it.
        for (int i = 0; i < 20000 && !shown; ++i) {
            if (win.PresentCount() > before)
                shown = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // The UI thread waits for the render thread through the presenting sleep, as the render window does.
    for (int i = 0; i < 20000 && !shown; ++i)
        win.Sleep(1);
    render.join();
    ASSERT_TRUE(shown);
    uint32_t px = 0;
    // 319 is the last column and must be red. 315, just left of the tile, must not be, and 320
    // lies outside the screen, so reading it fails.
    ASSERT_TRUE(win.ReadScreenPixel(319, 4, px));
    EXPECT_EQ(px, red);
    ASSERT_TRUE(win.ReadScreenPixel(315, 4, px));
    EXPECT_NE(px, red);
    EXPECT_FALSE(win.ReadScreenPixel(320, 4, px));
}

TEST_F(HeadlessWindowTest, NothingIsShownUntilSomethingIsDrawnThenAResizeShowsItAllAgain) {
    // The first show is the slow one that sets the surface up: a screen never
    // drawn into is not worth it.
    win.Sleep(0);
    EXPECT_EQ(win.PresentCount(), 0u);
    const uint32_t red = 0xFFFF0000u;
    std::vector<uint32_t> tile(4 * 4, red);
    win.Blit(2, 2, 4, 4, tile.data(), 4);
    win.Sleep(0);
    EXPECT_EQ(win.PresentCount(), 1u);
    // Nothing is drawn between this resize and the next sleep, so the second present is due to the
    // resize alone.
    ASSERT_TRUE(win.MoveWindow(0, 0, 200, 100));
    win.Sleep(0);
    EXPECT_EQ(win.PresentCount(), 2u);
    uint32_t px = 0;
    // The tile covers 2 to 5 in both directions; its pixels must survive the change of size.
    ASSERT_TRUE(win.ReadScreenPixel(3, 3, px));
    EXPECT_EQ(px, red);
}

TEST_F(HeadlessWindowTest, DroppedFilesArriveWithTheDropPositionWhenAccepted) {
    // DragAcceptFiles has not been called yet, so this drop must not reach the handler.
    win.InjectDrop({u"/tmp/a.jpg"}, 5, 6);
    EXPECT_TRUE(rec.Of(WM_DROPFILES).empty());

    win.DragAcceptFiles(true);
    std::vector<std::u16string> files;
    Point at;
    rec.hook = [&](uint32_t msg, uint64_t wp, int64_t, int64_t&) {
        if (msg == WM_DROPFILES) {
            // wparam carries a pointer to the drop. The hook copies the list and the point out
            // while the message is being handled.
            const auto* drop = reinterpret_cast<const DropFiles*>(wp);
            files = drop->files;
            at = drop->point;
        }
        return false;
    };
    win.InjectDrop({u"/tmp/a.jpg", u"/tmp/\u00e9.png"}, 5, 6);
    EXPECT_EQ(files, (std::vector<std::u16string>{u"/tmp/a.jpg", u"/tmp/\u00e9.png"}));
    EXPECT_EQ(at.x, 5);
    EXPECT_EQ(at.y, 6);
    // The drop moves the cursor position too, given in screen coordinates: (100 + 5, 50 + 6).
    const Point cursor = win.GetCursorPos();
    EXPECT_EQ(cursor.x, 105);
    EXPECT_EQ(cursor.y, 56);
}

TEST_F(HeadlessWindowTest, ShowMaximiseAndRestoreSendSizesAndActivation) {
    win.ShowWindow(SW_MAXIMIZE);
    EXPECT_TRUE(win.IsMaximized());
    EXPECT_TRUE(win.IsActive());
    const auto sizes = rec.Of(WM_SIZE);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].wparam, SIZE_MAXIMIZED);
    // WM_SIZE packs the width into the low half of lparam and the height into the high half, so
    // the helpers for points read them.
    EXPECT_EQ(GetXLParam(sizes[0].lparam), 1920);
    EXPECT_EQ(GetYLParam(sizes[0].lparam), 1040);
    EXPECT_EQ(win.ClientSize().x, 1920);
    ASSERT_EQ(rec.Of(WM_ACTIVATE).size(), 1u);
    EXPECT_EQ(rec.Of(WM_ACTIVATE)[0].wparam, WA_ACTIVE);

    win.ShowWindow(SW_RESTORE);
    EXPECT_FALSE(win.IsMaximized());
    EXPECT_EQ(rec.Of(WM_SIZE).back().wparam, SIZE_RESTORED);
    // Restoring must bring back the place and size held before maximising, not merely clear the
    // maximised state.
    const Rect r = win.GetWindowRect();
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.Width(), 320);
    EXPECT_EQ(win.ClientSize().y, 200);
}

TEST(HeadlessWindow, MinimumSizeHolds) {
    CHeadlessWindow win;
    Recorder rec(win);
    WindowOptions o;
    // Below the minimum in both directions, so creation itself has to enlarge the window, not just
    // later moves.
    o.width = 500;
    o.height = 300;
    o.minWidth = 980;
    o.minHeight = 610;
    ASSERT_TRUE(win.Create(&rec, o));
    EXPECT_EQ(win.ClientSize().x, 980);
    win.MoveWindow(0, 0, 100, 100);
    EXPECT_EQ(win.GetWindowRect().Width(), 980);
    EXPECT_EQ(win.GetWindowRect().Height(), 610);
}

TEST(HeadlessWindow, ScreenRectangleHoldsEveryDisplayAndTheWorkArea) {
    HeadlessOptions two;
    two.workArea = Rect{0, 0, 1920, 1040};
    two.screen = Rect{-1280, -200, 1920, 1080};  // a second display left of and above the first
    // No Create is needed here: the screen rectangle comes from the options given to the
    // constructor.
    CHeadlessWindow win(two);
    const Rect r = win.GetScreenRect();
    EXPECT_EQ(r.left, -1280);
    EXPECT_EQ(r.top, -200);
    EXPECT_EQ(r.right, 1920);
    EXPECT_EQ(r.bottom, 1080);
    HeadlessOptions wide;
    // Only the work area is set; the screen rectangle must still reach its right edge at 2560.
    wide.workArea = Rect{0, 0, 2560, 1400};
    EXPECT_EQ(CHeadlessWindow(wide).GetScreenRect().right, 2560);
}

TEST(HeadlessWindow, CreateFailsWhenTheHandlerRefusesAndDestroyEndsPosting) {
    CHeadlessWindow win;
    Recorder rec(win);
    // Sets result for every message but returns true for WM_CREATE alone, so the -1 counts there
    // and is ignored elsewhere.
    rec.hook = [](uint32_t msg, uint64_t, int64_t, int64_t& result) {
        result = -1;
        return msg == WM_CREATE;
    };
    EXPECT_FALSE(win.Create(&rec, WindowOptions{}));
    EXPECT_FALSE(win.IsWindow());

    // Without the hook the same window object can be created again after the refused attempt.
    rec.hook = nullptr;
    rec.got.clear();
    ASSERT_TRUE(win.Create(&rec, WindowOptions{}));
    EXPECT_TRUE(win.IsWindow());
    win.InjectClose();  // default processing destroys
    EXPECT_FALSE(win.IsWindow());
    // The window is not shown in between, so no size or activation message belongs in this list.
    EXPECT_EQ(rec.Messages(), (std::vector<uint32_t>{WM_CREATE, WM_CLOSE, WM_DESTROY}));
    EXPECT_FALSE(win.PostMessage(WM_TEST));
    EXPECT_FALSE(win.SetTimer(1, 10));
}

TEST_F(HeadlessWindowTest, F1GivesHelpByDefault) {
    win.InjectKeyPress(VK_F1);
    // WM_HELP comes out of the default processing of the key-down, hence before the key-up.
    EXPECT_EQ(rec.Messages(), (std::vector<uint32_t>{WM_KEYDOWN, WM_HELP, WM_KEYUP}));
}

TEST_F(HeadlessWindowTest, DisplayDensityComesFromTheEnvironmentThenTheSetting) {
    // The process id in the folder name keeps test programs running at the same time apart.
    const char* base = std::getenv("ORBISCA_TEMP_DIR");
    const std::string folder = (base ? std::string(base) + "/" : ::testing::TempDir()) + "uiplatform_dpi_" +
                               std::to_string(getpid());
    // Each byte becomes one UTF-16 unit, which is right for ASCII folder names.
    const std::u16string path = std::u16string(folder.begin(), folder.end()) + u"/settings.conf";
    RemoveFile(path);
    // The settings object is shared by the whole process, so its path is kept here and put back at
    // the end for the tests that follow.
    const std::u16string saved = UserSettings().Path();
    UserSettings().SetPath(path);
    // The environment variable outranks the setting and has to be gone before the default of 96
    // and the stored 144 can be seen.
    unsetenv("ORBISCA_DPI");
    EXPECT_EQ(win.DisplayDensity(), 96);
    ASSERT_TRUE(UserSettings().WriteDword(u"Program", u"DisplayDensity", 144));
    EXPECT_EQ(win.DisplayDensity(), 144);
    setenv("ORBISCA_DPI", "192", 1);
    EXPECT_EQ(win.DisplayDensity(), 192);
    setenv("ORBISCA_DPI", "lots", 1);  // unusable: the setting again
    EXPECT_EQ(win.DisplayDensity(), 144);
    unsetenv("ORBISCA_DPI");
    UserSettings().SetPath(saved);
    RemoveFile(path);
    ::rmdir(folder.c_str());
}

namespace {

// The icons: the window keeps both, the desktop gets the big one; a
// minimised window is told to paint, and the default erase and the icon
// drawing (scaled, blended by alpha, clipped) land on the screen.
TEST_F(HeadlessWindowTest, IconsAreKeptAndAMinimisedWindowPaintsItsIcon) {
    constexpr uint32_t kRed = 0xFFFF0000u;  // B,G,R,A with B lowest: 0xAARRGGBB
    CIcon big{4, 4, std::vector<uint32_t>(16, kRed)};
    big.pixels[0] = 0x00FF0000u;  // transparent
    big.pixels[1] = 0x80FF0000u;  // half
    CIcon small{2, 2, std::vector<uint32_t>(4, 0xFF00FF00u)};
    // WM_SETICON returns the icon it replaces, and 0 when there was none. The two sizes have
    // separate slots, so setting the big icon below also returns 0.
    EXPECT_EQ(win.SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<int64_t>(&small)), 0);
    EXPECT_EQ(win.ShownIcon(), &small);
    EXPECT_EQ(win.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<int64_t>(&big)), 0);
    EXPECT_EQ(win.ShownIcon(), &big) << "the desktop shows the big one";
    EXPECT_EQ(win.GetIcon(ICON_SMALL), &small);
    EXPECT_EQ(win.SendMessage(WM_QUERYDRAGICON), reinterpret_cast<int64_t>(&big));
    EXPECT_EQ(win.SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<int64_t>(&big)),
              reinterpret_cast<int64_t>(&big));

    win.ShowWindow(SW_SHOWNORMAL);
    // Cleared after the first show, so that only the messages of minimising are looked at.
    rec.got.clear();
    win.ShowWindow(SW_SHOWMINIMIZED);
    // Puts two kinds of value in one list, the wparam of a WM_SIZE and the number of a WM_PAINT,
    // to check their order in a single comparison.
    std::vector<uint32_t> sizes;
    for (const Got& g : rec.got)
        if (g.message == WM_SIZE || g.message == WM_PAINT)
            sizes.push_back(g.message == WM_SIZE ? uint32_t(g.wparam) : WM_PAINT);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{SIZE_MINIMIZED, WM_PAINT}));

    // Repaints the background first; the pixels expected to equal back depend on it.
    EXPECT_EQ(win.SendMessage(WM_ICONERASEBKGND), 1);
    // Four source pixels over 8 make each one a 2 by 2 block: source pixel 0 covers (10, 20) to
    // (11, 21), and pixel 1 begins at (12, 20).
    win.DrawIcon(10, 20, big, 8);  // twice the size
    win.DrawIcon(316, 196, big, 8);  // cut at the corner
    win.DrawIcon(0, 0, CIcon{}, 8);  // an empty icon draws nothing
    uint32_t p = 0;
    const uint32_t back = CWindow::kIconBackground;
    // In the half-transparent pixel, red is 0x80 from the icon plus 0x18 left of the grey, 0x98;
    // green and blue keep 0x18. (319, 199) is 3 pixels into the second drawing, hence source pixel
    // (1, 1), which is opaque.
    const struct {
        int32_t x, y;
        uint32_t expected;
    } cases[] = {
        {0, 0, back}, {10, 20, back}, {11, 21, back},  // transparent
        {12, 20, 0xFF980000u | 0x1818u},               // half red over the grey
        {14, 20, kRed}, {17, 27, kRed}, {18, 20, back}, {10, 28, back},
        {319, 199, kRed}, {315, 199, back},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(win.ReadScreenPixel(c.x, c.y, p)) << c.x << "," << c.y;
        EXPECT_EQ(p, c.expected) << c.x << "," << c.y;
    }
}

}  // namespace

}  // namespace window_headless_test
