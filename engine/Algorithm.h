// Base of every image operation: hand-over of source, target and parameter
// block, nested progress, and strip parallelism over the strip workers of the
// algorithm thread (engine/AlgorithmThread.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "imagecore/PixelRecords.h"
#include "platform/Thread.h"

class CAlgorithm;

// Strip states.
constexpr uint8_t kStripWaiting = 0;
constexpr uint8_t kStripRunning = 1;
constexpr uint8_t kStripDone = 2;
constexpr uint8_t kStripFailed = 255;

// How strip rows outside the picture are filled.
constexpr int32_t kBorderZero = 0;    // rows of zeros, alpha included
constexpr int32_t kBorderClamp = 1;   // the nearest edge row
constexpr int32_t kBorderMirror = 2;  // reflected rows, the edge row not repeated

// How CAlgorithm::CopyParameterBlock reads a block.
enum class BlockLayout {
    kSizeWord,        // the first u16 is the block's size; a larger size is cut to the own block
    kSizeWordStrict,  // the same, but a size above the own block is refused
    kFixed,           // no size word: exactly the own size is read
};

// m_nParamBytes of a block that is the caller's own record in memory.
constexpr uint64_t kParamsInMemory = UINT64_MAX;

// One horizontal strip of a pass. Consecutive strips tile the rows 0 .. height
// of the source; the input carries the margin rows above and below.
struct AlgorithmStrip {
    int32_t inputFirstRow;  // may be negative
    int32_t inputEndRow;    // may exceed the picture height
    int32_t firstRow;       // the strip's own output rows
    int32_t endRow;
    Bitmap64* input;        // a worker's buffer, or the source itself for a single strip
    Bitmap64* output;       // a worker's buffer, or the target itself for a single strip
    uint8_t state;
    CAlgorithm* owner;
};

class CAlgorithm {
public:
    CAlgorithm() = default;
    virtual ~CAlgorithm() = default;
    CAlgorithm(const CAlgorithm&) = delete;
    CAlgorithm& operator=(const CAlgorithm&) = delete;

    // The whole operation from source to target with the parameter block.
    virtual int32_t Run();
    // One strip: reads strip->input, writes strip->output (or the operation's
    // own rows of the target). Runs on strip workers, several at once.
    virtual int32_t ProcessStrip(AlgorithmStrip* strip);
    // Called by a strip worker once a strip succeeded and its rows are in the
    // target: reports the share of finished strips as progress.
    virtual void OnStripDone(AlgorithmStrip* strip);

    // Maps percent into this operation's range and reports it to the parent or,
    // for the outermost operation, to the receiver bound to its run
    // (CAlgorithmThread::ReceiverFor). Any thread.
    void SetProgress(int32_t percent);
    // Narrows the progress range to the slice a..b of the current one around a
    // strip pass; RestoreProgress puts the saved range back.
    void NarrowProgress(int32_t a, int32_t b);
    void RestoreProgress();

    // Builds the strip list for the current source and target. rows = 0 picks
    // the size automatically; otherwise rows is a strip's input height, both
    // margins included. Returns the number of strips.
    uint64_t SplitIntoStrips(int32_t margin, int32_t rows);
    // Processes every strip; the outcome is m_bSuccess. Empties the strip list
    // and clears the algorithm thread's cancel flag.
    void RunStrips();
    // Strip workers only: takes the next waiting strip and fills its buffers.
    AlgorithmStrip* FetchNextStrip(Bitmap64* input, Bitmap64* output);
    // 1 when no strip is waiting or running.
    int32_t AllStripsDone();

    std::vector<AlgorithmStrip> m_strips;
    CAlgorithm* m_pParent = nullptr;    // null: outermost operation
    int32_t m_nProgressFrom = 0;
    std::atomic<int32_t> m_nProgressCur{0};  // strip workers report at once
    int32_t m_nProgressTo = 100;
    int32_t m_nSavedFrom = 0;
    int32_t m_nSavedTo = 100;
    int32_t m_nBorderMode = kBorderClamp;
    // Set by an operation whose strips read the source and write the target
    // themselves: the workers then fill no input or output buffers.
    bool m_bStripsOwnRows = false;
    int32_t m_nDepth = 0;
    int32_t m_bSuccess = 0;
    plat::CRecursiveLock m_lock;  // strip list and strip states
    Bitmap64* m_pSource = nullptr;
    Bitmap64* m_pTarget = nullptr;
    void* m_pParams = nullptr;
    // Bytes readable at m_pParams when the block comes from data (a batch
    // scheme's step); kParamsInMemory when it is the caller's own record.
    uint64_t m_nParamBytes = kParamsInMemory;

    // The one checked copy of a parameter block over the operation's own
    // (ownSize bytes). A size word is followed only as far as the own block
    // and the bytes available reach; a block from data (available not
    // kParamsInMemory) leaves the rest of the own block zeroed, one in memory
    // leaves the operation's current values there. The own size word then
    // holds ownSize. A fixed block needs all its bytes. 0 when there is no
    // block, a fixed block is short, or a strict size word is too large.
    static int CopyParameterBlock(void* own, uint16_t ownSize, const void* block, uint64_t available,
                                  BlockLayout layout);

protected:
    // CopyParameterBlock of m_pParams with m_nParamBytes.
    int CopyParameterBlock(void* own, uint16_t ownSize, BlockLayout layout = BlockLayout::kSizeWord) const;

private:
    int FillStripBuffers(const AlgorithmStrip* strip, Bitmap64* input, Bitmap64* output);
};

// The source row that fills input row i (which may lie outside 0 .. height - 1)
// under a border mode; -1 for a row of zeros.
int64_t StripBorderRow(int64_t i, int64_t height, int32_t borderMode);
