// Helpers shared by the benchmark programs: timing a step at its best of
// several runs, and running another program beside ours.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// Best time of `runs` runs in seconds; -1 when a run reports failure.
inline double BestSeconds(const std::function<bool()>& run, int runs) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

// A figure of this process's /proc/self/status ("VmRSS:", "VmHWM:") in MiB.
inline double StatusMiB(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    double kib = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0)
            kib = std::atof(line + n);
    std::fclose(f);
    return kib / 1024.0;
}

// How far a child process's peak resident memory grows while `step` runs in
// it, in KiB: what the step costs, apart from what this process holds; -1
// when the child gives no answer. `succeeded` gets what the step returned.
inline long ChildPeakGrowthKib(const std::function<bool()>& step, bool* succeeded) {
    const auto peak = [] {
        rusage use{};
        getrusage(RUSAGE_SELF, &use);
        return long(use.ru_maxrss);
    };
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        const long before = peak();
        const long ok = step();
        const long result[2] = {peak() - before, ok};
        (void)!write(fds[1], result, sizeof result);
        _exit(0);
    }
    close(fds[1]);
    long result[2] = {-1, 0};
    if (read(fds[0], result, sizeof result) != sizeof result)
        result[0] = -1;
    close(fds[0]);
    waitpid(child, nullptr, 0);
    *succeeded = result[1] != 0;
    return result[0];
}

// The same, -1 also when the step reports failure.
inline long ChildPeakGrowthKib(const std::function<bool()>& step) {
    bool succeeded = false;
    const long growth = ChildPeakGrowthKib(step, &succeeded);
    return succeeded ? growth : -1;
}

// Runs a program (found on PATH) with its output on /dev/null and the
// environment plus `extraEnv` ("NAME=value", replacing the same name); true
// when it exits with 0.
inline bool RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env = extraEnv;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        if (std::none_of(extraEnv.begin(), extraEnv.end(),
                         [&](const std::string& x) { return x.rfind(name, 0) == 0; }))
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The peak resident memory in MiB of a program run by RunProgram, measured by
// /usr/bin/time (the program's own, whatever this process holds); -1 when it
// fails or time is missing.
inline double ProgramPeakMiB(const std::vector<std::string>& args, const std::string& scratch) {
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", scratch};
    timed.insert(timed.end(), args.begin(), args.end());
    if (!RunProgram(timed))
        return -1;
    FILE* f = std::fopen(scratch.c_str(), "r");
    double kib = -1;
    if (f) {
        if (std::fscanf(f, "%lf", &kib) != 1)
            kib = -1;
        std::fclose(f);
    }
    std::remove(scratch.c_str());
    return kib < 0 ? -1 : kib / 1024.0;
}

// The program's data (skins, models, texts) lies in the build folder, one
// above the benchmarks', unless ORBISCA_PROGRAM_DIR says otherwise.
inline void UseBuildFolderData() {
    if (!std::getenv("ORBISCA_PROGRAM_DIR")) {
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
        setenv("ORBISCA_PROGRAM_DIR", exe.parent_path().parent_path().c_str(), 1);
    }
}

}  // namespace bench
