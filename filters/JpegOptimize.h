// The JPEG file-size optimiser: turns an 8-bit picture into a JPEG file under
// a set of options. It may reduce the picture, smooth it, remove blocking in
// the luma, try a luminance table tuned to the picture, choose the chroma
// subsampling, and then write at a fixed quality or fit a target size by
// shrinking the picture or searching the quality. Trials are encoded in
// memory; the file receives the bytes of the encode the policy chose, once, at
// the end. Only a run that writes no file decodes that encode back into the
// work picture (the JPEG save dialog's preview shows it); a run that writes a
// file of the source as it is (its size, no smoothing, deblocking or tuned
// table) encodes the source itself and leaves the work picture alone.
//
// Run works on the calling thread: the algorithm thread for a batch, the
// user-interface thread for the save dialogs. It honours a cancel only on the
// algorithm thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/Algorithm.h"
#include "imagecore/PixelRecords.h"

// Chroma modes.
constexpr uint8_t kJpegChromaSubsampled = 0;  // standard 4:2:0
constexpr uint8_t kJpegChromaFull = 1;        // no subsampling
constexpr uint8_t kJpegChromaAuto = 2;        // HasFineDetail of the source decides
// Size modes of the reduction.
constexpr uint8_t kJpegSizeWidth = 1;
constexpr uint8_t kJpegSizeHeight = 2;
constexpr uint8_t kJpegSizeLongSide = 3;
constexpr uint8_t kJpegSizeArea = 4;  // a pixel count
// Size policies.
constexpr uint8_t kJpegPolicyFixed = 0;   // the options' quality
constexpr uint8_t kJpegPolicyShrink = 1;  // reduce the picture until it fits
constexpr uint8_t kJpegPolicySearch = 2;  // search the quality that fits
// Output flags.
constexpr uint8_t kJpegWriteFile = 2;
constexpr uint8_t kJpegEncodeOnly = 4;  // wins over kJpegWriteFile

// The options; the option part of a stored JPEG preset, so a file format.
// The pointers mean nothing in a stored preset.
struct JpegSaveOptions {
    uint8_t version = 2;
    uint8_t reserved1[3] = {};
    int32_t quality = 0;  // 1 .. 100; 0 means 100
    uint8_t chromaMode = kJpegChromaSubsampled;
    uint8_t metadataMode = 0;  // read by the callers, not here
    uint8_t tunedTable = 0;    // also try a luminance table tuned to the picture
    uint8_t deblock = 0;
    int32_t smoothing = 0;  // percent; 0 off
    uint8_t sizeMode = 0;   // kJpegSize*; other values keep the size
    uint8_t reserved17[3] = {};
    int32_t sizeValue = 0;  // pixels, or a pixel count
    uint8_t sizePolicy = kJpegPolicyFixed;
    uint8_t reserved25[3] = {};
    int32_t targetKB = 0;  // target file size in units of 1024 bytes
    uint8_t outputFlags = 0;
    uint8_t reserved33 = 0;
    char16_t path[1024] = {};  // NUL-terminated
    uint8_t reserved2082[6] = {};
    Bitmap32* source = nullptr;  // not owned
    Bitmap32* work = nullptr;    // not owned: the prepared, then (no file written) the decoded picture
    void* extra = nullptr;       // not read here
    uint8_t tail[256] = {};
};
static_assert(sizeof(void*) == 8, "the block holds 64-bit pointers");
static_assert(sizeof(JpegSaveOptions) == 2368);
static_assert(offsetof(JpegSaveOptions, quality) == 4);
static_assert(offsetof(JpegSaveOptions, chromaMode) == 8);
static_assert(offsetof(JpegSaveOptions, metadataMode) == 9);
static_assert(offsetof(JpegSaveOptions, tunedTable) == 10);
static_assert(offsetof(JpegSaveOptions, deblock) == 11);
static_assert(offsetof(JpegSaveOptions, smoothing) == 12);
static_assert(offsetof(JpegSaveOptions, sizeMode) == 16);
static_assert(offsetof(JpegSaveOptions, sizeValue) == 20);
static_assert(offsetof(JpegSaveOptions, sizePolicy) == 24);
static_assert(offsetof(JpegSaveOptions, targetKB) == 28);
static_assert(offsetof(JpegSaveOptions, outputFlags) == 32);
static_assert(offsetof(JpegSaveOptions, path) == 34);
static_assert(offsetof(JpegSaveOptions, source) == 2088);
static_assert(offsetof(JpegSaveOptions, work) == 2096);
static_assert(offsetof(JpegSaveOptions, extra) == 2104);
static_assert(offsetof(JpegSaveOptions, tail) == 2112);

// Options may come from a stored preset: quality and smoothing are clamped to
// 0 .. 100 (quality 0 becomes 100), a policy above 2 is fixed quality. 0 when
// the path has no terminator.
int SanitiseJpegSaveOptions(JpegSaveOptions* options);

// The record keeps its path field, as stored presets hold it: a longer path
// is not cut (which would lose its extension) but refused, false with the
// field left empty and the reason in `why` (may be null).
bool SetJpegOutputPath(JpegSaveOptions* options, const std::u16string& path, std::string* why);

class CJpegOptimize : public CAlgorithm {
public:
    CJpegOptimize() = default;
    ~CJpegOptimize() override = default;

    // 1 on success, also when cancelled and when nothing was to be written;
    // 0 on failure, and the file is then not written.
    int32_t Run() override;

    // True when the picture's chroma has many sharp changes (worth keeping
    // unsubsampled). Pictures under 4 pixels a side count as detailed.
    static int32_t HasFineDetail(const Bitmap32* picture);

    // The steps of Run.
    int32_t PrepareImage();
    int32_t Smooth();
    int32_t AnalyseBlocks();
    int32_t EncodeFirst();
    // The encoded byte size, 0 on failure. The output receives the decoded
    // result when decodeBack is set, and is left alone otherwise.
    int32_t EncodeToMemory(const Bitmap32* source, Bitmap32* output, int32_t quality, int32_t useTuned,
                           int32_t decodeBack);
    // Each pass reduces the source into the picture, which is left alone when
    // no pass runs.
    int32_t ShrinkToSize(Bitmap32* picture);
    int32_t SearchQuality(Bitmap32* picture);
    // Writes the kept encode; the picture (what the policy encoded) is encoded
    // again only when the save takes another quality or table than that encode.
    int32_t WriteFile(Bitmap32* picture);
    // means: the mean magnitude of each coefficient, zigzag order.
    void BuildTunedTable(const int16_t* means);

    JpegSaveOptions m_options;
    int32_t m_nDpi = 72;  // the print resolution the file carries
    int32_t m_nTableVariant = 0;  // 0: the tuned table won; 1: the standard table
    int32_t m_nEncodedSize = 0;   // of the last encode
    int32_t m_nChosenQuality = 0; // found by the quality search; 0 none
    int32_t m_tunedTable[64] = {};  // natural order
    std::atomic<int32_t> m_nTrialEncodes{0};  // encodes of the last run, for the benchmark
    // Why the last run could not write its file, with the system's cause
    // ("Can't write the file: No space left on device"); empty when it wrote
    // the file or was not asked to. Read once the run has ended.
    std::string m_writeError;

private:
    // The bytes of one encode (a malloc block of the codec layer) and the
    // encoder quality and table they were made with.
    struct Encoded {
        std::unique_ptr<uint8_t, void (*)(void*)> bytes{nullptr, &std::free};
        int32_t size = 0;
        int32_t quality = 0;
        int32_t tuned = 0;
    };
    struct Search;
    // The encode the file receives: the last one the policy kept.
    Encoded m_kept;
    bool m_bSourcePrepared = false;  // the source serves as the prepared picture
    // EncodeFirst, which decodes the kept encode only when `decode` is set.
    int32_t EncodeFirst(bool decode);
    // The two halves of the quality search: the trials, which stop early when
    // `stop` is raised, and keeping (and without a file decoding) the best one.
    int32_t SearchTrials(const Bitmap32* picture, int32_t tuned, Search* search, const std::atomic<bool>* stop);
    int32_t FinishSearch(const Bitmap32* picture, int32_t tuned, Search* search);
    // EncodeFirst with the quality search's trials running beside it.
    int32_t EncodeFirstWithEarlySearch(Search* search);
    // Whether the first encode is too large for the target and a size policy takes over.
    bool SizePolicyFollows() const;
    // Whether the run writes a file; otherwise the kept encodes are decoded
    // back into the work picture.
    bool WritesFile() const;
    // What the encodes read: the work picture, or the source when it serves as it is.
    Bitmap32* Prepared() const;
    // One encode of the picture, straight from its rows; the bytes are kept
    // in *out. The encoded size, 0 on failure. Encodes of one picture may
    // run on several threads at once.
    int32_t EncodeImage(const Bitmap32* picture, int32_t quality, int32_t useTuned, Encoded* out);
    // Decodes an encode into the work picture unless the run writes a file. 0 on failure.
    int32_t DecodeBack(const Encoded& encoded);
    // Reduces a working-space copy of the source to width x height into out.
    int32_t Reduce(const Bitmap64* source, int64_t width, int64_t height, Bitmap32* out);
    bool CancelRequested() const;
};

// The quality code of the JPEG save for a quality (0 means 100) and a chroma
// mode: above 100 means no chroma subsampling.
int32_t JpegQualityCode(int32_t quality, uint8_t chromaMode);
