/*
 * Waits, threads and loops here rest on standard C++ primitives plus a few Linux calls. Event
 * operations go through one process-wide mutex and condition variable, while a message queue
 * brings its own pair. A thread object and its running thread share just an atomic flag, which is
 * what lets the object be destroyed from inside its own body. A parallel loop first checks a
 * per-thread flag and runs in place when it is set; otherwise it goes to oneTBB, or to plain
 * threads in a ThreadSanitizer build. Processor features are probed on first request and then
 * kept.
 */
#include "platform/Thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include <cpuid.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

namespace plat {

namespace {

// Never destroyed: a detached thread may still set an event while the process exits.
std::mutex& EventLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& EventSignal() {
    static auto* cv = new std::condition_variable;
    return *cv;
}

// The caller must hold EventLock through `lock`. The predicate is tested under that lock before
// blocking and again after a wake, so a wake meant for another event just sends the thread back to
// waiting.
template <typename Pred>
bool WaitEvents(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Pred ready) {
    auto& cv = EventSignal();
    // Taken as milliseconds, kInfinite would be a finite wait of about 49.7 days, hence the
    // separate branch without a deadline.
    if (timeoutMs == CEvent::kInfinite) {
        cv.wait(lock, ready);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
}

}  // namespace

void CEvent::Set() {
    {
        std::lock_guard<std::mutex> g(EventLock());
        set_ = true;
    }
    // Waiters of different events sleep on the same condition. Waking a single one could pick a
    // thread waiting for another event, and the intended waiter would sleep on.
    EventSignal().notify_all();
}

void CEvent::Reset() {
    std::lock_guard<std::mutex> g(EventLock());
    set_ = false;
}

bool CEvent::IsSet() const {
    std::lock_guard<std::mutex> g(EventLock());
    return set_;
}

int CEvent::Waiters() const {
    std::lock_guard<std::mutex> g(EventLock());
    return waiters_;
}

bool CEvent::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    ++waiters_;
    const bool set = WaitEvents(lock, timeoutMs, [this] { return set_; });
    --waiters_;
    if (!set)
        return false;
    // The lock has been held since the predicate saw the event set. When one Set() wakes three
    // waiters of an auto-reset event, the first clears it here and the other two find it clear and
    // wait again.
    if (!manual_)
        set_ = false;
    return true;
}

bool WaitForAll(CEvent* const* events, size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(EventLock());
    // Null entries count as set, so an empty or all-null list succeeds at once.
    auto all = [&] {
        for (size_t i = 0; i < count; ++i)
            if (events[i] && !events[i]->set_)
                return false;
        return true;
    };
    if (!WaitEvents(lock, timeoutMs, all))
        return false;
    // Testing and clearing happen under one hold of the lock, so no other waiter can consume an
    // event in between.
    for (size_t i = 0; i < count; ++i)
        if (events[i] && !events[i]->manual_)
            events[i]->set_ = false;
    return true;
}

bool WaitForAll(std::initializer_list<CEvent*> events, uint32_t timeoutMs) {
    return WaitForAll(events.begin(), events.size(), timeoutMs);
}

CThread::~CThread() {
    // A thread that destroys its own object cannot join itself; destroying a
    // joinable std::thread would end the process.
    if (t_.joinable() && t_.get_id() == std::this_thread::get_id())
        t_.detach();
    Join();
}

// Returns false while the previous body still runs, when called from the object's own thread, or
// when no thread could be created. The body must not throw: an exception leaving a std::thread
// function ends the process.
bool CThread::Start(std::function<void()> body) {
    if (t_.joinable()) {
        // A finished thread is joined so the object can run the next one.
        if (running_->load() || t_.get_id() == std::this_thread::get_id())
            return false;
        t_.join();
    }
    // Must come before the thread is created. Set afterwards, it could overwrite the false stored
    // by a body that had already finished, and the object would look busy for good.
    running_->store(true);
    try {
        // The body may destroy this object: afterwards only the shared flag is touched.
        t_ = std::thread([running = running_, body = std::move(body)] {
            body();
            running->store(false);
        });
    } catch (...) {  // no thread resource, or no memory for the body
        running_->store(false);
        return false;
    }
    return true;
}

bool LowerCurrentThreadPriority(int raise) {
    // On Linux the nice value belongs to the thread named by its own id.
    const id_t tid = id_t(syscall(SYS_gettid));
    // -1 is also a valid nice value, so errno alone tells it from a failure and has to be cleared
    // first.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (now == -1 && errno != 0)
        return false;
    // From nice 0 a raise of 5 gives 5; from 17 it would give 22 and is held at 19.
    return setpriority(PRIO_PROCESS, tid, std::min(now + raise, 19)) == 0;
}

void CThread::Join() {
    if (t_.joinable() && t_.get_id() != std::this_thread::get_id())
        t_.join();
}

void CMessageQueue::Post(uint32_t code, uint64_t wparam, int64_t lparam) {
    Post(ThreadMessage{code, wparam, lparam});
}

void CMessageQueue::Post(const ThreadMessage& msg) {
    {
        std::lock_guard<std::mutex> g(m_);
        q_.push_back(msg);
    }
    // One message satisfies one taker, so one wake is enough. Notifying after the unlock keeps the
    // woken thread from running straight into a held mutex.
    cv_.notify_one();
}

ThreadMessage CMessageQueue::Get() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return !q_.empty(); });
    ThreadMessage msg = q_.front();
    q_.pop_front();
    return msg;
}

bool CMessageQueue::Get(ThreadMessage& out, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_);
    // Unlike CEvent::Wait, no timeout value means forever here; 0 just checks the queue.
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !q_.empty(); }))
        return false;
    out = q_.front();
    q_.pop_front();
    return true;
}

bool CMessageQueue::Peek(ThreadMessage& out) {
    std::lock_guard<std::mutex> g(m_);
    if (q_.empty())
        return false;
    out = q_.front();
    q_.pop_front();
    return true;
}

size_t CMessageQueue::Size() const {
    std::lock_guard<std::mutex> g(m_);
    return q_.size();
}

void CMessageQueue::Clear() {
    std::lock_guard<std::mutex> g(m_);
    q_.clear();
}

uint64_t TickCount64() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 345678901 ns give 2345; the fraction of a millisecond is dropped.
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

int ProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    unsigned hw = std::thread::hardware_concurrency();
    return hw > 0 ? int(hw) : 1;
}

namespace {

CpuFeatures ProbeCpu() {
    CpuFeatures f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    f.sse2 = (d >> 26) & 1;
    f.sse41 = (c >> 19) & 1;
    bool osxsave = (c >> 27) & 1;
    bool avx = (c >> 28) & 1;
    bool fma = (c >> 12) & 1;
    uint64_t xcr0 = 0;
    // XGETBV is an illegal instruction unless the system has enabled it, which the OSXSAVE bit
    // reports. Without it xcr0 stays 0 and the AVX family is reported as absent.
    if (osxsave) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = (uint64_t(hi) << 32) | lo;
    }
    // A processor bit is not enough: the system must also save the wide registers on a thread
    // switch. 0x6 covers the XMM and YMM state, 0xE6 adds the three AVX-512 parts.
    bool ymm = (xcr0 & 0x6) == 0x6;
    bool zmm = (xcr0 & 0xE6) == 0xE6;
    f.avx = avx && ymm;
    f.fma = fma && ymm;
    // Overwrites a to d, so the leaf 1 bits must have been read by now. If the processor lacks
    // leaf 7, both flags stay false.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
        f.avx2 = ((b >> 5) & 1) && ymm;
        f.avx512f = ((b >> 16) & 1) && zmm;
    }
    const char* mask = std::getenv("ORBISCA_CPU_FEATURES");
    if (mask && std::strcmp(mask, "baseline") == 0) {
        CpuFeatures base;
        base.sse2 = f.sse2;
        return base;
    }
    return f;
}

}  // namespace

const CpuFeatures& GetCpuFeatures() {
    // Initialised once even when threads race here. The environment variable must therefore be set
    // before the first call; later changes have no effect.
    static const CpuFeatures features = ProbeCpu();
    return features;
}

namespace {
// A loop body running on a worker thread reads that worker's own flag, not the one of the thread
// that started the loop.
thread_local bool t_serialLoops = false;
}  // namespace

// An inner object made with false cannot lift an outer one's restriction. Objects must end in
// reverse order on the thread that made them, since the destructor restores the saved value.
SerialLoops::SerialLoops(bool serial) : was_(t_serialLoops) { t_serialLoops = was_ || serial; }
SerialLoops::~SerialLoops() { t_serialLoops = was_; }

#if defined(__SANITIZE_THREAD__)

// The installed oneTBB is not built with ThreadSanitizer, which then reports
// false races inside it. Under ThreadSanitizer the loops run on plain threads,
// so that races in the bodies, the ones that matter, still show.
namespace {

std::mutex& LimitLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::vector<int>& Limits() {
    static auto* v = new std::vector<int>;
    return *v;
}

// Needs begin < end and grain >= 0, where 0 means about eight chunks per worker. With 1000 indices
// and 4 workers the grain is 1000 / 32 = 31, giving 33 chunks, the last of 8 indices. Threads draw
// chunk numbers from a shared counter, so a slow chunk does not hold up the others.
void RunChunks(int64_t begin, int64_t end, int64_t grain,
               const std::function<void(int64_t, int64_t)>& body) {
    int workers = ProcessorCount();
    {
        std::lock_guard<std::mutex> g(LimitLock());
        for (int limit : Limits())
            workers = std::min(workers, limit);
    }
    uint64_t count = uint64_t(end) - uint64_t(begin);
    if (grain == 0)
        grain = int64_t(std::max<uint64_t>(1, count / (uint64_t(workers) * 8)));
    uint64_t chunks = (count + uint64_t(grain) - 1) / uint64_t(grain);
    if (uint64_t(workers) > chunks)
        workers = int(chunks);
    std::atomic<uint64_t> next{0};
    auto work = [&] {
        for (uint64_t c; (c = next.fetch_add(1)) < chunks;) {
            int64_t b = int64_t(uint64_t(begin) + c * uint64_t(grain));
            // Comparing the remaining length avoids computing b + grain past the end of the range.
            body(b, (end - b) > grain ? b + grain : end);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;  // the calling thread does the rest
        }
    }
    work();
    // The threads use this function's locals by reference, so they must finish before it returns.
    for (auto& t : threads)
        t.join();
}

}  // namespace

void ParallelFor(int64_t begin, int64_t end, const std::function<void(int64_t)>& body) {
    if (end <= begin)
        return;
    if (t_serialLoops) {
        for (int64_t i = begin; i < end; ++i)
            body(i);
        return;
    }
    RunChunks(begin, end, 0, [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i)
            body(i);
    });
}

void ParallelForRange(int64_t begin, int64_t end, int64_t grain,
                      const std::function<void(int64_t, int64_t)>& body) {
    if (end <= begin)
        return;
    if (t_serialLoops)
        return body(begin, end);
    // A 0 passed through would ask RunChunks to choose the grain itself.
    RunChunks(begin, end, grain < 1 ? 1 : grain, body);
}

// Each loop starts threads of its own: nothing to bring up.
void WarmParallelism() {}

// control_ carries the limit itself as an integer, at least 1, and is never dereferenced.
ParallelismLimit::ParallelismLimit(int maxThreads)
    : control_(reinterpret_cast<void*>(intptr_t(maxThreads < 1 ? 1 : maxThreads))) {
    std::lock_guard<std::mutex> g(LimitLock());
    Limits().push_back(int(reinterpret_cast<intptr_t>(control_)));
}

ParallelismLimit::~ParallelismLimit() {
    std::lock_guard<std::mutex> g(LimitLock());
    auto& limits = Limits();
    // Equal limits are interchangeable, so removing the first match is right in whatever order the
    // objects end.
    auto it = std::find(limits.begin(), limits.end(), int(reinterpret_cast<intptr_t>(control_)));
    if (it != limits.end())
        limits.erase(it);
}

#else

void ParallelFor(int64_t begin, int64_t end, const std::function<void(int64_t)>& body) {
    if (end <= begin)
        return;
    if (t_serialLoops) {
        for (int64_t i = begin; i < end; ++i)
            body(i);
        return;
    }
    tbb::parallel_for(begin, end, [&](int64_t i) { body(i); });
}

void ParallelForRange(int64_t begin, int64_t end, int64_t grain,
                      const std::function<void(int64_t, int64_t)>& body) {
    if (end <= begin)
        return;
    if (t_serialLoops)
        return body(begin, end);
    // blocked_range requires a positive grain. A range is split only while longer than the grain,
    // so pieces can come out shorter than it.
    if (grain < 1)
        grain = 1;
    tbb::parallel_for(tbb::blocked_range<int64_t>(begin, end, size_t(grain)),
                      [&](const tbb::blocked_range<int64_t>& r) { body(r.begin(), r.end()); });
}

void WarmParallelism() {
    tbb::parallel_for(0, ProcessorCount(), [](int) {});
}

// The limit holds from construction until the delete; with several alive, oneTBB applies the
// smallest.
ParallelismLimit::ParallelismLimit(int maxThreads)
    : control_(new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                       size_t(maxThreads < 1 ? 1 : maxThreads))) {}

ParallelismLimit::~ParallelismLimit() { delete static_cast<tbb::global_control*>(control_); }

#endif

}  // namespace plat
