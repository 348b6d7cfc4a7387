// Recording fakes of the user-interface hooks, test operations and a fixture
// that runs the algorithm thread with a chosen number of strip workers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Algorithm.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"

namespace enginetest {

// An address that stands for a sprite; the engine never looks inside it.
inline CSprite* FakeSprite() {
    static int anchor;
    return reinterpret_cast<CSprite*>(&anchor);
}

struct SpriteMessageRecord {
    CSprite* sprite;
    uint32_t code;
    uint64_t wparam;
    int64_t lparam;
};

// Records every posted sprite message.
class MessageRecorder {
public:
    static MessageRecorder& Get() {
        static MessageRecorder recorder;
        return recorder;
    }
    static void Hook(CSprite* sprite, uint32_t code, uint64_t wparam, int64_t lparam, void*) {
        MessageRecorder& r = Get();
        {
            std::lock_guard<std::mutex> g(r.m_);
            r.messages_.push_back({sprite, code, wparam, lparam});
        }
        r.cv_.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        messages_.clear();
    }
    std::vector<SpriteMessageRecord> Messages() {
        std::lock_guard<std::mutex> g(m_);
        return messages_;
    }
    std::vector<SpriteMessageRecord> Completions() {
        std::vector<SpriteMessageRecord> out;
        for (const auto& m : Messages())
            if (m.wparam >= 1000)
                out.push_back(m);
        return out;
    }
    // Waits (generously) until at least n completions have arrived.
    bool WaitForCompletions(size_t n) {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] {
            size_t c = 0;
            for (const auto& m : messages_)
                if (m.wparam >= 1000)
                    ++c;
            return c >= n;
        });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<SpriteMessageRecord> messages_;
};

// Registers the end event of every strip worker, as the render window does.
class EndEventRecorder {
public:
    static EndEventRecorder& Get() {
        static EndEventRecorder recorder;
        return recorder;
    }
    static plat::CEvent* Hook() {
        EndEventRecorder& r = Get();
        std::lock_guard<std::mutex> g(r.m_);
        r.events_.push_back(std::make_unique<plat::CEvent>());
        return r.events_.back().get();
    }
    std::vector<plat::CEvent*> Events() {
        std::lock_guard<std::mutex> g(m_);
        std::vector<plat::CEvent*> out;
        for (auto& e : events_)
            out.push_back(e.get());
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(m_);
        events_.clear();
    }

private:
    std::mutex m_;
    std::vector<std::unique_ptr<plat::CEvent>> events_;
};

// For operations run on the test's own thread: progress messages go to the
// recorder, addressed to the fake notify sprite.
class ProgressFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MessageRecorder::Get().Clear();
        InstallPostSpriteMessageHook(&MessageRecorder::Hook);
        AlgorithmNotifySprite = FakeSprite();
    }
    void TearDown() override {
        AlgorithmNotifySprite = nullptr;
        InstallPostSpriteMessageHook(nullptr);
        MessageRecorder::Get().Clear();
    }
};

// Runs the algorithm thread with workerCount strip workers for one test, the
// hooks installed and the notify sprite set.
class EngineFixture : public ::testing::Test {
protected:
    explicit EngineFixture(int workerCount = 2) : workerCount_(workerCount) {}

    void SetUp() override {
        theAlgorithmThread.Shutdown();
        SetRenderWindowAlive(true);
        MessageRecorder::Get().Clear();
        InstallPostSpriteMessageHook(&MessageRecorder::Hook);
        InstallCreateThreadEndEventHook(&EndEventRecorder::Hook);
        AlgorithmNotifySprite = FakeSprite();
        ASSERT_EQ(theAlgorithmThread.CreateThread(workerCount_), 1);
    }
    void TearDown() override {
        theAlgorithmThread.Shutdown();
        SetRenderWindowAlive(true);
        AlgorithmNotifySprite = nullptr;
        InstallPostSpriteMessageHook(nullptr);
        InstallCreateThreadEndEventHook(nullptr);
        EndEventRecorder::Get().Clear();
        MessageRecorder::Get().Clear();
    }
    // Restarts the thread with another number of workers.
    void Restart(int workerCount) {
        theAlgorithmThread.Shutdown();
        ASSERT_EQ(theAlgorithmThread.CreateThread(workerCount), 1);
    }

    int workerCount_;
};

// The fixture with a fixed number of strip workers.
template <int Workers>
class EngineWithWorkers : public EngineFixture {
protected:
    EngineWithWorkers() : EngineFixture(Workers) {}
};


// A picture whose every channel tells the pixel apart.
inline void FillPattern(Bitmap64* b, uint32_t w, uint32_t h, uint32_t seed = 1) {
    ASSERT_EQ(b->Create(w, h), 1);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size_t(w) * h * 4; ++i) {
        x = x * 1664525u + 1013904223u;
        b->pixels[i] = uint16_t(x >> 16);
    }
}

inline bool SamePixels(const Bitmap64& a, const Bitmap64& b) {
    return a.width == b.width && a.height == b.height && a.HasPixels() && b.HasPixels() &&
           std::memcmp(a.pixels, b.pixels, a.byteSize) == 0;
}

// Vertical five-row average of the colour channels; alpha comes from the
// input. Needs two margin rows; used to compare passes with a reference.
class CVerticalAverage : public CAlgorithm {
public:
    static constexpr int32_t kMargin = 2;

    explicit CVerticalAverage(int32_t rows = 0) : rows_(rows) {}

    int32_t Run() override {
        m_nBorderMode = kBorderMirror;
        SplitIntoStrips(kMargin, rows_);
        RunStrips();
        return m_bSuccess;
    }
    int32_t ProcessStrip(AlgorithmStrip* s) override {
        const Bitmap64* in = s->input;
        Bitmap64* out = s->output;
        const int32_t rows = s->inputEndRow - s->inputFirstRow;
        for (int32_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < in->width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    uint32_t sum = 0;
                    for (int32_t d = -kMargin; d <= kMargin; ++d) {
                        // A single strip has no margin rows: clamp inside it.
                        const int32_t yy = std::min(std::max(y + d, 0), rows - 1);
                        sum += in->Row(uint32_t(yy))[x * 4 + c];
                    }
                    out->Row(uint32_t(y))[x * 4 + c] = uint16_t(sum / 5);
                }
                out->Row(uint32_t(y))[x * 4 + 3] = in->Row(uint32_t(y))[x * 4 + 3];
            }
        }
        return 1;
    }

private:
    int32_t rows_;
};

// The whole-picture result of CVerticalAverage with mirrored edges.
inline void ReferenceVerticalAverage(const Bitmap64& src, Bitmap64* dst) {
    ASSERT_EQ(dst->Create(src.width, src.height), 1);
    const int64_t h = src.height;
    auto mirror = [h](int64_t i) { return i < 0 ? -i : i >= h ? 2 * h - 2 - i : i; };
    for (int64_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < src.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (int64_t d = -2; d <= 2; ++d)
                    sum += src.Row(uint32_t(mirror(y + d)))[x * 4 + c];
                dst->Row(uint32_t(y))[x * 4 + c] = uint16_t(sum / 5);
            }
            dst->Row(uint32_t(y))[x * 4 + 3] = src.Row(uint32_t(y))[x * 4 + 3];
        }
    }
}

// Operation whose strips run a callback (by default: output = input); Run
// splits with the given margin and rows and reports the success field.
class CStripProbe : public CAlgorithm {
public:
    CStripProbe(int32_t margin, int32_t rows) : margin_(margin), rows_(rows) {}

    std::function<int32_t(AlgorithmStrip*)> onStrip = [](AlgorithmStrip* s) {
        if (s->input != s->output && s->input->HasPixels() && s->output->HasPixels())
            std::memcpy(s->output->pixels, s->input->pixels, s->input->byteSize);
        return 1;
    };

    int32_t Run() override {
        SplitIntoStrips(margin_, rows_);
        RunStrips();
        return m_bSuccess;
    }
    int32_t ProcessStrip(AlgorithmStrip* s) override { return onStrip(s); }

private:
    int32_t margin_, rows_;
};

}  // namespace enginetest
