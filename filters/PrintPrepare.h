// Print page preparation: every print copy of a page layout rendered into a
// small raw RGB file. The photo is brought to the aspect of the copy's cell
// (cropped, fitted on white, cropped where the edges are, or carved),
// reduced to the cell's pixels and written as 8-bit sRGB. Runs on the
// algorithm thread; the batch print dialog reads the files afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Algorithm.h"
#include "filters/ContentAwareScale.h"
#include "imagecore/PixelRecords.h"

constexpr int32_t kPrintCropToFill = 0;
constexpr int32_t kPrintFitOnWhite = 1;
constexpr int32_t kPrintEdgeCrop = 2;
constexpr int32_t kPrintContentAware = 3;

struct PrintCopyItem {
    const char16_t* photoPath = nullptr;  // not owned; also the key of FindCachedPage
    char16_t renderedPath[1024] = {};     // the raw RGB file written for this copy
    int32_t cellWidth = 0;                // pixels, 300 per inch
    int32_t cellHeight = 0;
    int32_t cropMethod = kPrintEdgeCrop;
    int32_t photoIndex = 0;  // consecutive copies of one photo share it
};

class CPrintPrepare : public CAlgorithm {
public:
    CPrintPrepare() = default;
    ~CPrintPrepare() override = default;

    // Source, target and block are not used. 1 when every copy was rendered
    // or the user cancelled; 0 at the first copy that failed (m_nFailedCopy).
    int32_t Run() override;
    // The rendered file of the first copy of this photo (the same pointer,
    // or the same path ignoring case) on an a x b or b x a cell; null if none.
    const char16_t* FindCachedPage(const char16_t* photoPath, int32_t a, int32_t b) const;

    int32_t RenderCopy(int32_t index);
    int32_t BuildEdgeProfiles(const Bitmap64* photo);
    int32_t SmartCrop(const Bitmap64* photo, Bitmap64* target, int32_t width, int32_t height);

    std::vector<PrintCopyItem> m_copies;
    int32_t m_nFailedCopy = -1;
    CContentAwareScale m_scaler;
    int32_t m_nCachedIndex = -1;
    OwnedBitmap64 m_cachedPhoto;
    int32_t m_nCopyFrom = 0;
    int32_t m_nCopyTo = 0;
    std::vector<uint8_t> m_rowProfile;     // mean edge strength of every row of the cached photo
    std::vector<uint8_t> m_columnProfile;  // of every column

private:
    // Loads the copy's photo unless it is the cached one; 0 when it cannot.
    int32_t LoadPhoto(const PrintCopyItem& copy);
    void ForgetPhoto();

    std::u16string m_cachedPath;  // with the index, the key of the cached photo
    bool m_profilesBuilt = false;
};
