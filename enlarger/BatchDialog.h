// The batch conversion dialog: a list of photo files converted in one run.
// Each file is opened, resized or enlarged by a one-step scheme on the
// algorithm thread, and written as JPEG (with a JPEG preset), BMP or PNG
// under a name made from the source name, a running number and an affix,
// into one output folder, the source folder, or over the source. The steps
// are chained from the completion messages; a strip shows the total
// percentage and the thumbnails of the photos done so far.
//
// A target that already exists (the source itself, an earlier output, a
// second source of the same name) is asked about once per run, naming the
// file and saying that Yes holds for the rest of the run. An output folder
// that is missing, or any folder the files go to that takes no files, stops
// Go! before anything runs. A single
// file's failure (a damaged file among them: it is not converted) marks it
// failed and the run goes on. PNG output keeps the picture's transparency,
// and every output that can carry EXIF gets its source's: it is written over
// its target only with the metadata in it, so a disk too full for the
// metadata leaves the target as it was and the file failed.
//
// User-interface thread, except Draw and DrawProgress (render thread, under
// the frame lock, which also guards the entries' thumbnails).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "enlarger/AlgorithmDialog.h"
#include "enlarger/JpegPresets.h"
#include "filters/AutomationScheme.h"
#include "filters/JpegOptimize.h"
#include "filters/SchemeSteps.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFormats.h"
#include "imagecore/StagedSave.h"
#include "ui/controls/Menu.h"
#include "ui/controls/Panel.h"

class CFlatSimpleList;

struct BatchFileEntry {
    char16_t displayName[64] = {};
    char16_t path[1024] = {};
    OwnedBitmap32 thumbnail;
    Bitmap64* picture = nullptr;  // the dialog's source picture once loaded
    int32_t schemeSkip = 0;
    int32_t state = 0;  // 0 waiting, 1 running, 2 done, -1 failed
    int32_t raw = 0;
};

// How output names are made.
struct BatchNaming {
    int32_t sourceName = 1;    // keep the source file name
    int32_t number = 0;        // add the index, "%03d"
    int32_t sourceFolder = 0;  // write beside the source
    int32_t prefix = 0;        // the affix goes first (else last)
    std::u16string affix;
    std::u16string folder;     // the output folder
};
// The output path of the source at `index` with the extension (".jpg").
std::u16string BatchOutputPath(const BatchNaming& naming, const char16_t* source, size_t index,
                               const char16_t* extension);
// The display name of a path: the name without extension, cut to 37
// characters plus ".." when longer than 38, then the extension.
void BatchDisplayName(const char16_t* path, char16_t* out, size_t units);

class CBatchDlg : public CAlgorithmDialog {
public:
    static constexpr int32_t kTemplate = 183;
    // Controls.
    static constexpr int32_t kList = 1004, kPanelPlace = 1121, kResizeValue = 1228, kResizeModeButton = 1229,
                             kAlgorithmButton = 1235, kNoiseCheck = 1161, kGrainSlider = 1230, kOverSource = 1173,
                             kFormatButton = 1174, kPresetButton = 1052, kPresetTip = 1176, kFolderEdit = 1001,
                             kFolderButton = 1148, kSourceFolder = 1187, kSourceName = 1183, kNumber = 1178,
                             kAffixEdit = 1179, kAffixButton = 1180, kStrip = 1186;
    // Scheme commands no control sends.
    static constexpr int32_t kLoadScheme = 1185, kSchemeTip = 1188, kDropScheme = 1189;
    static constexpr int32_t kPanelId = 9990, kAddItem = 9991, kRemoveItem = 9992;
    static constexpr int32_t kMenuId = 100;

    CBatchDlg();
    ~CBatchDlg() override;

    bool Draw(uint32_t now) override;
    void Release(int32_t flag) override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override;
    void OnShow() override;
    void OnRunDone(int32_t requestId, int32_t result) override;
    void DrawProgress() override;

    // Appends a file unless the exact path is listed; false when not added.
    bool AddFile(const char16_t* path);
    void ProcessFrom(size_t index);
    // The file into the source picture; `report` tells a picture read only
    // in part (damaged) from a whole one.
    bool LoadSource(BatchFileEntry& entry, ImageLoadReport* report = nullptr);
    void SaveResult(size_t index);
    void RefreshControls();
    void RebuildList();
    // The one-step scheme from the settings; false (with the message shown) for a refused value.
    bool BuildScheme();
    // Whether every folder the files go to (the output folder, the source
    // folders) is one that takes new files; false with the message shown.
    bool CheckOutputFolders();
    BatchNaming Naming() const;
    // Where the file at the index is written, and as what.
    std::u16string TargetPath(size_t index, ImageFileType& type) const;

    // --- fields ---
    std::unique_ptr<SchemeStepList> m_pScheme;
    BatchResizeChoice m_choice;  // what the scheme of the run was built from
    std::vector<std::unique_ptr<BatchFileEntry>> m_files;
    uint32_t m_bOverSource = 0;
    uint32_t m_bSourceName = 1;
    uint32_t m_bSourceFolder = 0;
    uint32_t m_bNumber = 0;
    std::u16string m_affix;
    uint32_t m_nResizeValue = 100;
    CSMenu m_menu;
    int32_t m_nFormat = 0;    // 0 JPEG, 1 BMP, 2 PNG
    int32_t m_nAffixPos = 0;  // 0 suffix, 1 prefix
    CPanelSprite m_panel;
    Bitmap32List m_icons;
    int32_t m_nResizeMode = 0;  // 0 percent, 1 long side, 2 width, 3 height
    int32_t m_nAlgorithm = 0;   // 0..2 offered; 3 bicubic
    JpegPresets m_presets;
    int32_t m_nPreset = 0;
    int32_t m_bRunning = 0;
    std::atomic<int32_t> m_nFilePercent{0};
    std::atomic<int32_t> m_nTotal{0};
    std::atomic<int32_t> m_nCurrent{0};
    std::atomic<int32_t> m_bStripChanged{0};
    int32_t m_bOverwriteAllowed = 0;
    plat::Rect m_stripRect;
    int32_t m_bCancelRequested = 0;
    OwnedBitmap64 m_source;
    OwnedBitmap32 m_picture8;
    OwnedBitmap32 m_jpegResult;
    CExifData m_exif;
    OwnedBitmap64 m_work;
    CAutomationScheme m_schemeOp;
    CJpegOptimize m_jpegOp;
    JpegSaveOptions m_jpegOptions;
    char16_t m_szOutput[1024] = {};
    CStagedSave m_staged;  // the result encoded beside its target, until the metadata are in
    plat::FileIdentity m_sourceRead;  // the file of the current source, as it was read
    bool m_bSourceRead = false;
    std::u16string m_folder;

private:
    void OpenMenu(int32_t buttonId);
    void AddFiles();
    void RemoveSelected();
    void ChooseFolder();
    void OnMenuItem(uint32_t id);
    void OnSchemeCommand(int32_t id);
    void SetState(size_t index, int32_t state);
    // Writes the staged result over the output with the source's metadata and
    // removes it; false, with the reason told, when the output could not be
    // written (it is then as it was).
    bool CommitStaged(size_t index);
    void DropStaged();
    // Tells that the file at the index was not written: refused (read-only,
    // changed since read) in the words of every save, else with `why` or the
    // system's reason where there is one.
    void ReportNotSaved(size_t index, const std::string& why) const;
    // Marks the file done (or failed) and goes on with the next.
    void Next(size_t index, int32_t state);
    void Finish(int32_t code);
    void MakeThumbnail(BatchFileEntry& entry);
    CFlatSimpleList* List() const;
    const Bitmap32* StateIcon(int32_t state) const;
};
