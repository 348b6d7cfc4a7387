/*
 * Cuts the source into horizontal strips with margin rows, runs them and turns their completion
 * into progress. SplitIntoStrips builds the list and RunStrips works it off: a single strip runs
 * on the calling thread against the source and target themselves, several go to the strip workers,
 * which loop over FetchNextStrip, ProcessStrip and OnStripDone. The lock guards the list and its
 * states but is not held while pixels are processed. Strip pointers point into the vector, so the
 * list must not change until the pass has ended.
 */
#include "engine/Algorithm.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "imagecore/codecs/CxFile.h"

namespace {

using Guard = std::lock_guard<plat::CRecursiveLock>;

// Margins beyond this could not be allocated anyway; the cap keeps the strip
// rows inside 32 bits.
constexpr int64_t kMaxMargin = int64_t(1) << 27;

// The automatic split: strips of about this many output pixels, starting at
// kSplitMinPixels, refused when the margins would carry more than kMaxMarginPixels.
constexpr int64_t kStripPixels = 300000;
constexpr int64_t kSplitMinPixels = 900000;
// Both margins of a strip together, so they add at most about half of its own 300000 pixels. A
// width of 3000 allows a margin of up to 25 rows.
constexpr int64_t kMaxMarginPixels = 150000;

}  // namespace

int32_t CAlgorithm::Run() { return 1; }

int32_t CAlgorithm::ProcessStrip(AlgorithmStrip*) { return 1; }

void CAlgorithm::OnStripDone(AlgorithmStrip* strip) {
    size_t count = 0, done = 0;
    {
        Guard g(m_lock);
        count = m_strips.size();
        if (count <= 1)
            return;
        strip->input = nullptr;
        strip->output = nullptr;
        for (const AlgorithmStrip& s : m_strips)
            if (s.state == kStripDone)
                ++done;
    }
    // Runs after the lock is released, so reporting does not hold up workers fetching strips. With
    // 7 of 20 strips done it reports 35.
    SetProgress(int32_t(done * 100 / count));
}

void CAlgorithm::SetProgress(int32_t percent) {
    const int64_t from = m_nProgressFrom, to = m_nProgressTo;
    int32_t v = percent;
    // Percent is scaled into the range: 50 in a range of 20..60 becomes 40.
    if (from > 0 || to < 100)
        v = int32_t(from + (to - from) * percent / 100);
    // The exchange is atomic, so workers that arrive at the same value together send it on once.
    if (m_nProgressCur.exchange(v) == v)
        return;
    if (m_pParent) {
        // The parent takes the value as a percentage of its own range, so nested ranges multiply:
        // 40 under a parent range of 50..100 becomes 70. An empty range reports nothing upwards.
        if (to > from)
            m_pParent->SetProgress(v);
        return;
    }
    // An operation run on a thread that shows its work (a save under the busy indicator).
    CxReportProgress(uint64_t(std::clamp(v, 0, 100)), 100);
    PostEngineSpriteMessage(theAlgorithmThread.ReceiverFor(this), MSG_ALGORITHM, uint64_t(int64_t(v)), 0);
}

// Only one range is saved, so each call needs its RestoreProgress before the next one. Narrowing
// 20..60 to 50..100 gives 40..60.
void CAlgorithm::NarrowProgress(int32_t a, int32_t b) {
    m_nSavedFrom = m_nProgressFrom;
    m_nSavedTo = m_nProgressTo;
    const int64_t span = int64_t(m_nSavedTo) - m_nSavedFrom;
    m_nProgressFrom = int32_t(m_nSavedFrom + span * a / 100);
    m_nProgressTo = int32_t(m_nSavedFrom + span * b / 100);
}

void CAlgorithm::RestoreProgress() {
    m_nProgressFrom = m_nSavedFrom;
    m_nProgressTo = m_nSavedTo;
}

uint64_t CAlgorithm::SplitIntoStrips(int32_t margin, int32_t rows) {
    Bitmap64* source = m_pSource;
    const bool hasSource = source && source->HasPixels();
    const int64_t w = hasSource ? source->width : 0;
    const int64_t h = hasSource ? source->height : 0;
    const int64_t m = std::clamp<int64_t>(margin, 0, kMaxMargin);

    bool split = false;
    int64_t stripRows = 0;
    if (rows == 0) {
        split = w > 0 && 2 * m * w <= kMaxMarginPixels && w * h >= kSplitMinPixels &&
                theAlgorithmThread.StripWorkerCount() > 0;
        // The margins cancel out, leaving about 300000 output pixels per strip. For 1000 x 2000
        // with margin 10 this is (20000 + 300000) / 1000 - 20 = 300 rows, hence seven strips, the
        // last of 200 rows.
        if (split)
            stripRows = (2 * m * w + kStripPixels) / w - 2 * m;
    } else if (rows > 0 && rows < h) {
        split = true;
        // Negative when rows is smaller than both margins; the lower bound below turns that into
        // one row.
        stripRows = int64_t(rows) - 2 * m;
    }
    // A strip always takes at least one row, or the split would never end; a
    // split into one strip is the whole picture.
    stripRows = std::max<int64_t>(stripRows, 1);
    if (stripRows >= h)
        split = false;

    if (m_pTarget && !m_pTarget->HasPixels() && hasSource)
        m_pTarget->CopyFrom(source);

    Guard g(m_lock);
    m_strips.clear();
    // Without source pixels this still makes one strip, of zero rows, so ProcessStrip is called
    // and has to cope with that.
    if (!split) {
        m_strips.push_back({0, int32_t(h), 0, int32_t(h), source, m_pTarget, kStripWaiting, this});
    } else {
        for (int64_t y = 0; y < h;) {
            const int64_t end = std::min(y + stripRows, h);
            m_strips.push_back({int32_t(y - m), int32_t(end + m), int32_t(y), int32_t(end), nullptr,
                                nullptr, kStripWaiting, this});
            y = end;
        }
    }
    return m_strips.size();
}

void CAlgorithm::RunStrips() {
    size_t count = 0;
    {
        Guard g(m_lock);
        m_bSuccess = 1;
        count = m_strips.size();
    }
    if (count == 1) {
        AlgorithmStrip* strip = &m_strips[0];
        if (strip->state == kStripWaiting) {
            const int32_t ok = ProcessStrip(strip);
            Guard g(m_lock);
            strip->state = ok ? kStripDone : kStripFailed;
            if (!ok)
                m_bSuccess = 0;
        }
    } else if (count > 1) {
        theAlgorithmThread.RunStripPass(this);
    }
    {
        Guard g(m_lock);
        m_strips.clear();
    }
    theAlgorithmThread.m_bCancel = 0;
}

int32_t CAlgorithm::AllStripsDone() {
    Guard g(m_lock);
    // Relies on the numeric order of the states: waiting and running lie below done, failed lies
    // above. A failed strip therefore counts as finished and cannot hold up the pass.
    for (const AlgorithmStrip& s : m_strips)
        if (s.state < kStripDone)
            return 0;
    return 1;
}

AlgorithmStrip* CAlgorithm::FetchNextStrip(Bitmap64* input, Bitmap64* output) {
    AlgorithmStrip* strip = nullptr;
    {
        Guard g(m_lock);
        if (m_strips.empty())
            return nullptr;
        if (theAlgorithmThread.IsCancelRequested()) {
            // Running strips finish; the rest count as done.
            for (AlgorithmStrip& s : m_strips)
                if (s.state != kStripRunning)
                    s.state = kStripDone;
            return nullptr;
        }
        for (AlgorithmStrip& s : m_strips) {
            if (s.state == kStripWaiting) {
                // Marked under the lock, so no two workers take the same strip; the slower filling
                // of its buffers follows outside it.
                s.state = kStripRunning;
                strip = &s;
                break;
            }
        }
    }
    if (!strip)
        return nullptr;
    if (!m_bStripsOwnRows && !FillStripBuffers(strip, input, output)) {
        // No worker will finish it: it fails rather than keeping the pass waiting.
        Guard g(m_lock);
        strip->state = kStripFailed;
        m_bSuccess = 0;
        return nullptr;
    }
    Guard g(m_lock);
    strip->input = input;
    strip->output = output;
    return strip;
}

int CAlgorithm::FillStripBuffers(const AlgorithmStrip* strip, Bitmap64* input, Bitmap64* output) {
    const Bitmap64* source = m_pSource;
    if (!source || !source->HasPixels() || !input || !output)
        return 0;
    const int64_t rows = int64_t(strip->inputEndRow) - strip->inputFirstRow;
    if (rows <= 0)
        return 0;
    const uint32_t w = source->width;
    const int64_t h = source->height;
    if (!input->Create(w, uint32_t(rows)))
        return 0;
    // A buffer with the right pixel count is reused from strip to strip. Its colours are then
    // those of an earlier strip, as only the alpha is refreshed below.
    if (!output->HasPixels() || uint64_t(output->pixelCount) != uint64_t(w) * input->height) {
        if (!output->Create(w, input->height))
            return 0;
    }
    const size_t rowBytes = size_t(w) * Bitmap64::kBytesPerPixel;
    for (int64_t k = 0; k < rows; ++k) {
        const int64_t row = StripBorderRow(strip->inputFirstRow + k, h, m_nBorderMode);
        uint16_t* dst = input->Row(uint32_t(k));
        if (row < 0)
            std::memset(dst, 0, rowBytes);
        else
            std::memcpy(dst, source->Row(uint32_t(row)), rowBytes);
    }
    // An operation that writes only colour keeps the source's transparency.
    const uint16_t* in = input->pixels;
    uint16_t* out = output->pixels;
    const size_t pixels = size_t(w) * input->height;
    for (size_t i = 0; i < pixels; ++i)
        out[i * 4 + 3] = in[i * 4 + 3];
    return 1;
}

int CAlgorithm::CopyParameterBlock(void* own, uint16_t ownSize, BlockLayout layout) const {
    return CopyParameterBlock(own, ownSize, m_pParams, m_nParamBytes, layout);
}

int CAlgorithm::CopyParameterBlock(void* own, uint16_t ownSize, const void* block, uint64_t available,
                                   BlockLayout layout) {
    if (!block || !own)
        return 0;
    if (layout == BlockLayout::kFixed) {
        if (available != kParamsInMemory && available < ownSize)
            return 0;
        std::memmove(own, block, ownSize);
        return 1;
    }
    if (ownSize < sizeof(uint16_t))
        return 0;
    uint16_t given = 0;
    if (available >= sizeof given)
        std::memcpy(&given, block, sizeof given);
    if (layout == BlockLayout::kSizeWordStrict && given > ownSize)
        return 0;
    // The smallest of the three sizes wins. With an own block of 552, a size word of 600 and 100
    // bytes available, 100 are copied, the other 452 zeroed, and the size word becomes 552.
    const size_t count = size_t(std::min<uint64_t>(std::min(given, ownSize), available));
    std::memmove(own, block, count);
    if (available != kParamsInMemory)
        std::memset(static_cast<uint8_t*>(own) + count, 0, ownSize - count);
    std::memcpy(own, &ownSize, sizeof ownSize);
    return 1;
}

int64_t StripBorderRow(int64_t i, int64_t height, int32_t borderMode) {
    if (height <= 0)
        return -1;
    if (i >= 0 && i < height)
        return i;
    if (borderMode == kBorderZero)
        return -1;
    if (borderMode == kBorderMirror) {
        // The reflection repeats every 2 * height rows. With height 5, row -2 gives 2 and row 6
        // gives 10 - 6 - 2 = 2; row 9 gives -1, which the clamp raises to 0.
        const int64_t k = (i < 0 ? -i : i) % (2 * height);
        const int64_t row = k <= height - 1 ? k : 2 * height - k - 2;
        // A margin of the picture's height or more reflects past the far edge.
        return std::clamp<int64_t>(row, 0, height - 1);
    }
    return std::clamp<int64_t>(i, 0, height - 1);
}
