// Start-up to the first drawn pixel, for bench/startup.sh: starts a program
// and reads the whole screen of the X display ($DISPLAY) over and over until a
// pixel is not black; prints the milliseconds from the start of the program,
// then ends it and waits until the screen is black again. The screen is read
// through shared memory (MIT-SHM), a few milliseconds a read, so the time is
// that close.
// With --maps FILE first, the number of shared objects the program has mapped
// when it first draws (distinct files in /proc/PID/maps) is written to FILE.
// Usage: bench_first_draw [--maps FILE] COMMAND [ARGUMENTS...]
// Exit status 1 when the screen is not black at first, the program cannot be
// started or nothing is drawn within 20 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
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

// The whole screen, read into memory shared with the X server: a read is one
// copy in the server and no transfer through the socket, a few milliseconds
// even for a large screen, and the server is held that little from the
// program it serves meanwhile. (XGetImage of a 1280 x 800 screen took 30 to
// 60 ms here, which both blurred the time and delayed the program's own
// requests.)
class ScreenReader {
public:
    ScreenReader(Display* display, Window root, const XWindowAttributes& a) : display_(display), root_(root) {
        if (!XShmQueryExtension(display))
            return;
        image_ = XShmCreateImage(display, a.visual, unsigned(a.depth), ZPixmap, nullptr, &info_, unsigned(a.width),
                                 unsigned(a.height));
        if (!image_)
            return;
        info_.shmid = shmget(IPC_PRIVATE, size_t(image_->bytes_per_line) * size_t(a.height), IPC_CREAT | 0600);
        info_.shmaddr = image_->data = info_.shmid >= 0 ? static_cast<char*>(shmat(info_.shmid, nullptr, 0))
                                                         : reinterpret_cast<char*>(-1);
        info_.readOnly = False;
        attached_ = image_->data != reinterpret_cast<char*>(-1) && XShmAttach(display, &info_);
        XSync(display, False);
        if (info_.shmid >= 0)
            shmctl(info_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
    }
    ~ScreenReader() {
        if (attached_)
            XShmDetach(display_, &info_);
        if (image_ && image_->data != reinterpret_cast<char*>(-1))
            shmdt(image_->data);
        if (image_) {
            image_->data = nullptr;
            XDestroyImage(image_);
        }
    }
    bool Ready() const { return attached_; }

    // Whether any pixel of the screen has colour (the screen is 24 or 32 bits deep).
    bool Drawn() {
        if (!attached_ || !XShmGetImage(display_, root_, image_, 0, 0, AllPlanes))
            return false;
        for (int y = 0; y < image_->height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(image_->data + size_t(y) * size_t(image_->bytes_per_line));
            for (int x = 0; x < image_->width; ++x)
                if (row[x] & 0x00FFFFFFu)
                    return true;
        }
        return false;
    }

private:
    Display* display_;
    Window root_;
    XShmSegmentInfo info_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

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

// Starts the command and times its first drawn pixel on the display.
int Probe(Display* display, const char* mapsFile, char** command) {
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    ScreenReader screen(display, root, attributes);
    if (!screen.Ready()) {
        std::fprintf(stderr, "bench_first_draw: the display cannot share the screen's memory (MIT-SHM)\n");
        return 1;
    }
    if (attributes.depth < 24 || screen.Drawn()) {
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
        execvp(command[0], command);
        _exit(127);
    }
    double ms = -1;
    while (MsSince(t0) < 20000) {
        if (screen.Drawn()) {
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
            std::fprintf(stderr, "bench_first_draw: %s ended before it drew\n", command[0]);
            return 1;
        }
        // The server is left a little time for the program between reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Asked to end, and made to when it does not within two seconds (a
    // viewer that catches the signal while it starts may let it pass).
    kill(child, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 200 && !(ended = waitpid(child, nullptr, WNOHANG) == child); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (int i = 0; i < 250 && screen.Drawn(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ms < 0) {
        std::fprintf(stderr, "bench_first_draw: nothing drawn within 20 s by %s\n", command[0]);
        return 1;
    }
    std::printf("%.0f\n", ms);
    return 0;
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
    const int status = Probe(display, mapsFile, argv + 1);
    XCloseDisplay(display);
    return status;
}
