// The stereo merge dialog: a left and a right photo of the same size are
// aligned around a point (the centre first, then wherever the user clicks in
// the preview), shown as a red and blue anaglyph or side by side, can be
// swapped, and are saved as one MPO file (imagecore/MpoFile.h) holding the
// overlapping regions of both pictures.
//
// User-interface thread; Draw runs on the render thread under the dialog's
// lock, under which the preview picture is replaced.
#pragma once

#include <cstdint>
#include <string>

#include "imagecore/PixelRecords.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Panel.h"

class C3DMergeDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 203;
    enum : int32_t { kBarControl = 1121, kPreviewControl = 1099, kBarId = 999 };
    enum : int32_t { kSwapItem = 101, kSideBySideItem = 102, kRedBlueItem = 103, kAlignLabel = 104 };
    enum : int32_t { kSideBySide = 0, kRedBlue = 1 };
    static constexpr int32_t kIconCell = 24;
    static constexpr size_t kPathUnits = 1024;
    static constexpr int32_t kJpegQuality = 92;

    C3DMergeDlg();
    ~C3DMergeDlg() override;

    // Loads the pair, aligns it on the centre and proposes "<left>.mpo" beside
    // the left photo. False when either cannot be read or their sizes differ.
    bool LoadPair(const char16_t* leftPath, const char16_t* rightPath);
    // The offset that best matches the patch of the left picture in the right
    // one; the patch is kept inside the left picture, and a picture smaller
    // than the patch keeps the offset it has.
    void FindOffset();
    // The shown region and the preview picture for the offset and the mode.
    void BuildPreview();
    // The shown regions as one MPO file at `path`, written atomically: a
    // failure leaves a file already there untouched.
    bool WriteMpo(const char16_t* path);
    void UpdateModeButtons();
    // Where a click re-aligns: the target less a tenth of its size on each side.
    plat::Rect ClickArea() const;

    bool Draw(uint32_t now) override;
    bool OnSetCursor(plat::Point point) override;
    void OnLButtonDown(plat::Point point, uint32_t flags) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    // "Save MPO file": asks for the name and writes; a failed write is shown
    // and the dialog stays open.
    void OnOK() override;

    OwnedBitmap32 m_pictures[2];
    OwnedBitmap32 m_preview;
    Bitmap32* m_pLeft = nullptr;
    Bitmap32* m_pRight = nullptr;
    CPanelSprite m_bar;
    Bitmap32List m_icons;
    plat::Rect m_previewArea;  // dialog coordinates
    plat::Rect m_target;       // where the preview lies, dialog coordinates
    plat::Rect m_shown;        // the region of the left picture shown
    plat::Rect m_patch;        // compared during alignment, left picture
    int32_t m_nMargin = 4;
    int32_t m_nDx = 0;  // right (x + dx, y + dy) matches left (x, y)
    int32_t m_nDy = 0;
    int32_t m_nMode = kRedBlue;
    char16_t m_szOutput[kPathUnits] = {};
    // The template of the MP segments: the program's basic folder.
    std::u16string m_templatePath;
};

// A JPEG (quality 92) of the region of the picture; a malloc block of `size`
// bytes that the caller frees, or null.
uint8_t* EncodeJpegRegion(const Bitmap32* picture, const plat::Rect& region, int32_t* size);
