#include "platform/Seams.h"

#include <mutex>

namespace plat {

namespace {

std::mutex& SeamLock() {
    static std::mutex lock;
    return lock;
}

// Built on first use: the registering initialisers run in any order.
std::vector<Seam>& SeamList() {
    static std::vector<Seam> seams;
    return seams;
}

}  // namespace

bool RegisterSeam(const char* name, SeamProbe filled, SeamFiller filler) {
    std::lock_guard<std::mutex> g(SeamLock());
    SeamList().push_back(Seam{name, filled, filler});
    return true;
}

std::vector<Seam> RegisteredSeams() {
    std::lock_guard<std::mutex> g(SeamLock());
    return SeamList();
}

}  // namespace plat
