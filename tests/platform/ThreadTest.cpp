/*
 * Exercises the threading layer with real threads: a message queue, manual and auto-reset events,
 * a restartable thread object, parallel loops with the scopes that restrict them, and lowered
 * priority. Tests bring threads to a known state by polling or through events; the two-minute
 * timeouts matter only if something hangs. Lower bounds on elapsed time sit one millisecond below
 * the requested wait to allow for tick rounding.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include "tests/support/WaitUntil.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace thread_test {

using namespace plat;

namespace {

TEST(Thread, MessageQueueKeepsEachPostersOrder) {
    CMessageQueue q;
    constexpr int kThreads = 4, kEach = 2000;
    std::vector<std::unique_ptr<CThread>> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.push_back(std::make_unique<CThread>());
        // The poster number is captured by value, because the loop variable changes or is gone
        // while the body runs.
        ASSERT_TRUE(posters.back()->Start([&q, t] {
            for (int i = 0; i < kEach; ++i)
                q.Post(100 + t, uint64_t(i), -int64_t(i));
        }));
    }
    // Messages of different posters may interleave freely, but those of one poster must arrive as
    // 0, 1, 2 and so on. The code, 100 + t, tells whose message it is, and next[t] holds the
    // number due from that poster.
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
        ThreadMessage m = q.Get();
        int t = int(m.code) - 100;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        ASSERT_EQ(m.wparam, uint64_t(next[t])) << "poster " << t;
        ASSERT_EQ(m.lparam, -int64_t(next[t]));
        ++next[t];
    }
    for (auto& p : posters)
        p->Join();
    EXPECT_EQ(q.Size(), 0u);
    ThreadMessage m;
    EXPECT_FALSE(q.Peek(m));
}

TEST(Thread, MessageQueueGetWithTimeout) {
    CMessageQueue q;
    ThreadMessage m;
    uint64_t t0 = TickCount64();
    EXPECT_FALSE(q.Get(m, 50));
    EXPECT_GE(TickCount64() - t0, 49u);

    q.Post(ThreadMessage{7, 8, 9});
    q.Post(1);
    EXPECT_EQ(q.Size(), 2u);
    ASSERT_TRUE(q.Get(m, 0));
    EXPECT_EQ(m.code, 7u);
    EXPECT_EQ(m.wparam, 8u);
    EXPECT_EQ(m.lparam, 9);
    // The message with code 1 is still queued at this point, so the failing Peek shows that Clear
    // dropped it.
    q.Clear();
    EXPECT_FALSE(q.Peek(m));

    // A message posted while the owner waits wakes it.
    CThread poster;
    ASSERT_TRUE(poster.Start([&q] {
        SleepMs(20);
        q.Post(42);
    }));
    ASSERT_TRUE(q.Get(m, 10000));
    EXPECT_EQ(m.code, 42u);
}

TEST(Thread, EventManualAndAutoReset) {
    // The first argument chooses manual reset, the second the starting state.
    CEvent manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));  // stays set
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());

    CEvent autoEvent(false, true);
    EXPECT_TRUE(autoEvent.Wait(0));
    EXPECT_FALSE(autoEvent.Wait(0));  // consumed by the one waiter
    EXPECT_FALSE(autoEvent.Wait(20));

    // One Set of an auto-reset event releases exactly one of two waiters
    // that both block on it; a second Set the other.
    CEvent gate(false, false);
    std::atomic<int> released{0};
    CThread a, b;
    ASSERT_TRUE(a.Start([&] { if (gate.Wait(120000)) ++released; }));
    ASSERT_TRUE(b.Start([&] { if (gate.Wait(120000)) ++released; }));
    // Both threads must already be blocked. If Set came earlier, a late thread could take the
    // event without ever waiting, and the release of a blocked waiter would go untested.
    ASSERT_TRUE(testwait::WaitUntil([&] { return gate.Waiters() == 2; }));
    gate.Set();
    // The released thread raises the counter only after its Wait has returned, so the new state
    // has to be polled for.
    ASSERT_TRUE(testwait::WaitUntil([&] { return released.load() >= 1 && gate.Waiters() <= 1; }));
    // The one let go took the event with it: the other still blocks, and
    // nothing is left that could let it go.
    EXPECT_FALSE(gate.IsSet());
    EXPECT_EQ(gate.Waiters(), 1);
    EXPECT_EQ(released.load(), 1);
    gate.Set();
    a.Join();
    b.Join();
    EXPECT_EQ(released.load(), 2);
    EXPECT_EQ(gate.Waiters(), 0);
}

TEST(Thread, WaitForAllTimesOutAndConsumesTogether) {
    CEvent first(false, false), second(false, false), manual(true, false);
    first.Set();
    uint64_t t0 = TickCount64();
    // Only one of the three events is set. A wait that took events one at a time would use up that
    // one before giving up.
    EXPECT_FALSE(WaitForAll({&first, &second, &manual}, 40));
    EXPECT_GE(TickCount64() - t0, 39u);
    EXPECT_TRUE(first.IsSet());  // a timeout consumes nothing

    CThread setter;
    ASSERT_TRUE(setter.Start([&] {
        SleepMs(20);
        second.Set();
        manual.Set();
    }));
    EXPECT_TRUE(WaitForAll({&first, &second, &manual}, 120000));
    setter.Join();
    // Both auto-reset events were consumed at once; the manual one stays.
    EXPECT_FALSE(first.IsSet());
    EXPECT_FALSE(second.IsSet());
    EXPECT_TRUE(manual.IsSet());
    // With no events there is nothing to wait for, so the call succeeds even with a null array and
    // no time.
    EXPECT_TRUE(WaitForAll(static_cast<CEvent* const*>(nullptr), 0, 0));
}

TEST(Thread, ThreadStartJoinAndRestart) {
    CThread t;
    EXPECT_FALSE(t.Joinable());
    std::atomic<int> runs{0};
    CEvent go(true, false);
    // The event holds the body back, so the checks for a running thread and for the refused second
    // Start cannot race with its end.
    ASSERT_TRUE(t.Start([&] {
        go.Wait();
        ++runs;
    }));
    EXPECT_TRUE(t.IsRunning());
    EXPECT_FALSE(t.Start([] {}));  // one body at a time
    go.Set();
    t.Join();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.Joinable());
    EXPECT_EQ(runs.load(), 1);

    ASSERT_TRUE(t.Start([&] { ++runs; }));
    // Polling instead of joining leaves a thread that has finished but was never joined, which is
    // the state the next Start has to cope with.
    while (t.IsRunning())
        SleepMs(1);
    ASSERT_TRUE(t.Start([&] { ++runs; }));  // a finished, unjoined thread is joined first
    t.Join();
    EXPECT_EQ(runs.load(), 3);
}

TEST(Thread, ThreadMayDestroyItsOwnObject) {
    CEvent done(true, false);
    // The body owns and deletes this object, so the test must not touch it once started is set.
    // That event also keeps the delete from happening before Start has returned. The body still
    // uses its captures after the delete, so the running closure must not live inside the
    // destroyed object.
    auto* t = new CThread;
    CEvent started(true, false);
    ASSERT_TRUE(t->Start([&] {
        started.Wait();
        delete t;  // must neither join itself nor end the process
        done.Set();
    }));
    started.Set();
    EXPECT_TRUE(done.Wait(120000));
}

TEST(Thread, ParallelForVisitsEachIndexOnce) {
    for (int64_t n : {int64_t(0), int64_t(1), int64_t(7), int64_t(10007)}) {
        // The extra slot stands for the index just past the end and must stay 0. Counters are
        // atomic because several threads may write to the vector, and the start at 5 shows that
        // indices are not assumed to begin at 0.
        std::vector<std::atomic<int>> seen(size_t(n) + 1);
        ParallelFor(5, 5 + n, [&](int64_t i) { seen[size_t(i - 5)]++; });
        for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(seen[size_t(i)].load(), 1) << i;
        EXPECT_EQ(seen[size_t(n)].load(), 0);

        std::vector<std::atomic<int>> ranged(size_t(n) + 1);
        ParallelForRange(-3, -3 + n, 16, [&](int64_t b, int64_t e) {
            EXPECT_LT(b, e);
            for (int64_t i = b; i < e; ++i)
                ranged[size_t(i + 3)]++;
        });
        for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(ranged[size_t(i)].load(), 1) << i;
    }
    int calls = 0;
    // Reversed bounds count as an empty range, even with a grain of 0, so the bodies never run.
    ParallelFor(10, 3, [&](int64_t) { ++calls; });
    ParallelForRange(10, 3, 0, [&](int64_t, int64_t) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(Thread, SerialLoopsKeepTheLoopsOnTheCallingThreadAndNest) {
    const std::thread::id self = std::this_thread::get_id();
    // The counters are plain variables, which is enough only while both loops stay on the calling
    // thread. One piece despite a grain of 1 means the range was not split, and each loop adds
    // 5000 visits, 10000 together.
    auto onlyHere = [&] {
        bool here = true;
        int64_t pieces = 0, visited = 0;
        ParallelFor(0, 5000, [&](int64_t) {
            here = here && std::this_thread::get_id() == self;
            ++visited;
        });
        ParallelForRange(0, 5000, 1, [&](int64_t b, int64_t e) {
            here = here && std::this_thread::get_id() == self;
            ++pieces;
            visited += e - b;
        });
        return here && pieces == 1 && visited == 10000;
    };
    {
        SerialLoops outer;
        EXPECT_TRUE(onlyHere());
        {
            SerialLoops notAsked(false);  // an inner scope cannot undo the outer one
            EXPECT_TRUE(onlyHere());
        }
        EXPECT_TRUE(onlyHere());
    }
    // Another thread's loops are still split.
    SerialLoops here;
    int64_t pieces = 0;
    std::thread t([&] {
        std::atomic<int64_t> n{0};
        ParallelForRange(0, 5000, 1, [&](int64_t, int64_t) { ++n; });
        pieces = n.load();
    });
    t.join();
    // With a single processor the loop may legitimately stay in one piece.
    if (ProcessorCount() > 1) {
        EXPECT_GT(pieces, 1);
    }
}

TEST(Thread, ParallelismLimitBoundsTheThreads) {
    auto threadsUsed = [] {
        std::mutex m;
        std::set<std::thread::id> ids;
        ParallelFor(0, 2000, [&](int64_t) {
            // volatile keeps the compiler from removing the work, so that each index takes long
            // enough for other threads to join in.
            volatile double x = 0;
            for (int k = 0; k < 2000; ++k)
                x = x + k;
            std::lock_guard<std::mutex> g(m);
            ids.insert(std::this_thread::get_id());
        });
        return ids;
    };
    {
        ParallelismLimit one(1);
        auto ids = threadsUsed();
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
    }
    {
        ParallelismLimit two(2);
        // The limit is an upper bound: one thread may finish all the work before a second gets
        // any.
        EXPECT_LE(threadsUsed().size(), 2u);
    }
}

TEST(Thread, ProcessorFacts) {
    EXPECT_GE(ProcessorCount(), 1);
    const CpuFeatures& f = GetCpuFeatures();
    EXPECT_TRUE(f.sse2);  // every x86-64 has it
    if (f.avx2) {
        EXPECT_TRUE(f.avx);
    }
    uint64_t a = TickCount64();
    SleepMs(15);
    EXPECT_GE(TickCount64() - a, 14u);
}

}  // namespace

TEST(Thread, LoweringRaisesOnlyTheCallingThreadsNiceValueAndKeepsItsClass) {
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    for (int raise : {kBelowNormalNice, kIdleNice}) {
        SCOPED_TRACE(raise);
        int inside = 0, policy = -1;
        CThread t;
        // Linux keeps the nice value per thread, and an ordinary user may not lower it again
        // afterwards, so the change is made on a thread that ends with the test.
        ASSERT_TRUE(t.Start([&] {
            // getpriority takes the kernel's thread number, which pthread and std::thread
            // identifiers are not.
            const id_t tid = id_t(syscall(SYS_gettid));
            const int was = getpriority(PRIO_PROCESS, tid);
            if (LowerCurrentThreadPriority(raise))
                inside = getpriority(PRIO_PROCESS, tid) - was;
            policy = sched_getscheduler(0);
        }));
        t.Join();
        // Nice values stop at 19: starting from 10, a raise of 15 could add only 9.
        EXPECT_EQ(inside, std::min(raise, 19 - before));
        EXPECT_EQ(policy, SCHED_OTHER) << "an ordinary priority the scheduler never starves";
    }
    // The thread that runs the tests must keep the value it had at the start.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0) - before, 0);
}

}  // namespace thread_test
