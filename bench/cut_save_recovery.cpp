// The recovery of a save cut short while it wrote a photo in place: how long
// the listing that finds it holds its caller (the album's window), and what
// the put back costs on the journal's thread, for a photo of 200 MB cut after
// its first block and before its last, and for a photo with a 1 GiB sparse
// tail. Goals: the listing costs what a listing costs, whatever the photo;
// the put back writes only the blocks the save changed, and a hole costs no
// processor time.
//
// Usage: bench_cut_save_recovery [photo MiB, default 200] [sparse tail GiB, default 1]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FolderScan.h"
#include "platform/InPlaceJournal.h"
#include "platform/Text.h"
#include "support/CutSave.h"

namespace {

double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// A photo of `head` bytes, then a hole up to `tail` and a few bytes there
// (tail 0: none), with a second name.
bool MakePhoto(const std::string& folder, const std::string& head, uint64_t tail) {
    const std::string path = folder + "/photo.jpg";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size());
    if (written && tail)
        written = ::pwrite(fd, "end", 3, off_t(tail)) == 3;
    written = ::close(fd) == 0 && written;
    return written && ::link(path.c_str(), (folder + "/other name.jpg").c_str()) == 0;
}

// Cuts a save of `fresh` at `point`, then lists the folder and waits for the
// put back: the listing's and the put back's wall time, and the processor
// time of both, in ms.
void Measure(const char* what, const std::string& root, const std::string& head, const std::string& fresh,
             uint64_t tail, int point) {
    const std::string folder = root + "/photos";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    if (!MakePhoto(folder, head, tail) || !cutsave::CutWriteInPlace(folder + "/photo.jpg", fresh, point)) {
        std::printf("%-44s could not be set up\n", what);
        return;
    }
    const double cpu0 = CpuSeconds(), t0 = Now();
    std::vector<plat::FolderStat> entries;
    plat::ScanFolder(plat::FromUtf8(folder), entries);
    const double listed = Now();
    plat::WaitForPutBacks();
    const double done = Now(), cpu = CpuSeconds() - cpu0;
    std::printf("%-44s listing %8.2f ms, put back %9.2f ms, processor %9.2f ms\n", what, (listed - t0) * 1e3,
                (done - listed) * 1e3, cpu * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
    const uint64_t gib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    char pattern[] = "/var/tmp/cut_save_recovery.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string root = pattern;
    setenv("ORBISCA_DATA_DIR", (root + "/data").c_str(), 1);
    std::string old(size_t(mib) << 20, '\0'), fresh(size_t(mib) << 20, '\0');
    for (size_t i = 0; i < old.size(); ++i) {
        old[i] = char(i * 2654435761u >> 13);
        fresh[i] = char(old[i] ^ 0x5a);
    }
    const int blocks = int((uint64_t(mib) << 20) / (64 << 10));
    std::printf("a photo of %llu MiB with a second name, a save of it cut short, then listed\n",
                static_cast<unsigned long long>(mib));
    Measure("cut after its first block", root, old, fresh, 0, 2);
    Measure("cut before its last block", root, old, fresh, 0, blocks);
    const std::string head(64 << 10, 'h'), newHead(64 << 10, 'n');
    char what[96];
    std::snprintf(what, sizeof what, "64 KiB and a %llu GiB sparse tail, cut after it", static_cast<unsigned long long>(gib));
    Measure(what, root, head, newHead, gib << 30, 2);
    std::filesystem::remove_all(root);
    return 0;
}
