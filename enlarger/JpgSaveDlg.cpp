/*
 * Runs the JPEG save dialog: a changed setting starts an encode on the algorithm thread, whose
 * picture and file size are shown against the original, and OK or Apply starts the encode that
 * writes the file. Preview and save share the encoder and the m_options block, which FillOptions
 * loads from the controls, so m_bSaving holds previews back while a save is using them. OnRunDone
 * tells the runs apart by request id, above 98 being a save, and either shows the preview or
 * commits the staged file. Presets and the four popup menus change the same fields and then ask
 * for a new preview.
 */
#include "enlarger/JpgSaveDlg.h"

#include <algorithm>
#include <cstring>

#include "engine/AlgorithmThread.h"
#include "engine/EngineHooks.h"
#include "enlarger/KeyText.h"
#include "enlarger/SaveDialog.h"
#include "imagecore/metadata/ExifData.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Text.h"
#include "shell/FileDialogs.h"
#include "shell/RegistrySettings.h"
#include "ui/MessageBoxService.h"
#include "ui/RenderWindow.h"
#include "ui/SpriteMessage.h"
#include "ui/controls/Button.h"
#include "ui/controls/DrawLock.h"
#include "ui/controls/Edit.h"
#include "ui/controls/Slider.h"
#include "ui/resources/TextRender.h"
#include "ui/resources/UIResources.h"

namespace {

struct MenuEntry {
    uint32_t id;
    const char16_t* key;
};
// An id is a group times 100 plus the value kept in the dialog's field: 203 is value 3 of the size
// mode. OnMenuCommand splits ids this way and UpdateMenuCaptions builds them back from 200, 300
// and 500, so an id here cannot change alone.
constexpr MenuEntry kSizeItems[] = {{200, u"imagesizenone"},
                                    {201, u"imagesizewidth"},
                                    {202, u"imagesizeheight"},
                                    {203, u"imagesizelong"},
                                    {204, u"imagesizetotal"}};
constexpr MenuEntry kPolicyItems[] = {{300, u"polycynochange"}, {301, u"polycyshrink"}, {302, u"polycyquality"}};
constexpr MenuEntry kExifItems[] = {{502, u"exifAll"}, {501, u"exiflimit"}, {500, u"exifnone"}};

// Searches by id instead of indexing, because the tables are in menu order: the Exif items run
// from 502 down to 500. An unknown id gives an empty key.
const char16_t* KeyOf(const MenuEntry* items, size_t count, uint32_t id) {
    for (size_t i = 0; i < count; ++i)
        if (items[i].id == id)
            return items[i].key;
    return u"";
}

constexpr uint32_t kGrey = 0xFF808080u;

// The default preset name, cut to 29 units and ".." when longer than 30.
void DefaultPresetName(char16_t (&name)[32]) {
    std::u16string text = KeyText(u"jpgpresetdefault");
    // 29 units and the two dots make 31, which with the terminator exactly fills the 32-unit name.
    if (text.size() > 30)
        text = text.substr(0, 29) + u"..";
    plat::StrCopy(name, 32, text);
}

// Every pixel of the rows pulled towards the colour by its own opacity; a
// transparent pixel becomes opaque first.
void PullTowards(Bitmap32* bb, int32_t left, int32_t top, int32_t right, int32_t bottom, uint32_t colour) {
    // Clipped to the bitmap, since the rows are written without further checks; a rectangle wholly
    // outside leaves both loops empty.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, int32_t(bb->width));
    bottom = std::min(bottom, int32_t(bb->height));
    const uint32_t cb = colour & 0xFF, cg = (colour >> 8) & 0xFF, cr = (colour >> 16) & 0xFF;
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t* row = bb->Row32(uint32_t(y));
        for (int32_t x = left; x < right; ++x) {
            uint32_t p = row[x];
            uint32_t a = p >> 24;
            // With full opacity the mix below yields the target colour itself, so a bar also shows
            // where nothing was painted before.
            if (a == 0) {
                p = 0xFF000000u;
                a = 255;
            }
            // The pixel's own alpha is the weight of the target: a channel of 200 with alpha 128
            // and target 80 becomes (200 x 127 + 80 x 128) / 255 = 139.
            const auto mix = [a](uint32_t c, uint32_t target) { return (c * (255 - a) + target * a) / 255; };
            row[x] = 0xFF000000u | (mix((p >> 16) & 0xFF, cr) << 16) | (mix((p >> 8) & 0xFF, cg) << 8) |
                     mix(p & 0xFF, cb);
        }
    }
}

// Overwrites the pixels, alpha included, where PullTowards mixes. The box is clipped to the
// bitmap, and a width or height of 0 or less draws nothing.
void FillBox(Bitmap32* bb, int32_t left, int32_t top, int32_t width, int32_t height, uint32_t colour) {
    const int32_t r = std::min(left + width, int32_t(bb->width)), b = std::min(top + height, int32_t(bb->height));
    for (int32_t y = std::max(top, 0); y < b; ++y)
        for (int32_t x = std::max(left, 0); x < r; ++x)
            bb->Row32(uint32_t(y))[x] = colour;
}

}  // namespace

CJpgSaveDlg::CJpgSaveDlg() {
    m_options.version = 2;
    DefaultPresetName(m_szPresetName);
}

CJpgSaveDlg::~CJpgSaveDlg() {
    // Nothing of this dialog may be in use by a run when its members go.
    if (OwnRunBusy(this))
        theAlgorithmThread.m_bCancel = 1;
    theAlgorithmThread.WaitWhileBusy();
    // Clears the notify target only if it is still this dialog; a sprite that has registered
    // itself since then stays. The exchange needs a variable of its own, as it writes the value
    // found there when the comparison fails.
    CSprite* self = this;
    AlgorithmNotifySprite.compare_exchange_strong(self, nullptr);
    // The menu is a member and goes with the dialog, so the window must let go of it first.
    if (m_pWindow)
        m_pWindow->RemoveTopLevelSprite(&m_menu);
}

bool CJpgSaveDlg::OnInitDialog() {
    if (!CFilterDialog::OnInitDialog())
        return false;
    auto button = [this](int32_t id) {
        CSButton* b = dynamic_cast<CSButton*>(GetControl(id));
        if (b)
            b->m_bDropMark = 1;
        return b;
    };
    m_pPresetButton = button(kPresetButton);
    m_pExifButton = button(kExifButton);
    m_pSizeButton = button(kSizeButton);
    m_pPolicyButton = button(kPolicyButton);
    m_pQuality = dynamic_cast<CSliderSprite*>(GetControl(kQualitySlider));
    m_pSmoothing = dynamic_cast<CSliderSprite*>(GetControl(kSmoothSlider));
    // FillOptions, ApplyPreset and UpdateMenuCaptions use these pointers without a null test, so a
    // template lacking one of the controls, or having another type under its id, must not open.
    if (!m_pPresetButton || !m_pExifButton || !m_pSizeButton || !m_pPolicyButton || !m_pQuality || !m_pSmoothing)
        return false;
    for (CSliderSprite* s : {m_pQuality, m_pSmoothing}) {
        s->m_nMin = 0;
        s->m_nMax = 100;
        s->m_nScale = 1;
        s->m_nValue = s == m_pQuality ? 90 : 0;
        s->UpdateValueLabel();
    }
    // From here on UpdateData(true) reads the controls into these fields and UpdateData(false)
    // writes the fields to the controls. The menu choices are not bound; they live in their own
    // fields and show only in the button captions.
    BindValue(kChroma, &m_nChroma, kBindUnsigned);
    BindValue(kTable, &m_nAdaptive, kBindUnsigned);
    BindValue(kMore, &m_nMore, kBindUnsigned);
    BindValue(kSizeEdit, &m_nSizeValue, kBindUnsigned);
    BindValue(kTargetEdit, &m_nTargetKB, kBindUnsigned);
    for (int32_t id : {kSizeEdit, kTargetEdit})
        if (auto* edit = dynamic_cast<CEditSprite*>(GetControl(id))) {
            edit->m_nFilterMode = CEditSprite::kFilterListed;
            plat::StrCopy(edit->m_szAllowed, 256, u"0123456789");
        }
    if (CDialogControl* info = GetControl(kInfo)) {
        m_infoRect = info->m_rect;
        m_infoRect.bottom = Height() - 40;
    }
    // The base sizes this button from a value a button does not have; the
    // caption is what must fit.
    if (CSButton* copy = dynamic_cast<CSButton*>(GetControl(kSaveCopy))) {
        const int32_t length = int32_t(std::char_traits<char16_t>::length(copy->Caption()));
        copy->SetRect(copy->m_rect.left, copy->m_rect.top, std::max(70, 9 * length + 24), copy->Height());
    }
    if (!m_menu.Create(nullptr, m_pWindow, kMenuId, plat::Rect{0, 0, 100, 100}, 201))
        return false;

    {
        CBusyIndicator busy(m_pWindow);
        if (!PrepareSource())
            return false;
    }
    for (int32_t id : {kViewPreview, kBlendItem, kMaskItem})
        m_viewBar.SetItemEnabled(id, 0);
    {
        // The after view starts with a copy of the original, so it has a picture to show until the
        // first preview is done.
        CDrawLock lock(&m_afterView);
        if (!m_after.CopyFrom(&m_before))
            return false;
    }
    m_beforeView.SetImage(&m_before, KeyText(u"viewBefore"));
    m_afterView.SetImage(&m_after, KeyText(u"viewAfter"));
    // The 16-bit copy the base keeps is not used here.
    {
        CDrawLock lock(&m_beforeView);
        ReleasePixels(&m_beforeImage);
    }
    ReleasePixels(&m_afterImage);

    EnableControl(kDeletePreset, false);
    // Must come before the preview: FillOptions reads the controls back into the fields, so the
    // chroma choice made by PrepareSource would be lost if it had not been put into its control.
    UpdateData(false);
    UpdateMenuCaptions();
    RerunPreview();
    return true;
}

// Makes the 32-bit original that previews and saves encode from, and false when there are no
// pixels to work on. The preset list's loading is not tested, so an unreadable preset file does
// not keep the dialog from opening.
bool CJpgSaveDlg::PrepareSource() {
    if (!m_pPicture || !m_pPicture->HasPixels() || !m_pPicture->ToBitmap32(&m_before) || !m_before.HasPixels())
        return false;
    m_nChroma = CJpegOptimize::HasFineDetail(&m_before) ? 1 : 0;
    // Three bytes a pixel, the size the file is measured against; 6000 x 4000 gives 72,000,000.
    // The cast comes first so that the product is formed in 64 bits.
    m_nRawSize = uint64_t(m_before.width) * m_before.height * 3;
    m_nAfterWidth = m_before.width;
    m_nAfterHeight = m_before.height;
    m_presets.Load();
    return true;
}

uint32_t CJpgSaveDlg::MetadataEstimate() const {
    return m_pExif ? EstimateExifSize(m_pExif, m_nExifMode) : 0;
}

// Loads only the settings; the path, the three pictures and the output flags are left for the
// caller to set before a run starts. Call it only while no run is reading m_options. On false,
// which means the controls could not be read, the block is unchanged.
bool CJpgSaveDlg::FillOptions() {
    if (!UpdateData(true))
        return false;
    // The user's target is for the finished file, but the metadata go in after the encode, so
    // their estimate comes off first: 500 KB with 20480 bytes of metadata leaves the encoder 480.
    // The cap at 2^20 keeps the unsigned entry within the signed type.
    const int32_t target = m_pExif ? JpegTargetAfterMetadata(int32_t(std::min<uint32_t>(m_nTargetKB, 1u << 20)),
                                                             MetadataEstimate())
                                   : int32_t(std::min<uint32_t>(m_nTargetKB, 1u << 20));
    m_options.version = 2;
    m_options.chromaMode = uint8_t(m_nChroma ? kJpegChromaFull : kJpegChromaSubsampled);
    m_options.metadataMode = uint8_t(m_nExifMode);
    m_options.tunedTable = uint8_t(m_nAdaptive ? 1 : 0);
    m_options.deblock = uint8_t(m_nMore ? 1 : 0);
    // Sliders hold the value times their scale; the lower bound of 1 rules out a division by zero.
    m_options.smoothing = m_pSmoothing->m_nValue / std::max(1, m_pSmoothing->m_nScale.load());
    m_options.sizePolicy = uint8_t(m_nPolicy);
    m_options.targetKB = target;
    m_options.sizeValue = int32_t(std::min<uint32_t>(m_nSizeValue, INT32_MAX));
    m_options.quality = m_pQuality->m_nValue / std::max(1, m_pQuality->m_nScale.load());
    m_options.sizeMode = uint8_t(m_nSizeMode);
    return true;
}

void CJpgSaveDlg::StartRun() {
    // The save run reads the options block: a preview asked for meanwhile
    // (also the base's restart of a cancelled one) follows the save.
    if (m_bSaving) {
        m_bRestartPending = 1;
        return;
    }
    if (!FillOptions())
        return;
    m_options.path[0] = 0;
    m_options.source = &m_before;
    m_options.extra = &m_before;
    // The run works in m_decoded, not in m_after, because the after view may be drawing m_after
    // meanwhile; OnRunDone moves the pixels over under the view's lock.
    m_options.work = &m_decoded;
    m_options.outputFlags = kJpegWriteFile | kJpegEncodeOnly;
    // A new id for each preview, starting again after kLastPreviewRequest, lets OnRunDone
    // recognise a late completion of an older one. The ids must not go above 98, where OnRunDone
    // takes them for saves.
    m_nPreviewRequest = m_nPreviewRequest % kLastPreviewRequest + kPreviewRequest;
    StartOwnRun(&m_encoder, nullptr, nullptr, &m_options, m_nPreviewRequest);
}

void CJpgSaveDlg::RerunPreview() {
    // A save is never cancelled for a preview: the preview follows it.
    if (m_bSaving) {
        m_bRestartPending = 1;
        return;
    }
    Rerun();
}

void CJpgSaveDlg::OnRunDone(int32_t requestId, int32_t result) {
    bool closing = false;
    // Cleared first, because the button test below reads it and because StartRun would put off a
    // pending preview once more if it were still set.
    if (requestId > 98)
        m_bSaving = 0;
    // Off only while a save runs: an older preview's completion arriving after
    // the save started leaves them off. The thread may still count the ended
    // run as busy here, so its busy flag says nothing.
    if (!m_bSaving)
        EnableRunButtons(true);
    // A stopped run reports success without a file.
    if (result != 0 && requestId > 98 && !plat::FileExists(m_staged.Staged()))
        result = 0;
    // Also reached by the stopped run that was just turned into a failure above.
    if (requestId > 98 && result == 0)
        m_staged.Abandon();
    if (result != 0 && requestId > 98) {
        // The metadata go in beside the file, which is then written over once:
        // a failure leaves the file the user chose to replace as it was.
        std::string why;
        // When the commit fails, the result stays nonzero: the user has been told here, `closing`
        // stays false, and the dialog remains open for another try. m_savedPath changes only after
        // a commit, so it does not name a file that was not written.
        if (!CommitStagedSave(m_pWindow, m_staged, m_pExif, JpegSaveMetadata(m_pExif, m_nExifMode), &why)) {
            InformSaveFailure(why, &m_staged, TextKey(u"errormeta"));
        } else {
            m_savedPath = m_pendingPath;
            // Only a written file closes with 1.
            closing = requestId == kSaveCloseRequest;
        }
    }
    // Only the newest preview is shown, and only while no save or restart
    // follows it: an older one's picture and figures are gone or being
    // rewritten, a cancelled one's are partial. Its completion may arrive
    // while the thread still counts the run as busy, so busy says nothing here.
    if (result != 0 && requestId == m_nPreviewRequest && !m_bSaving && !m_bRestartPending) {
        {
            CDrawLock lock(&m_afterView);
            if (m_decoded.HasPixels()) {
                // Compared before the pixels move, as m_after then takes on the new size.
                const bool resized = m_decoded.width != m_after.width || m_decoded.height != m_after.height;
                TakePixels<Bitmap32>(&m_after, &m_decoded);
                // Under the same lock, so no frame samples the new pixels
                // with the old size; the same size keeps the zoom and place.
                if (resized)
                    m_afterView.SetImage(&m_after, KeyText(u"viewAfter"));
                m_afterView.m_bDirty = 1;
            }
        }
        // The dialog's lock alone: the frame takes a parent's lock before its children's.
        CDrawLock own(this);
        m_bRunFinished = 1;
        // Kept together with the file size, so that the bars and texts go on describing this run
        // even if the Exif choice changes before the next one is done.
        m_nLastMetadata = MetadataEstimate();
        m_nLastFileSize = m_encoder.m_nEncodedSize;
        // A chosen quality of 0 means the encoder reported none, so the requested one is shown.
        m_nLastQuality = m_encoder.m_nChosenQuality ? m_encoder.m_nChosenQuality : m_options.quality;
        m_nAfterWidth = m_after.width;
        m_nAfterHeight = m_after.height;
        // DrawSizeInfo renders the texts again when it finds their masks empty; without this the
        // old figures would stay on screen.
        for (OwnedBitmap32* mask : {&m_rawText, &m_fileText, &m_qualityText, &m_sizeText})
            ReleasePixels(mask);
    }
    if (closing)
        m_bRestartPending = 0;  // no preview for a dialog that closes
    CFilterDialog::OnRunDone(requestId, result);
    // The base's OnOK, not this class's, which would open the save dialog and start another save.
    if (closing)
        CFilterDialog::OnOK();
}

// The encoder's own write error is shown for a save only, as it says more than the base's general
// message; a failed preview or a save without such an error goes to the base.
void CJpgSaveDlg::ReportFailedRun(int32_t requestId) {
    if (requestId > 98 && !m_encoder.m_writeError.empty())
        InformSaveFailure(m_encoder.m_writeError);
    else
        CFilterDialog::ReportFailedRun(requestId);
}

void CJpgSaveDlg::OnOK() { SaveFile(true); }

void CJpgSaveDlg::Apply() { SaveFile(false); }

// Describes the last preview in the name. For a 6000 x 4000 picture reduced to 1500 x 1000, with a
// size policy, 300000 encoded bytes and 10000 of metadata, it adds "-1500x1000-302K". The
// dimensions are left out when the pixel count is unchanged, and the size when no policy is set.
// Without Exif data 512 bytes are allowed for.
std::u16string CJpgSaveDlg::InitialSaveName() const {
    const bool untitled = !m_pDocumentPath || !m_pDocumentPath[0];
    std::u16string name = ::InitialSaveName(m_pDocumentPath, kRegSaveJpg);
    if (untitled)
        name += KeyText(u"untitle");
    if (uint64_t(m_nAfterWidth) * m_nAfterHeight != uint64_t(m_before.width) * m_before.height)
        name += plat::Format(u"-%dx%d", m_nAfterWidth, m_nAfterHeight);
    if (m_options.sizePolicy != 0) {
        const uint32_t metadata = m_pExif ? MetadataEstimate() : 512;
        name += plat::Format(u"-%dK", (uint64_t(metadata) + uint64_t(std::max(m_nLastFileSize, 0))) / 1024);
    }
    return name;
}

// True means that the save run has started, not that the file exists: OnRunDone commits the staged
// file later and, for `close`, ends the dialog. Each way out before that leaves the dialog open,
// with the buttons enabled and nothing staged.
bool CJpgSaveDlg::SaveFile(bool close) {
    if (!UpdateData(true))
        return false;
    // The save's name speaks of the preview's result, so that one ends first.
    WaitForAlgorithmIdle(m_pWindow);
    SaveAsRequest request;
    request.initialName = InitialSaveName();
    request.defaultExt = u"jpg";
    request.filter = KeyText(u"jpgfilter");
    request.askOverwrite = true;
    std::u16string path;
    if (!ShowSaveAs(request, path))
        return false;
    // A preview may have started while the file dialog was open, and FillOptions is about to
    // rewrite the block it would be reading.
    WaitForAlgorithmIdle(m_pWindow);
    if (!FillOptions())
        return false;
    std::string why;
    if (!SetJpegSavePath(&m_options, path, &m_staged, &why)) {
        m_staged.Abandon();
        InformSaveFailure(why, &m_staged);
        return false;
    }
    // Held apart until the commit succeeds; OnRunDone then copies it to m_savedPath.
    m_pendingPath = path;
    EnableRunButtons(false);
    m_options.source = &m_before;
    m_options.extra = &m_before;
    // A bitmap of its own, so the save does not disturb the picture a preview left in m_decoded.
    m_options.work = &m_saved;
    m_options.outputFlags = kJpegWriteFile;
    m_encoder.m_nDpi = m_nDpi;
    if (!StartOwnRun(&m_encoder, nullptr, nullptr, &m_options, close ? kSaveCloseRequest : kSaveCopyRequest)) {
        m_staged.Abandon();
        EnableRunButtons(true);
        return false;
    }
    // Set only once the run has started; a refused start must not leave previews waiting for a
    // completion that will not come.
    m_bSaving = 1;
    StoreLastSaveFolder(path, kRegSaveJpg);
    return true;
}

// Asks for a file size, searches for the quality that meets it, and moves the quality slider
// there. The search runs directly on this thread, with its own encoder, options and bitmap, so
// m_options and the figures of the last preview stay as they are until the new preview at the end.
void CJpgSaveDlg::AdjustToFileSize() {
    char16_t text[16] = {};
    // Offers the last encoded size rounded to whole KB, so 307000 bytes show as 300, or 200 before
    // a preview has finished.
    plat::FormatTo(text, 16, u"%d", m_bRunFinished ? (int64_t(m_nLastFileSize) + 512) / 1024 : int64_t(200));
    CDialogControl* at = GetControl(kAdjust);
    plat::Point p{0, 0};
    if (at)
        at->PointToWindow(p);
    if (!InputString(text, 6, KeyText(u"inputsize"), KeyText(u"inKB"), PackPosition(p.x, p.y)) || !UpdateData(true))
        return;
    int64_t entered = 0;
    if (!plat::ParseInt(text, entered))
        return;
    const int32_t kb = int32_t(std::clamp<int64_t>(entered, 0, 999999));
    const int32_t target = m_pExif ? JpegTargetAfterMetadata(kb, MetadataEstimate()) : kb;
    // An entry of 0, or a negative one clamped to 0, ends here without an encode.
    if (kb <= 0 || target <= 0)
        return;
    JpegSaveOptions options;
    options.version = 2;
    options.chromaMode = uint8_t(m_nChroma ? kJpegChromaFull : kJpegChromaSubsampled);
    options.metadataMode = uint8_t(m_nExifMode);
    options.tunedTable = uint8_t(m_nAdaptive ? 1 : 0);
    options.deblock = uint8_t(m_nMore ? 1 : 0);
    options.smoothing = m_pSmoothing->m_nValue;
    options.sizeMode = uint8_t(m_nSizeMode);
    options.sizeValue = int32_t(std::min<uint32_t>(m_nSizeValue, INT32_MAX));
    // The search policy on the next line lets the encoder settle the quality; the result is read
    // from m_nChosenQuality.
    options.quality = 100;
    options.sizePolicy = kJpegPolicySearch;
    options.targetKB = target;
    options.outputFlags = kJpegEncodeOnly;
    OwnedBitmap32 result;
    options.source = &m_before;
    options.extra = &m_before;
    options.work = &result;
    // The preview run reads the before image too; this one waits for it.
    WaitForAlgorithmIdle(m_pWindow);
    int32_t done = 0;
    CJpegOptimize encoder;
    {
        CBusyIndicator busy(m_pWindow);
        encoder.m_pParams = &options;
        done = encoder.Run();
    }
    if (!done)
        return;
    m_pQuality->SetScaledValue(encoder.m_nChosenQuality ? encoder.m_nChosenQuality : 99, false);
    m_pQuality->UpdateValueLabel();
    RerunPreview();
}

// Stores the settings of the last filled m_options block, hence the wait for a finished preview.
// Settings equal to a stored preset are refused with that preset's name, so the same set is not
// kept twice.
void CJpgSaveDlg::SavePreset() {
    if (!m_bRunFinished)
        return;
    JpegSaveOptions copy = m_options;
    // ApplyPreset restores neither the tuned table nor the smoothing, so they are cleared before
    // the comparison: two sets that differ only in these count as the same.
    copy.tunedTable = 0;
    copy.smoothing = 0;
    // Compared and kept without the run-time addresses, path and flags.
    copy = StoredJpegOptions(copy);
    for (const JpegPreset& preset : m_presets.m_records)
        if (SameJpegOptions(preset.options, copy)) {
            ShowMessageBox(plat::Format(KeyText(u"samesavepreset"), preset.name).c_str(), MB_ICON_INFORMATION,
                           MB_BUTTONS_OK);
            return;
        }
    char16_t name[32] = {};
    if (!InputString(name, 30, KeyText(u"dlgPreset"), KeyText(u"Give a name"), PackPosition(-1, -1)) || !name[0])
        return;
    const int found = m_presets.Find(name);
    // A name already in use has its options replaced in place, without a question, so Find's first
    // match stays the only one.
    if (found >= 0) {
        m_presets.m_records[size_t(found)].options = copy;
    } else {
        JpegPreset record;
        plat::StrCopy(record.name, 32, name);
        record.options = copy;
        m_presets.m_records.push_back(record);
    }
    // The list in memory has changed either way; without a usable path only the writing is
    // skipped.
    if (m_presets.ResolvePath())
        m_presets.Save();
}

// Works on the preset whose name the button shows. When that name is not in the list, as is usual
// for the default name, nothing happens. The settings themselves stay as they are after a
// deletion.
void CJpgSaveDlg::DeletePreset() {
    const int found = m_presets.Find(m_szPresetName);
    if (found < 0)
        return;
    m_presets.m_records.erase(m_presets.m_records.begin() + found);
    if (m_presets.ResolvePath())
        m_presets.Save();
    ResetPresetName();
}

void CJpgSaveDlg::ApplyPreset(size_t index) {
    if (index >= m_presets.m_records.size())
        return;
    const JpegSaveOptions& o = m_presets.m_records[index].options;
    // The block comes from the file as raw bytes, so each value is brought into range before it
    // selects a caption or goes back to the encoder. A stored policy of 7 becomes 2, while a size
    // mode of 7 falls back to 0.
    m_nExifMode = std::clamp<int32_t>(o.metadataMode, 0, 2);
    m_nPolicy = std::clamp<int32_t>(o.sizePolicy, 0, 2);
    m_nSizeValue = uint32_t(std::max(o.sizeValue, 0));
    m_nSizeMode = o.sizeMode <= 4 ? o.sizeMode : 0;
    m_nTargetKB = uint32_t(std::max(o.targetKB, 0));
    // A stored quality of 0 stands for 100, whereas a negative one is clamped to 0.
    m_pQuality->SetScaledValue(std::clamp(o.quality == 0 ? 100 : o.quality, 0, 100), false);
    m_pQuality->UpdateValueLabel();
    plat::StrCopy(m_szPresetName, 32, m_presets.m_records[index].name);
    UpdateMenuCaptions();
    // Before the preview, whose FillOptions would otherwise read the previous size and target back
    // from the edits.
    UpdateData(false);
    EnableControl(kDeletePreset, true);
    RerunPreview();
}

void CJpgSaveDlg::ResetPresetName() {
    DefaultPresetName(m_szPresetName);
    if (m_pPresetButton)
        m_pPresetButton->SetCaption(m_szPresetName);
    EnableControl(kDeletePreset, false);
}

void CJpgSaveDlg::EnableRunButtons(bool enabled) {
    for (int32_t id : {int32_t(1), int32_t(2), int32_t(kAdjust), int32_t(kSaveCopy)})
        EnableControl(id, enabled);
}

// Marks the control for redrawing only when its state really changes; an id without a control is
// ignored.
void CJpgSaveDlg::EnableControl(int32_t id, bool enabled) {
    if (CDialogControl* c = GetControl(id); c && c->m_bEnabled != int32_t(enabled)) {
        c->m_bEnabled = enabled ? 1 : 0;
        c->m_bDirty = 1;
    }
}

void CJpgSaveDlg::UpdateMenuCaptions() {
    m_pPresetButton->SetCaption(m_szPresetName);
    m_pExifButton->SetCaption(KeyText(KeyOf(kExifItems, std::size(kExifItems), 500 + uint32_t(m_nExifMode))));
    m_pSizeButton->SetCaption(KeyText(KeyOf(kSizeItems, std::size(kSizeItems), 200 + uint32_t(m_nSizeMode))));
    m_pPolicyButton->SetCaption(KeyText(KeyOf(kPolicyItems, std::size(kPolicyItems), 300 + uint32_t(m_nPolicy))));
    // Without a policy there is no file size to aim at.
    EnableControl(kTargetEdit, m_nPolicy != 0);
}

void CJpgSaveDlg::PopupMenu(CSButton* button) {
    if (!m_pWindow || !button)
        return;
    // One menu serves all four buttons, so the entries of the previous opening go first.
    m_menu.Release(0);
    auto fill = [this](const MenuEntry* items, size_t count, uint32_t current) {
        for (size_t i = 0; i < count; ++i) {
            m_menu.AddItem(items[i].key, items[i].id, KeyText(items[i].key), nullptr, nullptr, nullptr);
            m_menu.CheckItem(items[i].id, items[i].id == current);
        }
    };
    if (button == m_pSizeButton) {
        fill(kSizeItems, std::size(kSizeItems), 200 + uint32_t(m_nSizeMode));
    } else if (button == m_pPolicyButton) {
        fill(kPolicyItems, std::size(kPolicyItems), 300 + uint32_t(m_nPolicy));
    } else if (button == m_pExifButton) {
        fill(kExifItems, std::size(kExifItems), 500 + uint32_t(m_nExifMode));
    } else {
        // The index becomes the last two digits of the id, so kMaxMenuPresets must not exceed 100,
        // or an entry would run into the next group. Presets beyond the limit stay in the list but
        // cannot be picked here.
        const size_t count = std::min(m_presets.m_records.size(), kMaxMenuPresets);
        if (count == 0)
            return;
        for (size_t i = 0; i < count; ++i)
            m_menu.AddItem(nullptr, kPresetMenuFirst + uint32_t(i), m_presets.m_records[i].name, nullptr, nullptr,
                           nullptr);
    }
    // The top right corner of the button, converted to window coordinates, so the menu opens
    // beside it.
    plat::Point at{button->Width(), 0};
    button->PointToWindow(at);
    m_pWindow->PopupMenuAt(&m_menu, at, true, true, this);
}

void CJpgSaveDlg::OnMenuCommand(uint32_t id) {
    // 302 splits into group 3 and value 2. For a preset the value is the index in the list.
    const uint32_t group = id / 100, value = id % 100;
    if (group == kPresetGroup) {
        if (value < kMaxMenuPresets)
            ApplyPreset(value);
        return;
    }
    int32_t* field = group == kSizeGroup ? &m_nSizeMode : group == kPolicyGroup ? &m_nPolicy
                                                          : group == kExifGroup ? &m_nExifMode
                                                                                : nullptr;
    const uint32_t limit = group == kSizeGroup ? 4 : 2;
    // Picking the entry that is already set changes nothing, so the preset's name survives and no
    // preview is started.
    if (!field || value > limit || *field == int32_t(value))
        return;
    UpdateData(true);
    *field = int32_t(value);
    RerunPreview();
    ResetPresetName();
    UpdateMenuCaptions();
}

// Acts on the dialog's own controls and then passes the message on to the base, handled or not;
// the menu's commands are the exception and skip CFilterDialog.
int32_t CJpgSaveDlg::OnSpriteMessage(SpriteMessage* message) {
    if (!message)
        return CFilterDialog::OnSpriteMessage(message);
    switch (message->code) {
    case SM_COMMAND:
        switch (int32_t(message->wparam)) {
        case kPresetButton:
            PopupMenu(m_pPresetButton);
            break;
        case kExifButton:
            PopupMenu(m_pExifButton);
            break;
        case kSizeButton:
            PopupMenu(m_pSizeButton);
            break;
        case kPolicyButton:
            PopupMenu(m_pPolicyButton);
            break;
        case kSavePreset:
            SavePreset();
            break;
        case kDeletePreset:
            DeletePreset();
            break;
        case kAdjust:
            AdjustToFileSize();
            break;
        case kChromaAuto:
            // Reads all controls first, since the UpdateData(false) below writes every bound field
            // and would put old values over numbers just typed.
            UpdateData(true);
            m_nChroma = CJpegOptimize::HasFineDetail(&m_before) ? 1 : 0;
            UpdateData(false);
            break;
        case kChromaTip:
            ShowMessageBox(KeyText(u"highHQCTip"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
            break;
        case kTableTip:
            ShowMessageBox(KeyText(u"adpQTableTip"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
            break;
        case kMoreTip:
            ShowMessageBox(KeyText(u"optMoreTip"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
            break;
        case kPolicyTip:
            ShowMessageBox(KeyText(u"policyTip"), MB_ICON_INFORMATION, MB_BUTTONS_OK);
            break;
        default:
            break;
        }
        break;
    case SM_MENU_ITEM:
        if (message->data == &m_menu || message->target == this) {
            OnMenuCommand(uint32_t(message->wparam));
            // The base would read these ids as mask choices.
            return CAlgorithmDialog::OnSpriteMessage(message);
        }
        break;
    case SM_EDIT_CHANGED:
        // Typing only sets this mark; the preview and the reset of the preset name wait for the
        // focus change, so there is no encode for each digit.
        m_bEditChanged = 1;
        break;
    case SM_SLIDER_CHANGED:
        // Quality and smoothing keep the preset's name.
        if (message->data == m_pQuality || message->data == m_pSmoothing)
            RerunPreview();
        break;
    case SM_CHECK_TOGGLED:
        if (const int32_t id = int32_t(message->wparam); id == kChroma || id == kTable || id == kMore)
            RerunPreview();
        break;
    case SM_FOCUS_CHANGED:
        if (message->wparam == 1 && m_bEditChanged) {
            m_bEditChanged = 0;
            ResetPresetName();
            RerunPreview();
        }
        break;
    default:
        break;
    }
    return CFilterDialog::OnSpriteMessage(message);
}

// Renders the texts for the last preview's figures, which DrawSizeInfo then reuses until OnRunDone
// drops them. False when one could not be rendered.
bool CJpgSaveDlg::RenderInfoTexts() {
    CSkinImages& skin = UIResources().skinImages;
    const double F = double(m_nLastFileSize) + m_nLastMetadata, N = double(m_nRawSize);
    const std::u16string raw = plat::Format(KeyText(u"orgimageinfo"), N / 1024);
    // The ratio of raw size to file size: 72,000,000 over 2,400,000 bytes shows 30. It is held at
    // 1 or more, and an empty file gives 1 instead of a division by zero.
    const std::u16string file = plat::Format(KeyText(u"curfileinfo"), F / 1024, F > 0 ? std::max(N / F, 1.0) : 1.0);
    const std::u16string quality = plat::Format(KeyText(u"actquality"), m_nLastQuality);
    if (!RenderText(skin, raw, &m_rawText, nullptr, 0, 0, nullptr) ||
        !RenderText(skin, file, &m_fileText, nullptr, 0, 0, nullptr) ||
        !RenderText(skin, quality, &m_qualityText, nullptr, 0, 0, nullptr))
        return false;
    if (uint64_t(m_nAfterWidth) * m_nAfterHeight != uint64_t(m_before.width) * m_before.height)
        return RenderText(skin, plat::Format(KeyText(u"imagesizechanged"), m_nAfterWidth, m_nAfterHeight), &m_sizeText,
                          nullptr, 0, 0, nullptr) != 0;
    // An empty mask tells DrawSizeInfo that the size is unchanged, so it leaves out the text and
    // the two boxes.
    ReleasePixels(&m_sizeText);
    return true;
}

void CJpgSaveDlg::DrawSizeInfo() {
    Bitmap32* bb = &m_backBuffer;
    if (!bb->HasPixels() || !m_bRunFinished || !m_bVisible.load())
        return;
    if ((!m_rawText.HasPixels() || !m_fileText.HasPixels() || !m_qualityText.HasPixels()) && !RenderInfoTexts())
        return;
    const int32_t L = m_infoRect.left, T = m_infoRect.top, R = m_infoRect.right;
    const uint64_t F = uint64_t(std::max(m_nLastFileSize, 0)) + m_nLastMetadata, N = m_nRawSize;
    // The larger of the two sizes fills the whole bar length and the other is drawn in proportion;
    // the minimum of 1 keeps the divisions valid.
    const uint64_t M = std::max<uint64_t>(std::max(F, N), 1);
    // Leaves room for the raw size text after the bar. With 400 units of width and a 90-unit text
    // X is 300, so 72,000,000 raw bytes give a bar of 300 and a 2,400,000-byte file one of 10.
    const int32_t X = std::max(R - L - 10 - int32_t(m_rawText.width), 1);
    const int32_t rawLength = std::max<int32_t>(1, int32_t(uint64_t(X) * N / M));
    PullTowards(bb, L, T, L + rawLength, T + 20, 0xFF505050u);
    DrawTextMask(bb, &m_rawText, L + rawLength + 5, T + 10 - int32_t(m_rawText.height) / 2, kGrey, nullptr);
    const int32_t fileLength = int32_t(uint64_t(X) * F / M);
    PullTowards(bb, L, T + 24, L + fileLength, T + 44, 0xFF80C080u);
    DrawTextMask(bb, &m_fileText, L + fileLength + 5, T + 34 - int32_t(m_fileText.height) / 2, 0xFFDCDCDCu,
                 nullptr);
    DrawTextMask(bb, &m_qualityText, L, T + 48, kGrey, nullptr);
    if (!m_sizeText.HasPixels() || m_before.height == 0 || m_before.width == 0)
        return;
    DrawTextMask(bb, &m_sizeText, L, T + 68, kGrey, nullptr);
    const int32_t boxLeft = L + int32_t(m_sizeText.width) + 10, boxTop = T + 68;
    // The outer box has the original's proportions at a height of 32, and the inner one shows the
    // new size on the same scale, centred. For 6000 x 4000 the box is 48 x 32; a result of 3000 x
    // 2000 is drawn 24 x 16, set in by 12 and 8.
    const int32_t boxWidth =
        int32_t(std::min<uint64_t>(uint64_t(m_before.width) * 32 / m_before.height, uint64_t(std::max(R - L, 0))));
    FillBox(bb, boxLeft, boxTop, boxWidth, 32, 0xFF3C3C3Cu);
    const int32_t w = int32_t(uint64_t(boxWidth) * m_nAfterWidth / m_before.width);
    const int32_t h = int32_t(uint64_t(m_nAfterHeight) * 32 / m_before.height);
    FillBox(bb, boxLeft + (boxWidth - w) / 2, boxTop + (32 - h) / 2, w, h, kGrey);
}

bool CJpgSaveDlg::Draw(uint32_t now) {
    const bool drew = CFilterDialog::Draw(now);
    // The figures go over what the base has just painted into the back buffer, so they are added
    // only when it did paint.
    if (drew)
        DrawSizeInfo();
    return drew;
}
