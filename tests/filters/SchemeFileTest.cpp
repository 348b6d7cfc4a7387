#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/EngineFakes.h"
#include "engine/ImageSize.h"
#include "filters/AutomationScheme.h"
#include "filters/FilmLook.h"
#include "filters/SchemeFile.h"
#include "filters/Sharpen.h"
#include "filters/ToneOperations.h"
#include "filters/support/FilterFixtures.h"
#include "platform/Folders.h"
#include "platform/Path.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace scheme_file_test {

using enginetest::FillPattern;
using enginetest::MessageRecorder;
using enginetest::SamePixels;
using filtertest::OwnedSchemeList;

namespace {

using Bytes = std::vector<uint8_t>;

std::u16string U16(const std::string& s) { return plat::FromNativePath(s); }

void WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) {
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
}

// One record as the file stores it, the length word given apart so that
// broken records can be written.
void PutRecord(Bytes* out, uint32_t length, int16_t type, uint32_t dataLength, const Bytes& data) {
    const uint8_t head[10] = {uint8_t(length),     uint8_t(length >> 8),     uint8_t(length >> 16),
                              uint8_t(length >> 24), uint8_t(type),           uint8_t(uint16_t(type) >> 8),
                              uint8_t(dataLength), uint8_t(dataLength >> 8), uint8_t(dataLength >> 16),
                              uint8_t(dataLength >> 24)};
    out->insert(out->end(), head, head + 10);
    out->insert(out->end(), data.begin(), data.end());
}
void PutRecord(Bytes* out, int16_t type, const Bytes& data) {
    PutRecord(out, uint32_t(6 + data.size()), type, uint32_t(data.size()), data);
}

// A type-36 step's data: the path as UTF-16LE with its NUL.
Bytes PathData(const std::u16string& path, bool terminate = true) {
    Bytes data;
    for (char16_t c : path) {
        data.push_back(uint8_t(c));
        data.push_back(uint8_t(c >> 8));
    }
    if (terminate)
        data.insert(data.end(), {0, 0});
    return data;
}

template <typename Block>
Bytes BlockBytes(const Block& block) {
    Bytes data(sizeof block);
    std::memcpy(data.data(), &block, sizeof block);
    return data;
}

int32_t RunList(SchemeStepList* list, Bitmap64* src, Bitmap64* dst) {
    CAutomationScheme scheme;
    scheme.m_pSource = src;
    scheme.m_pTarget = dst;
    scheme.m_pParams = list;
    return scheme.Run();
}

// Loads the file and runs it on a small picture; the result of the run, or
// -1 when the file could not be loaded.
int32_t LoadAndRun(const std::string& path, Bitmap64* src, Bitmap64* dst, int32_t skipResize = 0) {
    OwnedSchemeList list;
    if (!LoadScheme(&list, U16(path).c_str()))
        return -1;
    CAutomationScheme scheme;
    scheme.m_bSkipResize = skipResize;
    scheme.m_pSource = src;
    scheme.m_pTarget = dst;
    scheme.m_pParams = &list;
    return scheme.Run();
}

}  // namespace

// Every type, short and long data, survives a save and a load; the file is
// plain records of length 6 + D.
TEST(SchemeFile, SaveAndLoadKeepEveryStep) {
    TempFolder folder;
    OwnedSchemeList list;
    std::vector<Bytes> datas;
    for (int16_t type = 0; type <= 40; ++type) {
        Bytes data(size_t(type) * 7 + (type == 23 ? 2000 : 0));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 31 + type);
        // No stored addresses: those are zeroed on load.
        if (type == 12)
            data.assign(data.size(), 0);
        if (type == 25)
            std::fill(data.begin() + 24, data.begin() + 32, 0);
        list.Add(type, data.data(), uint32_t(data.size()));
        datas.push_back(data);
    }
    list.Add(-3, "\1\2", 2);
    datas.push_back({1, 2});
    const std::string path = folder / "Every Type.v2.zkscm";
    ASSERT_EQ(SaveScheme(&list, U16(path).c_str()), 1);

    // The bytes, read apart from the loader.
    const Bytes bytes = ReadBytes(path);
    size_t at = 0, count = 0;
    while (at + 10 <= bytes.size()) {
        uint32_t length, dataLength;
        std::memcpy(&length, &bytes[at], 4);
        std::memcpy(&dataLength, &bytes[at + 6], 4);
        EXPECT_EQ(length, 6 + dataLength);
        EXPECT_EQ(dataLength, datas[count].size());
        at += 4 + length;
        ++count;
    }
    EXPECT_EQ(at, bytes.size());
    EXPECT_EQ(count, datas.size());

    OwnedSchemeList loaded;
    loaded.nothingToRun = 1;
    ASSERT_EQ(LoadScheme(&loaded, U16(path).c_str()), 1);
    ASSERT_EQ(loaded.steps.size(), datas.size());
    for (size_t i = 0; i < datas.size(); ++i) {
        EXPECT_EQ(loaded.steps[i]->type, list.steps[i]->type);
        ASSERT_EQ(loaded.steps[i]->dataLength, datas[i].size());
        EXPECT_EQ(Bytes(SchemeStepData(loaded.steps[i]), SchemeStepData(loaded.steps[i]) + datas[i].size()), datas[i])
            << i;
    }
    EXPECT_EQ(loaded.nothingToRun, 0);
    EXPECT_EQ(std::u16string(loaded.path), U16(path));
    EXPECT_EQ(std::u16string(loaded.title), u"Every Type.v2");

    // A second load appends; a missing file leaves the list as it was.
    ASSERT_EQ(LoadScheme(&loaded, U16(path).c_str()), 1);
    EXPECT_EQ(loaded.steps.size(), 2 * datas.size());
    EXPECT_EQ(LoadScheme(&loaded, U16(folder / "none.zkscm").c_str()), 0);
    EXPECT_EQ(loaded.steps.size(), 2 * datas.size());
    EXPECT_EQ(std::u16string(loaded.path), U16(path));
}

// Records that break the format end the list; the records before stand.
TEST(SchemeFile, BrokenRecordsEndTheList) {
    TempFolder folder;
    const Bytes flip{};
    struct Case {
        const char* what;
        Bytes tail;
        bool last = false;  // the broken record ends the file
    };
    auto record = [](uint32_t length, uint32_t dataLength, size_t bytes) {
        Bytes out;
        PutRecord(&out, length, kStepFlip, dataLength, Bytes(bytes, 0));
        return out;
    };
    Bytes big;
    PutRecord(&big, 65537, kStepFlip, 65531, Bytes(65531, 0));
    Bytes largest;
    PutRecord(&largest, 65536, kStepGaussBlur, 65530, Bytes(65530, 0));
    const Case cases[] = {
        {"length word cut short", {7, 0}, true},
        {"record cut short", record(20, 14, 5), true},
        {"length 65537", big},
        {"length below 6", record(5, 0, 0)},
        {"data beyond the record", record(10, 5, 4)},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        PutRecord(&bytes, kStepRotate90, {});
        PutRecord(&bytes, 10, kStepMirror, 0, {1, 2, 3, 4});  // bytes beyond 6 + D are ignored
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        if (!c.last)
            PutRecord(&bytes, kStepFlip, {});
        const std::string path = folder / "broken.zkscm";
        WriteFile(path, bytes);
        OwnedSchemeList list;
        ASSERT_EQ(LoadScheme(&list, U16(path).c_str()), 1) << c.what;
        ASSERT_EQ(list.steps.size(), 2u) << c.what;
        EXPECT_EQ(list.steps[1]->type, kStepMirror);
        EXPECT_EQ(list.steps[1]->dataLength, 0u);
    }
    // The largest record is still one step; an empty file is an empty list.
    const std::string path = folder / "largest.zkscm";
    WriteFile(path, largest);
    OwnedSchemeList list;
    ASSERT_EQ(LoadScheme(&list, U16(path).c_str()), 1);
    ASSERT_EQ(list.steps.size(), 1u);
    EXPECT_EQ(list.steps[0]->dataLength, 65530u);
    // A file of more tiny records than any scheme holds is read up to the limit.
    Bytes many;
    for (uint32_t i = 0; i < kSchemeStepLimit + 10; ++i)
        PutRecord(&many, kStepFlip, {});
    WriteFile(path, many);
    OwnedSchemeList limited;
    ASSERT_EQ(LoadScheme(&limited, U16(path).c_str()), 1);
    EXPECT_EQ(limited.steps.size(), kSchemeStepLimit);
    WriteFile(path, {});
    OwnedSchemeList empty;
    EXPECT_EQ(LoadScheme(&empty, U16(path).c_str()), 1);
    EXPECT_TRUE(empty.steps.empty());
}

using SchemeFileRun = enginetest::ProgressFixture;

// Steps whose data do not fit their type load, and fail when they run, the
// picture keeping the steps before.
TEST_F(SchemeFileRun, StepsThatDoNotFitTheirTypeFail) {
    TempFolder folder;
    OwnedBitmap64 src, turned;
    FillPattern(&src, 12, 9);
    ASSERT_EQ(turned.CopyFrom(&src), 1);
    ASSERT_EQ(turned.Rotate90(), 1);

    ImageSizeParams resize;
    resize.sizeMode = 5;
    resize.width = resize.height = 50;
    resize.method = kResizeNearest;
    Bytes resize80 = BlockBytes(resize);
    resize80[0] = 80;
    Bytes resizeShort = BlockBytes(resize);
    resizeShort.resize(40);
    SharpenParams sharpen;
    Bytes sharpen48 = BlockBytes(sharpen);
    sharpen48[0] = 48;
    sharpen48.resize(48 + 262, 0);
    BrightnessContrastParams bc;
    bc.brightness = 20;
    Bytes bcShort = BlockBytes(bc);
    bcShort.resize(8);
    Bytes bcLong = BlockBytes(bc);
    bcLong[0] = 200;  // a size word above the block is capped
    Bytes film = BlockBytes(FilmAdjustParams{});
    film.resize(27);

    struct Case {
        const char* what;
        int16_t type;
        Bytes data;
        int32_t result;
    };
    const Case cases[] = {
        {"resize size word above 72", kStepResize, resize80, 0},
        {"resize data shorter than the size word", kStepResize, resizeShort, 0},
        {"sharpen size word above 40", kStepSharpen, sharpen48, 0},
        {"brightness cut short", kStepBrightnessContrast, bcShort, 0},
        {"brightness size word capped", kStepBrightnessContrast, bcLong, 1},
        {"brightness without data", kStepBrightnessContrast, {}, 1},
        {"film block one byte short", kStepFilmAdjust, film, 0},
        {"blur with half a double", kStepGaussBlur, {0, 0, 0, 0}, 0},
        {"nested path without NUL", kStepNestedScheme, PathData(U16(folder / "x.zkscm"), false), 0},
        {"nested path, odd byte after", kStepNestedScheme, {'a', 0, 0}, 0},
        {"nested without data", kStepNestedScheme, {}, 0},
        {"missing nested file", kStepNestedScheme, PathData(U16(folder / "missing.zkscm")), 0},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        PutRecord(&bytes, kStepRotate90, {});
        PutRecord(&bytes, c.type, c.data);
        const std::string path = folder / "step.zkscm";
        WriteFile(path, bytes);
        OwnedBitmap64 dst;
        EXPECT_EQ(LoadAndRun(path, &src, &dst), c.result) << c.what;
        if (c.result == 0) {
            EXPECT_TRUE(SamePixels(turned, dst)) << c.what;
        }
    }
}

// Addresses in stored data are zeroed on load: the resize step's document
// and model folder, the sharpening step's curve.
TEST(SchemeFile, StoredAddressesAreZeroed) {
    TempFolder folder;
    ImageSizeParams resize;
    resize.sizeMode = 5;
    resize.width = resize.height = 50;
    resize.method = kResizeNearest;
    Bytes resizeBytes = BlockBytes(resize);
    std::fill(resizeBytes.begin() + 16, resizeBytes.begin() + 24, 0x41);
    std::fill(resizeBytes.begin() + 64, resizeBytes.begin() + 72, 0x42);
    SharpenParams sharpen;
    Bytes sharpenBytes = BlockBytes(sharpen);
    std::fill(sharpenBytes.begin() + 24, sharpenBytes.begin() + 32, 0x43);
    sharpenBytes.resize(40 + 264, 0);
    Bytes bytes;
    PutRecord(&bytes, kStepResize, resizeBytes);
    PutRecord(&bytes, kStepSharpen, sharpenBytes);
    PutRecord(&bytes, kStepResize, Bytes(20, 0x44));  // ends inside the document field
    const std::string path = folder / "addresses.zkscm";
    WriteFile(path, bytes);

    OwnedSchemeList list;
    ASSERT_EQ(LoadScheme(&list, U16(path).c_str()), 1);
    ASSERT_EQ(list.steps.size(), 3u);
    const uint8_t* r = SchemeStepData(list.steps[0]);
    const uint8_t* s = SchemeStepData(list.steps[1]);
    const uint8_t* t = SchemeStepData(list.steps[2]);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(r[16 + i], 0);
        EXPECT_EQ(r[64 + i], 0);
        EXPECT_EQ(s[24 + i], 0);
    }
    EXPECT_EQ(Bytes(t + 16, t + 20), Bytes(4, 0));
    EXPECT_EQ(t[15], 0x44);
    EXPECT_EQ(r[8], resizeBytes[8]);
}

// Nested schemes: a relative path (with '\') from the naming scheme's folder,
// at most eight levels, and no scheme twice on one chain.
TEST_F(SchemeFileRun, NestedSchemes) {
    TempFolder folder;
    ASSERT_TRUE(std::filesystem::create_directories(folder / "sub"));
    OwnedBitmap64 src, turned;
    FillPattern(&src, 10, 6);
    ASSERT_EQ(turned.CopyFrom(&src), 1);
    ASSERT_EQ(turned.Rotate90(), 1);

    // A chain of n files, each naming the next by a relative path; the last turns.
    auto chain = [&](int n) {
        for (int i = 1; i <= n; ++i) {
            Bytes bytes;
            if (i < n)
                PutRecord(&bytes, kStepNestedScheme, PathData(u"sub\\..\\c" + U16(std::to_string(i + 1)) + u".zkscm"));
            else
                PutRecord(&bytes, kStepRotate90, {});
            WriteFile(folder / ("c" + std::to_string(i) + ".zkscm"), bytes);
        }
    };
    chain(8);
    OwnedBitmap64 dst;
    EXPECT_EQ(LoadAndRun(folder / "c1.zkscm", &src, &dst), 1);
    EXPECT_TRUE(SamePixels(turned, dst));
    chain(9);
    EXPECT_EQ(LoadAndRun(folder / "c1.zkscm", &src, &dst), 0);
    EXPECT_TRUE(SamePixels(src, dst));

    // A scheme naming itself, directly or through a link or another file.
    Bytes self;
    PutRecord(&self, kStepRotate90, {});
    PutRecord(&self, kStepNestedScheme, PathData(u"self.zkscm"));
    WriteFile(folder / "self.zkscm", self);
    EXPECT_EQ(LoadAndRun(folder / "self.zkscm", &src, &dst), 0);
    EXPECT_TRUE(SamePixels(turned, dst));
    Bytes a, b;
    PutRecord(&a, kStepNestedScheme, PathData(u"sub/b.zkscm"));
    PutRecord(&b, kStepNestedScheme, PathData(U16(folder / "link.zkscm")));
    WriteFile(folder / "a.zkscm", a);
    WriteFile(folder / "sub/b.zkscm", b);
    std::filesystem::create_symlink(folder / "a.zkscm", folder / "link.zkscm");
    EXPECT_EQ(LoadAndRun(folder / "a.zkscm", &src, &dst), 0);
}

// Types 27 and 29 share the run as 35 and 80 of 116: the steps end at 30
// and 99.
TEST_F(SchemeFileRun, StepEndsOfBlurAndNoiseReduction) {
    OwnedBitmap64 src, dst;
    FillPattern(&src, 8, 8);
    OwnedSchemeList list;
    const double sigma = 1.0;
    list.Add(kStepGaussBlur, &sigma, sizeof sigma);
    list.Add(29);
    RunList(&list, &src, &dst);
    std::vector<uint64_t> values;
    for (const auto& m : MessageRecorder::Get().Messages())
        values.push_back(m.wparam);
    // The blur reports inside its own slice.
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[values.size() - 2], 30u);
    EXPECT_EQ(values.back(), 99u);
}

// Mutated schemes (the samples and a self-nesting one) load and run without
// a fault; the sanitizer builds see what a plain build would not.
TEST(SchemeFile, MutatedFilesLoadAndRun) {
    TempFolder folder;
    std::vector<Bytes> seeds;
    const std::string samples = std::string(ORBISCA_BINARY_DIR) + "/Schemes";
    if (std::filesystem::is_directory(samples)) {
        for (const auto& entry : std::filesystem::directory_iterator(samples))
            seeds.push_back(ReadBytes(entry.path().string()));
    }
    Bytes mixed;
    const double sigma = 0.8;
    PutRecord(&mixed, kStepGaussBlur, Bytes((const uint8_t*)&sigma, (const uint8_t*)&sigma + 8));
    PutRecord(&mixed, kStepBrightnessContrast, BlockBytes(BrightnessContrastParams{}));
    PutRecord(&mixed, kStepNestedScheme, PathData(u"mixed.zkscm"));
    seeds.push_back(mixed);

    OwnedBitmap64 src;
    FillPattern(&src, 12, 8);
    std::mt19937 random(20261212);
    const std::string path = folder / "mixed.zkscm";
    for (int round = 0; round < 2000; ++round) {
        Bytes bytes = seeds[random() % seeds.size()];
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0: bytes[at] = uint8_t(random()); break;
            case 1: bytes[at] ^= uint8_t(1u << (random() % 8)); break;
            case 2: bytes.resize(at); break;
            default: bytes.insert(bytes.begin() + at, uint8_t(random())); break;
            }
        }
        WriteFile(path, bytes);
        OwnedBitmap64 dst;
        // Resizes copy: an enlargement to 1600 pixels a round is too slow here.
        EXPECT_NE(LoadAndRun(path, &src, &dst, 1), -1);
    }
}

using SampleSchemes = enginetest::EngineWithWorkers<2>;

// Every sample scheme loads from the program folder and runs on the algorithm
// thread with result 1; together they cover every working step type.
TEST_F(SampleSchemes, RunOnTheAlgorithmThread) {
    const std::filesystem::path folder = plat::ToNativePath(plat::ProgramFolder() + u"/Schemes");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".zkscm")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 18u);

    OwnedBitmap64 src;
    FillPattern(&src, 64, 48);
    std::set<int16_t> covered;
    int32_t request = 1000;
    for (const auto& file : files) {
        OwnedSchemeList list;
        ASSERT_EQ(LoadScheme(&list, plat::FromNativePath(file.string()).c_str()), 1) << file;
        ASSERT_FALSE(list.steps.empty()) << file;
        for (const SchemeStep* step : list.steps)
            covered.insert(step->type);
        MessageRecorder::Get().Clear();
        CAutomationScheme scheme;
        scheme.m_nProgressFrom = 20;
        scheme.m_nProgressTo = 80;
        OwnedBitmap64 dst;
        ASSERT_EQ(StartAlgorithm(&scheme, &src, &dst, &list, ++request), 1);
        ASSERT_TRUE(MessageRecorder::Get().WaitForCompletions(1));
        theAlgorithmThread.WaitWhileBusy();
        const auto done = MessageRecorder::Get().Completions();
        ASSERT_EQ(done.size(), 1u) << file;
        EXPECT_EQ(done[0].lparam, 1) << file;
        EXPECT_TRUE(dst.HasPixels()) << file;
        if (file.stem() == "Turns") {
            EXPECT_TRUE(SamePixels(src, dst));
        }
        if (file.stem() == "Web 1600") {
            EXPECT_EQ(dst.width, 1600u);
            EXPECT_EQ(dst.height, 1200u);
        }
    }
    const std::set<int16_t> working = {1,  2,  3,  4,  5,  8,  10, 12, 13, 14, 15, 18, 19, 20, 21,
                                       22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 34, 35, 36, 37};
    EXPECT_EQ(covered, working);
}

}  // namespace scheme_file_test
