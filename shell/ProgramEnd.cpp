#include "shell/ProgramEnd.h"

#include <unistd.h>

#include <cstdio>

#include "engine/AlgorithmThread.h"
#include "platform/Seams.h"

namespace {

ShutdownSequence g_shutdown = nullptr;
ProcessEnd g_end = nullptr;
bool g_ended = false;
int32_t g_code = 0;

// The process end has its default; the shut-down sequence only the main window gives.
[[maybe_unused]] const bool kProgramEndSeams =
    plat::RegisterSeam("InstallShutdownSequence", [] { return g_shutdown != nullptr; });

}  // namespace

void InstallShutdownSequence(ShutdownSequence sequence) { g_shutdown = sequence; }

ProcessEnd InstallProcessEnd(ProcessEnd end) {
    ProcessEnd previous = g_end;
    g_end = end;
    return previous;
}

void EndProcess(int32_t exitCode) {
    g_ended = true;
    g_code = exitCode;
    if (g_end) {
        g_end(exitCode);
        return;
    }
    // The static objects are not destroyed: other threads may still use them.
    theAlgorithmThread.Shutdown();
    std::fflush(nullptr);
    _exit(exitCode);
}

void EndProgram(int32_t exitCode) {
    if (ShutdownSequence sequence = g_shutdown)
        sequence();
    EndProcess(exitCode);
}

bool ProcessEnded(int32_t* exitCode) {
    if (exitCode)
        *exitCode = g_code;
    return g_ended;
}

void ResetProcessEnded() {
    g_ended = false;
    g_code = 0;
}
