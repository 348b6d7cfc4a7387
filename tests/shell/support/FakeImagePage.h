// A picture page for the shell's tests: it stands in for the enlarger's page
// (the filter-page kind), records what the shell gives it and answers its
// close question from a flag. Registered as the image-page factory for the
// life of a CFakePageFactory.
#pragma once

#include <string>
#include <vector>

#include "imagecore/Document.h"
#include "shell/ImagePage.h"
#include "ui/controls/TabPage.h"

namespace shelltest {

class CFakeImagePage : public CSTabPage, public IImagePage {
public:
    explicit CFakeImagePage(const char16_t* title) : CSTabPage(title) { m_nFlags |= kPageFilter; }

    CSTabPage* TabPage() override { return this; }
    CZKDoc* PageDocument() override { return &doc; }
    void SetPageMode(int32_t m) override { mode = m; }
    void ReadPageExif(const char16_t* path) override { exifPath = path; }
    int32_t QueryClose() override {
        ++closeQuestions;
        return allowClose;
    }

    static inline int32_t allowClose = 1;
    CZKDoc doc;
    int32_t mode = -1;
    std::u16string exifPath;
    int closeQuestions = 0;
};

class CFakePageFactory {
public:
    CFakePageFactory() { previous_ = RegisterImagePageFactory(&Make); }
    ~CFakePageFactory() {
        RegisterImagePageFactory(previous_);
        CFakeImagePage::allowClose = 1;
    }
    static IImagePage* Make(const char16_t* title) { return new CFakeImagePage(title); }

private:
    ImagePageFactory previous_ = nullptr;
};

}  // namespace shelltest
