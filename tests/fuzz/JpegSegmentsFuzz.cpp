// The walk of a JPEG's markers: the segment list lies inside the bytes in
// order; the picture's end is found alike in memory and in a file, and lies
// inside the bytes; an MP index that is read is moved within its picture.
// Replays shared bad input: jpg
#include "FuzzFiles.h"

#include "imagecore/JpegSegments.h"
#include "imagecore/MpoFile.h"
#include "platform/File.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<JpegSegment> segments;
    size_t scanAt = 0;
    if (ListJpegSegments(data, size, segments, &scanAt)) {
        size_t after = 2;
        for (const JpegSegment& segment : segments) {
            if (segment.offset < after || segment.size < 4 || segment.size > size - segment.offset)
                std::abort();
            after = segment.offset + segment.size;
        }
        if (scanAt < after || scanAt + 2 > size)
            std::abort();
    }

    JpegMemoryBytes memory(data, size);
    uint64_t end = 0;
    const bool found = FindJpegPictureEnd(memory, size, &end);
    if (found && (end < 4 || end > size))
        std::abort();
    const std::u16string path = fuzz::WriteInput(data, size, "jpg");
    plat::CFile file;
    if (!path.empty() && file.Open(path, plat::CFile::modeRead)) {
        JpegFileBytes fromFile(file);
        uint64_t fileEnd = 0;
        if (FindJpegPictureEnd(fromFile, size, &fileEnd) != found || fileEnd != end)
            std::abort();
    }

    MpoIndex index;
    if (FindMpoIndex(data, size, &index) == MpoIndexFound::kFound) {
        std::vector<uint8_t> moved(data, data + size);
        size_t at = 0, count = 0;
        // As after a turn that made the picture a block shorter.
        const uint64_t before = found ? end : size;
        if (MoveMpoIndex(index, before + 64, moved.data(), moved.size(), moved.size(), &at, &count) &&
            (at > size || count > size - at))
            std::abort();
    }
    return 0;
}
