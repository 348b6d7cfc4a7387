/*
 * Runs operations on theAlgorithmThread and checks hand-over, completion, cancelling and
 * shut-down, together with the workers that share the strips. StartAlgorithm gives an operation
 * its pictures, parameters and request id; the thread calls Run and posts the id plus 1000 with
 * the result to the receiver. The operations live on the test's stack, so a test that starts one
 * waits until the thread is idle or shut down before it reads their state or lets them go.
 * AlgorithmNotifySprite, m_bBusy and m_bCancel are state shared with the running thread.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/Algorithm.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "engine/EngineFakes.h"

namespace algorithm_thread_test {

namespace {

using namespace enginetest;

TEST(AlgorithmThreadWorkers, OnePerProcessorAtMostEight) {
    const std::pair<int, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {5, 5}, {8, 8}, {16, 8}, {256, 8}};
    for (auto [processors, workers] : cases)
        EXPECT_EQ(CAlgorithmThread::StripWorkerCountFor(processors), workers) << processors;
}

using AlgorithmThreadAutomatic = EngineWithWorkers<CAlgorithmThread::kAutomaticWorkers>;

TEST_F(AlgorithmThreadAutomatic, StartsItsWorkersAndEachRegistersAnEndEvent) {
    const size_t expected = size_t(CAlgorithmThread::StripWorkerCountFor(plat::ProcessorCount()));
    EXPECT_TRUE(theAlgorithmThread.IsRunning());
    EXPECT_EQ(theAlgorithmThread.StripWorkerCount(), expected);
    EXPECT_EQ(theAlgorithmThread.CreateThread(), 1) << "starting twice keeps the running thread";
    EXPECT_EQ(theAlgorithmThread.StripWorkerCount(), expected);

    theAlgorithmThread.Shutdown();
    EXPECT_FALSE(theAlgorithmThread.IsRunning());
    EXPECT_EQ(theAlgorithmThread.StripWorkerCount(), 0u);
    // The events are read after the shut-down, when every worker has registered its own. The wait
    // of 0 ms below demands that they are already set by the time Shutdown returns.
    std::vector<plat::CEvent*> events = EndEventRecorder::Get().Events();
    EXPECT_EQ(events.size(), expected);
    EXPECT_TRUE(plat::WaitForAll(events.data(), events.size(), 0)) << "every worker set its end event";
}

using AlgorithmThreadRun = EngineWithWorkers<2>;

// Returns a result chosen by the test and counts its runs. The count is atomic because Run is
// called on the algorithm thread while the test holds the object.
class CFixedResult : public CAlgorithm {
public:
    explicit CFixedResult(int32_t result) : result_(result) {}
    int32_t Run() override {
        ++runs;
        return result_;
    }
    std::atomic<int> runs{0};

private:
    int32_t result_;
};

TEST_F(AlgorithmThreadRun, CompletionCarriesRequestIdPlus1000AndTheResult) {
    CFixedResult failing(0), passing(1);
    OwnedBitmap64 src, dst;
    int params = 0;
    ASSERT_EQ(StartAlgorithm(&failing, &src, &dst, &params, 2003), 1);
    EXPECT_EQ(failing.m_pSource, &src);
    EXPECT_EQ(failing.m_pTarget, &dst);
    EXPECT_EQ(failing.m_pParams, &params);
    ASSERT_EQ(StartAlgorithm(&passing, nullptr, nullptr, nullptr, 0), 1);
    // The first wait covers the messages, the second the thread's own state: m_pAlgorithm and
    // m_bBusy are checked below and must be cleared by then.
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(2));
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));

    const auto messages = MessageRecorder::Get().Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].sprite, FakeSprite());
    EXPECT_EQ(messages[0].code, MSG_ALGORITHM);
    EXPECT_EQ(messages[0].wparam, 3003u);
    EXPECT_EQ(messages[0].lparam, 0);
    // Request id 0 still gives 1000, so a completion cannot be mistaken for a progress value,
    // which ends at 100.
    EXPECT_EQ(messages[1].wparam, 1000u);
    EXPECT_EQ(messages[1].lparam, 1);
    EXPECT_EQ(theAlgorithmThread.m_pAlgorithm.load(), nullptr);
    EXPECT_EQ(theAlgorithmThread.m_bBusy.load(), 0);

    // Without a receiver the run completes silently.
    AlgorithmNotifySprite = nullptr;
    ASSERT_EQ(StartAlgorithm(&passing, nullptr, nullptr, nullptr, 1), 1);
    // With no receiver there is no message to wait for, so the test relies on the busy state
    // alone.
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));
    EXPECT_EQ(passing.runs.load(), 2);
    EXPECT_EQ(MessageRecorder::Get().Messages().size(), 2u);
}

TEST_F(AlgorithmThreadRun, StrayThreadMessagesRunNothing) {
    // No operation stored: both are ignored.
    EXPECT_EQ(theAlgorithmThread.PostThreadMessage(MSG_ALGORITHM, 1, 0), 1);
    EXPECT_EQ(theAlgorithmThread.PostThreadMessage(MSG_ALGORITHM, 0, 0), 1);
    CFixedResult op(1);
    ASSERT_EQ(StartAlgorithm(&op, nullptr, nullptr, nullptr, 5), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));
    EXPECT_EQ(op.runs.load(), 1);
    ASSERT_EQ(MessageRecorder::Get().Messages().size(), 1u);
    EXPECT_EQ(MessageRecorder::Get().Messages()[0].wparam, 1005u);

    // A word parameter other than 0 is ignored even with an operation stored.
    theAlgorithmThread.m_pAlgorithm = &op;
    // The handler is called directly on the test's thread, with an operation planted by hand. The
    // pointer is cleared again afterwards, as op ends with the test and the thread must not keep
    // it.
    theAlgorithmThread.OnRunAlgorithm(1, 0);
    EXPECT_EQ(op.runs.load(), 1);
    theAlgorithmThread.m_pAlgorithm = nullptr;
}

TEST_F(AlgorithmThreadRun, HandOverFromInsideARunIsRefused) {
    class CNested : public CAlgorithm {
    public:
        int32_t Run() override {
            // This call comes from the algorithm thread itself, which is busy with this very run,
            // so waiting for it to become idle would block for good. It has to return 0; a value
            // of -1 left in inner would mean that the call was not reached.
            inner = StartAlgorithm(&other, nullptr, nullptr, nullptr, 9);
            return 1;
        }
        CFixedResult other{1};
        std::atomic<int> inner{-1};
    } op;
    ASSERT_EQ(StartAlgorithm(&op, nullptr, nullptr, nullptr, 8), 1);
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));
    EXPECT_EQ(op.inner.load(), 0) << "waiting for itself would never end";
    EXPECT_EQ(op.other.runs.load(), 0);
}

// Progress and completion go to the receiver set when the run was taken, even
// when another owner sets its own receiver while the run is going on.
TEST_F(AlgorithmThreadRun, ReceiverIsBoundToTheRun) {
    class CGated : public CAlgorithm {
    public:
        int32_t Run() override {
            SetProgress(10);
            // The two events hold the run between its progress values: started says that 10 has
            // been reported, go lets it report 90. The receiver is switched in that gap, so 90 and
            // the completion show whether the run kept its own.
            started.Set();
            go.Wait();
            SetProgress(90);
            return 1;
        }
        plat::CEvent started, go;
    } first;
    static int ownerA, ownerB;
    // The casts only give two distinct pointer values to compare. What they point to are ints, so
    // nothing may be reached through them.
    CSprite* a = reinterpret_cast<CSprite*>(&ownerA);
    CSprite* b = reinterpret_cast<CSprite*>(&ownerB);
    AlgorithmNotifySprite = a;
    ASSERT_EQ(StartAlgorithm(&first, nullptr, nullptr, nullptr, 1), 1);
    first.started.Wait();
    AlgorithmNotifySprite = b;  // the second owner prepares its start
    first.go.Set();
    CFixedResult second(1);
    ASSERT_EQ(StartAlgorithm(&second, nullptr, nullptr, nullptr, 2), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(2));
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));
    for (const auto& m : MessageRecorder::Get().Messages()) {
        // 1001 is request 1 plus 1000. The remaining message, 1002, belongs to the second run and
        // must go to b.
        const bool ofFirst = m.wparam == 10 || m.wparam == 90 || m.wparam == 1001;
        EXPECT_EQ(m.sprite, ofFirst ? a : b) << m.wparam;
    }
    EXPECT_EQ(MessageRecorder::Get().Completions().size(), 2u);
    EXPECT_EQ(theAlgorithmThread.m_pNotify.load(), nullptr);

    // An operation run directly elsewhere reports to the current receiver.
    CFixedResult direct(1);
    EXPECT_EQ(theAlgorithmThread.ReceiverFor(&direct), b);
}

// Back-to-back hand-overs from several threads: every request runs once, with
// its own id, and is completed once.
TEST_F(AlgorithmThreadRun, ConcurrentHandOversLoseNoRequest) {
    class CRecordingIds : public CAlgorithm {
    public:
        int32_t Run() override {
            // The vector has no lock: only the algorithm thread appends, and the test reads it
            // once that thread is idle. Each caller has its own operation, so its ids must come
            // out in the order it asked.
            ids.push_back(theAlgorithmThread.m_nRequestId.load());
            return 1;
        }
        std::vector<int32_t> ids;
    };
    constexpr int kThreads = 4;
    constexpr int kEach = 100;
    std::array<CRecordingIds, kThreads> ops;
    std::atomic<int> refused{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&, t] {
            // Request ids are unique across callers: thread 2 uses 2000 to 2099, completed as 3000
            // to 3099. The callers do not wait between starts, so a hand-over that meets a busy
            // thread must still be accepted.
            for (int i = 0; i < kEach; ++i)
                if (StartAlgorithm(&ops[size_t(t)], nullptr, nullptr, nullptr, t * 1000 + i) != 1)
                    ++refused;
        });
    }
    for (auto& c : callers)
        c.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(kThreads * kEach));
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));

    std::set<uint64_t> completed;
    for (const auto& m : MessageRecorder::Get().Completions()) {
        EXPECT_EQ(m.lparam, 1);
        EXPECT_TRUE(completed.insert(m.wparam).second) << "completed twice: " << m.wparam;
    }
    EXPECT_EQ(completed.size(), size_t(kThreads * kEach));
    for (int t = 0; t < kThreads; ++t) {
        const auto& ids = ops[size_t(t)].ids;
        ASSERT_EQ(ids.size(), size_t(kEach)) << "thread " << t;
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(ids[size_t(i)], t * 1000 + i);
            EXPECT_EQ(completed.count(uint64_t(t * 1000 + i + 1000)), 1u);
        }
    }
}

using AlgorithmThreadOneWorker = EngineWithWorkers<1>;

// A cancel ends only the pass during which it arrives.
TEST_F(AlgorithmThreadOneWorker, CancelEndsThePassWithSuccess) {
    class CTwoPasses : public CAlgorithm {
    public:
        int32_t Run() override {
            cancelInStrip = true;
            SplitIntoStrips(0, 10);
            RunStrips();
            // The exchange reads the count of the first pass and resets it, so that the second
            // pass is counted from 0.
            firstPass = processed.exchange(0);
            firstSuccess = m_bSuccess;
            // Read before the second split: RunStrips has to clear the flag by the time it
            // returns, or the next pass would skip its strips too.
            cancelAfterPass = theAlgorithmThread.m_bCancel.load();
            // Needed because the count restarts at 0: the first strip of the second pass would
            // otherwise cancel again.
            cancelInStrip = false;
            SplitIntoStrips(0, 10);
            RunStrips();
            secondPass = processed.load();
            return m_bSuccess;
        }
        int32_t ProcessStrip(AlgorithmStrip* s) override {
            if (processed++ == 0 && cancelInStrip)
                theAlgorithmThread.m_bCancel = 1;
            std::memset(s->output->pixels, 1, s->output->byteSize);
            return 1;
        }
        std::atomic<int> processed{0};
        std::atomic<bool> cancelInStrip{false};
        int firstPass = -1, secondPass = -1, firstSuccess = -1, cancelAfterPass = -1;
    } op;
    OwnedBitmap64 src, dst;
    FillPattern(&src, 64, 200);
    ASSERT_EQ(StartAlgorithm(&op, &src, &dst, nullptr, 3), 1);
    ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));

    EXPECT_EQ(op.firstPass, 1) << "strips not yet taken are skipped";
    // A cancelled pass is not a failed one: the skipped strips leave m_bSuccess at 1, and the
    // completion carries 1.
    EXPECT_EQ(op.firstSuccess, 1);
    EXPECT_EQ(op.cancelAfterPass, 0);
    EXPECT_EQ(op.secondPass, 20) << "the next pass runs whole";
    const auto completions = MessageRecorder::Get().Completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].wparam, 1003u);
    EXPECT_EQ(completions[0].lparam, 1);
    EXPECT_EQ(theAlgorithmThread.m_bCancel.load(), 0);
    EXPECT_EQ(theAlgorithmThread.m_bBusy.load(), 0);
}

TEST_F(AlgorithmThreadOneWorker, PassStartedInsideAStripEnds) {
    OwnedBitmap64 outerSrc, outerDst, innerSrc, ref;
    FillPattern(&outerSrc, 16, 40, 1);
    FillPattern(&innerSrc, 16, 30, 2);
    ReferenceVerticalAverage(innerSrc, &ref);
    std::atomic<int> matches{0};
    CStripProbe outer(0, 10);
    outer.m_pSource = &outerSrc;
    outer.m_pTarget = &outerDst;
    // Each outer strip runs a whole pass of its own on whichever thread has it. Both threads may
    // be inside outer strips at once, so the inner pass must be able to finish without a free
    // worker.
    outer.onStrip = [&](AlgorithmStrip*) {
        OwnedBitmap64 innerDst;
        CVerticalAverage inner(8);
        inner.m_pSource = &innerSrc;
        inner.m_pTarget = &innerDst;
        const int32_t ok = inner.Run();
        if (ok && SamePixels(innerDst, ref))
            ++matches;
        ReleasePixels(&innerDst);
        return ok;
    };
    EXPECT_EQ(outer.Run(), 1);
    EXPECT_EQ(matches.load(), 4);
}

using AlgorithmThreadWorkerCounts = EngineWithWorkers<1>;

TEST_F(AlgorithmThreadWorkerCounts, SameBytesWithAnyNumberOfWorkers) {
    OwnedBitmap64 src, ref;
    FillPattern(&src, 1200, 800);  // 960,000 pixels: splits automatically
    ReferenceVerticalAverage(src, &ref);
    struct Case {
        int workers;
        int32_t rows;
    };
    // The worker count and the strip height decide who computes a row and where the seams fall;
    // neither may change a byte. No workers is paired with explicit rows, because the automatic
    // rule would keep the picture whole there.
    for (Case c : {Case{1, 0}, Case{1, 40}, Case{8, 0}, Case{8, 40}, Case{0, 40}}) {
        SCOPED_TRACE("workers " + std::to_string(c.workers) + " rows " + std::to_string(c.rows));
        Restart(c.workers);
        OwnedBitmap64 dst;
        CVerticalAverage op(c.rows);
        op.m_pSource = &src;
        op.m_pTarget = &dst;
        EXPECT_EQ(op.Run(), 1);
        EXPECT_TRUE(SamePixels(dst, ref));
    }
    // Through the algorithm thread as well.
    Restart(8);
    OwnedBitmap64 dst;
    CVerticalAverage op(0);
    ASSERT_EQ(StartAlgorithm(&op, &src, &dst, nullptr, 0), 1);
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));
    EXPECT_TRUE(SamePixels(dst, ref));
}

using AlgorithmThreadEightWorkers = EngineWithWorkers<8>;

// Operations built on the stack end with their pass: no worker may keep one.
TEST_F(AlgorithmThreadEightWorkers, PassesReleaseShortLivedOperations) {
    OwnedBitmap64 src;
    FillPattern(&src, 8, 6);
    for (int i = 0; i < 300; ++i) {
        OwnedBitmap64 dst;
        // Heights of 1, 2 and 3 rows cut the 6 rows into 6, 3 and 2 strips, fewer than the 8
        // workers, so some find nothing to take. op and dst die at the end of each turn, so Run
        // must not return while a worker can still reach them.
        CStripProbe op(0, 1 + i % 3);
        op.m_pSource = &src;
        op.m_pTarget = &dst;
        ASSERT_EQ(op.Run(), 1);
        ASSERT_TRUE(SamePixels(src, dst));
    }
}

TEST_F(AlgorithmThreadEightWorkers, ShutdownStopsARunningOperationAndJoinsEverything) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 64, 400);
    std::atomic<int> processed{0}, stranded{0};
    CStripProbe op(0, 4);  // 100 strips
    // A strip taken ends only once the shut-down has asked the run to stop, so
    // no strip can end before the cancel, however the threads are scheduled.
    op.onStrip = [&](AlgorithmStrip*) {
        ++processed;
        // The deadline turns a missing cancel into a counted failure instead of a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!theAlgorithmThread.IsCancelRequested())
            if (std::chrono::steady_clock::now() > deadline) {
                ++stranded;
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        return 1;
    };
    ASSERT_EQ(StartAlgorithm(&op, &src, &dst, nullptr, 4), 1);
    // Shutdown has to meet a run in progress, so the test holds back until a strip is in hand.
    while (processed.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    theAlgorithmThread.Shutdown();
    EXPECT_EQ(stranded.load(), 0) << "the shut-down did not ask the running operation to stop";
    // Only the strips in hand when the cancel came ran: one per worker and the algorithm thread.
    EXPECT_LE(processed.load(), 9) << "the cancel skipped the strips not yet taken";

    EXPECT_FALSE(theAlgorithmThread.IsRunning());
    EXPECT_EQ(theAlgorithmThread.StripWorkerCount(), 0u);
    EXPECT_EQ(theAlgorithmThread.m_bBusy.load(), 0);
    const auto completions = MessageRecorder::Get().Completions();
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].wparam, 1004u);
    std::vector<plat::CEvent*> events = EndEventRecorder::Get().Events();
    EXPECT_EQ(events.size(), 8u);
    EXPECT_TRUE(plat::WaitForAll(events.data(), events.size(), 0));

    // A stopped thread takes no request and is not left busy.
    EXPECT_EQ(StartAlgorithm(&op, &src, &dst, nullptr, 5), 0);
    EXPECT_EQ(theAlgorithmThread.m_bBusy.load(), 0);
}

using AlgorithmThreadRunSignal = EngineWithWorkers<3>;

TEST_F(AlgorithmThreadRunSignal, WorkersEndWhenTheWindowGoesAndPassesStillFinish) {
    // Workers register their end events as they start.
    std::vector<plat::CEvent*> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Polls because the workers start in their own time; the deadline ends the loop, and the
    // assertion after it reports missing ones.
    while (events.size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        events = EndEventRecorder::Get().Events();
    }
    ASSERT_EQ(events.size(), 3u);

    // The workers must end by themselves here, without Shutdown, while the algorithm thread goes
    // on and takes the request below.
    SetRenderWindowAlive(false);
    EXPECT_TRUE(plat::WaitForAll(events.data(), events.size(), 120000));
    EXPECT_EQ(theAlgorithmThread.StripWorkerCount(), 0u);

    OwnedBitmap64 src, dst, ref;
    FillPattern(&src, 40, 120);
    ReferenceVerticalAverage(src, &ref);
    // With no worker left, the strips fall to the algorithm thread alone. The explicit 20 rows
    // keep the picture split, as 40 x 120 pixels are far too few for the automatic rule.
    CVerticalAverage op(20);
    ASSERT_EQ(StartAlgorithm(&op, &src, &dst, nullptr, 6), 1);
    ASSERT_TRUE(theAlgorithmThread.WaitWhileBusy(60000));
    EXPECT_TRUE(SamePixels(dst, ref));
}

}  // namespace

}  // namespace algorithm_thread_test
