#include "shell/ProgramEnd.h"

#include <unistd.h>

#include <cstdio>

#include "engine/AlgorithmThread.h"

namespace {

ProgramEndHandler g_handler = nullptr;

}  // namespace

ProgramEndHandler InstallProgramEnd(ProgramEndHandler handler) {
    ProgramEndHandler previous = g_handler;
    g_handler = handler;
    return previous;
}

void EndProgram(int32_t exitCode) {
    if (g_handler) {
        g_handler(exitCode);
        return;
    }
    // The static objects are not destroyed: threads may still hold them.
    theAlgorithmThread.Shutdown();
    std::fflush(nullptr);
    _exit(exitCode);
}
