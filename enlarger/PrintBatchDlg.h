// The batch print dialog: photos collected in a list, each with copies of
// named or custom print sizes, arranged on pages of the printable area,
// shown as a scrolling strip of pages, rendered at 300 pixels per inch by the
// print preparation on the algorithm thread and then printed page by page.
//
// Opening: the album grid's batch print command makes the dialog, adds the
// selected photos (RAW files left out, after a question) and runs it. Any
// change of photos or copies clears the arrangement, so the pages never reach
// a copy that is gone.
//
// User-interface thread; Draw on the render thread under the sprite's own
// lock, which also guards the layout and the preview values it reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enlarger/AlgorithmDialog.h"
#include "enlarger/PrintLayout.h"
#include "enlarger/PrintManage.h"
#include "enlarger/PrintPaperSizes.h"
#include "filters/PrintPrepare.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"

class CEditSprite;
class CFlatSimpleList;
class CSStaticText;

struct CopyListRow {
    uint8_t kind = 0;        // 1 a photo row, 0 a copy row
    int32_t sizeIndex = -1;  // -1 custom
    int32_t photoIndex = 0;
    double width = 0;  // inches; 0 for photo rows
    double height = 0;
};

class CBatchPrintDlg : public CAlgorithmDialog {
public:
    static constexpr int32_t kTemplateId = 185;
    enum : int32_t {
        kWidthEdit = 1001,
        kHeightEdit = 1002,
        kSizeList = 1004,
        kPreview = 1099,
        kPanelArea = 1121,
        kArrangeButton = 1193,
        kCropButton = 1194,
        kCopyList = 1195,
        kPreviousButton = 1196,
        kNextButton = 1197,
        kPageCounter = 1198,
        kPanelId = 9990,
    };
    enum : int32_t {
        kAddPhoto = 201,
        kRemoveCopy = 202,
        kAddCopy = 203,
        kAddCopyAll = 204,
        kSaveSize = 205,
        kDeleteSize = 206,
        kFullPageCopy = 207,
    };
    enum : int32_t { kIdle = 0, kPreparing = 1, kPrinting = 2 };
    static constexpr uint32_t kCropMenuFirst = 200;
    static constexpr int32_t kPageGap = 4;  // pixels between pages of the strip

    CBatchPrintDlg();
    ~CBatchPrintDlg() override;

    // Before the dialog is built: refuses RAW and unknown files and files
    // whose thumbnail cannot be made. A path already listed is added again.
    bool AddPhoto(const char16_t* path);

    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override { Print(); }
    void OnShow() override;
    void OnRunDone(int32_t requestId, int32_t result) override;

    void FillSizeList();
    void FillCopyList();
    void UpdateControls();
    void BrowsePhotos();
    void AddCopies(bool all);
    void RemoveRow();
    void SaveCustomSize();
    void DeleteSizePreset();
    void AddFullPageCopy();
    void AutoArrange();
    // Hands the copies to the print preparation.
    void Print();
    void PrintPages();
    bool PrintCopy(const ::PrintCopy& copy);

    // The named size a size-list row shows; -1 for the custom row or none.
    int32_t SizeOfRow(int32_t row) const;
    int32_t SelectedSizeRow() const;
    int32_t SelectedCopyRow() const;

    std::vector<std::unique_ptr<BatchPrintPhoto>> m_photos;
    std::vector<CopyListRow> m_rows;
    CPrintLayout m_layout;
    PaperSizePresets m_sizes;
    std::vector<int32_t> m_sizeRows;  // the named size of every size-list row after the custom one
    CPanelSprite m_panel;
    Bitmap32List m_icons;
    CSButton* m_pCropButton = nullptr;
    CFlatSimpleList* m_pSizeList = nullptr;
    CFlatSimpleList* m_pCopyList = nullptr;
    CEditSprite* m_pWidthEdit = nullptr;
    CEditSprite* m_pHeightEdit = nullptr;
    CSStaticText* m_pPageCounter = nullptr;
    CSMenu m_menu;
    CPrintManage m_print;
    CPrintPrepare m_prepare;
    int32_t m_nCropMethod = kPrintEdgeCrop;
    int32_t m_nCopyCount = 0;
    std::atomic<int32_t> m_bRedraw{0};
    int32_t m_nPagesPerView = 1;
    int32_t m_nFirstPage = 0;
    double m_fScroll = 0;
    double m_fScale = 0;
    plat::Rect m_previewRect;
    std::atomic<int32_t> m_nState{kIdle};
    int32_t m_nPrintingPage = -1;

private:
    void SetupPreview();
    bool BuildPanel();
    void ClearLayout();
    void DrawPages();
    void DrawCopy(const ::PrintCopy& copy, int32_t x, int32_t y, int32_t strength);
    void SetEnabled(int32_t controlId, bool enabled);
    bool ReadCustomSize(double& w, double& h) const;
    void ShowCropMenu();
    void UpdateCropCaption();
};
