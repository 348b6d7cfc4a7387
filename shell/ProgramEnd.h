// Ending the program from inside the running main window, in the host
// exchange modes: the main window's shut-down sequence runs, then the process
// ends with the code, without saving config.dat or deleting the temporary
// files. The application installs the handler; the test driver replaces it
// with one that records the code and lets the run return.
//
// User-interface thread.
#pragma once

#include <cstdint>

using ProgramEndHandler = void (*)(int32_t exitCode);

// Returns the previous handler (null: the default, which stops the algorithm
// thread and ends the process at once).
ProgramEndHandler InstallProgramEnd(ProgramEndHandler handler);

// Runs the handler. In the program it does not return.
void EndProgram(int32_t exitCode);
