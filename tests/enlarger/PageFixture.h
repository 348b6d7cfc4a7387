// An enlarger page on the headless window, made from a test picture, whose
// preview starts are counted.
#pragma once

#include <memory>

#include "EnlargerFixture.h"
#include "enlarger/EnlargerPage.h"
#include "enlarger/OptionPage.h"
#include "imagecore/Layer.h"

namespace enlargertest {

class CCountingPage : public CEnlargerPage {
public:
    using CEnlargerPage::CEnlargerPage;
    using CEnlargerPage::StartOwnRun;
    void StartPreview() override {
        ++previews;
        CEnlargerPage::StartPreview();
    }
    int previews = 0;
};

// Every pixel differs: B from x, G from y.
inline void GradientPicture(Bitmap64& p, uint32_t w, uint32_t h) {
    ASSERT_TRUE(p.Create(w, h));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint16_t* px = p.Row(y) + size_t(x) * 4;
            px[0] = uint16_t(x * 61 % 65536);
            px[1] = uint16_t(y * 97 % 65536);
            px[2] = 30000;
            px[3] = 65535;
        }
}

class PageFixture : public EnlargerFixture {
protected:
    void TearDown() override {
        ClosePageNow();
        EnlargerFixture::TearDown();
    }
    // A page of a w x h picture, its first preview shown; later previews
    // with method 3 (bicubic, no network) unless told.
    bool MakePage(uint32_t w, uint32_t h, int32_t mode = 0, uint16_t method = kAdvResizeBicubic) {
        page = std::make_unique<CCountingPage>(u"test");
        page->SetPageMode(mode);
        page->m_options.method = method;
        OwnedBitmap64 picture;
        GradientPicture(picture, w, h);
        EXPECT_TRUE(page->m_doc.AddLayer(&picture, u"", -1));
        const bool created = page->Create(nullptr, window.get(), 7, plat::Rect{0, 40, 1000, 700}, 1);
        if (created) {
            window->AddTopLevelSprite(page.get());
            // Later previews use the method the test asked for.
            Settle();
            if (page->m_pOptionPage)
                page->m_pOptionPage->m_nMethod = method;
            page->m_options.method = method;
        }
        return created;
    }
    // The page's runs (a restarted one too) end and their messages are handled.
    void Settle() {
        for (int i = 0; i < 50; ++i) {
            theAlgorithmThread.WaitWhileBusy();
            driver->Frames(1);
            if (!theAlgorithmThread.m_bBusy && (!page || !page->m_bRunning))
                break;
        }
    }
    void ClosePageNow() {
        if (!page)
            return;
        page->CanClose();
        theAlgorithmThread.WaitWhileBusy();
        window->RemoveTopLevelSprite(page.get());
        page->Release(1);
        page.reset();
    }
    void Send(CSprite* to, uint32_t code, int64_t word, int64_t result = 1) {
        SpriteMessage m{};
        m.code = code;
        m.wparam = uint64_t(word);
        m.lparam = result;
        static_cast<CMessageSprite*>(to)->OnSpriteMessage(&m);
    }

    std::unique_ptr<CCountingPage> page;
};

}  // namespace enlargertest
