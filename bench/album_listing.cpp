// The album's folder listing on 5,000 small JPEGs it writes itself: the first
// listing into an empty grid and a relist with nothing changed (names, types,
// sizes, dates; thumbnails load later), beside a plain readdir + fstatat loop
// and `ls -l` of the same folder, warm cache, in the same run.
// Goal: first listing under 100 ms, relist under 50 ms.
//
// Usage: bench_album_listing [files, default 5000]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "album/AlbumPage.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessHost.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "tests/imagecore/support/TestJpeg.h"
#include "ui/RenderWindow.h"

namespace {

bool StatLoop(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    size_t total = 0;
    struct stat st {};
    while (const dirent* e = readdir(dir))
        if (fstatat(dirfd(dir), e->d_name, &st, 0) == 0)
            total += size_t(st.st_size);
    closedir(dir);
    return total > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 5000;
    setenv("ORBISCA_DPI", "96", 1);
    char pattern[] = "/tmp/album_listing.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    std::printf("writing %d small JPEGs ...\n", count);
    OwnedBitmap32 picture;
    if (!testjpeg::MakePicture(&picture, 160, 120, 1))
        return 1;
    const auto bytes = testjpeg::Encode(picture, 85, true);
    for (int i = 0; i < count; ++i)
        if (!testjpeg::WriteBytes(folder + "/img" + std::to_string(100000 + i) + ".jpg", bytes))
            return 1;

    bench::HeadlessHost host;
    if (!host.Open())
        return 1;
    CRenderWindow& window = *host.window;
    CSPhotoList list;
    if (!list.Create(nullptr, &window, 1, plat::Rect{0, 0, 1600, 1000}, 1))
        return 1;
    window.AddTopLevelSprite(&list);
    list.m_bAnimatePositions = 0;
    const std::u16string path = plat::FromUtf8(folder + "/");

    StatLoop(folder);  // warm the cache
    const double first = bench::BestSeconds([&] {
        list.DetachAllItems();
        list.FreeDetachedItems();
        return CSAlbumPage::ListFolderInto(list, path, true);
    }, 3);
    const double relist = bench::BestSeconds([&] { return CSAlbumPage::ListFolderInto(list, path, true); }, 5);
    const double loop = bench::BestSeconds([&] { return StatLoop(folder); }, 5);
    const double ls = bench::BestSeconds([&] { return bench::RunProgram({"ls", "-l", folder}); }, 3);

    std::printf("%-34s %10s %10s\n", "", "ms", "x loop");
    std::printf("%-34s %10.1f %10.1f\n", "first listing (goal < 100 ms)", first * 1e3, first / loop);
    std::printf("%-34s %10.1f %10.1f\n", "relist, nothing changed (< 50 ms)", relist * 1e3, relist / loop);
    std::printf("%-34s %10.1f %10.1f\n", "readdir + fstatat loop", loop * 1e3, 1.0);
    std::printf("%-34s %10.1f %10.1f\n", "ls -l", ls * 1e3, ls / loop);
    std::printf("items: %d\n", list.ItemCount());
    window.RemoveTopLevelSprite(&list);
    list.Release(0);
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
