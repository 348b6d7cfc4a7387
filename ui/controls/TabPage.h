// The tab page: the base of every page a tab frame or a vertical frame holds.
// It renders its title once, when it is created: a text, or a picture from
// the skin folder named by an "icon:[file]" prefix, followed by a text.
#pragma once

#include <cstdint>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

// Kind bits of a page's flags word, read by the pages' users; the frames test none.
constexpr uint32_t kPageDocument = 0x200;
constexpr uint32_t kPageOperation = 0x400;
constexpr uint32_t kPageFilter = 0x800;
constexpr uint32_t kPageAlbum = 0xC000;

class CSTabPage : public CMessageSprite {
public:
    static constexpr size_t kTitleUnits = 32;
    static constexpr int32_t kTitleTextHeight = 14;
    static constexpr int32_t kTitleMaxWidth = 168;

    explicit CSTabPage(const char16_t* title = nullptr);
    ~CSTabPage() override;

    // The steps of CSprite::Create, then the title; false when any fails.
    virtual bool Create(CSprite* parent, CRenderWindow* window, int32_t id, const plat::Rect& rect, int32_t layer);
    virtual void OnDeactivate() {}
    // False refuses to be shown.
    virtual bool OnActivate() { return true; }
    void Release(int32_t flag) override;

    bool RenderTitle();
    const char16_t* Title() const { return m_szTitle; }
    // The flat colour of the skin of the tab frame the page stands in, opaque;
    // the skin's grey 64 outside a tab frame. The main window's tab frame
    // composes only the tiles at its border, so a page paints this wherever its
    // children leave it uncovered or show through.
    uint32_t BackgroundColour() const;

    Bitmap32 m_titleImage;  // read by the frames' Draw under their locks
    char16_t m_szTitle[kTitleUnits] = {};
};
