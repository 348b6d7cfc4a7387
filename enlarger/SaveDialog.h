// The save dialog the enlarger page opens on Save with the final picture:
// a click on a stored JPEG preset saves at once (after the save-as dialog),
// the JPEG tile opens the JPEG save dialog, the other tile saves in the
// chosen file type (a typed extension wins). Ends with 1 when a file was
// written, 2 on Cancel, 0 when it could not open. The picture is converted
// to 8 bits for every write; the document is never changed.
//
// User-interface thread only; every save encodes as the window's busy work
// (CRenderWindow::RunBusyWork), under the busy indicator with its progress.
#pragma once

#include <cstdint>
#include <string>

#include "enlarger/JpegPresets.h"
#include "imagecore/PixelRecords.h"
#include "imagecore/StagedSave.h"
#include "ui/DialogSprite.h"
#include "ui/controls/Panel.h"

class CFlatSimpleList;
class CRenderWindow;
struct CExifData;

// Shows the window's busy indicator for its life.
class CBusyIndicator {
public:
    explicit CBusyIndicator(CRenderWindow* window);
    ~CBusyIndicator();
    CBusyIndicator(const CBusyIndicator&) = delete;
    CBusyIndicator& operator=(const CBusyIndicator&) = delete;

private:
    CRenderWindow* window_;
};

class CSaveDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 153;
    enum : int32_t { kPresetList = 1004, kSeparator = 1057, kPanelId = 9999 };
    enum : int32_t { kDocumentFormatTile = 102, kJpegTile = 103, kOtherTile = 105 };

    CSaveDlg();
    ~CSaveDlg() override;

    bool OnInitDialog() override;
    int32_t OnSpriteMessage(SpriteMessage* message) override;
    bool Draw(uint32_t now) override;

    bool BuildTiles();
    // Each true when a file was written (and the dialog ends with 1).
    bool SaveWithPreset(size_t index);
    bool OpenJpegDialog();
    bool SaveOtherFormat();
    bool SaveInDocumentFormat();
    // The stored folder of the key (else the document's) and the document's
    // file title, without an extension.
    std::u16string InitialSaveName(const char16_t* key) const;

    // Set by the opener.
    const char16_t* m_pDocumentPath = nullptr;
    CExifData* m_pExif = nullptr;
    const Bitmap64* m_pPicture = nullptr;
    int32_t m_nDpi = 72;  // the print resolution the files carry

    // The file the dialog wrote, once it ends with 1.
    std::u16string m_savedPath;

    CMetroPanel m_panel;
    Bitmap32List m_tileIcons;
    OwnedBitmap32 m_pointer;
    int32_t m_nDocumentType = -1;
    CFlatSimpleList* m_pPresetList = nullptr;
    JpegPresets m_presets;

protected:
    // Runs the JPEG save dialog on the picture: 1 when it wrote a file (then
    // `savedPath` is that file), 0 when it could not be built, else its end
    // code.
    virtual int32_t RunJpegSaveDialog(std::u16string& savedPath);

private:
    // False, after telling the user, when there is no picture to save.
    bool HasPicture();
    bool ToEightBits(OwnedBitmap32* out);
    void ClearPresetSelection();
};

// The stored folder of the key (else the document's) and the document's file
// title, without an extension; the folder alone, or empty, without a document.
std::u16string InitialSaveName(const char16_t* documentPath, const char16_t* key);
// Stores the folder of a written file (with its closing '/') as "Last Path"/key.
void StoreLastSaveFolder(const std::u16string& path, const char16_t* key);
// Tells the user a file was not written: the refusal of `save` (read-only,
// changed) where it has one, else the writer's reason ("ErrorSaveWhy"),
// without one the text of `withoutReason` (default "ErrorSave").
void InformSaveFailure(const std::string& why, const CStagedSave* save = nullptr,
                       const char16_t* withoutReason = nullptr);
// Begins `save` of `path` (imagecore/StagedSave.h); false with the system's
// reason in `why` when the save cannot be made (its Result() tells a refusal).
bool BeginStagedSave(CStagedSave& save, std::u16string_view path, const plat::FileIdentity* read, std::string* why);
// Tells the user that the file `name` was written without its photo's XMP
// packet, which could not go into it whole (too long for the file, not
// parsed, or damaged; WriteExifTags said so).
void InformPacketLeftOut(std::u16string_view name);
// Commits a save staged beside its target (imagecore/StagedSave.h) with the
// metadata `how` of `record`, as the window's busy work (the wait for another
// program's lock included): true when the target was written; a packet left
// out is told. On failure `why` holds the system's reason, or is empty.
bool CommitStagedSave(CRenderWindow* window, CStagedSave& save, CExifData* record, StagedMetadata how,
                      std::string* why);
// What CommitStagedSave tells of a commit made elsewhere (on a busy work's
// thread), on the user-interface thread: true when the target was written.
bool TellCommitOutcome(const CStagedSave& save, StagedSaveResult result, std::string* why);
// The metadata a JPEG save of the mode (1 the fields, 2 the raw tags) carries.
StagedMetadata JpegSaveMetadata(const CExifData* record, int32_t mode);
// Points the encoder at the file it writes: the picture of a save of `path`
// that `staged` begins. False, `why` set, when the path is refused.
bool SetJpegSavePath(JpegSaveOptions* options, const std::u16string& path, CStagedSave* staged, std::string* why);
