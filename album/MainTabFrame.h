// The main window's tab strip: the album first, then one tab per opened
// picture. Wider tabs, a "Go Album" button while the album tab has scrolled
// out of sight, a close button over document tabs, and the drop rule: files
// dropped on the tab titles open as picture tabs, drops on a page go to it.
//
// User-interface thread, like the tab frame.
#pragma once

#include "imagecore/PixelRecords.h"
#include "ui/controls/Button.h"
#include "ui/controls/TabFrame.h"

class CSMainTabFrame : public CSTabFrame {
public:
    static constexpr int32_t kGoAlbumId = 10;
    static constexpr int32_t kCloseId = 11;
    static constexpr int32_t kTabExtra = 65;
    static constexpr int32_t kStripLeft = 150;
    static constexpr int32_t kStripRightMargin = 50;

    CSMainTabFrame() = default;

    bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer) override;
    bool OnCreate() override;
    void SetRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool HasContentIn(const plat::Rect& rect) override;
    void Release(int32_t flag) override;
    void OnMouseMove(plat::Point point, uint32_t flags) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    int32_t OnDropFiles(plat::Point point, const plat::DropFiles* drop) override;
    const Bitmap32* GetBackground() override { return &m_background; }
    bool SelectPage(CSTabPage* page, bool force) override;
    void GetTabExtent(int32_t index, int32_t* left, int32_t* right) override;
    void UpdateScrollButtons() override;

    // Closing a tab with the album and two or more others open returns to the album.
    void RemovePage(CSTabPage* page) override;

    OwnedBitmap32 m_background;
    CSButton m_goAlbum;
    CSButton m_close;
    int32_t m_bGoAlbum = 1;
};
