/*
 * Follows sprite messages from posting to delivery. PostSpriteMessage and its static form only
 * queue a message, from whichever thread calls them, and the sprite's OnSpriteMessage runs when
 * the test dispatches the headless window's queue. Each case therefore posts, calls
 * DispatchPending and then reads the "msg" events the sprite recorded. Other cases cover targets
 * that die with messages still queued, reports coming from the algorithm thread, and the events a
 * closing window waits for. Some of the state is global, such as AlgorithmNotifySprite and the
 * window-alive flag, and the cases that change it put it back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>

#include "engine/Algorithm.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/SpriteRegistry.h"

namespace {

using uitest::CFillSprite;

class SpriteMessages : public uitest::WindowFixture {
protected:
    void SetUp() override { OpenWindow(320, 200); }

    // The tests give their messages distinct wparam values, so this list shows both which messages
    // arrived and in what order.
    static std::vector<uint64_t> Received(const CFillSprite& s) {
        std::vector<uint64_t> out;
        for (const auto& e : s.Of("msg"))
            out.push_back(e.wparam);
        return out;
    }
};

TEST_F(SpriteMessages, DeliveredInPostingOrderFromAnyThread) {
    auto a = AddSprite(plat::Rect{0, 0, 10, 10}, 5);
    for (uint64_t i = 0; i < 3; ++i)
        a->PostSpriteMessage(SM_COMMAND, i, 0, a.get());
    // Messages 0 to 2 are queued before this thread starts and 3 to 199 come from it alone, so one
    // exact order is expected. Joining before the dispatch makes the pending count exactly 200.
    std::thread poster([&] {
        for (uint64_t i = 3; i < 200; ++i)
            CSprite::PostSpriteMessageTo(a.get(), SM_COMMAND, i, 0);
    });
    poster.join();
    EXPECT_EQ(window->PendingMessageCount(), 200u);
    wnd->DispatchPending();
    const auto got = Received(*a);
    ASSERT_EQ(got.size(), 200u);
    for (uint64_t i = 0; i < 200; ++i)
        EXPECT_EQ(got[i], i);
    EXPECT_EQ(window->PendingMessageCount(), 0u);
}

TEST_F(SpriteMessages, MessageToADeletedSpriteIsFreedUnread) {
    auto a = AddSprite(plat::Rect{0, 0, 10, 10}, 5);
    auto b = AddSprite(plat::Rect{0, 0, 10, 10}, 5);
    a->PostSpriteMessage(SM_COMMAND, 1, 0);
    b->PostSpriteMessage(SM_COMMAND, 2, 0);
    // The message to a is still queued when a dies. The dispatch must take it off the queue
    // without touching the sprite and still deliver b's.
    a.reset();
    wnd->DispatchPending();
    EXPECT_EQ(Received(*b), std::vector<uint64_t>{2});
    EXPECT_EQ(window->PendingMessageCount(), 0u);
    // A sprite that was never created (or is gone) gets nothing queued.
    CFillSprite loose;
    EXPECT_FALSE(CSprite::PostSpriteMessageTo(&loose, SM_COMMAND, 3, 0));
    EXPECT_EQ(window->PendingMessageCount(), 0u);
}

TEST_F(SpriteMessages, NewSpriteAtTheDeletedOnesAddressDoesNotGetItsMessages) {
    alignas(CFillSprite) unsigned char storage[sizeof(CFillSprite)];
    auto* first = new (storage) CFillSprite;
    ASSERT_TRUE(first->Create(nullptr, window.get(), 1, plat::Rect{0, 0, 10, 10}, 5));
    first->PostSpriteMessage(SM_COMMAND, 7, 0);
    // Placement new leaves destruction to the test. The destructor must run before the storage is
    // used again, and once more at the end while the window still exists.
    first->~CFillSprite();
    auto* second = new (storage) CFillSprite;
    ASSERT_TRUE(second->Create(nullptr, window.get(), 1, plat::Rect{0, 0, 10, 10}, 5));
    ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
    // The address counts as alive again, but the registry gave the second sprite a new id. Message
    // 7 carries the first sprite's id and is dropped, while message 8 arrives.
    EXPECT_TRUE(IsSpriteAlive(storage));  // a pointer check alone would deliver
    wnd->DispatchPending();
    EXPECT_TRUE(second->Of("msg").empty());
    second->PostSpriteMessage(SM_COMMAND, 8, 0);
    wnd->DispatchPending();
    EXPECT_EQ(Received(*second), std::vector<uint64_t>{8});
    second->~CFillSprite();
}

TEST_F(SpriteMessages, ForgedWindowMessageIsIgnored) {
    auto a = AddSprite(plat::Rect{0, 0, 10, 10}, 5);
    // Target and id both name a live sprite, so matching them is not enough: a message sent
    // straight to the window returns 0 and records nothing. A null pointer gets the same answer.
    SpriteMessage forged;
    forged.target = a.get();
    forged.targetId = a->m_nRegistryId;
    forged.code = SM_COMMAND;
    EXPECT_EQ(wnd->SendMessage(WM_SPRITE_MESSAGE, 0, reinterpret_cast<int64_t>(&forged)), 0);
    EXPECT_EQ(wnd->SendMessage(WM_SPRITE_MESSAGE, 0, 0), 0);
    EXPECT_TRUE(a->Of("msg").empty());
}

TEST_F(SpriteMessages, EngineProgressHookReachesTheSprite) {
    auto a = AddSprite(plat::Rect{0, 0, 10, 10}, 5);
    PostEngineSpriteMessage(a.get(), MSG_ALGORITHM, 42, 0);
    wnd->DispatchPending();
    ASSERT_EQ(a->Of("msg").size(), 1u);
    // The recorded event keeps the message code in flags, so this shows that the hook turned
    // MSG_ALGORITHM into SM_ALGORITHM.
    EXPECT_EQ(a->Of("msg")[0].flags, SM_ALGORITHM);
    EXPECT_EQ(a->Of("msg")[0].wparam, 42u);
}

class ReportingOperation : public CAlgorithm {
public:
    int32_t Run() override {
        SetProgress(50);
        return 7;
    }
};

// Records the progress and completion of the algorithm thread.
class ProgressSprite : public CFillSprite {
public:
    // Values under 1000 are progress and the rest mean completion. Here the run started with 3
    // ends as wparam 1003, with Run's result 7 in lparam.
    int32_t OnSpriteMessage(SpriteMessage* m) override {
        if (m->code == SM_ALGORITHM) {
            if (m->wparam < 1000)
                progress.push_back(m->wparam);
            else
                completion = {m->wparam, m->lparam};
        }
        return CFillSprite::OnSpriteMessage(m);
    }
    std::vector<uint64_t> progress;
    std::pair<uint64_t, uint64_t> completion{0, 0};
};

TEST_F(SpriteMessages, AlgorithmThreadReportsProgressAndCompletionToTheSprite) {
    auto receiver = AddSprite<ProgressSprite>(plat::Rect{0, 0, 10, 10}, 5);
    ASSERT_EQ(theAlgorithmThread.CreateThread(1), 1);
    AlgorithmNotifySprite = receiver.get();
    ReportingOperation op;
    ASSERT_EQ(StartAlgorithm(&op, nullptr, nullptr, nullptr, 3), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The reports are only queued for this thread, so the loop has to dispatch them itself. The
    // deadline turns a lost completion into a failed check instead of a hang.
    while (receiver->completion.first == 0 && std::chrono::steady_clock::now() < deadline) {
        wnd->DispatchPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The pointer is cleared and the thread shut down while receiver and op still exist, since
    // both are locals of this test.
    AlgorithmNotifySprite = nullptr;
    theAlgorithmThread.Shutdown();
    EXPECT_EQ(receiver->progress, std::vector<uint64_t>{50});
    EXPECT_EQ(receiver->completion.first, 1003u);
    EXPECT_EQ(receiver->completion.second, 7u);
}

TEST_F(SpriteMessages, EndEventsBelongToTheLiveWindow) {
    plat::CEvent* e = CreateThreadEndEvent();
    ASSERT_NE(e, nullptr);
    e->Set();
    plat::CEvent* e2 = MakeThreadEndEvent();  // through the engine's hook
    ASSERT_NE(e2, nullptr);
    // Destroying the window waits for every end event.
    std::thread ender([e2] {
        // The delay lets DestroyWindow start while e2 is still unset; e was set beforehand and
        // needs no waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        e2->Set();
    });
    wnd->DestroyWindow();
    ender.join();
    EXPECT_EQ(LiveRenderWindow.load(), nullptr);
    EXPECT_FALSE(RenderWindowAlive());
    EXPECT_EQ(CreateThreadEndEvent(), nullptr);
    SetRenderWindowAlive(true);
}

}  // namespace
