// Pasting a 24-megapixel photo from the clipboard: the bitmap reader alone on
// a 32-bit and a 24-bit block, the reader followed by the conversion into the
// working space (the whole bitmap paste up to the document), the same from
// the clipboard store, and the desktop's PNG path (decode and conversion),
// beside a plain copy of the 32-bit block's pixels in the same run. All
// threads, then one.
//
// Goals: the reader within twice the plain copy of its block; the whole
// bitmap paste within 150 ms on 8 cores.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchSupport.h"
#include "PhotoPicture.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/Resample.h"
#include "imagecore/codecs/CxImagePNG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/Clipboard.h"
#include "platform/Thread.h"
#include "ui/ClipboardPicture.h"
#include "ui/support/DibBlocks.h"

namespace {

// 6000 x 4000 is 24,000,000 pixels: 96,000,000 bytes at 32 bits and 72,000,000 at 24 bits, where a
// row of 18,000 bytes is already a multiple of four and needs no padding.
constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr int kRuns = 5;

using Bytes = std::vector<uint8_t>;

struct Inputs {
    Bytes block32, block24, png;
};

// Best times in seconds, one per measured path; Print turns them into milliseconds.
struct Figures {
    double copy32, reader32, reader24, paste32, paste24, store32, png;
};

// The output bitmap is new on each call, so every timed run pays for its memory as well as for
// reading the pixels.
bool ReadBlock(const Bytes& block) {
    OwnedBitmap32 out;
    return ParseClipboardDib(block.data(), block.size(), kDibPixelsByImageSize, &out) == DibRead::kPicture;
}

// The order of the chain matters: the working bitmap takes its size from the parsed picture, and
// the conversion needs both. A failure at any step skips the rest and returns false.
bool ReadAndConvert(const Bytes& block) {
    OwnedBitmap32 out;
    OwnedBitmap64 work;
    return ParseClipboardDib(block.data(), block.size(), kDibPixelsByImageSize, &out) == DibRead::kPicture &&
           work.Create(out.width, out.height) && SrgbToWorking(&out, &work);
}

bool DecodePng(const Bytes& png) {
    // The stream's constructor takes a writable pointer, hence the cast; the bytes are only
    // decoded here, and their count has to fit in 32 bits.
    CxMemFile stream(const_cast<uint8_t*>(png.data()), uint32_t(png.size()));
    CxImagePNG image;
    OwnedBitmap32 out;
    OwnedBitmap64 work;
    return image.Decode(&stream) && out.FromCxImage(&image) && work.Create(out.width, out.height) &&
           SrgbToWorking(&out, &work);
}

Figures Measure(const Inputs& in) {
    Figures f;
    const uint64_t rowBytes = uint64_t(kWidth) * 4;
    // Skips a 40-byte BITMAPINFOHEADER. The copy below then reads 24,000 x 4,000 = 96,000,000
    // bytes, so the block must hold at least 96,000,040.
    const uint8_t* pixels32 = in.block32.data() + 40;
    f.copy32 = bench::BestSeconds([&] {
        OwnedBitmap32 copy;
        if (!copy.Create(kWidth, kHeight))
            return false;
        // Each band copies rows y0 up to but not including y1 in one memcpy, which relies on rows
        // lying end to end in both buffers. Rows keep their stored order, with no flip or change
        // of pixels.
        ForEachRowBand(kHeight, kWidth, [&](uint32_t y0, uint32_t y1) {
            std::memcpy(copy.pixels + y0 * rowBytes, pixels32 + y0 * rowBytes, (y1 - y0) * rowBytes);
        });
        return true;
    }, kRuns);
    f.reader32 = bench::BestSeconds([&] { return ReadBlock(in.block32); }, kRuns);
    f.reader24 = bench::BestSeconds([&] { return ReadBlock(in.block24); }, kRuns);
    f.paste32 = bench::BestSeconds([&] { return ReadAndConvert(in.block32); }, kRuns);
    f.paste24 = bench::BestSeconds([&] { return ReadAndConvert(in.block24); }, kRuns);
    plat::EmptyClipboard();
    // The block is put in the store before timing starts, so store32 covers the paste alone.
    plat::SetClipboardData(plat::CF_DIB, in.block32.data(), in.block32.size());
    f.store32 = bench::BestSeconds([&] {
        OwnedBitmap64 work;
        return PasteImageFromClipboard(&work) == 1;
    }, kRuns);
    plat::EmptyClipboard();
    // Three runs here instead of kRuns; the heading printed by main states this count as text, so
    // the two must change together.
    f.png = bench::BestSeconds([&] { return DecodePng(in.png); }, 3);
    return f;
}

// Both reader ratios divide by the 32-bit copy: a reader time of 15 ms beside a copy of 10 ms
// prints 1.50.
void Print(const char* label, const Figures& f) {
    const auto ms = [](double s) { return s * 1000; };
    std::printf("%s\n", label);
    std::printf("  plain copy of the 32-bit block's pixels   %8.1f ms\n", ms(f.copy32));
    std::printf("  reader, 32-bit block                      %8.1f ms   %.2f x the copy (goal <= 2)\n", ms(f.reader32),
                f.reader32 / f.copy32);
    std::printf("  reader, 24-bit block                      %8.1f ms   %.2f x the copy (goal <= 2)\n", ms(f.reader24),
                f.reader24 / f.copy32);
    std::printf("  reader and conversion, 32-bit block       %8.1f ms   (goal <= 150 ms on 8 cores)\n", ms(f.paste32));
    std::printf("  reader and conversion, 24-bit block       %8.1f ms   (goal <= 150 ms on 8 cores)\n", ms(f.paste24));
    std::printf("  whole paste from the store, 32-bit        %8.1f ms\n", ms(f.store32));
    std::printf("  PNG decode and conversion                 %8.1f ms\n", ms(f.png));
}

}  // namespace

int main() {
    // Comes before any measurement because the timed conversions go through SrgbToWorking.
    BuildColourTables();
    OwnedBitmap32 photo;
    if (!bench::MakePhoto(&photo, kWidth, kHeight)) {
        std::printf("cannot make the picture\n");
        return 1;
    }
    Inputs in;
    // Only shape32 sets its depth; shape24 relies on DibShape's default being 24 bits.
    testdib::DibShape shape32, shape24;
    shape32.bits = 32;
    in.block32 = testdib::MakeDib(photo, shape32);
    in.block24 = testdib::MakeDib(photo, shape24);
    {
        CxImagePNG png;
        CxMemFile stream;
        if (!photo.FillCxImage(&png, false) || !stream.Open() || !png.Encode(&stream)) {
            std::printf("cannot encode the PNG\n");
            return 1;
        }
        // With false the stream keeps its buffer, so the bytes are copied into in.png before this
        // scope ends and the stream goes.
        const uint8_t* bytes = stream.GetBuffer(false);
        in.png.assign(bytes, bytes + stream.Size());
    }
    std::printf("clipboard paste, %u x %u, %d processors, best of %d (PNG of %.1f MB: best of 3)\n", kWidth, kHeight,
                plat::ProcessorCount(), kRuns, in.png.size() / 1e6);
    Print("all threads:", Measure(in));
    {
        // The limit lasts as long as this named object, so it has to stay in scope for the whole
        // Measure call.
        plat::ParallelismLimit one(1);
        Print("one thread:", Measure(in));
    }
    return 0;
}
