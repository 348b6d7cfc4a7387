// Fuzz harness: the stereo writer's template split and MPO assembly. The first
// byte chooses whether the rest is the template (with two fixed encodings) or
// the left encoding (with a fixed template); a file that is assembled must
// hold exactly the two sizes written into its index.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imagecore/MpoFile.h"
#include "platform/ByteOrder.h"

namespace {

std::vector<uint8_t> FuzzJpeg() {
    std::vector<uint8_t> j = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0};
    for (uint8_t b : {0xFF, 0xFE, 0x00, 0x04, 0x41, 0x42, 0xFF, 0xDB, 0x00, 0x03, 0x00, 0xFF, 0xD9})
        j.push_back(b);
    return j;
}

std::vector<uint8_t> FuzzTemplate() {
    std::vector<uint8_t> t(90, 0x11);
    t[0] = 0xFF;
    for (uint8_t b : {0xFF, 0xE2, 0x00, 0x04, 0x4D, 0x50})
        t.push_back(b);
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::vector<uint8_t> jpeg = FuzzJpeg();
    const std::vector<uint8_t> templ = FuzzTemplate();
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    std::vector<uint8_t> out;
    bool done = false;
    if (data[0] & 1) {
        const size_t cut = n < kMpoTemplateMaxBytes ? n : kMpoTemplateMaxBytes;
        done = AssembleMpo(jpeg.data(), jpeg.size(), jpeg.data(), jpeg.size(), rest, cut, &out);
    } else {
        done = AssembleMpo(rest, n, jpeg.data(), jpeg.size(), templ.data(), templ.size(), &out);
    }
    if (!done) {
        if (!out.empty())
            std::abort();
        return 0;
    }
    const uint8_t* index = out.data() + kMpoJpegHeadBytes;
    if (out.size() < kMpoJpegHeadBytes + kMpoIndexMinBytes ||
        uint64_t(plat::GetLE32(index + kMpoFirstSizeAt)) + plat::GetLE32(index + kMpoSecondSizeAt) != out.size() ||
        out[3] != 0xE1)
        std::abort();
    return 0;
}
