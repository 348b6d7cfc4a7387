// The photo index file: the reader takes the whole records before any damage,
// walks and lookups stay inside them, and compaction keeps them all.
#include <cstdlib>
#include <vector>

#include "album/PhotoIndex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PhotoIndex index;
    std::u16string error;
    index.ParsePhotoIndex(data, size, error);
    size_t records = 0, bytes = 0;
    std::vector<std::u16string> paths;
    index.Walk([&](const PhotoRecordView& r) {
        ++records;
        bytes += RecordSize(r.header);
        paths.emplace_back(r.path);
        return true;
    });
    if (bytes != index.Used())
        std::abort();
    for (const std::u16string& path : paths) {
        if (!index.FindPhotoRecord(path))
            std::abort();
    }
    if (!index.CompactPhotoIndex() || index.Used() != bytes)
        std::abort();
    return 0;
}
