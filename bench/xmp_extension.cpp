// What a photo's XMP extension, or a TIFF's own long packet, costs the album
// and a result. The album's metadata read (ReadExif) of a JPEG whose packet
// names an extension (or of such a TIFF), and the write of a result from it
// (WriteExifTags into a JPEG), against the
// same photo without the extension, measured in the same run: the read
// should cost what the photo costs (ratio about 1), the write what the file
// holds (linear, bounded). Printed: milliseconds and the ratio to the plain
// photo, the median of a few runs.
//
// Measured on a loaded two-core machine (ms; read, write):
//   before: 20,000 properties (602 KB) 4,560 / 4,330; 40,000 (1.2 MB)
//           17,800 / 18,200; 8 MiB of phone depth map 1,190 / 2,230;
//           987 bytes claiming 16 MiB 290 / 280; plain 8 / 21.
//   after, on one core of an idle machine (median of 5, ms; read / write):
//           20,000 properties 0.4 / 3.9; 40,000 0.6 / 6.3; 8 MiB of phone
//           extension 2.8 / 151 (36.9 / 124 while the head's bound was
//           found in the head read into memory); 1.9 KB claiming 16 MiB
//           0.3 / 1.1; plain 0.3 / 1.0. A TIFF's own packet of 20,000
//           properties 1.0 / 1.5 (2,400 / 3.8 while exiv2 parsed it at
//           every read).
//
// Usage: bench_xmp_extension [runs, default 3]
#include "imagecore/metadata/ExifData.h"
#include "imagecore/support/ExifBlocks.h"
#include "imagecore/support/TestTiff.h"
#include "platform/Text.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

double Milliseconds(const std::chrono::steady_clock::time_point& since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Cost {
    double read = 0, write = 0;
};

Cost Measure(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes, int runs,
             const char* extension = ".jpg") {
    const std::string path = folder + "/" + name + extension, result = folder + "/" + name + "-out.jpg";
    testjpeg::WriteBytes(path, bytes);
    const std::u16string wide = plat::FromUtf8(path), wideResult = plat::FromUtf8(result);
    std::vector<double> reads, writes;
    for (int run = 0; run < runs; ++run) {
        CExifData record;
        InitExifData(&record);
        auto start = std::chrono::steady_clock::now();
        ReadExif(&record, wide.c_str());
        reads.push_back(Milliseconds(start));
        testjpeg::WriteBytes(result, testexif::PlainJpeg(48, 32));
        start = std::chrono::steady_clock::now();
        WriteExifTags(&record, wideResult.c_str());
        writes.push_back(Milliseconds(start));
        ReleaseExifData(&record);
    }
    return Cost{Median(reads), Median(writes)};
}

// A phone's depth map or portrait data: few properties, megabytes of text.
testexif::ExtendedXmp PhonePacket(size_t mib) {
    const std::string data(mib << 20, 'A');
    return testexif::ExtendedPacket(4, "", "<xmp:Data>" + data + "</xmp:Data>");
}

// A main part naming an extension that claims 16 MiB and holds a few bytes.
std::vector<uint8_t> ClaimingJpeg() {
    testexif::ExtendedXmp x = testexif::ExtendedPacket(1);
    std::vector<std::vector<uint8_t>> pieces = testexif::ExtensionSegments(x);
    std::vector<uint8_t>& piece = pieces[0];
    const size_t fullAt = 4 + 35 + 32;
    piece[fullAt] = 1;  // 16 MiB, the most a packet may have
    piece[fullAt + 1] = piece[fullAt + 2] = piece[fullAt + 3] = 0;
    return testexif::ExtendedXmpJpeg(x, pieces);
}

// A TIFF whose own packet (no extension: a TIFF has room) has that many properties.
std::vector<uint8_t> TiffWithPacket(size_t properties) {
    const std::string packet = "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>" +
                               testexif::ExtendedPacket(properties).extension + "<?xpacket end='w'?>";
    std::vector<testtiff::Entry> entries = testtiff::GreyEntries(48, 32, 48 * 32);
    entries.push_back(testtiff::Entry{TIFFTAG_XMLPACKET, TIFF_BYTE, uint32_t(packet.size()),
                                      std::vector<uint8_t>(packet.begin(), packet.end())});
    return testtiff::Assemble(entries, std::vector<uint8_t>(48 * 32, 7));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    char pattern[] = "/tmp/xmp_extension.XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    const Cost plain = Measure(folder, "plain", testexif::PlainJpeg(48, 32), runs);
    std::printf("%-34s %10s %8s %10s %8s\n", "photo", "read ms", "ratio", "write ms", "ratio");
    std::printf("%-34s %10.1f %8.2f %10.1f %8.2f\n", "without extension", plain.read, 1.0, plain.write, 1.0);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* extension = ".jpg";
    } photos[] = {
        {"20,000 properties", testexif::ExtendedXmpJpeg(testexif::ExtendedPacket(20000))},
        {"40,000 properties", testexif::ExtendedXmpJpeg(testexif::ExtendedPacket(40000))},
        {"phone, 8 MiB", testexif::ExtendedXmpJpeg(PhonePacket(8))},
        {"claims 16 MiB", ClaimingJpeg()},
        {"TIFF, own packet of 20,000", TiffWithPacket(20000), ".tif"},
    };
    for (const auto& photo : photos) {
        const Cost cost = Measure(folder, "photo", photo.bytes, runs, photo.extension);
        std::printf("%-34s %10.1f %8.2f %10.1f %8.2f  (%zu bytes)\n", photo.name, cost.read, cost.read / plain.read,
                    cost.write, cost.write / plain.write, photo.bytes.size());
    }
    std::filesystem::remove_all(folder);
    return 0;
}
