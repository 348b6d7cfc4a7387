// The one cancel signal: a stop of the decoding thread (a thumbnail loader
// told to end as the window closes) ends every codec's decode within a row,
// strip or band, as a cancel does, with no picture, whether the stop comes
// while the rows are handed over or while the file is read whole.
#include "imagecore/codecs/CxFile.h"
#include "imagecore/codecs/CxIOFile.h"
#include "imagecore/codecs/CxImage.h"
#include "imagecore/codecs/CxImageDefs.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace codec_stop_test {

namespace {

// Sets the stop flag when it is handed row `stopAt`, and counts the rows
// handed over after it.
class StoppingRows : public CxRowSink {
public:
    StoppingRows(std::atomic<bool>& stop, int32_t stopAt) : stop_(stop), stopAt_(stopAt) {}
    bool Begin(int32_t, int32_t) override { return true; }
    bool TakeRow(const CxImage&, int32_t, int32_t) override {
        if (stop_.load())
            ++afterStop;
        else if (++taken == stopAt_)
            stop_.store(true);
        return true;
    }
    int32_t taken = 0, afterStop = 0;

private:
    std::atomic<bool>& stop_;
    int32_t stopAt_;
};

// Sets the stop flag once `stopAt` bytes were read through it, a buffer or
// a byte at a time.
class StoppingFile : public CxIOFile {
public:
    StoppingFile(FILE* f, std::atomic<bool>& stop, uint64_t stopAt) : CxIOFile(f), stop_(stop), stopAt_(stopAt) {}
    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t n = CxIOFile::Read(buffer, size, count);
        Count(uint64_t(n) * size);
        return n;
    }
    int32_t GetC() override {
        const int32_t c = CxIOFile::GetC();
        Count(c >= 0 ? 1 : 0);
        return c;
    }

private:
    void Count(uint64_t bytes) {
        read_ += bytes;
        if (read_ >= stopAt_)
            stop_.store(true);
    }
    std::atomic<bool>& stop_;
    uint64_t stopAt_, read_ = 0;
};

TEST(CodecStop, EveryDecodeEndsWithinARowOfTheThreadsStop) {
    TempFolder folder("codecstop");
    const std::string base = folder.Path() + "/";
    const struct {
        const char* name;
        int32_t format;
        bool takesRows;                    // the codec hands its rows over
        std::vector<std::string> options;  // ImageMagick's, for this file
    } kinds[] = {
        {"plain.png", CXIMAGE_FORMAT_PNG, true, {}},
        {"interlaced.png", CXIMAGE_FORMAT_PNG, true, {"-interlace", "PNG"}},
        {"plain.bmp", CXIMAGE_FORMAT_BMP, true, {}},
        {"rle.bmp", CXIMAGE_FORMAT_BMP, true,
         {"-colors", "200", "-type", "Palette", "-compress", "RLE", "-define", "bmp:format=bmp3"}},
        {"plain.gif", CXIMAGE_FORMAT_GIF, true, {}},
        {"interlaced.gif", CXIMAGE_FORMAT_GIF, true, {"-interlace", "GIF"}},
        {"plain.tga", CXIMAGE_FORMAT_TGA, false, {}},
        {"rle.tga", CXIMAGE_FORMAT_TGA, false, {"-compress", "RLE"}},
        {"plain.pcx", CXIMAGE_FORMAT_PCX, true, {}},
        {"plain.jpg", CXIMAGE_FORMAT_JPG, false, {}},
        {"strips.tif", CXIMAGE_FORMAT_TIF, true, {}},
        {"deep.tif", CXIMAGE_FORMAT_TIF, true, {"-depth", "16"}},
        {"grey.tif", CXIMAGE_FORMAT_TIF, true, {"-colorspace", "gray"}},
        {"turned.tif", CXIMAGE_FORMAT_TIF, true, {"-orient", "right-top"}},
    };
    // One run writes every file from one noisy picture of many rows.
    std::vector<std::string> args = {"convert", "-size", "256x1024", "gradient:red-blue", "-attenuate", "0.3",
                                     "+noise", "Uniform", "-depth", "8", "-respect-parentheses"};
    for (const auto& kind : kinds) {
        args.insert(args.end(), {"(", "+clone"});
        args.insert(args.end(), kind.options.begin(), kind.options.end());
        args.insert(args.end(), {"-write", base + kind.name, "+delete", ")"});
    }
    args.push_back("null:");
    const ToolResult made = RunTool(args);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    for (const auto& kind : kinds)
        for (const bool handedOver : {true, false}) {
            if (handedOver && !kind.takesRows)
                continue;
            SCOPED_TRACE(testing::Message() << kind.name << (handedOver ? ", rows handed over" : ", read whole"));
            const std::string path = base + kind.name;
            struct stat info;
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            std::atomic<bool> stop{false};
            const CxStopScope scope(&stop);
            StoppingRows rows(stop, 100);
            CxImage image(CXIMAGE_FORMAT_BMP);
            if (handedOver)
                image.info.rowSink = &rows;
            FILE* f = std::fopen(path.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            StoppingFile stream(f, stop, handedOver ? UINT64_MAX : uint64_t(info.st_size) / 2);
            EXPECT_FALSE(image.DecodeAs(&stream, kind.format));
            std::fclose(f);
            EXPECT_TRUE(stop.load()) << "the decode ended before the stop";
            if (handedOver) {
                EXPECT_EQ(rows.taken, 100);
                EXPECT_LE(rows.afterStop, 16) << "rows handed over after the stop";
            }
        }
}

}  // namespace

}  // namespace codec_stop_test
