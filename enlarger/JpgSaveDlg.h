// The JPEG save dialog the save dialog opens from its JPEG tile: the picture
// before and after compression side by side, quality, chroma, adaptive
// table, smoothing, a size limit and a file-size policy, the resulting file
// size against the raw size, named presets (jpgsave.set), and the save.
//
// Every change re-encodes the whole picture on the algorithm thread into
// memory and decodes it into a private picture, which replaces the after
// view's image under the frame lock once the run has ended. A save runs the
// same encoder once more beside the chosen file (request 100 stays open, 101
// closes with 1 after it); the metadata and the file's replacement follow
// here, as the window's busy work.
//
// User-interface thread, except Draw (render thread, under the sprite's lock,
// reading only what OnRunDone published under the same locks).
#pragma once

#include <cstdint>
#include <string>

#include "enlarger/FilterDialog.h"
#include "enlarger/JpegPresets.h"
#include "filters/JpegOptimize.h"
#include "imagecore/StagedSave.h"
#include "ui/controls/Menu.h"

class CSButton;
class CSliderSprite;
struct CExifData;

class CJpgSaveDlg : public CFilterDialog {
public:
    static constexpr int32_t kTemplateId = 154;
    enum : int32_t {
        kSizeEdit = 1001,
        kSaveCopy = 1049,
        kPresetButton = 1052,
        kSavePreset = 1082,
        kDeletePreset = 1083,
        kQualitySlider = 1084,
        kAdjust = 1085,
        kChroma = 1086,
        kChromaTip = 1087,
        kChromaAuto = 1088,
        kTableTip = 1089,
        kExifButton = 1090,
        kTable = 1091,
        kMoreTip = 1092,
        kSmoothSlider = 1093,
        kMore = 1094,
        kSizeButton = 1095,
        kTargetEdit = 1096,
        kPolicyButton = 1097,
        kPolicyTip = 1098,
        kInfo = 1099,
        kMenuId = 1100,
    };
    // Menu commands: group = id / 100, value = id % 100. The presets take
    // 400 .. 499, so the menu lists the first 100 of them and no preset id
    // reaches the EXIF group (or the base's mask ids).
    static constexpr uint32_t kSizeGroup = 2, kPolicyGroup = 3, kPresetGroup = 4, kExifGroup = 5;
    static constexpr uint32_t kPresetMenuFirst = 400;
    static constexpr size_t kMaxMenuPresets = 100;
    // Request ids: previews 1 .. 98 in turn, saves 100 (stay) and 101 (close).
    static constexpr int32_t kPreviewRequest = 1, kLastPreviewRequest = 98;
    static constexpr int32_t kSaveCopyRequest = 100, kSaveCloseRequest = 101;

    CJpgSaveDlg();
    ~CJpgSaveDlg() override;

    bool Draw(uint32_t now) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnOK() override;
    void StartRun() override;
    void OnRunDone(int32_t requestId, int32_t result) override;
    // A save the system refused says why; other failures as the base says them.
    void ReportFailedRun(int32_t requestId) override;
    // "dlgSaveCopy": writes and stays open.
    void Apply() override;

    // The before image from the picture, the chroma guess, the raw size, the presets.
    bool PrepareSource();
    // The block from the controls (false: an entry was refused).
    bool FillOptions();
    // Save As, then the save run; false when nothing was started.
    bool SaveFile(bool close);
    std::u16string InitialSaveName() const;
    void AdjustToFileSize();
    void SavePreset();
    void DeletePreset();
    void ApplyPreset(size_t index);
    // A menu command of the five drop-downs.
    void OnMenuCommand(uint32_t id);
    // Rerun, except during a save: then the preview runs after it.
    void RerunPreview();
    void UpdateMenuCaptions();
    // The preset name back to the default; "dlgDel" disabled.
    void ResetPresetName();
    void EnableControl(int32_t id, bool enabled);
    // OK, Cancel, "Adjust to file size" and "Save copy", off while a save runs.
    void EnableRunButtons(bool enabled);

    // Set by the opener before the template is built.
    Bitmap64* m_pPicture = nullptr;
    CExifData* m_pExif = nullptr;
    const char16_t* m_pDocumentPath = nullptr;
    int32_t m_nDpi = 72;  // the print resolution the file carries

    JpegPresets m_presets;
    CJpegOptimize m_encoder;
    JpegSaveOptions m_options;
    std::u16string m_savedPath;    // the file the last finished save wrote
    std::u16string m_pendingPath;  // the file the running save writes
    CStagedSave m_staged;          // the running save, encoded beside its file until the run ends
    OwnedBitmap32 m_before;
    OwnedBitmap32 m_after;    // what the after view shows; swapped only under the frame lock
    OwnedBitmap32 m_decoded;  // the preview run's output
    OwnedBitmap32 m_saved;    // the save run's working picture
    CSButton* m_pPresetButton = nullptr;
    CSButton* m_pExifButton = nullptr;
    CSButton* m_pSizeButton = nullptr;
    CSButton* m_pPolicyButton = nullptr;
    CSliderSprite* m_pQuality = nullptr;
    CSliderSprite* m_pSmoothing = nullptr;
    uint32_t m_nChroma = 0;
    uint32_t m_nAdaptive = 0;
    uint32_t m_nMore = 0;
    uint32_t m_nSizeValue = 1024;
    uint32_t m_nTargetKB = 200;
    char16_t m_szPresetName[32] = {};
    int32_t m_nExifMode = 2;
    int32_t m_nSizeMode = 0;
    int32_t m_nPolicy = 0;
    plat::Rect m_infoRect;
    CSMenu m_menu;
    int32_t m_bEditChanged = 0;
    int32_t m_bSaving = 0;
    // The id of the newest preview started (0: none yet). Only its completion
    // is shown, whenever and in whatever order the completions arrive.
    int32_t m_nPreviewRequest = 0;
    uint64_t m_nRawSize = 0;
    // The figures of the last finished preview, for the info area (set
    // under the draw lock).
    int32_t m_bRunFinished = 0;
    uint32_t m_nLastMetadata = 0;
    int32_t m_nLastFileSize = 0;
    int32_t m_nLastQuality = 0;
    uint32_t m_nAfterWidth = 0;
    uint32_t m_nAfterHeight = 0;
    OwnedBitmap32 m_rawText;
    OwnedBitmap32 m_fileText;
    OwnedBitmap32 m_qualityText;
    OwnedBitmap32 m_sizeText;

private:
    void PopupMenu(CSButton* button);
    bool RenderInfoTexts();
    void DrawSizeInfo();
    uint32_t MetadataEstimate() const;
};
