// The two-times enlarger of the resizer's fifth method.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

class CX3Enlarge;

// The two-times enlarger of method 5: each strip is enlarged three times by
// CX3Enlarge and box-reduced to two times, and written into the target rows.
class C2XEnlarge : public CAlgorithm {
public:
    C2XEnlarge();
    ~C2XEnlarge() override;

    int32_t Run() override;
    int32_t ProcessStrip(AlgorithmStrip* strip) override;

    // Creates the target at 2W x 2H and runs the strips (margin 3, 128 input
    // rows each: 122 own rows). Shared by Run and CImageSize::EnlargeTwoTimes.
    int32_t EnlargeInStrips();

private:
    // The working pictures of one strip, kept for the next strip of the same
    // size so that each worker allocates them once per run.
    struct Scratch;
    std::unique_ptr<Scratch> TakeScratch();
    void ReturnScratch(std::unique_ptr<Scratch> s);

    std::mutex m_scratchLock;
    std::vector<std::unique_ptr<Scratch>> m_scratch;
};

// Benchmarks and tests: true runs each strip through the reference steps
// (CImageSize::ResizeDownBox and its sharpening, fresh pictures per strip).
void ForceTwoTimesReference(bool reference);

// The box reduction from 3W x 3H to 2W x 2H (sharpness 100) followed by the
// sharpening of amount 50, as CImageSize::ResizeDownBox gives them, of which
// only rows `from` .. `from` + `rows` - 1 are written to out (row r to
// out->Row(outRow + r - from)). 0 on allocation failure.
int32_t ReduceThreeToTwoSharpened(const Bitmap64* big, uint32_t from, uint32_t rows, Bitmap64* out, uint32_t outRow);
