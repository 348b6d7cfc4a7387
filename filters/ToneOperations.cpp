/*
 * Changes tones by table lookup. CBrightnessContrast composes its whole change in one table and
 * then applies that to the finished copy of the source, while CCurve leaves the work to strips,
 * each of which copies its input and runs the caller's tables over the copy in place. The
 * parameter block must be filled before the strips start, as they read it.
 */
#include "filters/ToneOperations.h"

#include <memory>
#include <new>

#include "filters/ToneTables.h"
#include "platform/Memory.h"

int32_t CBrightnessContrast::Run() {
    CopyParameterBlock(&m_params, sizeof m_params);
    Bitmap64* target = m_pTarget;
    if (!target || !target->CopyFrom(m_pSource))
        return 0;
    const int32_t b = m_params.brightness, c = m_params.contrast;
    if (b == 0 && c == 0)
        return 1;
    std::unique_ptr<uint16_t[]> table = plat::AllocArray<uint16_t>(kToneTableSize);
    if (!table)
        return 0;
    IdentityToneTable(table.get());
    // Brightness 50 gives a gain of 1.5, and -50 a gain of 0.75. Only a gain above 1 can overrun
    // the top, so only brightening gets a knee.
    if (b > 0)
        ScaleToneTable(table.get(), 1 + b * 0.01, 20000);
    else
        ScaleToneTable(table.get(), 1 + b * 0.005, 0);
    ContrastToneTable(table.get(), (double(c) + 100) * 0.01, 20000);
    for (int ch = 0; ch < 3; ++ch)
        ApplyToneTable(target, ch, table.get());
    return 1;
}

int32_t CCurve::Run() {
    CopyParameterBlock(&m_params, sizeof m_params);
    SplitIntoStrips(0, 0);
    RunStrips();
    return m_bSuccess;
}

int32_t CCurve::ProcessStrip(AlgorithmStrip* strip) {
    Bitmap64* out = strip->output;
    if (!out || !out->CopyFrom(strip->input))
        return 0;
    const int32_t mode = m_params.channelMode;
    const bool three = mode >= kCurveRgbFirst && mode <= kCurveRgbLast;
    if (!three && mode != kCurveAllColours && mode != kCurveLuma)
        return 1;
    const uint16_t* t = m_params.tables;
    // ApplyToneTable checks no table length, so this test keeps the lookups inside the caller's
    // array; three tables need 196608 entries.
    const int64_t needed = int64_t(kToneTableSize) * (three ? 3 : 1);
    if (!t || m_params.entryCount < needed)
        return 0;
    if (three) {
        // Pixels are stored B, G, R, so the first table, for red, goes to channel 2.
        ApplyToneTable(out, 2, t);
        ApplyToneTable(out, 1, t + kToneTableSize);
        ApplyToneTable(out, 0, t + 2 * kToneTableSize);
    } else if (mode == kCurveLuma) {
        out->ToYCbCr();
        ApplyToneTable(out, 2, t);  // the luma sits in the R position
        out->FromYCbCr();
    } else {
        for (int c = 0; c < 3; ++c)
            ApplyToneTable(out, c, t);
    }
    return 1;
}
