// An atomic save of a small file into a folder of many other files, beside
// the same save into an empty folder, on the usual unnamed-file path and on
// the named path (which reads the folder's listing for stale temporaries).
// Goal: on the unnamed path the crowded folder costs no more than the empty one.
// The wall time waits on the disk's flushes, which other work on the machine
// stretches; the processor time (user and system, per save) is the listing's.
//
// Usage: bench_atomic_save [files in the crowded folder, default 20000] [saves, default 30]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/File.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int saves = argc > 2 ? std::atoi(argv[2]) : 30;
    char pattern[] = "/tmp/atomic_save.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string crowded = std::string(pattern) + "/crowded", empty = std::string(pattern) + "/empty";
    std::filesystem::create_directories(crowded);
    std::filesystem::create_directories(empty);
    for (int i = 0; i < files; ++i)
        if (!plat::WriteFileAtomic(plat::FromUtf8(crowded + "/photo" + std::to_string(i) + ".jpg"), "x", 1))
            return 1;
    const std::string text(4096, 's');
    const auto cpuSeconds = [] {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
    };
    // Best wall time and processor time per save, in ms.
    const auto save = [&](const std::string& folder, double* cpu) {
        const double before = cpuSeconds();
        const double best = bench::BestSeconds(
            [&] { return plat::WriteFileAtomic(plat::FromUtf8(folder + "/settings.conf"), text.data(), text.size()); },
            saves);
        *cpu = (cpuSeconds() - before) / saves * 1e3;
        return best * 1e3;
    };
    std::printf("%d files in the crowded folder, best of %d saves of %zu bytes\n", files, saves, text.size());
    for (bool unnamed : {true, false}) {
        plat::UseUnnamedTemporaries(unnamed);
        double cpuEmpty = 0, cpuCrowded = 0;
        const double inEmpty = save(empty, &cpuEmpty), inCrowded = save(crowded, &cpuCrowded);
        std::printf("%-8s path: empty folder %6.2f ms (processor %5.2f ms), crowded folder %6.2f ms (processor %5.2f ms)\n",
                    unnamed ? "unnamed" : "named", inEmpty, cpuEmpty, inCrowded, cpuCrowded);
    }
    std::filesystem::remove_all(pattern);
    return 0;
}
