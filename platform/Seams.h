// The program's seams: hooks and openers that a lower layer declares and a
// higher one fills at start-up (shell/OrbiscaMain.h composes the program).
// Until a seam is filled its calls do nothing, so a forgotten installer shows
// no error: every file that declares a seam registers it here with a probe
// that tells whether it is filled, and a test of the program's real start
// checks them all. Seams whose default already does the program's work (a
// test replaces it) are not registered.
//
// A seam the desktop's window backend fills while its window runs (the
// headless backend, which the real-start test uses, has no desktop) is
// registered as such, and the backend's own test checks it.
//
// Registration runs from static initialisers; the list is read afterwards.
#pragma once

#include <vector>

namespace plat {

using SeamProbe = bool (*)();

// Who fills a seam.
enum class SeamFiller { kProgram, kDesktopWindow };

struct Seam {
    const char* name;  // the function that fills it (or the hook record's field)
    SeamProbe filled;
    SeamFiller filler;
};

// Always true, so that a declaring file can register from an initialiser.
bool RegisterSeam(const char* name, SeamProbe filled, SeamFiller filler = SeamFiller::kProgram);
std::vector<Seam> RegisteredSeams();

}  // namespace plat
