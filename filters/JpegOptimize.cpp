#include "filters/JpegOptimize.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/AlgorithmThread.h"
#include "engine/Convolution.h"
#include "engine/ImageSize.h"
#include "filters/JpegDct.h"
#include "imagecore/ColourPipeline.h"
#include "imagecore/ImageFile.h"
#include "imagecore/codecs/CxImageJPG.h"
#include "imagecore/codecs/CxMemFile.h"
#include "platform/Thread.h"

namespace {

// Chroma second differences above this count as a sharp change.
constexpr int32_t kSharpChroma = 20;
// The shrink policy aims this far under the target.
constexpr double kShrinkMargin = 0.9;
// The area reduction never makes a side shorter than this.
constexpr int64_t kMinAreaSide = 10;

// Byte positions of the channels once a picture is in luma-chroma order.
constexpr int kJpegCr = 0, kJpegCb = 1, kJpegY = 2;

// The sharpen amount of the reduction for a width ratio g.
int32_t SharpenAmountFor(double g) { return g >= 0.5 ? int32_t((1 - g) * 50 + 5) : 30; }

bool PathTerminated(const char16_t* path, size_t size) {
    return std::find(path, path + size, u'\0') != path + size;
}

}  // namespace

// The state of one quality search: the bytes of the best trial are kept, so
// that no quality is encoded twice.
struct CJpegOptimize::Search {
    Encoded best;
    int32_t quality = 1;
    int32_t done = 0;  // the trials ran to their end
};

int SanitiseJpegSaveOptions(JpegSaveOptions* options) {
    if (!options)
        return 0;
    options->quality = std::clamp(options->quality, 0, 100);
    if (options->quality == 0)
        options->quality = 100;
    options->smoothing = std::clamp(options->smoothing, 0, 100);
    if (options->sizePolicy > kJpegPolicySearch)
        options->sizePolicy = kJpegPolicyFixed;
    return PathTerminated(options->path, std::size(options->path)) ? 1 : 0;
}

int32_t JpegQualityCode(int32_t quality, uint8_t chromaMode) {
    // 0 is 100 before the chroma mode is added: "0 + 100" would read as
    // quality 100 with subsampling.
    const int32_t q = quality == 0 ? 100 : quality;
    return chromaMode != kJpegChromaSubsampled ? q + 100 : q;
}

bool CJpegOptimize::CancelRequested() const { return theAlgorithmThread.IsCancelRequestedHere(); }

bool SetJpegOutputPath(JpegSaveOptions* options, const std::u16string& path, std::string* why) {
    constexpr size_t kMost = std::size(JpegSaveOptions{}.path) - 1;
    options->path[0] = 0;
    if (path.size() > kMost) {
        if (why)
            *why = "a JPEG file's path may be at most " + std::to_string(kMost) + " characters long, and this one has " +
                   std::to_string(path.size()) + "; save it in a folder with a shorter path";
        return false;
    }
    std::copy(path.begin(), path.end(), options->path);
    options->path[path.size()] = 0;
    return true;
}

int32_t CJpegOptimize::Run() {
    if (!CopyParameterBlock(&m_options, sizeof m_options, BlockLayout::kFixed))
        return 0;
    m_nChosenQuality = 0;
    m_nTrialEncodes = 0;
    m_writeError.clear();
    m_kept = Encoded{};
    m_bSourcePrepared = false;
    if (!SanitiseJpegSaveOptions(&m_options))
        return 0;
    // JPEG bytes under another type's name would mislead every reader: refused
    // before any work is done for them.
    if (WritesFile() && ImageTypeFromExtension(m_options.path) != IMAGE_FILE_JPEG) {
        m_writeError = "A JPEG file's name ends in .jpg or .jpeg";
        return 0;
    }
    if (!PrepareImage())
        return 0;
    if (m_options.chromaMode == kJpegChromaAuto)
        m_options.chromaMode = HasFineDetail(m_options.source) ? kJpegChromaFull : kJpegChromaSubsampled;
    SetProgress(10);
    if (!Smooth())
        return 0;
    SetProgress(20);
    if (CancelRequested()) {
        SetProgress(100);
        return 1;
    }
    Bitmap32* work = m_options.work;
    if (m_options.deblock || m_options.tunedTable) {
        work->ToYCbCr();
        AnalyseBlocks();
        work->FromYCbCr();
    }
    SetProgress(60);
    if (CancelRequested())
        return 1;
    if (!(m_options.outputFlags & (kJpegWriteFile | kJpegEncodeOnly))) {
        SetProgress(100);
        return 1;
    }
    // The policies encode the prepared picture, the shrink its own reductions
    // of the source. Without a file the work picture takes the decoded result
    // once the encodes are done.
    Bitmap32* prepared = Prepared();
    OwnedBitmap32 reduced;
    // Without the tuned table the quality search does not depend on the first
    // encode: its trials start beside it and are dropped if that one fits.
    const bool early = m_options.sizePolicy == kJpegPolicySearch && !m_options.tunedTable;
    Search search;
    if (!(early ? EncodeFirstWithEarlySearch(&search) : EncodeFirst()))
        return 0;
    if (SizePolicyFollows()) {
        int32_t fitted = 0;
        if (m_options.sizePolicy == kJpegPolicyShrink)
            fitted = ShrinkToSize(&reduced);
        else if (early)
            fitted = FinishSearch(prepared, 0, &search);
        else
            fitted = SearchQuality(prepared);
        if (!fitted)
            return 0;
    }
    if (!WriteFile(reduced.HasPixels() ? &reduced : prepared))
        return 0;
    SetProgress(100);
    return 1;
}

int32_t CJpegOptimize::Reduce(const Bitmap64* source, int64_t width, int64_t height, Bitmap32* out) {
    CImageSize resizer;
    resizer.m_params.sharpness = 75;
    resizer.m_params.sharpenAmount = SharpenAmountFor(double(width) / source->width);
    // Neither progress nor a cancel: this may run on the user-interface thread.
    resizer.m_pParent = this;
    resizer.m_nProgressFrom = resizer.m_nProgressTo = 0;
    resizer.m_nSliceFrom = resizer.m_nSliceTo = -1;
    OwnedBitmap64 reduced;
    return resizer.ResizeDownHQ(source, &reduced, int32_t(width), int32_t(height)) && reduced.ToBitmap32(out) ? 1
                                                                                                              : 0;
}

int32_t CJpegOptimize::PrepareImage() {
    const Bitmap32* source = m_options.source;
    Bitmap32* work = m_options.work;
    if (!source || !source->HasPixels() || !work)
        return 0;
    const int64_t W = source->width, H = source->height, v = m_options.sizeValue;
    int64_t w = W, h = H;
    switch (m_options.sizeMode) {
    case kJpegSizeWidth:
        if (W > v) {
            w = v;
            h = v * H / W;
        }
        break;
    case kJpegSizeHeight:
        if (H > v) {
            h = v;
            w = v * W / H;
        }
        break;
    case kJpegSizeLongSide:
        if (std::max(W, H) > v) {
            if (W > H) {
                w = v;
                h = v * H / W;
            } else {
                h = v;
                w = v * W / H;
            }
        }
        break;
    case kJpegSizeArea:
        if (W * H > v) {
            const double s = v > 0 ? std::sqrt(double(v) / double(W * H)) : 0.0;
            // At least 10 a side, but never more than the picture has.
            w = std::min(std::max(int64_t(double(W) * s), kMinAreaSide), W);
            h = std::min(std::max(int64_t(double(H) * s), kMinAreaSide), H);
        }
        break;
    default:
        break;
    }
    w = std::clamp<int64_t>(w, 1, W);
    h = std::clamp<int64_t>(h, 1, H);
    if (w == W && h == H) {
        // A file of the source as it is needs no copy of it.
        m_bSourcePrepared = WritesFile() && !m_options.smoothing && !m_options.deblock && !m_options.tunedTable;
        return m_bSourcePrepared || work->CopyFrom(source);
    }
    OwnedBitmap64 linear;
    if (!linear.FromBitmap32(source, kColourModeSrgb))
        return 0;
    return Reduce(&linear, w, h, work);
}

int32_t CJpegOptimize::HasFineDetail(const Bitmap32* picture) {
    if (!picture || !picture->HasPixels())
        return 0;
    OwnedBitmap32 copy;
    if (!copy.CopyFrom(picture))
        return 0;
    copy.ToYCbCr();
    const int64_t W = copy.width, H = copy.height;
    if (W < 4 || H < 4)
        return 1;
    auto at = [&](int64_t x, int64_t y, int c) { return int32_t(copy.pixels[(y * W + x) * 4 + c]); };
    int64_t count = 0;
    for (int64_t y = 0; y < H - 2; y += 2) {
        for (int64_t x = 0; x < W - 2; x += 2) {
            int32_t largest = 0;
            for (int c : {kJpegCr, kJpegCb}) {
                const int32_t here = at(x, y, c);
                largest = std::max(largest, std::abs((here + at(x + 2, y, c)) / 2 - at(x + 1, y, c)));
                largest = std::max(largest, std::abs((here + at(x, y + 2, c)) / 2 - at(x, y + 1, c)));
            }
            if (largest > kSharpChroma)
                ++count;
        }
    }
    return count > W * H / 2000 + 10 ? 1 : 0;
}

int32_t CJpegOptimize::Smooth() {
    const int64_t p = m_options.smoothing;
    if (p == 0)
        return 1;
    Bitmap32* work = m_options.work;
    static constexpr int32_t kWeights[25] = {1, 2, 2, 2, 1,  //
                                             2, 4, 4, 4, 2,  //
                                             2, 4, 8, 4, 2,  //
                                             2, 4, 4, 4, 2,  //
                                             1, 2, 2, 2, 1};
    const ConvolutionKernel kernel{kWeights, 68, 5, 5, 2, 2};
    OwnedBitmap32 smoothed;
    if (!smoothed.Create(work->width, work->height) || !ConvolveBitmap32(&kernel, work, &smoothed))
        return 0;
    // The outer one-pixel border keeps its values.
    for (uint32_t y = 1; y + 1 < work->height; ++y) {
        uint8_t* row = work->pixels + size_t(y) * work->width * 4;
        const uint8_t* s = smoothed.pixels + size_t(y) * work->width * 4;
        for (uint32_t x = 1; x + 1 < work->width; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = uint8_t(((100 - p) * row[x * 4 + c] + p * s[x * 4 + c]) / 100);
    }
    return 1;
}

int32_t CJpegOptimize::AnalyseBlocks() {
    Bitmap32* work = m_options.work;
    const uint64_t columns = work->width / 8, rows = work->height / 8;
    int16_t means[64] = {};
    if (columns == 0 || rows == 0) {
        // No full block: the standard table stands.
        std::copy(kStandardLumaTable, kStandardLumaTable + 64, m_tunedTable);
        SetProgress(40);
        return 1;
    }
    uint64_t sums[64] = {};
    int32_t luma[64];
    int16_t coefficients[64];
    const uint64_t stride = uint64_t(work->width) * 4;
    for (uint64_t r = 0; r < rows; ++r) {
        for (uint64_t b = 0; b < columns; ++b) {
            uint8_t* corner = work->pixels + r * 8 * stride + b * 8 * 4;
            for (int i = 0; i < 64; ++i)
                luma[i] = corner[(i / 8) * stride + (i % 8) * 4 + kJpegY];
            ForwardDct8x8(luma, coefficients);
            if (m_options.deblock) {
                DeblockCoefficients(coefficients);
                InverseDct8x8(coefficients, luma);
                for (int i = 0; i < 64; ++i)
                    corner[(i / 8) * stride + (i % 8) * 4 + kJpegY] = uint8_t(std::clamp(luma[i], 0, 255));
            }
            for (int k = 1; k < 64; ++k)
                sums[k] += uint64_t(std::abs(int32_t(coefficients[k])));
        }
        SetProgress(int32_t(20 + 20 * r / rows));
    }
    SetProgress(40);
    for (int k = 0; k < 64; ++k)
        means[k] = int16_t(sums[k] / (columns * rows));
    BuildTunedTable(means);
    return 1;
}

void CJpegOptimize::BuildTunedTable(const int16_t* means) {
    int32_t largest = 0;
    for (int j = 0; j < 64; ++j)
        largest = std::max<int32_t>(largest, means[j]);
    for (int j = 0; j < 64; ++j) {
        // A coefficient that never occurs (a flat picture) keeps the standard step.
        if (j == 0 || !m_options.tunedTable || means[j] <= 0) {
            m_tunedTable[j] = kStandardLumaTable[j];
            continue;
        }
        const int k = kNaturalPosition[j];
        const double radius = std::sqrt(double((k / 8) * (k / 8) + (k % 8) * (k % 8)));
        const double x = std::min(kStandardLumaTable[j] * double(largest) / (radius * means[j]), 255.0);
        m_tunedTable[j] = int32_t(x + 0.5);
    }
}

int32_t CJpegOptimize::EncodeImage(const Bitmap32* picture, int32_t quality, int32_t useTuned, Encoded* out) {
    out->bytes.reset();
    out->size = 0;
    if (!picture || !picture->HasPixels())
        return 0;
    uint32_t table[64];
    std::copy(m_tunedTable, m_tunedTable + 64, table);
    int32_t q = JpegQualityCode(quality, m_options.chromaMode);
    CxImageJPG encoder;
    encoder.info.standardSubsampling = 1;
    if (q > 100) {
        encoder.info.standardSubsampling = 0;
        q %= 100;
    }
    if (q == 0)
        q = 100;
    encoder.info.quality = uint8_t(q);
    encoder.info.jpegQuantTable = useTuned ? table : nullptr;
    // 72 is what a picture handed to the codec carries unless told otherwise.
    const int32_t dpi = m_nDpi > 0 ? m_nDpi : 72;
    encoder.SetDpiX(dpi);
    encoder.SetDpiY(dpi);
    CxMemFile stream;
    if (!stream.Open() || !encoder.EncodeFrom(&stream, picture) || stream.Size() <= 0)
        return 0;
    out->size = stream.Size();
    out->bytes.reset(stream.GetBuffer(true));
    out->quality = q;
    out->tuned = useTuned ? 1 : 0;
    ++m_nTrialEncodes;
    return out->size;
}

int32_t CJpegOptimize::DecodeBack(const Encoded& encoded) {
    return WritesFile() || DecodeJpegMemory(encoded.bytes.get(), size_t(encoded.size), m_options.work) ? 1 : 0;
}

int32_t CJpegOptimize::EncodeToMemory(const Bitmap32* source, Bitmap32* output, int32_t quality, int32_t useTuned,
                                      int32_t decodeBack) {
    Encoded encoded;
    if (!output || !EncodeImage(source, quality, useTuned, &encoded))
        return 0;
    if (decodeBack && !DecodeJpegMemory(encoded.bytes.get(), size_t(encoded.size), output))
        return 0;
    return encoded.size;
}

bool CJpegOptimize::SizePolicyFollows() const {
    return m_options.sizePolicy != kJpegPolicyFixed && int64_t(m_nEncodedSize) > int64_t(m_options.targetKB) * 1024;
}

Bitmap32* CJpegOptimize::Prepared() const { return m_bSourcePrepared ? m_options.source : m_options.work; }

bool CJpegOptimize::WritesFile() const {
    return m_options.path[0] && (m_options.outputFlags & kJpegWriteFile) && !(m_options.outputFlags & kJpegEncodeOnly);
}

int32_t CJpegOptimize::EncodeFirst() { return EncodeFirst(true); }

int32_t CJpegOptimize::EncodeFirst(bool decode) {
    const Bitmap32* prepared = Prepared();
    const int32_t q = m_options.quality;
    Encoded standard, tuned;
    m_nEncodedSize = EncodeImage(prepared, q, 0, &standard);
    if (m_nEncodedSize == 0)
        return 0;
    m_nTableVariant = 1;
    Encoded* kept = &standard;
    if (m_options.tunedTable) {
        if (CancelRequested()) {
            m_kept = std::move(standard);
            return 1;  // the work picture keeps the prepared picture
        }
        const int32_t tunedSize = EncodeImage(prepared, q, 1, &tuned);
        if (tunedSize == 0)
            return 0;
        if (tunedSize < m_nEncodedSize) {
            m_nEncodedSize = tunedSize;
            m_nTableVariant = 0;
            kept = &tuned;
        }
    }
    m_kept = std::move(*kept);
    // A size policy that follows decodes its own result: decoding this one
    // would only be thrown away.
    return !decode || SizePolicyFollows() || DecodeBack(m_kept);
}

int32_t CJpegOptimize::ShrinkToSize(Bitmap32* picture) {
    // Under 1 KB no picture fits: the loop would never end.
    if (m_options.targetKB < 1)
        return 0;
    const int64_t limit = int64_t(m_options.targetKB * 1024.0 * kShrinkMargin);
    OwnedBitmap64 linear;
    if (!linear.FromBitmap32(m_options.source, kColourModeSrgb))
        return 0;
    int64_t previous = m_nEncodedSize;
    m_nTableVariant = 1;
    // Every pass starts from the size of the last encode: at first the prepared picture's.
    uint32_t width = Prepared()->width, height = Prepared()->height;
    while (true) {
        const double d = std::min(std::sqrt(double(limit) / double(m_nEncodedSize)), kShrinkMargin);
        const int64_t w = int64_t(width * d + 0.5), h = int64_t(height * d + 0.5);
        // A side would vanish: the last encode is what gets written.
        if (w < 1 || h < 1)
            break;
        if (!Reduce(&linear, w, h, picture))
            return 0;
        width = picture->width;
        height = picture->height;
        const int32_t size = EncodeImage(picture, m_options.quality, 0, &m_kept);
        if (size == 0 || !DecodeBack(m_kept))
            return 0;
        m_nEncodedSize = size;
        // Below the smallest file the encoder can make, the size stops falling.
        if (size < limit || size >= previous)
            break;
        previous = size;
    }
    SetProgress(100);
    return 1;
}

int32_t CJpegOptimize::SearchQuality(Bitmap32* picture) {
    const int32_t tuned = m_options.tunedTable && m_nTableVariant == 0 ? 1 : 0;
    Search search;
    return SearchTrials(picture, tuned, &search, nullptr) && FinishSearch(picture, tuned, &search);
}

int32_t CJpegOptimize::SearchTrials(const Bitmap32* picture, int32_t tuned, Search* search,
                                    const std::atomic<bool>* stop) {
    const int64_t target = int64_t(m_options.targetKB) * 1024;
    Encoded trial;
    int32_t hi = m_options.quality, lo = 0, m = hi / 2;
    while (true) {
        if (m > 0 && m == lo)
            break;  // already encoded, and it fitted
        if (stop && stop->load())
            return 0;
        const int32_t size = EncodeImage(picture, m, tuned, &trial);
        if (size == 0)
            return 0;
        if (size > target) {
            hi = m;
            if (m < 1)
                break;
        } else {
            if (m >= search->quality) {
                search->quality = m;
                std::swap(search->best, trial);
            }
            if (m >= hi - 1)
                break;
            lo = m;
        }
        SetProgress((lo - hi + 100) / 5 + 80);
        m = (lo + hi) / 2;
    }
    search->done = 1;
    return 1;
}

int32_t CJpegOptimize::FinishSearch(const Bitmap32* picture, int32_t tuned, Search* search) {
    if (!search->done)
        return 0;
    Encoded& best = search->best;
    if (!best.bytes && !EncodeImage(picture, search->quality, tuned, &best))
        best.size = 0;
    m_nEncodedSize = best.size;
    if (best.size > 0 && DecodeBack(best)) {
        m_nChosenQuality = search->quality;
        m_kept = std::move(best);
    }
    SetProgress(100);
    return 1;
}

int32_t CJpegOptimize::EncodeFirstWithEarlySearch(Search* search) {
    // Both read the prepared picture; the work picture takes a decoded result
    // only once the trials have stopped.
    const Bitmap32* prepared = Prepared();
    std::atomic<bool> stop{false};
    plat::CThread helper;
    const bool started = helper.Start([&] { SearchTrials(prepared, 0, search, &stop); });
    const int32_t first = EncodeFirst(false);
    if (!first || !SizePolicyFollows())
        stop = true;
    if (started)
        helper.Join();
    else if (first && SizePolicyFollows())
        SearchTrials(prepared, 0, search, nullptr);
    return first && (SizePolicyFollows() || DecodeBack(m_kept));
}

int32_t CJpegOptimize::WriteFile(Bitmap32* picture) {
    if (!WritesFile())
        return 1;
    // The save's quality and table; the save goes no lower than quality 2,
    // where the quality search may have ended at 1.
    const int32_t q = JpegSaveQuality(JpegQualityCode(m_nChosenQuality > 0 ? m_nChosenQuality : m_options.quality,
                                                      m_options.chromaMode));
    const int32_t tuned = m_options.tunedTable && m_nTableVariant == 0 ? 1 : 0;
    if ((m_kept.size == 0 || m_kept.quality != q || m_kept.tuned != tuned) && !EncodeImage(picture, q, tuned, &m_kept))
        return 0;
    errno = 0;
    if (SaveJpegBytes(m_options.path, m_kept.bytes.get(), size_t(m_kept.size)))
        return 1;
    const int cause = errno;
    m_writeError = "Can't write the file";
    if (cause != 0)
        m_writeError += std::string(": ") + std::strerror(cause);
    return 0;
}
