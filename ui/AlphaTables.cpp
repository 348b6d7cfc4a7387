#include "ui/AlphaTables.h"

#include <atomic>
#include <mutex>
#include <new>

namespace {

std::mutex g_tablesLock;
int g_tablesUsers = 0;
std::atomic<AlphaTables*> g_tables{nullptr};

}  // namespace

bool BuildAlphaTables() {
    std::lock_guard<std::mutex> g(g_tablesLock);
    if (!g_tables.load()) {
        AlphaTables* t = new (std::nothrow) AlphaTables;
        if (!t)
            return false;
        for (int x = 0; x < 256; ++x) {
            for (int v = 0; v < 256; ++v) {
                t->t1[x][v] = static_cast<uint8_t>((127 + x * v) / 255);
                t->t2[x][v] = static_cast<uint8_t>((127 + (255 - x) * v) / 255);
            }
        }
        g_tables.store(t);
    }
    ++g_tablesUsers;
    return true;
}

void FreeAlphaTables() {
    std::lock_guard<std::mutex> g(g_tablesLock);
    if (g_tablesUsers == 0 || --g_tablesUsers > 0)
        return;
    delete g_tables.exchange(nullptr);
}

const AlphaTables* GetAlphaTables() { return g_tables.load(); }
