// The HDR merge dialog: two or three aligned exposures of one scene, handed in
// by the album's merge command, are merged into one picture while the filter
// preview shows the result. The shadow, middle and highlight weights are held
// at a sum of 100; the enhancement and the radius shape the merge. The dialog
// keeps its own one-layer document, made from the reference exposure (the
// darker of two, the middle of three); OK leaves the merged picture in it.
//
// User-interface thread; the merge runs on the algorithm thread, reading the
// sources and the block, which change only while it is idle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "enlarger/FilterDialog.h"
#include "filters/ExposureAlign.h"
#include "filters/HDRMerge.h"
#include "imagecore/Document.h"

class CSliderSprite;

struct HdrSource {
    static constexpr size_t kPathUnits = 1024;
    static constexpr size_t kNameUnits = 256;
    char16_t path[kPathUnits] = {};
    char16_t name[kNameUnits] = {};
    std::unique_ptr<OwnedBitmap64> pixels;
    uint8_t brightness = 0;  // the sort key
    MergeSourceRecord alignment;
};

class CHDRDialog : public CFilterDialog {
public:
    static constexpr int32_t kTemplateId = 190;
    enum : int32_t { kShadow = 1141, kMiddle = 1204, kHighlight = 1203, kEnhance = 1205, kRadius = 1130 };

    CHDRDialog();
    ~CHDRDialog() override;

    // Loads one exposure in the working space; false (nothing kept) when the
    // file cannot be read.
    bool AddSource(const char16_t* path, const char16_t* name, uint8_t brightness, const MergeSourceRecord& alignment);

    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void StartRun() override;
    CZKDoc* GetDocument() override { return &m_document; }

    // The document's only layer: a copy of the source's pixels.
    bool BuildDocument(const HdrSource& source);
    // The other weights follow the moved one so that the three add up to 100.
    void BalanceWeights(const CSliderSprite* moved);

    CZKDoc m_document;
    std::vector<HdrSource> m_sources;
    CHDRMerge m_merge;
    // What StartRun hands to the algorithm thread; tests put a recorder here.
    CAlgorithm* m_pOperation = &m_merge;
    HdrSource* m_pBright = nullptr;
    HdrSource* m_pMiddle = nullptr;
    HdrSource* m_pDark = nullptr;
    HDRMergeParams m_params;
    CSliderSprite* m_pShadow = nullptr;
    CSliderSprite* m_pMiddleSlider = nullptr;
    CSliderSprite* m_pHighlight = nullptr;
    CSliderSprite* m_pEnhance = nullptr;
    CSliderSprite* m_pRadius = nullptr;
};
