// What the text edit of an XMP packet costs by the packet's size: the copies
// of an edited field (tiff:Artist, dc:creator) removed from packets of
// 1,000 to 100,000 properties (16 MiB at the largest, about what a packet
// may hold). Printed: the best time of a few runs, its cost per MiB, and
// that cost as a ratio to the smallest packet's measured in the same run,
// which stays about 1 when the edit grows with the packet's length; and, for
// comparison, exiv2's XMP toolkit (whose time grows with the square of the
// nodes) parsing and serialising the smallest packet.
//
// Measured on a machine shared with other builds (best of 5):
//   1,000 properties (166 KB) 0.40 ms, 2.5 ms per MiB; 10,000 (1.7 MB)
//   4.3 ms, ratio 1.07; 100,000 (17 MB) 67 ms, ratio 1.65 (the copy and the
//   result, 17 MB of new memory each run, no longer fit the caches);
//   exiv2's toolkit on the 1,000: 24 ms.
//
// Usage: bench_xmp_text_edit [runs, default 5]
#include "BenchSupport.h"
#include "imagecore/metadata/XmpTextEdit.h"
#include "imagecore/support/XmpPackets.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    InitialiseExiv2();
    const XmpPropertyFix fixes[] = {{"Xmp.tiff.Artist", nullptr}, {"Xmp.dc.creator", nullptr}};
    std::printf("%12s %10s %10s %12s %8s\n", "properties", "bytes", "edit ms", "ms per MiB", "ratio");
    double firstPerMiB = 0;
    for (const size_t properties : {size_t(1000), size_t(10000), size_t(100000)}) {
        // Values of about 130 bytes, so that the largest packet is 16 MiB.
        const std::string packet = testxmp::Packet(testxmp::ManyPropertiesDescription(properties, 125), 2000);
        const double edit = bench::BestSeconds(
            [&] {
                std::string copy = packet;
                return EditXmpPacketText(copy, fixes, 2) == XmpTextEdit::kChanged;
            },
            runs);
        const double perMiB = edit * 1e3 / (double(packet.size()) / (1 << 20));
        if (firstPerMiB == 0)
            firstPerMiB = perMiB;
        std::printf("%12zu %10zu %10.2f %12.2f %8.2f\n", properties, packet.size(), edit * 1e3, perMiB,
                    perMiB / firstPerMiB);
    }
    const std::string small = testxmp::Packet(testxmp::ManyPropertiesDescription(1000, 125), 2000);
    const double toolkit = bench::BestSeconds(
        [&] {
            Exiv2::XmpData data;
            std::string out;
            return Exiv2::XmpParser::decode(data, small) == 0 && Exiv2::XmpParser::encode(out, data) == 0;
        },
        runs);
    std::printf("exiv2's parse and serialisation of the 1,000: %.2f ms\n", toolkit * 1e3);
    return 0;
}
