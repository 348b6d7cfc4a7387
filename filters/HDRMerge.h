// Merge of two or three aligned exposures of one scene into one 16-bit
// picture: the blurred luminance of a base exposure picks, through two
// ramps, how much each source counts at every pixel; the sources are sampled
// through their alignments and averaged, and the result gets an automatic
// contrast stretch. Runs on the algorithm thread; the sources, the base and
// the block must not change meanwhile. Rows are merged in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/Algorithm.h"
#include "filters/ExposureAlign.h"
#include "imagecore/PixelRecords.h"

// The block of CHDRMerge, built in memory by the HDR dialog (no size word).
// Source 0 (dark) dominates where the base is bright, source 2 (bright)
// where it is dark.
struct HDRMergeParams {
    int32_t sourceCount = 2;        // 3, or anything else for two sources
    Bitmap64* dark = nullptr;       // source 0
    Bitmap64* middle = nullptr;     // source 1, three sources only
    Bitmap64* bright = nullptr;     // source 2
    Bitmap64* base = nullptr;       // its luminance picks the weights; the source's size
    int32_t enhancement = 0;        // steepness of the ramps
    int32_t highlightWeight = 0;    // offset of the first ramp
    int32_t middleWeight = 0;       // the dialog's own, not read
    int32_t shadowWeight = 0;       // offset of the second ramp
    MergeSourceRecord darkAlign;    // maps a merged pixel into its source
    MergeSourceRecord middleAlign;
    MergeSourceRecord brightAlign;
    int32_t radius = 0;             // blur of the luminance in pixels; below 1: none
};
static_assert(sizeof(void*) == 8, "the block holds 64-bit pointers");
static_assert(offsetof(HDRMergeParams, dark) == 8);
static_assert(offsetof(HDRMergeParams, base) == 32);
static_assert(offsetof(HDRMergeParams, enhancement) == 40);
static_assert(offsetof(HDRMergeParams, shadowWeight) == 52);
static_assert(offsetof(HDRMergeParams, darkAlign) == 56);
static_assert(offsetof(HDRMergeParams, middleAlign) == 128);
static_assert(offsetof(HDRMergeParams, brightAlign) == 200);
static_assert(offsetof(HDRMergeParams, radius) == 272);
static_assert(sizeof(HDRMergeParams) == 280);

// The three alignments become the identity (flag 1, weight 256, factor 1);
// nothing else of the block changes.
void InitHDRMergeParams(HDRMergeParams* block);

class CHDRMerge : public CAlgorithm {
public:
    CHDRMerge() { InitHDRMergeParams(&m_params); }
    ~CHDRMerge() override { ReleasePixels(&m_luminance); }

    // Source: the picture whose size and alpha the result takes; target: the
    // result. 1 on success; 0 when the source has no pixels, the base or a
    // used source is missing, the base's size is not the source's, or memory
    // runs out.
    int32_t Run() override;

    // The steps of Run, after the block copy.
    // The two ramps over every luminance value.
    int32_t BuildRamps();
    // The base's grey level, blurred by the radius, as 16-bit linear luminance.
    int32_t BuildLuminancePlane();
    // The weighted average into the target (already a copy of the source).
    void MergeSources(Bitmap64* target);

    HDRMergeParams m_params;
    Plane16 m_luminance;  // kept after the run
    std::unique_ptr<uint8_t[]> m_ramp1;  // 65536 entries each
    std::unique_ptr<uint8_t[]> m_ramp2;
};
