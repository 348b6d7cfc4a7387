// The about box: a borderless picture with the version and the notice, modal
// through its own message loop and the window's modal stack. Any click or key
// closes it, except in its first 200 ms (a click that opened it must not also
// close it); the start-up timer closes it as well.
//
// User-interface thread only; Draw runs on the render thread under the
// sprite's own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "imagecore/PixelRecords.h"
#include "ui/MessageSprite.h"

class CRenderWindow;

// Sprite flag: the start-up timer may close this popup.
constexpr uint32_t SF_STARTUP_CLOSABLE = 0x10000;

class CAboutSprite : public CPopupSprite {
public:
    static constexpr int32_t kId = 9999;
    static constexpr int32_t kLayer = 170;
    static constexpr uint32_t kFlags = 0x1000B;
    static constexpr uint32_t kIgnoreMs = 200;
    static constexpr uint32_t kTextColour = 0xFFC8C8C8;
    static constexpr int32_t kTextRight = 529;
    static constexpr int32_t kTextTop = 279;

    CAboutSprite();
    ~CAboutSprite() override;

    bool OnCreate() override;
    bool Draw(uint32_t now) override;
    void OnLButtonDown(plat::Point, uint32_t) override { RequestClose(); }
    void OnRButtonDown(plat::Point, uint32_t) override { RequestClose(); }
    // A second press soon after the first arrives as a double click.
    void OnLButtonDblClk(plat::Point, uint32_t) override { RequestClose(); }
    void OnChar(uint32_t, uint32_t, uint32_t) override { RequestClose(); }
    void OnKeyDown(int32_t, uint32_t, uint32_t) override { RequestClose(); }
    bool CanFocus() override { return true; }

    // Sets the close request once more than 200 ms have passed since the box opened.
    void RequestClose();
    // The start-up timer's close: at once.
    void ForceClose() { m_bCloseRequest = 1; }
    void RunModal();

    Bitmap32 m_about;
    Bitmap32 m_text;
    uint32_t m_nOpenTick = 0;
    std::atomic<int32_t> m_bCloseRequest{0};
};

// "version 3.1." and the notice for the year (0 when the time cannot be had).
std::u16string AboutText(int32_t year);

// Builds and runs the about box over the main window; returns when it closed.
void ShowAboutBox(CRenderWindow* window);

// Tick 10 of the start-up timer: closes the bottom popup of the modal stack
// when it carries SF_STARTUP_CLOSABLE (the about box). True when it did.
bool CloseStartupPopup(CRenderWindow& window);
