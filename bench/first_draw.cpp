// Start-up to the first drawn pixel, for bench/startup.sh: starts a program
// and reads the whole screen of the X display ($DISPLAY) over and over until a
// pixel is not black; prints the milliseconds from the start of the program,
// then ends it and waits until the screen is black again. A read of the
// screen takes a few milliseconds, so the time is that close.
// With --maps FILE first, the number of shared objects the program has mapped
// when it first draws (distinct files in /proc/PID/maps) is written to FILE.
// Usage: bench_first_draw [--maps FILE] COMMAND [ARGUMENTS...]
// Exit status 1 when the screen is not black at first, the program cannot be
// started or nothing is drawn within 20 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whether any pixel of the screen has colour (the screen is 24 or 32 bits deep).
bool Drawn(Display* display, Window root, int width, int height) {
    XImage* image = XGetImage(display, root, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return false;
    bool drawn = false;
    for (int y = 0; y < height && !drawn; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
        for (int x = 0; x < width; ++x)
            if (row[x] & 0x00FFFFFFu) {
                drawn = true;
                break;
            }
    }
    XDestroyImage(image);
    return drawn;
}

// Distinct shared objects in a process's memory map.
int SharedObjects(pid_t pid) {
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    if (!f)
        return -1;
    std::set<std::string> files;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        const char* path = std::strchr(line, '/');
        if (path && std::strstr(path, ".so")) {
            std::string name(path);
            name.erase(name.find_last_not_of("\n") + 1);
            files.insert(name);
        }
    }
    std::fclose(f);
    return int(files.size());
}

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const char* mapsFile = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--maps") == 0) {
        mapsFile = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_first_draw COMMAND [ARGUMENTS...]\n");
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_first_draw: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    if (attributes.depth < 24 || Drawn(display, root, attributes.width, attributes.height)) {
        std::fprintf(stderr, "bench_first_draw: the screen is not black (or not 24 bits deep)\n");
        return 1;
    }
    const Clock::time_point t0 = Clock::now();
    const pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        // The program's own output would mix with the time printed here.
        close(ConnectionNumber(display));
        if (const int null = open("/dev/null", O_WRONLY); null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            close(null);
        }
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    double ms = -1;
    while (MsSince(t0) < 20000) {
        if (Drawn(display, root, attributes.width, attributes.height)) {
            ms = MsSince(t0);
            if (mapsFile)
                if (FILE* out = std::fopen(mapsFile, "w")) {
                    std::fprintf(out, "%d\n", SharedObjects(child));
                    std::fclose(out);
                }
            break;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "bench_first_draw: %s ended before it drew\n", argv[1]);
            XCloseDisplay(display);
            return 1;
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    for (int i = 0; i < 250 && Drawn(display, root, attributes.width, attributes.height); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XCloseDisplay(display);
    if (ms < 0) {
        std::fprintf(stderr, "bench_first_draw: nothing drawn within 20 s by %s\n", argv[1]);
        return 1;
    }
    std::printf("%.0f\n", ms);
    return 0;
}
