// Helpers of the enlargement tests: model folders (the shipped one, the test
// data, a private one with models written by the test), pictures and planes.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/AdvResize.h"
#include "engine/EnlargeHelp.h"
#include "engine/EngineFakes.h"
#include "engine/network/NetworkTestUtil.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace enlargetest {

// The program folder with a trailing separator: the shipped models.
inline std::u16string ProgramModels() { return plat::ProgramFolder() + u"/"; }

// The hand-built placeholder models (exact bilinear enlargers and the identity
// guide), for the tests that pin their exact answers; the shipped models are
// trained.
inline std::u16string PlaceholderModels() {
    return plat::FromUtf8(std::string(ORBISCA_SOURCE_DIR) + "/tests/engine/data/placeholder/");
}

inline std::string TestDataPath(const char* name) {
    return std::string(ORBISCA_SOURCE_DIR) + "/tests/engine/data/" + name;
}

// A fresh folder for one test, removed with the object.
class ModelFolder {
public:
    ModelFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info ? info->test_suite_name() : "suite") + "_" +
                           (info ? info->name() : "test") + "_" + std::to_string(::getpid());
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = std::filesystem::path(::testing::TempDir()) / ("enlarge_" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ModelFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream f(path_ / name, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    void CopyIn(const std::string& from, const std::string& name) const {
        std::filesystem::copy_file(from, path_ / name, std::filesystem::copy_options::overwrite_existing);
    }
    // The folder as the block wants it: ending with a separator.
    std::u16string Prefix() const { return plat::FromUtf8(path_.string() + "/"); }

private:
    std::filesystem::path path_;
};

// One convolution layer of n outputs over a k x k window of `in` channels
// whose weight of output o, kernel row ky, column kx, channel i is
// weight(o, ky, kx, i); bias `bias`, identity activation.
template <typename Weight>
std::vector<uint8_t> ConvModel(int k, int in, int n, float bias, Weight weight) {
    nntest::Bytes b;
    b.U8(1).U8(2).ConvHeader(1, k, in, n, 4);
    for (int o = 0; o < n; ++o) {
        for (int ky = 0; ky < k; ++ky)
            for (int kx = 0; kx < k; ++kx)
                for (int i = 0; i < in; ++i)
                    b.F32(weight(o, ky, kx, i));
        b.F32(bias).F32(0.05f);
    }
    return b.b;
}

// Pixel replication, the model of tests/engine/data/nearest3x.nnm with `in`
// input channels (the extra ones weighted 0).
inline std::vector<uint8_t> NearestModel(int in = 1) {
    return ConvModel(1, in, 9, 0.0f, [](int, int, int, int i) { return i == 0 ? 1.0f : 0.0f; });
}

inline void SetFolder(AdvResizeParams* p, const std::u16string& folder) {
    ASSERT_TRUE(plat::StrCopy(p->modelFolder, std::size(p->modelFolder), folder));
}

inline AdvResizeParams Params(uint16_t w, uint16_t h, uint16_t mode, const std::u16string& folder) {
    AdvResizeParams p;
    p.width = w;
    p.height = h;
    p.mode = mode;
    SetFolder(&p, folder);
    return p;
}

// Runs one enlargement on the calling thread.
inline int32_t Enlarge(CAdvResize* op, Bitmap64* source, Bitmap64* target, AdvResizeParams* p) {
    op->m_pSource = source;
    op->m_pTarget = target;
    op->m_pParams = p;
    return op->Run();
}

// A smooth picture with some detail and a given alpha.
inline void FillPicture(Bitmap64* b, uint32_t w, uint32_t h, uint16_t alpha = 65535) {
    ASSERT_EQ(b->Create(w, h), 1);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* p = b->Row(y) + x * 4;
            p[0] = uint16_t((x * 977 + y * 131) % 65536);
            p[1] = uint16_t(((x / 3 + y / 2) % 7) * 9000);
            p[2] = uint16_t((y * 811 + x * 53) % 65536);
            p[3] = alpha;
        }
}

inline void FillRandomPlane(Plane8* p, uint32_t w, uint32_t h, uint32_t seed = 7) {
    ASSERT_EQ(p->Create(w, h), 1);
    uint32_t x = seed;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        x = x * 1664525u + 1013904223u;
        p->pixels[i] = uint8_t(x >> 24);
    }
}

}  // namespace enlargetest
