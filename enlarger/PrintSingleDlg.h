// The single print dialog: the enlarged picture on one page. After the
// printer choice it shows the printable area with the picture placed on it;
// the user sets the print width or height in inches (the other follows the
// picture, neither beyond filling the printable area) and the placement, and
// OK prints at 300 pixels per inch of print size.
//
// Opening: construct, fill m_picture with the 8-bit picture, set m_pSource
// to the 16-bit one, CreateFromTemplate(184), RunModal: 1 after OK, 2 after
// Cancel, 0 when the printer choice was cancelled (the dialog never shows).
//
// User-interface thread; Draw on the render thread under the sprite's lock,
// which guards the sizes and placements it reads.
#pragma once

#include <cstdint>

#include "enlarger/PrintManage.h"
#include "imagecore/PixelRecords.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Menu.h"

class CEditSprite;

class CSinglePrintDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 184;
    enum : int32_t { kWidthEdit = 1001, kHeightEdit = 1002, kHorizontalButton = 1192, kVerticalButton = 1193 };
    enum : int32_t { kPreview = 1099 };
    enum : uint32_t { kLeft = 200, kVerticalTop = 300 };
    enum : int32_t { kApplyHeight = 0, kApplyWidth = 1, kApplyBoth = 2 };

    CSinglePrintDlg();
    ~CSinglePrintDlg() override;

    bool Draw(uint32_t now) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void OnShow() override;

    // Clamps and cuts the sizes to two decimals and rewrites the edits the
    // mode names.
    void ApplySize(int32_t mode);
    void OnSizeEdited(bool width);
    void SetPlacement(bool horizontal, int32_t value);
    // The device rectangle of the current sizes and placements.
    plat::Rect DeviceRect() const;
    // The paper's rectangle inside the preview area, aspect kept.
    plat::Rect PaperRect() const;
    // Sends the picture (reduced to 300 ppi where it is larger) to a page.
    void PrintPicture();

    OwnedBitmap32 m_picture;
    const Bitmap64* m_pSource = nullptr;
    CPrintManage m_print;
    CSButton* m_pHorizontalButton = nullptr;
    CSButton* m_pVerticalButton = nullptr;
    CEditSprite* m_pWidthEdit = nullptr;
    CEditSprite* m_pHeightEdit = nullptr;
    double m_fPrintWidth = 0;
    double m_fPrintHeight = 0;
    double m_fPaperWidth = 0;
    double m_fPaperHeight = 0;
    double m_fMaxWidth = 0;
    double m_fMaxHeight = 0;
    plat::Rect m_previewRect;
    plat::Rect m_deviceRect;
    CSMenu m_menu;
    int32_t m_nHorizontal = 1;
    int32_t m_nVertical = 1;

private:
    void UpdateCaptions();
    void ShowMenu(bool horizontal);
};

// Reads an edit's number (at most 32 characters); false when it is none.
bool ReadEditNumber(const CEditSprite* edit, double& value);
// The placement of one side: 0 start, 1 centre, 2 end.
double PlacementOffset(int32_t placement, double paper, double print);
