// The settings store on a file of many sections and values it writes itself:
// the first read (one parse), a read of an unchanged file (no parse), a write
// of one value and the read after it, beside reading the same bytes whole.
// Goal: every step grows with the file alone; 50,000 sections and values
// read in well under a second.
//
// Usage: bench_settings_store [sections and values, default 50000]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchSupport.h"
#include "platform/File.h"
#include "platform/Settings.h"
#include "platform/Text.h"
#include "tests/platform/support/SettingsFiles.h"

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 50000;
    char pattern[] = "/tmp/settings_store.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::u16string path = plat::FromUtf8(std::string(pattern) + "/settings.conf");
    const std::string text = settingsfiles::ManySectionsAndValues(count / 2, count / 2);
    const std::u16string last = plat::FromUtf8(std::to_string(count / 2 - 1));
    std::printf("%d sections and values, %zu bytes\n", count, text.size());
    const auto fresh = [&] { return plat::WriteFileAtomic(path, text.data(), text.size()); };

    if (!fresh())
        return 1;
    const double whole = bench::BestSeconds([&] {
        std::vector<uint8_t> bytes;
        return plat::ReadWholeFile(path, bytes);
    }, 5);
    // A new store has parsed nothing yet.
    const double first = bench::BestSeconds([&] {
        plat::CSettingsStore store(path);
        return store.GetDword(u"Program", last, 0) == uint32_t(count / 2 - 1);
    }, 5);
    plat::CSettingsStore store(path);
    store.GetDword(u"Program", last, 0);
    const double again = bench::BestSeconds([&] { return store.GetDword(u"Program", last, 0) != 0; }, 5);
    uint32_t n = 0;
    const double write = bench::BestSeconds([&] { return store.WriteDword(u"Program", u"0", ++n); }, 5);
    const double afterWrite = bench::BestSeconds([&] {
        plat::CSettingsStore other(path);
        return other.GetDword(u"Program", u"0", 0) == n;
    }, 5);
    std::printf("read the bytes whole            %8.2f ms\n", whole * 1e3);
    std::printf("first read (one parse)          %8.2f ms\n", first * 1e3);
    std::printf("read of an unchanged file       %8.3f ms\n", again * 1e3);
    std::printf("write one value                 %8.2f ms\n", write * 1e3);
    std::printf("read by another store after it  %8.2f ms\n", afterWrite * 1e3);
    std::filesystem::remove_all(pattern);
    return 0;
}
