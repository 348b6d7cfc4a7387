// The algorithm thread, which runs one operation at a time, and the strip
// workers that process the strips of split operations in parallel.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Thread.h"

class CAlgorithm;
class CAlgorithmThread;
class CSprite;
struct Bitmap64;

// A strip worker: takes operations from its queue and processes their strips
// until none is left. Its queue, current operation and liveness are guarded by
// the algorithm thread's pool lock.
class CAlgorithmHelpThread {
public:
    explicit CAlgorithmHelpThread(CAlgorithmThread* owner) : owner_(owner) {}
    ~CAlgorithmHelpThread() = default;
    CAlgorithmHelpThread(const CAlgorithmHelpThread&) = delete;
    CAlgorithmHelpThread& operator=(const CAlgorithmHelpThread&) = delete;

    // False when the thread could not be started.
    bool Start();
    // The worker loop; runs until the run signal drops or the owner stops it.
    int InitInstance();

    std::atomic<int32_t> m_bWorking{0};

private:
    friend class CAlgorithmThread;
    CAlgorithmThread* owner_;
    std::deque<CAlgorithm*> m_queue;
    CAlgorithm* m_current = nullptr;  // the operation whose strips it is taking
    bool m_alive = false;             // inside its loop
    bool m_stop = false;
    plat::CThread m_thread;
};

class CAlgorithmThread {
public:
    static constexpr int kAutomaticWorkers = -1;
    static constexpr int kMaxWorkers = 8;
    static constexpr uint32_t kQuitMessage = 0x0012;

    CAlgorithmThread() = default;
    ~CAlgorithmThread();  // stops and joins everything
    CAlgorithmThread(const CAlgorithmThread&) = delete;
    CAlgorithmThread& operator=(const CAlgorithmThread&) = delete;

    // One strip worker per processor, at least 1 and at most 8.
    static int StripWorkerCountFor(int processors);

    // Starts the thread, which starts its strip workers (kAutomaticWorkers: one
    // per processor; tests ask for an exact number, 0 included). Returns once
    // the workers are up; 0 when the thread cannot be started, for which the
    // start-up shows "Threads init failed". Starting a running thread returns 1.
    int CreateThread(int workers = kAutomaticWorkers);
    // Stops cooperatively and joins the thread and every strip worker: a
    // running operation is asked to cancel and ends first. Not to be called
    // from an operation.
    void Shutdown();
    bool IsRunning() const;

    // Posts a thread message. Operations are handed over only through
    // StartAlgorithm; a bare MSG_ALGORITHM with no operation stored is ignored.
    int PostThreadMessage(uint32_t code, uint64_t wparam, int64_t lparam);
    // On the thread when it starts: creates the strip workers.
    int InitInstance();
    // On the thread: runs the stored operation and posts its completion.
    void OnRunAlgorithm(uint64_t wparam, int64_t lparam);

    // Operations test busy and cancel together in their long loops.
    bool IsCancelRequested() const { return m_bBusy.load() != 0 && m_bCancel.load() != 0; }
    // IsCancelRequested asked from the algorithm thread only: an operation run
    // directly on another thread (by a save dialog) must not take a cancel
    // meant for the algorithm thread's own run.
    bool IsCancelRequestedHere() const;
    // Waits until no operation is handed over or running; false on timeout.
    bool WaitWhileBusy(uint32_t timeoutMs = plat::CEvent::kInfinite);
    // Strip workers that are inside their loop.
    size_t StripWorkerCount();

    // One strip pass of several strips (CAlgorithm::RunStrips): on the
    // workers, or on the calling thread when no worker can take it. Returns
    // only when no worker holds the operation any more.
    void RunStripPass(CAlgorithm* op);

    std::atomic<int32_t> m_bBusy{0};    // from the hand-over until the completion is posted
    std::atomic<CAlgorithm*> m_pAlgorithm{nullptr};
    std::atomic<int32_t> m_nRequestId{0};
    std::atomic<int32_t> m_bCancel{0};  // a caller asks the running operation to stop
    // Receiver of the stored run's progress and completion: AlgorithmNotifySprite
    // as it was when StartAlgorithm took the run, so a later owner's setting
    // never redirects an earlier owner's messages.
    std::atomic<CSprite*> m_pNotify{nullptr};

    // Where progress of op goes: the bound receiver when op is the stored run,
    // else (an operation run directly on another thread) AlgorithmNotifySprite.
    CSprite* ReceiverFor(const CAlgorithm* op) const;

private:
    friend class CAlgorithmHelpThread;
    friend int StartAlgorithm(CAlgorithm*, Bitmap64*, Bitmap64*, void*, int32_t);

    int Handover(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params, int32_t requestId,
                 CSprite* receiver);
    void MessageLoop();
    void WorkStrips(CAlgorithm* op);
    void NotifyPool();
    bool Served(const std::vector<std::shared_ptr<CAlgorithmHelpThread>>& workers,
                const CAlgorithm* op) const;

    std::mutex m_lifeLock;  // serialises CreateThread and Shutdown
    plat::CThread m_thread;
    plat::CMessageQueue m_messages;
    int m_nWorkerCount = 0;

    // Hand-over: busy, the current operation and whether requests are taken.
    std::mutex m_handoverLock;
    std::condition_variable m_handoverCv;
    bool m_accepting = false;

    // Strip workers and their queues. Order: the pool lock may be held while an
    // operation's lock is taken, never the other way round.
    std::mutex m_poolLock;
    std::condition_variable m_poolCv;
    std::vector<std::shared_ptr<CAlgorithmHelpThread>> m_workers;
};

extern CAlgorithmThread theAlgorithmThread;

// Whether the run on the calling thread was asked to stop.
inline bool CancelRequestedHere() { return theAlgorithmThread.IsCancelRequestedHere(); }

// Hands an operation with its source, target, parameter block and request id
// to the algorithm thread and returns before it runs. Its progress and
// completion go to AlgorithmNotifySprite as it is at the call. Waits while an earlier
// operation is handed over or running, so no request is lost. 0 when the
// thread does not run (or when called from the algorithm thread or a strip
// worker, where waiting could never end).
int StartAlgorithm(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params,
                   int32_t requestId);
