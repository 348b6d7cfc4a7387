// Runs one operation on the algorithm thread as a page does: the benchmark
// listens for the completion message and waits until the thread is idle.
#pragma once

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"

#include <atomic>
#include <chrono>

namespace bench {

inline std::atomic<int64_t>& CompletionResult() {
    static std::atomic<int64_t> result{-1};
    return result;
}

inline void OnCompletion(CSprite*, uint32_t code, uint64_t wparam, int64_t lparam, void*) {
    if (code == MSG_ALGORITHM && wparam >= 1000)
        CompletionResult() = lparam;
}

// Installs the listener as the receiver of the algorithm thread's messages.
inline void ListenForCompletion() {
    static int anchor;
    InstallPostSpriteMessageHook(&OnCompletion);
    AlgorithmNotifySprite = reinterpret_cast<CSprite*>(&anchor);
}

// The operation's result (-1 when it could not start or never completed) and
// its wall time in seconds. ListenForCompletion must have run.
inline int64_t RunOnAlgorithmThread(CAlgorithm* op, Bitmap64* source, Bitmap64* target, void* params,
                                    double* seconds) {
    CompletionResult() = -1;
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t started = StartAlgorithm(op, source, target, params, 1);
    theAlgorithmThread.WaitWhileBusy();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return started ? CompletionResult().load() : -1;
}

}  // namespace bench
