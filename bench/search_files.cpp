// The processor time and peak memory of reading the search page's files at
// the readers' own size caps, each in a child process of its own as
// `/usr/bin/time -v` measures one: the catalogue file of 68-byte records and
// the place-name file of 1-byte records, the smallest records each reader
// takes, and files as the writers write them.
//
//   bench_search_files
#include "album/CatalogFile.h"
#include "album/GpsNames.h"
#include "platform/File.h"
#include "platform/Text.h"
#include "support/ScopedEnv.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

void Measure(const char* label, const std::function<void()>& run) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        run();
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%-44s %8.2f %10.1f%s\n", label, cpu, double(usage.ru_maxrss) / 1024,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (failed)");
}

// Writes head, then records up to the cap; the bytes are gone again before
// the child is forked, so its peak is the reader's own.
void WriteRepeated(const std::u16string& path, const std::vector<uint8_t>& head, const std::vector<uint8_t>& record,
                   size_t cap) {
    std::vector<uint8_t> out(head);
    out.reserve(cap);
    while (out.size() + record.size() <= cap)
        out.insert(out.end(), record.begin(), record.end());
    plat::WriteFileAtomic(path, out.data(), out.size());
}

}  // namespace

int main() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("orbisca-search-files-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    ScopedEnv data("ORBISCA_DATA_DIR", folder.string());
    std::printf("%-44s %8s %10s\n", "file", "cpu s", "peak MiB");

    std::vector<uint8_t> shortRecord(68, 0), written(2 + kCatalogBodySize, 0);
    shortRecord[0] = 66;
    written[0] = uint8_t(kCatalogBodySize), written[1] = uint8_t(kCatalogBodySize >> 8);
    for (const auto& [label, record] : {std::pair{"catalogue of 68-byte records, 16 MiB", shortRecord},
                                        std::pair{"catalogue as written, 16 MiB", written}}) {
        const std::u16string path = plat::FromUtf8((folder / "UserSearchTree.db").string());
        WriteRepeated(path, {}, record, kCatalogMaxFileBytes);
        Measure(label, [&] {
            CCatalogFile file(path);
            CSearchNode root;
            file.LoadCatalogs(root);
        });
    }

    const std::u16string gps = plat::FromUtf8((folder / "gpsname.set").string());
    for (const auto& [label, size] : {std::pair{"place names of 1-byte records, 16 MiB", size_t(1)},
                                      std::pair{"place names as written, 16 MiB", sizeof(GpsNameRecord)}}) {
        WriteRepeated(gps, {uint8_t(size), uint8_t(size >> 8)}, std::vector<uint8_t>(size, 0), kGpsNameMaxFileBytes);
        Measure(label, [&] {
            GpsNameList list;
            LoadGpsNames(list);
        });
    }
    std::filesystem::remove_all(folder);
    return 0;
}
