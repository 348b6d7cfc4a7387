#include "platform/PutBackThread.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Seams.h"

namespace plat {

namespace {

std::atomic<PutBackListener> g_listener{nullptr};

[[maybe_unused]] const bool kPutBackSeams =
    RegisterSeam("SetPutBackListener", [] { return g_listener.load() != nullptr; });

// The thread and what it has to do: one per process. The thread runs while
// there is something to do, and is joined once it has ended (before the
// next starts, when it is waited for, at the end of the program).
class CPutBacks {
public:
    static CPutBacks& Get();

    // Queues a recovery of S (on `device`, of the photo `inode`).
    void Queue(PutBackJob job, uint64_t device, uint64_t inode, bool retry) {
        std::lock_guard<std::mutex> g(lock_);
        const auto deferred = std::find_if(deferred_.begin(), deferred_.end(),
                                           [&](const Job& d) { return d.recovery.staging == job.staging; });
        if (deferred != deferred_.end()) {
            // Left for later: a listing asks again only with a new place to look.
            if (!retry && (job.hint.empty() || job.hint == deferred->recovery.hint))
                return;
            deferred_.erase(deferred);
        }
        for (Job& queued : queue_) {
            if (queued.recovery.staging != job.staging)
                continue;
            queued.recovery.lastLook = queued.recovery.lastLook || job.lastLook;
            if (!job.hint.empty())
                queued.recovery.hint = job.hint;
            if (!job.lastLook)
                queued.device = device;  // the listing saw the photo's
            return;
        }
        if (stopping_)
            return;
        queue_.push_back(Job{std::move(job), device, inode});
        if (threadRuns_)
            return;
        JoinEnded();
        try {
            thread_ = new std::thread([this] { Run(); });
        } catch (...) {
            // No thread now: the next listing, or the next start, asks again.
            queue_.clear();
            return;
        }
        threadRuns_ = true;
    }

    bool Busy(uint64_t device, uint64_t inode) {
        std::lock_guard<std::mutex> g(lock_);
        const auto same = [&](const Job& j) { return j.device == device && j.inode == inode; };
        return (running_ && same(*running_)) || std::any_of(queue_.begin(), queue_.end(), same);
    }

    void WaitIdle() {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait(g, [&] { return !threadRuns_; });
        JoinEnded();
    }

    // S is to be recovered right here: taken out of the queue, and waited
    // for while the thread is at it.
    void Withdraw(const std::string& staging) {
        std::unique_lock<std::mutex> g(lock_);
        std::erase_if(queue_, [&](const Job& j) { return j.recovery.staging == staging; });
        std::erase_if(deferred_, [&](const Job& j) { return j.recovery.staging == staging; });
        changed_.wait(g, [&] { return !running_ || running_->recovery.staging != staging; });
    }

    void Add(PutBackNotice notice) {
        std::lock_guard<std::mutex> g(lock_);
        notices_.push_back(std::move(notice));
    }
    void NoteResult(const FileIdentity& identity) {
        std::lock_guard<std::mutex> g(lock_);
        std::erase_if(results_, [&](const FileIdentity& r) {
            return r.device == identity.device && r.inode == identity.inode;
        });
        if (results_.size() >= kResultsKept)
            results_.erase(results_.begin());
        results_.push_back(identity);
    }
    bool IsResult(const FileIdentity& identity) {
        std::lock_guard<std::mutex> g(lock_);
        return std::find(results_.begin(), results_.end(), identity) != results_.end();
    }
    std::vector<PutBackNotice> TakeNotices() {
        std::lock_guard<std::mutex> g(lock_);
        return std::exchange(notices_, {});
    }

    // The program ends: a put back under way stops between blocks (it is
    // taken up again at the next start), and the thread ends.
    void Stop() {
        std::unique_lock<std::mutex> g(lock_);
        stopping_ = true;
        queue_.clear();
        changed_.wait(g, [&] { return !threadRuns_; });
        JoinEnded();
    }

private:
    struct Job {
        PutBackJob recovery;
        uint64_t device, inode;
    };
    // Put backs are few: the last ones are enough to tell a dialog's photo by.
    static constexpr size_t kResultsKept = 64;

    void Run() {
        std::unique_lock<std::mutex> g(lock_);
        while (!stopping_ && !queue_.empty()) {
            running_ = std::make_unique<Job>(std::move(queue_.front()));
            queue_.pop_front();
            g.unlock();
            std::vector<PutBackNotice> notices;
            const PutBackJobEnd end = RunPutBackJob(running_->recovery, &stopping_, &notices);
            g.lock();
            std::move(notices.begin(), notices.end(), std::back_inserter(notices_));
            if (end == PutBackJobEnd::kLater)
                deferred_.push_back(std::move(*running_));
            running_.reset();
            changed_.notify_all();
            g.unlock();
            if (const PutBackListener listener = g_listener.load())
                listener();
            g.lock();
        }
        threadRuns_ = false;
        changed_.notify_all();
    }

    // Under the lock: a thread that has ended takes it no more.
    void JoinEnded() {
        if (!thread_)
            return;
        thread_->join();
        delete thread_;
        thread_ = nullptr;
    }

    friend void ForkPrepare();
    friend void ForkParent();
    friend void ForkChild();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::unique_ptr<Job> running_;
    std::vector<Job> deferred_;  // left for later by the thread
    std::vector<PutBackNotice> notices_;
    std::vector<FileIdentity> results_;  // what put backs left their photos as, oldest first
    std::atomic<bool> stopping_{false};
    bool threadRuns_ = false;
    std::thread* thread_ = nullptr;  // a child's copy names no thread of its own: never joined there
};

std::mutex g_instanceLock;
CPutBacks* g_instance = nullptr;  // under the lock; a fork's child leaves its parent's

void ForkPrepare() {
    g_instanceLock.lock();
    if (g_instance)
        g_instance->lock_.lock();
}
void ForkParent() {
    if (g_instance)
        g_instance->lock_.unlock();
    g_instanceLock.unlock();
}
void ForkChild() {
    // The parent's thread and queue are not the child's: it starts afresh.
    if (g_instance)
        g_instance->lock_.unlock();
    g_instance = nullptr;
    g_instanceLock.unlock();
}

CPutBacks& CPutBacks::Get() {
    std::lock_guard<std::mutex> g(g_instanceLock);
    if (!g_instance) {
        static const bool forks = (pthread_atfork(ForkPrepare, ForkParent, ForkChild), true);
        (void)forks;
        g_instance = new CPutBacks;
        // Made on first use, so that it ends before what the listener reaches.
        static struct Ender {
            pid_t owner = ::getpid();
            ~Ender() {
                CPutBacks* putBacks;
                {
                    std::lock_guard<std::mutex> g(g_instanceLock);
                    putBacks = owner == ::getpid() ? g_instance : nullptr;
                }
                if (putBacks)
                    putBacks->Stop();
            }
        } ender;
    }
    return *g_instance;
}

}  // namespace

void QueueRecovery(PutBackJob job, uint64_t device, uint64_t inode, bool retry) {
    CPutBacks::Get().Queue(std::move(job), device, inode, retry);
}

void WithdrawRecovery(const std::string& staging) { CPutBacks::Get().Withdraw(staging); }

void TellOfRecovery(std::vector<PutBackNotice> notices) {
    for (PutBackNotice& notice : notices)
        CPutBacks::Get().Add(std::move(notice));
    if (const PutBackListener listener = g_listener.load())
        listener();
}

void NotePutBackResult(const FileIdentity& identity) { CPutBacks::Get().NoteResult(identity); }

bool IsPutBackResult(const FileIdentity& identity) {
    std::lock_guard<std::mutex> g(g_instanceLock);
    return g_instance && g_instance->IsResult(identity);
}

bool IsBeingPutBack(uint64_t dev, uint64_t ino) {
    std::lock_guard<std::mutex> g(g_instanceLock);
    return g_instance && g_instance->Busy(dev, ino);
}

void WaitForPutBacks() {
    CPutBacks* putBacks;
    {
        std::lock_guard<std::mutex> g(g_instanceLock);
        putBacks = g_instance;
    }
    if (putBacks)
        putBacks->WaitIdle();
}

std::vector<PutBackNotice> TakePutBackNotices() {
    CPutBacks* putBacks;
    {
        std::lock_guard<std::mutex> g(g_instanceLock);
        putBacks = g_instance;
    }
    return putBacks ? putBacks->TakeNotices() : std::vector<PutBackNotice>{};
}

void SetPutBackListener(PutBackListener listener) { g_listener.store(listener); }

}  // namespace plat
