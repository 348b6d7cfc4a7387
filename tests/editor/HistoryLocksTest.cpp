// The undo history of a live document page through the program's own hooks:
// while a step is written the window's busy indicator shows, and while one is
// replayed the window's frame lock is held, so that the render thread (here a
// std::thread standing in for it) draws no frame of a half-rebuilt document.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "editor/support/DocumentApp.h"
#include "imagecore/UndoHistory.h"

namespace {

using uitest::CUiDriver;

class HistoryLocks : public edtest::DocumentApp {
protected:
    // Runs `action` on this thread while another holds the document's lock and
    // waits (at most two minutes) for `seen` to hold; true when it held before the
    // lock was given back. The history takes the document's lock inside its
    // busy indicator and inside its frame lock, so the action stops there.
    static bool SeenDuring(CZKDoc& doc, const std::function<void()>& action, const std::function<bool()>& seen) {
        std::atomic<bool> holding{false}, saw{false};
        std::thread other([&] {
            std::lock_guard<plat::CRecursiveLock> hold(doc.lock);
            holding = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!seen() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            saw = seen();
        });
        while (!holding)
            std::this_thread::yield();
        action();
        other.join();
        return saw;
    }
};

TEST_F(HistoryLocks, AStepIsWrittenUnderTheBusyIndicatorAndReplayedUnderTheFrameLock) {
    CDocumentPage* page = nullptr;
    // From a thread other than the UI thread (the lock is recursive).
    const auto frameTaken = [&] {
        if (!window->FrameLock().TryLock())
            return true;
        window->FrameLock().Unlock();
        return false;
    };
    const auto busyShown = [&] { return window->m_pBusy && window->m_pBusy->m_bVisible.load() != 0; };
    const int code = Run(
        {}, {Started(), OpenPicture(page), CUiDriver::Act([&] {
                 CUndoHistory& history = page->m_history;
                 const size_t before = history.entries.size();
                 EXPECT_FALSE(busyShown());
                 EXPECT_TRUE(SeenDuring(
                     page->m_doc, [&] { EXPECT_EQ(history.AddHistoryStep(kStepLayer, 0, u"Step", 0, 0, nullptr, 0), 1); },
                     busyShown));
                 EXPECT_EQ(history.entries.size(), before + 1);
                 EXPECT_FALSE(busyShown()) << "hidden once the step is written";
                 // Back to the first step: a whole-document snapshot, read under the document's lock.
                 EXPECT_TRUE(SeenDuring(page->m_doc, [&] { EXPECT_EQ(history.GoToHistoryStep(0, 0), 1); }, frameTaken));
                 EXPECT_EQ(history.current, 0);
                 bool free = false;  // given back after the replay
                 std::thread([&] { free = !frameTaken(); }).join();
                 EXPECT_TRUE(free);
             }),
             Close()});
    EXPECT_EQ(code, 0);
}

}  // namespace
