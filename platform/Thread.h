// Threads, locks, events, thread message queues, time, processor facts and
// the parallel loop. Waiting uses condition variables; nothing polls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <thread>

namespace plat {

// A lock the same thread may take again (several callers re-enter their locks).
// Usable with std::lock_guard / std::unique_lock.
class CRecursiveLock {
public:
    void Lock() { m_.lock(); }
    bool TryLock() { return m_.try_lock(); }
    void Unlock() { m_.unlock(); }
    void lock() { m_.lock(); }
    bool try_lock() { return m_.try_lock(); }
    void unlock() { m_.unlock(); }

private:
    std::recursive_mutex m_;
};

// An event: manual-reset stays set until Reset(); auto-reset releases one
// waiter and clears itself.
class CEvent {
public:
    explicit CEvent(bool manualReset = false, bool initiallySet = false)
        : manual_(manualReset), set_(initiallySet) {}
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // True when the event was (or became) set within the timeout. kInfinite waits forever.
    bool Wait(uint32_t timeoutMs = kInfinite);
    bool IsSet() const;
    // Threads inside Wait on this event now: counted once they have found it
    // clear and block, so a test knows a waiter is there before it sets it.
    int Waiters() const;

    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    // Every event shares one lock and condition, so that waiting for several
    // events at once is exact. Events are few and rarely hot.
    friend bool WaitForAll(CEvent* const*, size_t, uint32_t);
    bool manual_;
    bool set_;
    int waiters_ = 0;
};

// Waits until every event is set at once; then the auto-reset ones are cleared
// together. False on timeout (nothing is consumed).
bool WaitForAll(CEvent* const* events, size_t count, uint32_t timeoutMs);
bool WaitForAll(std::initializer_list<CEvent*> events, uint32_t timeoutMs);

// A joinable thread whose start failure is a return value.
class CThread {
public:
    CThread() = default;
    ~CThread();  // joins a thread that is still joinable
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    bool Start(std::function<void()> body);
    void Join();
    bool IsRunning() const { return running_->load(); }
    bool Joinable() const { return t_.joinable(); }
    std::thread::id Id() const { return t_.get_id(); }

private:
    std::thread t_;
    // Shared with the thread, which may outlive this object when its body destroys it.
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
};

// Lowers the calling thread's priority by raising its nice value `raise`
// steps (at most to 19): kBelowNormalNice for background work that must not
// compete with the user interface, kIdleNice for a thread that only waits for
// events. Always an ordinary priority, never SCHED_IDLE: a busy machine can
// leave an idle-class thread unscheduled for minutes, and whoever waits for it
// (a join, a lock it holds) with it. False when the system refused.
constexpr int kBelowNormalNice = 5;
constexpr int kIdleNice = 19;
bool LowerCurrentThreadPriority(int raise);

// A thread's message: {code, word parameter, long parameter}.
struct ThreadMessage {
    uint32_t code = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
};

// Thread message queue: any thread posts, the owner takes in posting order.
class CMessageQueue {
public:
    void Post(uint32_t code, uint64_t wparam = 0, int64_t lparam = 0);
    void Post(const ThreadMessage& msg);
    // Blocks until a message arrives.
    ThreadMessage Get();
    // Waits at most timeoutMs; false when nothing arrived.
    bool Get(ThreadMessage& out, uint32_t timeoutMs);
    // Takes a message if one is queued.
    bool Peek(ThreadMessage& out);
    size_t Size() const;
    void Clear();

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::deque<ThreadMessage> q_;
};

// Monotonic milliseconds since an arbitrary start (32-bit, wrapping after 49
// days, as the callers' tick arithmetic expects) and its 64-bit form.
uint32_t TickCount();
uint64_t TickCount64();
void SleepMs(uint32_t ms);

// Processors this process may run on (affinity mask), at least 1.
int ProcessorCount();

struct CpuFeatures {
    bool sse2 = false, sse41 = false, avx = false, avx2 = false, fma = false, avx512f = false;
};
// Probed once. ORBISCA_CPU_FEATURES=baseline masks everything beyond SSE2 (for tests).
const CpuFeatures& GetCpuFeatures();

// Parallel loop over [begin, end) through oneTBB. The body is called once per
// index (ParallelFor) or per sub-range (ParallelForRange); order is unspecified.
void ParallelFor(int64_t begin, int64_t end, const std::function<void(int64_t)>& body);
void ParallelForRange(int64_t begin, int64_t end, int64_t grain,
                      const std::function<void(int64_t, int64_t)>& body);

// Brings up the threads of the parallel loops ahead of their first use (the
// first loop of a process otherwise pays for starting them).
void WarmParallelism();

// Limits the threads of every parallel loop while the object lives (tests use
// it to show that results do not depend on the thread count).
// While one lives (and was made with serial true), the parallel loops its
// thread starts run on that thread alone, each range in one piece: for work
// already shared out over threads of its own, where splitting every share
// again only adds hand-overs between threads. Nests.
class SerialLoops {
public:
    explicit SerialLoops(bool serial = true);
    ~SerialLoops();
    SerialLoops(const SerialLoops&) = delete;
    SerialLoops& operator=(const SerialLoops&) = delete;

private:
    bool was_;
};

class ParallelismLimit {
public:
    explicit ParallelismLimit(int maxThreads);
    ~ParallelismLimit();
    ParallelismLimit(const ParallelismLimit&) = delete;
    ParallelismLimit& operator=(const ParallelismLimit&) = delete;

private:
    void* control_;
};

}  // namespace plat
