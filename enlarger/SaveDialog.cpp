/*
 * Offers the ways to save the finished picture and holds the staged-save helpers they share. A
 * list or tile message picks the route: a preset asks for a path and encodes at once, the JPEG
 * tile hands over to a second modal dialog, and the other routes choose a writer by file type.
 * Encoding goes to a staged file inside the window's busy work, which also commits it over the
 * target. Outcome and reason come back through locals of the calling method, so message boxes
 * follow after the busy work. Success records the written path and closes the dialog; failure
 * leaves it open.
 */
#include "enlarger/SaveDialog.h"

#include <algorithm>
#include <cstring>

#include "enlarger/JpgSaveDlg.h"
#include "enlarger/KeyText.h"
#include "filters/JpegOptimize.h"
#include "imagecore/metadata/ExifData.h"
#include "imagecore/ImageFile.h"
#include "imagecore/PictureFiles.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "shell/RegistrySettings.h"
#include "shell/SaveRefusals.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/controls/FlatSimpleList.h"
#include "ui/resources/Primitives.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/StringTable.h"
#include "ui/resources/UIResources.h"

namespace {

constexpr const char16_t* kLastPath = kRegLastPath;
// JPEG saves and other saves remember their folders under separate keys, so a folder chosen for
// one kind does not become the starting folder of the other.
constexpr const char16_t* kJpegKey = kRegSaveJpg;
constexpr const char16_t* kOthersKey = kRegSaveOthers;
constexpr uint32_t kTitleColour = 0xFFE6E6E6;
constexpr uint32_t kTipColour = 0xFFC8C8C8;

void Inform(const char16_t* key) { ShowMessageBox(KeyText(key), MB_ICON_INFORMATION, MB_BUTTONS_OK); }

}  // namespace

// A null `why` drops the text alone: the state stays in `save`, where InformSaveFailure reads
// Result(), Target() and Cause() to word a refusal.
bool BeginStagedSave(CStagedSave& save, std::u16string_view path, const plat::FileIdentity* read, std::string* why) {
    if (save.Begin(path, read))
        return true;
    if (why)
        *why = plat::ToUtf8(plat::ErrorText(save.Cause()));
    return false;
}

void InformSaveFailure(const std::string& why, const CStagedSave* save, const char16_t* withoutReason) {
    const std::u16string refusal =
        save ? SaveRefusalText(save->Result(), plat::PathFileName(save->Target()), save->Cause()) : u"";
    // Empty when no `save` was given or when it has no refusal to report; the reason in `why` is
    // tried next.
    if (!refusal.empty()) {
        ShowMessageBox(refusal.c_str(), MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return;
    }
    if (why.empty()) {
        Inform(withoutReason ? withoutReason : TextKey(u"ErrorSave"));
        return;
    }
    ShowMessageBox(FormatText(u"ErrorSaveWhy", u"The file could not be saved: %s", plat::FromUtf8(why)).c_str(),
                   MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

void InformPacketLeftOut(std::u16string_view name) {
    ShowMessageBox(FormatText(u"xmpleftout",
                              u"\"%s\" was saved without the photo's XMP packet: the packet could not be kept "
                              u"whole.",
                              std::u16string(name))
                       .c_str(),
                   MB_ICON_INFORMATION, MB_BUTTONS_OK);
}

// A file written without its packet still counts as written, so it is told here and gives true. A
// failure shows nothing: it replaces `why` with the system's text and leaves the message to the
// caller.
bool TellCommitOutcome(const CStagedSave& save, StagedSaveResult result, std::string* why) {
    if (result == StagedSaveResult::kSavedWithoutPacket)
        InformPacketLeftOut(plat::PathFileName(save.Target()));
    if (result == StagedSaveResult::kSaved || result == StagedSaveResult::kSavedWithoutPacket)
        return true;
    if (why)
        *why = plat::ToUtf8(plat::ErrorText(save.Cause()));
    return false;
}

bool CommitStagedSave(CRenderWindow* window, CStagedSave& save, CExifData* record, StagedMetadata how,
                      std::string* why) {
    // Starts as a failure, so that work which did not run cannot pass for a written file. The
    // lambda returns true whatever happened; the real outcome travels through `result`, captured
    // by reference.
    StagedSaveResult result = StagedSaveResult::kFailed;
    RunBusyWork(window, [&] {
        result = save.Commit(record, how);
        return true;
    });
    return TellCommitOutcome(save, result, why);
}

// A mode other than 1 or 2 counts as no metadata, just as a missing record does, so an unexpected
// value never fails the save.
StagedMetadata JpegSaveMetadata(const CExifData* record, int32_t mode) {
    if (!record)
        return StagedMetadata::kNone;
    return mode == 1 ? StagedMetadata::kConverted : mode == 2 ? StagedMetadata::kTags : StagedMetadata::kNone;
}

// Sets the output path twice: the last call redirects the encoder from the user's path to the
// staged file. After false, `options` may still hold the user's path, so the encoder must not be
// run with it.
bool SetJpegSavePath(JpegSaveOptions* options, const std::u16string& path, CStagedSave* staged, std::string* why) {
    // The user's path is the one a refusal speaks of.
    return SetJpegOutputPath(options, path, why) && BeginStagedSave(*staged, path, nullptr, why) &&
           SetJpegOutputPath(options, staged->Staged(), why);
}

// A null window is allowed and makes both ends do nothing. A given window must outlive this
// object, because the destructor calls it.
CBusyIndicator::CBusyIndicator(CRenderWindow* window) : window_(window) {
    plat::Rect centred{};
    if (window_)
        window_->ShowBusyIndicator(centred);
}

CBusyIndicator::~CBusyIndicator() {
    if (window_)
        window_->HideBusyIndicator();
}

// The stored folder wins over the document's. With "/home/pics" stored and the document
// "/work/cat.png" the result is "/home/pics/cat"; with nothing stored it is "/work/cat". A closing
// slash is added where the stored text lacks one, or the title would run into the folder's name.
std::u16string InitialSaveName(const char16_t* documentPath, const char16_t* key) {
    char16_t stored[1024] = {};
    RegReadString(kLastPath, key, u"", stored, 1024, 1);
    const std::u16string_view document = documentPath ? std::u16string_view(documentPath) : u"";
    std::u16string folder = stored;
    if (folder.empty() && !plat::PathDirectory(document).empty())
        folder = std::u16string(plat::PathDirectory(document)) + u"/";
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder + std::u16string(plat::PathTitle(document));
}

void StoreLastSaveFolder(const std::u16string& path, const char16_t* key) {
    std::u16string folder(plat::PathDirectory(path));
    // The empty test comes first because back() may not be called on an empty string.
    if (folder.empty() || folder.back() != u'/')
        folder += u'/';
    RegWriteString(kLastPath, key, folder.c_str());
}

CSaveDlg::CSaveDlg() = default;

CSaveDlg::~CSaveDlg() = default;

// The order matters: the panel must exist before BuildTiles measures it, and the icon strip must
// be loaded before the tiles take their pictures from it. Each false return stops before the
// presets are read.
bool CSaveDlg::OnInitDialog() {
    m_pPresetList = dynamic_cast<CFlatSimpleList*>(GetControl(kPresetList));
    CDialogControl* line = GetControl(kSeparator);
    if (!m_pPresetList || !line || !m_pWindow)
        return false;
    // The panel fills the space left of the preset list and above the separator line. With the
    // list starting at x 400 and the line at y 300 it becomes {10, 40, 370, 290}, which leaves a
    // gap of 30 for the pointer picture that Draw adds.
    const plat::Rect area{10, 40, m_pPresetList->m_rect.left - 30, line->m_rect.top - 10};
    if (!m_panel.Create(this, m_pWindow, kPanelId, area, 2))
        return false;
    m_panel.m_bBackground = 0;  // the tiles stand on the dialog's own face

    const CSkinPaths& paths = UIResources().skinPaths;
    m_tileIcons.Clear();
    // The skin's own strip is tried first and the basic one stands in for it; the dialog fails to
    // open when neither loads.
    if (!m_tileIcons.LoadStrip(plat::JoinPath(paths.skinFolder, u"save.png").c_str(), 48) &&
        !m_tileIcons.LoadStrip(plat::JoinPath(paths.basicFolder, u"save.png").c_str(), 48))
        return false;
    // BuildTiles takes pictures 0 and 1 of the strip, so a shorter one is refused here.
    if (m_tileIcons.Count() < 2 || !LoadSkinPicture(&m_pointer, u"include.png"))
        return false;
    if (!BuildTiles())
        return false;
    AddChild(&m_panel);

    m_nDocumentType = m_pDocumentPath ? int32_t(ImageTypeFromExtension(m_pDocumentPath)) : -1;
    if (m_nDocumentType == -1 || m_nDocumentType == 8)
        m_panel.SetItemEnabled(kDocumentFormatTile, 0);

    // A refused file leaves the list empty; the tiles still save.
    m_presets.Load();
    // Rows are added in record order, so a row number is also the index into m_records.
    // OnSpriteMessage relies on this; sorting or skipping rows here would save with the wrong
    // preset.
    for (const JpegPreset& preset : m_presets.m_records)
        m_pPresetList->AddItem(preset.name, nullptr);
    // No row selected, so the first click on any row reports it.
    m_pPresetList->SelectRow(-1, false, false);
    return true;
}

// Sizes both tiles from the panel. For a panel of 500 by 250, s is 112 and y is 80: the
// other-format tile is {0, 80, 110, 194}, the JPEG tile {112, 80, 496, 194}, and the JPEG face 382
// by 75. A panel too small for a face gives false, and the dialog does not open.
bool CSaveDlg::BuildTiles() {
    const int32_t w = m_panel.Width(), h = m_panel.Height();
    const int32_t s = h * 45 / 100, y = h * 32 / 100;
    if (w - s - 6 <= 0 || s <= 0)
        return false;
    CSkinImages& skin = UIResources().skinImages;
    OwnedBitmap32 face, title, tip;
    if (!face.Create(uint32_t(w - s - 6), uint32_t(std::min(s, 75))))
        return false;
    // The icon and the texts are laid over what the face already holds, so it has to start from
    // known pixels.
    std::memset(face.pixels, 0, face.byteSize);
    AlphaBlendOnto(&face, m_tileIcons.At(0), 5, 5, true, nullptr, 256);
    // The tip is wrapped to the face's width less its left offset of 60 and a margin of 5. In the
    // example above that is 500 - 112 - 71 = 317, ending at 377 of 382. The floor of 1 keeps the
    // width positive on a narrow panel.
    if (!RenderText(skin, KeyText(TextKey(u"SaveJpeg")), &title, nullptr, 24, 0, nullptr) ||
        !RenderTextMultiline(skin, &tip, KeyText(TextKey(u"JpegTip")), std::max(w - s - 71, 1), 0))
        return false;
    DrawTextMask(&face, &title, 60, 5, kTitleColour, nullptr);
    DrawTextMask(&face, &tip, 60, 32, kTipColour, nullptr);
    return m_panel.AddImageTile(kJpegTile, plat::Rect{s, y, w - 4, y + s + 2}, &face, nullptr) &&
           m_panel.AddImageTile(kOtherTile, plat::Rect{0, y, s - 2, y + s + 2}, m_tileIcons.At(1),
                                KeyText(TextKey(u"SaveOther")));
}

bool CSaveDlg::Draw(uint32_t now) {
    const bool drawn = CDialogSprite::Draw(now);
    // The pointer is blended after the base class has drawn, and not at all when it drew nothing:
    // blending again onto an unchanged buffer would make the picture denser with every call.
    if (drawn && m_bVisible.load() && m_backBuffer.HasPixels() && m_pointer.HasPixels()) {
        const plat::Rect& p = m_panel.m_rect;
        const int32_t y = (p.top + p.bottom) / 2 - int32_t(m_pointer.height) / 2 + 5;
        AlphaBlendOnto(&m_backBuffer, &m_pointer, p.right + 5, y, true, nullptr, 128);
    }
    return drawn;
}

int32_t CSaveDlg::OnSpriteMessage(SpriteMessage* message) {
    if (message && message->code == SM_SELECTION_CHANGED && message->data == static_cast<void*>(m_pPresetList)) {
        // Read as signed, so that -1, the value for no row, is turned away before the unsigned
        // comparison with the record count.
        const int64_t row = int64_t(message->wparam);
        if (row >= 0 && uint64_t(row) < m_presets.m_records.size())
            SaveWithPreset(size_t(row));
    } else if (message && message->code == SM_PANEL_ITEM_CLICK) {
        const int32_t id = int32_t(message->wparam);
        if (id == kJpegTile)
            OpenJpegDialog();
        else if (id == kOtherTile)
            SaveOtherFormat();
        else if (id == kDocumentFormatTile)
            SaveInDocumentFormat();
    }
    return CDialogSprite::OnSpriteMessage(message);
}

bool CSaveDlg::HasPicture() {
    if (!m_pPicture || !m_pPicture->HasPixels()) {
        Inform(TextKey(u"unexpect"));
        return false;
    }
    return true;
}

// The user has already been told when this gives false, so callers add no message of their own.
// `out` is not to be used then.
bool CSaveDlg::ToEightBits(OwnedBitmap32* out) {
    if (!HasPicture())
        return false;
    if (!m_pPicture->ToBitmap32(out)) {
        Inform(TextKey(u"unexpect"));
        return false;
    }
    return true;
}

void CSaveDlg::ClearPresetSelection() {
    if (m_pPresetList)
        m_pPresetList->SelectRow(-1, false, false);
}

std::u16string CSaveDlg::InitialSaveName(const char16_t* key) const {
    return ::InitialSaveName(m_pDocumentPath, key);
}

// The picture is converted before a path is asked for, so the user never picks a name for a
// picture that cannot be written. Every exit without a file clears the list selection; otherwise a
// second click on the same row would be no change of selection and might not be reported.
bool CSaveDlg::SaveWithPreset(size_t index) {
    OwnedBitmap32 picture;
    if (index >= m_presets.m_records.size() || !ToEightBits(&picture)) {
        ClearPresetSelection();
        return false;
    }
    SaveAsRequest request;
    request.initialName = InitialSaveName(kJpegKey);
    request.defaultExt = u"jpg";
    request.filter = KeyText(TextKey(u"jpgfilter"));
    request.askOverwrite = true;
    std::u16string path;
    if (!ShowSaveAs(request, path)) {
        ClearPresetSelection();
        return false;
    }

    OwnedBitmap32 result;
    // Works on a copy, because the target size, path and pointers set below belong to this one
    // save and must not reach the stored preset.
    JpegSaveOptions options = m_presets.m_records[index].options;
    // The metadata ends up in the same file as the picture, so its estimated size is taken into
    // account in the target the encoder aims for.
    const uint32_t metadata = m_pExif ? EstimateExifSize(m_pExif, options.metadataMode) : 0;
    options.targetKB = JpegTargetAfterMetadata(options.targetKB, metadata);
    options.chromaMode = kJpegChromaAuto;
    std::string why;
    // Encoded beside the file and written over it once, with the metadata in it.
    const StagedMetadata how = JpegSaveMetadata(m_pExif, options.metadataMode);
    // Declared outside the busy work because its target, result and cause are still read
    // afterwards to tell the user the outcome.
    CStagedSave staged;
    if (!SetJpegSavePath(&options, path, &staged, &why)) {
        InformSaveFailure(why, &staged);
        ClearPresetSelection();
        return false;
    }
    options.outputFlags = kJpegWriteFile;
    // The options keep bare pointers to these local bitmaps, which therefore have to live until
    // the busy work has returned.
    options.source = &picture;
    options.extra = &picture;
    options.work = &result;
    StagedSaveResult committed = StagedSaveResult::kFailed;
    const bool encoded = RunBusyWork(m_pWindow, [&] {
        CJpegOptimize encoder;
        encoder.m_pParams = &options;
        encoder.m_nDpi = m_nDpi;
        const bool ok = encoder.Run() == 1;
        // Copied out before the encoder goes out of scope. After a failed run `committed` keeps
        // its initial kFailed and the target is not touched.
        why = encoder.m_writeError;
        if (ok)
            committed = staged.Commit(m_pExif, how);
        return ok;
    });
    // When encoding failed, TellCommitOutcome is skipped and `why` keeps the encoder's write
    // error, which may be empty. When the commit failed, `why` is overwritten with the system's
    // reason.
    if (!encoded || !TellCommitOutcome(staged, committed, &why)) {
        // A file the system refused is said as such, like the other formats'.
        InformSaveFailure(why, &staged, TextKey(u"unexpect"));
        ClearPresetSelection();
        return false;
    }
    // The user's path is remembered here, not the staged one held in `options`.
    StoreLastSaveFolder(path, kJpegKey);
    m_savedPath = path;
    OnOK();
    return true;
}

// `savedPath` is changed just for an end code of 1, which lets the caller pass its own m_savedPath
// directly.
int32_t CSaveDlg::RunJpegSaveDialog(std::u16string& savedPath) {
    if (!m_pPicture || !m_pPicture->HasPixels())
        return 0;
    CJpgSaveDlg dialog;
    // The dialog reads the picture only; it never changes it.
    dialog.m_pPicture = const_cast<Bitmap64*>(m_pPicture);
    dialog.m_pExif = m_pExif;
    dialog.m_pDocumentPath = m_pDocumentPath;
    dialog.m_nDpi = m_nDpi;
    plat::Rect rect{};
    if (!dialog.CreateFromTemplate(CJpgSaveDlg::kTemplateId, rect))
        return 0;
    const int32_t result = dialog.RunModal();
    if (result == 1)
        savedPath = dialog.m_savedPath;
    return result;
}

// Hides this dialog and gives up its buffers while the second one runs, then either closes with it
// or comes back.
bool CSaveDlg::OpenJpegDialog() {
    SetVisible(false);
    if (m_backBuffer.HasPixels())
        MarkAllDirty();
    ReleaseBackBuffers();
    const int32_t result = RunJpegSaveDialog(m_savedPath);
    if (result == 1) {
        // The dialog is already hidden and without buffers, so there is nothing left to fade out.
        m_bFadeOutOnClose = 0;
        UpdateData(true);
        EndDialog(1);
        return true;
    }
    // The buffers were released above, so they are made again and everything is marked dirty; the
    // new buffer holds none of the old drawing.
    SetVisible(true);
    EnsureBackBuffer();
    MarkAllDirty();
    return false;
}

// The extension of the returned path decides the format, not the chosen filter row. An unknown or
// unwritable type is refused before anything is staged, so an existing file of that name stays as
// it is.
bool CSaveDlg::SaveOtherFormat() {
    SaveAsRequest request;
    request.initialName = InitialSaveName(kOthersKey);
    request.filter = KeyText(TextKey(u"saveotherformatfilter"));
    // Asked, as the JPEG saves are: replacing a file silently loses it.
    request.askOverwrite = true;
    std::u16string path;
    if (!ShowSaveAs(request, path))
        return false;
    const ImageFormatRow* format = ImageFormatFromExtension(path.c_str());
    if (!format || !format->canWrite) {
        ShowMessageBox(FormatText(u"ErrorSaveType", u"Pictures cannot be saved as \"%s\" files. Choose PNG, BMP, TIFF, GIF, TGA, PCX or JPEG.",
                                  std::u16string(plat::PathExtension(plat::PathFileName(path))))
                           .c_str(),
                       MB_ICON_INFORMATION, MB_BUTTONS_OK);
        return false;
    }
    if (!HasPicture())
        return false;
    std::string why;
    // Transparency goes where the format keeps it; elsewhere the picture is written opaque.
    const bool alpha = format->keepsAlpha && m_pPicture->HasTransparency();
    CStagedSave staged;
    StagedSaveResult committed = StagedSaveResult::kFailed;
    const bool encoded = RunBusyWork(m_pWindow, [&] {
        if (!BeginStagedSave(staged, path, nullptr, &why) ||
            !SavePicture64(m_pPicture, staged.Staged().c_str(), alpha, m_nDpi, &why))
            return false;
        // No record is passed, so the file receives none of the photo's metadata from this commit.
        committed = staged.Commit(nullptr, StagedMetadata::kNone);
        return true;
    });
    if (!encoded || !TellCommitOutcome(staged, committed, &why)) {
        InformSaveFailure(why, &staged);
        return false;
    }
    StoreLastSaveFolder(path, kOthersKey);
    m_savedPath = path;
    EndDialog(1);
    return true;
}

// Asks for no path: the target is the document's own file. Without a document it returns false
// silently, since the picture test with its message comes second.
bool CSaveDlg::SaveInDocumentFormat() {
    if (!m_pDocumentPath || !HasPicture())
        return false;
    const char16_t* path = m_pDocumentPath;
    std::string why;
    // Encoded beside the document and written over it once, with the
    // photo's metadata in it: a failure leaves the document as it was.
    CStagedSave staged;
    StagedSaveResult committed = StagedSaveResult::kFailed;
    const bool encoded = RunBusyWork(m_pWindow, [&] {
        if (!BeginStagedSave(staged, path, nullptr, &why))
            return false;
        const char16_t* to = staged.Staged().c_str();
        bool written = false;
        // GIF and PNG are written with the alpha flag set, without asking whether the picture has
        // transparency; types that reach the default case are written opaque.
        switch (m_nDocumentType) {
        case IMAGE_FILE_JPEG:
            written = SaveJpeg64(nullptr, to, m_pPicture, 195, m_nDpi, &why);
            break;
        case IMAGE_FILE_GIF:
        case IMAGE_FILE_PNG:
            written = SavePicture64(m_pPicture, to, true, m_nDpi, &why);
            break;
        default:
            written = SavePicture64(m_pPicture, to, false, m_nDpi, &why);
            break;
        }
        // A GIF or another type carries no metadata: the staged file is written as it is.
        if (written)
            committed = staged.Commit(m_pExif, m_pExif ? StagedMetadata::kTags : StagedMetadata::kNone);
        return written;
    });
    if (!encoded || !TellCommitOutcome(staged, committed, &why)) {
        InformSaveFailure(why, &staged);
        return false;
    }
    // No folder is stored as the last one used, because the user did not choose any here.
    m_savedPath = path;
    UpdateData(true);
    EndDialog(1);
    return true;
}
