// Ending the program from inside the running main window (the exchange
// result written, the window closed in an exchange mode): the main window's
// shut-down sequence runs, then the process ends with the code, without
// saving config.dat or deleting the temporary files.
//
// EndProcess is the one function that joins the program's threads and ends
// the process; the test driver replaces it with one that records the code
// and lets the run return, and the application then skips its own end steps.
//
// User-interface thread.
#pragma once

#include <cstdint>

// The main window's shut-down sequence (it destroys the window); installed by
// the main window while it lives.
using ShutdownSequence = void (*)();
void InstallShutdownSequence(ShutdownSequence sequence);

// Replaces the process end; returns the previous one (null: the default).
using ProcessEnd = void (*)(int32_t exitCode);
ProcessEnd InstallProcessEnd(ProcessEnd end);

// Joins the threads and ends the process (or the replacement's work).
void EndProcess(int32_t exitCode);
// The shut-down sequence, then EndProcess. In the program it does not return.
void EndProgram(int32_t exitCode);

// Whether the process was ended this run (replacement installed), and how.
bool ProcessEnded(int32_t* exitCode = nullptr);
void ResetProcessEnded();
