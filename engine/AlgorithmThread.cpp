#include "engine/AlgorithmThread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "engine/Algorithm.h"
#include "engine/EngineHooks.h"
#include "imagecore/PixelRecords.h"

CAlgorithmThread theAlgorithmThread;

namespace {

using OpGuard = std::lock_guard<plat::CRecursiveLock>;

// Idle strip workers look at the run signal this often.
constexpr auto kWorkerPollPeriod = std::chrono::milliseconds(200);

// Set on the algorithm thread, and while a thread takes strips: a strip pass
// or a hand-over started there would wait for itself.
thread_local bool t_onAlgorithmThread = false;
thread_local bool t_takingStrips = false;

// Copies the strip's own rows from the worker's output buffer into the target.
// Skipped when the buffer does not have the target's width: an operation whose
// strips change the geometry writes its rows into the target itself.
void CopyStripRows(const CAlgorithm* op, const AlgorithmStrip* strip, const Bitmap64* out) {
    Bitmap64* target = op->m_pTarget;
    if (!target || !target->HasPixels() || !out->HasPixels() || out->width != target->width)
        return;
    if (strip->firstRow < 0 || strip->firstRow >= strip->endRow || uint32_t(strip->endRow) > target->height)
        return;
    const int64_t from = int64_t(strip->firstRow) - strip->inputFirstRow;
    const int64_t rows = int64_t(strip->endRow) - strip->firstRow;
    if (from < 0 || from + rows > int64_t(out->height))
        return;
    std::memcpy(target->Row(uint32_t(strip->firstRow)), out->Row(uint32_t(from)),
                size_t(rows) * target->width * Bitmap64::kBytesPerPixel);
}

}  // namespace

// ---------------------------------------------------------------- strip worker

bool CAlgorithmHelpThread::Start() {
    {
        std::lock_guard<std::mutex> g(owner_->m_poolLock);
        m_alive = true;
        m_stop = false;
    }
    if (m_thread.Start([this] { InitInstance(); }))
        return true;
    std::lock_guard<std::mutex> g(owner_->m_poolLock);
    m_alive = false;
    return false;
}

int CAlgorithmHelpThread::InitInstance() {
    plat::CEvent* endEvent = MakeThreadEndEvent();
    CAlgorithmThread& pool = *owner_;
    std::unique_lock<std::mutex> lock(pool.m_poolLock);
    m_bWorking = 0;
    while (!m_stop && RenderWindowAlive()) {
        if (m_queue.empty()) {
            pool.m_poolCv.wait_for(lock, kWorkerPollPeriod);
            continue;
        }
        CAlgorithm* op = m_queue.front();
        m_queue.pop_front();
        if (!op)
            continue;
        m_current = op;
        m_bWorking = 1;
        lock.unlock();
        pool.m_poolCv.notify_all();
        pool.WorkStrips(op);
        lock.lock();
        m_current = nullptr;
        m_bWorking = 0;
        pool.m_poolCv.notify_all();
    }
    m_alive = false;
    lock.unlock();
    pool.m_poolCv.notify_all();
    if (endEvent)
        endEvent->Set();
    return 1;
}

// ------------------------------------------------------------ algorithm thread

CAlgorithmThread::~CAlgorithmThread() { Shutdown(); }

bool CAlgorithmThread::IsCancelRequestedHere() const { return t_onAlgorithmThread && IsCancelRequested(); }

int CAlgorithmThread::StripWorkerCountFor(int processors) {
    return std::clamp(processors, 1, kMaxWorkers);
}

int CAlgorithmThread::CreateThread(int workers) {
    std::lock_guard<std::mutex> life(m_lifeLock);
    if (m_thread.Joinable())
        return 1;
    m_nWorkerCount = workers < 0 ? StripWorkerCountFor(plat::ProcessorCount())
                                 : std::min(workers, kMaxWorkers);
    m_messages.Clear();
    plat::CEvent ready(true);
    const bool started = m_thread.Start([this, &ready] {
        t_onAlgorithmThread = true;
        InitInstance();
        ready.Set();
        MessageLoop();
    });
    if (!started)
        return 0;
    ready.Wait();
    std::lock_guard<std::mutex> g(m_handoverLock);
    m_accepting = true;
    return 1;
}

int CAlgorithmThread::InitInstance() {
    std::vector<std::shared_ptr<CAlgorithmHelpThread>> started;
    for (int i = 0; i < m_nWorkerCount; ++i) {
        std::shared_ptr<CAlgorithmHelpThread> worker;
        try {
            started.reserve(size_t(m_nWorkerCount));
            worker = std::make_shared<CAlgorithmHelpThread>(this);
        } catch (const std::bad_alloc&) {
            continue;
        }
        // A worker that cannot run is dropped: a pass must never wait for it.
        if (worker->Start())
            started.push_back(std::move(worker));
    }
    {
        std::lock_guard<std::mutex> g(m_poolLock);
        m_workers = std::move(started);
    }
    m_bCancel = 0;
    return 1;
}

void CAlgorithmThread::MessageLoop() {
    for (;;) {
        const plat::ThreadMessage msg = m_messages.Get();
        if (msg.code == kQuitMessage)
            break;
        if (msg.code == MSG_ALGORITHM)
            OnRunAlgorithm(msg.wparam, msg.lparam);
    }
}

void CAlgorithmThread::Shutdown() {
    std::lock_guard<std::mutex> life(m_lifeLock);
    if (m_thread.Joinable()) {
        {
            std::lock_guard<std::mutex> g(m_handoverLock);
            m_accepting = false;
            if (m_bBusy)
                m_bCancel = 1;
        }
        m_handoverCv.notify_all();
        m_messages.Post(kQuitMessage);
        m_thread.Join();
    }
    // The algorithm thread has ended, so no pass is under way: stop the workers.
    std::vector<std::shared_ptr<CAlgorithmHelpThread>> workers;
    {
        std::lock_guard<std::mutex> g(m_poolLock);
        workers.swap(m_workers);
        for (auto& w : workers)
            w->m_stop = true;
    }
    m_poolCv.notify_all();
    for (auto& w : workers)
        w->m_thread.Join();
    m_messages.Clear();
}

bool CAlgorithmThread::IsRunning() const {
    return m_thread.IsRunning();
}

int CAlgorithmThread::PostThreadMessage(uint32_t code, uint64_t wparam, int64_t lparam) {
    std::lock_guard<std::mutex> g(m_handoverLock);
    if (!m_accepting)
        return 0;
    m_messages.Post(code, wparam, lparam);
    return 1;
}

int CAlgorithmThread::Handover(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params,
                               int32_t requestId, CSprite* receiver) {
    if (!op || t_onAlgorithmThread || t_takingStrips)
        return 0;
    std::unique_lock<std::mutex> lock(m_handoverLock);
    m_handoverCv.wait(lock, [this] { return !m_bBusy || !m_accepting; });
    if (!m_accepting)
        return 0;
    op->m_pSource = source;
    op->m_pTarget = target;
    op->m_pParams = params;
    m_nRequestId = requestId;
    m_pNotify = receiver;
    m_pAlgorithm = op;
    // Busy from here on: a second caller waits until this run has completed.
    m_bBusy = 1;
    m_bCancel = 0;
    m_messages.Post(MSG_ALGORITHM, 0, 0);
    return 1;
}

int StartAlgorithm(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params,
                   int32_t requestId) {
    return theAlgorithmThread.Handover(op, source, target, params, requestId, AlgorithmNotifySprite.load());
}

CSprite* CAlgorithmThread::ReceiverFor(const CAlgorithm* op) const {
    if (op && op == m_pAlgorithm.load())
        return m_pNotify.load();
    return AlgorithmNotifySprite.load();
}

void CAlgorithmThread::OnRunAlgorithm(uint64_t wparam, int64_t) {
    CAlgorithm* op = nullptr;
    int32_t requestId = 0;
    CSprite* receiver = nullptr;
    {
        std::lock_guard<std::mutex> g(m_handoverLock);
        op = m_pAlgorithm;
        requestId = m_nRequestId;
        receiver = m_pNotify;
        if (!op || wparam != 0)
            return;
        m_bBusy = 1;
    }
    const int32_t result = op->Run();
    PostEngineSpriteMessage(receiver, MSG_ALGORITHM, uint64_t(int64_t(requestId) + 1000), result);
    {
        // Operation, cancel and busy change together, so a waiting caller sees
        // an idle thread only once its request can be stored.
        std::lock_guard<std::mutex> g(m_handoverLock);
        m_pAlgorithm = nullptr;
        m_pNotify = nullptr;
        m_bCancel = 0;
        m_bBusy = 0;
    }
    m_handoverCv.notify_all();
}

bool CAlgorithmThread::WaitWhileBusy(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_handoverLock);
    auto idle = [this] { return !m_bBusy; };
    if (timeoutMs == plat::CEvent::kInfinite) {
        m_handoverCv.wait(lock, idle);
        return true;
    }
    return m_handoverCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), idle);
}

size_t CAlgorithmThread::StripWorkerCount() {
    std::lock_guard<std::mutex> g(m_poolLock);
    size_t n = 0;
    for (const auto& w : m_workers)
        if (w->m_alive)
            ++n;
    return n;
}

// ------------------------------------------------------------------ strip pass

void CAlgorithmThread::NotifyPool() {
    { std::lock_guard<std::mutex> g(m_poolLock); }
    m_poolCv.notify_all();
}

void CAlgorithmThread::WorkStrips(CAlgorithm* op) {
    const bool outer = !t_takingStrips;
    t_takingStrips = true;
    OwnedBitmap64 in, out;
    while (AlgorithmStrip* strip = op->FetchNextStrip(&in, &out)) {
        if (op->ProcessStrip(strip)) {
            {
                OpGuard g(op->m_lock);
                strip->state = kStripDone;
            }
            NotifyPool();
            CopyStripRows(op, strip, &out);
            op->OnStripDone(strip);
        } else {
            {
                OpGuard g(op->m_lock);
                strip->state = kStripFailed;
                op->m_bSuccess = 0;
            }
            NotifyPool();
        }
        OpGuard g(op->m_lock);
        strip->input = nullptr;
        strip->output = nullptr;
    }
    if (outer)
        t_takingStrips = false;
}

bool CAlgorithmThread::Served(const std::vector<std::shared_ptr<CAlgorithmHelpThread>>& workers,
                              const CAlgorithm* op) const {
    for (const auto& w : workers) {
        if (!w->m_alive)
            continue;
        if (w->m_current == op || std::find(w->m_queue.begin(), w->m_queue.end(), op) != w->m_queue.end())
            return true;
    }
    return false;
}

void CAlgorithmThread::RunStripPass(CAlgorithm* op) {
    // A pass started from inside a strip would wait for the strip it runs in.
    if (t_takingStrips) {
        WorkStrips(op);
        return;
    }
    std::unique_lock<std::mutex> lock(m_poolLock);
    const std::vector<std::shared_ptr<CAlgorithmHelpThread>> workers = m_workers;

    // Every worker gets the operation once its queue is empty.
    for (const auto& w : workers) {
        m_poolCv.wait(lock, [&] { return w->m_queue.empty() || !w->m_alive; });
        if (w->m_alive) {
            w->m_queue.push_back(op);
            m_poolCv.notify_all();
        }
    }

    // Wait for the strips; when no worker is left to take them (none started,
    // the run signal dropped, a buffer could not be made) this thread takes them.
    for (;;) {
        m_poolCv.wait(lock, [&] { return op->AllStripsDone() || !Served(workers, op); });
        if (op->AllStripsDone())
            break;
        lock.unlock();
        WorkStrips(op);
        lock.lock();
    }

    // The operation may be a stack object that dies when the pass returns: no
    // queue may keep it and no worker may still be copying its rows.
    for (const auto& w : workers) {
        w->m_queue.erase(std::remove(w->m_queue.begin(), w->m_queue.end(), op), w->m_queue.end());
        m_poolCv.wait(lock, [&] { return w->m_current != op; });
    }
}
