/*
 * Builds the size and option frames of an enlarger page and connects them to it. Each frame gets
 * its own adapter object, through which it reads the page's pictures and reports target sizes,
 * changed settings and crops. The option frame's settings are copied into the page's options at
 * creation and before each preview that a frame requests.
 */
#include "enlarger/EnlargerFrames.h"

#include <memory>

#include "enlarger/KeyText.h"
#include "enlarger/OptionPage.h"
#include "enlarger/SizePage.h"

namespace {

// The page as its frames see it.
class CPageFrameOwner : public CEnlargerFrameOwner {
public:
    explicit CPageFrameOwner(CEnlargerPage& page) : page_(page) {}

    Bitmap64* FrameCurrentSource() override { return page_.CurrentSource(); }
    Bitmap64* FrameLayerPixels() override { return page_.LayerPixels(); }
    std::u16string FrameDocumentPath() override { return page_.m_doc.path; }
    void FrameTargetSize(int32_t width, int32_t height) override { page_.m_view.SetTargetSize(width, height); }
    void FrameRequestPreview() override {
        // Every run reads the page's options, so they follow each change.
        page_.m_options = OptionFrameSettings(page_);
        page_.RequestPreview();
    }
    // ApplyCrop cuts the rectangle to the layer, so the size frame is given the sides of the
    // resulting source and not those of the rectangle.
    void FrameApplyCrop(const plat::Rect& crop) override {
        page_.ApplyCrop(crop);
        if (const Bitmap64* source = page_.CurrentSource())
            ResetSizeFrameAfterCrop(page_, int32_t(source->width), int32_t(source->height));
    }

private:
    CEnlargerPage& page_;
};

// The frame stays with the unique_ptr until the column has accepted it, so a refusal deletes it
// here; after that, release hands it over. The frame keeps its adapter alive itself, which makes
// m_pOwner valid as long as the frame.
template <typename Frame>
Frame* AddFrame(CEnlargerPage& page, const char16_t* titleKey, int32_t priority, int32_t height) {
    char16_t title[CSTabPage::kTitleUnits];
    CopyStringEllipsis(title, CSTabPage::kTitleUnits, KeyText(titleKey));
    auto frame = std::make_unique<Frame>(title);
    frame->m_ownerKeep = std::make_unique<CPageFrameOwner>(page);
    frame->m_pOwner = frame->m_ownerKeep.get();
    frame->m_bOwned = 1;  // the column deletes it with its children
    if (page.m_frames.AddFrame(frame.get(), priority, height) < 0)
        return nullptr;
    return frame.release();
}

}  // namespace

bool CreateEnlargerFrames(CEnlargerPage& page) {
    page.m_pSizePage = AddFrame<CImageSizePage>(page, TextKey(u"ImageSizePage"), 1, 180);
    if (!page.m_pSizePage)
        return false;
    page.m_pOptionPage = AddFrame<COptionPage>(page, TextKey(u"OptionPage"), 5, 400);
    if (!page.m_pOptionPage)
        return false;
    page.m_options = OptionFrameSettings(page);
    return true;
}

EnlargeOptions OptionFrameSettings(const CEnlargerPage& page) {
    EnlargeOptions options = page.m_options;
    // Settings without a control in the frame keep the page's values.
    if (const COptionPage* frame = page.m_pOptionPage) {
        options.method = uint16_t(frame->Method());
        options.noiseReduction = frame->NoiseReduction();
        options.grain = frame->Grain();
    }
    return options;
}

void ResetSizeFrameAfterCrop(CEnlargerPage& page, int32_t width, int32_t height) {
    if (page.m_pSizePage)
        page.m_pSizePage->ResetSizes(width, height);
}
