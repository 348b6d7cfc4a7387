// Replays files through the fuzz harnesses without libFuzzer, as CTest runs
// them in the plain and sanitizer builds:
//   fuzz_replay [--program-budget] NAME PATH...
// Every file of each PATH (a folder, or one file; a missing path is skipped)
// goes through NAME's entry point in a child process of its own, so that a
// crash, a sanitizer report, an input slower than its time bound or one that
// grows above its memory bound fails that input alone and the rest still run.
// The harnesses lower the decode budget so that fuzzing runs fast; with
// --program-budget they keep the program's own (ORBISCA_FUZZ_PROGRAM_BUDGET
// tells them), no address-space limit hides a large allocation, and the
// bounds are the looser ones of a decode the program may really run.
#include "FuzzTargets.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Bounds {
    int cpuSeconds;
    long memoryMiB;
    bool programBudget;
};
constexpr Bounds kFuzzBounds{2, 512, false};
constexpr Bounds kProgramBounds{10, 2048, true};
constexpr int kWallSeconds = 30;  // a child stuck off the processor

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

const FuzzTarget* FindTarget(const char* name) {
    for (size_t i = 0; i < kFuzzTargetCount; ++i)
        if (std::strcmp(kFuzzTargets[i].name, name) == 0)
            return &kFuzzTargets[i];
    return nullptr;
}

std::vector<std::string> InputsOf(const std::filesystem::path& path) {
    std::vector<std::string> files;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        files.push_back(path.string());
    } else if (std::filesystem::is_directory(path, ec)) {
        for (const auto& entry : std::filesystem::directory_iterator(path, ec))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
                entry.path().filename() != "README.md")
                files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The child: the bounds, one call, and (under the sanitizer) the leak check at exit.
[[noreturn]] void RunChild(const FuzzTarget& target, const std::vector<uint8_t>& bytes, const Bounds& bounds) {
    rlimit cpu{rlim_t(bounds.cpuSeconds), rlim_t(bounds.cpuSeconds + 1)};
    setrlimit(RLIMIT_CPU, &cpu);
    if (bounds.programBudget)
        setenv("ORBISCA_FUZZ_PROGRAM_BUDGET", "1", 1);
    else if (!kSanitized) {
        // The address sanitizer reserves terabytes of address space; elsewhere
        // this keeps a runaway allocation from taking the machine.
        rlimit space{rlim_t(4) << 30, rlim_t(4) << 30};
        setrlimit(RLIMIT_AS, &space);
    }
    alarm(kWallSeconds);
    // A copy of its own, so that reads past the end are seen by the sanitizer.
    std::vector<uint8_t> copy(bytes);
    target.run(copy.empty() ? nullptr : copy.data(), copy.size());
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    const bool programBudget = argc > 1 && std::strcmp(argv[1], "--program-budget") == 0;
    const Bounds& bounds = programBudget ? kProgramBounds : kFuzzBounds;
    const int first = programBudget ? 2 : 1;
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: %s [--program-budget] NAME PATH...\n", argv[0]);
        return 2;
    }
    const char* name = argv[first];
    const FuzzTarget* target = FindTarget(name);
    if (!target) {
        std::fprintf(stderr, "no harness named %s\n", name);
        return 2;
    }
    std::vector<std::string> inputs;
    for (int i = first + 1; i < argc; ++i) {
        std::vector<std::string> more = InputsOf(argv[i]);
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    int failed = 0;
    double slowest = 0;
    long largest = 0;
    for (const std::string& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        if (child == 0)
            RunChild(*target, bytes, bounds);
        int status = 0;
        rusage usage{};
        if (wait4(child, &status, 0, &usage) != child) {
            std::perror("wait4");
            return 2;
        }
        const double seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        const long mib = usage.ru_maxrss / 1024;
        slowest = std::max(slowest, seconds);
        largest = std::max(largest, mib);
        std::string fault;
        if (WIFSIGNALED(status)) {
            const int sig = WTERMSIG(status);
            fault = sig == SIGXCPU ? "over the time limit"
                    : sig == SIGALRM ? "stuck (wall-clock limit)"
                                     : std::string("killed by ") + strsignal(sig);
        } else if (WEXITSTATUS(status) != 0) {
            fault = "exit code " + std::to_string(WEXITSTATUS(status));
        } else if (mib > bounds.memoryMiB) {
            fault = "peak memory " + std::to_string(mib) + " MiB";
        }
        if (!fault.empty()) {
            ++failed;
            std::printf("FAIL %s: %s (%.2f s, %ld MiB)\n", input.c_str(), fault.c_str(), seconds, mib);
        }
    }
    std::printf("%s%s: %zu inputs, %d failed; slowest %.2f s, largest %ld MiB (bounds %d s, %ld MiB)\n", name,
                programBudget ? " with the program's budget" : "", inputs.size(), failed, slowest, largest,
                bounds.cpuSeconds, bounds.memoryMiB);
    if (inputs.empty()) {
        std::printf("no input: every harness needs a seed corpus\n");
        return 1;
    }
    return failed ? 1 : 0;
}
