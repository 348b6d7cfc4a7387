// The photo index and the search page over 20,000 small JPEGs with EXIF that
// it writes itself (dates over 15 years, GPS on half around 50 places, makes,
// tags), warm cache, one thread:
//   - indexing: BuildPhotoRecord + AppendPhotoRecord for every file;
//   - RebuildSearchTrees over the whole index;
//   - RunSearch of a month, a GPS area, a tag and a words catalog, each a walk
//     of the whole index (fewer than 512 matches) listing into a photo grid;
// beside them, in the same run, a loop that only reads each file and the
// exiv2 tool printing the same tags of the same files.
// Goals: 4,000 photos per second and within 1.5x of exiv2; trees under
// 100 ms; each search under 20 ms.
//
// The exiv2 tool is not a build or test dependency: apt-get install exiv2.
// Without it that row says so.
// Usage: bench_album_index [photos, default 20000]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "album/AlbumPhotoList.h"
#include "album/SearchPage.h"
#include "bench/BenchSupport.h"
#include "bench/HeadlessHost.h"
#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "platform/Window.h"
#include "tests/imagecore/support/ExifBlocks.h"
#include "ui/RenderWindow.h"

namespace {

const char* const kMakes[] = {"Canon", "Nikon", "Sony", "Fujifilm", "Olympus"};
const char* const kTags[] = {"family", "holiday", "sea", "mountain", "city", "friends", "garden", "snow"};

void AddGps(testexif::TiffBlock& b, double latitude, double longitude) {
    auto rationals = [&](uint16_t tag, double value) {
        const double a = value < 0 ? -value : value;
        const uint32_t deg = uint32_t(a), min = uint32_t((a - deg) * 60);
        const uint32_t sec100 = uint32_t(((a - deg) * 60 - min) * 6000);
        b.Rationals3(b.kGps, tag, {deg, 1, min, 1, sec100, 100});
    };
    b.Add(b.kGps, 1, 2, 2, {uint8_t(latitude >= 0 ? 'N' : 'S'), 0});
    rationals(2, latitude);
    b.Add(b.kGps, 3, 2, 2, {uint8_t(longitude >= 0 ? 'E' : 'W'), 0});
    rationals(4, longitude);
}

// The i-th photo's EXIF: a date spread over 2010 to 2024, a make (Pentax on
// one in fifty), GPS on every other photo around one of 50 places, tags
// (the word "rare" on one in a hundred).
std::vector<uint8_t> PhotoBytes(int i, const std::vector<uint8_t>& jpeg) {
    testexif::TiffBlock b(false);
    b.Ascii(b.kMain, 271, i % 50 == 7 ? "Pentax" : kMakes[i % 5]);
    b.Ascii(b.kMain, 272, "Model " + std::to_string(i % 7));
    char date[32];
    std::snprintf(date, sizeof date, "%04d:%02d:%02d 12:%02d:00", 2010 + i % 15, 1 + (i / 15) % 12, 1 + i % 28,
                  i % 60);
    b.Ascii(b.kExif, 36867, date);
    b.Short(b.kExif, 34855, uint16_t(100 << (i % 6)));
    b.Rational(b.kExif, 33437, 28 + i % 40, 10);
    b.Rational(b.kExif, 33434, 1, 60 + i % 500);
    b.Short(b.kExif, 37385, uint16_t(i % 2));
    if (i % 2 == 0) {
        const int place = (i / 2) % 50;
        AddGps(b, 30.0 + place * 0.5 + (i % 7) * 0.004, -120.0 + place * 0.7 + (i % 5) * 0.004);
    }
    std::string tags = std::string(kTags[i % 8]) + " " + kTags[(i / 8) % 8];
    if (i % 100 == 3)
        tags += " rare";
    b.Ascii(b.kMain, 53089, tags);
    return testjpeg::WithSegment(jpeg, testexif::ExifApp1(b.Build()));
}

bool ReadLoop(const std::vector<std::u16string>& paths) {
    size_t total = 0;
    std::vector<uint8_t> bytes;
    for (const std::u16string& p : paths) {
        if (!plat::ReadWholeFile(p, bytes))
            return false;
        total += bytes.size();
    }
    return total > 0;
}

CSearchNode* FirstChild(CSearchNode* node) {
    return node && !node->children.empty() ? static_cast<CSearchNode*>(node->children[0]) : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    bench::UseBuildFolderData();
    setenv("ORBISCA_DPI", "96", 1);
    char pattern[] = "/tmp/album_index.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    std::printf("writing %d small JPEGs with EXIF ...\n", count);
    const std::vector<uint8_t> jpeg = testexif::PlainJpeg(64, 48, 3);
    std::vector<std::u16string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string path = folder + "/img" + std::to_string(100000 + i) + ".jpg";
        if (!testjpeg::WriteBytes(path, PhotoBytes(i, jpeg)))
            return 1;
        paths.push_back(plat::FromUtf8(path));
    }

    ReadLoop(paths);  // warm the cache
    PhotoIndex index;
    const double indexing = bench::BestSeconds([&] {
        PhotoIndex fresh;
        std::vector<uint8_t> record;
        for (const std::u16string& p : paths)
            if (!BuildPhotoRecord(p, record) || !fresh.AppendPhotoRecord(record.data(), record.size()))
                return false;
        return true;
    }, 2);
    {
        std::vector<uint8_t> record;
        for (const std::u16string& p : paths)
            if (BuildPhotoRecord(p, record))
                index.AppendPhotoRecord(record.data(), record.size());
    }
    const double reading = bench::BestSeconds([&] { return ReadLoop(paths); }, 3);
    const std::string keys =
        " -K Exif.Image.Make -K Exif.Image.Model -K Exif.Photo.DateTimeOriginal -K Exif.Photo.ISOSpeedRatings"
        " -K Exif.Photo.FNumber -K Exif.Photo.ExposureTime -K Exif.Photo.Flash -K Exif.GPSInfo.GPSLatitude"
        " -K Exif.GPSInfo.GPSLongitude -K Exif.GPSInfo.GPSLatitudeRef -K Exif.GPSInfo.GPSLongitudeRef";
    const bool haveExiv2 = bench::RunProgram({"sh", "-c", "command -v exiv2 >/dev/null"});
    const double exiv2 =
        haveExiv2 ? bench::BestSeconds([&] {
            return bench::RunProgram({"sh", "-c", "cd '" + folder + "' && exiv2 -q -pt" + keys + " *.jpg >/dev/null"});
        }, 2)
                  : -1;

    bench::HeadlessHost host;
    if (!host.Open())
        return 1;
    CRenderWindow& window = *host.window;
    CSAlbumPhotoList grid;
    if (!grid.Create(nullptr, &window, 1, plat::Rect{300, 0, 1600, 1000}, 1))
        return 1;
    window.AddTopLevelSprite(&grid);
    grid.m_bAnimatePositions = 0;
    CSSearchPage page;
    page.m_pIndex = &index;
    page.SetPhotoList(&grid);
    page.m_catalogs = CCatalogFile(plat::FromUtf8(folder + "/UserSearchTree.db"));
    page.m_gpsNames.folderPath = plat::FromUtf8(folder + "/");
    page.m_gpsNames.filePath = plat::FromUtf8(folder + "/gpsname.set");
    if (!page.Create(nullptr, &window, 2, plat::Rect{0, 0, 300, 1000}, 1))
        return 1;
    window.AddTopLevelSprite(&page);
    const double trees = bench::BestSeconds([&] {
        page.RebuildSearchTrees();
        return page.m_pTimeRoot->children.size() == 15;
    }, 5);

    // A saved catalog of one word in the camera make.
    auto* words = new CSearchNode;
    words->flags = CSearchNode::kSearchFlag | CSearchNode::kCatalogFlag;
    words->SetText(u"Pentax");
    words->criteria.slots[9].kind = kCriteriaWords;
    plat::StrCopy(words->criteria.slots[9].text, 64, u"Pentax");
    page.m_pCatalogRoot->AppendChild(words);
    CSearchNode* rare = nullptr;
    for (CTreeNode* n : page.m_pTagRoot->children)
        if (std::u16string_view(n->text) == u"rare")
            rare = static_cast<CSearchNode*>(n);
    const struct {
        const char* label;
        CSearchNode* node;
    } searches[] = {{"search: a month (goal < 20 ms)", FirstChild(FirstChild(page.m_pTimeRoot))},
                    {"search: a GPS area", FirstChild(page.m_pGpsRoot)},
                    {"search: a tag", rare},
                    {"search: a words catalog", words}};
    std::printf("photos indexed: %d, index bytes: %u\n\n", count, index.Used());
    std::printf("%-34s %10s %10s %12s\n", "", "ms", "x read", "photos/s");
    std::printf("%-34s %10.1f %10.2f %12.0f\n", "indexing (goal 4,000/s, 1.5x exiv2)", indexing * 1e3,
                indexing / reading, count / indexing);
    std::printf("%-34s %10.1f %10.2f %12.0f\n", "read-only loop", reading * 1e3, 1.0, count / reading);
    if (exiv2 > 0)
        std::printf("%-34s %10.1f %10.2f %12.0f\n", "exiv2 -pt, the same tags", exiv2 * 1e3, exiv2 / reading,
                    count / exiv2);
    else
        std::printf("%-34s %10s\n", "exiv2 -pt, the same tags", "not installed");
    if (exiv2 > 0)
        std::printf("%-34s %10.2f\n", "indexing / exiv2", indexing / exiv2);
    std::printf("%-34s %10.1f\n", "RebuildSearchTrees (< 100 ms)", trees * 1e3);
    for (const auto& s : searches) {
        if (!s.node)
            return 1;
        page.m_pSelected = s.node;
        const double t = bench::BestSeconds([&] {
            page.RunSearch(false);
            return true;
        }, 5);
        std::printf("%-34s %10.1f %10s %12u\n", s.label, t * 1e3, "found:", s.node->resultCount);
    }
    window.RemoveTopLevelSprite(&page);
    window.RemoveTopLevelSprite(&grid);
    page.Release(0);
    grid.Release(0);
    std::system(("rm -rf '" + folder + "'").c_str());
    return 0;
}
