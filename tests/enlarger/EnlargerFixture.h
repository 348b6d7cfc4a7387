// Shared pieces of the enlarger tests: a headless window with the algorithm
// thread running, and fake operations whose progress, result and timing the
// test controls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "engine/Algorithm.h"
#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"
#include "ui/AnimationSetting.h"
#include "ui/support/ControlsFixture.h"
#include "ui/support/ScriptedMessageBoxes.h"

namespace enlargertest {

// Writes target = source + 1 in every channel, reporting progress. With a
// gate it waits at the start (until opened or cancelled); after a cancel it
// stops with what it wrote (the first row).
class CFakeOperation : public CAlgorithm {
public:
    explicit CFakeOperation(int32_t result = 1, bool gated = false) : result_(result), gated_(gated) {}

    int32_t Run() override {
        ++runs;
        Bitmap64* s = m_pSource;
        Bitmap64* t = m_pTarget;
        SetProgress(10);
        if (t && t->HasPixels() && s && s->HasPixels() && s->pixelCount == t->pixelCount)
            for (uint32_t i = 0; i < t->width * 4; ++i)
                t->pixels[i] = uint16_t(s->pixels[i] + 1);
        started = 1;
        if (gated_) {
            while (!open && !theAlgorithmThread.IsCancelRequested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (theAlgorithmThread.IsCancelRequested()) {
                cancelled = 1;
                return 1;
            }
        }
        if (t && t->HasPixels() && s && s->HasPixels() && s->pixelCount == t->pixelCount)
            for (uint32_t i = 0; i < t->pixelCount * 4; ++i)
                t->pixels[i] = uint16_t(s->pixels[i] + 1);
        SetProgress(100);
        return result_;
    }
    void WaitStarted() {
        while (!started)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<int> runs{0};
    std::atomic<int> started{0};
    std::atomic<int> open{0};
    std::atomic<int> cancelled{0};

private:
    int32_t result_;
    bool gated_;
};

// A picture of w x h whose every channel holds `value`.
inline void FillPicture(Bitmap64& p, uint32_t w, uint32_t h, uint16_t value) {
    ASSERT_TRUE(p.Create(w, h));
    for (uint32_t i = 0; i < w * h * 4; ++i)
        p.pixels[i] = value;
}

class EnlargerFixture : public uitest::ControlsFixture {
protected:
    void SetUp() override {
        ControlsFixture::SetUp();
        SetAnimationSetting(0);
        theAlgorithmThread.Shutdown();
        SetRenderWindowAlive(true);
        ASSERT_EQ(theAlgorithmThread.CreateThread(1), 1);
    }
    void TearDown() override {
        theAlgorithmThread.Shutdown();
        AlgorithmNotifySprite = nullptr;
        SetAnimationSetting(1);
        ControlsFixture::TearDown();
    }
    uitest::CScriptedMessageBoxes boxes;
};

}  // namespace enlargertest
